// The proxy derivation on arbitrary settings text: no crash, and an address
// only ever comes out as an http(s) URL.
//
// Input: 1 byte for the enable flag, then the server text.
#include "fuzz_support.h"
#include "host/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::fuzz::Bytes in(data, size);
  const int enable = static_cast<int>(in.byte() % 3);
  const std::string server(in.rest());
  const auto proxy = qn::deriveProxy(enable, server);
  if (enable != 1) QN_FUZZ_CHECK(!proxy, "a disabled proxy gave an address");
  if (proxy) QN_FUZZ_CHECK(proxy->rfind("http", 0) == 0, "an address that is not a URL");
  return 0;
}
