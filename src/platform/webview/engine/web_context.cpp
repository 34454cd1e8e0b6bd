// The shared web context (web_context.hpp): made by the engine on the main thread.
#include "platform/webview/engine/web_context.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "platform/xdg/base_directories.hpp"

namespace korvanta::webview {

// The user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as "de_CH", "de"; WebKit keeps the ones it
// has a dictionary for.
void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> languages;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    const std::string language = *name;
    if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string::npos) continue;
    languages.push_back(language);
  }
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

namespace {

WebKitWebContext* new_context(WebKitWebsiteDataManager* data, bool sandboxed) {
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // Settable only before the context's first web process. The web process sees the system's shared
  // files read-only and nothing of the user's: no feature of ours needs more inside it (spell checking,
  // the embedded page and downloads run outside).
  webkit_web_context_set_sandbox_enabled(context, sandboxed);
  apply_network_settings(context, data);
  return context;
}

}  // namespace

WebKitWebContext* create_web_context(const std::string& identifier, bool sandboxed) {
  // Where the store keeps the shell's own state: GLib would take a relative XDG variable as it is, and the
  // session would then depend on the folder the program was started in.
  const auto base = [](Result<std::filesystem::path> xdg, const gchar* glib_default) {
    return xdg ? xdg->string() : std::string(glib_default);
  };
  const std::string data_home = base(xdg_data_home(), g_get_user_data_dir());
  const std::string cache_home = base(xdg_cache_home(), g_get_user_cache_dir());
  gchar* data_dir = g_build_filename(data_home.c_str(), identifier.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(cache_home.c_str(), identifier.c_str(), "webview", nullptr);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  g_mkdir_with_parents(data_dir, 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(cache_dir);
  g_free(data_dir);
  WebKitWebContext* context = new_context(data, sandboxed);
  g_object_unref(data);
  return context;
}

WebKitWebContext* create_unsandboxed_context(WebKitWebContext* context) {
  return new_context(webkit_web_context_get_website_data_manager(context), false);
}

}  // namespace korvanta::webview
