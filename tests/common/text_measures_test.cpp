// Text measures: the token estimate, the displayed count (shared case table
// with the page), chunking, truncation, budget fitting and timestamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "common/jstext.h"
#include "common/text_measures.h"

namespace qn::pipeline {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(EstimateTokens, Table) {
  struct Case {
    std::string text;
    int64_t tokens;
  } cases[] = {
      {"", 0},
      {"中", 2},
      {"。", 1},
      {"a", 1},
      {"abcd", 2},                                   // 4 / 3.6 = 1.11
      {repeat("中", 1000) + repeat("x", 100), 1078},  // 1050 + 27.78
      {repeat("中", 20), 21},
      {"㐀豈", 3},                                    // both extra ranges are ideographs
      {"😀", 1},                                      // one code point, two UTF-16 units
      {"\xff", 1},                                   // an invalid byte counts as one
  };
  for (const auto& c : cases) EXPECT_EQ(estimateTokens(c.text), c.tokens) << c.text;
}

TEST(CountWords, SharedCaseTable) {
  std::ifstream in(std::string(QN_SOURCE_DIR) + "/tests/data/count_words_cases.json");
  ASSERT_TRUE(in.good());
  std::stringstream ss;
  ss << in.rdbuf();
  const Json table = Json::parse(ss.str());
  ASSERT_GE(table["cases"].size(), 10u);
  for (const auto& c : table["cases"]) {
    EXPECT_EQ(countWords(c["text"].get<std::string>()), c["words"].get<int64_t>())
        << c["text"].get<std::string>();
  }
}

TEST(ChunkText, ShortParagraphsMakeOneChunkOrNothing) {
  const auto one = chunkText("第一段写了些什么东西。\n\n第二段也写了一些。\n\n\n第三段收尾的话在这里。");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], "第一段写了些什么东西。\n\n第二段也写了一些。\n\n第三段收尾的话在这里。");
  EXPECT_TRUE(chunkText("短。\n\n也短。").empty());  // 20 units or fewer are dropped
  EXPECT_TRUE(chunkText("").empty());
  EXPECT_TRUE(chunkText("  \n\n \n\n").empty());
}

TEST(ChunkText, TextWithoutBlankLineIsOneChunk) {
  const std::string body = repeat("天", 1500) + "\n" + repeat("地", 1500);
  const auto chunks = chunkText("  " + body + "  \n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], body);
}

TEST(ChunkText, LaterChunksStartWithTheOverlap) {
  std::vector<std::string> paras;
  for (int i = 0; i < 4; ++i) paras.push_back(repeat(std::string(1, static_cast<char>('a' + i)), 300));
  const auto chunks = chunkText(paras[0] + "\n\n" + paras[1] + "\n\n" + paras[2] + "\n\n" + paras[3]);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0], paras[0]);
  for (size_t i = 1; i < chunks.size(); ++i) {
    // The accumulator before each was the previous paragraph (with its own
    // overlap in front), so its last 50 units are that paragraph's tail.
    EXPECT_EQ(chunks[i], repeat(std::string(1, static_cast<char>('a' + i - 1)), 50) + "\n\n" + paras[i]);
  }
}

TEST(ChunkText, OverlapCountsUtf16UnitsAndKeepsPairsWhole) {
  // 280 ideographs and 300 astral characters (600 units): the overlap of the
  // second chunk is 25 astral characters, never half of one.
  const std::string a = repeat("山", 280);
  const std::string b = repeat("😀", 300);
  const auto chunks = chunkText(a + "\n\n" + b);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], repeat("山", 50) + "\n\n" + b);
  const auto again = chunkText(b + "\n\n" + a);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1], repeat("😀", 25) + "\n\n" + a);
}

TEST(TruncateToTokens, Cuts) {
  EXPECT_EQ(truncateToTokens("中文", 0), "");
  EXPECT_EQ(truncateToTokens("中文", -5), "");
  const std::string marker = std::string("\n") + kTruncationMarker;

  // A break past 60 % of the prefix: cut just after it.
  const std::string text = repeat("字", 80) + "。" + repeat("后", 100);
  std::string cut = truncateToTokens(text, 100);  // prefix: 80 字, "。", 14 后
  EXPECT_EQ(cut, repeat("字", 80) + "。" + marker);

  // A break before 60 %: the whole prefix stays.
  cut = truncateToTokens(repeat("字", 10) + "\n" + repeat("后", 200), 100);
  EXPECT_EQ(cut, repeat("字", 10) + "\n" + repeat("后", 84) + marker);
  EXPECT_LE(estimateTokens(repeat("字", 10) + "\n" + repeat("后", 84)), 100);
  EXPECT_GT(estimateTokens(repeat("字", 10) + "\n" + repeat("后", 85)), 100);

  // The later of the two break characters counts.
  cut = truncateToTokens(repeat("字", 60) + "\n" + repeat("字", 10) + "。" + repeat("字", 100), 90);
  EXPECT_EQ(cut, repeat("字", 60) + "\n" + repeat("字", 10) + "。" + marker);

  // A budget too small for the first character leaves only the marker.
  EXPECT_EQ(truncateToTokens("中", 1), marker);
}

