// chatComplete against the fake service: request bodies of both protocols,
// streamed visible text, budget retries, blank answers, errors inside the
// stream and the context-window halving.
#include <gtest/gtest.h>

#include "common/jstext.h"
#include "model/chat.h"
#include "model_fixture.h"

namespace qn::test {
namespace {

class ChatTest : public ModelTest {
 protected:
  Result<std::string> ask(const ChatOptions& o = {},
                               std::vector<ChatMessage> messages = {{"user", "你好"}}) {
    return chatComplete(*app, messages, o);
  }
  Json lastChatBody() {
    auto reqs = fake.requests(FakeRoute::Chat);
    return reqs.empty() ? Json() : reqs.back().json();
  }
  std::vector<int64_t> budgetsSent() {
    std::vector<int64_t> out;
    for (const auto& r : fake.requests(FakeRoute::Chat)) out.push_back(r.json()["max_tokens"].get<int64_t>());
    return out;
  }
  static OpenAiStreamOptions reasoningOnly() {
    return {.reasoning = {"想了很久"}, .usage = true, .done = OpenAiStreamOptions::Done::Space};
  }
};

std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(ChatTest, OpenAiBodyFieldsInOrderAndVisibleTextStreamed) {
  addFakeProvider();
  fake.enqueue(FakeRoute::Chat,
               openAiStream({"前文<thi", "nk>推理</think>正文", "结尾"},
                            {.reasoning = {}, .usage = true, .done = OpenAiStreamOptions::Done::NoSpace}));
  std::string deltas;
  ChatOptions o;
  o.temperature = 0;
  o.onDelta = [&](const std::string& d) { deltas += d; };
  auto r = ask(o, {{"system", "设定"}, {"user", "写一段"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "前文正文结尾");
  EXPECT_EQ(deltas, "前文正文结尾");

  const auto req = fake.requests(FakeRoute::Chat).back();
  EXPECT_EQ(req.path, "/v1/chat/completions");  // one trailing "/" of the base removed
  EXPECT_EQ(req.body,
            "{\"model\":\"fake-chat\",\"messages\":[{\"role\":\"system\",\"content\":\"设定\"},"
            "{\"role\":\"user\",\"content\":\"写一段\"}],\"temperature\":0,\"max_tokens\":4096,"
            "\"stream\":true,\"stream_options\":{\"include_usage\":true}}");
  // A local service works without a stored key: an empty bearer token.
  EXPECT_EQ(js::trim(req.header("Authorization")), "Bearer");
}

TEST_F(ChatTest, DefaultsAndTheThinkingModelFloor) {
  addFakeProvider({{"chat_model", "deepseek-reasoner"}});
  fake.enqueue(FakeRoute::Chat, openAiStream({"OK"}));
  ChatOptions o;
  o.maxTokens = 16;
  ASSERT_TRUE(ask(o).ok());
  EXPECT_EQ(lastChatBody()["max_tokens"], 8192);
  EXPECT_EQ(lastChatBody()["temperature"], 0.7);

  auto plain = addFakeProvider({{"chat_model", "deepseek-chat"}});
  fake.enqueue(FakeRoute::Chat, openAiStream({"OK"}));
  o.providerOverride = plain;
  ASSERT_TRUE(ask(o).ok());
  EXPECT_EQ(lastChatBody()["max_tokens"], 16);
}

TEST_F(ChatTest, OpenAiReasoningFamiliesGetCompletionTokensAndNoTemperature) {
  auto p = addFakeProvider({{"label", "OpenAI"}, {"chat_model", "gpt-5-mini"}});
  fake.enqueue(FakeRoute::Chat, openAiStream({"OK"}));
  ChatOptions o;
  o.providerOverride = p;
  o.temperature = 0.2;
  o.maxTokens = 100;
  ASSERT_TRUE(ask(o).ok());
  EXPECT_EQ(keysOf(lastChatBody()),
            (std::vector<std::string>{"model", "messages", "max_completion_tokens", "stream", "stream_options"}));
  EXPECT_EQ(lastChatBody()["max_completion_tokens"], 100);
  // The same model on another service keeps the usual body.
  o.providerOverride = addFakeProvider({{"label", "聚合"}, {"chat_model", "gpt-5-mini"}});
  fake.enqueue(FakeRoute::Chat, openAiStream({"OK"}));
  ASSERT_TRUE(ask(o).ok());
  EXPECT_EQ(keysOf(lastChatBody()),
            (std::vector<std::string>{"model", "messages", "temperature", "max_tokens", "stream", "stream_options"}));
}

TEST_F(ChatTest, BlankAnswersAfterReasoningAreRetriedOnceWithALargerBudget) {
  struct Case {
    int64_t budget;
    std::vector<int64_t> sent;
  } cases[] = {{4096, {4096, 16384}}, {8192, {8192, 32768}}, {32768, {32768}}, {40000, {40000}}};
  addFakeProvider();
  for (const auto& c : cases) {
    fake.reset();
    fake.enqueue(FakeRoute::Chat, openAiStream({}, reasoningOnly()));
    fake.enqueue(FakeRoute::Chat, openAiStream({}, reasoningOnly()));
    ChatOptions o;
    o.maxTokens = c.budget;
    auto r = ask(o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(budgetsSent(), c.sent) << c.budget;
    EXPECT_EQ(r.error(),
              "[测试服务] 思考耗尽了输出预算仍未产出正文（fake-chat）。已自动放宽重试仍为空，"
              "建议换用非思考模型，或检查账户额度");
  }
  // The retry's answer is the result, and onDelta sees it.
  fake.reset();
  fake.enqueue(FakeRoute::Chat, openAiStream({" \u3000"}, reasoningOnly()));
  fake.enqueue(FakeRoute::Chat, openAiStream({"终于"}, reasoningOnly()));
  std::string deltas;
  ChatOptions o;
  o.onDelta = [&](const std::string& d) { deltas += d; };
  auto r = ask(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "终于");
  EXPECT_EQ(deltas, " \u3000终于");
}

TEST_F(ChatTest, BlankAnswersWithoutReasoningAreNotRetried) {
  addFakeProvider();
  fake.enqueue(FakeRoute::Chat, openAiStream({"<think>只有思考</think>", "\n"}));
  auto r = ask();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(fake.requests(FakeRoute::Chat).size(), 1u);
  EXPECT_TRUE(r.failure().isService());
  EXPECT_EQ(r.error(),
            "[测试服务] 模型已返回但未输出任何正文。常见原因：max_tokens 超出模型上限、或账户额度不足。"
            "可在「设置」换用普通对话模型重试");
}

TEST_F(ChatTest, ErrorsInsideTheStreamFailWithThePartialTextKept) {
  addFakeProvider();
  FakeReply r;
  r.chunks = openAiChunks({"已经写了"}, {.reasoning = {}, .usage = false,
                                          .done = OpenAiStreamOptions::Done::None});
  r.chunks.push_back(sseData({{"error", {{"message", "upstream overloaded"}, {"code", 529}}}}));
  fake.enqueue(FakeRoute::Chat, r);
  auto res = ask();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "[测试服务] 服务返回错误：upstream overloaded");
  EXPECT_EQ(res.failure().partialText, "已经写了");

  auto claude = addFakeAnthropic();
  FakeReply a;
  a.chunks = anthropicChunks({"半句"});
  a.chunks.insert(a.chunks.end() - 2,
                  "event: error\n" + sseData({{"type", "error"},
                                              {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}));
  fake.enqueue(FakeRoute::Messages, a);
  ChatOptions o;
  o.providerOverride = claude;
  auto res2 = ask(o);
  ASSERT_FALSE(res2.ok());
  EXPECT_EQ(res2.error(), "[Claude 测试] 服务返回错误：Overloaded");
  EXPECT_EQ(res2.failure().partialText, "半句");
}

TEST_F(ChatTest, AnthropicBodiesAndStream) {
  auto p = addFakeAnthropic();
  if (secretsAvailable()) {
    ASSERT_TRUE(saveApiKey(*app, p.id, "sk-ant-test").ok());
  }
  ChatOptions o;
  o.providerOverride = p;
  o.temperature = 0;
  fake.enqueue(FakeRoute::Messages, anthropicStream({"你", "好<think>x</think>！"}));
  auto r = ask(o, {{"user", "hi"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "你好！");
  auto req = fake.requests(FakeRoute::Messages).back();
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.body,
            "{\"model\":\"claude-fake\",\"max_tokens\":4096,\"temperature\":0,"
            "\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}],\"stream\":true}");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.header("anthropic-dangerous-direct-browser-access"), "true");
  if (secretsAvailable()) {
    EXPECT_EQ(req.header("x-api-key"), "sk-ant-test");
  }

  fake.enqueue(FakeRoute::Messages, anthropicStream({"ok"}));
  o.maxTokens = 16;  // no thinking floor on this protocol
  ASSERT_TRUE(ask(o, {{"system", "甲"}, {"user", "u"}, {"system", "乙"}, {"assistant", "a"}}).ok());
  const Json body = fake.requests(FakeRoute::Messages).back().json();
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"model", "max_tokens", "temperature", "system",
                                                    "messages", "stream"}));
  EXPECT_EQ(body["system"], "甲\n\n乙");
  EXPECT_EQ(body["max_tokens"], 16);
  EXPECT_EQ(body["messages"].size(), 2u);

  fake.enqueue(FakeRoute::Messages, anthropicStream({"  "}));
  auto blank = ask(o);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "[Claude 测试] 模型已返回但未输出任何正文，请检查模型名与账户额度");
  EXPECT_EQ(fake.requests(FakeRoute::Messages).size(), 3u);
}

TEST_F(ChatTest, OverlongPromptsHalveAndRememberTheWindow) {
  struct Case {
    int64_t window;
    std::optional<int64_t> halved;
  } cases[] = {{20000, 10000}, {12000, 8192}, {8192, std::nullopt}, {4000, std::nullopt}};
  for (const auto& c : cases) {
    auto p = addFakeProvider({{"max_context_tokens", c.window}});
    fake.enqueue(FakeRoute::Chat,
                 FakeReply::text(400, "{\"error\":{\"message\":\"This model's maximum context length is 8192 tokens\"}}"));
    ChatOptions o;
    o.providerOverride = p;
    auto r = ask(o);
    ASSERT_FALSE(r.ok());
    auto stored = findProvider(*app, p.id);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    auto manual = contextManualIds(*app);
    ASSERT_TRUE(manual.ok());
    const bool marked = std::find(manual->begin(), manual->end(), p.id) != manual->end();
    if (c.halved) {
      EXPECT_EQ(r.error(), "输入超出模型上下文上限：已自动把「测试服务」的窗口调整为 " +
                                       js::groupDigits(*c.halved) + " tokens 并记住，请重新执行刚才的操作");
      EXPECT_EQ(r.failure().status, 400);
      EXPECT_EQ((*stored)->maxContextTokens, *c.halved);
      EXPECT_TRUE(marked);
    } else {
      EXPECT_EQ(r.error().rfind("[测试服务] HTTP 400: ", 0), 0u);
      EXPECT_EQ((*stored)->maxContextTokens, c.window);
      EXPECT_FALSE(marked);
    }
  }
  EXPECT_EQ(fake.requests(FakeRoute::Chat).size(), 4u);  // never repeated
}

TEST_F(ChatTest, ProvidersAndKeys) {
  auto none = ask();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "未配置 LLM Provider，请到「设置」添加");
  EXPECT_EQ(none.failure().kind, ErrorKind::Other);

