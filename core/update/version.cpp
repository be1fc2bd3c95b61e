/*
 * Parses version strings into major, minor, patch and pre-release parts and puts them in order.
 * The three numbers are compared first, then the pre-release, and an empty pre-release (a release)
 * sorts after any non-empty one. Build metadata after '+' is validated and then dropped, so
 * versions that differ only in it compare equal.
 */
#include "update/version.h"

#include <cctype>
#include <vector>

namespace qn {

namespace {

// Accepts 1 to 9 digits with no leading zero ("0" alone is allowed), which keeps the value at most
// 999999999 and within long. "01", "" and "1a" give nullopt.
std::optional<long> number(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Always returns at least one element: "" gives [""] and "a..b" gives ["a", "", "b"], so empty
// parts reach number() and fail there.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// Pre-release identifiers compare numerically when both are numbers, else
// as text; a number sorts first; more identifiers sort later.
int comparePre(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  // An empty side is a release, which sorts after any pre-release.
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  const auto pa = split(a, '.');
  const auto pb = split(b, '.');
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const auto na = number(pa[i]);
    const auto nb = number(pb[i]);
    if (na && nb) {
      if (*na != *nb) return *na < *nb ? -1 : 1;
    } else if (na || nb) {
      // A numeric identifier sorts before text, so "beta.1" against "beta.x" gives -1.
      return na ? -1 : 1;
    } else if (pa[i] != pb[i]) {
      return pa[i] < pb[i] ? -1 : 1;
    }
  }
  if (pa.size() == pb.size()) return 0;
  // When the shared identifiers are equal, the longer list is newer: "beta" < "beta.1".
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> parseVersion(const std::string& text) {
  std::string s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  // Build metadata ("+linux.5") names a build, not a place in the order.
  const auto plus = s.find('+');
  if (plus != std::string::npos) {
    const std::string build = s.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (char c : build) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
    }
    s.erase(plus);
  }
  Version v;
  // The pre-release is everything after the first '-', so later dashes stay in it: "1.0.0-rc-2"
  // has pre "rc-2".
  const auto dash = s.find('-');
  if (dash != std::string::npos) {
    v.pre = s.substr(dash + 1);
    s.erase(dash);
    if (v.pre.empty()) return std::nullopt;
    for (char c : v.pre) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
    }
  }
  const auto parts = split(s, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto a = number(parts[0]);
  const auto b = number(parts[1]);
  const auto c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compareVersions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return comparePre(a.pre, b.pre);
}

}  // namespace qn
