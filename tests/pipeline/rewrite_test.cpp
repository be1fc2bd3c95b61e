// Local rewrite: prompts, range checks, finding the passage again, and the
// replacement through the task runner with a snapshot first.
#include "pipeline/rewrite.h"

#include "pipeline_fixture.h"

namespace qn::test {
namespace {

using pipeline::findRewriteMode;
using pipeline::RewriteRequest;

// Concatenates s n times; an n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RewritePrompts, NumberedItemsAndContext) {
  RewriteRequest r;
  r.mode = findRewriteMode("polish");
  ASSERT_NE(r.mode, nullptr);
  // Each mode carries its own temperature; the request test below sees expand's 0.7 sent to the
  // model.
  EXPECT_DOUBLE_EQ(r.mode->temperature, 0.4);
  EXPECT_DOUBLE_EQ(findRewriteMode("expand")->temperature, 0.7);
  // A name outside the mode table yields nullptr rather than a default mode.
  EXPECT_EQ(findRewriteMode("summarise"), nullptr);
  r.passage = "选中";
  // Surrounding spaces are trimmed, since the expected prompts end in the bare text.
  r.instruction = "  更紧凑  ";
  const std::string base =
      "你是小说代笔者。对用户给出的【选中片段】执行指令：润色该片段：只优化语言表达（节奏、用词、画面感），不得改变任何情节、事实与人称视角。\n"
      "硬性要求：\n1. 只输出处理后的片段正文本身，不要解释、不要引号包裹。\n"
      "2. 输出必须能无缝接回给定的前后文（人称、时态、场景一致）。\n3. 使用简体中文。";
  EXPECT_EQ(pipeline::rewriteSystemPrompt(r),
            base + "\n4. 用户附加要求（在服从设定与上下文衔接的前提下尽量满足）：更紧凑");
  r.styleCardText = "风格文本";
  // A style card adds its rule as item 4, pushing the user's requirement to item 5.
  EXPECT_EQ(pipeline::rewriteSystemPrompt(r),
            base + "\n4. 若提供了风格约束，严格遵守其每一维度。\n5. 用户附加要求（在服从设定与上下文衔接的前提下尽量满足）：更紧凑");
  // An all-space instruction counts as none, so no item is added.
  r.instruction = "   ";
  EXPECT_EQ(pipeline::rewriteSystemPrompt(r), base + "\n4. 若提供了风格约束，严格遵守其每一维度。");

