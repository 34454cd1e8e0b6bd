// Access control (access_control.hpp): loaded with the application context on any thread, asked by the
// bridge and the facade on the main thread.
#include "platform/webview/bridge/access_control.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/command_errors.hpp"
#include "core/json_strict.hpp"

namespace korvanta::webview {
namespace {

using nlohmann::json;

// Turns JSON permission documents into a lookup from call key to page contexts, then answers calls
// from it. Loading fills a temporary catalogue of named permissions and sets, and each grant
// resolves its permission names there and copies its contexts under the keys those permissions
// allow or deny. The catalogue is gone once loading ends; decisions use only the resulting entries
// and the list of admitted pages, which nothing here changes afterwards. The first error in a
// document ends loading, so no partly built result is returned.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Permissions and sets by identifier; a set expands to the permissions it names.
struct Catalogue {
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, std::vector<std::string>, std::less<>> sets;

  // Permissions and sets share one space of identifiers, so a name taken by either is refused.
  // Without that, `expand`, which looks at permissions first, would hide a set of the same name.
  Status add_permission(std::string identifier, Permission permission) {
    if (permissions.contains(identifier) || sets.contains(identifier)) {
      return fail("permission `" + identifier + "` is defined twice");
    }
    permissions.emplace(std::move(identifier), std::move(permission));
    return {};
  }

  // Members must already be in the catalogue, so permissions have to be added before a set that
  // names them. Sets cannot contain sets, because members are looked up among the permissions
  // only.
  Status add_set(std::string identifier, std::vector<std::string> members) {
    if (permissions.contains(identifier) || sets.contains(identifier)) {
      return fail("permission `" + identifier + "` is defined twice");
    }
    for (const auto& member : members) {
      if (!permissions.contains(member)) {
        return fail("permission set `" + identifier + "` names the unknown permission `" + member + "`");
      }
    }
    sets.emplace(std::move(identifier), std::move(members));
    return {};
  }

  // The returned pointers refer to the catalogue's own map nodes: they stay valid as entries are
  // added, but not beyond the catalogue's life.
  Result<std::vector<const Permission*>> expand(std::string_view identifier) const {
    if (const auto it = permissions.find(identifier); it != permissions.end()) {
      return std::vector<const Permission*>{&it->second};
    }
    if (const auto it = sets.find(identifier); it != sets.end()) {
      std::vector<const Permission*> expanded;
      // The lookup is dereferenced unchecked because `add_set` verified each member and no code
      // here removes a permission.
      for (const auto& member : it->second) expanded.push_back(&permissions.find(member)->second);
      return expanded;
    }
    return fail("unknown permission `" + std::string(identifier) + "`");
  }
};

Result<json> parse(std::string_view text, std::string_view what) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail("failed to parse " + std::string(what), parsed.error());
  if (!parsed->is_object()) return fail("failed to parse " + std::string(what), Error("expected an object"));
  return parsed;
}

// An absent key is an error only when `required`; otherwise it reads as an empty list. A key that
// is present must be an array of strings in either case, so a wrong type is reported even for an
// optional key.
Result<std::vector<std::string>> strings(const json& object, const char* key, bool required = true) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail(std::string("missing `") + key + "`");
    return std::vector<std::string>{};
  }
  if (!it->is_array()) return fail(std::string("`") + key + "` must be a list of strings");
  std::vector<std::string> list;
  for (const auto& element : *it) {
    if (!element.is_string()) return fail(std::string("`") + key + "` must be a list of strings");
    list.push_back(element.get<std::string>());
  }
  return list;
}

Result<std::string> string_at(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(std::string("missing string `") + key + "`");
  return it->get<std::string>();
}

Status read_commands(Catalogue& catalogue, std::string_view text) {
  auto doc = parse(text, "the command permissions");
  if (!doc) return std::unexpected(doc.error());
  const auto list = doc->find("permissions");
  if (list == doc->end() || !list->is_array())
    return fail("the command permissions need a `permissions` list");
  for (const auto& entry : *list) {
    if (!entry.is_object()) return fail("a command permission must be an object");
    auto identifier = string_at(entry, "identifier");
    if (!identifier) return std::unexpected(identifier.error());
    const auto commands = entry.find("commands");
    if (commands == entry.end() || !commands->is_object()) {
      return fail("permission `" + *identifier + "` needs a `commands` object");
    }
    // Both lists are optional, so a permission may allow, deny, do both or do neither.
    auto allow = strings(*commands, "allow", false);
    auto deny = strings(*commands, "deny", false);
    if (!allow) return fail("permission `" + *identifier + "`", allow.error());
    if (!deny) return fail("permission `" + *identifier + "`", deny.error());
    if (auto ok = catalogue.add_permission(*identifier, {std::move(*allow), std::move(*deny)}); !ok)
      return ok;
  }
  return {};
}

