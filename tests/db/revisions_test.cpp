// Revisions of autosaved records: a write resting on a revision that is no
// longer the stored one is refused and changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "db/database.h"
#include "db/revisions.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

// A stale write is refused as a Conflict, in words beginning with the marker.
bool isStale(const Error& e) { return e.kind == ErrorKind::Conflict && e.message.rfind(kStaleWriteMarker, 0) == 0; }

class Revisions : public ::testing::Test {
 protected:
  void SetUp() override {
    app = test::memoryApp();
    project = call(*app, "create_project", {{"title", "书"}})["id"];
  }
  int64_t revisionOf(const std::string& table, const std::string& id) {
    auto v = queryScalar(*app->db, "SELECT revision FROM " + table + " WHERE id=?1", {id});
    return std::get<int64_t>(v.value());
  }
  std::string textOf(const std::string& table, const std::string& column, const std::string& id) {
    auto v = queryScalar(*app->db, "SELECT " + column + " FROM " + table + " WHERE id=?1", {id});
    return std::get<std::string>(v.value());
  }
  std::unique_ptr<App> app;
  std::string project;
};

// One autosaved record kind: how to make one, and a write of `text` into
// its watched column.
struct Kind {
  const char* table;
  const char* column;
  std::function<std::string(App&, const std::string& project)> make;
  std::function<Json(const std::string& project, const std::string& id, const std::string& text)> write;
  const char* command;
};

std::vector<Kind> kinds() {
  return {
      {"chapters", "content",
       [](App& a, const std::string& p) {
         return call(a, "create_chapter", {{"projectId", p}, {"title", "一"}, {"seqNo", 1}})["id"]
             .get<std::string>();
       },
       [](const std::string&, const std::string& id, const std::string& t) {
         return Json{{"chapter", {{"id", id}, {"content", t}}}};
       },
       "update_chapter"},
      {"projects", "book_outline", [](App&, const std::string& p) { return p; },
       [](const std::string&, const std::string& id, const std::string& t) {
         return Json{{"project", {{"id", id}, {"title", "书"}, {"book_outline", t}}}};
       },
       "update_project"},
      {"volumes", "outline",
       [](App& a, const std::string& p) {
         return call(a, "create_volume", {{"projectId", p}, {"title", "卷"}, {"seqNo", 1}})["id"]
             .get<std::string>();
       },
       [](const std::string&, const std::string& id, const std::string& t) {
         return Json{{"item", {{"id", id}, {"title", "卷"}, {"outline", t}}}};
       },
       "update_volume"},
      {"summaries", "content",
       [](App& a, const std::string& p) {
         return call(a, "upsert_summary",
                     {{"projectId", p}, {"level", "arc"}, {"scopeRefIds", Json::array()}, {"content", "起"}})["id"]
             .get<std::string>();
       },
       [](const std::string&, const std::string& id, const std::string& t) {
         return Json{{"id", id}, {"content", t}};
       },
       "update_summary"},
      {"characters", "personality",
       [](App& a, const std::string& p) {
         return call(a, "upsert_character", {{"item", {{"project_id", p}, {"name", "林川"}}}})["id"]
             .get<std::string>();
       },
       [](const std::string& p, const std::string& id, const std::string& t) {
         return Json{{"item", {{"id", id}, {"project_id", p}, {"name", "林川"}, {"personality", t}}}};
       },
       "upsert_character"},
      {"world_settings", "content",
       [](App& a, const std::string& p) {
         return call(a, "upsert_world_setting",
                     {{"item", {{"project_id", p}, {"category", "地理"}, {"title", "青州"}}}})["id"]
             .get<std::string>();
       },
       [](const std::string& p, const std::string& id, const std::string& t) {
         return Json{{"item", {{"id", id}, {"project_id", p}, {"category", "地理"}, {"title", "青州"},
                               {"content", t}}}};
       },
       "upsert_world_setting"},
      {"foreshadowings", "description",
       [](App& a, const std::string& p) {
         return call(a, "upsert_foreshadowing", {{"item", {{"project_id", p}, {"title", "玉佩"}}}})["id"]
             .get<std::string>();
       },
       [](const std::string&, const std::string& id, const std::string& t) {
         return Json{{"item", {{"id", id}, {"title", "玉佩"}, {"status", "planted"}, {"description", t}}}};
       },
       "upsert_foreshadowing"},
  };
}

