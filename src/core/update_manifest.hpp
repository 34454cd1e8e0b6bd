// The release manifest an update server publishes, and the rules for reading it: which platform entry
// applies to this installation, and which placeholders the endpoint text may carry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/semver.hpp"

namespace korvanta {

// Where an archive for one platform is and how it is signed.
struct ReleaseArtifact {
  std::string url;
  std::string signature;

  friend bool operator==(const ReleaseArtifact&, const ReleaseArtifact&) = default;
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, checked when read
  // When present, the top-level url and signature are not consulted.
  std::optional<std::map<std::string, ReleaseArtifact>> platforms;
  std::optional<ReleaseArtifact> artifact;  // the top-level url and signature, for every platform
};

// Reads a manifest body. `version` (or its alternative key `name`) is required; `platforms` or else
// both top-level `url` and `signature` must be there; unknown keys are ignored.
Result<ReleaseManifest> parse_release_manifest(std::string_view body);

// What this installation is: os "linux", "darwin" or "windows"; arch "x86", "x86_64", "arm" or
// "aarch64"; the package kind ("appimage", "deb", "rpm", ...) when it is known.
struct UpdateTarget {
  std::string os;
  std::string arch;
  std::optional<std::string> kind;
};

// The platform keys to try, in order: os-arch-kind when the kind is known, then os-arch.
std::vector<std::string> platform_keys(const UpdateTarget& target);

// The artifact that applies to `target`: the first platform key found, or the top-level one when the
// manifest has no platforms.
Result<ReleaseArtifact> select_release_artifact(const ReleaseManifest& manifest, const UpdateTarget& target);

// Replaces "{{current_version}}", "{{target}}" (the os), "{{arch}}" and "{{bundle_type}}" (the kind, empty
// when unknown) in an endpoint, also when the braces are percent-encoded as a URL parser leaves them in a
// path.
std::string expand_endpoint_placeholders(std::string_view endpoint, std::string_view current_version,
                                         const UpdateTarget& target);

// Checks an RFC 3339 date-time such as "2024-05-01T12:30:00Z" or "2024-05-01T12:30:00.5+02:00".
Status check_rfc3339_date_time(std::string_view text);

}  // namespace korvanta
