#include "host/proxy.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace qn {

namespace {

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::optional<std::string> deriveProxy(int proxyEnable, const std::string& proxyServer) {
  if (proxyEnable != 1) return std::nullopt;
  const std::string text = trim(proxyServer);
  if (text.empty()) return std::nullopt;
  if (text.find("<local>") != std::string::npos) return std::nullopt;

  std::string address;
  if (text.find(';') != std::string::npos) {
    std::optional<std::string> secure;
    std::optional<std::string> fallback;
    size_t start = 0;
    // Because start moves one past each semicolon, a trailing ';' yields an empty final entry,
    // which is skipped before the loop breaks.
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      const std::string entry = trim(std::string_view(text).substr(start, end - start));
      start = end + 1;
      if (startsWith(entry, "https=")) {
        secure = entry.substr(6);
        break;
      }
      if (startsWith(entry, "secure=")) {
        secure = entry.substr(7);
        break;
      }
      if (entry.find('=') != std::string::npos) continue;
      if (!entry.empty() && !fallback) fallback = entry;
      if (end == text.size()) break;
    }
    if (secure) {
      address = *secure;
    } else if (fallback) {
      address = *fallback;
    } else {
      return std::nullopt;
    }
  } else {
    address = text;
  }
  if (!startsWith(address, "http")) address = "http://" + address;
  return address;
}

void applyProxyEnv(const std::string& address) {
  for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY"}) {
    const char* cur = std::getenv(name);
    // An unset variable and an empty one both count as free, and an existing value wins.
    if (cur == nullptr || *cur == '\0') setenv(name, address.c_str(), 1);
  }
}

}  // namespace qn
