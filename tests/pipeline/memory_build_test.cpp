// Building a book's memory through the task runner and the fake model
// service: the order of the requests, the estimate against what a run asks,
// a failing chapter named, skipped and retried alone, and a run resumed by
// a new App after the first one stopped mid-run.
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "pipeline/memory_build.h"
#include "review_fixture.h"
#include "support/sql_rows.h"

namespace qn::test {
namespace {

const char* kExtraction =
    "[{\"target_type\":\"foreshadowing\",\"target_label\":\"古镜\",\"change_summary\":\"CHAPTER埋下伏笔\","
    "\"change\":{\"title\":\"古镜CHAPTER\",\"description\":\"古镜异动\",\"event\":\"planted\"}}]";

// Which chapter a request is about: the chapter summary and the extraction
// carry its body, which names it.
std::string chapterTag(const RecordedRequest& r) {
  const std::string user = messageOf(r, "user");
  for (int i = 30; i >= 1; --i) {
    if (user.find("卷" + std::to_string(i) + "正文") != std::string::npos) return std::to_string(i);
  }
  return "";
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

class MemoryBuildTest : public ReviewTest {
 protected:
  void SetUp() override {
    ReviewTest::SetUp();
    useFakeProvider(/*embeddings=*/true);
    answerNormally();
  }

  // Every request is held a little, so overlapping requests would show.
  void answerNormally(std::function<std::optional<FakeReply>(Ask, const RecordedRequest&)> override = {}) {
    answer([this, override](Ask kind, const RecordedRequest& r) {
      const int now = ++inFlight;
      for (int seen = maxInFlight.load(); now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inFlight;
      if (override) {
        if (auto reply = override(kind, r)) return *reply;
      }
      const std::string tag = chapterTag(r);
      switch (kind) {
        case Ask::ChapterSummary: return textReply("第" + tag + "章摘要");
        case Ask::ArcSummary: return textReply("卷摘要");
        case Ask::BookSummary: return textReply("全书摘要");
        case Ask::Extraction: return textReply(replaceAll(kExtraction, "CHAPTER", tag));
        default: return textReply("OK");
      }
    });
  }

  // Chapters 1..n whose bodies name them ("卷N正文…").
  std::vector<std::string> chapters(int n) {
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) {
      ids.push_back(addChapter(i, "第" + std::to_string(i) + "章", "卷" + std::to_string(i) + "正文：林川推开山门，晨雾尚未散尽，石阶上落满了昨夜的松针。"));
    }
    return ids;
  }

  // The chat requests as "S1" (summary of chapter 1), "X1" (its
  // extraction), "A" (arc), "B" (book).
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests(FakeRoute::Chat)) {
      switch (askOf(r)) {
        case Ask::ChapterSummary: out.push_back("S" + chapterTag(r)); break;
        case Ask::Extraction: out.push_back("X" + chapterTag(r)); break;
        case Ask::ArcSummary: out.push_back("A"); break;
        case Ask::BookSummary: out.push_back("B"); break;
        default: out.push_back("?");
      }
    }
    return out;
  }

  Json build(Json args) {
    args["projectId"] = projectId;
    return runTask("start_memory_build", args);
  }

