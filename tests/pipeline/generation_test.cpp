// Chapter generation end to end through the task runner and the fake model
// service: the prompt, the parallel checks, the single correction, failing
// paths, a failed correction, cancellation, and applying with a snapshot.
#include <chrono>
#include <map>
#include <thread>

#include "pipeline/output_budget.h"
#include "pipeline/pipeline_tasks.h"
#include "common/text_measures.h"
#include "pipeline_fixture.h"
#include "support/sql_rows.h"

namespace qn::test {
namespace {

using namespace std::chrono_literals;

// Generation requests are told apart by a phrase in their system message. Check requests are
// recognised by isCheckRequest instead.
bool isGeneration(const RecordedRequest& r) {
  return messageOf(r, "system").find("资深网络小说代笔者") != std::string::npos;
}

// Keeps generation requests in recorded order, so index 0 is the first draft and 1 the correction.
std::vector<RecordedRequest> generationRequests(const FakeModelService& fake) {
  std::vector<RecordedRequest> out;
  for (auto& r : fake.requests(FakeRoute::Chat)) {
    if (isGeneration(r)) out.push_back(std::move(r));
  }
  return out;
}

// Counts check requests across every round of checks.
size_t checkRequestCount(const FakeModelService& fake) {
  size_t n = 0;
  for (const auto& r : fake.requests(FakeRoute::Chat)) n += isCheckRequest(r) ? 1 : 0;
  return n;
}

// Wraps text as a one-chunk streamed reply.
FakeReply textReply(const std::string& text) { return openAiStream({text}); }

// ch1 supplies the recent chapter text in the prompt. ch2 is the chapter generated, and it has an
// outline.
class GenerationTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    useFakeProvider();
    // Its body should show up in the prompt's recent-chapters section.
    ch1 = addChapter(1, "山门", "林川在山门前站了一夜。");
    ch2 = addChapter(2, "下山", "旧的正文。");
    setOutline(ch2, "林川下山", "遇见赵四");
  }

  // Material for all three check paths.
  void addBible() {
    addCharacter("林川", {{"current_state", {{"年龄", "十七"}}}});
    addWorld("灵气守恒", "规则", "灵气不会凭空产生。");
  }

  Json generate() { return runTask("start_generation", {{"projectId", projectId}, {"chapterId", ch2}}); }
  Json state() { return call(*app, "pipeline_state", {{"projectId", projectId}})["generation"]; }
  std::string content(const std::string& id) { return call(*app, "get_chapter", {{"id", id}})["content"]; }
  Json snapshots(const std::string& id) { return call(*app, "list_snapshots", {{"chapterId", id}}); }

  std::string ch1, ch2;
};

