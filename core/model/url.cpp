/*
 * Splits a trimmed service address into scheme, host and port by string searches. parseUrl returns
 * nothing when there is no "://" scheme, when there is no host, or when the port has a non-digit.
 */
#include "model/url.h"

#include "common/jstext.h"

namespace qn {

std::optional<UrlParts> parseUrl(const std::string& text) {
  const std::string url = js::trim(text);
  const auto colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  UrlParts p;
  p.scheme = js::asciiLower(url.substr(0, colon));
  std::string authority = url.substr(colon + 3);
  const auto end = authority.find_first_of("/?#\\");
  if (end != std::string::npos) authority.resize(end);
  const auto at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return std::nullopt;
  std::string hostPart;
  std::string portPart;
  if (authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    hostPart = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      portPart = authority.substr(close + 2);
    }
  } else {
    const auto c = authority.rfind(':');
    hostPart = authority.substr(0, c);
    if (c != std::string::npos) portPart = authority.substr(c + 1);
  }
  if (hostPart.empty()) return std::nullopt;
  for (char ch : portPart) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  while (portPart.size() > 1 && portPart[0] == '0') portPart.erase(0, 1);
  if ((p.scheme == "http" && portPart == "80") || (p.scheme == "https" && portPart == "443")) {
    portPart.clear();
  }
  p.host = js::asciiLower(hostPart);
  p.port = portPart;
  return p;
}

}  // namespace qn
