// The style assistants and the character designer: parsing messy answers,
// the prompts' cuts and limits, and the jobs against the fake service —
// results landing only where they belong.
#include <chrono>
#include <thread>

#include "pipeline/character_designer.h"
#include "assist/task_store.h"
#include "pipeline/review_fixture.h"
#include "style/assistant_tasks.h"
#include "style/assistants.h"
#include "style/style_draft.h"

namespace qn::test {
namespace {

using style::cleanAssistantAnswer;

TEST(StyleAnswer, MessyAnswersAreCleaned) {
  // The text around the JSON object is skipped, and the object's fields are filtered one by one.
  const auto a = cleanAssistantAnswer(
      "好的！下面是风格：\n{\"excerpts\":[{\"scene\":\"独白\",\"text\":\"  夜很深。 \"},"
      "{\"scene\":\"动作\",\"text\":\"   \"},{\"scene\":\"环境\",\"text\":\"雨落。\"},{\"text\":3}],"
      "\"rules\":[\" 第三人称 \",\"\",\"禁用网络用语\",7,\"b\",\"c\",\"d\",\"e\"]}\n希望有帮助。");
  // Two of the four excerpts survive: blank and non-string texts are dropped, the rest are
  // trimmed, the unknown scene 独白 becomes 对话, and 环境 is kept.
  ASSERT_EQ(a.excerpts.size(), 2u);
  EXPECT_EQ(a.excerpts[0].text, "夜很深。");
  EXPECT_EQ(a.excerpts[0].scene, "对话");
  EXPECT_EQ(a.excerpts[1].scene, "环境");
  // Rules keep their spaces but lose the empty string and the number. Only the first five of the
  // six left are kept.
  EXPECT_EQ(a.rules, (std::vector<std::string>{" 第三人称 ", "禁用网络用语", "b", "c", "d"}));

  // An answer that starts with an array is read as an array: no excerpts.
  EXPECT_TRUE(cleanAssistantAnswer("[{\"excerpts\":[{\"scene\":\"对话\",\"text\":\"x\"}]}]").excerpts.empty());
  EXPECT_TRUE(cleanAssistantAnswer("{\"excerpts\":[{\"text\":\"未闭合").excerpts.empty());
  EXPECT_TRUE(cleanAssistantAnswer("无法完成").excerpts.empty());
}

TEST(StylePrompts, CutsAndPolishLimit) {
  // The description is cut to 1500 characters and the feedback to 500. Distilling keeps 8000
  // characters of the reference, and a rewrite keeps 300 characters of feedback.
  const auto d = style::designMessages(std::string(1600, 'd'), std::string(600, 'f'));
  EXPECT_EQ(d.user, "作者描述：" + std::string(1500, 'd') + "\n\n调整反馈：" + std::string(500, 'f'));
  EXPECT_EQ(style::distillMessages(std::string(9000, 'r')).user, "参考文本：\n" + std::string(8000, 'r'));
  EXPECT_EQ(style::rewriteMessages("动作", "原文", std::string(400, 'f')).user,
            "场景类型：动作\n原片段：\n原文\n\n调整反馈：" + std::string(300, 'f'));
  // The limit is ceil(characters × 1.6) + 500, capped at 8000. 1000 gives 1600 + 500 = 2100, and
  // 5000 gives 8500, which is capped.
  EXPECT_EQ(style::polishTokenLimit(std::string(5000, 'x')), 8000);
  EXPECT_EQ(style::polishTokenLimit(std::string(1000, 'x')), 2100);

  const Json excerpts = Json::array({{{"scene", "对话"}, {"text", "甲"}}, {{"scene", "动作"}, {"text", "乙"}},
                                     {{"scene", "心理"}, {"text", "丙"}}, {{"scene", "环境"}, {"text", "丁"}},
                                     {{"scene", "对话"}, {"text", "戊"}}});
  // Only the first four excerpts are shown, each as its scene in parentheses then its text,
  // separated by ---. With no rules a placeholder line is printed.
  EXPECT_EQ(style::polishMessages("正文内容", excerpts, {}).user,
            "范文片段：\n（对话）甲\n---\n（动作）乙\n---\n（心理）丙\n---\n（环境）丁\n\n硬性约束：\n（无）\n\n正文：\n正文内容");
  EXPECT_NE(style::polishMessages("x", excerpts, {"第三人称", "不用感叹号"}).user.find("硬性约束：\n- 第三人称\n- 不用感叹号\n"),
            std::string::npos);
}

TEST(CharacterDesigner, ParsesMessyAnswers) {
  // The code fence and the trailing comma are tolerated. Names are trimmed, entries with an empty
  // or missing name are dropped, and a missing reason becomes an empty string.
  const auto names = pipeline::parseNameCandidates(
      "候选如下：```json\n[{\"name\":\" 沈砚 \",\"reason\":\"砚台喻沉静\"},{\"name\":\"\"},{\"reason\":\"无名\"},"
      "{\"name\":\"顾长风\"},]\n```");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, Json::array({{{"name", "沈砚"}, {"reason", "砚台喻沉静"}}, {{"name", "顾长风"}, {"reason", ""}}}));
  EXPECT_FALSE(pipeline::parseNameCandidates("抱歉，我无法起名"));