  Json state() { return call(*app, "memory_build_state", {{"projectId", projectId}}); }

  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::vector<std::string> chapterIds;
};

TEST_F(MemoryBuildTest, BuildsChaptersInOrderWithRollUpsAsFinalisingWouldWithoutMarkingThemFinal) {
  const auto ids = chapters(5);
  const Json estimate = call(*app, "estimate_memory_build", {{"projectId", projectId}});

  const Json job = build(Json::object());
  ASSERT_EQ(job["status"], "done") << job.dump();
  // One chapter after the other; the fifth summarised chapter makes the
  // first book summary before its own extraction.
  EXPECT_EQ(calls(), (std::vector<std::string>{"S1", "X1", "S2", "X2", "S3", "X3", "S4", "X4", "S5", "B", "X5"}));
  EXPECT_EQ(maxInFlight.load(), 1);
  EXPECT_EQ(fake.requests(FakeRoute::Embeddings).size(), 5u);

  for (const auto& id : ids) EXPECT_EQ(call(*app, "get_chapter", {{"id", id}})["status"], "draft");
  // Proposals carry their chapter, so the queue can group them.
  const Json pending = proposals("pending");
  ASSERT_EQ(pending.size(), 5u);
  std::set<std::string> sources;
  for (const auto& p : pending) sources.insert(p["source_chapter_id"].get<std::string>());
  EXPECT_EQ(sources, std::set<std::string>(ids.begin(), ids.end()));
  EXPECT_EQ(job["result"]["proposals"], 5);
  EXPECT_EQ(state()["status"], "done");

  // The estimate foresaw exactly these requests.
  EXPECT_EQ(estimate["chapters"], 5);
  EXPECT_EQ(estimate["calls"], (Json{{"summary", 5}, {"extraction", 5}, {"arc", 0}, {"book", 1}, {"embedding", 5}}));
  EXPECT_EQ(estimate["modelCalls"], 16);
  EXPECT_GT(estimate["inputTokens"].get<int64_t>(), estimate["outputTokens"].get<int64_t>() / 10);
  EXPECT_GT(estimate["seconds"].get<int64_t>(), 0);

  // Chapters finalised after the build roll up on top of it: the eighth
  // summarised chapter makes the first arc.
  const std::string ch6 = addChapter(6, "第6章", "卷6正文：山门之外。");
  const std::string ch7 = addChapter(7, "第7章", "卷7正文：山门之外。");
  const std::string ch8 = addChapter(8, "第8章", "卷8正文：山门之外。");
  const Json more = call(*app, "estimate_memory_build", {{"projectId", projectId}, {"fromSeq", 6}});
  EXPECT_EQ(more["calls"]["arc"], 1);
  EXPECT_EQ(more["calls"]["book"], 1);  // written once, at the end
  for (const auto& id : {ch6, ch7}) ASSERT_EQ(runTask("start_finalize", {{"projectId", projectId}, {"chapterId", id}})["status"], "done");
  ASSERT_EQ(runTask("start_finalize", {{"projectId", projectId}, {"chapterId", ch8}})["status"], "done");
  int arcs = 0;
  for (const auto& s : call(*app, "list_summaries", {{"projectId", projectId}})) {
    if (s["level"] == "arc") {
      ++arcs;
      EXPECT_EQ(s["scope_ref_ids"], (Json{ids[0], ids[1], ids[2]}));
    }
  }
  EXPECT_EQ(arcs, 1);
}

TEST_F(MemoryBuildTest, ALongRunWritesArcsWhenDueAndTheBookSummaryEveryTwentyChaptersAndAtTheEnd) {
  chapters(21);
  const Json estimate = call(*app, "estimate_memory_build", {{"projectId", projectId}});
  ASSERT_EQ(build(Json::object())["status"], "done");

  std::vector<std::string> rollUps;  // "A@8": an arc in chapter 8's roll-up
  std::string chapter;
  for (const auto& c : calls()) {
    if (c[0] == 'S') chapter = c.substr(1);
    if (c == "A" || c == "B") rollUps.push_back(c + "@" + chapter);
  }
  EXPECT_EQ(rollUps, (std::vector<std::string>{"A@8", "A@13", "A@18", "B@20", "B@21"}));
  EXPECT_EQ(estimate["calls"]["arc"], 3);
  EXPECT_EQ(estimate["calls"]["book"], 2);
}

TEST_F(MemoryBuildTest, RangeAndMarkFinal) {
  const auto ids = chapters(4);
  addChapter(5, "空章", "  ");
  const Json est = call(*app, "estimate_memory_build", {{"projectId", projectId}, {"fromSeq", 2}, {"toSeq", 5}});
  EXPECT_EQ(est["chapters"], 3);  // the blank chapter is left out
  EXPECT_EQ(est["fromSeq"], 2);
  EXPECT_EQ(est["toSeq"], 4);

  ASSERT_EQ(build({{"fromSeq", 2}, {"toSeq", 3}, {"markFinal", true}})["status"], "done");
  EXPECT_EQ(calls(), (std::vector<std::string>{"S2", "X2", "S3", "X3"}));
  EXPECT_EQ(call(*app, "get_chapter", {{"id", ids[0]}})["status"], "draft");
  EXPECT_EQ(call(*app, "get_chapter", {{"id", ids[1]}})["status"], "final");

  const Json empty = build({{"fromSeq", 50}});
  EXPECT_EQ(empty["status"], "failed");
  EXPECT_EQ(empty["error"], "所选范围内没有有正文的章节");
}

// "同时标记为定稿" marks a chapter final only once its summary and its
// extraction have both succeeded: a chapter whose summary or extraction
// request failed stays a draft (and is named in `failed`).
TEST_F(MemoryBuildTest, MarkFinalWaitsForTheSummaryAndTheExtraction) {
  const auto ids = chapters(3);
  answerNormally([&](Ask kind, const RecordedRequest& r) -> std::optional<FakeReply> {
    if ((kind == Ask::ChapterSummary && chapterTag(r) == "1") || (kind == Ask::Extraction && chapterTag(r) == "2")) {
      return FakeReply::text(400, R"({"error":{"message":"bad request"}})");
    }
    return std::nullopt;
  });
  const Json job = build({{"markFinal", true}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["result"]["failed"].size(), 2u);
  EXPECT_EQ(call(*app, "get_chapter", {{"id", ids[0]}})["status"], "draft");  // summary failed
  EXPECT_EQ(call(*app, "get_chapter", {{"id", ids[1]}})["status"], "draft");  // extraction failed
  EXPECT_EQ(call(*app, "get_chapter", {{"id", ids[2]}})["status"], "final");
}

TEST_F(MemoryBuildTest, AFailingChapterIsNamedSkippedAndRetriedAlone) {
  const auto ids = chapters(3);
  // Chapter 2's summary fails; chapter 3's extraction request fails, which
  // would otherwise pass for "nothing to propose".
  answerNormally([&](Ask kind, const RecordedRequest& r) -> std::optional<FakeReply> {
    if ((kind == Ask::ChapterSummary && chapterTag(r) == "2") || (kind == Ask::Extraction && chapterTag(r) == "3")) {
      return FakeReply::text(400, R"({"error":{"message":"bad request"}})");
    }
    return std::nullopt;
  });

  const Json job = build(Json::object());
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(calls(), (std::vector<std::string>{"S1", "X1", "S2", "S3", "X3"}));
  const Json failed = job["result"]["failed"];
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["chapterId"], ids[1]);
  EXPECT_EQ(failed[0]["title"], "第2章");
  EXPECT_EQ(failed[0]["seqNo"], 2);
  EXPECT_NE(failed[0]["error"].get<std::string>().find("HTTP 400"), std::string::npos);
  EXPECT_EQ(failed[1]["chapterId"], ids[2]);
  EXPECT_EQ(failed[1]["error"].get<std::string>().rfind("提取设定提案失败：", 0), 0u);
  EXPECT_EQ(state()["failed"].size(), 2u);

  // Retried alone, once the service answers again; the other stays listed.
  fake.reset();
  answerNormally();
  const Json retry = build({{"retry", {ids[1]}}});
  ASSERT_EQ(retry["status"], "done") << retry.dump();
  EXPECT_EQ(calls(), (std::vector<std::string>{"S2", "X2"}));
  EXPECT_EQ(retry["result"]["total"], 1);
  ASSERT_EQ(state()["failed"].size(), 1u);
  EXPECT_EQ(state()["failed"][0]["chapterId"], ids[2]);

  // A retry while nothing has ended, or of nothing, is refused.
  EXPECT_EQ(build({{"retry", Json::array()}})["error"], "请指定要重试的章节");
}

// A pause or a stop ends the request in flight (the job's cancellation
// reaches the model call) and leaves its chapter to do: never failed, never
// counted as built, and no further request (no book summary) is made.
TEST_F(MemoryBuildTest, PauseAndStopEndTheRequestInFlightAndLeaveItsChapterToDo) {
  chapters(8);
  // The author pauses while chapter 6 is summarised, and after resuming
  // (chapter 6 is asked for again) stops while chapter 7 is.
  std::atomic<bool> pausedOnce{false};
  answerNormally([&](Ask kind, const RecordedRequest& r) -> std::optional<FakeReply> {
    const char* command = chapterTag(r) == "6" && !pausedOnce.exchange(true) ? "pause_memory_build"
                          : chapterTag(r) == "7"                             ? "stop_memory_build"
                                                                             : nullptr;
    if (kind == Ask::ChapterSummary && command) {
      auto done = commandRegistry().invoke(*app, command, Json::object());
      EXPECT_TRUE(done.ok()) << done.error();
    }
    return std::nullopt;
  });

  const Json paused = build(Json::object());
  ASSERT_EQ(paused["status"], "done") << paused.dump();
  EXPECT_EQ(paused["result"]["status"], "paused");
  EXPECT_TRUE(paused["result"]["failed"].empty());
  EXPECT_EQ(paused["result"]["built"], 5);
  const std::vector<std::string> firstPart{"S1", "X1", "S2", "X2", "S3", "X3", "S4", "X4", "S5", "X5", "S6"};
  EXPECT_EQ(calls(), firstPart);
  EXPECT_EQ(state()["next"], 5);

  const Json stopped = build({{"resume", true}});
  EXPECT_EQ(stopped["status"], "cancelled");
  std::vector<std::string> all = firstPart;
  for (const char* c : {"S6", "X6", "S7"}) all.push_back(c);
  EXPECT_EQ(calls(), all);
  EXPECT_EQ(state()["status"], "cancelled");
  EXPECT_EQ(state()["next"], 6);
  EXPECT_TRUE(state()["failed"].empty());
  EXPECT_EQ(build({{"resume", true}})["error"], "没有可继续的记忆建立任务");
}

// With a service that accepts the request and never answers, a pause or a
// stop ends the job within moments (not at the transport's idle time-out),
// and the chapter is left to do rather than failed.
TEST_F(MemoryBuildTest, AServiceThatNeverAnswersDoesNotHoldUpAPauseOrAStop) {
  for (const char* command : {"pause_memory_build", "stop_memory_build"}) {
    SCOPED_TRACE(command);
    fake.reset();
    call(*app, "discard_memory_build", {{"projectId", projectId}});
    if (chapterIds.empty()) chapterIds = chapters(3);
    std::atomic<bool> waiting{false};
    answerNormally([&](Ask kind, const RecordedRequest& r) -> std::optional<FakeReply> {
      if (kind != Ask::ChapterSummary || chapterTag(r) != "2") return std::nullopt;
      waiting = true;
      FakeReply never = textReply("不会送到");
      never.stallAfter = 0;  // headers, then nothing until the server stops
      return never;
    });
    auto started = commandRegistry().invoke(*app, "start_memory_build", {{"projectId", projectId}});
    ASSERT_TRUE(started.ok()) << started.error();
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the request is in flight

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(commandRegistry().invoke(*app, command, Json::object()).ok());
    const Json job = tasksOf(*app).waitFor((*started)["id"].get<std::string>());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));