  // A remote service without a key fails before any request.
  auto remote = addFakeProvider({{"label", "远端"}, {"base_url", "https://api.example.invalid/v1"}});
  ChatOptions o;
  o.providerOverride = remote;
  auto r = ask(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "未配置 [远端] 的 API Key，请到「设置」填写");

  if (!secretsAvailable()) GTEST_SKIP() << "secret store not built";
  auto local = addFakeProvider();
  ASSERT_TRUE(saveApiKey(*app, local.id, "sk-test-123456").ok());
  o.providerOverride = local;
  ASSERT_TRUE(ask(o).ok());
  EXPECT_EQ(fake.requests(FakeRoute::Chat).back().header("Authorization"), "Bearer sk-test-123456");
}

TEST_F(ChatTest, CancellationIsNeverClassifiedAsAFailure) {
  addFakeProvider({{"max_context_tokens", 20000}});
  FakeReply stalled = openAiStream({"a", "b"});
  stalled.stallAfter = 2;
  fake.enqueue(FakeRoute::Chat, stalled);
  CancelToken token;
  ChatOptions o;
  o.signal = &token;
  o.onDelta = [&](const std::string&) { token.cancel(); };
  auto r = ask(o);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.failure().isCancelled());
  EXPECT_STREQ(r.failure().name(), "AbortError");
  EXPECT_EQ(r.error(), "已取消");
}

}  // namespace
}  // namespace qn::test
