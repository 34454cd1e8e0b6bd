// The release manifest reader, the artifact choice and the endpoint placeholders.
#include "core/update_manifest.hpp"

#include "fuzz.hpp"

using namespace korvanta;

// Reads the input as a release manifest, chooses artifacts from an accepted one, and gives the
// same text to the date check and the placeholder expansion.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto manifest = parse_release_manifest(text)) {
    FUZZ_CHECK(manifest->platforms.has_value() || manifest->artifact.has_value());
    for (const auto& target :
         {UpdateTarget{"linux", "x86_64", "deb"}, UpdateTarget{"linux", "aarch64", {}}}) {
      // Finding no artifact for a target is a valid outcome; a chosen one must carry a URL.
      if (auto artifact = select_release_artifact(*manifest, target)) FUZZ_CHECK(!artifact->url.empty());
    }
  }
  (void)check_rfc3339_date_time(text);
  (void)expand_endpoint_placeholders(text, "1.0.0", UpdateTarget{"linux", "x86_64", "appimage"});
  return 0;
}
