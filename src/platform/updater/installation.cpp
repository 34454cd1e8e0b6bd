// The running installation (installation.hpp): asked by the updater on its worker, and by --doctor and
// the command-line actions on the main thread.
#include "platform/updater/installation.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

// Works out how the running program was installed and whether it may replace itself. The
// executable's path and the AppImage's, if any, feed two independent lookups: one asks the package
// databases for a kind, the other looks for the marker file that makes a directory a bundle. The
// replaceability check takes both answers and must pass before a bundle is moved. No state is kept
// between calls, so each detection may scan the dpkg lists and start an rpm process again;
// LinuxUpdaterService therefore stores the result.
extern char** environ;

namespace korvanta {
namespace {

namespace fs = std::filesystem;

// Compares whole path components without touching the disk: against "/usr", "/usr/bin/x" gives
// "bin/x" and passes, while "/usrlocal/x" gives "../usrlocal/x" and fails. A relative path against
// an absolute root gives an empty result, so it counts as outside.
bool is_under(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

bool dpkg_lists_path(const fs::path& info_dir, const fs::path& path) {
  std::error_code ec;
  const std::string wanted = path.string();
  // With the error code, a missing directory yields no entries, so a system without dpkg ends up
  // at false.
  for (const auto& entry : fs::directory_iterator(info_dir, ec)) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream list(entry.path());
    for (std::string line; std::getline(list, line);) {
      // The whole line must match: a list naming only a parent directory of the executable doesn't
      // count.
      if (line == wanted) return true;
    }
  }
  return false;
}

bool rpm_owns_path(const fs::path& path, const fs::path& rpm_dbpath) {
  if (!fs::exists(rpm_dbpath.empty() ? "/var/lib/rpm" : rpm_dbpath) || access("/usr/bin/rpm", X_OK) != 0)
    return false;
  // posix_spawn takes an array of mutable char pointers, so the arguments live in named strings
  // that must stay alive and unchanged until the spawn.
  std::string file = path.string(), dbpath = rpm_dbpath.string();
  std::string rpm = "rpm", query = "-qf", quiet = "--quiet", dbpath_option = "--dbpath", end = "--";
  std::vector<char*> argv = {rpm.data(), query.data(), quiet.data()};
  if (!dbpath.empty()) argv.insert(argv.end(), {dbpath_option.data(), dbpath.data()});
  argv.insert(argv.end(), {end.data(), file.data(), nullptr});
  pid_t pid = 0;
  if (posix_spawn(&pid, "/usr/bin/rpm", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would still be 0, which reads as a
  // successful exit and so as "rpm owns it".
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value of `field` in the first stanza of a deb822 text that has it, continuation lines joined.
std::optional<std::string> deb822_field(std::istream& text, std::string_view field) {
  std::optional<std::string> value;
  for (std::string line; std::getline(text, line);) {
    // Continuation lines count only once the field is found: "Suites: stable" followed by " extra"
    // gives "stable extra". This test comes before the break below, which ends the value at the
    // first line that isn't indented.
    if (value && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      const auto start = line.find_first_not_of(" \t\r");
      if (start != std::string::npos) *value += (value->empty() ? "" : " ") + line.substr(start);
      continue;
    }
    if (value) break;
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    // The name must match in full up to the colon, including its case.
    if (colon == std::string::npos || line.compare(0, colon, field) != 0) continue;
    const auto start = line.find_first_not_of(" \t", colon + 1);
    value = start == std::string::npos ? "" : line.substr(start);
  }
  if (value) {
    // Drops trailing blanks and the carriage return of CRLF files. A value of blanks alone becomes
    // empty, which package_update_source treats like a missing field.
    const auto end = value->find_last_not_of(" \t\r");
    value->erase(end == std::string::npos ? 0 : end + 1);
  }
  return value;
}

}  // namespace

std::optional<std::string> package_update_source(const std::optional<std::string>& kind,
                                                 const fs::path& apt_sources_file) {
  if (kind == "rpm") return "the system's package manager (rpm)";
  if (kind != "deb") return std::nullopt;
  std::ifstream sources(apt_sources_file);
  std::optional<std::string> uris, suites;
  if (sources) uris = deb822_field(sources, "URIs");
  // The first search may have hit the end of the file, and a failed stream can't seek. Rewinding
  // lets the two fields stand in either order. If the file never opened, the seek fails again and
  // suites stays unset.
  sources.clear();
  sources.seekg(0);
  if (sources) suites = deb822_field(sources, "Suites");
  if (!uris || uris->empty() || !suites || suites->empty()) {
    return "the system's package manager (apt; no Korvanta source in " + apt_sources_file.string() + ")";
  }
  return "the system's package manager (apt: " + *uris + ", suite " + *suites + ")";
}

// Fixed at compile time: a 32-bit x86 build reports "x86" even on a 64-bit kernel. The updater
// compares this name with the marker's "arch", so the spellings must agree.
std::string build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
#error "unsupported architecture"
#endif
}

std::optional<fs::path> bundle_of_executable(const fs::path& executable,
                                             const std::optional<std::string>& appimage) {
  if (appimage) return fs::path(*appimage);
  auto root = executable.parent_path();
  // Both "/opt/app/bin/prog" and "/opt/app/prog" lead to the root "/opt/app".
  if (root.filename() == "bin") root = root.parent_path();
  std::error_code ec;
  if (root.empty() || !fs::is_regular_file(root / kBundleMarker, ec)) return std::nullopt;
  return root;
}

std::optional<std::string> detect_package_kind(const fs::path& executable,
                                               const std::optional<std::string>& appimage,
                                               const fs::path& dpkg_info_dir, const fs::path& rpm_dbpath) {
  if (appimage) return "appimage";
  // Cheap path test first; the dpkg scan and then the rpm process follow only for paths that pass
  // it.
  if (!is_under(executable, "/usr") && !is_under(executable, "/opt")) return std::nullopt;
  if (dpkg_lists_path(dpkg_info_dir, executable)) return "deb";
  if (rpm_owns_path(executable, rpm_dbpath)) return "rpm";
  return std::nullopt;
}

Result<BundleMarker> parse_bundle_marker(std::string_view text) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so ends in the error below.
  const auto marker = nlohmann::json::parse(text, nullptr, false);
  if (!marker.is_object() || !marker.contains("version") || !marker["version"].is_string()) {
    return fail(std::string("the bundle marker ") + kBundleMarker + " names no version");
  }
  auto version = parse_semver(marker["version"].get<std::string>());
  if (!version) {
    return fail(std::string("the bundle marker ") + kBundleMarker + " names no valid version",
                version.error());
  }
  BundleMarker parsed{std::move(*version), std::nullopt};
  // A missing "arch" is accepted and left unset, but one that is present must be a non-empty
  // string.
  if (marker.contains("arch")) {
    if (!marker["arch"].is_string() || marker["arch"].get<std::string>().empty()) {
      return fail(std::string("the bundle marker ") + kBundleMarker + " names no valid architecture");
    }
    parsed.arch = marker["arch"].get<std::string>();
  }
  return parsed;
}

Installation detect_installation() {
  const auto executable = running_executable();
  const auto appimage = running_appimage();
  return Installation{UpdateTarget{"linux", build_architecture(), detect_package_kind(executable, appimage)},
                      bundle_of_executable(executable, appimage)};
}

Status check_bundle_replaceable(const fs::path& bundle, const std::optional<std::string>& kind) {
  // Tested before the path, since a package may also install under /opt, which the /usr test below
  // would let through.
  if (kind == "deb" || kind == "rpm") {
    return fail("the application at " + bundle.string() + " was installed by the system's package manager (" +
                *kind + "); update it with the package manager");
  }
  if (is_under(bundle, "/usr")) {
    return fail("the application at " + bundle.string() +
                " lives in a system location; update it with the package manager");
  }
  std::error_code ec;
  // Looks at the link itself, not its target: a bundle path that is a symlink is not a directory
  // here, so only its parent needs to be writable, as for an AppImage file.
  const auto status = fs::symlink_status(bundle, ec);
  if (ec || !fs::exists(status)) return fail("the application bundle " + bundle.string() + " does not exist");
  // Moving the bundle needs write access to its parent, and to a directory itself (its ".." changes).
  const auto parent = bundle.parent_path();
  if (access(parent.c_str(), W_OK) != 0 || (fs::is_directory(status) && access(bundle.c_str(), W_OK) != 0)) {
    return fail("the application at " + bundle.string() +
                " is not writable by this user; it cannot update itself");
  }
  return {};
}

}  // namespace korvanta