    const Json stored = state();
    EXPECT_EQ(stored["status"], std::string(command) == "pause_memory_build" ? "paused" : "cancelled") << job.dump();
    EXPECT_TRUE(stored["failed"].empty()) << stored.dump();
    EXPECT_EQ(stored["built"], 1);
    EXPECT_EQ(stored["next"], 1);  // chapter 2 is still to do
  }
}

TEST_F(MemoryBuildTest, TheDailyLimitPausesTheRunAtTheNextChapterWithItsReasonUntilRaised) {
  chapters(4);
  // The limit is set (and reached) while chapter 2 is summarised: chapter 2
  // is finished, chapter 3 is not begun.
  answerNormally([&](Ask kind, const RecordedRequest& r) -> std::optional<FakeReply> {
    if (kind == Ask::ChapterSummary && chapterTag(r) == "2") call(*app, "set_usage_limits", {{"dailyTokens", 1}});
    return std::nullopt;
  });
  const Json paused = build(Json::object());
  ASSERT_EQ(paused["status"], "done") << paused.dump();
  EXPECT_EQ(paused["result"]["status"], "paused");
  EXPECT_EQ(calls(), (std::vector<std::string>{"S1", "X1", "S2", "X2"}));
  const std::string reason = paused["result"]["note"];
  EXPECT_EQ(reason.rfind("今日已用 ", 0), 0u) << reason;
  EXPECT_NE(reason.find("，上限 1 tokens，已暂停"), std::string::npos) << reason;
  EXPECT_EQ(state()["status"], "paused");
  EXPECT_EQ(state()["next"], 2);
  EXPECT_EQ(state()["pauseReason"], reason);
  // Every request of the run is counted as the memory build's, per chapter.
  const Json kinds = queryRows(*app->db, "SELECT DISTINCT kind FROM usage ORDER BY kind").value();
  EXPECT_EQ(kinds, (Json{{{"kind", "memory_build"}}}));

  // Still over the limit: resuming pauses again at once.
  EXPECT_EQ(build({{"resume", true}})["result"]["status"], "paused");
  EXPECT_EQ(calls().size(), 4u);
  call(*app, "set_usage_limits", {{"dailyTokens", nullptr}});
  const Json resumed = build({{"resume", true}});
  EXPECT_EQ(resumed["result"]["status"], "done");
  const auto all = calls();
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.begin() + 6), (std::vector<std::string>{"S3", "X3"}));
  EXPECT_EQ(state()["status"], "done");
  EXPECT_FALSE(state().contains("pauseReason"));
}

