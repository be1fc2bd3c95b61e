// ThinkTagFilter: visible text from pieces that carry think blocks, with
// tags split anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/think_filter.h"

namespace qn {
namespace {

// Holds both views of one run, so a case can check that the streamed deltas join up to the same
// text that end() returns.
struct Filtered {
  std::string result;
  std::string deltas;  // everything onDelta received, joined
};

// Feeds the pieces in order to one filter, then calls end() for the final visible text; the lambda
// appends every delta to run by reference.
Filtered filter(const std::vector<std::string>& pieces) {
  Filtered run;
  ThinkTagFilter f([&](const std::string& d) { run.deltas += d; });
  for (const auto& p : pieces) f.feed(p);
  run.result = f.end();
  return run;
}

TEST(ThinkTagFilter, RemovesBlocksWhereverTagsAreSplit) {
  struct Case {
    std::vector<std::string> pieces;
    std::string visible;
  } cases[] = {
      {{"<thi", "nk>reasoning</think>answer"}, "answer"},
      {{"before<think>x</think>between<think>y</think>after"}, "beforebetweenafter"},
      {{"a<think>x</thi", "nk>b"}, "ab"},
      {{"a<", "t", "h", "i", "n", "k", ">", "x<", "/", "think", ">b"}, "ab"},
      {{"</think>plain"}, "</think>plain"},
      {{"text<think>never closed"}, "text"},
      {{"ends with <th"}, "ends with <th"},
      {{"<THINK>upper</THINK>"}, "<THINK>upper</THINK>"},
      {{"<think></think>", "", "ok"}, "ok"},
      {{"a<thinking>b"}, "a<thinking>b"},
  };
  // Each case checks the result and the joined deltas against one expected text, and labels a
  // failure with its first piece.
  for (const auto& c : cases) {
    const Filtered r = filter(c.pieces);
    EXPECT_EQ(r.result, c.visible) << c.pieces.front();
    EXPECT_EQ(r.deltas, c.visible) << c.pieces.front();
  }
}

// "<b" cannot grow into "<think>", so it is released once "b>" arrives, while the trailing "<thi"
// stays held until end() returns it as plain text.
TEST(ThinkTagFilter, HoldsBackOnlyWhatCouldStartATag) {
  std::vector<std::string> deltas;
  ThinkTagFilter f([&](const std::string& d) { deltas.push_back(d); });
  f.feed("Hello <");
  f.feed("b>");
  f.feed("world <thi");
  EXPECT_EQ(deltas, (std::vector<std::string>{"Hello ", "<b>", "world "}));
  EXPECT_EQ(f.visible(), "Hello <b>world ");
  EXPECT_EQ(f.end(), "Hello <b>world <thi");
}

}  // namespace
}  // namespace qn
