// The updater service: release manifests over HTTPS, Ed25519 signatures, installation over the bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

// A newer release that a check found.
struct AvailableUpdate {
  std::string version;  // as the service renders it (a leading "v" dropped)
  std::string download_url;
  std::string signature;
};

class UpdaterService {
 public:
  virtual ~UpdaterService() = default;
  // Fetches the release manifest from `endpoint` and compares it with the running version: nothing
  // when the release is not newer.
  virtual Result<std::optional<AvailableUpdate>> check(std::string_view endpoint) = 0;
  // Fetches the release archive.
  virtual Result<std::string> download(const AvailableUpdate& update) = 0;
  // Checks `archive` against the update's signature with the configured public key.
  virtual Status verify(std::string_view archive, std::string_view signature) = 0;
  // Installs a verified archive over the application's bundle.
  virtual Status install(std::string_view archive) = 0;
};

}  // namespace korvanta