TEST_F(GenerationTest, HighFindingTriggersExactlyOneCorrection) {
  addBible();
  // These two counters record how many check requests were open at once.
  std::atomic<int> inflight{0}, maxInflight{0};
  fake.setHandler(FakeRoute::Chat, [&](const RecordedRequest& r) {
    const std::string system = messageOf(r, "system");
    const std::string user = messageOf(r, "user");
    if (isCheckRequest(r)) {
      const int now = ++inflight;
      // compare_exchange_weak reloads m on failure. The loop ends once maxInflight is at least
      // now, so the largest count seen survives.
      for (int m = maxInflight; now > m && !maxInflight.compare_exchange_weak(m, now);) {
      }
      std::this_thread::sleep_for(150ms);
      --inflight;
      // The first draft contains a marker that the correction lacks, so each path can answer
      // differently in the two rounds of checks.
      const bool first = user.find("第一稿") != std::string::npos;
      if (system.find("时间线检查器") != std::string::npos) {
        return textReply(first ? "```json\n[{\"severity\":\"high\",\"description\":\"年龄写错\",\"location\":\"十八岁\"},]\n```"
                               : "[{\"severity\":\"high\",\"description\":\"仍有出入\"}]");
      }
      if (system.find("人物一致性检查器") != std::string::npos) {
        return textReply("发现如下：[{\"severity\":\"low\",\"description\":\"语气偏软\"}]");
      }
      return textReply("[]");
    }
    if (user.find("<<<一致性修正要求>>>") != std::string::npos) {
      return openAiStream({"修正稿：", "林川十七岁下山。"});
    }
    return openAiStream({"第一稿：", "林川十八岁下山。"});
  });

  const Json job = generate();
  ASSERT_EQ(job["status"], "done") << job.dump();
  const Json& result = job["result"];
  EXPECT_EQ(result["text"], "修正稿：林川十七岁下山。");
  EXPECT_TRUE(result["retriedOnce"].get<bool>());
  // The second check's findings, in path order.
  ASSERT_EQ(result["conflicts"].size(), 2u);
  // The description is renamed issue, a missing location becomes null, and source names the check
  // path.
  EXPECT_EQ(result["conflicts"][0], Json({{"severity", "high"}, {"issue", "仍有出入"}, {"location", nullptr}, {"source", "时间线"}}));
  EXPECT_EQ(result["conflicts"][1]["source"], "人物一致性");

  const auto gens = generationRequests(fake);
  // The second check still finds a high conflict, yet no second correction is sent.
  ASSERT_EQ(gens.size(), 2u);  // never a second correction
  const Json firstBody = gens[0].json();
  EXPECT_DOUBLE_EQ(firstBody["temperature"].get<double>(), 0.75);
  EXPECT_EQ(firstBody["max_tokens"], 8192);
  const std::string user = messageOf(gens[0], "user");
  EXPECT_EQ(user.find("<<<本章细纲与关键细节>>>\n【本章细纲】\n林川下山"), 0u);
  EXPECT_NE(user.find("<<<最近章节全文>>>\n《第1章 山门》\n林川在山门前站了一夜。"), std::string::npos);
  EXPECT_NE(user.find("<<<出场人物卡与关系>>>"), std::string::npos);
  EXPECT_NE(user.find("<<<相关世界观条目>>>\n【规则·灵气守恒】"), std::string::npos);
  EXPECT_DOUBLE_EQ(gens[1].json()["temperature"].get<double>(), 0.6);
  // The correction prompt is the first prompt plus a numbered list of only the high findings of
  // the first check. The low one is not listed.
  EXPECT_EQ(messageOf(gens[1], "user"),
            user + "\n\n<<<一致性修正要求>>>\n你上一次的输出存在以下与设定矛盾之处，请重新撰写本章正文，务必消除这些矛盾：\n"
                   "1. 年龄写错\n仍然只输出完整正文。");

  // Six check requests: three paths times two rounds.
  EXPECT_EQ(checkRequestCount(fake), 6u);
  EXPECT_GE(maxInflight.load(), 3);  // the three paths ran side by side
  for (const auto& r : fake.requests(FakeRoute::Chat)) {
    if (!isCheckRequest(r)) continue;
    EXPECT_DOUBLE_EQ(r.json()["temperature"].get<double>(), 0.1);
    EXPECT_EQ(r.json()["max_tokens"], 512);
  }

  const Json s = state();
  EXPECT_EQ(s["progress"]["state"], "awaiting_review");
  EXPECT_EQ(s["progress"]["message"], "已自动重写一次并完成检查，请审阅");
  EXPECT_EQ(s["result"], "修正稿：林川十七岁下山。");
  // The preview shows only the correction's text, not the first draft followed by it.
  EXPECT_EQ(s["stream"], "修正稿：林川十七岁下山。");  // the preview restarted for the correction
  EXPECT_EQ(content(ch2), "旧的正文。");               // nothing written without the author
}

// One path fails with 500, one answers in prose and one gives a medium finding. Only that finding
// is reported, and with no high finding there is no correction.
TEST_F(GenerationTest, FailingOrUnreadableChecksNeverBlock) {
  addBible();
  fake.setHandler(FakeRoute::Chat, [&](const RecordedRequest& r) {
    const std::string system = messageOf(r, "system");
    if (system.find("时间线检查器") != std::string::npos) {
      return FakeReply::text(500, "{\"error\":{\"message\":\"boom\"}}");
    }
    if (system.find("人物一致性检查器") != std::string::npos) return textReply("我觉得没有问题。");
    if (system.find("设定与伏笔检查器") != std::string::npos) {
      return textReply("[{\"severity\":\"medium\",\"description\":\"灵气来源不明\",\"location\":\"灵气\"}]");
    }
    return openAiStream({"林川下山，灵气充盈。"});
  });
  const Json job = generate();
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_FALSE(job["result"]["retriedOnce"].get<bool>());
  ASSERT_EQ(job["result"]["conflicts"].size(), 1u);
  EXPECT_EQ(job["result"]["conflicts"][0]["severity"], "medium");
  EXPECT_EQ(generationRequests(fake).size(), 1u);
  EXPECT_EQ(state()["progress"]["message"], "生成完成，请审阅");
}

