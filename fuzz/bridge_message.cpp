// The bridge's decoding of a page's call: "command\nargs". Arguments are either refused or an object,
// and the reply that carries them back is JSON that reads as the same value.
#include "fuzz.hpp"
#include "platform/webview/bridge/wire.hpp"

using namespace korvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [command, args_text] = fuzz::split_at_line_feed(fuzz::text_of(data, size));
  (void)webview::valid_event_name(command);
  (void)webview::reply_error(command);

  auto args = webview::parse_call_args(command, args_text);
  if (!args) {
    FUZZ_CHECK(
        nlohmann::json::parse(webview::reply_error(args.error().message()), nullptr, false).is_object());
    return 0;
  }
  FUZZ_CHECK(args->is_object());
  const auto reply = nlohmann::json::parse(webview::reply_ok(nlohmann::ordered_json(*args)), nullptr, false);
  FUZZ_CHECK(reply.is_object() && reply.contains("ok"));
  FUZZ_CHECK(reply["ok"] == *args);
  (void)webview::event_dispatch_script("korvanta://state-changed", nlohmann::ordered_json(*args));
  return 0;
}