Status read_set(Catalogue& catalogue, std::string_view text) {
  auto doc = parse(text, "the default permission set");
  if (!doc) return std::unexpected(doc.error());
  auto identifier = string_at(*doc, "identifier");
  if (!identifier) return std::unexpected(identifier.error());
  auto members = strings(*doc, "permissions");
  if (!members) return fail("permission set `" + *identifier + "`", members.error());
  return catalogue.add_set(std::move(*identifier), std::move(*members));
}

// The toolkit's operations become permissions "core:<area>:allow-<op>" and "core:<area>:deny-<op>"
// (underscores written as dashes), and its default set "core:default".
Status read_core(Catalogue& catalogue, std::string_view text) {
  auto doc = parse(text, "the toolkit permissions");
  if (!doc) return std::unexpected(doc.error());
  const auto operations = doc->find("operations");
  if (operations == doc->end() || !operations->is_object())
    return fail("the toolkit permissions need `operations`");
  std::map<std::string, std::string, std::less<>> allow_by_key;
  for (const auto& [area, ops] : operations->items()) {
    auto names = strings(*operations, area.c_str());
    if (!names) return std::unexpected(names.error());
    for (const auto& op : *names) {
      // Only the permission name gets dashes; the key keeps the operation as written, since that
      // is what `check` looks up. Area "window" with "some_op" gives key "window:some_op" and
      // permission "core:window:allow-some-op". Operations that differ only in dash and underscore
      // therefore collide and fail as defined twice.
      std::string dashed = op;
      std::ranges::replace(dashed, '_', '-');
      const std::string key = area + ":" + op;
      const std::string allow = "core:" + area + ":allow-" + dashed;
      if (auto ok = catalogue.add_permission(allow, {{key}, {}}); !ok) return ok;
      if (auto ok = catalogue.add_permission("core:" + area + ":deny-" + dashed, {{}, {key}}); !ok) return ok;
      allow_by_key[key] = allow;
    }
  }
  auto defaults = strings(*doc, "default");
  if (!defaults) return std::unexpected(defaults.error());
  std::vector<std::string> members;
  // The document lists defaults as keys such as "window:hide", while a set holds permission
  // identifiers, so each key is translated to its allowing permission, here
  // "core:window:allow-hide".
  for (const auto& key : *defaults) {
    const auto it = allow_by_key.find(key);
    if (it == allow_by_key.end())
      return fail("the toolkit's default set names the unknown operation `" + key + "`");
    members.push_back(it->second);
  }
  return catalogue.add_set("core:default", std::move(members));
}

