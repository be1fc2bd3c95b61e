// One-shot requests that refuse an answer cut off at the output limit, for
// both wire protocols: the finish reason the service reports decides.
#include "assist/ask_model.h"
#include "pipeline/review_fixture.h"

namespace qn::test {
namespace {

FakeReply anthropicEnding(const std::string& text, const std::string& stopReason) {
  FakeReply r = anthropicStream({text});
  for (auto& c : r.chunks) {
    if (c.find("message_delta") == std::string::npos) continue;
    const size_t at = c.find("end_turn");
    c.replace(at, 8, stopReason);
  }
  return r;
}

class AskModelTest : public ReviewTest {
 protected:
  void useAnthropic() {
    auto added = addProvider(*app, {{"kind", "anthropic"}, {"label", "Claude 测试"}, {"base_url", fake.baseUrl()},
                                    {"chat_model", "claude-fake"}, {"max_context_tokens", 200000}});
    ASSERT_TRUE(added.ok());
    ASSERT_TRUE(setActiveProvider(*app, (*added)["id"].get<std::string>()).ok());
  }
  Result<std::string> ask() {
    pipeline::AskOptions o;
    o.cutOffMessage = "被截断";
    return pipeline::askModel(*app, "系统", "用户", o);
  }
};

TEST_F(AskModelTest, CutOffAnswersFailOnBothProtocols) {
  useFakeProvider();
  fake.enqueue(FakeRoute::Chat, cutOffReply("半句"));
  auto cut = ask();
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "被截断");
  EXPECT_EQ(cut.failure().partialText, "半句");
  fake.enqueue(FakeRoute::Chat, textReply("完整"));
  EXPECT_EQ(*ask(), "完整");

  useAnthropic();
  fake.enqueue(FakeRoute::Messages, anthropicEnding("半句", "max_tokens"));
  EXPECT_FALSE(ask().ok());
  fake.enqueue(FakeRoute::Messages, anthropicEnding("完整", "end_turn"));
  EXPECT_EQ(*ask(), "完整");

  // Without a cut-off message the answer is taken as it is.
  fake.enqueue(FakeRoute::Messages, anthropicEnding("半句", "max_tokens"));
  EXPECT_EQ(*pipeline::askModel(*app, "系统", "用户", {}), "半句");
}

}  // namespace
}  // namespace qn::test