TEST_F(MemoryBuildTest, TheEstimateIsPricedAndTheRunsOwnLimitPausesIt) {
  chapters(3);
  const std::string model = call(*app, "list_providers")["providers"][0]["chat_model"];
  call(*app, "set_model_prices", {{"models", {{model, {{"input", 2}, {"output", 8}}}}}});
  call(*app, "set_usage_limits", {{"dailyTokens", 100}});
  const Json estimate = call(*app, "estimate_memory_build", {{"projectId", projectId}});
  const double expected = (estimate["inputTokens"].get<double>() * 2 + estimate["outputTokens"].get<double>() * 8) / 1e6;
  EXPECT_NEAR(estimate["cost"]["cost"].get<double>(), expected, 1e-6);
  EXPECT_EQ(estimate["cost"]["remainingTokens"], 100);
  EXPECT_EQ(estimate["cost"]["warning"], "预计用量超出限额（今日剩余 100 tokens），达到上限时任务会暂停");

  // A run limit below one chapter's cost: the first chapter is built, the
  // run pauses before the second.
  call(*app, "set_usage_limits", {{"dailyTokens", nullptr}, {"memoryBuildCost", 0.000001}});
  const Json paused = build(Json::object());
  EXPECT_EQ(paused["result"]["status"], "paused");
  EXPECT_EQ(calls(), (std::vector<std::string>{"S1", "X1"}));
  const std::string note = paused["result"]["note"];
  EXPECT_EQ(note.rfind("本次建立记忆已花费 ¥", 0), 0u) << note;
}

