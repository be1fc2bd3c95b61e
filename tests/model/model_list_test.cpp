// Model lists from the service, their filtering and display order, the
// refresh of a provider's card, the connection test and chat_complete.
#include <gtest/gtest.h>

#include "model/connection_test.h"
#include "model/model_list.h"
#include "model_fixture.h"

namespace qn::test {
namespace {

class ModelListTest : public ModelTest {};

std::vector<std::string> ids(const std::vector<ModelEntry>& entries) {
  std::vector<std::string> out;
  // Keeps only the ids, in their order, so whole lists can be compared.
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

std::vector<ModelEntry> entries(const std::vector<std::string>& names) {
  std::vector<ModelEntry> out;
  // Each entry has no context window.
  for (const auto& n : names) out.push_back({n, std::nullopt});
  return out;
}

using V = std::vector<std::string>;

TEST_F(ModelListTest, ListsParseIdsAndWindowsAndSortById) {
  auto p = addFakeProvider();
  // The five entries cover a plain id, a "name" with a "models/" prefix, a zero window, an empty
  // id, and a null context_length next to max_model_len.
  fake.setModels({{"data",
                   {{{"id", "b-model"}, {"context_length", 8000}},
                    {{"name", "models/gemini-3.6-pro"}, {"input_token_limit", 1048576}},
                    {{"id", "A-model"}, {"max_model_len", 0}},
                    {{"id", ""}},
                    {{"id", "a_model"}, {"context_length", nullptr}, {"max_model_len", 4096}}}}});
  auto r = listProviderModels(p, "", modelState(*app).limits);
  ASSERT_TRUE(r.ok()) << r.error();
  // The empty id is dropped and the "models/" prefix is stripped. "a_model" sorts before
  // "A-model", which neither byte order nor case-folded byte order would give.
  EXPECT_EQ(ids(*r), (V{"a_model", "A-model", "b-model", "gemini-3.6-pro"}));
  // The 4096 comes from max_model_len because context_length is null. A zero window counts as
  // none, and 1048576 comes from input_token_limit.
  EXPECT_EQ((*r)[0].context, 4096);
  EXPECT_FALSE((*r)[1].context.has_value());
  EXPECT_EQ((*r)[3].context, 1048576);
  const auto req = fake.requests(FakeRoute::Models).back();
  EXPECT_EQ(req.path, "/v1/models");
  EXPECT_TRUE(req.hasHeader("Authorization"));  // sent even with an empty key

  auto claude = addFakeAnthropic();
  // The Anthropic answer lists under "models", not "data". The key goes in x-api-key, and the path
  // still ends in /v1/models although this base URL has no /v1.
  fake.setModels({{"models", {{{"id", "claude-x"}}}}});
  r = listProviderModels(claude, "k", modelState(*app).limits);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ids(*r), V{"claude-x"});
  EXPECT_EQ(fake.requests(FakeRoute::Models).back().path, "/v1/models");
  EXPECT_EQ(fake.requests(FakeRoute::Models).back().header("x-api-key"), "k");

  fake.enqueue(FakeRoute::Models, FakeReply::text(401, "{\"error\":\"Unauthorized\"}"));
  r = listProviderModels(p, "", modelState(*app).limits);
  ASSERT_FALSE(r.ok());
  // Here the error text has no provider label, only "HTTP <status>: <body>". The status stays
  // available on the failure.
  EXPECT_EQ(r.error(), "HTTP 401: {\"error\":\"Unauthorized\"}");
  EXPECT_EQ(r.failure().status, 401);
}

TEST_F(ModelListTest, FiltersAndPicks) {
  const auto all = entries({"qwen-plus", "text-embedding-v4", "whisper-1", "qwen-vl-OCR", "glm-4.6",
                            "bge-large-embed", "tts-1"});
  // The chat list drops the embedding, speech, OCR and tts names. The embedding list comes back as
  // plain id strings.
  EXPECT_EQ(ids(chatModelsOnly(all)), (V{"qwen-plus", "glm-4.6"}));
  EXPECT_EQ(embeddingModelsOnly(all), (V{"text-embedding-v4", "bge-large-embed"}));
  // A name containing "large" wins. Without one, the first name is picked.
  EXPECT_EQ(pickEmbeddingModel({"embed-small", "embed-3-large"}), "embed-3-large");
  EXPECT_EQ(pickEmbeddingModel({"embed-a", "embed-b"}), "embed-a");
}

TEST_F(ModelListTest, DisplayOrderPutsTheRecommendedFirstThenFamiliesThenNewerVersions) {
  // The recommended id comes first. In this list the families follow in the order qwen, deepseek,
  // gpt, and names outside any family come last, alphabetically.
  const auto ordered = orderModelsForDisplay(
      entries({"zeta", "deepseek-chat", "qwen2.5-72b-instruct", "gpt-4.1", "qwen3-max", "gpt-5",
               "qwen-plus", "alpha"}),
      "gpt-4.1");
  // Within a family, pieces compare in turn: "qwen" sorts before "qwen-plus",
  // and 3 beats 2.5.
  EXPECT_EQ(ids(ordered), (V{"gpt-4.1", "qwen3-max", "qwen2.5-72b-instruct", "qwen-plus",
                             "deepseek-chat", "gpt-5", "alpha", "zeta"}));
}

TEST_F(ModelListTest, RefreshCachesChatModelsAndPreselectsAnEmbeddingModel) {
  // Without setModels the fake lists two chat models and one embedding model. The empty
  // embed_model is then filled with that one.
  auto p = addFakeProvider({{"embed_model", ""}});
  auto r = refreshProviderModels(*app, p.id, "");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->message, "✓ 已获取 2 个对话模型、1 个 Embedding 模型");
  EXPECT_EQ(r->cache["items"].size(), 2u);
  EXPECT_EQ(cachedProviderModels(*app, p.id)["items"][0]["id"], "fake-chat-large");
  EXPECT_EQ((*findProvider(*app, p.id))->embedModel, "fake-embedding-v1");

