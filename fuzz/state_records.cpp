// The state records' strict readers, on JSON text as the state file and the pages send it. A stored
// record that was accepted reads back equal from its own JSON form, and every accepted record can be
// written.
#include "core/contract.hpp"
#include "core/json_strict.hpp"
#include "fuzz.hpp"

using namespace korvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_json_strict(fuzz::text_of(data, size));
  if (!value) return 0;

  if (auto stored = read_stored_desktop_state(*value)) {
    const nlohmann::json written = to_json_value(*stored);
    auto again = read_stored_desktop_state(nlohmann::json::parse(written.dump()));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *stored);
  }
  (void)read_desktop_preferences_update(*value);
  if (auto payload = read_desktop_remote_state_sync_payload(*value)) {
    DesktopRuntimeState state =
        DesktopRuntimeState::create("https://app.example", "http://localhost:3000", "1.0.0");
    if (payload->recent_notifications) state.recent_notifications = *payload->recent_notifications;
    if (payload->last_remote_route) state.last_remote_route = *payload->last_remote_route;
    FUZZ_CHECK(nlohmann::json::parse(to_json_text(state), nullptr, false).is_object());
  }
  return 0;
}
