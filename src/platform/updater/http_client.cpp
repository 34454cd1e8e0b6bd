// The updater's HTTPS client (http_client.hpp): called by the updater on the update commands' worker.
#include "platform/updater/http_client.hpp"

#include <gio/gio.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/updater/curl_library.hpp"

namespace korvanta {
namespace {

std::optional<std::string> first_set(const std::function<std::optional<std::string>(const char*)>& getenv,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = getenv(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Collects the body up to the size cap; past it the transfer is refused (libcurl then stops with a
// write error, which is reported as the cap).
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (bytes > sink.limit - sink.body->size()) {
    sink.too_large = true;
    return 0;
  }
  sink.body->append(data, bytes);
  return bytes;
}

// Watches for a transfer that moves no bytes at all for the stall period, and for one that runs past
// the total time cap. libcurl's own low-speed check averages over several seconds, so a few early bytes
// would hide a stall for that long. It also ends the transfer once it is cancelled: libcurl calls it at
// least once a second, idle or not.
struct TransferWatch {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds stall_limit;
  std::chrono::milliseconds total_limit;
  const std::atomic<bool>* cancelled = nullptr;
  Clock::time_point started = Clock::now();
  Clock::time_point last_progress = started;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool stalled = false;
  bool overtime = false;
};

int watch_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& watch = *static_cast<TransferWatch*>(user);
  if (watch.cancelled != nullptr && watch.cancelled->load()) return 1;
  const auto now = TransferWatch::Clock::now();
  if (now - watch.started >= watch.total_limit) {
    watch.overtime = true;
    return 1;
  }
  if (down != watch.last_down || up != watch.last_up) {
    watch.last_down = down;
    watch.last_up = up;
    watch.last_progress = now;
    return 0;
  }
  if (now - watch.last_progress < watch.stall_limit) return 0;
  watch.stalled = true;
  return 1;
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The proxy that the desktop's settings give for `url`, as GIO's default resolver reads them (GNOME's
// settings, libproxy, the portal): the first one libcurl can use, or "" for a direct connection.
Result<std::string> desktop_proxy_for(const std::string& url) {
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot find the proxy for " + url + ": " + message);
  }
  std::string chosen;
  for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) {
    const std::string text = *proxy;
    const auto scheme = url_scheme(text);
    if (scheme == "direct") break;
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
        scheme == "socks5" || scheme == "socks5h") {
      chosen = text;
      break;
    }
    // GIO's "socks" means any SOCKS version; libcurl needs one named.
    if (scheme == "socks") {
      chosen = "socks5" + text.substr(scheme.size());
      break;
    }
  }
  g_strfreev(proxies);
  return chosen;
}

struct CurlDeleter {
  decltype(&curl_easy_cleanup) cleanup;
  void operator()(CURL* curl) const { cleanup(curl); }
};
struct SlistDeleter {
  decltype(&curl_slist_free_all) free_all;
  void operator()(curl_slist* list) const { free_all(list); }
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
  auto library = curl_library();
  if (!library) return std::unexpected(library.error());
  const CurlLibrary& lib = **library;

  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init(), CurlDeleter{lib.easy_cleanup});
  if (!curl) return fail("failed to start an HTTP request");
  CURL* c = curl.get();
  const std::string url_text(url);
  const std::string accept_header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, SlistDeleter> headers(lib.slist_append(nullptr, accept_header.c_str()),
                                                    SlistDeleter{lib.slist_free_all});
  const char* protocols = options.allow_http ? "http,https" : "https";
  const bool is_https = url_scheme(url_text) == "https";
  // A proxy variable wins; without one, the desktop's settings decide, as they do for the web view.
  std::string proxy;
  if (const auto& variable = is_https ? options.https_proxy : options.http_proxy) {
    proxy = *variable;
  } else {
    auto desktop = desktop_proxy_for(url_text);
    if (!desktop) return std::unexpected(desktop.error());
    proxy = std::move(*desktop);
  }

  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};
  lib.easy_setopt(c, CURLOPT_URL, url_text.c_str());
  lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  TransferWatch watch{options.stall_timeout, options.total_timeout, options.cancelled};
  BodySink sink{&response.body, options.max_body_bytes};
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_progress);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (options.ca_file) lib.easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  if (options.ca_dir) lib.easy_setopt(c, CURLOPT_CAPATH, options.ca_dir->c_str());
  // Set explicitly (an empty text turns proxies off) so libcurl's own partial reading of the
  // environment never disagrees with ours. no_proxy applies to the desktop's proxy too.
  lib.easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  if (options.no_proxy) lib.easy_setopt(c, CURLOPT_NOPROXY, options.no_proxy->c_str());
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Refuses up front a body whose announced length is over the cap; one sent without a length is
  // stopped by the sink.
  lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const auto cancelled = [&] { return options.cancelled != nullptr && options.cancelled->load(); };
  if (cancelled()) return fail("the transfer was cancelled");
  if (const CURLcode code = lib.easy_perform(c); code != CURLE_OK) {
    if (cancelled()) return fail("the transfer was cancelled");
    if (watch.stalled) {
      return fail("Operation timed out: the server sent no data for " + duration_text(options.stall_timeout));
    }
    if (watch.overtime) {
      return fail("Operation timed out: the transfer took longer than " +
                  duration_text(options.total_timeout));
    }
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return fail("the server sent more than the limit of " + size_text(options.max_body_bytes));
    }
    return fail(error[0] != '\0' ? std::string(error) : std::string(lib.easy_strerror(code)));
  }
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace korvanta
