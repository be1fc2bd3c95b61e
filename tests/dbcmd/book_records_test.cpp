// Projects, volumes, chapters and snapshots through the dispatcher.
#include <gtest/gtest.h>

#include "db/database.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

// Each test gets a fresh in-memory app holding one project and one chapter at seqNo 1 with no
// volume, so no rows carry over between tests.
class BookRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    app = test::memoryApp();
    project = call(*app, "create_project", {{"title", "书"}})["id"];
    chapter = call(*app, "create_chapter",
                   {{"projectId", project}, {"title", "第一章"}, {"seqNo", 1}, {"volumeId", nullptr}});
  }
  std::unique_ptr<App> app;
  std::string project;
  // The full row returned by create_chapter, kept as the baseline that later reads are compared
  // against.
  Json chapter;
};

TEST_F(BookRecords, CreateChapterReturnsAllThirteenColumns) {
  // Pins the row shape: a column added to or dropped from what create_chapter returns changes this
  // count of 13.
  ASSERT_EQ(chapter.size(), 13u);
  EXPECT_TRUE(chapter["volume_id"].is_null());
  EXPECT_EQ(chapter["status"], "draft");
  // What create returns is exactly what get reads back; an unknown id gives a JSON null rather
  // than an error.
  EXPECT_EQ(call(*app, "get_chapter", {{"id", chapter["id"]}}), chapter);
  EXPECT_TRUE(call(*app, "get_chapter", {{"id", "nope"}}).is_null());
}

TEST_F(BookRecords, UpdateChapterMergesWithStoredRow) {
  const Json vol = call(*app, "create_volume",
                        {{"projectId", project}, {"title", "卷一"}, {"seqNo", 1}});
  Json c = call(*app, "update_chapter",
                {{"chapter", {{"id", chapter["id"]}, {"outline", "纲"}, {"key_details", "细"},
                              {"volume_id", vol["id"]}, {"seq_no", 7}, {"status", "final"}}}});
  // Only id and content: the text changes, everything else stays.
  c = call(*app, "update_chapter",
           {{"chapter", {{"id", chapter["id"]}, {"content", "第一章  风起。\n"}, {"word_count", 99}}}});
  EXPECT_EQ(c["content"], "第一章  风起。\n");
  // The 99 sent with the update is ignored and the count is rebuilt from the text: 第 一 章 风 起 。
  // make six, while the two spaces and the newline count nothing.
  EXPECT_EQ(c["word_count"], 6);
  // Fields absent from the update keep the stored values set by the earlier call.
  EXPECT_EQ(c["title"], "第一章");
  EXPECT_EQ(c["outline"], "纲");
  EXPECT_EQ(c["key_details"], "细");
  EXPECT_EQ(c["volume_id"], vol["id"]);
  EXPECT_EQ(c["seq_no"], 7);
  EXPECT_EQ(c["status"], "final");
  // A non-integer number keeps the stored one; null title clears; null volume leaves it.
  c = call(*app, "update_chapter",
           {{"chapter", {{"id", chapter["id"]}, {"seq_no", 2.5}, {"title", nullptr},
                         {"volume_id", nullptr}}}});
  // 2.5 is not an integer, so seq_no keeps the stored 7 instead of being rounded or truncated.
  EXPECT_EQ(c["seq_no"], 7);
  // A null title is stored as an empty string, not as SQL NULL.
  EXPECT_EQ(c["title"], "");
  // A null volume_id detaches the chapter from its volume, unlike the null title, which becomes
  // "".
  EXPECT_TRUE(c["volume_id"].is_null());
  // Content was not sent this time, so it keeps the text from the previous update.
  EXPECT_EQ(c["content"], "第一章  风起。\n");
}

TEST_F(BookRecords, UpdateOfMissingChapterFailsAndWritesNothing) {
  // The error names the missing id; update_chapter does not insert a row for an unknown id.
  EXPECT_EQ(callError(*app, "update_chapter", {{"chapter", {{"id", "ghost"}, {"content", "x"}}}}),
            "章节不存在: ghost");
  // Still only the fixture's chapter, so the failed update left no row behind.
  EXPECT_EQ(call(*app, "list_chapters", {{"projectId", project}}).size(), 1u);
}

TEST_F(BookRecords, WritingAChapterTouchesItsBook) {
  const auto bookTime = [&] {
    // With one project in the app, index 0 of the list is always the fixture's project.
    return call(*app, "list_projects", Json::object())[0]["updated_at"].get<int64_t>();
  };
  // Sets updated_at to 5, far below any clock time, so any touch by a later write shows as a
  // change.
  ASSERT_TRUE(run(*app->db, "UPDATE projects SET updated_at=5 WHERE id=?1", {project}).ok());
  // Only a change of the text counts: a status or a number does not.
  call(*app, "update_chapter", {{"chapter", {{"id", chapter["id"]}, {"status", "final"}}}});
  // A status-only update leaves the book's time at 5.
  EXPECT_EQ(bookTime(), 5);
  const Json c = call(*app, "update_chapter", {{"chapter", {{"id", chapter["id"]}, {"content", "雪落。"}}}});
  // A content write stamps the book with the same time as the chapter row it returns.
  EXPECT_EQ(bookTime(), c["updated_at"].get<int64_t>());
}

