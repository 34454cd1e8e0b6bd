#include "core/json_strict.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace korvanta {
namespace {

namespace fs = std::filesystem;

// Valid JSON that we refuse on purpose: a key given twice is an error here, not "last one wins".
const std::set<std::string> kRefusedOnPurpose = {
    "y_object_duplicated_key.json",
    "y_object_duplicated_key_and_value.json",
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The public JSONTestSuite: `y_` files must be accepted, `n_` files refused; `i_` files are left to the
// parser, but must not crash it.
TEST(JsonStrict, JsonTestSuiteParsingSet) {
  const fs::path dir = fs::path(KORVANTA_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
  int accepted = 0, refused = 0, left = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const auto parsed = parse_json_strict(read_bytes(entry.path()));
    if (name.starts_with("y_") && !kRefusedOnPurpose.contains(name)) {
      EXPECT_TRUE(parsed.has_value()) << name << ": " << (parsed ? "" : parsed.error().message());
      ++accepted;
    } else if (name.starts_with("n_") || kRefusedOnPurpose.contains(name)) {
      EXPECT_FALSE(parsed.has_value()) << name << " was accepted";
      ++refused;
    } else {
      ++left;
    }
  }
  EXPECT_GT(accepted, 90);
  EXPECT_GT(refused, 180);
  EXPECT_GT(left, 20);
}

TEST(JsonStrict, TextAfterANulByteIsTrailingText) {
  using namespace std::string_literals;
  for (const auto& text : {"123\0"s, "123\0 456"s, "{\"a\": 1}\0{\"a\": 2}"s, "true \0"s}) {
    const auto parsed = parse_json_strict(text);
    ASSERT_FALSE(parsed.has_value()) << "accepted " << text.size() << " bytes";
    EXPECT_NE(parsed.error().message().find("NUL byte at offset"), std::string::npos)
        << parsed.error().message();
  }
  EXPECT_FALSE(parse_json_strict("\0"s).has_value());
}

}  // namespace
}  // namespace korvanta
