// The chapter list's reads: heads carry the "N 字" count of the text by the
// page's rule and nothing of the text or outline fields; outlines are read
// for chosen chapters.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "db/database.h"
#include "support/sql_rows.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

std::string toBase64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(n >> s) & 63];
  }
  if (i < in.size()) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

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

// The counts live in the file: a restart reads no chapter text again, and
// every command that rewrites a text (or adds a chapter) leaves the next
// load with the count of the new text, also after a reopen.
TEST(ChapterWordsKept, SurviveReopenAndFollowEveryWritePath) {
  test::TempDir dir;
  std::string project;
  std::string chapter;
  {
    auto app = test::fileApp(dir.path());
    project = call(*app, "create_project", {{"title", "书"}})["id"];
    chapter = call(*app, "create_chapter", {{"projectId", project}, {"title", "章"}, {"seqNo", 1}})["id"];
    call(*app, "update_chapter", {{"chapter", {{"id", chapter}, {"content", "hello world"}}}});
    EXPECT_EQ(call(*app, "list_chapter_heads", {{"projectId", project}})[0]["words"], 2);
  }
  {
    // A kept count is what the list reads after the restart (marked here
    // so that a recount would show).
    auto app = test::fileApp(dir.path());
    ASSERT_TRUE(run(*app->db, "UPDATE chapter_words SET words = 99 WHERE chapter_id = ?1", {chapter}).ok());
    EXPECT_EQ(call(*app, "list_chapter_heads", {{"projectId", project}})[0]["words"], 99);
    ASSERT_TRUE(run(*app->db, "DELETE FROM chapter_words").ok());
  }

  using Write = std::function<void(App&)>;
  auto update = [&](const std::string& text) {
    return Write([&, text](App& app) {
      call(app, "update_chapter", {{"chapter", {{"id", chapter}, {"content", text}}}});
    });
  };
  auto replace = [&](const std::string& from, const std::string& to) {
    return Write([&, from, to](App& app) {
      const Json pv = call(app, "preview_replace_book", {{"projectId", project}, {"query", from}});
      Json seen = Json::array();
      for (const auto& c : pv["chapters"]) seen.push_back({{"id", c["chapterId"]}, {"revision", c["revision"]}});
      call(app, "apply_replace_book", {{"projectId", project}, {"query", from}, {"replacement", to}, {"chapters", seen}});
    });
  };
  const struct {
    const char* path;
    Write write;
    Json words;  // of every chapter, in book order
  } cases[] = {
      {"update", update("你好 world"), {3}},
      {"update", update("hello world"), {2}},
      {"update keeping the non-blank count", update("helloworld"), {1}},
      {"rollback to a snapshot",
       Write([&](App& app) {
         call(app, "create_snapshot", {{"snap", {{"project_id", project}, {"chapter_id", chapter}, {"label", "旧"}, {"content", "一 two three"}}}});
         const Json snaps = call(app, "list_snapshots", {{"chapterId", chapter}});
         update(snaps[0]["content"])(app);
       }),
       {3}},
      {"replace across the book", replace("two three", "二三四五"), {5}},
      {"undo of the replace",
       Write([&](App& app) { call(app, "undo_replace_book", {{"projectId", project}}); }),
       {3}},
      {"replace once more", replace("一 two three", "alpha beta gamma delta"), {4}},
      {"import into the book",
       Write([&](App& app) {
         const Json p = call(app, "preview_import", {{"base64", toBase64("第二章 新\n新的 text\n")}, {"fileName", "x.txt"}});
         call(app, "commit_import",
              {{"previewId", p["previewId"]}, {"plan", {{"volumes", p["volumes"]}, {"chapters", p["chapters"]}}},
               {"projectId", project}});
       }),
       {4, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    {
      auto app = test::fileApp(dir.path());
      call(*app, "list_chapter_heads", {{"projectId", project}});  // counts are kept before the write
      c.write(*app);
      Json words = Json::array();
      for (const auto& h : call(*app, "list_chapter_heads", {{"projectId", project}})) words.push_back(h["words"]);
      EXPECT_EQ(words, c.words);
    }
    auto reopened = test::fileApp(dir.path());
    Json words = Json::array();
    for (const auto& h : call(*reopened, "list_chapter_heads", {{"projectId", project}})) words.push_back(h["words"]);
    EXPECT_EQ(words, c.words);
    const Json kept = queryRows(*reopened->db, "SELECT words FROM chapter_words").value();
    EXPECT_EQ(kept.size(), c.words.size());
  }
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
