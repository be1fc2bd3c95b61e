// The event-stream reader on arbitrary bytes in arbitrary chunkings: the
// payloads must not depend on how the body was cut, and every payload is
// well-formed UTF-8 (invalid bytes become U+FFFD).
//
// Input: 4 bytes choosing the chunking, then the body.
#include "common/jstext.h"
#include "common/utf8.h"
#include "fuzz_support.h"
#include "model/sse_reader.h"

namespace {

std::vector<std::string> payloadsOf(const std::vector<std::string_view>& pieces) {
  qn::EventStreamReader reader;
  std::vector<std::string> out;
  for (auto p : pieces) {
    reader.feed(p, [&](std::string_view payload) {
      out.emplace_back(payload);
      return true;
    });
  }
  reader.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::fuzz::Bytes in(data, size);
  const uint32_t seed = in.u32();
  const std::string_view body = in.rest();
  const auto whole = payloadsOf({body});
  const auto cut = payloadsOf(qn::fuzz::chunkings(body, seed));
  QN_FUZZ_CHECK(whole == cut, "payloads depend on the chunking");
  for (const auto& p : whole) {
    QN_FUZZ_CHECK(qn::utf8::isValid(p), "payload is not well-formed UTF-8");
  }

  // Stopping after the first payload: nothing more is delivered.
  qn::EventStreamReader reader;
  int delivered = 0;
  for (auto p : qn::fuzz::chunkings(body, seed ^ 0x9e3779b9u)) {
    const bool go = reader.feed(p, [&](std::string_view) {
      ++delivered;
      return false;
    });
    if (!go) break;
  }
  QN_FUZZ_CHECK(delivered == (whole.empty() ? 0 : 1), "a stopped reader delivered more");
  return 0;
}
