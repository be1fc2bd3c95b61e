// The sample book: its first chapter is of the promised size, and an import
// creates the whole book through the record commands, a new one each time.
#include <gtest/gtest.h>

#include "book/sample.h"
#include "common/utf8.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;

// Counts with utf8::nonBlankCount, so blanks inside a paragraph are left out of every total
// compared against 426 below; the count is cast to size_t to match the unsigned literals.
size_t chars(const std::string& s) { return static_cast<size_t>(utf8::nonBlankCount(s)); }

TEST(SampleProject, ChapterOneHasNineParagraphsOf426Characters) {
  const auto& paragraphs = book::sampleChapterOneParagraphs();
  ASSERT_EQ(paragraphs.size(), 9u);
  size_t total = 0;
  for (const auto& p : paragraphs) {
    EXPECT_GT(chars(p), 0u);
    // No paragraph may hold a newline of its own, so each one is a single line.
    EXPECT_EQ(p.find('\n'), std::string::npos);
    total += chars(p);
  }
  // The nine per-paragraph counts must add up to exactly 426.
  EXPECT_EQ(total, 426u);
  // The joined chapter text must count the same 426, so whatever joins the paragraphs adds only
  // blank characters.
  EXPECT_EQ(chars(book::sampleChapterOneText()), 426u);
}

TEST(SampleProject, ImportCreatesTheWholeBookEachTime) {
  auto app = test::memoryApp();
  // Two imports into the same app: distinct ids and a project count of two show that each import
  // makes a fresh project rather than reusing the first.
  const Json first = call(*app, "create_sample_project");
  const Json second = call(*app, "create_sample_project");
  ASSERT_NE(first["id"], second["id"]);
  EXPECT_EQ(call(*app, "list_projects").size(), 2u);

  // q names only the first project; every list below reads that project's contents.
  const Json q = {{"projectId", first["id"]}};
  const Json projects = call(*app, "list_projects");
  for (const auto& p : projects) {
    EXPECT_EQ(p["title"], "示例项目 · 云隐剑歌");
    EXPECT_EQ(p["book_outline"].get<std::string>().find("主线：云隐山弃徒林晚"), 0u);
  }

  const Json volumes = call(*app, "list_volumes", q);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0]["title"], "第一卷 · 下山");

  const Json chapters = call(*app, "list_chapters", q);
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[0]["seq_no"], 1);
  EXPECT_EQ(chapters[0]["volume_id"], volumes[0]["id"]);
  EXPECT_EQ(chapters[0]["content"], book::sampleChapterOneText());
  EXPECT_EQ(chapters[0]["word_count"], 426);
  // The second chapter is created with its title but no content.
  EXPECT_EQ(chapters[1]["content"], "");
  EXPECT_EQ(chapters[1]["title"], "第二章 · 青石镇");

  const Json characters = call(*app, "list_characters", q);
  ASSERT_EQ(characters.size(), 3u);
  std::map<std::string, std::string> idByName;
  // Maps each character's name to its id so the relationships can be checked by name; a repeated
  // name would keep only the last id.
  for (const auto& c : characters) idByName[c["name"].get<std::string>()] = c["id"].get<std::string>();
  const Json rels = call(*app, "list_relationships", q);
  ASSERT_EQ(rels.size(), 2u);
  for (const auto& r : rels) {
    EXPECT_EQ(r["character_b_id"], idByName["林晚"]);
    EXPECT_TRUE(r["character_a_id"] == idByName["沈孤鸿"] || r["character_a_id"] == idByName["苏眉"]);
  }
  EXPECT_EQ(call(*app, "list_world_settings", q).size(), 4u);
  const Json threads = call(*app, "list_foreshadowings", q);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["status"], "planted");
  // The single foreshadowing is planted but tied to no chapter.
  EXPECT_TRUE(threads[0]["planted_chapter_id"].is_null());
}

}  // namespace
}  // namespace qn
