// The messages that URL parsing failures carry. Pages receive them verbatim as command errors.
#pragma once

namespace korvanta::url::detail::message {

inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidDomain = "invalid international domain name";
inline constexpr const char* kInvalidPort = "invalid port number";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kRelativeWithoutBase = "relative URL without a base";
inline constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

}  // namespace korvanta::url::detail::message
