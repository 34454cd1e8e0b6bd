// Strict JSON reading (json_strict.hpp): used by the configuration, the manifest, the store and the
// bridge's wire format on the thread that reads. Pure; any thread.
#include "core/json_strict.hpp"

#include <set>
#include <string>
#include <vector>

namespace korvanta {
namespace {

struct DuplicateKey {
  std::string key;
};
struct TooDeep {};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the bracketed tag says nothing
// to a reader of the message.
std::string without_exception_tag(std::string message) {
  if (!message.empty() && message.front() == '[') {
    if (const auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  using nlohmann::json;
  std::vector<std::set<std::string>> open_objects;
  auto check_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        open_objects.emplace_back();
        break;
      case json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey{parsed.get<std::string>()};
        }
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    auto parsed = json::parse(text.begin(), text.end(), check_keys);
    // nlohmann takes a NUL byte for the end of the input, so a value that parsed may still have bytes
    // after it. No NUL belongs in JSON text outside a string, so whatever follows one is trailing text.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
      return fail("unexpected NUL byte at offset " + std::to_string(nul) +
                  " after the JSON value; expected end of input");
    }
    return parsed;
  } catch (const DuplicateKey& duplicate) {
    return fail("duplicate field `" + duplicate.key + "`");
  } catch (const TooDeep&) {
    return fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  } catch (const json::exception& e) {
    return fail(without_exception_tag(e.what()));
  }
}

}  // namespace korvanta
