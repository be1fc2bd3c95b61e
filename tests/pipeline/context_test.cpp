// Context assembly on a small book: which records land in which section,
// the report, fitting, style, and retrieval (by keywords without an
// embedding model, fused with vectors with one, stale hits dropped).
#include "pipeline/context.h"

#include "common/clock.h"
#include "pipeline/records.h"
#include "pipeline/retrieval.h"
#include "pipeline_fixture.h"

namespace qn::test {
namespace {

using pipeline::ContextInput;

// Section labels from the debug report, in the order the package holds them.
std::vector<std::string> labels(const Json& pkg) {
  std::vector<std::string> out;
  for (const auto& s : pkg["debug"]["sections"]) out.push_back(s["label"]);
  return out;
}

// The text of one section of the user prompt ("" when absent).
std::string sectionText(const std::string& user, const std::string& label) {
  // A section starts after its "<<<label>>>" header line and ends at the next blank line followed
  // by a header; the last one runs to the end of the prompt.
  const std::string head = "<<<" + label + ">>>\n";
  const size_t b = user.find(head);
  if (b == std::string::npos) return {};
  const size_t start = b + head.size();
  const size_t e = user.find("\n\n<<<", start);
  return user.substr(start, e == std::string::npos ? std::string::npos : e - start);
}

class ContextTest : public PipelineTest {
 protected:
  // Builds five chapters with chapter 5 as the target. Its outline names 山门 and 赵四, chapter 3
  // names 苏晚 and 北境, and the summaries, foreshadowing and relations feed their sections.
  void SetUp() override {
    PipelineTest::SetUp();
    call(*app, "update_project",
         {{"project", {{"id", projectId}, {"title", "测试书"}, {"book_outline", "主角从山门走向天下。"}}}});
    volumeId = call(*app, "create_volume",
                    {{"projectId", projectId}, {"title", "第一卷"}, {"seqNo", 1}, {"outline", "卷一：下山。"}})["id"];
    // ch is indexed by chapter number, so ch[0] stays empty.
    ch[1] = addChapter(1, "入门", "林川拜入青云宗。", volumeId);
    ch[2] = addChapter(2, "试炼", "第二章的正文。", volumeId);
    ch[3] = addChapter(3, "夜谈", "苏晚夜访林川，说起北境。", volumeId);
    ch[4] = addChapter(4, "离别", "林川收拾行囊。", volumeId);
    ch[5] = addChapter(5, "下山", "", volumeId);
    // Chapter 5 has no body, so its outline and key details decide which characters and world
    // entries are named.
    setOutline(ch[5], "林川离开山门", "途中遇见赵四");

    const std::string linchuan = addCharacter("林川", {{"role_type", "protagonist"}, {"personality", "隐忍"}});
    addCharacter("苏晚");
    addCharacter("赵四", {{"aliases", {"四爷"}}});
    const std::string wangwu = addCharacter("王五");
    const std::string qianliu = addCharacter("钱六");
    // Three more make eight characters, two more than the six-card fallback.
    for (int i = 0; i < 3; ++i) addCharacter("路人" + std::to_string(i));
    auto rel = [&](const std::string& a, const std::string& b, const std::string& type) {
      call(*app, "upsert_relationship",
           {{"item", {{"project_id", projectId}, {"character_a_id", a}, {"character_b_id", b},
                      {"relation_type", type}, {"status", "稳定"}}}});
    };
    rel(linchuan, wangwu, "师兄弟");
    rel(wangwu, qianliu, "仇人");
    // The relationship points at an id that has no character, and the card shows that raw id.
    rel(linchuan, "gone-id", "旧识");

    // The padded state is shown trimmed.
    addWorld("山门", "地理", "宗门入口。", "  戒严中 ");
    addWorld("北境", "地理", "极寒之地。");
    addWorld("灵气守恒", "规则", "灵气不会凭空产生。");

    for (const char* title : {"玉佩之谜", "旧案"}) {
      call(*app, "upsert_foreshadowing",
           {{"item", {{"project_id", projectId}, {"title", title}, {"description", "描述"}}}});
    }
    // Marks 旧案 resolved, so only 玉佩之谜 stays open.
    for (Json f : call(*app, "list_foreshadowings", {{"projectId", projectId}})) {
      if (f["title"] != "旧案") continue;
      f["status"] = "resolved";
      call(*app, "upsert_foreshadowing", {{"item", f}});
    }
    call(*app, "upsert_summary",
         {{"projectId", projectId}, {"level", "chapter"}, {"scopeRefIds", {ch[1]}}, {"content", "林川入门。"}});
    for (int i = 1; i <= 4; ++i) {
      shiftClockForTesting(10 * i);  // distinct update times, newest last; undone in TearDown
      call(*app, "upsert_summary",
           {{"projectId", projectId}, {"level", "arc"}, {"scopeRefIds", Json::array()},
            {"content", "幕" + std::to_string(i)}});
    }
    call(*app, "upsert_summary",
         {{"projectId", projectId}, {"level", "book"}, {"scopeRefIds", Json::array()}, {"content", "全书至今。"}});
  }

