// The few facts the model client needs from a URL: scheme, host and port.
// Parsing follows the web's URL rules closely enough for service addresses:
// scheme and host are lower-cased, user info is dropped, a port equal to the
// scheme's default is dropped, and an IPv6 host keeps its brackets.
#pragma once

#include <optional>
#include <string>

namespace qn {

struct UrlParts {
  std::string scheme;  // "https"
  std::string host;    // "api.example.com", "[::1]"
  std::string port;    // "" when absent or the default

  // host, plus ":" + port when the URL names a non-default one.
  std::string hostAndPort() const { return port.empty() ? host : host + ":" + port; }
};

std::optional<UrlParts> parseUrl(const std::string& url);

}  // namespace qn
