// The desktop integration (desktop_integration.hpp): run by --integrate and --unintegrate on the main
// thread, before and instead of the shell.
#include "platform/desktop_integration/desktop_integration.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/xdg/desktop_entry.hpp"

extern char** environ;

namespace korvanta {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIconExtensions[] = {".png", ".svg"};

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written beside the target and renamed over it, so a desktop never reads half an entry.
Status write_replacing(const fs::path& path, std::string_view text) {
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return fail("cannot write " + temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
  return {};
}

bool is_our_icon(const fs::path& file, std::string_view identifier) {
  const auto name = file.filename().string();
  for (auto extension : kIconExtensions) {
    if (name.size() == identifier.size() + extension.size() && name.starts_with(identifier) &&
        name.ends_with(extension)) {
      return true;
    }
  }
  return false;
}

// Our icons in an icon directory tree: <theme>/<size>/apps/<identifier>.<png|svg>.
std::vector<fs::path> icons_in(const fs::path& root, std::string_view identifier) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().parent_path().filename() == "apps" &&
        is_our_icon(it->path(), identifier)) {
      found.push_back(it->path());
    }
  }
  return found;
}

Status remove_icons(const fs::path& icons, std::string_view identifier) {
  for (const auto& icon : icons_in(icons, identifier)) {
    std::error_code ec;
    fs::remove(icon, ec);
    if (ec) return fail("cannot remove " + icon.string() + ": " + ec.message());
  }
  return {};
}

// Runs a helper that keeps a cache up to date. A desktop without it still finds the files, only more
// slowly, so a missing helper is no failure.
void run_helper(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// GIO finds link-scheme handlers only through the desktop database (mimeinfo.cache); icon themes are
// rescanned when their directory changes.
void refresh_caches(const fs::path& data_home) {
  std::error_code ec;
  const auto applications = data_home / "applications";
  if (fs::is_directory(applications, ec))
    run_helper({"update-desktop-database", "-q", applications.string()});
  const auto hicolor = data_home / "icons" / "hicolor";
  if (fs::is_directory(hicolor, ec)) fs::last_write_time(hicolor, fs::file_time_type::clock::now(), ec);
}

// The end of the program in an Exec value: past a quoted first argument, or at the first space.
std::size_t program_end(std::string_view value) {
  if (!value.starts_with('"')) return std::min(value.find(' '), value.size());
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      return i + 1;
    }
  }
  return value.size();
}

}  // namespace

Result<std::string> desktop_entry_for_program(std::string_view entry, const fs::path& program) {
  auto exec_program = desktop_exec_program(program);
  if (!exec_program) return std::unexpected(exec_program.error());
  std::string out;
  bool found = false;
  for (std::size_t start = 0; start < entry.size();) {
    auto end = entry.find('\n', start);
    end = end == std::string_view::npos ? entry.size() : end + 1;
    std::string_view line = entry.substr(start, end - start);
    start = end;
    if (line.starts_with("Exec=")) {
      const auto value = line.substr(5);
      out += "Exec=" + *exec_program;
      out += value.substr(program_end(value));
      found = true;
    } else {
      out += line;
    }
  }
  if (!found) return fail("the desktop entry has no Exec key");
  return out;
}

Status integrate_bundle(const fs::path& bundle, const fs::path& program, const fs::path& data_home,
                        std::string_view identifier) {
  const std::string entry_name = std::string(identifier) + ".desktop";
  const auto source = bundle / "share" / "applications" / entry_name;
  auto entry = read_text(source);
  if (!entry) return fail("the bundle holds no desktop entry", entry.error());
  auto rewritten = desktop_entry_for_program(*entry, program);
  if (!rewritten) return fail("cannot adapt the desktop entry " + source.string(), rewritten.error());

  std::error_code ec;
  const auto applications = data_home / "applications";
  fs::create_directories(applications, ec);
  if (ec) return fail("cannot create " + applications.string() + ": " + ec.message());
  if (auto written = write_replacing(applications / entry_name, *rewritten); !written) return written;

  const auto icons = data_home / "icons";
  if (auto removed = remove_icons(icons, identifier); !removed) return removed;
  const auto bundle_icons = bundle / "share" / "icons";
  for (const auto& icon : icons_in(bundle_icons, identifier)) {
    const auto target = icons / icon.lexically_relative(bundle_icons);
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::copy_file(icon, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy the icon " + icon.string() + ": " + ec.message());
  }
  refresh_caches(data_home);
  return {};
}

Status remove_integration(const fs::path& data_home, std::string_view identifier) {
  std::error_code ec;
  const auto entry = data_home / "applications" / (std::string(identifier) + ".desktop");
  fs::remove(entry, ec);
  if (ec) return fail("cannot remove " + entry.string() + ": " + ec.message());
  if (auto removed = remove_icons(data_home / "icons", identifier); !removed) return removed;
  refresh_caches(data_home);
  return {};
}

}  // namespace korvanta
