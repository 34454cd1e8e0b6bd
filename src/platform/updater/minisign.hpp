// Ed25519 signatures in the minisign text format, as update servers publish them: both the public key
// and each signature arrive as the Base64 encoding of the whole .pub / .minisig text file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signed over the BLAKE2b-512 digest; "Ed": over the raw bytes
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text);
Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text);

// Succeeds only when the key ids match, the signature over `data` verifies and the trusted comment's
// signature verifies.
Status verify_minisign(std::string_view data, std::string_view base64_signature,
                       std::string_view base64_public_key);

}  // namespace korvanta