  // At the very start and end: "（无）" on both sides.
  EXPECT_EQ(pipeline::rewriteUserPrompt(r),
            "\n<<<风格约束>>>\n风格文本\n<<<前文（保持衔接，勿重复）>>>\n（无）\n\n<<<选中片段>>>\n选中"
            "\n\n<<<后文（勿越界续写其后内容）>>>\n（无）");
  // 600 units before, 400 after, counted in UTF-16 units (an astral
  // character is two) and never split.
  r.styleCardText.reset();
  // This gives 604 units before the passage: the last 600 are 300 emoji, so 开头 and the first emoji
  // are dropped whole.
  r.before = "开头" + repeat("😀", 301);
  // This gives 402 units after the passage: unit 400 would be the emoji's second half, so the cut
  // falls before it, leaving 399 后 and no 尾.
  r.after = repeat("后", 399) + "😀尾";
  const std::string user = pipeline::rewriteUserPrompt(r);
  // Without a style card the before section opens the prompt at offset 0.
  EXPECT_EQ(user.find("<<<前文（保持衔接，勿重复）>>>\n" + repeat("😀", 300) + "\n\n"), 0u);
  EXPECT_NE(user.find("<<<后文（勿越界续写其后内容）>>>\n" + repeat("后", 399)), std::string::npos);
  EXPECT_EQ(user.find("😀尾"), std::string::npos);
}

// In UTF-8, 甲 and 乙 take 3 bytes each and the emoji takes 4, so unit 1 maps to byte 3, unit 3 to
// byte 7, and the text is 10 bytes.
TEST(RewriteRanges, Utf16ToBytes) {
  const std::string text = "甲😀乙";  // units: 甲 0, 😀 1–2, 乙 3; length 4
  struct Case {
    int64_t start, end;
    bool ok;
    // begin and stop are checked only for ranges expected to succeed.
    size_t begin, stop;
  } cases[] = {
      {0, 4, true, 0, text.size()}, {1, 3, true, 3, 7}, {3, 3, true, 7, 7}, {0, 0, true, 0, 0},
      {2, 3, false, 0, 0},  // starts inside the pair
      {0, 2, false, 0, 0},  // ends inside the pair
      {0, 5, false, 0, 0}, {3, 1, false, 0, 0}, {-1, 2, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = pipeline::utf16RangeToBytes(text, c.start, c.end);
    ASSERT_EQ(r.ok(), c.ok) << c.start << "," << c.end;
    if (c.ok) {
      EXPECT_EQ(r->begin, c.begin);
      EXPECT_EQ(r->end, c.stop);
    }
  }
}

// locatePassage takes the text, a UTF-16 range and the selected words, and gives the byte offset
// where those words now lie.
TEST(RewriteRanges, LocatePassage) {
  // Still in place; moved but unique; now ambiguous; gone.
  auto r = pipeline::locatePassage("一二三四", 1, 3, "二三");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->begin, 3u);
  r = pipeline::locatePassage("新加的字一二三四", 1, 3, "二三");
  ASSERT_TRUE(r.ok());
  // 新加的字 adds 12 bytes ahead of 一's 3, so the unique match is found at byte 15 even though the
  // range no longer holds it.
  EXPECT_EQ(r->begin, 15u);
  EXPECT_FALSE(pipeline::locatePassage("二三和二三", 9, 11, "二三").ok());
  EXPECT_FALSE(pipeline::locatePassage("完全不同", 0, 2, "二三").ok());
  // 啊啊 occurs at units 0 and 1; with the range out of place, overlapping matches count as
  // ambiguous.
  EXPECT_FALSE(pipeline::locatePassage("啊啊啊", 5, 7, "啊啊").ok());  // overlapping occurrences
}

class RewriteTest : public PipelineTest {
 protected:
  // The chapter is 650 前, then the eight-unit sentence 他慢慢走了过去。, then 450 后, 1108 units in all, so
  // start 650 and end 658 select exactly the sentence.
  void SetUp() override {
    PipelineTest::SetUp();
    useFakeProvider();
    before = repeat("前", 650);
    after = repeat("后", 450);
    body = before + "他慢慢走了过去。" + after;
    ch = addChapter(1, "第一章", body);
    setOutline(ch, "两人交谈", "");
  }

  Json rewrite(const std::string& mode, Json extra = Json::object()) {
    Json args{{"projectId", projectId}, {"chapterId", ch}, {"mode", mode}, {"start", 650}, {"end", 658}};
    // Keys in extra override the defaults, so a test can send its own range.
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return runTask("start_rewrite", args);
  }
  std::string content() { return call(*app, "get_chapter", {{"id", ch}})["content"]; }
  Json state() { return call(*app, "pipeline_state", {{"projectId", projectId}})["rewrite"]; }

  std::string before, after, body, ch;
};

TEST_F(RewriteTest, SendsContextAndStyleAndAppliesWithASnapshot) {
  setStyle({{"name", "简洁"}, {"excerpts", {{{"text", "示范。"}, {"scene", "对话"}}}}});
  // The padded reply is stored trimmed, as the result check shows.
  fake.setDefaultChatText("  他快步走了过去。\n");
  const Json job = rewrite("expand", {{"instruction", " 加点风声 "}});
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["result"]["result"], "他快步走了过去。");

