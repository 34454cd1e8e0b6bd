// What the running installation is: its platform target and where its bundle lives.
//
// On Linux the bundle is the application's own tree (the relocatable layout, whose executable sits in
// bin/ and whose root holds the marker file ".korvanta-bundle") or, when running from an AppImage, the
// AppImage file itself. An executable elsewhere (a build tree, ~/.local/bin) has no bundle: replacing
// its parent directory would wipe whatever else lives there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/semver.hpp"
#include "core/update_manifest.hpp"
#include "platform/running_program/running_program.hpp"

namespace korvanta {

// The architecture this program was built for: "x86_64", "x86", "aarch64" or "arm".
std::string build_architecture();

// The marker file at the bundle's root. It is a JSON object naming the bundle's version and the
// architecture it was built for (a name of build_architecture()), {"version": "1.2.0", "arch": "x86_64"},
// so an update archive says under its signature which release it holds and where it can run. Markers of
// earlier releases name only the version.
inline constexpr const char* kBundleMarker = ".korvanta-bundle";

struct BundleMarker {
  SemVer version;
  std::optional<std::string> arch;  // none in markers of earlier releases
};

// What a marker text names.
Result<BundleMarker> parse_bundle_marker(std::string_view text);

// The bundle of `executable`: the AppImage when `appimage` is set, else the parent of its bin/ directory
// (or its own directory) when that holds the bundle marker; nothing otherwise.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable,
                                                          const std::optional<std::string>& appimage);

// Whether a package manager installed `executable`: "appimage" when `appimage` is set, "deb" when a
// dpkg file list under `dpkg_info_dir` names it, "rpm" when rpm says it owns it (asking the database at
// `rpm_dbpath`, or rpm's own when empty). Only executables under /usr or /opt are looked up, the only
// places packages put an application like this one.
std::optional<std::string> detect_package_kind(
    const std::filesystem::path& executable, const std::optional<std::string>& appimage,
    const std::filesystem::path& dpkg_info_dir = "/var/lib/dpkg/info",
    const std::filesystem::path& rpm_dbpath = {});

// The apt source that the .deb installs (deb822 form).
inline constexpr const char* kAptSourcesFile = "/etc/apt/sources.list.d/korvanta-desktop.sources";

// Where a package-managed installation of `kind` ("deb" or "rpm") gets new versions, in words for the
// user: for a .deb, the repository and suite that `apt_sources_file` names. Nothing for other kinds,
// which update themselves.
std::optional<std::string> package_update_source(
    const std::optional<std::string>& kind, const std::filesystem::path& apt_sources_file = kAptSourcesFile);

// The target and bundle of the running process, from its executable and a trusted $APPIMAGE.
struct Installation {
  UpdateTarget target;
  std::optional<std::filesystem::path> bundle;
};
Installation detect_installation();

// Refuses to replace a bundle that the system's package manager owns or that this user cannot write:
// such an install would fight the package manager or fail half-way.
Status check_bundle_replaceable(const std::filesystem::path& bundle, const std::optional<std::string>& kind);

}  // namespace korvanta
