// A small HTTPS client for the updater, on libcurl.
//
// libcurl reads neither SSL_CERT_FILE/SSL_CERT_DIR nor the upper-case HTTP_PROXY, nor the desktop's proxy
// settings, so the settings are resolved here, the way users behind company proxies and private CAs
// expect: from the environment, and for a request whose scheme has no proxy variable, from GIO's proxy
// resolver (the settings the web view follows).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

struct HttpOptions {
  std::optional<std::string> ca_file;  // replaces the system's trust store
  std::optional<std::string> ca_dir;
  std::optional<std::string> https_proxy;
  std::optional<std::string> http_proxy;
  std::optional<std::string> no_proxy;
  // Which schemes requests and redirects may use.
  bool allow_http = false;
  std::string user_agent = "korvanta-desktop";
  std::chrono::seconds connect_timeout{30};
  // A request that moves no bytes for this long is aborted.
  std::chrono::milliseconds stall_timeout{60'000};
  // Bounds on the whole transfer: the body is held in memory, and a server that trickles just fast
  // enough to dodge the stall timeout must still end some time. Generous, for slow links.
  std::size_t max_body_bytes = std::size_t{512} << 20;
  std::chrono::milliseconds total_timeout{std::chrono::minutes(30)};
  // When given, a request ends at once with "the transfer was cancelled" once this becomes true.
  const std::atomic<bool>* cancelled = nullptr;

  // Trust and proxy settings from the environment: SSL_CERT_FILE, SSL_CERT_DIR, https_proxy/HTTPS_PROXY,
  // http_proxy/HTTP_PROXY, all_proxy/ALL_PROXY as the fallback for both, no_proxy/NO_PROXY. Lower case
  // wins over upper case; empty values count as unset.
  static HttpOptions from_environment(const std::function<std::optional<std::string>(const char*)>& getenv);
  static HttpOptions from_process_environment();
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The scheme of a URL text, lower-cased; empty when there is none.
std::string url_scheme(std::string_view url);

// One GET request; redirects are followed within the allowed schemes. A transport failure is an error
// with libcurl's message, a body over the size cap or a transfer over the time cap an error of its own;
// any HTTP status is a response.
Result<HttpResponse> http_get(std::string_view url, std::string_view accept, const HttpOptions& options);

}  // namespace korvanta
