// Byte-level helpers shared by the URL parser and the form-urlencoded codec: percent-encode sets,
// percent-decoding and repairing ill-formed UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanta::url::detail {

// The percent-encode sets of the URL Standard, each a superset of the one before it (except that
// the special-query set only adds "'" to the query set).
enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  Form
};

namespace table {

constexpr std::array<bool, 256> make(EncodeSet set) {
  std::array<bool, 256> in{};
  // Every set holds the C0 controls and everything above "~"; as bytes that is every byte of a
  // multi-byte UTF-8 sequence.
  for (int b = 0; b < 256; ++b) in[b] = b < 0x20 || b > 0x7E;
  auto add = [&](std::string_view chars) {
    for (char c : chars) in[static_cast<unsigned char>(c)] = true;
  };
  if (set == EncodeSet::C0Control) return in;
  if (set == EncodeSet::Fragment) {
    add(" \"<>`");
    return in;
  }
  add(" \"#<>");
  if (set == EncodeSet::Query) return in;
  if (set == EncodeSet::SpecialQuery) {
    add("'");
    return in;
  }
  add("?`{}");
  if (set == EncodeSet::Path) return in;
  add("/:;=@[\\]^|");
  if (set == EncodeSet::Userinfo) return in;
  add("$%&+,");
  if (set == EncodeSet::Component) return in;
  add("!'()~");
  return in;
}

inline constexpr std::array<std::array<bool, 256>, 8> sets = {
    make(EncodeSet::C0Control),    make(EncodeSet::Fragment), make(EncodeSet::Query),
    make(EncodeSet::SpecialQuery), make(EncodeSet::Path),     make(EncodeSet::Userinfo),
    make(EncodeSet::Component),    make(EncodeSet::Form)};

}  // namespace table

inline bool in_encode_set(EncodeSet set, unsigned char byte) {
  return table::sets[static_cast<std::size_t>(set)][byte];
}

// Appends `byte`, percent-encoded ("%XX", upper-case hex) when it belongs to `set`.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(set, byte)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  const char escaped[3] = {'%', hex[byte >> 4], hex[byte & 0xF]};
  out.append(escaped, 3);
}

// Appends `bytes`, copying runs that need no escaping in one piece.
inline void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = i;
    while (run < bytes.size() && !in_encode_set(set, static_cast<unsigned char>(bytes[run]))) ++run;
    out.append(bytes.data() + i, run - i);
    if (run == bytes.size()) break;
    append_encoded(out, static_cast<unsigned char>(bytes[run]), set);
    i = run + 1;
  }
}

inline bool is_ascii_hex_digit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decodes "%XX" escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

// Returns `input` with every ill-formed UTF-8 sequence replaced by U+FFFD, the way the Encoding
// Standard's UTF-8 decoder does (one replacement per maximal invalid subpart).
std::string to_well_formed_utf8(std::string_view input);

// Appends `input` to `out` with ill-formed UTF-8 repaired as above; `skip_tab_newline` also drops
// every tab, line feed and carriage return on the way.
void append_well_formed_utf8(std::string& out, std::string_view input, bool skip_tab_newline = false);

}  // namespace korvanta::url::detail
