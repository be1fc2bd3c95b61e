// The transport against the fake service over loopback: streams, the idle
// watchdog, cancellation at every stage, HTTP and connection errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "common/jstext.h"
#include "model/transport.h"
#include "model_fixture.h"
#include "support/wait.h"

namespace qn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock, used for the timing bounds below.
int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class TransportTest : public ModelTest {
 protected:
  // The chat route of the fake service on loopback.
  std::string url() const { return fake.baseUrl() + "/v1/chat/completions"; }

  // Streams and collects the payloads.
  Status stream(std::vector<std::string>& payloads, const CancelToken* signal = nullptr,
                     std::function<void()> onFirst = nullptr) {
    // Sends a fixed JSON body with the label that prefixes every error message and with the app's
    // model limits. The handler stores each payload and then fires onFirst once, after the first
    // payload, so a test can act mid-stream.
    return postStream("测试", url(), {{"Content-Type", "application/json"}}, Json{{"q", 1}}, signal,
                      [&](std::string_view p) -> Status {
                        payloads.emplace_back(p);
                        if (payloads.size() == 1 && onFirst) onFirst();
                        return okStatus();
                      },
                      modelState(*app).limits);
  }
};

TEST_F(TransportTest, StreamsPayloadsInOrderAndSendsTheBodyAsJson) {
  fake.enqueue(FakeRoute::Chat, openAiStream({"a", "b"}, {.reasoning = {}, .usage = true,
                                                          .done = OpenAiStreamOptions::Done::NoSpace}));
  std::vector<std::string> payloads;
  ASSERT_TRUE(stream(payloads).ok());
  // Payloads arrive in stream order, and the terminator is handed over as a payload too.
  ASSERT_EQ(payloads.size(), 5u);  // role, a, b, usage, [DONE]
  EXPECT_EQ(payloads.back(), "[DONE]");
  const auto reqs = fake.requests(FakeRoute::Chat);
  ASSERT_EQ(reqs.size(), 1u);
  // The Json argument reaches the service as compact JSON.
  EXPECT_EQ(reqs[0].body, "{\"q\":1}");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST_F(TransportTest, OnlyDataPayloadsKeepAStreamAlive) {
  FakeReply r;
  // Sixty chunks made only of comment and event lines, none of them carrying data.
  r.chunks.assign(60, ": keep-alive\n\nevent: ping\n\n");
  r.chunkDelayMs = 30;  // 1.8 s of comments, no data
  fake.enqueue(FakeRoute::Chat, r);
  std::vector<std::string> payloads;
  const auto start = Clock::now();
  auto s = stream(payloads);
  const int64_t took = msSince(start);
  // The idle limit here is 0.4 s. The call must end after at least 400 ms and well before the 1.8
  // s the fake would take, so comments and pings never reset the watchdog.
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "[测试] 连接空闲超时：已超过 0.4 秒未收到模型返回的任何数据，已自动中断。请检查网络/代理；"
            "若使用深度思考类模型（如 deepseek-reasoner、qwen3、glm-4.5 系列），首字耗时可能较长，"
            "可换用普通对话模型重试");
  // An idle timeout has no HTTP status, so the failure carries none.
  EXPECT_FALSE(s.failure().status.has_value());
  EXPECT_GE(took, 400);
  EXPECT_LT(took, 1500);
}

TEST_F(TransportTest, TheIdleClockStartsWithTheCall) {
  FakeReply r = openAiStream({"late"});
  // Headers withheld for 3 s, far past the 0.4 s limit: the watchdog also covers the wait for
  // headers, not only the gaps between payloads.
  r.headerDelayMs = 3000;
  fake.enqueue(FakeRoute::Chat, r);
  std::vector<std::string> payloads;
  auto s = stream(payloads);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("连接空闲超时"), std::string::npos);
}