TEST_F(MemoryBuildTest, ThreeFailuresInARowPauseTheRun) {
  chapters(5);
  answerNormally([](Ask kind, const RecordedRequest&) -> std::optional<FakeReply> {
    if (kind == Ask::ChapterSummary) return FakeReply::text(400, R"({"error":{"message":"bad request"}})");
    return std::nullopt;
  });
  const Json job = build(Json::object());
  ASSERT_EQ(job["status"], "done");
  EXPECT_EQ(job["result"]["status"], "paused");
  EXPECT_EQ(job["result"]["failed"].size(), 3u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"S1", "S2", "S3"}));
  EXPECT_EQ(state()["next"], 3);
}

TEST_F(MemoryBuildTest, ARunStoppedMidwayResumesInANewAppWhereItStopped) {
  const auto ids = chapters(4);
  std::atomic<bool> inThird{false};
  answerNormally([&](Ask kind, const RecordedRequest& r) -> std::optional<FakeReply> {
    if (kind == Ask::ChapterSummary && chapterTag(r) == "3") {
      inThird = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  });
  auto started = commandRegistry().invoke(*app, "start_memory_build", {{"projectId", projectId}});
  ASSERT_TRUE(started.ok());
  while (!inThird) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  app.reset();  // the program closes mid-chapter: its request ends, and the chapter is left to do

  // A process that died outright leaves its run marked running.
  app = fileApp(dir.path());
  Json stored = Json::parse(call(*app, "kv_get", {{"key", "memory_build." + projectId}}).get<std::string>());
  EXPECT_EQ(stored["status"], "paused");
  EXPECT_EQ(stored["next"], 2);
  EXPECT_TRUE(stored["failed"].empty());
  stored["status"] = "running";
  call(*app, "kv_set", {{"key", "memory_build." + projectId}, {"value", stored.dump()}});
  const Json offer = state();
  EXPECT_EQ(offer["status"], "paused");
  EXPECT_EQ(offer["interrupted"], true);
  EXPECT_EQ(offer["total"], 4);
  // Offered on every page, the bookshelf included: the run with its book's
  // title; another book's finished run is not.
  const std::string other = call(*app, "create_project", {{"title", "别的书"}})["id"];
  call(*app, "kv_set", {{"key", "memory_build." + other},
                        {"value", Json{{"projectId", other}, {"chapterIds", Json::array()}, {"status", "done"}}.dump()}});
  const Json waiting = call(*app, "list_resumable_memory_builds");
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting[0]["projectId"], projectId);
  EXPECT_EQ(waiting[0]["projectTitle"], call(*app, "list_projects").back()["title"]);
  EXPECT_EQ(waiting[0]["interrupted"], true);
  EXPECT_EQ(waiting[0]["next"], 2);

  fake.reset();
  answerNormally();
  const Json resumed = build({{"resume", true}});
  ASSERT_EQ(resumed["status"], "done") << resumed.dump();
  EXPECT_EQ(calls(), (std::vector<std::string>{"S3", "X3", "S4", "X4"}));
  EXPECT_EQ(resumed["result"]["done"], 4);
  EXPECT_EQ(proposals("pending").size(), 4u);
  EXPECT_EQ(build({{"resume", true}})["error"], "没有可继续的记忆建立任务");
  EXPECT_TRUE(call(*app, "list_resumable_memory_builds").empty());
}