  const auto reqs = fake.requests(FakeRoute::Chat);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_DOUBLE_EQ(reqs[0].json()["temperature"].get<double>(), 0.7);
  EXPECT_EQ(reqs[0].json()["max_tokens"], 4096);
  const std::string system = messageOf(reqs[0], "system");
  EXPECT_NE(system.find("\n5. 用户附加要求（在服从设定与上下文衔接的前提下尽量满足）：加点风声"), std::string::npos);
  const std::string user = messageOf(reqs[0], "user");
  EXPECT_EQ(user.find("\n<<<风格约束>>>\n以下片段展示目标文风"), 0u);
  // Only the last 600 前 and the first 400 后 are sent; the next two checks show that no longer run
  // appears.
  EXPECT_NE(user.find("<<<前文（保持衔接，勿重复）>>>\n" + repeat("前", 600) + "\n\n<<<选中片段>>>\n他慢慢走了过去。\n\n"
                      "<<<后文（勿越界续写其后内容）>>>\n" + repeat("后", 400)),
            std::string::npos);
  EXPECT_EQ(user.find(repeat("前", 601)), std::string::npos);
  EXPECT_EQ(user.find(repeat("后", 401)), std::string::npos);

  EXPECT_EQ(callError(*app, "apply_rewrite", {{"projectId", projectId}, {"chapterId", "另一章"}}),
            "该改写结果属于另一章节，只能替换到当初选中文字的章节");
  // Applied without editor text, the replacement lands at the original range.
  const Json applied = call(*app, "apply_rewrite", {{"projectId", projectId}, {"chapterId", ch}});
  EXPECT_EQ(content(), before + "他快步走了过去。" + after);
  EXPECT_EQ(applied["range"], Json({{"start", 650}, {"end", 658}}));
  const Json snaps = call(*app, "list_snapshots", {{"chapterId", ch}});
  ASSERT_EQ(snaps.size(), 1u);
  // The snapshot keeps the whole pre-rewrite body and names its 1108 units.
  EXPECT_EQ(snaps[0]["label"], "局部改写前（1108 字）");
  EXPECT_EQ(snaps[0]["content"], body);
  // An applied result is consumed, so hasResult goes false.
  EXPECT_FALSE(state()["hasResult"].get<bool>());
}

TEST_F(RewriteTest, ReplacesOnlyTheSelectedPassage) {
  fake.setDefaultChatText("新句。");
  ASSERT_EQ(rewrite("rewrite")["status"], "done");
  // The editor's text moved the passage: found once, replaced there.
  const std::string moved = "插入的开头。" + body;
  // The six-unit prefix moves the unique sentence to 650 + 6 = 656, which is the reported start.
  Json applied = call(*app, "apply_rewrite", {{"projectId", projectId}, {"chapterId", ch}, {"content", moved}});
  EXPECT_EQ(content(), "插入的开头。" + before + "新句。" + after);
  EXPECT_EQ(applied["range"]["start"], 656);

  // Now the passage occurs twice and the range no longer holds it: refused,
  // nothing written, the result kept.
  call(*app, "update_chapter", {{"chapter", {{"id", ch}, {"content", body}}}});
  ASSERT_EQ(rewrite("rewrite")["status"], "done");
  // Prepending the sentence puts 前 at units 650–658 and makes the sentence occur twice.
  const std::string twice = "他慢慢走了过去。" + body;
  const std::string message =
      callError(*app, "apply_rewrite", {{"projectId", projectId}, {"chapterId", ch}, {"content", twice}});
  EXPECT_NE(message.find("本次未替换"), std::string::npos);
  EXPECT_EQ(content(), body);
  EXPECT_TRUE(state()["hasResult"].get<bool>());
  // A result stays tied to its project: another project's apply is refused, and that project's
  // state marks the result hidden.
  EXPECT_EQ(callError(*app, "apply_rewrite", {{"projectId", "other"}, {"chapterId", ch}}),
            "该改写结果属于其他项目，为避免剧情串台不能在此应用，请回到原项目");
  EXPECT_TRUE(call(*app, "pipeline_state", {{"projectId", "other"}})["rewrite"]["hidden"].get<bool>());
}

