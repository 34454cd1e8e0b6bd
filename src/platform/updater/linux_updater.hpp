// The updater service on Linux: libcurl for HTTPS, libsodium for minisign signatures, libarchive for the
// update archive.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "core/semver.hpp"
#include "core/update_manifest.hpp"
#include "platform/updater/bundle_install.hpp"
#include "platform/updater/http_client.hpp"
#include "shell/ports/updater.hpp"

namespace korvanta {

struct LinuxUpdaterOptions {
  std::string current_version;
  // The Base64 of the minisign .pub text; empty means no key, and every verification then fails.
  std::string public_key;
  bool allow_insecure_transport = false;
  HttpOptions http = HttpOptions::from_process_environment();
  // Defaults: the running executable's installation (see installation.hpp).
  std::optional<UpdateTarget> target;
  std::optional<std::filesystem::path> bundle;
  RenameFunction rename = rename_path;

  // The settings of the configuration document's updater section and version.
  static LinuxUpdaterOptions from_config(const AppConfig& config);
};

class LinuxUpdaterService final : public UpdaterService {
 public:
  explicit LinuxUpdaterService(LinuxUpdaterOptions options);

  Result<std::optional<AvailableUpdate>> check(std::string_view endpoint) override;
  Result<std::string> download(const AvailableUpdate& update) override;
  Status verify(std::string_view archive, std::string_view signature) override;
  Status install(std::string_view archive) override;
  std::optional<std::string> package_source() override;
  void stop() override;

 private:
  struct Installed {
    UpdateTarget target;
    std::optional<std::filesystem::path> bundle;
  };
  // Looked up once, on first use: the dpkg lists are not cheap to read.
  const Installed& installed();
  Status check_transport(std::string_view url, std::string_view message) const;
  // The version that the archive's bundle marker names; an archive built for another architecture than
  // this installation's is refused.
  Result<SemVer> archive_version(std::string_view archive);

  LinuxUpdaterOptions options_;
  std::once_flag installed_once_;
  Installed installed_;
  // Installs replace the bundle by renames; two at once must not interleave them.
  std::mutex install_mutex_;
  std::atomic<bool> stopped_{false};  // the transfers' cancellation flag too
};

}  // namespace korvanta
