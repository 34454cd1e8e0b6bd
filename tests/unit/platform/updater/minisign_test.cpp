/*
 * Checks verify_minisign against signatures that the real minisign tool makes at run time, in both
 * of its forms. One test passes good input, with and without carriage returns; the other runs a
 * table whose rows each break one thing and name the exact message expected. Signatures and keys
 * travel as Base64 of whole minisign text files, so the helpers decode, edit and encode again.
 * Both tests share one directory and two key pairs.
 */
#include "platform/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace korvanta {
namespace {

using namespace korvanta::test_support;

// Rewrites one line of a Base64-encoded minisign text file.
std::string with_line(const std::string& encoded, std::size_t index,
                      const std::function<std::string(std::string)>& edit) {
  std::string text = unbase64(encoded);
  std::vector<std::string> lines;
  // The last line may lack its line feed. As start moves past each feed, a trailing one adds no
  // empty line: "a\nb\n" gives two lines, not three.
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Indices count from 0, so 2 is the third line; at() throws when the text is too short.
  lines.at(index) = edit(lines.at(index));
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return base64(out);
}

std::string crlf(const std::string& encoded) {
  std::string text = unbase64(encoded), out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return base64(out);
}

class MinisignVerification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = new MinisignKey(dir_->path() / "key");
    other_key_ = new MinisignKey(dir_->path() / "other");
  }
  static void TearDownTestSuite() {
    // The keys' files lie inside dir_, so dir_ goes last.
    delete other_key_;
    delete key_;
    delete dir_;
  }
  static inline TempDir* dir_;
  static inline MinisignKey* key_;
  static inline MinisignKey* other_key_;
};

TEST_F(MinisignVerification, AcceptsWhatMinisignSignsInBothForms) {
  // 13 bytes, a NUL and 10 more make 24; without the length the string would stop at the NUL.
  const std::string archive = std::string("release bytes\0with a NUL", 24);
  for (bool legacy : {false, true}) {
    const auto signature = key_->sign(archive, legacy);
    EXPECT_TRUE(verify_minisign(archive, signature, key_->public_key())) << (legacy ? "Ed" : "ED");
    EXPECT_TRUE(verify_minisign(archive, crlf(signature), crlf(key_->public_key())))
        << "carriage returns before line feeds are not part of the text";
  }
}

TEST_F(MinisignVerification, RefusesWhatDoesNotVerifyWithTheVerifiersMessages) {
  const std::string archive = "release bytes";
  const auto good = key_->sign(archive);
  const auto legacy = key_->sign(archive, true);
  // The first decoded byte belongs to the algorithm tag, so "ED" in a signature becomes "XD" and
  // "Ed" in a key becomes "Xd".
  const auto flip_tag = [](std::string line) {
    auto bytes = unbase64(line);
    bytes[0] = 'X';
    return base64(bytes);
  };
  struct Case {
    const char* name;
    std::string archive;
    std::string signature;
    std::string key;
    const char* message;
  };
  const Case cases[] = {
      {"a tampered archive", "release bytez", good, key_->public_key(), "The signature verification failed"},
      {"a tampered legacy archive", "release bytez", legacy, key_->public_key(),
       "The signature verification failed"},
      {"another key", archive, other_key_->sign(archive), key_->public_key(),
       "The signature was created with a different key than the one provided"},
      {"an edited trusted comment", archive, with_line(good, 2, [](std::string l) { return l + "x"; }),
       key_->public_key(), "The signature verification failed"},
      {"an unknown signature algorithm", archive, with_line(good, 1, flip_tag), key_->public_key(),
       "This signature algorithm is not supported by this implementation"},
      {"an unknown key algorithm", archive, good, with_line(key_->public_key(), 1, flip_tag),
       "Unexpected signature algorithm"},
      {"a signature that is not Base64", archive, "not base64!", key_->public_key(),
       "the update signature is not valid Base64"},
      {"a key that is not Base64", archive, good, "%%%", "the updater public key is not valid Base64"},
      {"a signature without its comment lines", archive, base64("untrusted comment: x\nRWQ=\n"),
       key_->public_key(), "the update signature must have four lines"},
      {"a third line that is not a trusted comment", archive,
       with_line(good, 2, [](std::string l) { return l.substr(1); }), key_->public_key(),
       "the update signature's third line must be its trusted comment"},
      {"a signature that is not UTF-8", archive, base64("\xff\xfe\n"), key_->public_key(),
       "the update signature is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(c.archive, c.signature, c.key);
    // Reading error() needs a failed result, so an accepted row must end the test first.
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace korvanta
