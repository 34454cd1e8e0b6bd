/*
 * Loads libcurl at run time and hands out its functions as a table of pointers. The first call to
 * curl_library opens the library, looks up each function and runs the global set-up; the outcome,
 * table or error, stays in a static that later calls read. Callers get a pointer into that static
 * and must not free it.
 */
#include "platform/updater/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace korvanta {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

// The slot's own type decides the cast, as dlsym knows nothing of signatures. A missing name gives
// null and ends the && chain in open_curl.
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(handle, name));
  return slot != nullptr;
}

Result<CurlLibrary> open_curl() {
  // Kept open for the life of the process: transfers may run on several threads.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return fail(std::string("libcurl is not available: ") + (reason != nullptr ? reason : kSoname));
  }
  CurlLibrary curl{};
  decltype(&curl_global_init) global_init = nullptr;
  const bool complete = resolve(handle, "curl_global_init", global_init) &&
                        resolve(handle, "curl_easy_init", curl.easy_init) &&
                        resolve(handle, "curl_easy_setopt", curl.easy_setopt) &&
                        resolve(handle, "curl_easy_perform", curl.easy_perform) &&
                        resolve(handle, "curl_easy_getinfo", curl.easy_getinfo) &&
                        resolve(handle, "curl_easy_strerror", curl.easy_strerror) &&
                        resolve(handle, "curl_easy_cleanup", curl.easy_cleanup) &&
                        resolve(handle, "curl_slist_append", curl.slist_append) &&
                        resolve(handle, "curl_slist_free_all", curl.slist_free_all);
  if (!complete)
    return fail(std::string("libcurl is not available: ") + kSoname + " lacks a function it needs");
  // Runs while the static is still being initialised, so no caller can hold the table before the
  // set-up is done.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl failed to initialise");
  return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // A function-local static: opened once, thread-safe, and the outcome kept either way.
  static const Result<CurlLibrary> library = open_curl();
  if (!library) return std::unexpected(library.error());
  return &*library;
}

}  // namespace korvanta
