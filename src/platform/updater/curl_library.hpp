// libcurl, opened on the first request instead of linked. With the TLS and protocol libraries it pulls
// in, linking it added about a tenth to the loading of every launch, the first window's and a second
// launch's that only hands a link over, and most launches never make a request.
#pragma once

#include <curl/curl.h>

#include "core/error.hpp"

namespace korvanta {

// The functions the HTTPS client calls, resolved from the system's libcurl 4 (the library's
// global set-up already run).
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Opens the library once for the process; later calls return the same functions, or the same error.
Result<const CurlLibrary*> curl_library();

}  // namespace korvanta
