// The configuration parsers (config.hpp): called by `run`, --doctor and the toolkit's context on the main
// thread before anything else is built. Pure; any thread.
#include "core/config.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/json_strict.hpp"
#include "core/text.hpp"
#include "core/url/url.hpp"

namespace korvanta {
namespace {

using nlohmann::json;

// A missing key and a value of another type, `null` included, fail with different texts. An empty
// string passes here: the two names that must not be blank are tested later, in
// parse_desktop_shell_config.
Result<std::string> required_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
  return it->get<std::string>();
}

// The pointer in the result aims into `object`, so the parsed document has to outlive it.
// read_product_section keeps its root in a local for that reason.
Result<const json*> required_object(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_object()) return fail(std::string("invalid type for `") + key + "`: expected an object");
  return &*it;
}

// Strict, unlike strings_at: one element that is not a string fails the whole list. An empty list
// passes and is left to the caller to judge.
Result<std::vector<std::string>> required_string_list(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_array()) return fail(std::string("invalid type for `") + key + "`: expected a list of strings");
  std::vector<std::string> list;
  for (const json& element : *it) {
    if (!element.is_string()) {
      return fail(std::string("invalid type for an element of `") + key + "`: expected a string");
    }
    list.push_back(element.get<std::string>());
  }
  return list;
}

