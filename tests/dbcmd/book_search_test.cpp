// Finding and replacing across a book: the pair index kept in step with
// every way a chapter's text is written, one-character searches,
// positions as the page counts them, replace with its undo and its refusals,
// and the book's totals.
#include <gtest/gtest.h>

#include <functional>

#include "common/base64.h"
#include "dbcmd/book_search.h"
#include "db/revisions.h"
#include "db/search_index.h"
#include "support/sql_rows.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

class BookSearch : public ::testing::Test {
 public:
  void SetUp() override {
    app = test::memoryApp();
    project = call(*app, "create_project", {{"title", "书"}})["id"];
  }
  std::string chapter(int seq, const std::string& content, const std::string& title = "章") {
    Json c = call(*app, "create_chapter", {{"projectId", project}, {"title", title}, {"seqNo", seq}});
    if (!content.empty()) call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", content}}}});
    return c["id"];
  }
  Json find(const std::string& q, const std::string& pid = "") {
    return call(*app, "search_book", {{"projectId", pid.empty() ? project : pid}, {"query", q}});
  }
  // "seq:field@position" for each hit, in order.
  std::vector<std::string> places(const std::string& q, const std::string& pid = "") {
    std::vector<std::string> out;
    const Json found = find(q, pid);
    for (const auto& h : found["hits"]) {
      out.push_back(std::to_string(h["seqNo"].get<int>()) + ":" + h["field"].get<std::string>() + "@" +
                    std::to_string(h["position"].get<int>()));
    }
    return out;
  }
  std::unique_ptr<App> app;
  std::string project;
};

using Places = std::vector<std::string>;

