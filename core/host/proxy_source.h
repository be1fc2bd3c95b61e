// Where the desktop keeps its proxy setting (platform code:
// proxy_source.cpp on Linux, proxy_source_win.cpp on Windows).
#pragma once

#include <optional>
#include <string>

namespace qn {

// The proxy address the desktop's settings give (deriveProxy of
// host/proxy.h over them), or nothing. Windows: the current user's
// Internet Settings `ProxyEnable`/`ProxyServer`. Linux: nothing — an
// HTTPS_PROXY/HTTP_PROXY already in the environment is what counts there.
std::optional<std::string> systemProxy();

// Puts systemProxy() into HTTPS_PROXY/HTTP_PROXY where those are unset.
void applySystemProxy();

}  // namespace qn
