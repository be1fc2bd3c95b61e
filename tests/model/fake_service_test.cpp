// The fake model service's JSON scripting, as browser tests and the
// standalone program use it.
#include <gtest/gtest.h>

#include "model/chat.h"
#include "model_fixture.h"

namespace qn::test {
namespace {

class FakeServiceTest : public ModelTest {};

TEST_F(FakeServiceTest, ScriptsQueueRepliesPerRoute) {
  addFakeProvider();
  fake.script(Json::parse(R"({
    "chat": [
      {"openai": {"content": ["脚", "本"], "reasoning": ["r"], "done": "nospace"}},
      {"status": 503, "body": "busy", "contentType": "text/plain"}
    ],
    "defaults": {"chatText": "默认"}
  })"));
  EXPECT_EQ(*chatComplete(*app, {{"user", "a"}}, {}), "脚本");
  auto failed = chatComplete(*app, {{"user", "a"}}, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "[测试服务] HTTP 503: busy");
  EXPECT_EQ(*chatComplete(*app, {{"user", "a"}}, {}), "默认");
  EXPECT_EQ(fake.requests(FakeRoute::Chat).size(), 3u);
}

}  // namespace
}  // namespace qn::test
