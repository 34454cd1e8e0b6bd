// application/x-www-form-urlencoded parsing and serialisation (url.hpp): called by the route rules and
// the update commands, on the thread that handles them. Pure; any thread.
#include <algorithm>

#include "core/url/encoding.hpp"
#include "core/url/url.hpp"

namespace korvanta::url {
namespace {

std::string decode_form_component(std::string_view bytes) {
  // Plus signs are replaced before percent-decoding so that an escaped plus survives: "a+b%2Bc"
  // becomes "a b+c". UTF-8 repair comes last because the escapes may spell out the bytes of one
  // character.
  std::string plus_as_space(bytes);
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return detail::to_well_formed_utf8(detail::percent_decode(plus_as_space));
}

void append_form_component(std::string& out, std::string_view text) {
  for (char c : detail::to_well_formed_utf8(text)) {
    // The Form set would write a space as %20, so it is handled first. A literal plus is in that
    // set and becomes %2B, which keeps the two distinct when parsed again.
    if (c == ' ') {
      out.push_back('+');
    } else {
      detail::append_encoded(out, static_cast<unsigned char>(c), detail::EncodeSet::Form);
    }
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    // At the last sequence this moves past the size, which ends the loop.
    start = end + 1;
    if (sequence.empty()) continue;
    const std::size_t equals = sequence.find('=');
    // Without "=", substr(0, npos) takes the whole sequence as the name. Only the first "="
    // splits: "a=b=c" gives "a" and "b=c".
    const std::string_view name = sequence.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    pairs.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    if (i != 0) out.push_back('&');
    append_form_component(out, name);
    out.push_back('=');
    append_form_component(out, value);
  }
  return out;
}

}  // namespace korvanta::url
