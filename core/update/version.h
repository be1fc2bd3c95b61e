// Release versions: "MAJOR.MINOR.PATCH" with an optional leading "v", an
// optional pre-release suffix ("0.2.0-beta.1") and optional build metadata
// ("+linux.5", ignored), compared by the semantic-versioning rules: numbers
// numerically, a pre-release before its release (1.2.0-beta < 1.2.0) but
// after the release before it (1.1.9 < 1.2.0-beta). A manifest naming a
// newer pre-release is therefore offered. Updates only ever go forward.
#pragma once

#include <optional>
#include <string>

namespace qn {

struct Version {
  long major = 0, minor = 0, patch = 0;
  std::string pre;  // empty for a release
};

std::optional<Version> parseVersion(const std::string& text);

// <0, 0, >0 as a is older than, equal to, or newer than b.
int compareVersions(const Version& a, const Version& b);

}  // namespace qn
