// Small text helpers shared by the core modules.
#pragma once

#include <string_view>

namespace korvanta {

// Removes every character with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace korvanta
