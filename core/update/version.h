// Release versions: "MAJOR.MINOR.PATCH" with an optional leading "v" and an
// optional pre-release suffix ("0.2.0-beta.1"), compared numerically; a
// pre-release sorts before its release. Updates only ever go forward.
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
