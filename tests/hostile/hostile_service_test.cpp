// Hostile model services: what a broken, runaway or impostor service sends
// must end in the described error (or the idle time-out), never in a hang,
// unbounded memory or a program that stops answering.
//
// Each case runs the connection test as a task through the bridge against
// the fake model service, talks to the bridge while the case runs, checks
// the task's message, and then checks that an ordinary test succeeds. The
// idle limit is shortened; the size cap is the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bridge/bridge_support.h"
#include "fakes/fake_model_service.h"
#include "model/chat.h"
#include "model/model_state.h"
#include "model/providers.h"

namespace qn::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string openAiDelta(const std::string& content) {
  return sseData(Json{{"choices", Json::array({{{"index", 0}, {"delta", {{"content", content}}}}})}});
}

// Peak resident memory of this process, in MB (for the record only).
double peakRssMb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

class HostileServiceTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    TransportLimits& l = modelState(*app).limits;
    l.streamIdleMs = 500;
    l.watchdogPeriodMs = 50;
    l.jsonTimeoutMs = 3000;
  }

  // An OpenAI-compatible provider on the fake service.
  std::string addFakeProvider(const std::string& embedModel) {
    auto rec = addProvider(*app, {{"kind", "openai_compatible"},
                                  {"label", "失控服务"},
                                  {"base_url", fake.baseUrl() + "/v1"},
                                  {"chat_model", "fake-chat"},
                                  {"embed_model", embedModel},
                                  {"max_context_tokens", 32000}});
    EXPECT_TRUE(rec.ok()) << (rec.ok() ? "" : rec.error());
    return rec.ok() ? rec->value("id", "") : "";
  }

  // Runs the connection test as a task; while it runs the bridge must keep
  // answering. The task's final state.
  Json runTest(const std::string& providerId) {
    auto started = invoke("start_connection_test", dumpJson(Json{{"providerId", providerId}}));
    EXPECT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");
    if (!started || started->status != 200) return Json();
    const std::string id = parseJsonOrDiscard(started->body)["id"];
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (int n = 0; Clock::now() < until; ++n) {
      auto set = invoke("kv_set", dumpJson(Json{{"key", "alive"}, {"value", std::to_string(n)}}));
      EXPECT_TRUE(set && set->status == 200) << "the bridge stopped answering";
      auto tasks = invoke("list_tasks", "{}");
      EXPECT_TRUE(tasks && tasks->status == 200);
      if (!tasks || tasks->status != 200) return Json();
      for (const auto& t : parseJsonOrDiscard(tasks->body)) {
        if (t["id"] == id && t["status"] != "running") return t;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the connection test never ended";
    invoke("cancel_task", R"({"kind":"connection_test"})");
    return Json();
  }

  void expectStillServing(const std::string& providerId) {
    const Json after = runTest(providerId);
    ASSERT_EQ(after["status"], "done") << after.dump();
    EXPECT_EQ(after["result"]["ok"], true) << after.dump();
  }

  FakeModelService fake;
};

struct HostileCase {
  const char* name;
  FakeReply reply;
  const char* expected;  // part of the test's message
  bool ok = false;       // the test itself passes (the damage is repaired)
  // The idle limit. The size cases wait longer: one endless line holds no
  // payload, and on a slow machine (or under a sanitizer) a short limit
  // would race the size cap.
  int64_t idleMs = 500;
};

FakeReply silentAfterHeaders() {
  FakeReply r = openAiStream({"O"});
  r.chunks.resize(1);
  r.stallAfter = 1;  // then nothing, until the server stops
  return r;
}

FakeReply commentsForever() {
  FakeReply r;
  r.chunks = {": keep-alive\n\n"};
  r.repeat = 1 << 30;
  r.chunkDelayMs = 10;
  return r;
}

FakeReply hundredMegabytes(bool lineFeeds) {
  FakeReply r;
  std::string piece;
  if (lineFeeds) {
    std::string text;
    while (text.size() < (1u << 20)) text += "字字字字字字字字字字字字字字字字";
    piece = openAiDelta(text);
  } else {
    piece = "data: " + std::string(1u << 20, 'x');  // one endless line
  }
  r.chunks = {piece};
  r.repeat = static_cast<int>((100u << 20) / piece.size());
  return r;
}

// A line with raw NUL bytes, which no JSON parser accepts.
constexpr char kRawNuls[] = "data: \0\0{\"choices\":\0\n\n";

FakeReply brokenBytes() {
  FakeReply r;
  r.chunks = {openAiDelta("O"),
              "data: {\"choices\":[{\"delta\":{\"content\":\"\xff\xfe\"}}]}\n\n",
              openAiDelta(std::string("K\0", 2)),
              std::string(kRawNuls, sizeof kRawNuls - 1),
              "data: [DONE]\n\n"};
  return r;
}

FakeReply resetAfterHeaders() {
  FakeReply r;
  r.chunks = {};
  r.reset = true;
  return r;
}

TEST_F(HostileServiceTest, EachEndsInItsErrorAndTheProgramKeepsServing) {
  const std::string id = addFakeProvider("");
  const std::string html = "<!doctype html><html><head><title>502</title></head><body>网关错误</body></html>";
  std::vector<HostileCase> cases = {
      {"a stream that goes silent after its headers", silentAfterHeaders(), "连接空闲超时"},
      {"a stream of keep-alive comments without end", commentsForever(), "连接空闲超时"},
      {"100 MB of text", hundredMegabytes(true), "响应内容过大", false, 60000},
      {"100 MB in one line", hundredMegabytes(false), "响应内容过大", false, 60000},
      {"invalid UTF-8 and NUL bytes", brokenBytes(), "✓ Chat 连接成功", true},
      {"a reset after the headers", resetAfterHeaders(), "无法连接到 127.0.0.1:"},
      {"HTML instead of an event stream", FakeReply::text(200, html, "text/html"),
       "模型已返回但未输出任何正文"},
      {"an HTML error page", FakeReply::text(502, html, "text/html"), "HTTP 502: <!doctype html>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t sentBefore = fake.bytesSent();
    modelState(*app).limits.streamIdleMs = c.idleMs;
    fake.enqueue(FakeRoute::Chat, c.reply);
    const Json state = runTest(id);
    ASSERT_EQ(state["status"], "done") << state.dump();
    EXPECT_EQ(state["result"]["ok"], c.ok) << state.dump();
    EXPECT_NE(state["result"]["message"].get<std::string>().find(c.expected), std::string::npos)
        << state["result"]["message"];
    // A body past the cap was cut off before its end. (What the service got
    // out beyond the cap sits in the loopback socket buffers, which grow to
    // tens of megabytes while a slow reader falls behind.)
    int64_t whole = 0;
    for (const auto& piece : c.reply.chunks) whole += static_cast<int64_t>(piece.size()) * c.reply.repeat;
    if (whole > modelState(*app).limits.streamMaxBytes) {
      EXPECT_LT(fake.bytesSent() - sentBefore, whole);
    }
    expectStillServing(id);
    std::printf("  %-46s peak RSS %.0f MB\n", c.name, peakRssMb());
  }
}

TEST_F(HostileServiceTest, EmbeddingsAnsweredWithHtmlAreAnErrorInTheTest) {
  const std::string id = addFakeProvider("fake-embedding-v1");
  fake.enqueue(FakeRoute::Embeddings, FakeReply::text(200, "<html><body>登录</body></html>", "text/html"));
  const Json state = runTest(id);
  ASSERT_EQ(state["status"], "done") << state.dump();
  EXPECT_NE(state["result"]["message"].get<std::string>().find("Embedding ✗ 无法连接到"), std::string::npos)
      << state["result"]["message"];
  EXPECT_NE(state["result"]["message"].get<std::string>().find("响应不是有效的 JSON"), std::string::npos);
  expectStillServing(id);
}

// The text of a stream with broken bytes: each invalid byte becomes U+FFFD,
// an escaped NUL stays a character, a line with raw NULs is not JSON and is
// skipped. The text then round-trips through a chapter exactly.
TEST_F(HostileServiceTest, BrokenBytesBecomeReplacementCharactersAndStoreExactly) {
  const std::string id = addFakeProvider("");
  auto provider = findProvider(*app, id);
  ASSERT_TRUE(provider.ok() && provider.value());
  fake.enqueue(FakeRoute::Chat, brokenBytes());
  ChatOptions o;
  o.providerOverride = **provider;
  auto text = chatComplete(*app, {{"user", "hi"}}, o);
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string expected = std::string("O\xEF\xBF\xBD\xEF\xBF\xBDK\0", 9);
  EXPECT_EQ(*text, expected);

  auto project = invoke("create_project", R"({"title":"书"})");
  ASSERT_TRUE(project && project->status == 200);
  const std::string pid = parseJsonOrDiscard(project->body)["id"];
  auto chapter = invoke("create_chapter", dumpJson(Json{{"projectId", pid}, {"title", "一"}, {"seqNo", 1}}));
  ASSERT_TRUE(chapter && chapter->status == 200);
  const std::string cid = parseJsonOrDiscard(chapter->body)["id"];
  auto saved = invoke("update_chapter", dumpJson(Json{{"chapter", {{"id", cid}, {"content", *text}}}}));
  ASSERT_TRUE(saved && saved->status == 200) << (saved ? saved->body : "");
  auto back = invoke("get_chapter", dumpJson(Json{{"id", cid}}));
  ASSERT_TRUE(back && back->status == 200);
  EXPECT_EQ(parseJsonOrDiscard(back->body)["content"], expected);
}

}  // namespace
}  // namespace qn::test
