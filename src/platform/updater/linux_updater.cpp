// The updater (linux_updater.hpp): made and stopped by `run` on the main thread; called by the update
// commands on their worker, from any thread at once.
#include "platform/updater/linux_updater.hpp"

#include <algorithm>

#include "core/semver.hpp"
#include "platform/updater/installation.hpp"
#include "platform/updater/minisign.hpp"

namespace korvanta {

LinuxUpdaterOptions LinuxUpdaterOptions::from_config(const AppConfig& config) {
  LinuxUpdaterOptions options;
  options.current_version = config.version;
  options.public_key = config.updater_pubkey;
  options.allow_insecure_transport = config.updater_dangerous_insecure_transport;
  return options;
}

LinuxUpdaterService::LinuxUpdaterService(LinuxUpdaterOptions options) : options_(std::move(options)) {
  options_.http.allow_http = options_.allow_insecure_transport;
  options_.http.user_agent = "korvanta-desktop/" + options_.current_version;
  options_.http.cancelled = &stopped_;
}

void LinuxUpdaterService::stop() { stopped_.store(true); }

namespace {
std::unexpected<Error> stopped_failure() { return fail("the updater has stopped"); }

// A manifest is a few hundred bytes. The archive's cap would let a hostile server fill hundreds of MiB of
// memory with one that never ends.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
}  // namespace

const LinuxUpdaterService::Installed& LinuxUpdaterService::installed() {
  std::call_once(installed_once_, [this] {
    if (options_.target && options_.bundle) {
      installed_ = {*options_.target, *options_.bundle};
      return;
    }
    auto detected = detect_installation();
    installed_ = {options_.target.value_or(detected.target),
                  options_.bundle ? options_.bundle : detected.bundle};
  });
  return installed_;
}

std::optional<std::string> LinuxUpdaterService::package_source() {
  return package_update_source(installed().target.kind);
}

Status LinuxUpdaterService::check_transport(std::string_view url, std::string_view message) const {
  const auto scheme = url_scheme(url);
  if (scheme == "https" || (scheme == "http" && options_.allow_insecure_transport)) return {};
  return fail(std::string(message));
}

Result<std::optional<AvailableUpdate>> LinuxUpdaterService::check(std::string_view endpoint) {
  if (stopped_.load()) return stopped_failure();
  const auto& target = installed().target;
  const auto url = expand_endpoint_placeholders(endpoint, options_.current_version, target);
  if (auto ok =
          check_transport(url, "The configured updater endpoint must use a secure protocol like `https`.");
      !ok) {
    return std::unexpected(ok.error());
  }
  auto http = options_.http;
  http.max_body_bytes = std::min(http.max_body_bytes, kMaxManifestBytes);
  auto response = http_get(url, "application/json", http);
  if (!response) return std::unexpected(response.error());
  if (response->status == 204) return std::nullopt;
  if (response->status < 200 || response->status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  auto manifest = parse_release_manifest(response->body);
  if (!manifest) return std::unexpected(manifest.error());
  // The platform entry must exist even when the release is not newer: a manifest that forgets this
  // platform is broken and should be noticed now.
  auto artifact = select_release_artifact(*manifest, target);
  if (!artifact) return std::unexpected(artifact.error());
  auto running = parse_semver(options_.current_version);
  if (!running) return fail("the running version is not a semantic version", running.error());
  if (!(manifest->version > *running)) return std::nullopt;
  return AvailableUpdate{manifest->version.to_string(), std::move(artifact->url),
                         std::move(artifact->signature), std::move(manifest->notes),
                         std::move(manifest->pub_date)};
}

Result<std::string> LinuxUpdaterService::download(const AvailableUpdate& update) {
  if (stopped_.load()) return stopped_failure();
  if (auto ok = check_transport(update.download_url,
                                "The update download URL must use a secure protocol like `https`.");
      !ok) {
    return std::unexpected(ok.error());
  }
  auto response = http_get(update.download_url, "application/octet-stream", options_.http);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + std::to_string(response->status));
  }
  // The version the manifest offers is only a claim; the one that counts is the version the signed
  // archive names. Verified here, before anything reads the archive, so that the manifest cannot send
  // an old signed release in place of the one it announces.
  if (auto verified = verify(response->body, update.signature); !verified) {
    return std::unexpected(verified.error());
  }
  auto version = archive_version(response->body);
  if (!version) return std::unexpected(version.error());
  auto offered = parse_semver(update.version);
  if (!offered || *version != *offered) {
    return fail("the update archive holds version " + version->to_string() +
                ", but the release manifest names " + update.version);
  }
  return std::move(response->body);
}

Result<SemVer> LinuxUpdaterService::archive_version(std::string_view archive) {
  auto text = bundle_marker_in_archive(archive);
  if (!text) return std::unexpected(text.error());
  if (!*text) {
    return fail(std::string("the update archive holds no bundle marker (") + kBundleMarker +
                "), so it does not say which version it is");
  }
  auto marker = parse_bundle_marker(**text);
  if (!marker) return std::unexpected(marker.error());
  const auto& arch = installed().target.arch;
  if (marker->arch && *marker->arch != arch) {
    return fail("the update archive is built for " + *marker->arch + ", but this installation runs on " +
                arch);
  }
  return std::move(marker->version);
}

Status LinuxUpdaterService::verify(std::string_view archive, std::string_view signature) {
  if (options_.public_key.empty()) {
    return fail(
        "no updater public key is configured (plugins.updater.pubkey); the update cannot be verified");
  }
  return verify_minisign(archive, signature, options_.public_key);
}

Status LinuxUpdaterService::install(std::string_view archive) {
  if (stopped_.load()) return stopped_failure();
  const auto& where = installed();
  const auto& kind = where.target.kind;
  if (!where.bundle && (kind == "deb" || kind == "rpm")) {
    return fail("this copy of the application was installed by the system's package manager (" + *kind +
                "); update it with the package manager");
  }
  if (!where.bundle) {
    return fail(std::string("this copy of the application is not an updatable bundle (no AppImage, no ") +
                kBundleMarker + " beside its bin directory); update it the way it was installed");
  }
  if (auto ok = check_bundle_replaceable(*where.bundle, where.target.kind); !ok) return ok;
  // Never back to an older release, nor the running one again: a signed archive stays valid forever.
  auto version = archive_version(archive);
  if (!version) return std::unexpected(version.error());
  auto running = parse_semver(options_.current_version);
  if (!running) return fail("the running version is not a semantic version", running.error());
  if (!(*version > *running)) {
    return fail("the update archive holds version " + version->to_string() +
                ", which is not newer than the running version " + running->to_string());
  }
  std::lock_guard lock(install_mutex_);
  // Again after waiting for another install; one already past this test runs to its end, since stopping
  // halfway could leave no bundle at all.
  if (stopped_.load()) return stopped_failure();
  return install_bundle_archive(archive, *where.bundle, options_.rename);
}

}  // namespace korvanta