TEST_F(RewriteTest, TheEditorsTextGoesInOnlyOnTheStoredRevision) {
  fake.setDefaultChatText("新句。");
  ASSERT_EQ(rewrite("rewrite")["status"], "done");
  // This is the revision the editor read, before the save below bumps it.
  const int64_t seen = call(*app, "get_chapter", {{"id", ch}})["revision"];
  // Saved elsewhere after the editor read the chapter: the editor's older
  // text must not replace it.
  call(*app, "update_chapter", {{"chapter", {{"id", ch}, {"content", "别处的修改。" + body}}}});
  const std::string refusal = callError(
      *app, "apply_rewrite",
      {{"projectId", projectId}, {"chapterId", ch}, {"content", body}, {"baseRevision", seen}});
  EXPECT_EQ(refusal.rfind("【版本冲突】", 0), 0u) << refusal;
  EXPECT_EQ(content(), "别处的修改。" + body);
  // The conflict is caught before any snapshot is made.
  EXPECT_TRUE(call(*app, "list_snapshots", {{"chapterId", ch}}).empty());
  EXPECT_TRUE(state()["hasResult"].get<bool>());
  // With the base revision matching the one save since, the editor's text is accepted and the
  // sentence is found after the six-unit prefix.
  call(*app, "apply_rewrite",
       {{"projectId", projectId}, {"chapterId", ch}, {"content", "别处的修改。" + body}, {"baseRevision", seen + 1}});
  EXPECT_EQ(content(), "别处的修改。" + before + "新句。" + after);
}

TEST_F(RewriteTest, SnapshotFailureStopsTheReplacement) {
  fake.setDefaultChatText("新句。");
  ASSERT_EQ(rewrite("polish")["status"], "done");
  // The trigger makes every snapshot insert fail with 磁盘已满; since the snapshot comes first, the
  // chapter stays unchanged and the result is kept.
  ASSERT_TRUE(app->db->exec("CREATE TRIGGER no_snapshots BEFORE INSERT ON chapter_snapshots "
                            "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END").ok());
  EXPECT_EQ(callError(*app, "apply_rewrite", {{"projectId", projectId}, {"chapterId", ch}}), "保存失败：磁盘已满");
  EXPECT_EQ(content(), body);
  EXPECT_TRUE(state()["hasResult"].get<bool>());
}

TEST_F(RewriteTest, BadRangesAndBlankAnswers) {
  // End 5000 lies past the 1108-unit body.
  Json job = rewrite("rewrite", {{"start", 0}, {"end", 5000}});
  EXPECT_EQ(job["status"], "failed");
  EXPECT_NE(job["error"].get<std::string>().find("选区无效"), std::string::npos);
  // An empty selection is refused as InvalidArgument with its own message.
  job = rewrite("rewrite", {{"start", 3}, {"end", 3}});
  EXPECT_EQ(job["error"], "请先选中要改写的文字");
  EXPECT_EQ(job["errorKind"], "InvalidArgument");
  job = rewrite("shorten");
  EXPECT_EQ(job["error"], "未知的改写方式: shorten");
  // None of these three failures reached the model.
  EXPECT_TRUE(fake.requests(FakeRoute::Chat).empty());

  // A whitespace-only answer fails the job as a Service error, mirrored in the rewrite state, and
  // leaves nothing to apply.
  fake.setDefaultChatText(" \n ");
  job = rewrite("rewrite");
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["errorKind"], "Service");
  EXPECT_EQ(state()["error"], job["error"]);
  EXPECT_EQ(callError(*app, "apply_rewrite", {{"projectId", projectId}, {"chapterId", ch}}), "没有可替换的改写结果");
  // clear_rewrite resets the state, setting the mode back to null.
  call(*app, "clear_rewrite");
  EXPECT_TRUE(state()["mode"].is_null());
}

}  // namespace
}  // namespace qn::test
