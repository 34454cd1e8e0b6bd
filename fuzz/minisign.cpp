// Minisign public keys and signatures in their Base64 text form, and verification with both:
// "key\nsignature\ndata". Random input must never verify.
#include "platform/updater/minisign.hpp"

#include "fuzz.hpp"

using namespace korvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  (void)decode_minisign_public_key(text);
  (void)decode_minisign_signature(text);

  const auto [key, rest] = fuzz::split_at_line_feed(text);
  const auto [signature, signed_data] = fuzz::split_at_line_feed(rest);
  (void)decode_minisign_public_key(key);
  (void)decode_minisign_signature(signature);
  (void)verify_minisign(signed_data, signature, key);
  return 0;
}
