/*
 * Builds a web context around an on-disk data manager, with the cookie file and network settings
 * in place before the caller can load a page.
 */
#include "platform/webview/web_context.hpp"

namespace korvanta::webview {

WebKitWebContext* create_web_context(const std::string& identifier) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr);
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  // Mode 0700 applies to directories created here; existing ones keep theirs.
  g_mkdir_with_parents(data_dir, 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(cache_dir);
  g_free(data_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  apply_network_settings(context, data);
  // The context holds its own reference to the manager, so only the local one is dropped.
  g_object_unref(data);
  return context;
}

}  // namespace korvanta::webview