// Steps down from the root to `plugins` and then to `korvanta`, each of which must be an object.
// The two section pointers borrow from `root`, while the strings are copied into `config`, so
// nothing returned refers to the parsed tree.
Result<DesktopShellConfig> read_product_section(std::string_view document) {
  auto root = parse_json_strict(document);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return fail("invalid type: the document must be an object");
  auto plugins = required_object(*root, "plugins");
  if (!plugins) return std::unexpected(plugins.error());
  auto section = required_object(**plugins, "korvanta");
  if (!section) return std::unexpected(section.error());
  const json& s = **section;

  DesktopShellConfig config;
  // Read in field order so that the first missing key is the one reported.
  for (auto [key, field] :
       {std::pair{"remoteOrigin", &config.remote_origin}, std::pair{"devOrigin", &config.dev_origin},
        std::pair{"controlCenterDevUrl", &config.control_center_dev_url},
        std::pair{"updaterEndpoint", &config.updater_endpoint}, std::pair{"bundleId", &config.bundle_id},
        std::pair{"deepLinkScheme", &config.deep_link_scheme}}) {
    auto value = required_string(s, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  // Read after the six strings, so a section lacking both `bundleId` and `bundleTargets` is
  // reported for `bundleId`.
  auto targets = required_string_list(s, "bundleTargets");
  if (!targets) return std::unexpected(targets.error());
  config.bundle_targets = std::move(*targets);
  return config;
}

// Only whether the parse succeeds matters: the parsed URL is dropped and `value` stays as written.
// The parser's own error is handed on with `message`, which names the setting.
Status require_absolute_url(const std::string& value, const char* message) {
  auto parsed = url::parse(value);
  if (!parsed) return fail(message, parsed.error());
  return {};
}

}  // namespace

// Shape comes first, then values: a missing `bundleTargets` is reported even when `remoteOrigin`
// is no URL. The value checks run one after another and the first failure ends them, so the caller
// sees one problem at a time.
Result<DesktopShellConfig> parse_desktop_shell_config(std::string_view document) {
  auto config =
      with_context(read_product_section(document), "failed to parse the desktop configuration document");
  if (!config) return config;
  if (auto ok = require_absolute_url(config->remote_origin, "desktop remoteOrigin must be a valid URL");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = require_absolute_url(config->dev_origin, "desktop devOrigin must be a valid URL"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = require_absolute_url(config->control_center_dev_url,
                                     "desktop controlCenterDevUrl must be a valid URL");
      !ok) {
    return std::unexpected(ok.error());
  }
  // The trimmed text serves the test alone. A value of two spaces trims to nothing and is refused,
  // while " a " passes and keeps its spaces in the result.
  if (trim_unicode_whitespace(config->bundle_id).empty()) return fail("desktop bundleId must not be empty");
  if (trim_unicode_whitespace(config->deep_link_scheme).empty()) {
    return fail("desktop deepLinkScheme must not be empty");
  }
  // `[]` has the right type, so read_product_section accepts it and it is turned down here.
  if (config->bundle_targets.empty()) return fail("desktop bundleTargets must not be empty");
  return config;
}

namespace {

// The fallback stands in for a missing key or another type, not for an empty string: `"label": ""`
// yields "" even where the fallback is "main".
std::string string_at(const json& object, const char* key, std::string fallback = {}) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// Gives a reference in every case, so lookups can be nested without a test between them. The
// fallback is a static object, which stays valid after the call; a found member is valid only as
// long as `object` is.
const json& object_at(const json& object, const char* key) {
  static const json empty = json::object();
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : empty;
}

// Elements that are not strings are skipped and the rest keep their order: `["a", 5, "b"]` gives
// "a" and "b".
std::vector<std::string> strings_at(const json& object, const char* key) {
  std::vector<std::string> list;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return list;
  for (const json& element : *it) {
    if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return list;
}

template <class T>
T value_at(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // Booleans are kept apart from numbers, so a JSON 1 does not count as true and leaves the
  // fallback.
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else {
    if (!it->is_number()) return fallback;
    // A number the type cannot hold counts as a value of the wrong type: converting it is undefined.
    const double number = it->get<double>();
    // Compared as doubles, before the cast. For an int, 3000000000 lies above 2147483647 and gives
    // the fallback; 800.9 fits and is cut to 800.
    const bool fits = number >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                      number <= static_cast<double>(std::numeric_limits<T>::max());
    return fits ? static_cast<T>(number) : fallback;
  }
}

}  // namespace

// Fails only when the text does not parse or its root is not an object; anything below that falls
// back to a default. The references taken from object_at point into the local `root`, and the
// values are copied out before it goes.
Result<AppConfig> parse_app_config(std::string_view document) {
  auto root = parse_json_strict(document);
  if (!root) return fail("failed to parse the desktop configuration document", root.error());
  if (!root->is_object())
    return fail("failed to parse the desktop configuration document",
                Error("invalid type: the document must be an object"));
  AppConfig config;
  config.product_name = string_at(*root, "productName");
  config.version = string_at(*root, "version");
  config.identifier = string_at(*root, "identifier");
  config.dev_url = string_at(object_at(*root, "build"), "devUrl");
  const json& app = object_at(*root, "app");
  if (const auto windows = app.find("windows"); windows != app.end() && windows->is_array()) {
    for (const json& w : *windows) {
      // An entry of another type is passed over without ending the loop, so the windows after it
      // are still read.
      if (!w.is_object()) continue;
      WindowDefinition def;
      // "main" comes from this call alone: the struct's own default label is empty.
      def.label = string_at(w, "label", "main");
      def.title = string_at(w, "title");
      def.url = string_at(w, "url");
      // The member's current value is passed as its own fallback, which keeps the defaults in
      // WindowDefinition only. Without `width` the window stays 800 wide.
      def.width = value_at(w, "width", def.width);
      def.height = value_at(w, "height", def.height);
      def.min_width = value_at(w, "minWidth", def.min_width);
      def.min_height = value_at(w, "minHeight", def.min_height);
      def.center = value_at(w, "center", def.center);
      def.visible = value_at(w, "visible", def.visible);
      def.resizable = value_at(w, "resizable", def.resizable);
      def.focus = value_at(w, "focus", def.focus);
      config.windows.push_back(std::move(def));
    }
  }
  const json& plugins = object_at(*root, "plugins");
  // With no `deep-link` section the inner call returns the empty object, the next one finds no
  // `desktop` in it and returns the empty object again, and the list comes out empty.
  config.deep_link_schemes = strings_at(object_at(object_at(plugins, "deep-link"), "desktop"), "schemes");
  const json& updater = object_at(plugins, "updater");
  config.updater_pubkey = string_at(updater, "pubkey");
  config.updater_endpoints = strings_at(updater, "endpoints");
  // Becomes true only for the JSON boolean `true`; the string "true" leaves it false.
  config.updater_dangerous_insecure_transport =
      value_at(updater, "dangerousInsecureTransportProtocol", false);
  return config;
}

// Calling front() on an empty vector is undefined, hence the test before it. Later schemes are
// ignored: "a" and "b" give "a".
std::string primary_deep_link_scheme(const AppConfig& config) {
  return config.deep_link_schemes.empty() ? "korvanta" : config.deep_link_schemes.front();
}

}  // namespace korvanta
