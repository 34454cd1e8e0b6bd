// Which page may call what: the permission data and grants, compiled in, and the decision for one call.
//
// A call is named by its key: a shell command ("desktop_get_state") or a toolkit operation ("window:hide").
// For every key, the grants yield entries that pair a page context (the local page, or a remote page
// whose URL matches one pattern) with the window labels they admit. A call is admitted when an allowing
// entry matches the caller and no refusing entry does. No GTK here: the caller's facts come from the
// window, never from what the page sends.
// Loaded with the application context (any thread), asked by the bridge and the facade on the
// main thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/url/url.hpp"

namespace korvanta::webview {

// The permission documents, as JSON text.
struct PermissionDocuments {
  std::string_view commands;     // {"permissions": [{"identifier", "commands": {"allow"|"deny": [...]}}]}
  std::string_view default_set;  // {"identifier": "default", "permissions": [...]}
  std::string_view core;         // the toolkit's operations and its default set
  std::vector<std::string_view> grants;
};

// Who is calling, as the window knows it.
struct Caller {
  std::string_view window;
  bool local = false;    // the page is the embedded local page
  std::string_view url;  // the page's current top-level URL, as the web view reports it
};

class AccessControl {
 public:
  static Result<AccessControl> load(const PermissionDocuments& documents);

  // Admits the call or says why not: `command K not allowed on window "L", URL U (not granted)`.
  Status check(std::string_view key, const Caller& caller) const;

  // Whether some grant admits the caller's page in its window for any call: the pages the window is meant
  // to show. Decides where a window may go and who may read the local page.
  bool admits_page(const Caller& caller) const;

  // Every key that some grant mentions, for listing and tests.
  std::vector<std::string> keys() const;

 private:
  struct Entry {
    bool local = false;
    std::optional<url::UrlPattern> pattern;  // remote entries
    std::vector<std::string> windows;
    bool deny = false;
  };
  static bool matches(const Entry& entry, const Caller& caller, const std::optional<url::Url>& remote_url);

  std::map<std::string, std::vector<Entry>, std::less<>> entries_;
  std::vector<Entry> pages_;  // the page contexts of every grant that allows something
};

// The refusal text for a call. A caller without a URL is named by its window only: callers that are not
// the window's committed top-level page must not learn its address.
std::string refusal(std::string_view key, const Caller& caller, std::string_view reason);

}  // namespace korvanta::webview
