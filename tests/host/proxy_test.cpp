/*
 * Checks how a proxy address is derived from an enable flag and a server string, and that applying
 * an address fills only the proxy variables not already set.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/proxy.h"

namespace qn {
namespace {

// Only an enable value of 1 gives an address. An https= or secure= entry wins over http=. A bare
// host:port is used when no such entry exists, and the first bare one is taken. An http= entry
// alone gives nothing, and a <local> entry anywhere gives nothing.
TEST(Proxy, DerivesAddressFromSettings) {
  const struct {
    int enable;
    const char* server;
    const char* expected;  // nullptr: nothing is set
  } cases[] = {
      {1, "127.0.0.1:7890", "http://127.0.0.1:7890"},
      {1, "  127.0.0.1:7890 \t", "http://127.0.0.1:7890"},
      {1, "http=127.0.0.1:7890;https=127.0.0.1:7891;ftp=127.0.0.1:21", "http://127.0.0.1:7891"},
      {1, "http=a:1; secure=b:2 ;https=c:3", "http://b:2"},
      {1, "socks=127.0.0.1:1080;127.0.0.1:8080;127.0.0.1:9090", "http://127.0.0.1:8080"},
      {1, "http=127.0.0.1:7890;ftp=127.0.0.1:21", nullptr},
      {1, "https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {1, "127.0.0.1:8080;<local>", nullptr},
      {1, "<local>", nullptr},
      {0, "127.0.0.1:7890", nullptr},
      {2, "127.0.0.1:7890", nullptr},
      {1, "   ", nullptr},
      {1, ";;", nullptr},
      {1, "https=;x:1", "http://"},  // an empty https entry still ends the walk
  };
  for (const auto& c : cases) {
    auto got = deriveProxy(c.enable, c.server);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.server;
    } else {
      ASSERT_TRUE(got.has_value()) << c.server;
      EXPECT_EQ(*got, c.expected) << c.server;
    }
  }
}

TEST(Proxy, ExistingVariablesStay) {
  setenv("HTTPS_PROXY", "http://keep:1", 1);
  unsetenv("HTTP_PROXY");
  // HTTPS_PROXY, already set, keeps its value while the unset HTTP_PROXY takes the new address;
  // both are cleared afterwards so later tests see neither.
  applyProxyEnv("http://new:2");
  EXPECT_STREQ(std::getenv("HTTPS_PROXY"), "http://keep:1");
  EXPECT_STREQ(std::getenv("HTTP_PROXY"), "http://new:2");
  unsetenv("HTTPS_PROXY");
  unsetenv("HTTP_PROXY");
}

}  // namespace
}  // namespace qn
