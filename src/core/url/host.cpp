// The host parser (host.hpp): called by the URL parser for every special URL's host. Pure; any thread.
#include "core/url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/url/encoding.hpp"
#include "core/url/messages.hpp"

namespace korvanta::url::detail {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Takes an int so that the -1 end marker used by the IPv6 parser can be passed in and is simply
// not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The caller must have checked that `c` is a hex digit; other characters give a meaningless
// number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The length is given explicitly because the literal starts with a NUL, which would otherwise
  // make the view empty.
  static constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Domains are checked after percent-decoding, so a "%" still present is data and is refused.
// Opaque hosts use the smaller set, which lets their escapes through.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----------------------------------------------------------------------------------------

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  // All pieces start at zero, so those that "::" stands for need no writing. `piece_index` is the
  // next piece to fill; `compress` is the index just after the "::", or -1 while none has been
  // seen.
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  // Reading past the end gives -1, so the lookahead below needs no bounds checks of its own.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    // The first colon was consumed with the piece before it, so a colon at this point completes a
    // "::". Only one is allowed, since two would leave their lengths ambiguous.
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    int value = 0;
    int length = 0;
    // Reads at most four digits; a fifth is neither a dot, a colon nor the end, and is rejected
    // below.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + hex_value(static_cast<char>(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Goes back over the digits just read as hex, because they have to be read again as decimal.
      pointer -= static_cast<std::size_t>(length);
      // The IPv4 part needs two free pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_digit(at(pointer))) return std::nullopt;
        while (is_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two decimal numbers share one piece: 192.168 gives 192 * 256 + 168 = 0xC0A8. The index
        // therefore moves on only after the second and fourth numbers.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The inner loop ran to the end of the input and has already stored its pieces, so the store
      // below must be skipped.
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the end is invalid. In "1::" the second colon still follows, so the
      // check passes.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, last one first. "1::2" holds 1 at index 0
    // and 2 at index 2, with compress 2 and piece_index 3; the one swap exchanges indexes 7 and 2,
    // leaving zeros between.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must have been written.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // earlier of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // After a written piece its separator already supplies the first colon, so one more
      // completes the "::". The index then skips the rest of the run, with the loop's own
      // increment covering its last piece.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      // Drops leading zeros but always writes the last digit: 0x00A0 gives "a0" and a zero piece
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(hex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// ---- IPv4 ----------------------------------------------------------------------------------------

// Values above 2^32 are all equally out of range, so parsing saturates there.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 32;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // The prefix picks the base: "0x1F" is 31, "017" is 15, and "0x" alone is 0 because no digits
  // remain to be read. "08" fails, as 8 is not an octal digit. A single "0" stays decimal.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                     kIpv4Saturated);
  }
  return value;
}

// The last label, ignoring one trailing dot.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // An all-digit label counts even when it is no valid number, such as "08". The host then goes to
  // parse_ipv4 and is refused instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    if (numbers.size() == 4) return std::nullopt;  // more than four parts
    const std::size_t dot = input.find('.', start);
    // An empty part, as in "1..2", reaches parse_ipv4_number as empty text and fails there.
    const auto number =
        parse_ipv4_number(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Only the last part may exceed one byte, because it fills all the bytes the earlier parts leave
  // over.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers.back();
  // With n parts the last one covers 5 - n bytes: for "1.2.3" it must be below 65536. With a
  // single part the limit is 2^32, which the saturated value also fails.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = last;
  // "127.1" becomes (127 << 24) + 1, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- Domains -------------------------------------------------------------------------------------

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One UTS #46 object for the process; uidna_nameToASCII_UTF8 does not modify it, so concurrent
// calls are safe.
const UIDNA* uts46() {
  // Initialisation of a local static runs once, even with concurrent first calls. If opening
  // fails, null is kept for the life of the process, so both callers test for it.
  static const std::unique_ptr<UIDNA, UidnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UIDNA, UidnaCloser>(opened);
  }();
  return idna.get();
}

// CheckHyphens and VerifyDnsLength are off for URLs; ICU has no switch for them, so their errors are
// ignored instead.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                             UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                             UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool needs_uts46(std::string_view domain) {
  for (std::size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
    // Punycode labels start with "xn--" in either case, and only the start of a label counts:
    // "a.XN--b" needs the full processing, "axn--b" does not.
    const bool label_start = i == 0 || domain[i - 1] == '.';
    if (label_start && i + 4 <= domain.size() && ascii_lower(domain[i]) == 'x' &&
        ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::string out;
  if (!needs_uts46(domain)) {
    // For ASCII without Punycode labels, UTS #46 with these options only lower-cases.
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = ascii_lower(domain[i]);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
    out.resize(domain.size() + 64);
    // The first try uses a guessed size. On overflow ICU reports the length it needs, and the
    // second try uses exactly that.
    for (int attempt = 0; attempt < 2; ++attempt) {
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      // Reset for each try, because ICU functions do nothing when handed a status that already
      // holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
      out.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // Mapping can remove characters, so a non-empty input, such as a lone soft hyphen, may still end
  // up empty. An empty domain is an error here, while an opaque host may be empty.
  if (out.empty()) return std::nullopt;
  return out;
}

Result<Host> parse_opaque_host(std::string_view input) {
  // Checked on the raw input, because encoding would turn a NUL or tab into an escape and hide it.
  // Case and existing percent escapes are left as they are.
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return fail(message::kInvalidDomainCharacter);
  }
  std::string encoded;
  encoded.reserve(input.size());
  append_encoded(encoded, input, EncodeSet::C0Control);
  const HostKind kind = encoded.empty() ? HostKind::Empty : HostKind::Opaque;
  return Host{kind, std::move(encoded)};
}

}  // namespace

// Falls back to the given text whenever conversion is not needed or does not succeed, so the
// caller gets a usable name and no error.
std::string decode_domain(std::string_view ascii_domain) {
  const std::string domain(ascii_domain);
  const UIDNA* idna = uts46();
  if (!needs_uts46(domain) || idna == nullptr || domain.size() > INT32_MAX / 4) return domain;
  // There is a single attempt: if the result does not fit, ICU reports a failure and the ASCII
  // form is returned.
  std::string out(domain.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                              static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return domain;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  // Brackets are handled before the opaque check, so both kinds of host accept IPv6 literals.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(message::kInvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(message::kInvalidIpv6);
    return Host{HostKind::Ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(input);

  // The order matters: escapes may spell out UTF-8 bytes, so decoding comes first, then repair,
  // and the domain mapping sees only well-formed text.
  auto ascii = domain_to_ascii(to_well_formed_utf8(percent_decode(input)));
  if (!ascii) return fail(message::kInvalidDomain);
  // Runs on the mapped result, since decoding can bring forbidden characters in: "a%2Fb" becomes
  // "a/b" and is refused here.
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail(message::kInvalidDomainCharacter);
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return fail(message::kInvalidIpv4);
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace korvanta::url::detail
