// The update commands (updates.hpp): on the command table's update worker.
#include "shell/updates.hpp"

#include <optional>
#include <string>

#include "shell/apply.hpp"
#include "shell/shell.hpp"

namespace korvanta {
namespace {

// The manifest URL for the user's channel, read from a snapshot.
Result<std::string> manifest_url(DesktopShellState& holder) {
  const std::string channel = holder.snapshot().updater_channel;
  auto endpoint = updater_endpoint_with_channel(holder.config().updater_endpoint, channel);
  if (!endpoint) return std::unexpected(endpoint.error());
  return endpoint->href();
}

// Last step of both commands. A version sets the flag and the version string together, and
// `nullopt` clears both; the update source is rewritten either way.
Result<DesktopRuntimeState> record_and_apply(Shell& shell, std::optional<std::string> offered_version) {
  // Asked before `update`, so that the updater's query doesn't run inside the callback that edits
  // the runtime state.
  auto source = shell.ports.updater.package_source();
  auto next = shell.holder().update([&](DesktopRuntimeState& runtime) {
    runtime.update_available = offered_version.has_value();
    runtime.update_version = std::move(offered_version);
    runtime.update_source = std::move(source);
  });
  return apply_runtime_state(shell, std::move(next));
}

}  // namespace

Result<url::Url> updater_endpoint_with_channel(std::string_view endpoint, std::string_view channel) {
  auto parsed = url::parse(endpoint);
  if (!parsed) return fail("failed to parse updater endpoint", parsed.error());
  // Form encoding keeps the channel a single value: "a&b" becomes "channel=a%26b" instead of two
  // pairs.
  const std::string pair = url::serialize_form_urlencoded({{"channel", std::string(channel)}});
  const auto& query = parsed->query();
  // With channel "beta", the query "arch=x64" becomes "arch=x64&channel=beta", while an absent or
  // empty one becomes "channel=beta" with no leading "&".
  parsed->set_query(query && !query->empty() ? *query + "&" + pair : pair);
  return parsed;
}

Result<DesktopRuntimeState> desktop_check_for_updates(Shell& shell) {
  auto url = manifest_url(shell.holder());
  if (!url) return std::unexpected(url.error());
  auto found = shell.ports.updater.check(*url);
  if (!found) return std::unexpected(found.error());
  // `found` has two layers: the outer one holds a failure, handled above, and the inner one is
  // empty when there is no newer release.
  return record_and_apply(shell, *found ? std::optional((*found)->version) : std::nullopt);
}

Result<DesktopRuntimeState> desktop_install_update(Shell& shell) {
  auto url = manifest_url(shell.holder());
  if (!url) return std::unexpected(url.error());
  UpdaterService& updater = shell.ports.updater;
  // Checked again: an earlier check's answer may be stale, and `updateAvailable` is not consulted.
  auto found = updater.check(*url);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    const AvailableUpdate& update = **found;
    auto archive = updater.download(update);
    if (!archive) return std::unexpected(archive.error());
    // Must stay ahead of `install`: an archive that doesn't match the signature returns here, with
    // the recorded update fields untouched.
    if (auto verified = updater.verify(*archive, update.signature); !verified) {
      return std::unexpected(verified.error());
    }
    if (auto installed = updater.install(*archive); !installed) return std::unexpected(installed.error());
  }
  // Reached after an installation and also when the check found nothing, so a stale offer is
  // cleared in both cases.
  return record_and_apply(shell, std::nullopt);
}

}  // namespace korvanta
