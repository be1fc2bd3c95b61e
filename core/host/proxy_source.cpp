/*
 * Linux reports no desktop proxy, so applySystemProxy leaves the environment unchanged.
 */
#include "host/proxy_source.h"

#include "host/proxy.h"

namespace qn {

std::optional<std::string> systemProxy() { return std::nullopt; }

void applySystemProxy() {
  if (auto address = systemProxy()) applyProxyEnv(*address);
}

}  // namespace qn