TEST_F(TransportTest, CancellationEndsEveryStageAsCancellation) {
  // Before the send: nothing reaches the service.
  {
    CancelToken token;
    // The token is cancelled before the call, so the failure is a cancellation and the fake
    // records no request.
    token.cancel();
    std::vector<std::string> payloads;
    auto s = stream(payloads, &token);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.failure().isCancelled());
    EXPECT_EQ(s.error(), "已取消");
    EXPECT_TRUE(fake.requests(FakeRoute::Chat).empty());
  }
  // Waiting for headers, and stalled mid-stream: a cancel from another
  // thread ends the call at once, well before the idle limit.
  FakeReply slowHeaders = openAiStream({"x"});
  slowHeaders.headerDelayMs = 5000;
  FakeReply stalled = openAiStream({"x", "y"});
  // The stalled reply stops after its second chunk and keeps the connection open, so only a cancel
  // or the watchdog can end the call.
  stalled.stallAfter = 2;
  for (const FakeReply* reply : {&slowHeaders, &stalled}) {
    fake.enqueue(FakeRoute::Chat, *reply);
    CancelToken token;
    // The cancel comes once the call waits: for the headers once the
    // service has the request, mid-stream once the first payload is in.
    std::atomic<bool> streaming{false};
    // The canceller waits for a different moment for each reply: the recorded request for the slow
    // headers, and the first payload for the stalled stream.
    const bool forHeaders = reply == &slowHeaders;
    // The cancel has to come from another thread, because the call blocks this thread until it
    // returns.
    std::thread canceller([&] {
      test::waitFor([&] { return forHeaders ? !fake.requests(FakeRoute::Chat).empty() : streaming.load(); });
      token.cancel();
    });
    std::vector<std::string> payloads;
    const auto start = Clock::now();
    auto s = stream(payloads, &token, [&] { streaming = true; });
    canceller.join();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.failure().isCancelled()) << s.error();
    // 380 ms is below the 0.4 s idle limit, so a pass shows that the cancel ended the call, not
    // the watchdog.
    EXPECT_LT(msSince(start), 380);
  }
  // From inside the stream (the caller's own callback).
  {
    fake.enqueue(FakeRoute::Chat, openAiStream({"a", "b", "c"}));
    CancelToken token;
    std::vector<std::string> payloads;
    // Cancelling inside the handler for the first payload still ends the call as a cancellation
    // rather than a success.
    auto s = stream(payloads, &token, [&] { token.cancel(); });
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.failure().isCancelled());
  }
}

TEST_F(TransportTest, ABodylessSuccessIsAnHttpError) {
  // A 204 with no body is reported like an HTTP error: the status is kept and the quoted body is
  // empty.
  fake.enqueue(FakeRoute::Chat, FakeReply::noContent(204));
  std::vector<std::string> payloads;
  auto s = stream(payloads);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "[测试] HTTP 204: ");
  EXPECT_EQ(s.failure().status, 204);
}

TEST_F(TransportTest, HttpErrorsQuoteTheBodyCutByCharacters) {
  std::string body(399, 'x');
  // 399 units plus the emoji's two-unit pair would reach 401 UTF-16 units. The quote stops at 400
  // units and only on a character boundary, so the emoji goes whole and 399 'x' remain.
  body += "😀tail";  // the pair would straddle the 400th unit
  fake.enqueue(FakeRoute::Chat, FakeReply::text(429, body, "text/plain"));
  std::vector<std::string> payloads;
  auto s = stream(payloads);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.failure().status, 429);
  EXPECT_EQ(s.error(), "[测试] HTTP 429: " + std::string(399, 'x'));

  std::string zh;
  // 350 characters of one UTF-16 unit each. The JSON request's quote keeps 300 of them, so the
  // message length is the prefix plus 300.
  for (int i = 0; i < 350; ++i) zh += "错";
  fake.enqueue(FakeRoute::Embeddings, FakeReply::text(400, zh, "text/plain"));
  auto j = postJson("测试", fake.baseUrl() + "/v1/embeddings", {}, Json::object(), 2000);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.failure().status, 400);
  EXPECT_EQ(js::utf16Length(j.error()), js::utf16Length("[测试] HTTP 400: ") + 300);
}

TEST_F(TransportTest, UnreachableHostsGiveTheConnectionError) {
  std::vector<std::string> payloads;
  // With no service listening on port 1 of loopback, the connection is refused.
  auto s = postStream("测试", "http://127.0.0.1:1/v1/chat/completions", {}, Json::object(), nullptr,
                      [](std::string_view) { return okStatus(); }, modelState(*app).limits);
  ASSERT_FALSE(s.ok());
  const std::string& m = s.error();
  // The reason is the author's: a Chinese account first, libcurl's English
  // text only as the detail in brackets.
  EXPECT_EQ(m.rfind("无法连接到 127.0.0.1:1：服务器无法到达或拒绝连接（", 0), 0u) << m;
  EXPECT_TRUE(m.ends_with("）。请检查网络连通性、代理设置或 Base URL 是否正确")) << m;
  EXPECT_FALSE(s.failure().status.has_value());
  EXPECT_FALSE(s.failure().isCancelled());

  // With a proxy set, the proxy rather than the resolver would handle the host, so the resolve
  // message would differ; the check is skipped.
  if (std::getenv("https_proxy") != nullptr || std::getenv("HTTPS_PROXY") != nullptr) return;
  // The reserved .invalid top-level domain never resolves, which gives the resolve-failure
  // message.
  auto j = postJson("测试", "https://api.quillnest.invalid/v1/embeddings", {}, Json::object(), 5000);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error(),
            "无法连接到 api.quillnest.invalid：找不到该服务器，域名无法解析（Could not resolve host: "
            "api.quillnest.invalid）。请检查网络连通性、代理设置或 Base URL 是否正确");
}

