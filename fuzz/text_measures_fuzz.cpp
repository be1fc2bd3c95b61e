// The text measures on arbitrary UTF-8 (and on bytes that are not): no
// crash, cuts on character boundaries, and the promised bounds.
//
// Input: 2 bytes for the chunk length and overlap, 2 for the token budget,
// then the text.
#include "common/jstext.h"
#include "common/utf8.h"
#include "fuzz_support.h"
#include "common/text_measures.h"

using namespace qn::pipeline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::fuzz::Bytes in(data, size);
  const size_t maxLen = 1 + in.byte() * 4u;
  const size_t overlap = in.byte();
  const int64_t budget = static_cast<int64_t>(in.byte()) * 8 - 16;
  const int64_t budget2 = in.byte();
  const std::string raw(in.rest());
  const std::string text = qn::utf8::sanitize(raw);

  // Bytes that are not UTF-8 must not crash anything either.
  (void)countWords(raw);
  (void)estimateTokens(raw);
  (void)chunkText(raw, maxLen, overlap);
  (void)truncateToTokens(raw, budget);

  const int64_t words = countWords(text);
  QN_FUZZ_CHECK(words >= 0 && static_cast<size_t>(words) <= text.size(), "word count out of range");
  const int64_t tokens = estimateTokens(text);
  QN_FUZZ_CHECK(tokens >= 0, "negative estimate");

  for (const auto& chunk : chunkText(text, maxLen, overlap)) {
    QN_FUZZ_CHECK(qn::utf8::isValid(chunk), "a chunk cut inside a character");
    QN_FUZZ_CHECK(qn::js::utf16Length(chunk) > 20, "a chunk of 20 units or fewer");
  }

  for (const int64_t b : {budget, budget2}) {
    const std::string cut = truncateToTokens(text, b);
    if (b <= 0) {
      QN_FUZZ_CHECK(cut.empty(), "a cut for a budget of nothing");
      continue;
    }
    const std::string tail = std::string("\n") + kTruncationMarker;
    QN_FUZZ_CHECK(cut.size() >= tail.size() && cut.compare(cut.size() - tail.size(), tail.size(), tail) == 0,
                  "the marker is missing");
    const std::string_view kept(cut.data(), cut.size() - tail.size());
    QN_FUZZ_CHECK(std::string_view(text).substr(0, kept.size()) == kept, "the kept text is not a prefix");
    QN_FUZZ_CHECK(qn::utf8::isValid(kept), "the cut splits a character");
    QN_FUZZ_CHECK(estimateTokens(kept) <= b, "the kept text exceeds the budget");
  }
  return 0;
}
