// Shared by the fuzz targets: the input as text, and checks that end the run with a message libFuzzer
// keeps beside the input that broke them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace korvanta::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line feed and the text after it; the second is empty when there is none.
inline std::pair<std::string_view, std::string_view> split_at_line_feed(std::string_view text) {
  const auto at = text.find('\n');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace korvanta::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::korvanta::fuzz::failed(#condition, __FILE__, __LINE__))