  void TearDown() override {
    // Undoes the clock shift so that later tests see the real time.
    shiftClockForTesting(0);
    PipelineTest::TearDown();
  }

  // Copies the extra arguments over the project and chapter ids before calling assemble_context.
  Json assemble(const std::string& chapterId, Json extra = Json::object()) {
    Json args{{"projectId", projectId}, {"chapterId", chapterId}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return call(*app, "assemble_context", args);
  }

  std::string volumeId;
  std::string ch[6];
};

TEST_F(ContextTest, RecordsLandInTheirSections) {
  const Json pkg = assemble(ch[5]);
  const std::string user = pkg["userPrompt"];
  EXPECT_EQ(labels(pkg), (std::vector<std::string>{"本章细纲与关键细节", "全书大纲（作者手写，必须服从）",
                                                   "本卷大纲（作者手写，必须服从）", "相关世界观条目",
                                                   "出场人物卡与关系", "未回收伏笔", "前文章节摘要",
                                                   "最近章节全文", "卷/幕摘要", "全书摘要"}));
  EXPECT_EQ(sectionText(user, "本章细纲与关键细节"),
            "【本章细纲】\n林川离开山门\n\n【关键细节/必须出现的情节点】\n途中遇见赵四");
  EXPECT_EQ(sectionText(user, "本卷大纲（作者手写，必须服从）"), "卷一：下山。");
  // Title in the outline, and the rule entry; 北境 is named only in a recent chapter.
  EXPECT_EQ(sectionText(user, "相关世界观条目"),
            "【地理·山门】宗门入口。\n当前状态：戒严中\n【规则·灵气守恒】灵气不会凭空产生。");

  // 林川 comes first as the protagonist; 苏晚 and 赵四 are named in the text given, and 王五 is not.
  const std::string chars = sectionText(user, "出场人物卡与关系");
  EXPECT_EQ(chars.find("【主要角色】【人物】林川\n性格：隐忍"), 0u);
  EXPECT_NE(chars.find("【人物】苏晚"), std::string::npos);  // named only in the previous chapter
  EXPECT_NE(chars.find("【人物】赵四（别名：四爷）"), std::string::npos);
  EXPECT_EQ(chars.find("【人物】王五"), std::string::npos);
  EXPECT_NE(chars.find("\n\n【人物关系】\n"), std::string::npos);
  // A relation with a chosen character is listed even when the other side is 王五 or an unknown id,
  // while 王五–钱六 is left out because neither is chosen.
  EXPECT_NE(chars.find("林川 ↔ 王五：师兄弟（状态：稳定）"), std::string::npos);
  EXPECT_NE(chars.find("林川 ↔ gone-id：旧识（状态：稳定）"), std::string::npos);
  EXPECT_EQ(chars.find("仇人"), std::string::npos);

  EXPECT_EQ(sectionText(user, "未回收伏笔"), "以下伏笔尚未回收，如与本章相关请自然呼应，切勿矛盾：\n- 玉佩之谜：描述");
  // Chapters 1 and 2, older than the recent full-text window, appear by summary, and chapter 2 is
  // marked as having none.
  EXPECT_EQ(sectionText(user, "前文章节摘要"), "第1章《入门》：林川入门。\n第2章《试炼》：（无摘要，略）");
  EXPECT_EQ(sectionText(user, "最近章节全文"),
            "《第3章 夜谈》\n苏晚夜访林川，说起北境。\n\n《第4章 离别》\n林川收拾行囊。");
  // The three newest arc summaries, newest first; 幕1 is dropped.
  EXPECT_EQ(sectionText(user, "卷/幕摘要"), "幕4\n\n幕3\n\n幕2");
  EXPECT_NE(user.find("<<<全书摘要>>>\n全书至今。\n\n<<<任务>>>\n请撰写本章正文，长度约 2500-4000 字。"),
            std::string::npos);

  const std::string system = pkg["systemPrompt"];
  EXPECT_EQ(system.find("你是一名资深网络小说代笔者。"), 0u);
  // The rule about following on from recent chapters is included because recent chapters exist.
  EXPECT_NE(system.find("\n5. 与「最近章节全文」无缝衔接，不得重复其中已有情节。"), std::string::npos);

  int64_t sum = 0;
  for (const auto& s : pkg["debug"]["sections"]) {
    EXPECT_FALSE(s["trimmed"].get<bool>());
    sum += s["tokens"].get<int64_t>();
  }
  // The total is the whole package as sent: the sections, their headers,
  // the task line and the system prompt.
  EXPECT_EQ(pkg["debug"]["totalTokens"].get<int64_t>(),
            pipeline::estimateTokens(system) + pipeline::estimateTokens(user));
  // Headers, the task line and the system prompt add tokens beyond the section sum, so the total
  // is strictly greater.
  EXPECT_GT(pkg["debug"]["totalTokens"].get<int64_t>(), sum + pipeline::estimateTokens(system));
  // No vector hits here, since no passages have been indexed.
  EXPECT_EQ(pkg["debug"]["vecHits"], 0);
}

TEST_F(ContextTest, FirstChapterAndOverrides) {
  // Empty overrides replace the stored outline and details with the placeholders checked below.
  const Json pkg = assemble(ch[1], {{"outline", ""}, {"keyDetails", ""}});
  const auto l = labels(pkg);
  // The first chapter has nothing before it, so neither recent text nor earlier summaries appear,
  // and rule 5 is left out of the system prompt.
  EXPECT_EQ(std::count(l.begin(), l.end(), "最近章节全文"), 0);
  EXPECT_EQ(std::count(l.begin(), l.end(), "前文章节摘要"), 0);
  EXPECT_EQ(pkg["systemPrompt"].get<std::string>().find("\n5. "), std::string::npos);
  EXPECT_EQ(sectionText(pkg["userPrompt"], "本章细纲与关键细节"),
            "【本章细纲】\n（未填写，请基于上下文合理推进剧情）\n\n【关键细节/必须出现的情节点】\n（无）");
  // Nobody named: the first six characters in name order get cards.
  const std::string chars = sectionText(pkg["userPrompt"], "出场人物卡与关系");
  size_t cards = 0;
  // Counts card markers; each search resumes one byte past the last hit.
  for (size_t p = chars.find("【人物】"); p != std::string::npos; p = chars.find("【人物】", p + 1)) ++cards;
  EXPECT_EQ(cards, 6u);
}

TEST_F(ContextTest, RecentCountAndStyle) {
  call(*app, "kv_set", {{"key", "recent_full_chapters"}, {"value", "0"}});  // still one chapter
  setStyle({{"name", "我的风格"}, {"excerpts", {{{"text", "示范段落。"}, {"scene", "对话"}}}},
            {"hard_rules", {"第三人称"}}});
  const Json pkg = assemble(ch[5]);
  const std::string user = pkg["userPrompt"];
  // Only chapter 4 stays in full, and chapter 3 moves to the summary list without a summary.
  EXPECT_EQ(sectionText(user, "最近章节全文"), "《第4章 离别》\n林川收拾行囊。");
  EXPECT_NE(sectionText(user, "前文章节摘要").find("第3章《夜谈》：（无摘要，略）"), std::string::npos);
  // The style section goes second, right after the chapter outline.
  EXPECT_EQ(labels(pkg)[1], "风格约束");
  EXPECT_NE(sectionText(user, "风格约束").find("（对话场景示范）\n示范段落。\n【硬性约束（必须逐条遵守）】\n- 第三人称"),
            std::string::npos);
}

TEST_F(ContextTest, OverBudgetCutsRecentChaptersFirst) {
  std::string longText;
  // 300 lines make chapter 4 far larger than its share of the budget.
  for (int i = 0; i < 300; ++i) longText += "林川在山道上走了很久很久，风一直吹。\n";
  call(*app, "update_chapter", {{"chapter", {{"id", ch[4]}, {"content", longText}}}});
  ContextInput in;
  in.projectId = projectId;
  in.chapterId = ch[5];
  in.outline = "林川离开山门";
  in.keyDetails = "途中遇见赵四";
  in.totalContextTokens = 4096;  // available 2048; recent may keep 512
  auto pkg = pipeline::assembleContext(*app, in);
  ASSERT_TRUE(pkg.ok()) << pkg.error();
  for (const auto& s : pkg->debug["sections"]) {
    // Only the recent-chapter section is trimmed, and its size stays within 10 tokens of 512.
    EXPECT_EQ(s["trimmed"].get<bool>(), s["label"] == "最近章节全文") << s["label"];
    if (s["label"] == "最近章节全文") {
      EXPECT_LE(s["tokens"].get<int64_t>(), 512 + 10);
    }
  }
  const std::string recent = sectionText(pkg->userPrompt, "最近章节全文");
  const std::string tail = std::string("\n") + pipeline::kTruncationMarker;
  ASSERT_GT(recent.size(), tail.size());
  EXPECT_EQ(recent.substr(recent.size() - tail.size()), tail);
  // The character before the marker line is a line feed, so the cut ends on a line boundary and no
  // line is split.
  EXPECT_EQ(recent.substr(recent.size() - tail.size() - 1, 1), "\n");  // cut after a line feed
}

// A book summary of ten windows (a runaway answer stored before summaries
// were bounded, or written by hand): the package still fits the window less
// the reply reserve, and the report says the summary was cut.
TEST_F(ContextTest, ASummaryTenTimesTheWindowIsCutAndThePackageFits) {
  const int64_t window = pipeline::kDefaultContextTokens;
  const std::string line = "全书摘要失控，一直写下去。\n";
  std::string huge;
  // The line count aims at about eleven windows of tokens, and the assert ensures at least ten.
  for (int64_t i = 0, n = 11 * window / pipeline::estimateTokens(line); i < n; ++i) huge += line;
  ASSERT_GE(pipeline::estimateTokens(huge), 10 * window);
  call(*app, "upsert_summary",
       {{"projectId", projectId}, {"level", "book"}, {"scopeRefIds", Json::array()}, {"content", huge}});
  const Json pkg = assemble(ch[5]);
  // The budget is the window less the tokens reserved for the reply.
  const int64_t available = pipeline::availableBudget(window, pipeline::kContextReserveTokens);
  EXPECT_LE(pkg["debug"]["totalTokens"].get<int64_t>(), available);
  for (const auto& s : pkg["debug"]["sections"]) {
    EXPECT_EQ(s["trimmed"].get<bool>(), s["label"] == "全书摘要") << s["label"];
    // The summary is kept at over 1000 tokens, shortened rather than removed, and it carries the
    // truncation marker.
    if (s["label"] == "全书摘要") EXPECT_GT(s["tokens"].get<int64_t>(), 1000);  // cut, not dropped
  }
  EXPECT_NE(sectionText(pkg["userPrompt"], "全书摘要").find(pipeline::kTruncationMarker), std::string::npos);
}

TEST_F(ContextTest, RetrievalByKeywordsOnlyWithoutAnEmbeddingModel) {
  // Without an embedding model no embedding request is sent and retrieval uses keywords only.
  useFakeProvider(false);
  const Json pkg = assemble(ch[5]);
  EXPECT_EQ(pkg["debug"]["vecHits"], 0);
  EXPECT_EQ(pkg["debug"]["retrieval"]["method"], "lexical");
  EXPECT_TRUE(fake.requests(FakeRoute::Embeddings).empty());
  // A body of 20 characters or fewer gives no passage to store.
  auto indexed = pipeline::indexChapterPassages(*app, projectId, ch[3], call(*app, "get_chapter", {{"id", ch[3]}})["content"].get<std::string>());
  EXPECT_FALSE(indexed.has_value());
}

TEST_F(ContextTest, RetrievalFindsPassagesAndDropsDeletedChapters) {
  useFakeProvider(true);
  // This body is over 20 characters and gives one passage, which is indexed next.
  call(*app, "update_chapter",
       {{"chapter", {{"id", ch[2]}, {"content", "林川离开山门那天，雨下得很大，他回头看了很久很久。"}}}});
  auto indexed = pipeline::indexChapterPassages(*app, projectId, ch[2], call(*app, "get_chapter", {{"id", ch[2]}})["content"].get<std::string>());
  ASSERT_TRUE(indexed.has_value());
  EXPECT_EQ(*indexed, 1u);
  // A passage owned by a chapter that no longer exists.
  call(*app, "vec_replace_chunks",
       {{"projectId", projectId}, {"refType", "chapter"}, {"refId", "deleted-chapter"},
        {"chunks", {{{"text", "早已删除的章节里的一段文字，不应再出现。"}, {"embedding", Json::array({1, 0, 0, 0, 0, 0, 0, 0})}}}}});

  const Json pkg = assemble(ch[5]);
  // Only chapter 2's passage comes back; the deleted chapter's passage is dropped.
  EXPECT_EQ(pkg["debug"]["vecHits"], 1);
  EXPECT_EQ(pkg["debug"]["retrieval"]["label"], "混合");
  EXPECT_EQ(sectionText(pkg["userPrompt"], "语义检索命中的历史片段"),
            "…林川离开山门那天，雨下得很大，他回头看了很久很久。…");
  const auto embeds = fake.requests(FakeRoute::Embeddings);
  // Two embedding requests: one from indexing chapter 2, then the query, which is the outline and
  // key details joined by a line feed.
  ASSERT_EQ(embeds.size(), 2u);
  EXPECT_EQ(embeds[1].json()["input"], Json::array({"林川离开山门\n途中遇见赵四"}));
}

}  // namespace
}  // namespace qn::test