// Each way a chapter's text is written leaves the index answering as the
// text now reads: the old words are gone and the new ones found.
TEST_F(BookSearch, IndexFollowsEveryWritePath) {
  struct Case {
    const char* name;
    std::function<std::string(BookSearch&)> write;  // returns the project to search
    const char* gone;                               // words no longer in any chapter
    const char* found;                              // words now found
    Places where;
  };
  const std::vector<Case> cases = {
      {"create then update", [](BookSearch& t) { t.chapter(1, "风起云涌的早晨"); return t.project; },
       "没有的字句", "风起云涌", {"1:content@0"}},
      {"update replaces the old text",
       [](BookSearch& t) {
         std::string id = t.chapter(1, "旧日的山门");
         call(*t.app, "update_chapter", {{"chapter", {{"id", id}, {"content", "新开的山门"}}}});
         return t.project;
       },
       "旧日的", "新开的", {"1:content@0"}},
      {"delete chapter",
       [](BookSearch& t) {
         std::string id = t.chapter(1, "删去的一章");
         t.chapter(2, "留下的一章");
         call(*t.app, "delete_chapter", {{"id", id}});
         return t.project;
       },
       "删去的", "的一章", {"2:content@2"}},
      {"delete volume keeps its chapters findable",
       [](BookSearch& t) {
         Json v = call(*t.app, "create_volume", {{"projectId", t.project}, {"title", "卷"}, {"seqNo", 1}});
         Json c = call(*t.app, "create_chapter",
                       {{"projectId", t.project}, {"title", "章"}, {"seqNo", 1}, {"volumeId", v["id"]}});
         call(*t.app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", "卷中之章"}}}});
         call(*t.app, "delete_volume", {{"id", v["id"]}});
         return t.project;
       },
       "卷外之", "卷中之", {"1:content@0"}},
      {"delete book",
       [](BookSearch& t) {
         t.chapter(1, "整本删去的书");
         call(*t.app, "delete_project", {{"id", t.project}});
         return t.project;
       },
       "整本删去", "", {}},
      {"import commits indexed chapters",
       [](BookSearch& t) {
         Json p = call(*t.app, "preview_import",
                       {{"base64", toBase64("第一章 起\n导入的正文在此。\n第二章 承\n又一段导入的正文。\n")},
                        {"fileName", "导入.txt"}});
         Json done = call(*t.app, "commit_import",
                          {{"previewId", p["previewId"]},
                           {"plan", {{"volumes", p["volumes"]}, {"chapters", p["chapters"]}}}});
         return done["projectId"].get<std::string>();
       },
       "没有的字句", "导入的正文", {"1:content@0", "2:content@3"}},
      {"rollback to a snapshot",
       [](BookSearch& t) {
         std::string id = t.chapter(1, "快照里的旧文");
         call(*t.app, "create_snapshot",
              {{"snap", {{"project_id", t.project}, {"chapter_id", id}, {"content", "快照里的旧文"}}}});
         call(*t.app, "update_chapter", {{"chapter", {{"id", id}, {"content", "改写后的新文"}}}});
         const Json snaps = call(*t.app, "list_snapshots", {{"chapterId", id}});
         call(*t.app, "update_chapter", {{"chapter", {{"id", id}, {"content", snaps[0]["content"]}}}});
         return t.project;
       },
       "改写后", "快照里的", {"1:content@0"}},
      {"replace across the book",
       [](BookSearch& t) {
         std::string a = t.chapter(1, "师兄下山，师兄回山");
         Json pv = call(*t.app, "preview_replace_book", {{"projectId", t.project}, {"query", "师兄"}});
         call(*t.app, "apply_replace_book", {{"projectId", t.project}, {"query", "师兄"}, {"replacement", "大师姐"},
                                             {"chapters", {{{"id", a}, {"revision", pv["chapters"][0]["revision"]}}}}});
         return t.project;
       },
       "师兄下", "大师姐", {"1:content@0", "1:content@6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string pid = c.write(*this);
    EXPECT_EQ(places(c.gone, pid), Places{});
    if (*c.found) {
      EXPECT_EQ(places(c.found, pid), c.where);
    }
    // Brought fully up to date, the index itself (not only the search,
    // which reads the text) holds the pairs of the words now found and none
    // of the words gone.
    EXPECT_EQ(call(*app, "refresh_search_index", Json::object())["remaining"], 0);
    const char* kIndexed = "SELECT rowid FROM chapter_text_index WHERE chapter_text_index MATCH ?1";
    EXPECT_TRUE(queryRows(*app->db, kIndexed, {pairQuery(c.gone)})->empty());
    if (*c.found) {
      EXPECT_FALSE(queryRows(*app->db, kIndexed, {pairQuery(c.found)})->empty());
      EXPECT_EQ(places(c.found, pid), c.where);
    }
  }
}

// Index queries find candidates only: the words must stand in the text
// together, and titles are found as well as text.
TEST_F(BookSearch, FindsWordsNotJustTheirTrigrams) {
  chapter(1, "青山不改，绿水长流。", "第一章 青山");
  chapter(2, "不改青山，长流绿水。");   // every pair of "青山不改" but one
  chapter(3, "他说：\"好\"。");          // a double quote in the words
  EXPECT_EQ(places("青山不改"), (Places{"1:content@0"}));
  EXPECT_EQ(places("青山"), (Places{"1:title@4", "1:content@0", "2:content@2"}));
  EXPECT_EQ(places("：\"好\""), (Places{"3:content@2"}));
  EXPECT_EQ(places("不存在的"), Places{});
  EXPECT_EQ(callError(*app, "search_book", {{"projectId", project}, {"query", ""}}), "请输入要查找的文字");
}

// Short searches are non-overlapping, left to right, as the editor's find
// bar counts them; one character is found by scanning the text.
TEST_F(BookSearch, ShortQueriesScanTheText) {
  chapter(1, "啊啊啊，好。");
  chapter(2, "好");
  EXPECT_EQ(places("啊啊"), (Places{"1:content@0"}));
  EXPECT_EQ(places("好"), (Places{"1:content@4", "2:content@0"}));
  const Json limited = call(*app, "search_book", {{"projectId", project}, {"query", "啊"}, {"limit", 2}});
  EXPECT_EQ(limited["hits"].size(), 2u);
  EXPECT_TRUE(limited["truncated"].get<bool>());
  EXPECT_EQ(limited["chapters"], 1);
}

// Positions count UTF-16 code units, as the page's text does: a character
// outside the Basic Multilingual Plane counts two. The snippet marks the match.
TEST_F(BookSearch, PositionsAreUtf16UnitsAndSnippetsMarkTheMatch) {
  chapter(1, "𠀀𠀁甲\n乙，𪚥龘找到的句子在此处。");
  const Json h = find("找到的句子")["hits"][0];
  EXPECT_EQ(h["position"], 11);  // 𠀀 𠀁 (2 each) 甲 \n 乙 ， 𪚥 (2) 龘
  EXPECT_EQ(h["length"], 5);
  EXPECT_EQ(h["before"], "𠀀𠀁甲 乙，𪚥龘");
  EXPECT_EQ(h["match"], "找到的句子");
  EXPECT_EQ(h["after"], "在此处。");
  EXPECT_EQ(find("𪚥龘")["hits"][0]["position"], 8);
  EXPECT_EQ(find("𪚥")["hits"][0]["length"], 2);

  const auto occ = search::findOccurrences("𠀀a𠀀a", "a", 10);
  ASSERT_EQ(occ.size(), 2u);
  EXPECT_EQ(occ[1].position, 5);
}

// A long snippet is cut with an ellipsis on the side that goes on.
TEST(BookSearchText, SnippetAndTrigramQuery) {
  const std::string text = std::string(30, 'x') + "MATCH" + std::string(50, 'y');
  const Json s = search::snippetAt(text, 30, 5);
  EXPECT_EQ(s["before"], "…" + std::string(24, 'x'));
  EXPECT_EQ(s["after"], std::string(40, 'y') + "…");
  EXPECT_EQ(pairQuery("a"), "");
  EXPECT_EQ(pairQuery("青山不改绿"), "\"青山\" AND \"不改\" AND \"改绿\"");
  EXPECT_EQ(pairQuery("a\"b"), "\"a\"\"\" AND \"\"\"b\"");
}

// U+0000 ends a string in the index's query syntax: the words are still
// searched for (by their other pairs, or by scanning), never handed over raw.
TEST_F(BookSearch, FindsWordsHoldingANulCharacter) {
  const std::string nul("\0", 1);
  chapter(1, "前文" + nul + "后文，又一句。");
  chapter(2, "前文后文");
  EXPECT_EQ(places("文" + nul + "后"), (Places{"1:content@1"}));
  EXPECT_EQ(places("前文" + nul + "后文"), (Places{"1:content@0"}));
  EXPECT_EQ(places(nul), (Places{"1:content@2"}));
  EXPECT_EQ(pairQuery("a" + nul + "b"), "");
  EXPECT_EQ(pairQuery("青山" + nul + "不改"), "\"青山\" AND \"不改\"");
  const Json preview = call(*app, "preview_replace_book", {{"projectId", project}, {"query", "文" + nul + "后"}});
  EXPECT_EQ(preview["chapters"].size(), 1u) << preview.dump();
}

// The index's own rows, removed by another tool while the program was
// closed, are rebuilt when the file is opened again: a two-character search
// finds the chapter once more, before and after the index is brought up to
// date.
TEST(BookSearchIndex, RowsRemovedByHandAreRebuiltAtOpen) {
  const struct {
    const char* what;
    const char* sql;  // ?1: the chapter's id
  } cases[] = {
      {"the chapter's key", "DELETE FROM chapter_search_rows WHERE chapter_id = ?1"},
      {"the chapter's entry",
       "INSERT INTO chapter_text_index (chapter_text_index, rowid, content) SELECT 'delete', r.rowid, c.content "
       "FROM chapter_search_rows r JOIN chapters c ON c.id = r.chapter_id WHERE c.id = ?1"},
      {"every entry", "INSERT INTO chapter_text_index (chapter_text_index) VALUES ('delete-all')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string project, target;
    {
      auto app = test::fileApp(dir.path());
      project = call(*app, "create_project", {{"title", "书"}})["id"];
      for (int i = 1; i <= 3; ++i) {
        const Json ch = call(*app, "create_chapter", {{"projectId", project}, {"title", "章"}, {"seqNo", i}});
        call(*app, "update_chapter",
             {{"chapter", {{"id", ch["id"]}, {"content", i == 2 ? "山门之外，雪落无声。" : "别处的文字。"}}}});
        if (i == 2) target = ch["id"];
      }
      ASSERT_EQ(call(*app, "refresh_search_index", {{"budgetMs", 1000}})["remaining"], 0);
      ASSERT_EQ(call(*app, "search_book", {{"projectId", project}, {"query", "雪落"}})["hits"].size(), 1u);
    }
    {
      auto db = Database::open((dir.path() / "quillnest.db").string());
      ASSERT_TRUE(db.ok()) << db.error();
      const std::string sql = c.sql;
      ASSERT_TRUE(run(**db, sql, sql.find("?1") == std::string::npos ? Params{} : Params{target}).ok());
    }
    auto app = test::fileApp(dir.path());
    const auto hits = [&] {
      const Json found = call(*app, "search_book", {{"projectId", project}, {"query", "雪落"}});
      return found["hits"].size() == 1 && found["hits"][0]["chapterId"] == target;
    };
    EXPECT_TRUE(hits());
    EXPECT_EQ(call(*app, "refresh_search_index", {{"budgetMs", 1000}})["remaining"], 0);
    EXPECT_TRUE(hits());
    EXPECT_EQ(std::get<int64_t>(*queryScalar(*app->db, "SELECT COUNT(*) FROM chapter_text_index")), 3);
    EXPECT_EQ(std::get<int64_t>(*queryScalar(*app->db, "SELECT COUNT(*) FROM chapter_search_rows")), 3);
  }
}

TEST_F(BookSearch, SearchesTheStoryBible) {
  call(*app, "upsert_character", {{"item", {{"project_id", project}, {"name", "林青山"}, {"personality", "沉稳，像青山一样"}}}});
  call(*app, "upsert_world_setting",
       {{"item", {{"project_id", project}, {"category", "地理"}, {"title", "青山镇"}, {"content", "镇外有河"}}}});
  call(*app, "upsert_foreshadowing", {{"item", {{"project_id", project}, {"title", "玉佩"}, {"description", "青山的来信"}}}});
  const Json hits = call(*app, "search_bible", {{"projectId", project}, {"query", "青山"}})["hits"];
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["kind"], "character");
  EXPECT_EQ(hits[0]["fieldLabel"], "姓名");
  EXPECT_EQ(hits[0]["count"], 2);
  EXPECT_EQ(hits[1]["kind"], "world");
  EXPECT_EQ(hits[1]["name"], "青山镇");
  EXPECT_EQ(hits[2]["kind"], "foreshadowing");
  EXPECT_EQ(hits[2]["fieldLabel"], "描述");
  EXPECT_EQ(hits[2]["match"], "青山");
}

class BookReplace : public BookSearch {
 protected:
  Json preview(const std::string& q) {
    return call(*app, "preview_replace_book", {{"projectId", project}, {"query", q}});
  }
  Json seenOf(const Json& pv) {
    Json out = Json::array();
    for (const auto& c : pv["chapters"]) out.push_back({{"id", c["chapterId"]}, {"revision", c["revision"]}});
    return out;
  }
  Json apply(const std::string& q, const std::string& r, const Json& seen) {
    return call(*app, "apply_replace_book",
                {{"projectId", project}, {"query", q}, {"replacement", r}, {"chapters", seen}});
  }
  std::string text(const std::string& id) { return call(*app, "get_chapter", {{"id", id}})["content"]; }
};

TEST_F(BookReplace, ReplacesWithSnapshotsAndUndoesInOneStep) {
  const std::string a = chapter(1, "师兄说：师兄来了。", "师兄下山");
  const std::string b = chapter(2, "无关的一章。");
  const std::string c = chapter(3, "最后见到师兄。");
  const Json pv = preview("师兄");
  EXPECT_EQ(pv["total"], 4);
  ASSERT_EQ(pv["chapters"].size(), 2u);
  EXPECT_EQ(pv["chapters"][0]["count"], 3);
  EXPECT_EQ(pv["chapters"][0]["samples"][0]["field"], "title");

  const Json done = apply("师兄", "师姐", seenOf(pv));
  EXPECT_EQ(done["total"], 4);
  EXPECT_EQ(text(a), "师姐说：师姐来了。");
  EXPECT_EQ(call(*app, "get_chapter", {{"id", a}})["title"], "师姐下山");
  EXPECT_EQ(text(b), "无关的一章。");
  EXPECT_EQ(text(c), "最后见到师姐。");
  for (const auto& id : {a, c}) {
    const Json snaps = call(*app, "list_snapshots", {{"chapterId", id}});
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0]["label"], "全书替换前");
  }
  EXPECT_EQ(call(*app, "list_snapshots", {{"chapterId", b}}).size(), 0u);
  EXPECT_EQ(call(*app, "list_snapshots", {{"chapterId", a}})[0]["content"], "师兄说：师兄来了。");

  const Json undone = call(*app, "undo_replace_book", {{"projectId", project}});
  EXPECT_EQ(undone["chapters"].size(), 2u);
  EXPECT_EQ(text(a), "师兄说：师兄来了。");
  EXPECT_EQ(call(*app, "get_chapter", {{"id", a}})["title"], "师兄下山");
  EXPECT_EQ(text(c), "最后见到师兄。");
  EXPECT_EQ(places("师姐"), Places{});
  // One step only.
  EXPECT_EQ(callError(*app, "undo_replace_book", {{"projectId", project}}), "没有可撤销的全书替换");
}

TEST_F(BookReplace, RefusesChaptersChangedAfterThePreviewWritingNothing) {
  const std::string a = chapter(1, "旧名出现。");
  const std::string b = chapter(2, "旧名又出现。", "第二章");
  const Json pv = preview("旧名");
  call(*app, "update_chapter", {{"chapter", {{"id", b}, {"content", "旧名又出现，作者刚改过。"}}}});
  const Error refused = test::callFailure(*app, "apply_replace_book",
                                         {{"projectId", project}, {"query", "旧名"}, {"replacement", "新名"},
                                          {"chapters", seenOf(pv)}});
  const std::string& e = refused.message;
  EXPECT_EQ(refused.kind, ErrorKind::Conflict) << e;
  EXPECT_EQ(e.rfind(kStaleWriteMarker, 0), 0u) << e;
  EXPECT_NE(e.find("《第二章》"), std::string::npos) << e;
  EXPECT_EQ(text(a), "旧名出现。");
  EXPECT_EQ(call(*app, "list_snapshots", {{"chapterId", a}}).size(), 0u);
  EXPECT_EQ(callError(*app, "undo_replace_book", {{"projectId", project}}), "没有可撤销的全书替换");
}

// The snapshots and the undo step are filed under the named book: a chapter
// of another book, or a book that is not there, is refused in the author's
// words and nothing is written anywhere.
TEST_F(BookReplace, RefusesAnotherBooksChapterAndAnUnknownBookWritingNothing) {
  const std::string mine = chapter(1, "旧名在此。");
  const std::string otherBook = call(*app, "create_project", {{"title", "另一本"}})["id"];
  const std::string theirs =
      call(*app, "create_chapter", {{"projectId", otherBook}, {"title", "别书一章"}, {"seqNo", 1}})["id"];
  call(*app, "update_chapter", {{"chapter", {{"id", theirs}, {"content", "旧名在彼。"}}}});
  const int64_t theirRevision = call(*app, "get_chapter", {{"id", theirs}})["revision"];
  Json seen = seenOf(preview("旧名"));
  seen.push_back({{"id", theirs}, {"revision", theirRevision}});

  struct Case {
    std::string projectId;
    Json chapters;
    const char* says;
  };
  const Case cases[] = {
      {project, seen, "不属于本书"},
      {project, Json::array({{{"id", theirs}, {"revision", theirRevision}}}), "不属于本书"},
      {"没有这本书", seen, "项目不存在"},
  };
  for (const auto& c : cases) {
    const std::string e = callError(*app, "apply_replace_book",
                                    {{"projectId", c.projectId}, {"query", "旧名"}, {"replacement", "新名"},
                                     {"chapters", c.chapters}});
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
    EXPECT_EQ(e.find("FOREIGN KEY"), std::string::npos) << e;
  }
  EXPECT_EQ(text(mine), "旧名在此。");
  EXPECT_EQ(text(theirs), "旧名在彼。");
  for (const auto& id : {mine, theirs}) EXPECT_EQ(call(*app, "list_snapshots", {{"chapterId", id}}).size(), 0u);
  for (const auto& pid : {project, otherBook}) {
    EXPECT_EQ(callError(*app, "undo_replace_book", {{"projectId", pid}}), "没有可撤销的全书替换");
  }
}

// Hits unticked in the preview keep their words; a chapter whose every hit
// is unticked is not written (no snapshot, no undo entry); the undo brings
// back only what was replaced.
TEST_F(BookReplace, LeavesTheHitsTheAuthorUntickedAsTheyAre) {
  const std::string a = chapter(1, "师兄说：师兄来了，师兄走了。", "师兄下山");
  const std::string b = chapter(2, "又见师兄。");
  const Json pv = preview("师兄");
  ASSERT_EQ(pv["chapters"].size(), 2u);
  const Json& hitsA = pv["chapters"][0]["samples"];
  ASSERT_EQ(hitsA.size(), 4u);  // every hit listed: the title's and three in the text
  Json seen = seenOf(pv);
  // In chapter 1 the title and the second hit of the text are left out.
  seen[0]["skip"] = Json::array({{{"field", "title"}, {"position", hitsA[0]["position"]}},
                                 {{"field", "content"}, {"position", hitsA[2]["position"]}}});
  seen[1]["skip"] = Json::array({{{"field", "content"}, {"position", pv["chapters"][1]["samples"][0]["position"]}}});
  const Json done = apply("师兄", "师姐", seen);
  EXPECT_EQ(done["total"], 2);
  ASSERT_EQ(done["chapters"].size(), 1u);
  EXPECT_EQ(text(a), "师姐说：师兄来了，师姐走了。");
  EXPECT_EQ(call(*app, "get_chapter", {{"id", a}})["title"], "师兄下山");
  EXPECT_EQ(text(b), "又见师兄。");
  EXPECT_EQ(call(*app, "list_snapshots", {{"chapterId", b}}).size(), 0u);
  call(*app, "undo_replace_book", {{"projectId", project}});
  EXPECT_EQ(text(a), "师兄说：师兄来了，师兄走了。");

  // A malformed choice is refused in the author's words, nothing written.
  for (const Json& skip : {Json("全部"), Json::array({{{"field", "summary"}, {"position", 0}}}),
                           Json::array({{{"field", "content"}}})}) {
    Json bad = seenOf(preview("师兄"));
    bad[0]["skip"] = skip;
    const std::string e = callError(*app, "apply_replace_book",
                                    {{"projectId", project}, {"query", "师兄"}, {"replacement", "师姐"}, {"chapters", bad}});
    EXPECT_NE(e.find("skip"), std::string::npos) << e;
  }
  EXPECT_EQ(text(a), "师兄说：师兄来了，师兄走了。");
}

TEST_F(BookReplace, UndoRefusesAChapterEditedSinceAndSkipsADeletedOne) {
  const std::string a = chapter(1, "甲乙丙");
  const std::string b = chapter(2, "甲乙丁");
  apply("甲乙", "戊", seenOf(preview("甲乙")));
  call(*app, "update_chapter", {{"chapter", {{"id", a}, {"content", "戊丙，又写了一句。"}}}});
  const Error refused = test::callFailure(*app, "undo_replace_book", {{"projectId", project}});
  const std::string& e = refused.message;
  EXPECT_EQ(refused.kind, ErrorKind::Conflict) << e;
  EXPECT_EQ(e.rfind(kStaleWriteMarker, 0), 0u) << e;
  EXPECT_EQ(text(b), "戊丁");  // nothing restored

  // With the edited chapter gone, the rest is restored.
  call(*app, "delete_chapter", {{"id", a}});
  call(*app, "undo_replace_book", {{"projectId", project}});
  EXPECT_EQ(text(b), "甲乙丁");
}

TEST_F(BookSearch, TotalsCountTheBookVolumesAndToday) {
  const Json v = call(*app, "create_volume", {{"projectId", project}, {"title", "第一卷"}, {"seqNo", 1}});
  Json c = call(*app, "create_chapter", {{"projectId", project}, {"title", "章"}, {"seqNo", 1}, {"volumeId", v["id"]}});
  call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", "一二三四五"}}}});
  call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", "一二三四五六七"}}}});
  // A chapter that held three words before today's first change and was cut
  // to one: the cut does not cancel text written in another chapter.
  const std::string other = chapter(2, "甲乙丙");
  call(*app, "update_chapter", {{"chapter", {{"id", other}, {"content", "甲"}}}});
  ASSERT_TRUE(run(*app->db, "UPDATE chapter_day_words SET base_words = 3 WHERE chapter_id = ?1", {other}).ok());
  const Json t = call(*app, "book_totals", {{"projectId", project}});
  EXPECT_EQ(t["words"], 8);
  EXPECT_EQ(t["volumes"][0]["words"], 7);
  EXPECT_EQ(t["volumes"][0]["chapters"], 1);
  EXPECT_EQ(t["unassigned"]["words"], 1);
  EXPECT_EQ(t["today"]["words"], 7);
  EXPECT_TRUE(t["today"]["day"].is_string());

  // A baseline of an earlier day is dropped at the chapter's first change of
  // a new day, and never counts.
  Json third = call(*app, "create_chapter", {{"projectId", project}, {"title", "章"}, {"seqNo", 3}});
  ASSERT_TRUE(run(*app->db, "INSERT INTO chapter_day_words VALUES (?1, '2000-01-01', 99)", {third["id"].get<std::string>()}).ok());
  call(*app, "update_chapter", {{"chapter", {{"id", third["id"]}, {"content", "新"}}}});
  const Json days = queryRows(*app->db, "SELECT day, base_words FROM chapter_day_words WHERE chapter_id = ?1",
                              {third["id"].get<std::string>()}).value();
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0]["day"], t["today"]["day"]);
  EXPECT_EQ(call(*app, "book_totals", {{"projectId", project}})["today"]["words"], 8);
}

}  // namespace
TEST_F(BookSearch, TodayCountsByTheRuleOfTheChapterCounts) {
  // Letters, digits and punctuation runs: the non-blank characters (8 added)
  // and the "N 字" count (3 added) differ; today's words follow the latter.
  const std::string id = chapter(1, "abc 123");
  // Written on an earlier day: today's first change sets the baseline.
  ASSERT_TRUE(run(*app->db, "DELETE FROM chapter_day_words WHERE chapter_id = ?1", {id}).ok());
  call(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", "abc 123 再写，more。"}}}});
  call(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", "abc 123 再写，more。\n\n"}}}});
  const Json t = call(*app, "book_totals", {{"projectId", project}});
  EXPECT_EQ(t["words"], 5);
  EXPECT_EQ(t["today"]["words"], 3);
  EXPECT_EQ(call(*app, "writing_stats", {{"projectId", project}, {"days", 1}})["today"]["words"], 3);
  // Counted once the chapter list has cached the count too.
  call(*app, "list_chapter_heads", {{"projectId", project}});
  EXPECT_EQ(call(*app, "book_totals", {{"projectId", project}})["today"]["words"], 3);
}

}  // namespace qn
