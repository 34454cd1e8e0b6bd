// Strict JSON reading on top of nlohmann-json: trailing text and keys given twice are errors.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace korvanta
