// The chapter list's reads: heads carry the "N 字" count of the text by the
// page's rule and nothing of the text or outline fields; outlines are read
// for chosen chapters.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

class ChapterHeads : public ::testing::Test {
 protected:
  void SetUp() override {
    app = test::memoryApp();
    project = call(*app, "create_project", {{"title", "书"}})["id"];
  }
  Json newChapter(int seq, const std::string& content) {
    Json c = call(*app, "create_chapter", {{"projectId", project}, {"title", "章"}, {"seqNo", seq}});
    call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", content}, {"outline", "纲" + std::to_string(seq)}}}});
    return c;
  }
  std::unique_ptr<App> app;
  std::string project;
};

// The list showed the stored non-blank count (437) where the editor showed
// countWords (425): every case of the shared table must come back as the
// page counts it.
TEST_F(ChapterHeads, WordsFollowTheSharedCaseTable) {
  std::ifstream in(std::string(QN_SOURCE_DIR) + "/tests/data/count_words_cases.json");
  ASSERT_TRUE(in.good());
  std::stringstream ss;
  ss << in.rdbuf();
  const Json cases = Json::parse(ss.str())["cases"];
  for (size_t i = 0; i < cases.size(); ++i) newChapter(static_cast<int>(i + 1), cases[i]["text"]);
  const Json heads = call(*app, "list_chapter_heads", {{"projectId", project}});
  ASSERT_EQ(heads.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(heads[i]["words"], cases[i]["words"]) << cases[i]["text"].get<std::string>();
    for (const char* gone : {"content", "outline", "key_details"}) EXPECT_FALSE(heads[i].contains(gone)) << gone;
  }
}

// The counts are kept between loads; a rewritten text is counted again,
// also when its non-blank count stays the same.
TEST_F(ChapterHeads, WordsFollowEveryWrite) {
  const Json c = newChapter(1, "hello world");
  EXPECT_EQ(call(*app, "list_chapter_heads", {{"projectId", project}})[0]["words"], 2);
  call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", "helloworld"}}}});
  EXPECT_EQ(call(*app, "list_chapter_heads", {{"projectId", project}})[0]["words"], 1);
  call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", "你好 world"}}}});
  EXPECT_EQ(call(*app, "list_chapter_heads", {{"projectId", project}})[0]["words"], 3);
}

TEST_F(ChapterHeads, OutlinesOfChosenChaptersInBookOrder) {
  const Json a = newChapter(2, "");
  const Json b = newChapter(1, "");
  newChapter(3, "");
  const std::string other = call(*app, "create_project", {{"title", "别的书"}})["id"];
  const Json foreign = call(*app, "create_chapter", {{"projectId", other}, {"title", "外"}, {"seqNo", 1}});
  const Json rows = call(*app, "list_chapter_outlines",
                         {{"projectId", project}, {"chapterIds", {a["id"], b["id"], foreign["id"], "nope"}}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Json{{"id", b["id"]}, {"outline", "纲1"}, {"key_details", ""}}));
  EXPECT_EQ(rows[1]["outline"], "纲2");
  EXPECT_EQ(call(*app, "list_chapter_outlines", {{"projectId", project}, {"chapterIds", Json::array()}}),
            Json::array());
  EXPECT_EQ(callError(*app, "list_chapter_outlines", {{"projectId", project}, {"chapterIds", {1}}}),
            "chapterIds 只能包含章节 id 文本");
  EXPECT_EQ(callError(*app, "list_chapter_outlines",
                      {{"projectId", project}, {"chapterIds", Json(std::vector<std::string>(1001, "x"))}}),
            "一次最多读取 1000 章的细纲");
}

}  // namespace
}  // namespace qn
