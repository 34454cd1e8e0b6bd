// Signature checks (minisign.hpp): called by the updater on the update commands' worker.
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace korvanta {
namespace {

// Decodes minisign public keys and signatures and checks data against them with libsodium.
// verify_minisign drives the rest: it prepares the library, decodes the key and then the
// signature, compares their key ids, and verifies two signatures, one over the data and one over
// the trusted comment. Both decoders unwrap an outer Base64 layer into text lines, then decode
// single lines again into fixed-size binary fields. The first failure ends the work and is
// returned as an error, so success means that every step passed.
Status ensure_sodium() {
  // The static runs sodium_init once, even when first calls race, and keeps its result, so a
  // failure is reported again on each later call. The library returns 1 when it was already
  // initialised, hence only negative values count as failure.
  static const int initialised = sodium_init();
  if (initialised < 0) return fail("failed to initialise libsodium");
  return {};
}

Result<std::string> decode_base64(std::string_view text, std::string_view what) {
  // Room for the largest result: four characters give three bytes, and the extra 3 covers an
  // incomplete last group. Five characters, for example, get 6 bytes.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // With no ignore set and no end pointer, libsodium refuses text it cannot consume whole, so a
  // stray space or line break makes the decoding fail.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail(std::string(what) + " is not valid Base64");
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

// Lines split on line feeds, with a carriage return before the feed dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so they are valid only as long as its storage. A final line feed
  // adds no empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Walks the text one sequence at a time: the lead byte gives the number of continuation bytes and
// the top bits of the code point, and each continuation byte adds six more. Lead bytes C0 and C1
// are refused at once, as they could only begin overlong forms.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the text, or the loop below would read past its
    // end.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The decoded text file: Base64 outside, UTF-8 lines inside.
Result<std::vector<std::string>> text_file_lines(std::string_view base64_text, std::string_view what) {
  auto text = decode_base64(base64_text, what);
  if (!text) return std::unexpected(text.error());
  if (!is_utf8(*text)) return fail(std::string(what) + " is not UTF-8 text");
  std::vector<std::string> lines;
  // Copied into strings because the views refer to the decoded text, which ends with this
  // function.
  for (auto line : lines_of(*text)) lines.emplace_back(line);
  return lines;
}

// Copies exactly N bytes without a check of its own: callers must first make sure that `bytes`
// holds that many.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text) {
  auto lines = text_file_lines(base64_text, "the updater public key");
  if (!lines) return std::unexpected(lines.error());
  if (lines->size() < 2) return fail("the updater public key must have a comment line and a key line");
  auto bytes = decode_base64((*lines)[1], "the updater public key's key line");
  if (!bytes) return std::unexpected(bytes.error());
  // 2 bytes of algorithm, 8 of key id and 32 of key. The exact size makes the fixed offsets below
  // valid.
  if (bytes->size() != 42) return fail("the updater public key's key line must hold 42 bytes");
  const auto algorithm = std::string_view(*bytes).substr(0, 2);
  // Either spelling is accepted and then forgotten: whether the data is hashed first depends on
  // the signature's algorithm alone.
  if (algorithm != "Ed" && algorithm != "ED") return fail("Unexpected signature algorithm");
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text) {
  auto lines = text_file_lines(base64_text, "the update signature");
  if (!lines) return std::unexpected(lines.error());
  if (lines->size() < 4) return fail("the update signature must have four lines");
  auto bytes = decode_base64((*lines)[1], "the update signature's signature line");
  if (!bytes) return std::unexpected(bytes.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (bytes->size() != 74) return fail("the update signature's signature line must hold 74 bytes");
  MinisignSignature signature;
  const auto algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("This signature algorithm is not supported by this implementation");
  }
  copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));

  constexpr std::string_view prefix = "trusted comment: ";
  const std::string& comment = (*lines)[2];
  if (!comment.starts_with(prefix))
    return fail("the update signature's third line must be its trusted comment");
  // Kept without the prefix, since the comment's signature is checked over the text after it.
  signature.trusted_comment = comment.substr(prefix.size());

  auto global = decode_base64((*lines)[3], "the update signature's comment signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64) return fail("the update signature's comment signature must hold 64 bytes");
  copy_bytes(signature.global_signature, *global);
  return signature;
}

Status verify_minisign(std::string_view data, std::string_view base64_signature,
                       std::string_view base64_public_key) {
  if (auto ok = ensure_sodium(); !ok) return ok;
  auto key = decode_minisign_public_key(base64_public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = decode_minisign_signature(base64_signature);
  if (!signature) return std::unexpected(signature.error());

  // Stops a signature made with another key before any hashing, with a message that tells this
  // case from altered data.
  if (key->key_id != signature->key_id) {
    return fail("The signature was created with a different key than the one provided");
  }

  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  // Declared outside the branch because `message` may point into it until the verification below.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (signature->prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature->signature.data(), message, message_size, key->key.data()) != 0) {
    return fail("The signature verification failed");
  }

  // The second signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this signature: one taken from another release's signature would not verify.
  std::string global_message(reinterpret_cast<const char*>(signature->signature.data()),
                             signature->signature.size());
  global_message += signature->trusted_comment;
  if (crypto_sign_verify_detached(signature->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key->key.data()) != 0) {
    return fail("The signature verification failed");
  }
  return {};
}

}  // namespace korvanta