// With no timeline entry (only ages) and no rule entry (only a faction's
// state) the first part of the material is empty; the prompts still carry
// the line feed that separates the two parts.
TEST_F(GenerationTest, CheckPromptsKeepTheirShapeWhenTheFirstPartIsEmpty) {
  // The age line is the only timeline material, and the faction's state the only rule material.
  addCharacter("林川", {{"current_state", {{"年龄", "十七"}}}});
  addWorld("青云宗", "势力", "正道大宗", "被魔道围困");
  fake.setHandler(FakeRoute::Chat, [&](const RecordedRequest& r) {
    return isCheckRequest(r) ? textReply("[]") : openAiStream({"林川下山。"});
  });
  ASSERT_EQ(generate()["status"], "done");
  std::map<std::string, std::string> users;
  for (const auto& r : fake.requests(FakeRoute::Chat)) {
    const std::string system = messageOf(r, "system");
    if (system.find("时间线检查器") != std::string::npos) users["timeline"] = messageOf(r, "user");
    if (system.find("设定与伏笔检查器") != std::string::npos) users["rules"] = messageOf(r, "user");
  }
  EXPECT_EQ(users["timeline"], "【已知时间线数据】\n\n【林川·年龄相关】年龄:十七\n\n【本章正文】\n林川下山。");
  EXPECT_EQ(users["rules"],
            "【世界观规则与状态】\n\n【势力状态·青云宗】被魔道围困\n\n【未回收伏笔清单】\n（当前无已埋伏笔）\n\n"
            "【本章正文】\n林川下山。");
}

TEST_F(GenerationTest, FailedCorrectionKeepsTheFirstChapter) {
  addBible();
  // Both a service error and a whitespace-only stream count as a failed correction.
  for (const FakeReply& correction : {FakeReply::text(500, "{\"error\":{\"message\":\"overloaded\"}}"),
                                      openAiStream({"  ", "\n"})}) {
    fake.reset();
    fake.setHandler(FakeRoute::Chat, [&](const RecordedRequest& r) {
      if (isCheckRequest(r)) {
        if (messageOf(r, "system").find("时间线检查器") == std::string::npos) return textReply("[]");
        return textReply("[{\"severity\":\"high\",\"description\":\"年龄写错\"}]");
      }
      if (messageOf(r, "user").find("<<<一致性修正要求>>>") != std::string::npos) return correction;
      return openAiStream({"第一稿正文。"});
    });
    // Each case resets the fake, so the two-request count below is per case.
    const Json job = generate();
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["result"]["text"], "第一稿正文。");
    EXPECT_FALSE(job["result"]["retriedOnce"].get<bool>());
    EXPECT_TRUE(job["result"]["correctionError"].is_string());
    ASSERT_EQ(job["result"]["conflicts"].size(), 1u);
    EXPECT_EQ(job["result"]["conflicts"][0]["issue"], "年龄写错");
    const Json s = state();
    EXPECT_EQ(s["result"], "第一稿正文。");
    EXPECT_NE(s["progress"]["message"].get<std::string>().find("自动重写失败"), std::string::npos);
    EXPECT_EQ(generationRequests(fake).size(), 2u);
  }
}