// Parsed once per decision and only for remote pages; a URL that does not parse matches no pattern.
std::optional<url::Url> remote_url_of(const Caller& caller) {
  if (caller.local) return std::nullopt;
  auto parsed = url::parse(caller.url);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

Result<AccessControl> AccessControl::load(const PermissionDocuments& documents) {
  Catalogue catalogue;
  // Order matters: `read_set` accepts only permissions already in the catalogue, so the commands
  // are read before it. The toolkit's permissions come last, and the default set therefore cannot
  // name them.
  if (auto ok = read_commands(catalogue, documents.commands); !ok) return std::unexpected(ok.error());
  if (auto ok = read_set(catalogue, documents.default_set); !ok) return std::unexpected(ok.error());
  if (auto ok = read_core(catalogue, documents.core); !ok) return std::unexpected(ok.error());

  AccessControl acl;
  std::set<std::string, std::less<>> grant_ids;
  for (const auto text : documents.grants) {
    auto doc = parse(text, "a grant");
    if (!doc) return std::unexpected(doc.error());
    auto identifier = string_at(*doc, "identifier");
    if (!identifier) return fail("failed to read a grant", identifier.error());
    const std::string context = "grant `" + *identifier + "`";
    if (!grant_ids.insert(*identifier).second) return fail(context + " is defined twice");
    auto windows = strings(*doc, "windows");
    auto remote = strings(*doc, "remote", false);
    auto permissions = strings(*doc, "permissions");
    if (!windows) return fail(context, windows.error());
    if (!remote) return fail(context, remote.error());
    if (!permissions) return fail(context, permissions.error());
    const auto local = doc->find("local");
    if (local != doc->end() && !local->is_boolean())
      return fail(context, Error("`local` must be true or false"));

    // The page contexts of this grant, in order: the local page first, then each remote pattern.
    std::vector<Entry> contexts;
    // A grant without `local` does not cover the local page. With neither `local` nor a remote
    // pattern it has no contexts and adds no entries, though its permission names are still
    // checked.
    if (local != doc->end() && local->get<bool>()) contexts.push_back({.local = true, .windows = *windows});
    for (const auto& pattern_text : *remote) {
      auto pattern = url::UrlPattern::parse(pattern_text);
      if (!pattern) {
        return fail(context, Error("invalid URL pattern \"" + pattern_text + "\"", pattern.error()));
      }
      contexts.push_back({.local = false, .pattern = std::move(*pattern), .windows = *windows});
    }

    // Keeps a grant's contexts from being added to `pages_` more than once. A grant with two
    // contexts and three allowing permissions adds two pages, not six. A grant that only denies
    // adds none, so it does not make a page admissible by itself.
    bool contexts_listed = false;
    for (const auto& identifier_of_permission : *permissions) {
      auto expanded = catalogue.expand(identifier_of_permission);
      if (!expanded) return fail(context, expanded.error());
      for (const Permission* permission : *expanded) {
        for (const auto& key : permission->allow) {
          for (const auto& entry : contexts) acl.entries_[key].push_back(entry);
        }
        if (!permission->allow.empty() && !contexts_listed) {
          acl.pages_.insert(acl.pages_.end(), contexts.begin(), contexts.end());
          contexts_listed = true;
        }
        for (const auto& key : permission->deny) {
          // Taken by value on purpose: `contexts` is reused for the grant's remaining permissions,
          // and setting `deny` on the original would turn their allowing entries into refusals.
          for (auto entry : contexts) {
            entry.deny = true;
            acl.entries_[key].push_back(std::move(entry));
          }
        }
      }
    }
  }
  return acl;
}

std::string refusal(std::string_view key, const Caller& caller, std::string_view reason) {
  return command_not_allowed(key, caller.window, caller.url, reason).message();
}

Status AccessControl::check(std::string_view key, const Caller& caller) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return fail(refusal(key, caller, "not granted"));

  const auto remote_url = remote_url_of(caller);
  bool allowed = false;
  // An allowing match does not end the scan, because a refusing entry may come later. With an
  // allowing entry from one grant followed by a matching refusal from another, the call is denied,
  // and the order of the grants makes no difference. A refusal whose window or page does not match
  // is skipped.
  for (const auto& entry : it->second) {
    if (!matches(entry, caller, remote_url)) continue;
    if (entry.deny) return fail(refusal(key, caller, "denied"));
    allowed = true;
  }
  if (!allowed) return fail(refusal(key, caller, "not granted"));
  return {};
}

bool AccessControl::matches(const Entry& entry, const Caller& caller,
                            const std::optional<url::Url>& remote_url) {
  // Labels are compared whole, with no wildcards, so an empty window list matches no caller.
  if (std::ranges::find(entry.windows, caller.window) == entry.windows.end()) return false;
  if (entry.local) return caller.local;
  // The pattern can be dereferenced because `load` sets one on each entry that is not local. A
  // remote caller whose URL did not parse arrives with an empty `remote_url` and is turned away
  // before that.
  return !caller.local && remote_url && entry.pattern->matches(*remote_url);
}

// Looks at `pages_` alone, so refusing entries have no influence: a page can be admitted here and
// still have a particular call denied by `check`.
bool AccessControl::admits_page(const Caller& caller) const {
  const auto remote_url = remote_url_of(caller);
  return std::ranges::any_of(pages_, [&](const Entry& entry) { return matches(entry, caller, remote_url); });
}

std::vector<std::string> AccessControl::keys() const {
  std::vector<std::string> keys;
  // Keys come out in the map's sorted order, including those that have only refusing entries.
  for (const auto& [key, entries] : entries_) keys.push_back(key);
  return keys;
}

}  // namespace korvanta::webview