TEST(WordCount, CountsNonBlankCodePoints) {
  // Builds its own app because it is not a BookRecords test; the chapter's title is empty.
  auto app = test::memoryApp();
  const std::string p = call(*app, "create_project", {{"title", "书"}})["id"];
  const std::string id = call(*app, "create_chapter", {{"projectId", p}, {"title", ""}, {"seqNo", 1}})["id"];
  const struct {
    const char* text;
    int count;
  } cases[] = {
      {"第一章  风起。\n", 6},
      {" \t\n\r\v\f\u3000\u00a0\u2028\u202f", 0},
      {"a\u0085b\u200bc", 4},  // U+0085 is blank, U+200B (zero width) is not
      {"😀 x", 2},             // one code point, not two UTF-16 units
      {"", 0},
  };
  // Every case rewrites the same chapter, so each count is recomputed from that text alone; the ""
  // case must bring it back to 0. "😀 x" gives 2: the emoji and x, with the space not counted.
  for (const auto& tc : cases) {
    Json c = call(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", tc.text}}}});
    EXPECT_EQ(c["word_count"], tc.count) << tc.text;
  }
}

TEST_F(BookRecords, ChapterHeadsCarryNoText) {
  call(*app, "update_chapter", {{"chapter", {{"id", chapter["id"]}, {"content", "正文"}}}});
  // Created after the first chapter but with seqNo 0; it comes first in the heads, so they are
  // ordered by seq_no rather than by creation.
  call(*app, "create_chapter", {{"projectId", project}, {"title", "第零章"}, {"seqNo", 0}});
  const Json heads = call(*app, "list_chapter_heads", {{"projectId", project}});
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0]["title"], "第零章");
  // Heads leave out the text but keep word_count, which is 2 for 正文.
  EXPECT_FALSE(heads[1].contains("content"));
  EXPECT_EQ(heads[1]["word_count"], 2);
}

TEST_F(BookRecords, VolumesKeepNumbersAndReleaseChaptersOnDelete) {
  const Json v1 = call(*app, "create_volume",
                       {{"projectId", project}, {"title", "卷"}, {"seqNo", 3}, {"outline", nullptr}});
  // A null outline on create is stored as "".
  EXPECT_EQ(v1["outline"], "");
  call(*app, "update_volume", {{"item", {{"id", v1["id"]}, {"title", "新卷"}, {"seq_no", 9},
                                         {"outline", "卷纲"}}}});
  // This second update sends neither seq_no nor outline.
  call(*app, "update_volume", {{"item", {{"id", v1["id"]}, {"title", "新卷"}}}});
  Json vols = call(*app, "list_volumes", {{"projectId", project}});
  // Still 3 although the first update sent 9: update_volume does not change seq_no.
  EXPECT_EQ(vols[0]["seq_no"], 3);
  // The outline from the first update survives the second one, which omitted it.
  EXPECT_EQ(vols[0]["outline"], "卷纲");
  call(*app, "update_chapter", {{"chapter", {{"id", chapter["id"]}, {"volume_id", v1["id"]}}}});
  call(*app, "delete_volume", {{"id", v1["id"]}});
  const Json c = call(*app, "get_chapter", {{"id", chapter["id"]}});
  // Deleting the volume keeps its chapter but clears the link to it; seq_no stays 1.
  EXPECT_TRUE(c["volume_id"].is_null());
  EXPECT_EQ(c["seq_no"], 1);
}

TEST_F(BookRecords, ProjectUpdateKeepsOutlineAndClearsNotes) {
  call(*app, "update_project", {{"project", {{"id", project}, {"title", "书"},
                                             {"target_platform_notes", 12}, {"book_outline", "全书纲"}}}});
  Json p = call(*app, "list_projects")[0];
  // The number 12 is stored and returned as the string "12".
  EXPECT_EQ(p["target_platform_notes"], "12");
  call(*app, "update_project", {{"project", {{"id", project}, {"title", "新书名"}}}});
  p = call(*app, "list_projects")[0];
  EXPECT_EQ(p["book_outline"], "全书纲");
  // Omitting book_outline keeps it, while omitting target_platform_notes sets it to null.
  EXPECT_TRUE(p["target_platform_notes"].is_null());
}

