// Strict JSON reading on top of nlohmann-json: trailing text, keys given twice and deep nesting are errors.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

// Objects and arrays nested deeper than this are refused: copying, comparing and writing a JSON value
// recurse once per level, so a deeper value from outside could exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace korvanta