TEST(TruncateToTokens, LargeTextStaysWithinBudget) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += repeat("风", 40) + "，" + repeat("雨", 9) + "。\n";
  const std::string cut = truncateToTokens(big, 7250);
  ASSERT_TRUE(cut.size() > 20);
  EXPECT_EQ(cut.substr(cut.size() - std::string(kTruncationMarker).size()), kTruncationMarker);
  const std::string kept = cut.substr(0, cut.size() - std::string(kTruncationMarker).size() - 1);
  EXPECT_LE(estimateTokens(kept), 7250);
  EXPECT_TRUE(kept.back() == '\n' || kept.substr(kept.size() - 3) == "。");  // cut at a break
  EXPECT_LE(estimateTokens(cut), 7250 + 10);
}

PromptSection section(std::string key, int priority, double ratio, int64_t ideographs) {
  return {key, key + "-label", priority, ratio, repeat("文", static_cast<int>(ideographs))};
}

TEST(FitSectionsToBudget, AvailableBudgetAndCaps) {
  EXPECT_EQ(availableBudget(4096, 3000), 2048);
  EXPECT_EQ(availableBudget(8192, 3000), 5192);
  EXPECT_EQ(availableBudget(32000, 3000), 29000);

  // W = 32000: a 0.25 section is cut to floor(29000 × 0.25) = 7250.
  auto fit = fitSectionsToBudget(32000, 3000, {section("recent", 6, 0.25, 30000)});
  ASSERT_EQ(fit.sections.size(), 1u);
  EXPECT_TRUE(fit.sections[0].trimmed);
  EXPECT_LE(fit.sections[0].tokens, 7250 + 10);
  EXPECT_GT(fit.sections[0].tokens, 7000);
}

TEST(FitSectionsToBudget, TrimsByLevelAndStopsWhenItFits) {
  // Available 2048. recent (6) is cut first; after it the total fits, so the
  // world section (2), over its own cap, stays whole.
  const std::vector<PromptSection> in = {
      section("user", 0, 1, 500),
      section("world", 2, 0.15, 400),   // cap 307
      section("recent", 6, 0.25, 3000),  // cap 512
      section("arcs", 7, 0.1, 500),     // never cut
  };
  auto fit = fitSectionsToBudget(4096, 3000, in);
  ASSERT_EQ(fit.sections.size(), 4u);
  EXPECT_EQ(fit.sections[0].key, "user");
  EXPECT_FALSE(fit.sections[0].trimmed);
  EXPECT_FALSE(fit.sections[1].trimmed);
  EXPECT_EQ(fit.sections[1].kept, in[1].content);
  EXPECT_TRUE(fit.sections[2].trimmed);
  EXPECT_FALSE(fit.sections[3].trimmed);
  int64_t sum = 0;
  for (const auto& s : fit.sections) sum += s.tokens;
  EXPECT_EQ(fit.totalTokens, sum);
}

TEST(FitSectionsToBudget, AlwaysFitsCuttingTheSummariesAndLastTheOutline) {
  struct Case {
    const char* what;
    std::vector<PromptSection> in;
    std::vector<bool> trimmed;
  };
  const Case cases[] = {
      // The shares alone leave it over (world within its cap, a summary of
      // ten windows): level 7 is cut to its cap, then further until it fits.
      {"summary far over",
       {section("user", 0, 1, 300), section("style", 1, 0.05, 50), section("world", 2, 0.15, 1000),
        section("book", 7, 0.08, 40000)},
       {false, false, true, true}},
      // The shares add up to more than the whole: cut again in trim order.
      {"shares over the whole",
       {section("user", 0, 1, 100), section("vec", 5, 0.6, 5000), section("recent", 6, 0.6, 5000),
        section("arcs", 7, 0.5, 5000)},
       {false, true, true, true}},
      // An outline bigger than the budget: everything else goes first, then it is cut.
      {"outline over",
       {section("user", 0, 1, 5000), section("world", 2, 0.15, 100), section("book", 7, 0.08, 100)},
       {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fit = fitSectionsToBudget(4096, 3000, c.in);
    EXPECT_LE(fit.totalTokens, 2048);
    int64_t sum = 0;
    for (size_t i = 0; i < c.in.size(); ++i) {
      EXPECT_EQ(fit.sections[i].trimmed, c.trimmed[i]) << c.in[i].key;
      EXPECT_EQ(fit.sections[i].tokens, estimateTokens(fit.sections[i].kept)) << c.in[i].key;
      sum += fit.sections[i].tokens;
    }
    EXPECT_EQ(fit.totalTokens, sum);
  }
  // Within the budget nothing is cut, level 7 included.
  const auto fits = fitSectionsToBudget(32000, 3000, {section("user", 0, 1, 300), section("book", 7, 0.08, 9000)});
  EXPECT_FALSE(fits.sections[1].trimmed);
}

TEST(FormatTimestamp, LocalDateAndTime) {
  EXPECT_EQ(formatTimestamp(0), "-");
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "CST-8", 1);
  tzset();
  // 2025-03-07 01:05:30 UTC is 09:05 in UTC+8.
  EXPECT_EQ(formatTimestamp(1741309530000), "2025-03-07 09:05");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace qn::pipeline
