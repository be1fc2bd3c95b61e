// Proxy address from the desktop's Internet settings (enable flag and
// server text). A pure function: the settings reader is platform code.
#pragma once

#include <optional>
#include <string>

namespace qn {

// The proxy URL for HTTPS traffic, or nothing when none is configured:
// disabled, blank, "<local>" anywhere, or a per-protocol list without an
// https/secure entry and without a bare entry.
std::optional<std::string> deriveProxy(int proxyEnable, const std::string& proxyServer);

// Sets HTTPS_PROXY and then HTTP_PROXY to the address unless each already
// holds a value.
void applyProxyEnv(const std::string& address);

}  // namespace qn
