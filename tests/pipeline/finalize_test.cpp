// Finalisation end to end through the task runner and the fake model
// service: summary, passages, roll-up, extraction, re-finalisation and the
// failing steps; and the roll-up plan on its own.
#include <algorithm>
#include <thread>

#include "common/jstext.h"
#include "kernel/events.h"
#include "pipeline/finalize.h"
#include "pipeline/summaries.h"
#include "review_fixture.h"

namespace qn::test {
namespace {

// Three short paragraphs separated by blank lines. The first test expects them to gather into one
// indexed passage.
const std::string kBody =
    "林川推开山门，晨雾尚未散尽，石阶上落满了昨夜的松针。\n\n"
    "赵四在门后等他，左臂缠着布条，说是下山时被黑袍人所伤。\n\n"
    "两人约定三日后在古镜前会合，林川转身便走，没有回头。";

// A chatty answer: prose, then a fenced two-item array. Each successful finalisation below turns
// it into two pending proposals, one for a stored character and one planted foreshadowing.
const char* kExtraction =
    "好的，以下是提取结果：\n```json\n["
    "{\"target_type\":\"character\",\"target_label\":\"赵四\",\"change_summary\":\"赵四左臂受伤\","
    "\"change\":{\"current_state_merge\":{\"伤势\":\"左臂刀伤\"}}},"
    "{\"target_type\":\"foreshadowing\",\"target_label\":\"古镜\",\"change_summary\":\"三日之约\","
    "\"change\":{\"title\":\"古镜之约\",\"description\":\"三日后古镜前会合\",\"event\":\"planted\"}}"
    "]\n```";

// The fixture answers each request by its kind. The chapter summary reply carries leading spaces
// and a trailing line feed so that trimming can be checked.
class FinalizeTest : public ReviewTest {
 protected:
  void SetUp() override {
    ReviewTest::SetUp();
    useFakeProvider(/*embeddings=*/true);
    addCharacter("林川");
    addCharacter("赵四");
    // Arc and book replies are fixed texts, so the roll-up tests can look for them inside later
    // prompts.
    answer([](Ask kind, const RecordedRequest&) {
      switch (kind) {
        case Ask::ChapterSummary: return textReply("  本章摘要：林川与赵四约定三日之期。\n");
        case Ask::ArcSummary: return textReply("卷摘要内容");
        case Ask::BookSummary: return textReply("全书摘要内容");
        case Ask::Extraction: return textReply(kExtraction);
        default: return textReply("OK");
      }
    });
  }