TEST_F(BookRecords, SnapshotsKeepThirtyNewestAndNeverTheJustWritten) {
  // A second chapter with its own snapshot shows that retention counts per chapter.
  const Json other = call(*app, "create_chapter", {{"projectId", project}, {"title", "二"}, {"seqNo", 2}});
  call(*app, "create_snapshot", {{"snap", {{"project_id", project}, {"chapter_id", other["id"]},
                                           {"content", "别章"}}}});
  // 31 snapshots, each given created_at 1000+i right after creation, so the times run from 1000 to
  // 1030 in creation order.
  for (int i = 0; i < 31; ++i) {
    const Json s = call(*app, "create_snapshot",
                        {{"snap", {{"project_id", project}, {"chapter_id", chapter["id"]},
                                   {"label", "v" + std::to_string(i)}, {"content", "文 本"}}}});
    // create_snapshot returns only four fields, not the whole stored row.
    ASSERT_EQ(s.size(), 4u);
    // Spread the times so the retention has an order to work with.
    (void)run(*app->db, "UPDATE chapter_snapshots SET created_at=?2 WHERE id=?1",
        {s["id"].get<std::string>(), static_cast<int64_t>(1000 + i)});
  }
  // One more, with a clock set back: it sorts oldest but must survive.
  const Json back = call(*app, "create_snapshot",
                         {{"snap", {{"project_id", project}, {"chapter_id", chapter["id"]},
                                    {"label", "back"}, {"content", "x"}}}});
  (void)run(*app->db, "UPDATE chapter_snapshots SET created_at=1 WHERE id=?1",
      {back["id"].get<std::string>()});
  // This write runs retention again while the "back" snapshot carries the oldest time, 1.
  const Json again = call(*app, "create_snapshot",
                          {{"snap", {{"project_id", project}, {"chapter_id", chapter["id"]},
                                     {"label", "now"}, {"content", "y"}}}});
  const Json list = call(*app, "list_snapshots", {{"chapterId", chapter["id"]}});
  // After the last write the chapter holds exactly 30 snapshots.
  EXPECT_EQ(list.size(), 30u);
  // Newest first: the snapshot just written heads the list.
  EXPECT_EQ(list[0]["id"], again["id"]);
  // "y" is one non-blank code point.
  EXPECT_EQ(list[0]["word_count"], 1);
  // The other chapter's single snapshot is untouched by this chapter's retention.
  EXPECT_EQ(call(*app, "list_snapshots", {{"chapterId", other["id"]}}).size(), 1u);
  // A snapshot for a chapter that does not exist fails the foreign key.
  EXPECT_NE(callError(*app, "create_snapshot",
                      {{"snap", {{"project_id", project}, {"chapter_id", "ghost"}}}})
                .find("FOREIGN KEY"),
            std::string::npos);
}

TEST_F(BookRecords, DeletingAProjectCascadesButKeepsGlobalRecords) {
  const std::string cid = chapter["id"];
  call(*app, "create_volume", {{"projectId", project}, {"title", "卷"}, {"seqNo", 1}});
  // A snapshot may be created without content.
  call(*app, "create_snapshot", {{"snap", {{"project_id", project}, {"chapter_id", cid}}}});
  call(*app, "upsert_summary", {{"projectId", project}, {"level", "book"}, {"scopeRefIds", Json::array()}, {"content", "概"}});
  call(*app, "upsert_world_setting", {{"item", {{"project_id", project}, {"title", "地"}}}});
  call(*app, "upsert_character", {{"item", {{"project_id", project}, {"name", "甲"}}}});
  call(*app, "upsert_relationship", {{"item", {{"project_id", project}}}});
  call(*app, "upsert_foreshadowing", {{"item", {{"project_id", project}, {"title", "伏"}}}});
  call(*app, "save_graph_position", {{"projectId", project}, {"nodeId", "n"}, {"x", 1}, {"y", 2.5}});
  call(*app, "create_proposal", {{"proposal", {{"project_id", project}, {"target_type", "world"}}}});
  call(*app, "upsert_style_template", {{"item", {{"name", "风格"}}}});
  call(*app, "upsert_sensitive_word", {{"word", {{"word", "词"}}}});
  call(*app, "kv_set", {{"key", "k"}, {"value", "v"}});
  // Deleting one chapter removes its snapshots only.
  call(*app, "delete_chapter", {{"id", cid}});
  // delete_chapter removes that chapter's snapshots, but the project's summary remains.
  EXPECT_TRUE(call(*app, "list_snapshots", {{"chapterId", cid}}).empty());
  EXPECT_EQ(call(*app, "list_summaries", {{"projectId", project}}).size(), 1u);

  call(*app, "delete_project", {{"id", project}});
  // Every table listed here holds rows of the deleted project and must now be empty.
  for (const char* table : {"volumes", "chapters", "chapter_snapshots", "summaries", "world_settings",
                            "characters", "character_relationships", "foreshadowings",
                            "graph_positions", "update_proposals"}) {
    auto n = queryScalar(*app->db, std::string("SELECT COUNT(*) FROM ") + table);
    // std::get throws if COUNT(*) comes back as anything other than int64_t.
    EXPECT_EQ(std::get<int64_t>(n.value()), 0) << table;
  }
  // Style templates, sensitive words and kv entries carry no project id, so deleting the project
  // leaves them in place.
  EXPECT_EQ(call(*app, "list_style_templates").size(), 1u);
  EXPECT_EQ(call(*app, "list_sensitive_words").size(), 1u);
  EXPECT_EQ(call(*app, "kv_get", {{"key", "k"}}), "v");
}

}  // namespace
}  // namespace qn
