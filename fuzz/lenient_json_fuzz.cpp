// The lenient reading of model answers on arbitrary text: no crash, no
// unbounded work, and a value only of the shape asked for.
//
// Input: 1 byte choosing the shape, then the answer.
#include "common/json.h"
#include "fuzz_support.h"
#include "assist/lenient_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::fuzz::Bytes in(data, size);
  const bool array = in.byte() % 2 == 0;
  const std::string_view answer = in.rest();
  using qn::pipeline::JsonShape;
  const auto v = qn::pipeline::parseLenientJson(answer, array ? JsonShape::Array : JsonShape::Object);
  if (v) {
    QN_FUZZ_CHECK(array ? v->is_array() : v->is_object(), "a value of the wrong shape");
    (void)qn::dumpJson(*v);
  }
  const std::string dropped = qn::pipeline::dropTrailingCommas(answer);
  QN_FUZZ_CHECK(dropped.size() <= answer.size(), "dropping commas made the text longer");
  return 0;
}