TEST_F(TransportTest, AResetMidStreamIsAConnectionErrorAfterTheEarlierPayloads) {
  FakeReply r = openAiStream({"a", "b"}, {.reasoning = {}, .usage = false,
                                           .done = OpenAiStreamOptions::Done::None});
  // After the pieces the fake drops the connection, with no usage chunk and no terminator.
  r.reset = true;
  fake.enqueue(FakeRoute::Chat, r);
  std::vector<std::string> payloads;
  auto s = stream(payloads);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("无法连接到 127.0.0.1:", 0), 0u) << s.error();
  // The role chunk and both pieces reached the handler before the reset became the connection
  // error.
  EXPECT_EQ(payloads.size(), 3u);
}

TEST_F(TransportTest, AFailingPayloadHandlerEndsTheStreamWithItsError) {
  fake.enqueue(FakeRoute::Chat, openAiStream({"a", "b", "c"}));
  int seen = 0;
  auto s = postStream("测试", url(), {}, Json::object(), nullptr,
                      [&](std::string_view) -> Status {
                        // The handler's error on the second payload ends the stream. The call
                        // returns that error unchanged, and the third payload never reaches the
                        // handler.
                        if (++seen == 2) return serviceError("[测试] 服务返回错误：boom");
                        return okStatus();
                      },
                      modelState(*app).limits);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "[测试] 服务返回错误：boom");
  EXPECT_EQ(seen, 2);
}

TEST_F(TransportTest, JsonRequestsHaveAnOverallLimit) {
  FakeReply slow = FakeReply::json({{"ok", true}});
  slow.headerDelayMs = 2000;
  fake.enqueue(FakeRoute::Embeddings, slow);
  const auto start = Clock::now();
  // A 200 ms overall limit against headers that come after 2 s; the message states the limit in
  // seconds, here 0.2.
  auto j = postJson("测试", fake.baseUrl() + "/v1/embeddings", {}, Json::object(), 200);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error(), "[测试] 请求超时（0.2 秒）：请检查网络后重试");
  EXPECT_LT(msSince(start), 1000);
  // 30000 ms is written as "30" with no decimals.
  EXPECT_EQ(timeoutError("测试", 30000).message, "[测试] 请求超时（30 秒）：请检查网络后重试");

  // A reply within the limit returns the parsed JSON body.
  fake.enqueue(FakeRoute::Embeddings, FakeReply::json({{"ok", true}}));
  auto good = postJson("测试", fake.baseUrl() + "/v1/embeddings", {}, Json::object(), 2000);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ((*good)["ok"], true);
}

TEST_F(TransportTest, RedirectsAreNotFollowedForRequestsWithKeys) {
  FakeReply moved = FakeReply::text(302, "", "text/plain");
  // The 302 points back at the fake itself. One recorded request means the redirect was not
  // followed, so the Authorization header went out only once.
  moved.headers = {{"Location", fake.baseUrl() + "/elsewhere/embeddings"}};
  fake.enqueue(FakeRoute::Embeddings, moved);
  auto j = postJson("测试", fake.baseUrl() + "/v1/embeddings", {{"Authorization", "Bearer sk-secret"}},
                    Json::object(), 2000);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.failure().status, 302);
  EXPECT_EQ(fake.requests(FakeRoute::Embeddings).size(), 1u);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps any earlier value so the destructor can restore it; setenv and unsetenv are the POSIX
  // calls.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Puts back the earlier value, or removes the variable if there was none.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // name_ keeps the caller's pointer, so the name must outlive the object, which string literals
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(TransportTest, PlainHttpUsesTheUpperCaseProxyVariable) {
  // The fake stands in for the proxy: it receives the absolute URL.
  ScopedEnv upper("HTTP_PROXY", fake.baseUrl());
  // The lower-case variable is set empty, so the upper-case one is the only proxy setting in play.
  ScopedEnv lower("http_proxy", "");
  // Where environment names ignore case, the second assignment emptied the same variable, so the
  // two cannot be told apart and the test is skipped.
  if (const char* v = std::getenv("HTTP_PROXY"); v == nullptr || *v == '\0') {
    GTEST_SKIP() << "environment names are case-insensitive here (Windows): one variable, not two";
  }
  fake.enqueue(FakeRoute::Chat, openAiStream({"via proxy"}));
  // The host never resolves, so a success can only mean the request went through the proxy; the
  // fake sees the original host in the Host header.
  auto s = postStream("测试", "http://api.example.invalid/v1/chat/completions", {}, Json::object(),
                      nullptr, [](std::string_view) { return okStatus(); }, modelState(*app).limits);
  ASSERT_TRUE(s.ok()) << s.error();
  const auto reqs = fake.requests(FakeRoute::Chat);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Host"), "api.example.invalid");
}

}  // namespace
}  // namespace qn::test