  // Only embedding models: all are kept.
  auto q = addFakeProvider({{"label", "嵌入专用"}, {"embed_model", ""}});
  // This list has no chat model at all. Both ids are still cached, and the "large" one is chosen
  // for embedding.
  fake.setModels({{"data", {{{"id", "e-embed-1"}}, {{"id", "e-embed-large"}}}}});
  r = refreshProviderModels(*app, q.id, "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->message, "✓ 已获取 0 个对话模型、2 个 Embedding 模型");
  EXPECT_EQ(r->cache["items"].size(), 2u);
  EXPECT_EQ((*findProvider(*app, q.id))->embedModel, "e-embed-large");
}

TEST_F(ModelListTest, RefreshFailuresBecomeCardMessages) {
  auto remote = addFakeProvider({{"label", "远端"}, {"base_url", "https://api.example.invalid/v1"}});
  // The result is ok even though the refresh failed, because failures here come back as card
  // messages. A remote URL with no saved key sets needsKey.
  auto r = refreshProviderModels(*app, remote.id, "");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->needsKey);
  EXPECT_EQ(r->message,
            "✗ 该卡片尚未保存 API Key：请先在下方表单粘贴并点「保存 Key」，再回来拉取模型列表");

  auto local = addFakeProvider();
  fake.setModels({{"data", Json::array()}});
  r = refreshProviderModels(*app, local.id, "");
  // An empty list counts as a failure and carries the hint about the missing list endpoint.
  EXPECT_EQ(r->message, "✗ 拉取失败：服务商返回了空列表（该服务可能不支持模型列表接口，可继续使用快捷芯片）");
  fake.enqueue(FakeRoute::Models, FakeReply::text(403, "forbidden"));
  r = refreshProviderModels(*app, local.id, "");
  // A 403 adds the hint about an invalid or unsaved key, not the list-endpoint hint.
  EXPECT_EQ(r->message, "✗ 拉取失败：HTTP 403: forbidden（Key 无效或未保存，请检查后重试）");
  modelState(*app).limits.listTimeoutMs = 150;
  FakeReply slow = FakeReply::json({{"data", Json::array()}});
  slow.headerDelayMs = 2000;
  fake.enqueue(FakeRoute::Models, slow);
  r = refreshProviderModels(*app, local.id, "");
  // The timeout gets the list-endpoint hint, like the empty list does.
  EXPECT_EQ(r->message, "✗ 拉取失败：请求超时（0.15 秒）：请检查网络后重试（该服务可能不支持模型列表接口，可继续使用快捷芯片）");
}

TEST_F(ModelListTest, ConnectionTestReportsChatAndEmbedding) {
  auto p = addFakeProvider();
  CancelToken token;
  std::vector<std::string> steps;
  // The callback receives each step's name as it starts. Its second argument is ignored here.
  auto r = runConnectionTest(*app, p.id, token, [&](const std::string& s, const std::string&) { steps.push_back(s); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->ok);
  // The latency varies, so only the prefix and the text after "ms" are checked. The 8 dimensions
  // are the fake's default vector length.
  EXPECT_EQ(r->message.rfind("✓ Chat 连接成功 · 延迟 ", 0), 0u) << r->message;
  EXPECT_NE(r->message.find("ms · 模型 fake-chat · Key 未保存；Embedding ✓（8 维）"), std::string::npos)
      << r->message;
  EXPECT_EQ(steps, (V{"chat", "embedding"}));
  // The probe asks for a two-letter reply with temperature 0 and at most 16 tokens.
  const Json body = fake.requests(FakeRoute::Chat).back().json();
  EXPECT_EQ(body["messages"][0]["content"], "请只回复两个字母：OK");
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["max_tokens"], 16);

  fake.enqueue(FakeRoute::Chat, FakeReply::text(401, "bad key"));
  r = runConnectionTest(*app, p.id, token);
  ASSERT_TRUE(r.ok());
  // A rejected key is a finished test with ok false, not a failed result.
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->message, "✗ 连接失败（Key 未保存）：[测试服务] HTTP 401: bad key");