  // Only non-blank fields survive, so the empty background and the whitespace-only goals are both
  // dropped.
  const auto traits = pipeline::parseReferenceTraits("设定：{\"background\":\"\",\"appearance\":\"眉目清冷\",\"goals\":\" \"}");
  ASSERT_TRUE(traits);
  EXPECT_EQ(*traits, (Json{{"appearance", "眉目清冷"}}));
  EXPECT_FALSE(pipeline::parseReferenceTraits("{\"appearance\":"));

  // Role codes become labels, and empty fields print 未知. referencePrompt trims the reference and
  // prints 未定 for an empty name.
  const auto p = pipeline::namingPrompt({"supporting", "", "", "", ""});
  EXPECT_EQ(p.user, "定位：次要角色\n外貌：未知\n性格：未知\n能力：未知\n目标：未知");
  EXPECT_EQ(pipeline::referencePrompt(" 某剑客 ", "protagonist", "").user, "参照角色：某剑客\n角色定位：主要角色\n名字：未定");
}

class AssistantJobsTest : public ReviewTest {
 protected:
  // Every chat request goes to the fake service, which answers from replies each test queues in
  // order.
  void SetUp() override {
    ReviewTest::SetUp();
    useFakeProvider();
  }
  // The draft lives on the app, so it is reset before the base fixture tears down.
  void TearDown() override {
    style::resetDraft(*app);
    ReviewTest::TearDown();
  }

  // Builds an answer in a json code fence with n action excerpts and the single rule 第三人称.
  static std::string design(int n) {
    Json ex = Json::array();
    for (int i = 0; i < n; ++i) ex.push_back({{"scene", "动作"}, {"text", "片段" + std::to_string(i)}});
    return "```json\n" + Json{{"excerpts", ex}, {"rules", {"第三人称"}}}.dump() + "\n```";
  }

  Json draft() { return style::draftView(*app); }