TEST_F(GenerationTest, CancelMidStreamIsAQuietStopAndThePartCanBeAdopted) {
  FakeReply stalled = openAiStream({"第一段。", "第二段。"});
  stalled.stallAfter = 2;  // the role chunk and "第一段。", then nothing
  fake.enqueue(FakeRoute::Chat, stalled);
  auto started = commandRegistry().invoke(*app, "start_generation", {{"projectId", projectId}, {"chapterId", ch2}});
  ASSERT_TRUE(started.ok()) << started.error();
  // Polls up to 500 times at 10 ms for the preview to reach the first part.
  for (int i = 0; i < 500 && state()["stream"] != "第一段。"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(state()["stream"], "第一段。");
  call(*app, "cancel_task", {{"kind", "generation"}});
  const Json job = tasksOf(*app).waitFor((*started)["id"].get<std::string>());
  EXPECT_EQ(job["status"], "cancelled");
  EXPECT_EQ(job["error"], "已取消");
  EXPECT_EQ(job["errorKind"], "Cancelled");

  Json s = state();
  EXPECT_FALSE(s["running"].get<bool>());
  EXPECT_EQ(s["progress"], Json({{"state", "idle"}, {"message", "已取消"}}));
  EXPECT_TRUE(s["result"].is_null());
  // Adopting is refused for another project, and the partial text is kept for the right one.
  EXPECT_EQ(callError(*app, "adopt_partial_generation", {{"projectId", "other"}}),
            "该生成内容属于其他项目，请回到原项目后再采纳");
  s = call(*app, "adopt_partial_generation", {{"projectId", projectId}});
  EXPECT_EQ(s["result"], "第一段。");
  // The count 4 is the number of characters in the adopted text.
  EXPECT_EQ(s["progress"]["message"], "已采纳中断前生成的内容（4 字），请审阅");
}

// A stream the connection cut after some text: the job fails as the model
// service's failure, with the text that had arrived (the page offers to use
// it), told apart from a refusal of the job's arguments.
TEST_F(GenerationTest, AFailedJobKeepsItsKindAndACutStreamsText) {
  // The stream has no usage chunk and no end marker, and the connection is then reset.
  FakeReply cut = openAiStream({"青石镇", "的灵气"}, {.usage = false, .done = OpenAiStreamOptions::Done::None});
  cut.reset = true;
  fake.enqueue(FakeRoute::Chat, cut);
  Json job = generate();
  ASSERT_EQ(job["status"], "failed") << job.dump();
  EXPECT_EQ(job["errorKind"], "Service");
  EXPECT_EQ(job["partialText"], "青石镇的灵气");
  EXPECT_EQ(state()["progress"], Json({{"state", "error"}, {"message", job["error"]}}));
  EXPECT_EQ(state()["stream"], "青石镇的灵气");

  // An unknown apply mode is a refusal of the arguments: InvalidArgument, with no partial text.
  job = runTask("start_generation", {{"projectId", projectId}, {"chapterId", ch2}, {"apply", "merge"}});
  EXPECT_EQ(job["error"], "未知的应用方式: merge");
  EXPECT_EQ(job["errorKind"], "InvalidArgument");
  EXPECT_FALSE(job.contains("partialText"));
}

TEST_F(GenerationTest, ApplyReplacesOrAppendsAfterASnapshot) {
  fake.setDefaultChatText("新的正文。");
  // Another project current: the result is discarded, nothing is written.
  ASSERT_EQ(generate()["status"], "done");
  // Applying while another project is current discards the result instead of writing it.
  EXPECT_EQ(callError(*app, "apply_generation", {{"projectId", "other"}, {"mode", "replace"}}),
            pipeline::kOtherProjectDiscarded);
  EXPECT_EQ(state()["progress"]["state"], "error");
  // After the discard there is nothing left to apply.
  EXPECT_EQ(callError(*app, "apply_generation", {{"projectId", projectId}, {"mode", "replace"}}),
            "没有待应用的生成结果");
  EXPECT_EQ(content(ch2), "旧的正文。");

  ASSERT_EQ(generate()["status"], "done");
  call(*app, "update_chapter", {{"chapter", {{"id", ch2}, {"content", "作者刚改过的正文。\n"}}}});
  Json applied = call(*app, "apply_generation", {{"projectId", projectId}, {"mode", "append"}});
  // Append puts a blank line between the stored body and the new text. The stored body already
  // ends in one line feed, so one more is added.
  EXPECT_EQ(applied["content"], "作者刚改过的正文。\n\n新的正文。");
  EXPECT_EQ(content(ch2), "作者刚改过的正文。\n\n新的正文。");
  EXPECT_EQ(snapshots(ch2)[0]["label"], "AI 生成追加前");
  EXPECT_EQ(snapshots(ch2)[0]["content"], "作者刚改过的正文。\n");  // the body as stored, not at the start
  EXPECT_EQ(state()["progress"]["state"], "saved");
  EXPECT_EQ(state()["progress"]["message"], "已追加到正文末尾");

  // A third generation is applied as a replace. It takes a second snapshot, which lists first.
  ASSERT_EQ(generate()["status"], "done");
  applied = call(*app, "apply_generation", {{"projectId", projectId}, {"mode", "replace"}});
  EXPECT_EQ(content(ch2), "新的正文。");
  EXPECT_EQ(snapshots(ch2)[0]["label"], "AI 生成替换前");
  EXPECT_EQ(snapshots(ch2).size(), 2u);
}

// With apply in the arguments, the job itself writes the result, and the applied chapter comes
// back in the result.
TEST_F(GenerationTest, AScriptCanApplyTheResultInTheSameJob) {
  fake.setDefaultChatText("新的正文。");
  Json job = runTask("start_generation", {{"projectId", projectId}, {"chapterId", ch2}, {"apply", "append"}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["result"]["applied"]["content"], "旧的正文。\n\n新的正文。");
  EXPECT_EQ(content(ch2), "旧的正文。\n\n新的正文。");
  EXPECT_EQ(snapshots(ch2)[0]["label"], "AI 生成追加前");
}

TEST_F(GenerationTest, NoOverwriteWithoutItsSnapshot) {
  fake.setDefaultChatText("新的正文。");
  // The trigger makes every snapshot insert abort with the given message.
  ASSERT_TRUE(app->db->exec("CREATE TRIGGER no_snapshots BEFORE INSERT ON chapter_snapshots "
                            "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END").ok());
  ASSERT_EQ(generate()["status"], "done");
  EXPECT_EQ(callError(*app, "apply_generation", {{"projectId", projectId}, {"mode", "replace"}}),
            "保存失败：磁盘已满");
  EXPECT_EQ(content(ch2), "旧的正文。");
  EXPECT_EQ(state()["result"], "新的正文。");  // kept for another try
  // Appending loses nothing and goes ahead.
  call(*app, "apply_generation", {{"projectId", projectId}, {"mode", "append"}});
  EXPECT_EQ(content(ch2), "旧的正文。\n\n新的正文。");
}

// A replace on a stale revision is refused before any snapshot is taken.
TEST_F(GenerationTest, ApplyIsOneTransactionOnTheEditorsRevision) {
  fake.setDefaultChatText("新的正文。");
  ASSERT_EQ(generate()["status"], "done");
  // seen is the revision this page read before the other page's save.
  const int64_t seen = call(*app, "get_chapter", {{"id", ch2}})["revision"];
  // Another page saves an edit after this page read the chapter.
  call(*app, "update_chapter", {{"chapter", {{"id", ch2}, {"content", "另一页面的修改。"}}}});
  const std::string refusal = callError(
      *app, "apply_generation", {{"projectId", projectId}, {"mode", "replace"}, {"baseRevision", seen}});
  EXPECT_EQ(refusal.rfind("【版本冲突】", 0), 0u) << refusal;
  EXPECT_EQ(content(ch2), "另一页面的修改。");
  EXPECT_TRUE(snapshots(ch2).empty());
  EXPECT_EQ(state()["result"], "新的正文。");  // kept for another try

  // The write failing after the snapshot takes the snapshot back with it.
  ASSERT_TRUE(app->db->exec("CREATE TRIGGER no_writes BEFORE UPDATE OF content ON chapters "
                            "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END").ok());
  // The snapshot and the write fail together, so no snapshot is left behind.
  EXPECT_EQ(callError(*app, "apply_generation", {{"projectId", projectId}, {"mode", "replace"}}),
            "保存失败：磁盘已满");
  EXPECT_TRUE(snapshots(ch2).empty());
  ASSERT_TRUE(app->db->exec("DROP TRIGGER no_writes").ok());

  const Json applied = call(*app, "apply_generation",
                            {{"projectId", projectId}, {"mode", "replace"}, {"baseRevision", seen + 1}});
  // The other page's save moved the revision to seen + 1, and this apply moves it to seen + 2.
  EXPECT_EQ(applied["chapter"]["revision"], seen + 2);
  EXPECT_EQ(content(ch2), "新的正文。");
  EXPECT_EQ(snapshots(ch2)[0]["content"], "另一页面的修改。");
}

// An empty body gets no separator, and nothing is lost, so no snapshot is taken.
TEST_F(GenerationTest, AppendToAnEmptyChapterTakesNoSnapshot) {
  fake.setDefaultChatText("新的正文。");
  call(*app, "update_chapter", {{"chapter", {{"id", ch2}, {"content", ""}}}});
  ASSERT_EQ(generate()["status"], "done");
  call(*app, "apply_generation", {{"projectId", projectId}, {"mode", "append"}});
  EXPECT_EQ(content(ch2), "新的正文。");
  EXPECT_TRUE(snapshots(ch2).empty());
}

// 400 long lines in ch1 make the prompt large enough that the output budget must shrink.
TEST_F(GenerationTest, RequestFitsASmallWindow) {
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "林川在山道上走了很久很久，风一直吹。\n";
  call(*app, "update_chapter", {{"chapter", {{"id", ch1}, {"content", longText}}}});
  removeProviders();
  useFakeProvider(false, 8192);
  fake.setDefaultChatText("正文。");
  ASSERT_EQ(generate()["status"], "done");
  const auto gens = generationRequests(fake);
  ASSERT_EQ(gens.size(), 1u);
  // max_tokens takes whatever the window leaves after the estimated prompt: system plus user plus
  // the per-message overhead.
  const int64_t maxTokens = gens[0].json()["max_tokens"];
  const int64_t prompt = pipeline::estimateTokens(messageOf(gens[0], "system")) +
                         pipeline::estimateTokens(messageOf(gens[0], "user")) + pipeline::kMessageOverheadTokens;
  EXPECT_LT(maxTokens, 8192);
  EXPECT_EQ(maxTokens + prompt, 8192);
  EXPECT_GE(maxTokens, pipeline::kMinOutputTokens);
}

TEST_F(GenerationTest, PromptThatLeavesNoRoomIsNotSent) {
  removeProviders();
  // A 1200-token window leaves too little room for the minimum output, so the request is never
  // sent.
  useFakeProvider(false, 1200);
  const Json job = generate();
  EXPECT_EQ(job["status"], "failed");
  EXPECT_NE(job["error"].get<std::string>().find("提示内容过长"), std::string::npos);
  EXPECT_TRUE(generationRequests(fake).empty());
  EXPECT_EQ(state()["progress"]["state"], "error");
}

// A chapter of another book is refused, and so is a run with no provider; neither sends a chat
// request.
TEST_F(GenerationTest, StartRefusesAChapterOfAnotherBookOrNoProvider) {
  const std::string other = call(*app, "create_project", {{"title", "另一本"}})["id"];
  Json job = runTask("start_generation", {{"projectId", other}, {"chapterId", ch2}});
  EXPECT_EQ(job["status"], "failed");
  removeProviders();
  job = generate();
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["error"], "未配置 LLM Provider，请到「设置」添加");
  EXPECT_TRUE(fake.requests(FakeRoute::Chat).empty());
}

}  // namespace
}  // namespace qn::test

