// Usage rows written where model requests end: counts taken from the
// service (OpenAI's final chunk, Anthropic's events, the embeddings answer),
// estimated when it reports none, a refused stream_options retried once and
// remembered, a cancelled stream; and the summary, prices and limits.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/ids.h"
#include "common/text_measures.h"
#include "db/locked.h"
#include "db/usage_store.h"
#include "kernel/cancel.h"
#include "kernel/usage_scope.h"
#include "model/chat.h"
#include "model/embeddings.h"
#include "model/usage.h"
#include "model_fixture.h"
#include "support/sql_rows.h"

namespace qn::test {
namespace {

class UsageTest : public ModelTest {
 protected:
  // All usage rows in insertion order, with the columns the tests compare; value() unwraps the
  // query result.
  Json rows() {
    return queryRows(*app->db,
                     "SELECT provider_label, model, api, kind, project_id, chapter_id, input_tokens, output_tokens, "
                     "estimated, outcome FROM usage ORDER BY id")
        .value();
  }
  // The four values most checks compare, as one array: input tokens, output tokens, the estimated
  // flag and the outcome.
  static Json counts(const Json& row) {
    return Json{row["input_tokens"], row["output_tokens"], row["estimated"], row["outcome"]};
  }
};

TEST_F(UsageTest, OpenAiFinalChunkCountsAndTheTagFilledFromTheJobsScope) {
  addFakeProvider();
  fake.enqueue(FakeRoute::Chat, openAiStream({"正文"}));
  ChatOptions o;
  // The request sets its own kind, which the enclosing job scope does not replace.
  o.usage.kind = "check";
  {
    // The job scope supplies the book and chapter for rows written while it is alive, and the
    // braces end it before the next checks.
    UsageScope job({.kind = "generation", .projectId = "book-1", .chapterId = "ch-1"});
    ASSERT_TRUE(chatComplete(*app, {{"user", "你好"}}, o).ok());
  }
  // Chat requests of this kind ask for a final usage chunk. The 10 and 5 below come from that
  // chunk, so estimated is 0.
  EXPECT_EQ(fake.requests(FakeRoute::Chat).back().json()["stream_options"], (Json{{"include_usage", true}}));
  const Json r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["kind"], "check");  // the request's own kind, the job's book and chapter
  EXPECT_EQ(r[0]["project_id"], "book-1");
  EXPECT_EQ(r[0]["chapter_id"], "ch-1");
  EXPECT_EQ(r[0]["model"], "fake-chat");
  EXPECT_EQ(r[0]["api"], "chat");
  EXPECT_EQ(counts(r[0]), (Json{10, 5, 0, "done"}));

  // A scope that claims its requests (the memory build) gives them its kind.
  {
    // A claiming scope replaces the request's "check" kind with its own and supplies its book.
    UsageScope build({.kind = "memory_build", .projectId = "book-2", .claims = true});
    ASSERT_TRUE(chatComplete(*app, {{"user", "你好"}}, o).ok());
  }
  EXPECT_EQ(rows()[1]["kind"], "memory_build");
  EXPECT_EQ(rows()[1]["project_id"], "book-2");
}

TEST_F(UsageTest, AnthropicEventsAndEmbeddingsUsage) {
  addFakeAnthropic();
  fake.enqueue(FakeRoute::Messages, anthropicStream({"你好", "世界"}));
  ASSERT_TRUE(chatComplete(*app, {{"system", "设定"}, {"user", "写"}}, {}).ok());
  // This request carries no stream_options, yet the counts still come from the service and are not
  // estimated.
  EXPECT_FALSE(fake.requests(FakeRoute::Messages).back().json().contains("stream_options"));
  EXPECT_EQ(counts(rows()[0]), (Json{12, 5, 0, "done"}));  // message_start's input, message_delta's output

  const Provider p = addFakeProvider();
  fake.enqueue(FakeRoute::Embeddings,
               FakeReply::json({{"data", {{{"index", 0}, {"embedding", {0.1, 0.2}}}}},
                                {"usage", {{"prompt_tokens", 7}, {"total_tokens", 7}}}}));
  // This reply reports prompt_tokens 7, stored as input with zero output.
  ASSERT_TRUE(embedTexts(*app, {"一段文字"}, p).ok());
  // Without a count in the answer: the texts' estimate, marked.
  ASSERT_TRUE(embedTexts(*app, {"一段文字", "又一段"}, p).ok());
  const Json r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1]["api"], "embeddings");
  EXPECT_EQ(r[1]["model"], "fake-embedding-v1");
  EXPECT_EQ(counts(r[1]), (Json{7, 0, 0, "done"}));
  // The estimate is the sum of the per-text estimates, and estimated is 1.
  EXPECT_EQ(counts(r[2]), (Json{pipeline::estimateTokens("一段文字") + pipeline::estimateTokens("又一段"), 0, 1, "done"}));
}

