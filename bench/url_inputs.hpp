// The URL parser's benchmark inputs: three shapes of text, each built to an exact size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvanta::bench {

// Builds an input of exactly `size` bytes: `head`, then whole copies of `piece`, then `tail` padding.
inline std::string build(std::string head, std::string_view piece, std::string_view tail, std::size_t size) {
  while (head.size() + piece.size() + tail.size() <= size) head += piece;
  while (head.size() + tail.size() < size) head.push_back('a');
  return head + std::string(tail);
}

struct Shape {
  const char* name;
  std::string (*make)(std::size_t size);
};

// Mixed text: plain segments, bytes the path set encodes, UTF-8, dot segments and a backslash.
inline std::string long_path(std::size_t size) {
  return build("https://korvanta.cloud", "/instances/i-0042/logs x/caf\xC3\xA9/./a/..\\b{1}", "", size);
}

inline std::string long_query(std::size_t size) {
  return build("https://korvanta.cloud/search?", "q=instance+42&tag=caf\xC3\xA9&note=a b'c&", "#top", size);
}

// Every "@" in the authority re-reads the text before it: a classic place for quadratic cost.
inline std::string many_at_signs(std::size_t size) {
  return build("https://", "user:pa@", "korvanta.cloud/", size);
}

inline const Shape kShapes[] = {{"path", long_path}, {"query", long_query}, {"userinfo", many_at_signs}};
inline constexpr std::size_t kSizes[] = {1024, 64 * 1024, 1024 * 1024};

// The baseline beside the parser: copy the input and scan every byte once.
inline std::ptrdiff_t copy_and_scan(const std::string& input) {
  const std::string copy(input);
  // The copy must really be made: the scan reads it through a pointer the compiler cannot see through.
  const char* volatile data = copy.data();
  return std::count(data, data + copy.size(), '/');
}

}  // namespace korvanta::bench
