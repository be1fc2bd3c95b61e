// JSON nested without end — in a request body, in a stored record, in a
// model's stream — is refused as not JSON instead of taking the process
// down (copying, comparing and writing a value recurse once per level).
#include <gtest/gtest.h>

#include "bridge/bridge_support.h"
#include "fakes/fake_model_service.h"
#include "model/model_state.h"
#include "model/providers.h"

namespace qn::test {
namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

class DeepJsonTest : public BridgeFixture {};

TEST_F(DeepJsonTest, ParsingStopsAtTheNestingLimit) {
  EXPECT_FALSE(parseJsonOrDiscard(nested(kMaxJsonDepth)).is_discarded());
  EXPECT_TRUE(parseJsonOrDiscard(nested(kMaxJsonDepth + 1)).is_discarded());
  // Brackets inside strings are text, not nesting.
  EXPECT_FALSE(parseJsonOrDiscard("[\"" + std::string(100000, '[') + "\\\"{\"]").is_discarded());
  EXPECT_TRUE(parseJsonOrDiscard("{\"a\":" + nested(kMaxJsonDepth) + "}").is_discarded());
}

TEST_F(DeepJsonTest, TheBridgeRefusesDeepArgumentsAndKeepsServing) {
  auto r = invoke("set_proposal_applied", "{\"id\":\"x\",\"oldValue\":" + nested(200000) + "}");
  ASSERT_TRUE(r) << "no answer: the server went down";
  EXPECT_EQ(r->status, 400);
  const Json failure = parseJsonOrDiscard(r->body);
  EXPECT_EQ(failure.value("kind", ""), "InvalidArgument") << r->body;
  EXPECT_EQ(failure.value("message", ""), "参数不是有效的 JSON: set_proposal_applied");
  auto info = invoke("app_info", "{}");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
}

TEST_F(DeepJsonTest, DeepTextInAJsonColumnComesBackAsText) {
  auto p = invoke("create_project", R"({"title":"书"})");
  ASSERT_TRUE(p && p->status == 200);
  const std::string pid = parseJsonOrDiscard(p->body)["id"];
  const std::string deep = nested(100000);
  auto made = invoke("create_proposal", dumpJson(Json{{"proposal",
                                                       {{"project_id", pid},
                                                        {"target_type", "character"},
                                                        {"proposed_change", deep}}}}));
  ASSERT_TRUE(made) << "no answer: the server went down";
  ASSERT_EQ(made->status, 200) << made->body;
  auto listed = invoke("list_proposals", dumpJson(Json{{"projectId", pid}}));
  ASSERT_TRUE(listed) << "no answer: the server went down";
  ASSERT_EQ(listed->status, 200);
  EXPECT_EQ(parseJsonOrDiscard(listed->body)[0]["proposed_change"], deep);
}

TEST_F(DeepJsonTest, ADeepPayloadInAModelStreamIsSkipped) {
  FakeModelService fake;
  modelState(*app).limits.streamIdleMs = 2000;
  modelState(*app).limits.watchdogPeriodMs = 50;
  auto rec = addProvider(*app, {{"kind", "openai_compatible"},
                                {"label", "深层服务"},
                                {"base_url", fake.baseUrl() + "/v1"},
                                {"chat_model", "fake-chat"},
                                {"embed_model", ""}});
  ASSERT_TRUE(rec.ok());
  FakeReply reply;
  reply.chunks = {"data: {\"error\":" + nested(200000) + "}\n\n",
                  "data: {\"choices\":[{\"delta\":{\"content\":" + nested(200000, "\"x\"") + "}}]}\n\n",
                  "data: [DONE]\n\n"};
  fake.enqueue(FakeRoute::Chat, reply);
  auto started = invoke("start_connection_test", dumpJson(Json{{"providerId", (*rec)["id"]}}));
  ASSERT_TRUE(started && started->status == 200);
  const Json state = tasksOf(*app).waitFor(parseJsonOrDiscard(started->body)["id"]);
  EXPECT_EQ(state["result"]["ok"], false);
  EXPECT_NE(state["result"]["message"].get<std::string>().find("模型已返回但未输出任何正文"),
            std::string::npos)
      << state.dump();
  auto info = invoke("app_info", "{}");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
}

}  // namespace
}  // namespace qn::test
