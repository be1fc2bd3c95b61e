// The event-stream reader on plain strings: how bytes split into payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/sse_reader.h"

namespace qn {
namespace {

// Feeds the pieces in order and returns every payload.
std::vector<std::string> read(const std::vector<std::string>& pieces) {
  // The handler always asks for more, and finish() runs at the end, so the handling of an
  // unterminated last line is exercised.
  EventStreamReader r;
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    r.feed(p, [&](std::string_view payload) {
      out.emplace_back(payload);
      return true;
    });
  }
  r.finish();
  return out;
}

using V = std::vector<std::string>;

TEST(EventStreamReader, YieldsTrimmedDataPayloadsOnly) {
  // Only "data" lines produce payloads. event, id, comment and retry lines are skipped, and "x "
  // loses its trailing space.
  EXPECT_EQ(read({"event: delta\nid: 7\n: comment\ndata: {\"a\":1}\n\nretry: 5\ndata:x \n\n"}),
            (V{"{\"a\":1}", "x"}));
  // "[DONE]" is passed through as an ordinary payload. Each data line yields a payload even
  // without a blank line after it.
  EXPECT_EQ(read({"data: [DONE]\n", "data:[DONE]\n"}), (V{"[DONE]", "[DONE]"}));
  // The ideographic space and the U+FEFF are trimmed like JavaScript white space.
  EXPECT_EQ(read({"data:\u3000汉\uFEFF\n"}), (V{"汉"}));
  EXPECT_EQ(read({"data:\n"}), (V{""}));
  // The field name is case-sensitive and must start the line.
  EXPECT_EQ(read({"Data: no\n", " data: no\n"}), V{});
}

TEST(EventStreamReader, DropsOneCarriageReturnPerLine) {
  EXPECT_EQ(read({"data: a\r\n\r\ndata: b\r\r\n"}), (V{"a", "b"}));  // the second \r is trimmed
}

TEST(EventStreamReader, JoinsLinesAndCharactersSplitAcrossPieces) {
  const std::string text = "data: 汉字\n";
  // Every split point, including inside the three-byte characters.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(read({text.substr(0, cut), text.substr(cut)}), (V{"汉字"})) << cut;
  }
  EXPECT_EQ(read({"da", "ta", ": a", "b\n", "\ndata: c\n"}), (V{"ab", "c"}));
}

TEST(EventStreamReader, DropsAnUnterminatedLastLine) {
  // A last line without a newline is dropped when finish() runs, even if it says [DONE].
  EXPECT_EQ(read({"data: a\ndata: b"}), (V{"a"}));
  EXPECT_EQ(read({"data: a\n", "data: [DONE]"}), (V{"a"}));
}

TEST(EventStreamReader, ReplacesInvalidUtf8AndSkipsALeadingBom) {
  // The invalid byte becomes one U+FFFD, and the bytes around it are kept.
  EXPECT_EQ(read({"data: a\xFF" "b\n"}), (V{"a\uFFFD" "b"}));
  // A byte order mark split across two pieces is still recognised and skipped.
  EXPECT_EQ(read({"\xEF\xBB", "\xBF" "data: x\n"}), (V{"x"}));
  EXPECT_EQ(read({"\xEF\xBB\xBF"}), V{});
  // These check that a first piece holding only a newline or a single letter does not upset the
  // leading-mark check.
  EXPECT_EQ(read({"\n", "data: y\n"}), (V{"y"}));
  EXPECT_EQ(read({"d", "ata: z\n"}), (V{"z"}));
}

TEST(EventStreamReader, StopsWhenTheHandlerSaysSo) {
  EventStreamReader r;
  std::vector<std::string> out;
  // Once the handler returns false, feed stops, reports false, and never delivers the third line.
  const bool more = r.feed("data: 1\ndata: 2\ndata: 3\n", [&](std::string_view p) {
    out.emplace_back(p);
    return out.size() < 2;
  });
  EXPECT_FALSE(more);
  EXPECT_EQ(out, (V{"1", "2"}));
}

}  // namespace
}  // namespace qn
