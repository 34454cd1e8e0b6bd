// Percent-encoding and UTF-8 repair (encoding.hpp): called by the URL parser, the host parser and the
// form codec. Pure; any thread.
#include "core/url/encoding.hpp"

namespace korvanta::url::detail {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence that starts at `at`, or 0 when the bytes there are
// ill-formed; `consumed` then holds how many bytes the maximal invalid subpart covers (at least 1).
std::size_t well_formed_length(std::string_view s, std::size_t at, std::size_t& consumed) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    if (at + i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[at + i]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (i == needed + 1) return needed + 1;
  consumed = i;
  return 0;
}

}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

void append_well_formed_utf8(std::string& out, std::string_view input, bool skip_tab_newline) {
  std::size_t i = 0;
  while (i < input.size()) {
    // Runs of ASCII are copied in one piece.
    std::size_t run = i;
    while (run < input.size()) {
      const auto b = static_cast<unsigned char>(input[run]);
      if (b >= 0x80 || (skip_tab_newline && (b == '\t' || b == '\n' || b == '\r'))) break;
      ++run;
    }
    out.append(input.data() + i, run - i);
    i = run;
    if (i == input.size()) break;
    const auto b = static_cast<unsigned char>(input[i]);
    if (b < 0x80) {  // a tab or newline being dropped
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    if (const std::size_t length = well_formed_length(input, i, consumed); length != 0) {
      out.append(input.data() + i, length);
      i += length;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
}

std::string to_well_formed_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  append_well_formed_utf8(out, input);
  return out;
}

}  // namespace korvanta::url::detail
