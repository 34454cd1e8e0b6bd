// The updater service (platform/updater): release manifests over HTTPS, Ed25519 signatures, installation
// over the bundle. The update commands call it on their worker.
//
// Every operation may be called from any thread and from several threads at once; none of them keeps
// state from one call to the next.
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
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

class UpdaterService {
 public:
  virtual ~UpdaterService() = default;
  // Fetches the release manifest from `endpoint` and compares it with the running version: nothing
  // when the release is not newer. Refuses an endpoint that is not https unless the configuration
  // allows insecure transport.
  virtual Result<std::optional<AvailableUpdate>> check(std::string_view endpoint) = 0;
  // Fetches the release archive.
  virtual Result<std::string> download(const AvailableUpdate& update) = 0;
  // Checks `archive` against the update's signature with the configured public key.
  virtual Status verify(std::string_view archive, std::string_view signature) = 0;
  // Where new versions come from when the system's package manager owns this installation, in words for
  // the user; nothing when the application updates itself.
  virtual std::optional<std::string> package_source() = 0;
  // Installs a verified archive over the application's bundle.
  virtual Status install(std::string_view archive) = 0;
  // For the exit: ends every check and download in progress at once, and makes every later check,
  // download and install fail. An install that has begun runs to its end.
  virtual void stop() = 0;
};

}  // namespace korvanta
