// The release manifest (update_manifest.hpp): read by the updater on the update commands' worker. Pure;
// any thread.
#include "core/update_manifest.hpp"

#include <nlohmann/json.hpp>

#include "core/json_strict.hpp"
#include "core/url/url.hpp"

namespace korvanta {
namespace {

using nlohmann::json;

// A key that may be missing or null; present values must be strings.
Result<std::optional<std::string>> optional_string(const json& object, const std::string& key) {
  const auto it = object.find(key);
  // Three outcomes reach the caller: an error, a success holding no value, or a success holding
  // text. Callers therefore test the Result first and the optional inside it second.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail("invalid type for `" + key + "`: expected a string");
  return it->get<std::string>();
}

// Parsing serves only as a check here. The text comes back exactly as the manifest wrote it, not
// in the parser's normalised form. `where` is the dotted path used in error messages, such as
// `platforms.linux-x86_64.url`.
Result<std::string> download_url(const json& value, const std::string& where) {
  if (!value.is_string()) return fail("invalid type for `" + where + "`: expected a string");
  auto text = value.get<std::string>();
  if (auto parsed = url::parse(text); !parsed) {
    return fail("invalid value for `" + where + "`: " + parsed.error().message());
  }
  return text;
}

// Both fields are required and a null counts as a wrong type, unlike the top-level `signature`,
// where null is treated as missing. The url is checked before the signature, so an entry with both
// wrong reports the url.
Result<ReleaseArtifact> read_platform_entry(const std::string& key, const json& entry) {
  const std::string where = "platforms." + key;
  if (!entry.is_object()) return fail("invalid type for `" + where + "`: expected an object");
  const auto url = entry.find("url");
  if (url == entry.end()) return fail("missing field `url` in `" + where + "`");
  auto location = download_url(*url, where + ".url");
  if (!location) return std::unexpected(location.error());
  const auto signature = entry.find("signature");
  if (signature == entry.end()) return fail("missing field `signature` in `" + where + "`");
  if (!signature->is_string()) return fail("invalid type for `" + where + ".signature`: expected a string");
  return ReleaseArtifact{std::move(*location), signature->get<std::string>()};
}

Result<SemVer> read_version(const json& root) {
  const auto version = root.find("version");
  const auto name = root.find("name");
  // The two keys are aliases for one field, so giving both is a duplicate even when their values
  // agree.
  if (version != root.end() && name != root.end()) return fail("duplicate field `version`");
  // `name` may itself be end() here, which the next check catches.
  const auto it = version != root.end() ? version : name;
  if (it == root.end()) return fail("missing field `version`");
  if (!it->is_string()) return fail("invalid type for `version`: expected a string");
  return parse_semver(it->get<std::string>());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  // Running out of text and meeting a non-digit give the same empty result, so callers can ask for
  // digits at a fixed offset without checking the length first.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains `from` is not
  // expanded again and the loop ends.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// Fields are checked in a fixed order (version, notes, pub_date, then platforms or the top-level
// pair) and the first problem is returned, so no partly filled manifest gets out.
Result<ReleaseManifest> parse_release_manifest(std::string_view body) {
  auto root = parse_json_strict(body);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return fail("invalid type: the release manifest must be a JSON object");

  ReleaseManifest manifest;
  auto version = read_version(*root);
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);

  auto notes = optional_string(*root, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(*root, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // The outer optional-in-Result was tested above; this tests whether a date was given at all. A
  // missing or null date is accepted, a malformed one fails the whole manifest.
  if (*pub_date) {
    if (auto ok = check_rfc3339_date_time(**pub_date); !ok) {
      return fail("invalid value for `pub_date`: " + ok.error().message());
    }
  }
  manifest.pub_date = std::move(*pub_date);

  // A null `platforms` counts as missing and falls through to the top-level url. An empty object
  // does not: it yields an empty map, and selection later finds no key in it.
  if (const auto platforms = root->find("platforms"); platforms != root->end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid type for `platforms`: expected an object");
    std::map<std::string, ReleaseArtifact> entries;
    // Each entry is validated, including those for other systems, so one malformed entry rejects
    // the manifest on every platform.
    for (const auto& [key, entry] : platforms->items()) {
      auto artifact = read_platform_entry(key, entry);
      if (!artifact) return std::unexpected(artifact.error());
      entries.emplace(key, std::move(*artifact));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  const auto url = root->find("url");
  if (url == root->end() || url->is_null())
    return fail("the `url` field was not set on the updater response");
  auto location = download_url(*url, "url");
  if (!location) return std::unexpected(location.error());
  auto signature = optional_string(*root, "signature");
  if (!signature) return std::unexpected(signature.error());
  // A null signature arrives here as an empty optional and is reported as not set. An empty string
  // passes, because only presence is checked.
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  manifest.artifact = ReleaseArtifact{std::move(*location), std::move(**signature)};
  return manifest;
}

std::vector<std::string> platform_keys(const UpdateTarget& target) {
  const std::string os_arch = target.os + '-' + target.arch;
  // The more specific key comes first, since selection takes the first match: linux, x86_64 and
  // deb give linux-x86_64-deb, then linux-x86_64. An empty kind is treated as unknown, which
  // avoids a key ending in a dash.
  if (target.kind && !target.kind->empty()) return {os_arch + '-' + *target.kind, os_arch};
  return {os_arch};
}

Result<ReleaseArtifact> select_release_artifact(const ReleaseManifest& manifest, const UpdateTarget& target) {
  // The presence of the map decides, not its content: with platforms present, a failed lookup ends
  // in an error and never falls back to the top-level artifact.
  if (!manifest.platforms) {
    if (manifest.artifact) return *manifest.artifact;
    return fail("the `url` field was not set on the updater response");
  }
  const auto keys = platform_keys(target);
  for (const auto& key : keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  // Lists the keys in the order they were tried, each in backquotes and separated by commas.
  std::string tried;
  for (const auto& key : keys) tried += (tried.empty() ? "`" : ", `") + key + "`";
  return fail("none of the platform keys " + tried + " was found in the response's `platforms` object");
}

std::string expand_endpoint_placeholders(std::string_view endpoint, std::string_view current_version,
                                         const UpdateTarget& target) {
  std::string text(endpoint);
  // The views point into the arguments, which outlive this call. Values are inserted as they are,
  // without percent-encoding.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.kind ? std::string_view(*target.kind) : std::string_view()},
  };
  for (const auto& [name, value] : values) {
    // Opening and closing braces must use the same spelling; a placeholder that mixes plain and
    // encoded braces stays in the text.
    for (const auto& [open, close] :
         {std::pair{"{{", "}}"}, std::pair{"%7B%7B", "%7D%7D"}, std::pair{"%7b%7b", "%7d%7d"}}) {
      replace_all(text, std::string(open) + std::string(name) + close, value);
    }
  }
  return text;
}

Status check_rfc3339_date_time(std::string_view text) {
  // full-date "T" partial-time time-offset; RFC 3339 reads "T" and "Z" case-insensitively.
  const auto year = digits(text, 0, 4);
  // digits() guarantees four characters at most, so the length is tested before the separator is
  // read. The later fields follow the same pattern.
  if (!year || text.size() < 5 || text[4] != '-') return fail("expected a date as YYYY-MM-DD");
  const auto month = digits(text, 5, 2);
  if (!month || text.size() < 8 || text[7] != '-') return fail("expected a date as YYYY-MM-DD");
  const auto day = digits(text, 8, 2);
  if (!day) return fail("expected a date as YYYY-MM-DD");
  if (*month < 1 || *month > 12) return fail("month out of range");
  static constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month was range-checked above, which keeps the table index within 0 to 11. For 2024-02 the
  // last day is 28 + 1 = 29.
  const int last_day = days_in_month[*month - 1] + (*month == 2 && is_leap_year(*year) ? 1 : 0);
  if (*day < 1 || *day > last_day) return fail("day out of range");

  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't')) return fail("expected \"T\" after the date");
  const auto hour = digits(text, 11, 2);
  // An absent separator gives nullopt, so a missing colon and bad digits end in the same error
  // below.
  const auto minute = text.size() > 13 && text[13] == ':' ? digits(text, 14, 2) : std::nullopt;
  const auto second = text.size() > 16 && text[16] == ':' ? digits(text, 17, 2) : std::nullopt;
  if (!hour || !minute || !second) return fail("expected a time as hh:mm:ss");
  // Second 60 is allowed for leap seconds, at any hour and minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return fail("time out of range");

  // The seconds took up positions 17 and 18, so the text is at least 19 characters long and the
  // fraction or offset starts here.
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    const auto start = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start) return fail("expected digits after the decimal point");
  }
  if (pos >= text.size()) return fail("missing time zone offset");
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const auto offset_hour = digits(text, pos + 1, 2);
    const auto offset_minute =
        text.size() > pos + 3 && text[pos + 3] == ':' ? digits(text, pos + 4, 2) : std::nullopt;
    if (!offset_hour || !offset_minute) return fail("expected a time zone offset as +hh:mm");
    if (*offset_hour > 23 || *offset_minute > 59) return fail("time zone offset out of range");
    // Skips the sign, two digits, the colon and two digits: "+02:00" is six characters.
    pos += 6;
  } else {
    return fail("expected \"Z\" or a time zone offset");
  }
  // Everything must be consumed, so "2024-05-01T12:30:00Zx" fails here.
  if (pos != text.size()) return fail("trailing input after the date-time");
  return {};
}

}  // namespace korvanta
