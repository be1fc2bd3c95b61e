// Words written per day: the history kept from the day baselines across a
// change of day (moved with the core's test clock), imported text left out,
// the daily goal and the streak.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/ids.h"
#include "common/base64.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

class WritingStats : public ::testing::Test {
 protected:
  void SetUp() override { app = test::memoryApp(); }
  void TearDown() override { shiftClockForTesting(0); }

  void write(const std::string& chapterId, const std::string& content) {
    call(*app, "update_chapter", {{"chapter", {{"id", chapterId}, {"content", content}}}});
  }
  // Words per shown day, oldest first.
  std::vector<int64_t> words(const Json& stats) {
    std::vector<int64_t> out;
    for (const auto& d : stats["days"]) out.push_back(d["words"].get<int64_t>());
    return out;
  }

  std::unique_ptr<App> app;
};

TEST_F(WritingStats, DaysAreKeptAcrossMidnightAndImportsDoNotCount) {
  const std::string book = call(*app, "create_project", {{"title", "手写的书"}})["id"];
  const std::string ch = call(*app, "create_chapter", {{"projectId", book}, {"title", "一"}, {"seqNo", 1}})["id"];
  write(ch, "一二三");
  write(ch, "一二三四");  // later changes of the same day keep the first baseline

  // An imported book: its text is there, but nobody wrote it today.
  const Json preview = call(*app, "preview_import",
                            {{"base64", toBase64("第一章 雪\n雪落满山，万籁俱寂。\n")}, {"fileName", "旧稿.txt"}});
  const Json chapterPlan = {{"title", "第一章 雪"}, {"volume", nullptr}, {"from", 0}, {"to", 2}};
  const Json plan = {{"volumes", Json::array()}, {"chapters", Json::array({chapterPlan})}};
  const Json imported = call(*app, "commit_import", {{"previewId", preview["previewId"]}, {"plan", plan}});
  const std::string old = imported["projectId"];
  const std::string oldChapter = call(*app, "list_chapters", {{"projectId", old}})[0]["id"];
  const Json first = call(*app, "writing_stats", {{"days", 2}});
  EXPECT_EQ(words(first), (std::vector<int64_t>{0, 4}));
  EXPECT_EQ(first["today"]["words"], 4);
  EXPECT_EQ(first["streak"], 1);
  EXPECT_TRUE(first["goal"].is_null());

  // The next day: the first day is closed into the history, the new day
  // counts only its own growth, and an edit of the imported chapter counts
  // what was added, never the imported text.
  shiftClockForTesting(kDayMs);
  write(ch, "一二三四五六");
  const std::string oldText = call(*app, "get_chapter", {{"id", oldChapter}})["content"];
  write(oldChapter, oldText + "再添两");
  EXPECT_EQ(std::get<int64_t>(*queryScalar(*app->db, "SELECT COUNT(*) FROM book_day_words")), 1);

  const Json one = call(*app, "writing_stats", {{"projectId", book}, {"days", 3}});
  EXPECT_EQ(words(one), (std::vector<int64_t>{0, 4, 2}));
  EXPECT_EQ(one["days"][2]["day"], localDay(nowMs()));
  const Json all = call(*app, "writing_stats", {{"days", 2}});
  EXPECT_EQ(words(all), (std::vector<int64_t>{4, 5}));
  ASSERT_EQ(all["byBook"].size(), 3u);  // day 1: this book; day 2: both books
  EXPECT_EQ(all["byBook"][0], (Json{{"day", all["days"][0]["day"]}, {"projectId", book}, {"words", 4}}));
  int64_t importedToday = 0;
  for (const auto& r : all["byBook"]) {
    if (r["projectId"] == old) importedToday += r["words"].get<int64_t>();
  }
  EXPECT_EQ(importedToday, 3);
  EXPECT_EQ(all["streak"], 2);

  // A goal this book's 2 words today do not reach yet: the streak ends
  // yesterday (today is not over); a goal nothing reached: no streak.
  call(*app, "set_daily_goal", {{"words", 3}});
  const Json goal = call(*app, "writing_stats", {{"projectId", book}});
  EXPECT_EQ(goal["goal"], 3);
  EXPECT_EQ(goal["streak"], 1);
  EXPECT_EQ(goal["days"].size(), 30u);
  call(*app, "set_daily_goal", {{"words", 50}});
  EXPECT_EQ(call(*app, "writing_stats", {{"projectId", book}})["streak"], 0);

  EXPECT_EQ(test::callError(*app, "set_daily_goal", {{"words", -1}}),
            "set_daily_goal: words 应为 0 到 1000000 之间的整数（0 表示不设目标）");
  EXPECT_EQ(test::callError(*app, "writing_stats", {{"days", 0}}), "writing_stats: days 应在 1 到 3660 之间");
}

}  // namespace
}  // namespace qn