  auto remote = addFakeProvider({{"label", "远端"}, {"base_url", "https://api.example.invalid/v1"}});
  r = runConnectionTest(*app, remote.id, token);
  EXPECT_EQ(r->message,
            "✗ 本地没有已保存的 Key：请在下方表单粘贴 Key 后点「保存 Key」；或粘贴后直接点「测试连接」，会自动保存");

  // Cancelling the token is the only case here that returns a failure instead of a message.
  token.cancel();
  r = runConnectionTest(*app, p.id, token);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.failure().isCancelled());
}

TEST_F(ModelListTest, ConnectionTestSavesATypedKeyFirst) {
  if (!secretsAvailable()) GTEST_SKIP() << "secret store not built";
  auto p = addFakeProvider({{"embed_model", ""}});
  CancelToken token;
  auto r = runConnectionTest(*app, p.id, token, nullptr, "sk-typed-0123456789");
  ASSERT_TRUE(r.ok());
  // The mask keeps the first six and last four characters around an ellipsis.
  EXPECT_EQ(r->keyMessage, "✓ Key 已保存并验证（sk-typ…6789）");
  EXPECT_NE(r->message.find("Key sk-typ…6789"), std::string::npos) << r->message;
  // The chat request used the typed key as its Bearer token, so the key was saved before the probe
  // ran.
  EXPECT_EQ(fake.requests(FakeRoute::Chat).back().header("Authorization"), "Bearer sk-typed-0123456789");
}

TEST_F(ModelListTest, ChatCompleteCommandStreamsToTheConsoleAndReturnsTheText) {
  addFakeProvider();
  fake.setDefaultChatText("流式回答");
  std::string console;
  // Streamed text goes to the console hook. The hook is cleared right after the call, because it
  // captures the local string.
  app->consoleStream = [&](const std::string& t) { console += t; };
  auto r = commandRegistry().invoke(
      *app, "chat_complete",
      {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"options", {{"temperature", 0}, {"max_tokens", 32}}}});
  app->consoleStream = nullptr;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "流式回答");
  // The console gets a trailing newline, but the returned text does not.
  EXPECT_EQ(console, "流式回答\n");
  EXPECT_EQ(fake.requests(FakeRoute::Chat).back().json()["max_tokens"], 32);

  // "robot" is not an accepted role, so the command fails.
  auto bad = commandRegistry().invoke(*app, "chat_complete", {{"messages", {{{"role", "robot"}, {"content", "x"}}}}});
  ASSERT_FALSE(bad.ok());
  auto missing = commandRegistry().invoke(*app, "chat_complete",
                                          {{"messages", Json::array()}, {"providerId", "prov_none"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "找不到该模型服务");
}

}  // namespace
}  // namespace qn::test