  // Keys in extra override the two base arguments. runTask returns the finished job, whose status
  // and result the tests read.
  Json finalize(const std::string& chapterId, Json extra = Json::object()) {
    Json args{{"projectId", projectId}, {"chapterId", chapterId}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return runTask("start_finalize", args);
  }

  // Summaries are filtered by level here, after listing them all for the book.
  Json summaries(const std::string& level) {
    Json out = Json::array();
    for (const auto& s : call(*app, "list_summaries", {{"projectId", projectId}})) {
      if (s["level"] == level) out.push_back(s);
    }
    return out;
  }

  // A final chapter with a stored chapter summary, made without the model.
  std::string summarised(int seq) {
    // The chapter is marked final before its summary is stored. The roll-up plan counts only final
    // chapters that have chapter summaries.
    const std::string id = addChapter(seq, "第" + std::to_string(seq) + "章", kBody);
    call(*app, "update_chapter", {{"chapter", {{"id", id}, {"status", "final"}}}});
    // Both the content and the one-id scope name the sequence number, so arc and book prompts can
    // be matched exactly.
    call(*app, "upsert_summary", {{"projectId", projectId}, {"level", "chapter"}, {"scopeRefIds", {id}},
                                  {"content", "第" + std::to_string(seq) + "章的摘要"}});
    return id;
  }

  std::string status(const std::string& id) { return call(*app, "get_chapter", {{"id", id}})["status"]; }
};

TEST_F(FinalizeTest, FirstFinalisationStoresSummaryPassagesAndProposals) {
  const std::string ch = addChapter(1, "山门", kBody);
  // Subscribing before the run lets the drain below see every progress event from the first step.
  auto sub = tasksOf(*app).subscribe();
  const Json job = finalize(ch);
  ASSERT_EQ(job["status"], "done") << job.dump();

  EXPECT_EQ(status(ch), "final");
  const Json chapterSummaries = summaries("chapter");
  ASSERT_EQ(chapterSummaries.size(), 1u);
  EXPECT_EQ(chapterSummaries[0]["content"], "本章摘要：林川与赵四约定三日之期。");  // trimmed
  EXPECT_EQ(chapterSummaries[0]["scope_ref_ids"], Json::array({ch}));
  EXPECT_TRUE(summaries("arc").empty());
  EXPECT_TRUE(summaries("book").empty());  // one summarised chapter: no roll-up yet

  EXPECT_EQ(job["result"]["passages"], 1);  // short paragraphs gather into one passage
  // An all-ones eight-dimensional query with k 10 returns one hit, so exactly one passage was
  // indexed, and it belongs to this chapter.
  const Json hits = call(*app, "vec_search", {{"projectId", projectId},
                                              {"queryEmbedding", std::vector<float>(8, 1.0f)}, {"k", 10}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["ref_id"], ch);

  const Json pending = proposals("pending");
  ASSERT_EQ(pending.size(), 2u);
  for (const auto& p : pending) EXPECT_EQ(p["source_chapter_id"], ch);
  EXPECT_EQ(job["result"]["note"], nullptr);

  // The summary prompt starts with sequence number, title and body, in that order.
  const std::string user = messageOf(asked(Ask::ChapterSummary).at(0), "user");
  EXPECT_EQ(user.rfind("第1章《山门》正文：\n林川推开山门", 0), 0u);

  // The page saw every step in order, then the end.
  std::vector<std::string> steps;
  std::vector<std::string> toasts;
  for (const auto& e : sub->drain()) {
    const Json d = Json::parse(e.data);
    if (e.type == "task" && d["kind"] == "finalize" && d["progress"].is_object()) {
      const std::string step = d["progress"]["step"];
      // A step is recorded only when it differs from the previous one, so repeated progress events
      // of one step count once.
      if (steps.empty() || steps.back() != step) steps.push_back(step);
    }
    if (e.type == "toast") toasts.push_back(d["message"]);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"status", "summary", "index", "rollup", "extract", "done"}));
  EXPECT_EQ(toasts, std::vector<std::string>{"《山门》已定稿，摘要与检索索引已更新"});
}

// Seven stored summaries plus this chapter make eight. As in the plan case "eighth makes first
// arc", that yields an arc over chapters 1 to 3 and a book summary.
TEST_F(FinalizeTest, EighthSummarisedChapterMakesFirstArcAndTheNextBookSummaryUsesIt) {
  for (int seq = 1; seq <= 7; ++seq) summarised(seq);
  const std::string ch8 = addChapter(8, "第8章", kBody);
  ASSERT_EQ(finalize(ch8)["status"], "done");

  const Json arcs = summaries("arc");
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_EQ(arcs[0]["scope_ref_ids"].size(), 3u);
  EXPECT_EQ(messageOf(asked(Ask::ArcSummary).at(0), "user"),
            "第1章：第1章的摘要\n\n第2章：第2章的摘要\n\n第3章：第3章的摘要");
  ASSERT_EQ(summaries("book").size(), 1u);
  // The book summary of the same run is expected to be planned without the arc that run wrote.
  EXPECT_EQ(messageOf(asked(Ask::BookSummary).at(0), "user").find("卷摘要内容"), std::string::npos);

  const std::string ch9 = addChapter(9, "第9章", kBody);
  ASSERT_EQ(finalize(ch9)["status"], "done");
  EXPECT_EQ(summaries("arc").size(), 1u);
  // On the next run the arc leads the book material, followed by chapter 5. So chapter 4, already
  // inside no arc, is not in the book prompt.
  const std::string book = messageOf(asked(Ask::BookSummary).at(1), "user");
  EXPECT_EQ(book.rfind("卷摘要内容\n\n第5章：第5章的摘要", 0), 0u) << book;
}

// A service that ignores the length asked for (and says it stopped on its
// own): each summary it writes is cut at the bound, so one runaway answer
// never rides along in every later prompt.
TEST_F(FinalizeTest, ARunawaySummaryIsCutAtTheBound) {
  for (int seq = 1; seq <= 7; ++seq) summarised(seq);
  // The runaway answer grows until it is at least five times the bound in UTF-16 units. Any
  // summary kept whole would exceed the bound.
  std::string runaway;
  while (js::utf16Length(runaway) < 5 * pipeline::kMaxSummaryUnits) runaway += "林川又走了一步，";
  answer([&](Ask kind, const RecordedRequest&) {
    return kind == Ask::Extraction ? textReply("[]") : textReply(runaway);
  });
  const std::string ch8 = addChapter(8, "第8章", kBody);
  ASSERT_EQ(finalize(ch8)["status"], "done");
  for (const char* level : {"chapter", "arc", "book"}) {
    SCOPED_TRACE(level);
    const Json rows = summaries(level);
    ASSERT_FALSE(rows.empty());
    // This holds at every level: the chapter, the arc over 1 to 3, and the book.
    for (const auto& s : rows) EXPECT_LE(js::utf16Length(s["content"].get<std::string>()), pipeline::kMaxSummaryUnits);
  }
  EXPECT_EQ(summaries("book")[0]["content"], js::utf16Prefix(runaway, pipeline::kMaxSummaryUnits));
}

// A finalisation and a memory build can reach the roll-up of one book
// together; the second must plan from the arc the first wrote.
TEST_F(FinalizeTest, TwoRollUpsAtOnceCoverAChapterOnce) {
  // With eight summarised chapters, either roll-up alone would write an arc over 1 to 3. One arc
  // over three chapters after both finish means the second run planned after the first had saved.
  for (int seq = 1; seq <= 8; ++seq) summarised(seq);
  answer([](Ask kind, const RecordedRequest&) {
    FakeReply r = textReply(kind == Ask::ArcSummary ? "卷摘要内容" : "全书摘要内容");
    r.headerDelayMs = 300;  // both plan before either has saved, unless one waits
    return r;
  });
  // Both threads call rollUpSummaries directly, outside the task runner.
  std::vector<std::thread> both;
  for (int i = 0; i < 2; ++i) {
    both.emplace_back([&] { EXPECT_TRUE(pipeline::rollUpSummaries(*app, projectId).ok()); });
  }
  for (auto& t : both) t.join();
  const Json arcs = summaries("arc");
  ASSERT_EQ(arcs.size(), 1u) << arcs.dump();
  EXPECT_EQ(arcs[0]["scope_ref_ids"].size(), 3u);
}

// Three proposals name ch as their source: one pending in this book, one in another book, and the
// chapter-2 one that names the other chapter.
TEST_F(FinalizeTest, RefinalisingVoidsOnlyThisBooksPendingProposalsFromThisChapter) {
  const std::string ch = addChapter(1, "山门", kBody);
  const std::string other = addChapter(2, "下山", kBody);
  const Json old = proposal("character", "x", "赵四", "旧提案", {{"current_state_merge", {{"a", "b"}}}}, ch);
  const Json keep = proposal("character", "x", "赵四", "别章提案", {{"current_state_merge", {{"a", "b"}}}}, other);
  // A proposal of another book naming the same chapter id stays untouched.
  const std::string otherBook = call(*app, "create_project", {{"title", "另一本"}})["id"];
  call(*app, "create_proposal", {{"proposal", {{"project_id", otherBook}, {"target_type", "character"},
                                               {"change_summary", "别书"}, {"source_chapter_id", ch}}}});

  // Re-finalising runs extraction again, and the fake answers with the same two items.
  const Json job = finalize(ch, {{"refinalize", true}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  // Only the old proposal of this book from this chapter is voided. It ends up rejected, and the
  // new two plus the other chapter's proposal stay pending.
  EXPECT_EQ(job["result"]["voided"], 1);

  std::vector<std::string> pendingSummaries;
  for (const auto& p : proposals("pending")) pendingSummaries.push_back(p["change_summary"]);
  std::sort(pendingSummaries.begin(), pendingSummaries.end());
  EXPECT_EQ(pendingSummaries, (std::vector<std::string>{"三日之约", "别章提案", "赵四左臂受伤"}));
  EXPECT_EQ(call(*app, "list_proposals", {{"projectId", otherBook}, {"status", "pending"}}).size(), 1u);
  const Json rejected = proposals("rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["id"], old["id"]);
  (void)keep;
}

TEST_F(FinalizeTest, FailedOrCutOffSummaryFailsTheRunAndKeepsWhatWasStored) {
  const std::string ch = addChapter(1, "山门", kBody);
  call(*app, "upsert_summary", {{"projectId", projectId}, {"level", "chapter"}, {"scopeRefIds", {ch}},
                                {"content", "旧摘要"}});
  struct Case {
    const char* name;
    FakeReply reply;
    std::string errorPart;
    std::string partialText;  // what the cut answer had said
  };
  // The service error gives no partial text, so value() falls back to the empty string. The cut
  // answer keeps what had arrived.
  const std::vector<Case> cases = {
      {"service error", FakeReply::json({{"error", {{"message", "配额不足"}}}}, 500), "500", ""},
      {"cut off", cutOffReply("本章摘要写到一半"), "截断", "本章摘要写到一半"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    answer([&](Ask kind, const RecordedRequest&) {
      return kind == Ask::ChapterSummary ? c.reply : textReply("OK");
    });
    auto sub = eventsOf(*app).subscribe();
    const Json job = finalize(ch);
    ASSERT_EQ(job["status"], "failed");
    EXPECT_NE(job["error"].get<std::string>().find(c.errorPart), std::string::npos) << job["error"];
    EXPECT_EQ(job["errorKind"], "Service");
    // The chapter stays final even though the run failed. The status step comes before the summary
    // step, and the stored summary is left as it was.
    EXPECT_EQ(job.value("partialText", ""), c.partialText);
    EXPECT_EQ(job["progress"]["step"], "summary");
    EXPECT_EQ(job["progress"]["failed"], true);
    EXPECT_EQ(status(ch), "final");
    EXPECT_EQ(summaries("chapter")[0]["content"], "旧摘要");
    EXPECT_TRUE(asked(Ask::Extraction).empty());
    bool notified = false;
    // Each notification overwrites the flag, so the check passes only when the last notification
    // is the failure notice with the job's error in its body.
    for (const auto& e : sub->drain()) {
      if (e.type != "notification") continue;
      const Json d = Json::parse(e.data);
      notified = d["title"] == "定稿失败" && d["body"] == "《山门》定稿出错：" + job["error"].get<std::string>();
    }
    EXPECT_TRUE(notified);
  }
}

TEST_F(FinalizeTest, UnparsableExtractionLeavesTheChapterFinalWithANote) {
  const std::string ch = addChapter(1, "山门", kBody);
  answer([](Ask kind, const RecordedRequest&) {
    if (kind == Ask::ChapterSummary) return textReply("摘要");
    // Prose ending in a lone "[" gives no array to parse.
    if (kind == Ask::Extraction) return textReply("本章没有值得记录的变化。[");
    return textReply("OK");
  });
  auto sub = eventsOf(*app).subscribe();
  const Json job = finalize(ch);
  ASSERT_EQ(job["status"], "done");
  EXPECT_EQ(job["result"]["note"], pipeline::kNoProposalsNote);
  EXPECT_EQ(status(ch), "final");
  EXPECT_EQ(summaries("chapter").size(), 1u);

  // Two attempts, the second with the reminder.
  const auto extraction = asked(Ask::Extraction);
  // An unparsable answer is asked once more, and the second user message carries the retry
  // reminder. After that the run still ends done, with the note instead of proposals.
  ASSERT_EQ(extraction.size(), 2u);
  EXPECT_EQ(messageOf(extraction[0], "user").find("【重试提醒】"), std::string::npos);
  EXPECT_NE(messageOf(extraction[1], "user").find("【重试提醒】"), std::string::npos);

  std::string toast;
  for (const auto& e : sub->drain()) {
    if (e.type == "toast") toast = Json::parse(e.data)["message"];
  }
  EXPECT_EQ(toast, std::string("《山门》已定稿，但提案提取未完成：") + pipeline::kNoProposalsNote);
}

// A body of only spaces and line feeds fails before any model call, and the chapter stays a draft.
TEST_F(FinalizeTest, ABlankBodyIsNotFinalised) {
  const std::string ch = addChapter(1, "空章", " \n ");
  const Json job = finalize(ch);
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(status(ch), "draft");
  EXPECT_TRUE(fake.requests(FakeRoute::Chat).empty());
}

TEST_F(FinalizeTest, TheEditorsTextIsFinalisedOnlyOnTheStoredRevision) {
  const std::string ch = addChapter(1, "第一章", kBody);
  const int64_t seen = call(*app, "get_chapter", {{"id", ch}})["revision"];
  call(*app, "update_chapter", {{"chapter", {{"id", ch}, {"content", "别处保存的正文。"}}}});
  // The page's text is sent with the revision it read, but another save has since moved the
  // revision on. The job fails as a conflict, writes nothing and asks the model nothing.
  const Json job = finalize(ch, {{"content", "此页的旧正文。"}, {"baseRevision", seen}});
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["error"].get<std::string>().rfind("【版本冲突】", 0), 0u) << job.dump();
  EXPECT_EQ(job["errorKind"], "Conflict");
  EXPECT_EQ(call(*app, "get_chapter", {{"id", ch}})["content"], "别处保存的正文。");
  EXPECT_EQ(status(ch), "draft");
  EXPECT_TRUE(fake.requests(FakeRoute::Chat).empty());
}

// ---- the roll-up plan ----

struct PlanCase {
  const char* name;
  int summarised;       // final chapters 1..n with chapter summaries
  int arcsCovering;     // one stored arc over chapters 1..k (0: none)
  size_t arcFrom, arcTo;  // expected new arc over chapters arcFrom..arcTo (0: none)
  bool book;
};

class RollUpPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Heads are listed from the highest seq down. The two extra heads at seq 99 and 100 have no
// summaries, so the plan must leave them out.
TEST_P(RollUpPlanTest, DecidesArcAndBook) {
  const PlanCase& c = GetParam();
  std::vector<ChapterPlace> heads;
  std::vector<Summary> sums;
  auto summary = [&](const std::string& level, Json scope, const std::string& content) {
    Summary s;
    s.level = level;
    s.scopeRefIds = std::move(scope);
    s.content = content;
    sums.push_back(std::move(s));
  };
  // Listed out of order on purpose: placement is by seq_no.
  for (int seq = c.summarised; seq >= 1; --seq) {
    const std::string id = "c" + std::to_string(seq);
    heads.push_back({id, seq, "", std::nullopt});
    summary("chapter", Json::array({id}), "S" + std::to_string(seq));
  }
  // heads.push_back is called with a braced list here, while the summary lambda fills only level,
  // scope and content.
  heads.push_back({"draft", 99, "", std::nullopt});
  heads.push_back({"unsummarised", 100, "", std::nullopt});
  if (c.arcsCovering > 0) {
    Json scope = Json::array();
    for (int seq = 1; seq <= c.arcsCovering; ++seq) scope.push_back("c" + std::to_string(seq));
    summary("arc", scope, "ARC");
  }
  const auto plan = pipeline::planRollUp(heads, sums);
  std::vector<std::string> expected;
  // With arcFrom 0 the loop condition fails at once, so the expected arc is empty.
  for (size_t seq = c.arcFrom; seq >= 1 && seq <= c.arcTo; ++seq) expected.push_back("c" + std::to_string(seq));
  EXPECT_EQ(plan.arcChapterIds, expected);
  EXPECT_EQ(plan.makeBook, c.book);
  if (c.book) {
    ASSERT_GE(plan.bookMaterials.size(), 5u);
    // The book material ends with the highest summarised chapter as "第n章：Sn". It starts with the
    // stored arc's text exactly when an arc exists.
    EXPECT_EQ(plan.bookMaterials.back(), "第" + std::to_string(c.summarised) + "章：S" + std::to_string(c.summarised));
    EXPECT_EQ(plan.bookMaterials.front() == "ARC", c.arcsCovering > 0);
  }
}

// In the arc cases, the latest five summarised chapters stay outside the new arc: 8 gives 1–3, 13
// gives 4–8 and 20 gives 4–15. Twelve chapters with an arc over 1–3 make no new arc.
INSTANTIATE_TEST_SUITE_P(
    Cases, RollUpPlanTest,
    ::testing::Values(PlanCase{"four", 4, 0, 0, 0, false}, PlanCase{"fifth makes book", 5, 0, 0, 0, true},
                      PlanCase{"seven", 7, 0, 0, 0, true}, PlanCase{"eighth makes first arc", 8, 0, 1, 3, true},
                      PlanCase{"twelve with arc", 12, 3, 0, 0, true},
                      PlanCase{"thirteen covers 4-8", 13, 3, 4, 8, true},
                      PlanCase{"uncovered backlog", 20, 3, 4, 15, true}),
    [](const auto& info) {
      std::string n = info.param.name;
      // googletest accepts only letters, digits and underscores in parameter names, so every other
      // character of the case name becomes "_".
      std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return n;
    });

// Each 'x' is one unit, so 13000 of them are cut to 12000 right after the heading line.
TEST(SummaryPrompt, BodyIsCutAt12000Units) {
  const std::string body(13000, 'x');
  const auto p = pipeline::chapterSummaryPrompt("3", "题", body);
  EXPECT_EQ(p.user, "第3章《题》正文：\n" + std::string(12000, 'x'));
}

}  // namespace
}  // namespace qn::test
