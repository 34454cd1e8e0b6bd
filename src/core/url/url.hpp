// A URL parser and serialiser that follows the WHATWG URL Standard, with the
// application/x-www-form-urlencoded parser and serialiser and simple URL patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvanta::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
 public:
  // The serialisation of the whole URL (the href).
  std::string href() const;
  // The ASCII serialisation of the URL's origin: "null" for opaque origins.
  std::string origin() const;

  // Components as the standard's API getters return them.
  std::string protocol() const;  // scheme followed by ":"
  std::string host() const;      // host and, when present, ":" port
  std::string hostname() const;  // serialised host, "" when there is none
  std::string port() const;      // "" when the port is null
  std::string pathname() const;
  std::string search() const;  // "" or "?" followed by the query
  std::string hash() const;    // "" or "#" followed by the fragment

  // The URL record itself.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host, absent when the URL has no host ("" for an empty host).
  const std::optional<std::string>& host_serialized() const { return host_; }
  std::optional<HostKind> host_kind() const { return host_kind_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Path segments as written in the URL (percent-encoded); an opaque path is one element.
  const std::vector<std::string>& path_segments() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  // Replaces the query with already-encoded text (absent removes it).
  void set_query(std::optional<std::string> encoded_query) { query_ = std::move(encoded_query); }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<HostKind> host_kind_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` against an optional base URL. Failures carry one of the messages "empty host",
// "invalid international domain name", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "relative URL without a base" and
// "URLs more than 4 GB are not supported".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The Unicode form of an ASCII domain, for showing a host to a person (UTS #46 ToUnicode): Punycode
// labels decoded. The domain itself when it has none, or when a label does not decode cleanly.
std::string domain_to_unicode(std::string_view ascii_domain);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "+" reads as a space, percent escapes are decoded, a pair
// without "=" has an empty value, empty pairs are skipped.
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

// A URL pattern of the simple kind the permission grants use: "https://host:port/*". Scheme, host and
// port must match exactly (a default port counts as no port); the path is matched with "*" standing for
// any run of characters; query and fragment are free. A pattern that writes a query, a fragment or
// credentials, or puts "*" in its host, is refused rather than read as something looser.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string hostname_;
  std::string port_;
  std::string pathname_;
};

}  // namespace korvanta::url
