// The bridge's wire format (wire.hpp): called by the bridge on the main thread (`valid_event_name` also
// by `emit`, from any thread) and by the fuzz target.
#include "platform/webview/bridge/wire.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "core/command_errors.hpp"
#include "core/json_strict.hpp"

namespace korvanta::embedded {
// Turns values into the text that crosses between native code and a page, and checks what a page
// sends back. Outbound text is either JavaScript source (the injected script and the event
// dispatch), where JSON goes through script_json's ASCII escaping, or plain JSON replies, which
// keep their UTF-8. Inbound arguments must pass the size and nesting limits before the strict
// parser sees them. The functions keep no state between calls.
std::string_view bridge_script_template();
}

namespace korvanta::webview {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the marker is not
  // expanded again. `from` must not be empty, since an empty marker matches at every position.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// JSON that is also safe inside a JavaScript source text: ASCII only, so U+2028/U+2029 and any other
// character arrive escaped.
std::string script_json(const nlohmann::ordered_json& value) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// Whether arrays and objects in JSON `text` nest deeper than `limit`. One pass without recursion, so the
// check itself cannot exhaust the stack; brackets inside strings do not count.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so in "a\"[" the inner quote does not end the string and
        // the bracket stays uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, [[1],[2]] reaches depth 2 twice and passes, while the third bracket of [[[
      // returns at once.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string make_page_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // getrandom may deliver fewer bytes than asked, or -1 when interrupted; the loop then asks
    // again for the rest.
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const auto byte : bytes) {
    // High half first: byte 0x0a gives "0a", so the 16 bytes give 32 digits.
    token += digits[byte >> 4];
    token += digits[byte & 0xf];
  }
  return token;
}

std::string bridge_script(std::string_view token, std::string_view label) {
  std::string script(embedded::bridge_script_template());
  replace_all(script, "@HANDLER@", kBridgeHandler);
  replace_all(script, "@TOKEN@", token);
  // Replaced last, so marker text inside a label is not swapped for the token. script_json
  // supplies the quotes: the label main goes in as "main".
  replace_all(script, "@LABEL@", script_json(std::string(label)));
  return script;
}

std::string event_dispatch_script(std::string_view event, const nlohmann::ordered_json& payload) {
  const nlohmann::ordered_json message{{"event", std::string(event)}, {"payload", payload}};
  // The guard makes the script do nothing in a page where the function is not defined.
  return "window.__korvantaDesktopDispatch && window.__korvantaDesktopDispatch(" + script_json(message) +
         ");";
}

std::string reply_ok(const nlohmann::ordered_json& value) {
  return nlohmann::ordered_json{{"ok", value}}.dump(-1, ' ', false,
                                                    nlohmann::ordered_json::error_handler_t::replace);
}

std::string reply_error(std::string_view message) {
  return nlohmann::json{{"error", std::string(message)}}.dump(-1, ' ', false,
                                                              nlohmann::json::error_handler_t::replace);
}

bool valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (const unsigned char c : event) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or above and match none of these, so é is
    // refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<nlohmann::json> parse_call_args(std::string_view command, std::string_view text) {
  if (text.empty()) return nlohmann::json::object();
  if (text.size() > kMaxCallArgsBytes)
    return std::unexpected(invalid_args(command, "the arguments are larger than 1 MiB"));
  // 64 nested levels pass; the 65th is refused.
  if (nests_deeper_than(text, kMaxCallArgsDepth)) {
    return std::unexpected(invalid_args(
        command, "the arguments nest deeper than " + std::to_string(kMaxCallArgsDepth) + " levels"));
  }
  auto args = parse_json_strict(text);
  if (!args) return std::unexpected(invalid_args(command, args.error().message()));
  // A JSON null counts as no arguments, like empty text; arrays, numbers and strings fail the next
  // check.
  if (args->is_null()) return nlohmann::json::object();
  if (!args->is_object())
    return std::unexpected(invalid_args(command, "expected an object of named arguments"));
  return args;
}

}  // namespace korvanta::webview
