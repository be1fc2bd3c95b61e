// embedTexts against the fake service: order, the answer checks, and the
// providers that cannot embed.
#include <gtest/gtest.h>

#include "model/embeddings.h"
#include "model_fixture.h"

namespace qn::test {
namespace {

class EmbeddingsTest : public ModelTest {};

// Builds one entry of an embeddings answer, which pairs the text's position in the request with
// its vector.
Json item(int index, std::vector<double> v) { return {{"index", index}, {"embedding", v}}; }

TEST_F(EmbeddingsTest, VectorsComeBackInIndexOrder) {
  addFakeProvider();
  // The fake answers out of order (2, 0, 1). The result must be placed by "index", so slot 0 gets
  // {1, 1} and slot 2 gets {3, 3}.
  fake.enqueue(FakeRoute::Embeddings,
               FakeReply::json({{"data", {item(2, {3, 3}), item(0, {1, 1}), item(1, {2, 2})}}}));
  auto r = embedTexts(*app, {"甲", "乙", "丙"});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], (Embedding{1, 1}));
  EXPECT_EQ((*r)[2], (Embedding{3, 3}));
  const auto req = fake.requests(FakeRoute::Embeddings).back();
  EXPECT_EQ(req.path, "/v1/embeddings");
  // The body is compared byte for byte. The model comes first, the inputs keep the caller's order,
  // and the Chinese text travels unescaped.
  EXPECT_EQ(req.body, "{\"model\":\"fake-embedding-v1\",\"input\":[\"甲\",\"乙\",\"丙\"]}");
  // This is true here because the active provider is OpenAI-compatible and names an embedding
  // model.
  EXPECT_TRUE(embeddingsAvailable(*app));
}

TEST_F(EmbeddingsTest, MalformedAnswersAreFailuresNeverVectors) {
  addFakeProvider();
  // Each body is wrong in exactly one way for a two-text request. The unlabelled entry gives a
  // fractional index.
  const Json bad[] = {
      {{"data", {item(0, {1, 1})}}},                                    // too few
      {{"data", {item(0, {1, 1}), item(0, {2, 2})}}},                   // index twice
      {{"data", {item(0, {1, 1}), item(2, {2, 2})}}},                   // index out of range
      {{"data", {item(0, {1, 1}), item(1, {2})}}},                      // lengths differ
      {{"data", {item(0, {}), item(1, {})}}},                           // zero length
      {{"data", {item(0, {1, 1}), {{"index", 1}, {"embedding", {1, "x"}}}}}},  // not a number
      {{"data", {item(0, {1, 1}), item(1, {1e300, 1})}}},               // beyond float range
      {{"data", {item(0, {1, 1}), {{"index", 1.5}, {"embedding", {1, 1}}}}}},
      {{"object", "list"}},                                             // no data
  };
  // One reply is queued per body, so each call consumes only its own reply.
  for (const auto& body : bad) {
    fake.enqueue(FakeRoute::Embeddings, FakeReply::json(body));
    auto r = embedTexts(*app, {"a", "b"});
    EXPECT_FALSE(r.ok()) << dumpJson(body);
    // failure() is read only on a failed result. Every malformed body must map to ErrorKind::Other
    // rather than to a timeout or HTTP kind.
    if (!r.ok()) {
      EXPECT_EQ(r.failure().kind, ErrorKind::Other) << r.error();
    }
  }
}

TEST_F(EmbeddingsTest, ProvidersThatCannotEmbedFailBeforeAnyRequest) {
  auto claude = addFakeAnthropic();
  auto noModel = addFakeProvider({{"label", "无嵌入"}, {"embed_model", ""}});
  // The Anthropic provider was added first, so it is active, and it has no embedding model.
  EXPECT_FALSE(embeddingsAvailable(*app));  // the Anthropic one is active
  auto r = embedTexts(*app, {"x"}, claude);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "[Claude 测试] 未配置可用的 Embedding 模型，向量检索已跳过");
  r = embedTexts(*app, {"x"}, noModel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "[无嵌入] 未配置可用的 Embedding 模型，向量检索已跳过");
  // Both refusals happened locally, because no embeddings request ever reached the fake.
  EXPECT_TRUE(fake.requests(FakeRoute::Embeddings).empty());
}

TEST_F(EmbeddingsTest, SlowAnswersHitTheTimeLimit) {
  addFakeProvider();
  // The limit is 150 ms and the fake holds its headers for 1500 ms. The message reports the limit
  // in seconds, as 0.15.
  modelState(*app).limits.jsonTimeoutMs = 150;
  FakeReply slow = FakeReply::json({{"data", Json::array()}});
  slow.headerDelayMs = 1500;
  fake.enqueue(FakeRoute::Embeddings, slow);
  auto r = embedTexts(*app, {"x"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "[测试服务] 请求超时（0.15 秒）：请检查网络后重试");
}

TEST_F(EmbeddingsTest, TheDefaultFakeAnswerIsUsable) {
  addFakeProvider();
  // With nothing queued, the fake makes its own vectors of this length. Two different texts must
  // get two different vectors.
  fake.setEmbeddingDim(16);
  auto r = embedTexts(*app, {"一", "二"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[1].size(), 16u);
  EXPECT_NE((*r)[0], (*r)[1]);
}

}  // namespace
}  // namespace qn::test