TEST_F(Revisions, AStaleBaseIsRefusedAndChangesNothing) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.command);
    const std::string id = k.make(*app, project);
    EXPECT_EQ(revisionOf(k.table, id), 0);

    // Page A and page B both read revision 0; B saves first.
    Json b = k.write(project, id, "B 的修改");
    b["baseRevision"] = 0;
    call(*app, k.command, b);
    EXPECT_EQ(revisionOf(k.table, id), 1);

    Json a = k.write(project, id, "A 的旧页面");
    a["baseRevision"] = 0;
    const Error refusal = test::callFailure(*app, k.command, a);
    EXPECT_TRUE(isStale(refusal)) << refusal.message;
    EXPECT_EQ(textOf(k.table, k.column, id), "B 的修改");
    EXPECT_EQ(revisionOf(k.table, id), 1);

    // Resting on the newer revision, A's write goes through.
    a["baseRevision"] = 1;
    call(*app, k.command, a);
    EXPECT_EQ(textOf(k.table, k.column, id), "A 的旧页面");
    EXPECT_EQ(revisionOf(k.table, id), 2);

    // Without a base (the command line, older callers) nothing is checked.
    call(*app, k.command, k.write(project, id, "脚本"));
    EXPECT_EQ(textOf(k.table, k.column, id), "脚本");
    EXPECT_EQ(revisionOf(k.table, id), 3);
  }
}

TEST_F(Revisions, AChapterRevisionCountsTextChangesOnly) {
  const Json c = call(*app, "create_chapter", {{"projectId", project}, {"title", "一"}, {"seqNo", 1}});
  EXPECT_EQ(c["revision"], 0);
  const std::string id = c["id"];
  Json row = call(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", "正文"}}}, {"baseRevision", 0}});
  EXPECT_EQ(row["revision"], 1);
  // Marking final, moving and renumbering change no text: a page editing the
  // text on revision 1 is not refused for them.
  row = call(*app, "update_chapter", {{"chapter", {{"id", id}, {"status", "final"}, {"seq_no", 4}}}});
  EXPECT_EQ(row["revision"], 1);
  // Writing the same text again is no change either.
  row = call(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", "正文"}}}, {"baseRevision", 1}});
  EXPECT_EQ(row["revision"], 1);
  for (const char* f : {"title", "outline", "key_details", "content"}) {
    row = call(*app, "update_chapter", {{"chapter", {{"id", id}, {f, std::string("新") + f}}}});
  }
  EXPECT_EQ(row["revision"], 5);
  // The refusal names the chapter.
  const std::string refusal =
      callError(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", "旧"}}}, {"baseRevision", 1}});
  EXPECT_NE(refusal.find("章节《新title》已在别处修改"), std::string::npos) << refusal;
  EXPECT_EQ(call(*app, "get_chapter", {{"id", id}})["content"], "新content");
}

TEST_F(Revisions, ABaseOnARecordDeletedElsewhereWritesItAgain) {
  // Deleting is the author's own act elsewhere; the text being saved here is
  // the only copy left, so it is written rather than refused.
  const std::string id =
      call(*app, "upsert_character", {{"item", {{"project_id", project}, {"name", "甲"}}}})["id"];
  call(*app, "delete_character", {{"id", id}});
  const Json row = call(*app, "upsert_character",
                        {{"item", {{"id", id}, {"project_id", project}, {"name", "甲"}}}, {"baseRevision", 3}});
  EXPECT_EQ(row["revision"], 0);
}

}  // namespace
}  // namespace qn
