#include "platform/updater/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace korvanta {
namespace {

std::optional<std::string> first_set(const std::function<std::optional<std::string>(const char*)>& getenv,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = getenv(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Watches for a transfer that moves no bytes at all for the stall period. libcurl's own low-speed check
// averages over several seconds, so a few early bytes would hide a stall for that long.
// It also ends the transfer once it is cancelled: libcurl calls it at least once a second, idle or not.
struct StallWatch {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds limit;
  const std::atomic<bool>* cancelled = nullptr;
  Clock::time_point last_progress = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool stalled = false;
};

int watch_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& watch = *static_cast<StallWatch*>(user);
  if (watch.cancelled != nullptr && watch.cancelled->load()) return 1;
  const auto now = StallWatch::Clock::now();
  if (down != watch.last_down || up != watch.last_up) {
    watch.last_down = down;
    watch.last_up = up;
    watch.last_progress = now;
    return 0;
  }
  if (now - watch.last_progress < watch.limit) return 0;
  watch.stalled = true;
  return 1;
}

std::string stall_message(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const auto amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "Operation timed out: the server sent no data for " + amount;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

HttpOptions HttpOptions::from_environment(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  HttpOptions options;
  options.ca_file = first_set(getenv, {"SSL_CERT_FILE"});
  options.ca_dir = first_set(getenv, {"SSL_CERT_DIR"});
  options.https_proxy = first_set(getenv, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  options.http_proxy = first_set(getenv, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  options.no_proxy = first_set(getenv, {"no_proxy", "NO_PROXY"});
  return options;
}

HttpOptions HttpOptions::from_process_environment() {
  return from_environment([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

Result<HttpResponse> http_get(std::string_view url, std::string_view accept, const HttpOptions& options) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("failed to start an HTTP request");
  CURL* c = curl.get();
  const std::string url_text(url);
  const std::string accept_header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept_header.c_str()));
  const char* protocols = options.allow_http ? "http,https" : "https";
  const bool is_https = url_scheme(url_text) == "https";
  const auto& proxy = is_https ? options.https_proxy : options.http_proxy;

  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  StallWatch watch{options.stall_timeout, options.cancelled};
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  if (options.ca_dir) curl_easy_setopt(c, CURLOPT_CAPATH, options.ca_dir->c_str());
  // Set explicitly (an empty text turns proxies off) so libcurl's own partial reading of the
  // environment never disagrees with ours.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  if (options.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, options.no_proxy->c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const auto cancelled = [&] { return options.cancelled != nullptr && options.cancelled->load(); };
  if (cancelled()) return fail("the transfer was cancelled");
  if (const CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
    if (cancelled()) return fail("the transfer was cancelled");
    if (watch.stalled) return fail(stall_message(options.stall_timeout));
    return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace korvanta
