// Text helpers (text.hpp): used by the configuration, the route rules and the shell's windows. Pure; any
// thread.
#include "core/text.hpp"

#include <cstddef>
#include <cstdint>

namespace korvanta {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    // clang-format off
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      // clang-format on
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the character that starts at `pos`; returns its length, or 0 when the bytes are not a
// well-formed sequence (such a byte is never white space).
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  out = c;
  return len;
}

// Length of the character that ends just before `end`, or 0 when it is not well formed.
std::size_t decode_before(std::string_view s, std::size_t end, char32_t& out) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<std::uint8_t>(s[start]) & 0xC0) != 0x80) break;
  }
  const std::size_t len = decode_at(s, start, out);
  return start + len == end ? len : 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  char32_t c = 0;
  while (!text.empty()) {
    const std::size_t len = decode_at(text, 0, c);
    if (len == 0 || !is_white_space(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    const std::size_t len = decode_before(text, text.size(), c);
    if (len == 0 || !is_white_space(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace korvanta
