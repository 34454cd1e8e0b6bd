// The configuration parser: the shell's strict reading of its section and the toolkit's lenient one.
// An accepted product section passes its own checks again when written back.
#include "core/config.hpp"

#include <nlohmann/json.hpp>

#include "fuzz.hpp"

using namespace korvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto config = parse_desktop_shell_config(text)) {
    const nlohmann::json document = {{"plugins",
                                      {{"korvanta",
                                        {{"remoteOrigin", config->remote_origin},
                                         {"devOrigin", config->dev_origin},
                                         {"controlCenterDevUrl", config->control_center_dev_url},
                                         {"updaterEndpoint", config->updater_endpoint},
                                         {"bundleId", config->bundle_id},
                                         {"deepLinkScheme", config->deep_link_scheme},
                                         {"bundleTargets", config->bundle_targets}}}}}};
    auto again = parse_desktop_shell_config(document.dump());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *config);
  }
  (void)parse_app_config(text);
  return 0;
}