  // Waits until the fake service has received `n` chat requests.
  void awaitChatRequests(size_t n) {
    // Polls every 5 ms for at most 500 rounds, about 2.5 seconds, then requires the exact count,
    // so extra requests fail too.
    for (int i = 0; i < 500 && fake.requests(FakeRoute::Chat).size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(fake.requests(FakeRoute::Chat).size(), n);
  }

  // A waiting generation result in this project, as a finished run leaves it.
  void waitingResult(const std::string& text) {
    // The whole store is replaced under its mutex so nothing of an earlier run survives, and
    // startedAt 1234 marks this run.
    auto state = pipeline::pipelineStateOf(*app);
    std::lock_guard<std::mutex> lock(state->mu);
    state->generation = pipeline::GenerationStore{};
    state->generation.projectId = projectId;
    state->generation.chapterId = "ch";
    state->generation.startedAt = 1234;
    state->generation.result = text;
  }
  // Reads under the same mutex the polish job writes under.
  std::optional<std::string> result() {
    auto state = pipeline::pipelineStateOf(*app);
    std::lock_guard<std::mutex> lock(state->mu);
    return state->generation.result;
  }
};

TEST_F(AssistantJobsTest, DesignOpensOrGrowsTheDraft) {
  fake.enqueue(FakeRoute::Chat, textReply(design(2)));
  // The description is trimmed before it enters the prompt, and this first design opens a new
  // draft.
  Json job = runTask("start_style_design", {{"mode", "quick"}, {"text", " 冷峻 "}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["result"]["message"], "已生成 2 段候选片段");
  EXPECT_EQ(messageOf(fake.requests(FakeRoute::Chat)[0], "user"), "作者描述：冷峻");
  Json d = draft()["draft"];
  ASSERT_EQ(d["excerpts"].size(), 2u);
  EXPECT_EQ(d["rules"], Json::array({"第三人称"}));
  const std::string key = draft()["draftKey"];

  // Rules all blank: replaced. A real rule: kept.
  d["rules"] = Json::array({" ", ""});
  style::setDraft(*app, d);
  fake.enqueue(FakeRoute::Chat, textReply(design(1)));
  // refine-batch adds the new excerpt to the two already there and keeps the draftKey, so the
  // draft grows instead of being replaced.
  ASSERT_EQ(runTask("start_style_design", {{"mode", "refine-batch"}, {"text", "再快些"}})["status"], "done");
  EXPECT_EQ(draft()["draft"]["rules"], Json::array({"第三人称"}));
  EXPECT_EQ(draft()["draft"]["excerpts"].size(), 3u);
  EXPECT_EQ(draft()["draftKey"], key);
  const std::string batchUser = messageOf(fake.requests(FakeRoute::Chat)[1], "user");
  // Batch mode sends a fixed request for different scenes and passes the author's text as
  // feedback.
  EXPECT_EQ(batchUser, "作者描述：在现有片段基础上按反馈再生成一批不同场景的候选片段\n\n调整反馈：再快些");

  d = draft()["draft"];
  d["rules"] = Json::array({"不用感叹号"});
  style::setDraft(*app, d);
  fake.enqueue(FakeRoute::Chat, textReply(design(1)));
  ASSERT_EQ(runTask("start_style_design", {{"mode", "distill"}, {"text", "参考文本"}})["status"], "done");
  EXPECT_EQ(draft()["draft"]["rules"], Json::array({"不用感叹号"}));
}

TEST_F(AssistantJobsTest, DesignWithoutExcerptsFailsAndKeepsTheDraft) {
  // An answer that starts with an array yields no excerpts, so the job fails and no draft is
  // opened.
  fake.enqueue(FakeRoute::Chat, textReply("[{\"scene\":\"对话\",\"text\":\"数组开头\"}]"));
  const Json job = runTask("start_style_design", {{"mode", "quick"}, {"text", "随便"}});
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["error"], style::kNoValidExcerpts);
  EXPECT_EQ(draft()["draft"], nullptr);
  // A blank description asks nothing.
  EXPECT_EQ(runTask("start_style_design", {{"mode", "distill"}, {"text", "  "}})["status"], "failed");
  // The blank description failed without asking the service, so only the first request arrived.
  EXPECT_EQ(fake.requests(FakeRoute::Chat).size(), 1u);
}

TEST_F(AssistantJobsTest, ExcerptRewriteLandsOnlyInItsExcerpt) {
  // draftView gives each excerpt its own key, which the rewrite uses as its address.
  style::setDraft(*app, {{"name", "冷"}, {"excerpts", {{{"text", "甲"}, {"scene", "对话"}}, {{"text", "乙"}, {"scene", "动作"}}}}});
  Json view = draft();
  const std::string key = view["draftKey"];
  const std::string second = view["draft"]["excerpts"][1]["key"];

  // The answer is trimmed and written only into the excerpt with that key.
  fake.enqueue(FakeRoute::Chat, textReply("  乙（重写）\n"));
  Json job = runTask("start_style_refine", {{"draftKey", key}, {"excerptKey", second}, {"feedback", "再冷些"}});
  ASSERT_EQ(job["status"], "done");
  EXPECT_EQ(job["result"]["applied"], true);
  EXPECT_EQ(draft()["draft"]["excerpts"][1]["text"], "乙（重写）");
  EXPECT_EQ(draft()["draft"]["excerpts"][0]["text"], "甲");
  EXPECT_EQ(messageOf(fake.requests(FakeRoute::Chat)[0], "user"), "场景类型：动作\n原片段：\n乙\n\n调整反馈：再冷些");

  // The excerpt is removed while the rewrite runs: the answer is dropped.
  FakeReply slow = textReply("迟到的重写");
  // The header delay keeps the request in flight long enough for the test to edit the draft.
  slow.headerDelayMs = 300;
  fake.enqueue(FakeRoute::Chat, slow);
  // Invoked directly rather than through runTask, so the test can act while the job runs.
  auto started = commandRegistry().invoke(
      *app, "start_style_refine", {{"draftKey", key}, {"excerptKey", second}, {"feedback", "再改"}});
  ASSERT_TRUE(started.ok());
  // Once the second request has arrived, the job has already read the excerpt it is rewriting.
  awaitChatRequests(2);
  Json d = draft()["draft"];
  d["excerpts"].erase(1);
  style::setDraft(*app, d);
  job = tasksOf(*app).waitFor((*started)["id"]);
  // No excerpt has that key any more, so the answer is not applied and the remaining excerpt is
  // untouched.
  EXPECT_EQ(job["result"]["applied"], false);
  EXPECT_EQ(draft()["draft"]["excerpts"].size(), 1u);
  EXPECT_EQ(draft()["draft"]["excerpts"][0]["text"], "甲");

  // A closed draft: nothing to rewrite.
  style::resetDraft(*app);
  // After resetDraft the old draftKey matches nothing, so the job fails.
  EXPECT_EQ(runTask("start_style_refine", {{"draftKey", key}, {"excerptKey", second}, {"feedback", "x"}})["status"],
            "failed");
}

TEST_F(AssistantJobsTest, PolishReplacesOnlyItsOwnWaitingResult) {
  setStyle({{"name", "冷峻"}, {"excerpts", {{{"scene", "对话"}, {"text", "范文"}}}}, {"hard_rules", {"第三人称"}}});
  waitingResult("原稿");
  fake.enqueue(FakeRoute::Chat, textReply(" 润色稿 "));
  // Polishing reads this project's waiting result, and the trimmed answer replaces it.
  Json job = runTask("start_style_polish", {{"projectId", projectId}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(result(), "润色稿");
  const Json body = fake.requests(FakeRoute::Chat)[0].json();
  EXPECT_EQ(body["max_tokens"], 504);  // ceil(2 × 1.6) + 500

  // Cut off at the output limit: a failure, the result stays.
  waitingResult("原稿");
  // A reply cut off at the output limit fails the job with 截断 in the error and keeps the original
  // text.
  fake.enqueue(FakeRoute::Chat, cutOffReply("润色到一半"));
  job = runTask("start_style_polish", {{"projectId", projectId}});
  EXPECT_EQ(job["status"], "failed");
  EXPECT_NE(job["error"].get<std::string>().find("截断"), std::string::npos);
  EXPECT_EQ(result(), "原稿");

  // The result is replaced (a new run) while the polish runs: dropped.
  FakeReply slow = textReply("迟到的润色");
  slow.headerDelayMs = 300;
  fake.enqueue(FakeRoute::Chat, slow);
  auto started = commandRegistry().invoke(*app, "start_style_polish", {{"projectId", projectId}});
  ASSERT_TRUE(started.ok());
  awaitChatRequests(3);
  {
    auto state = pipeline::pipelineStateOf(*app);
    std::lock_guard<std::mutex> lock(state->mu);
    // A new startedAt marks the store as another run's, so the late answer is dropped, the job
    // fails and the new result stays.
    state->generation.startedAt = 5678;
    state->generation.result = "新一轮的结果";
  }
  job = tasksOf(*app).waitFor((*started)["id"]);
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(result(), "新一轮的结果");

  // Another project's result is not polished.
  waitingResult("原稿");
  // The waiting result belongs to projectId, so polishing for another project fails.
  EXPECT_EQ(runTask("start_style_polish", {{"projectId", "other"}})["status"], "failed");
}

TEST_F(AssistantJobsTest, CharacterDesignerJobs) {
  fake.enqueue(FakeRoute::Chat, textReply("[{\"name\":\"沈砚\",\"reason\":\"沉静\"}]"));
  Json job = runTask("start_character_naming", {{"projectId", projectId}, {"roleType", "protagonist"},
                                                 {"personality", "冷静"}});
  ASSERT_EQ(job["status"], "done");
  EXPECT_EQ(job["result"]["candidates"][0]["name"], "沈砚");
  const Json body = fake.requests(FakeRoute::Chat)[0].json();
  // Naming sends temperature 0.9 and a 600-token limit, and fields not passed print 未知.
  EXPECT_EQ(body["temperature"], 0.9);
  EXPECT_EQ(body["max_tokens"], 600);
  EXPECT_EQ(messageOf(fake.requests(FakeRoute::Chat)[0], "user"),
            "定位：主要角色\n外貌：未知\n性格：冷静\n能力：未知\n目标：未知");

  fake.enqueue(FakeRoute::Chat, textReply("抱歉"));
  // An answer with no candidates fails the job.
  EXPECT_EQ(runTask("start_character_naming", {{"projectId", projectId}})["status"], "failed");

  fake.enqueue(FakeRoute::Chat, textReply("{\"appearance\":\"眉目清冷\",\"background\":\"\"}"));
  job = runTask("start_character_reference", {{"projectId", projectId}, {"reference", "某剑客"}});
  ASSERT_EQ(job["status"], "done");
  // The blank background is dropped, as in parseReferenceTraits.
  EXPECT_EQ(job["result"]["traits"], (Json{{"appearance", "眉目清冷"}}));
  // A whitespace-only reference fails the job.
  EXPECT_EQ(runTask("start_character_reference", {{"reference", " "}})["status"], "failed");
}

}  // namespace
}  // namespace qn::test