TEST_F(UsageTest, AServiceReportingNothingGivesEstimatedRows) {
  addFakeProvider();
  // With no usage chunk, the output estimate covers the reasoning text followed by the answer
  // pieces, counted as one string.
  fake.enqueue(FakeRoute::Chat, openAiStream({"林川", "推门"}, {.reasoning = {"想一想"}, .usage = false}));
  ASSERT_TRUE(chatComplete(*app, {{"system", "设定"}, {"user", "写一段"}}, {}).ok());
  EXPECT_EQ(counts(rows()[0]),
            (Json{pipeline::estimateTokens("设定") + pipeline::estimateTokens("写一段"),
                  pipeline::estimateTokens("想一想林川推门"), 1, "done"}));
}

TEST_F(UsageTest, RefusedStreamOptionsIsRetriedOnceWithoutAndRemembered) {
  const Provider p = addFakeProvider();
  fake.enqueue(FakeRoute::Chat,
               FakeReply::text(400, R"({"error":{"message":"Unrecognized request argument supplied: stream_options"}})"));
  fake.enqueue(FakeRoute::Chat, openAiStream({"好"}, {.usage = false}));
  fake.enqueue(FakeRoute::Chat, openAiStream({"好"}, {.usage = false}));
  ASSERT_TRUE(chatComplete(*app, {{"user", "一"}}, {}).ok());
  ASSERT_TRUE(chatComplete(*app, {{"user", "二"}}, {}).ok());
  const auto sent = fake.requests(FakeRoute::Chat);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].json().contains("stream_options"));
  EXPECT_FALSE(sent[1].json().contains("stream_options"));
  EXPECT_FALSE(sent[2].json().contains("stream_options"));  // remembered for the provider
  const Json r = rows();
  ASSERT_EQ(r.size(), 3u);
  // The refused attempt is written as its own row, with zero counts and outcome failed, which
  // gives three rows for two calls.
  EXPECT_EQ(counts(r[0]), (Json{0, 0, 0, "failed"}));  // refused: nothing was done
  EXPECT_EQ(r[1]["outcome"], "done");

  // Another provider's 400 that is not about the field: sent once, not
  // retried (a retry would only double a failing request).
  fake.reset();
  ChatOptions other;
  other.providerOverride = addFakeProvider({{"label", "另一服务"}});
  fake.enqueue(FakeRoute::Chat, FakeReply::text(400, R"({"error":{"message":"model not found"}})"));
  EXPECT_FALSE(chatComplete(*app, {{"user", "三"}}, other).ok());
  ASSERT_EQ(fake.requests(FakeRoute::Chat).size(), 1u);
  EXPECT_TRUE(fake.requests(FakeRoute::Chat)[0].json().contains("stream_options"));
  (void)p;
}

TEST_F(UsageTest, ACancelledStreamCountsWhatWasSentAndWhatArrived) {
  addFakeProvider();
  FakeReply stalled = openAiStream({"第一句。", "第二句。"});
  stalled.stallAfter = 3;  // role chunk and both pieces, then nothing
  fake.enqueue(FakeRoute::Chat, stalled);
  CancelToken cancel;
  ChatOptions o;
  o.signal = &cancel;
  o.onDelta = [&](const std::string& d) {
    // Cancels while handling the delta that carries the second sentence, after both pieces have
    // arrived.
    if (d.find("第二句") != std::string::npos) cancel.cancel();
  };
  auto r = chatComplete(*app, {{"user", "写两句"}}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.failure().isCancelled());
  // A cancelled stream still writes a row: input estimated from the sent message, output from the
  // text that arrived, with estimated 1 and outcome cancelled.
  EXPECT_EQ(counts(rows()[0]),
            (Json{pipeline::estimateTokens("写两句"), pipeline::estimateTokens("第一句。第二句。"), 1, "cancelled"}));
}

