// The think-tag filter on arbitrary text in arbitrary chunkings: the visible
// text equals that of the whole text removed of its "<think>…</think>"
// blocks (an unclosed block dropped), whatever the cuts, and the deltas add
// up to exactly the visible text.
//
// Input: 4 bytes choosing the chunking, then the text.
#include "fuzz_support.h"
#include "model/think_filter.h"

namespace {

// The rule on the whole text at once.
std::string withoutBlocks(std::string_view s) {
  std::string out;
  size_t i = 0;
  for (;;) {
    const size_t open = s.find("<think>", i);
    if (open == std::string_view::npos) {
      out.append(s.substr(i));
      return out;
    }
    out.append(s.substr(i, open - i));
    const size_t close = s.find("</think>", open + 7);
    if (close == std::string_view::npos) return out;
    i = close + 8;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::fuzz::Bytes in(data, size);
  const uint32_t seed = in.u32();
  const std::string_view text = in.rest();
  std::string deltas;
  qn::ThinkTagFilter filter([&](const std::string& d) {
    QN_FUZZ_CHECK(!d.empty(), "an empty delta");
    deltas += d;
  });
  for (auto piece : qn::fuzz::chunkings(text, seed)) {
    filter.feed(piece);
    QN_FUZZ_CHECK(filter.visible() == deltas, "visible text and deltas differ");
  }
  const std::string visible = filter.end();
  QN_FUZZ_CHECK(visible == deltas, "the deltas do not add up to the visible text");
  QN_FUZZ_CHECK(visible == withoutBlocks(text), "the visible text depends on the chunking");
  return 0;
}