TEST_F(MemoryBuildTest, AnOlderOrEditedStoredRunResumesWithDefaultsOrSaysWhyNot) {
  const auto ids = chapters(2);
  const std::string key = "memory_build." + projectId;
  // An older build's run: no position, counts, timings or failures.
  call(*app, "kv_set", {{"key", key}, {"value", Json{{"chapterIds", ids}, {"status", "paused"}}.dump()}});
  EXPECT_EQ(state()["next"], 0);
  const Json resumed = build({{"resume", true}});
  ASSERT_EQ(resumed["status"], "done") << resumed.dump();
  EXPECT_EQ(calls(), (std::vector<std::string>{"S1", "X1", "S2", "X2"}));
  EXPECT_EQ(state()["built"], 2);

  // A chapter list that is not ids: the state, a resume and a retry say so;
  // the run can still be forgotten.
  call(*app, "kv_set", {{"key", key}, {"value", R"({"chapterIds":[1,2],"next":"x","status":"paused"})"}});
  const std::string why = "已保存的记忆建立进度无法读取：章节列表中有无效的章节标识，请放弃这次进度后重新建立";
  auto shown = commandRegistry().invoke(*app, "memory_build_state", {{"projectId", projectId}});
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), why);
  EXPECT_EQ(build({{"resume", true}})["error"], why);
  EXPECT_EQ(build({{"retry", Json::array({ids[0]})}})["error"], why);
  call(*app, "discard_memory_build", {{"projectId", projectId}});
  EXPECT_TRUE(state().is_null());
}

}  // namespace
}  // namespace qn::test
