// The URL Standard's host parser and serialiser: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/url/url.hpp"

namespace korvanta::url::detail {

struct Host {
  HostKind kind;
  std::string serialized;  // IPv6 addresses in brackets
};

// Parses the host text of a URL; `is_opaque` is true for non-special schemes.
Result<Host> parse_host(std::string_view input, bool is_opaque);

// See url::domain_to_unicode.
std::string decode_domain(std::string_view ascii_domain);

}  // namespace korvanta::url::detail