TEST_F(UsageTest, SummaryPricesAndLimits) {
  // Two days of rows (written as the client writes them) for two models,
  // only one of them priced.
  const std::string today = localDay(nowMs());
  // Writes a row straight through the store, as the client would, with a fixed duration and the
  // outcome done.
  auto add = [&](const std::string& day, const std::string& model, const std::string& kind, int64_t in,
                 int64_t out, bool estimated) {
    store::UsageRow row{.at = nowMs(), .day = day, .providerLabel = "测试", .model = model, .api = "chat",
                        .kind = kind, .projectId = "b1", .chapterId = "", .inputTokens = in,
                        .outputTokens = out, .estimated = estimated, .durationMs = 5, .outcome = "done"};
    ASSERT_TRUE(store::insertUsage(*app->db, row).ok());
  };
  // At prices 2 and 8, 1,000,000 input and 500,000 output cost 2 + 4 = 6.0, which matches prices
  // per million tokens. The unpriced row adds nothing.
  add("2030-01-01", "priced", "generation", 1000000, 500000, false);
  add("2030-01-01", "free", "check", 300, 100, true);
  // Today's row lies outside the 2030-01-01 range below but counts toward today's limits.
  add(today, "priced", "generation", 2000, 1000, false);
  call(*app, "set_model_prices", {{"currency", "$"}, {"models", {{"priced", {{"input", 2}, {"output", 8}}}}}});

  const Json all = call(*app, "usage_summary", {{"from", "2030-01-01"}, {"to", "2030-01-01"}});
  EXPECT_EQ(all["currency"], "$");
  // One day's totals: 1,000,000 + 300 input, 500,000 + 100 output, one estimated row, and cost
  // only from the priced model.
  EXPECT_EQ(all["totals"], (Json{{"requests", 2}, {"inputTokens", 1000300}, {"outputTokens", 500100},
                                 {"estimatedRequests", 1}, {"cost", 6.0}}));
  ASSERT_EQ(all["byModel"].size(), 2u);
  // Here byModel lists "free" first, with a null cost because it has no price.
  EXPECT_TRUE(all["byModel"][0]["cost"].is_null());  // "free": no price
  EXPECT_EQ(all["byModel"][0]["model"], "free");
  EXPECT_EQ(all["byKind"][0]["kind"], "check");
  EXPECT_EQ(all["byDayKind"].size(), 2u);
  // A project with no rows gives zero requests rather than an error.
  EXPECT_EQ(call(*app, "usage_summary", {{"projectId", "nobody"}})["totals"]["requests"], 0);
  EXPECT_EQ(test::callError(*app, "usage_summary", {{"from", "昨天"}}),
            "usage_summary: from 应为日期（YYYY-MM-DD）或毫秒时间");

  // Limits: tokens reached today, money not.
  Json limits = call(*app, "set_usage_limits", {{"dailyTokens", 3000}, {"dailyCost", 1.5}});
  EXPECT_EQ(limits["dailyTokens"], 3000);
  EXPECT_TRUE(limits["memoryBuildCost"].is_null());
  EXPECT_EQ(limits["today"]["tokens"], 3000);
  EXPECT_TRUE(limits["reached"]);
  EXPECT_EQ(limits["reason"], "今日已用 3,000 tokens，上限 3,000 tokens");
  EXPECT_EQ(overLimitQuestion(limits["reason"]), "今日用量已达上限（今日已用 3,000 tokens，上限 3,000 tokens），仍要继续吗？");
  // A null dailyTokens removes the token limit, while dailyCost, which is not named, keeps its
  // value.
  limits = call(*app, "set_usage_limits", {{"dailyTokens", nullptr}});
  EXPECT_FALSE(limits["reached"]);
  EXPECT_EQ(limits["dailyCost"], 1.5);  // left out: kept
  EXPECT_EQ(call(*app, "get_usage_limits"), limits);
  // A fractional token limit is rejected, and the message names the argument.
  EXPECT_EQ(test::callError(*app, "set_usage_limits", {{"dailyTokens", 1.5}}),
            "set_usage_limits: dailyTokens 应为正整数或 null");
}

}  // namespace
}  // namespace qn