namespace qn::test {
namespace {

TEST_F(GenerationTest, PastTheDailyLimitAGenerationAsksOnceAndRunsWhenTheAuthorSaysYes) {
  // One generation spends the day's tokens; each request is counted for the
  // generation's book and chapter, under its own kind.
  ASSERT_EQ(generate()["status"], "done");
  // Usage rows of kind generation carry the book and chapter they were spent on.
  const Json rows = queryRows(*app->db, "SELECT DISTINCT project_id, chapter_id FROM usage WHERE kind = 'generation'").value();
  EXPECT_EQ(rows, (Json{{{"project_id", projectId}, {"chapter_id", ch2}}}));
  call(*app, "set_usage_limits", {{"dailyTokens", 10}});

  const size_t sent = fake.requests(FakeRoute::Chat).size();
  // Past the limit, the start is refused as InvalidArgument before the job runs, and the message
  // asks whether to go on.
  auto refused = commandRegistry().invoke(*app, "start_generation", {{"projectId", projectId}, {"chapterId", ch2}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(refused.error().rfind("今日用量已达上限（今日已用 ", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("，仍要继续吗？"), std::string::npos);
  EXPECT_EQ(fake.requests(FakeRoute::Chat).size(), sent);  // nothing ran

  // overLimit: true is the author's yes, and the job runs and sends requests.
  const Json yes = runTask("start_generation", {{"projectId", projectId}, {"chapterId", ch2}, {"overLimit", true}});
  EXPECT_EQ(yes["status"], "done");
  EXPECT_GT(fake.requests(FakeRoute::Chat).size(), sent);
}

}  // namespace
}  // namespace qn::test
