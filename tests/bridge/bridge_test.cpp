// The bridge: what the page may reach and what is refused before any
// command runs; answers, errors and the event stream.
#include "host/idle_connections.h"
#include <gtest/gtest.h>

#include "bridge/bridge_support.h"
#include "fakes/fake_model_service.h"
#include "model/providers.h"

namespace qn {
namespace {

using test::BridgeFixture;
using test::call;
using test::dataOf;
using test::SseReader;

// The fixture with default ServerOptions.
class Bridge : public BridgeFixture {};

TEST_F(Bridge, RefusalsComeBeforeAnyCommandRuns) {
  const std::string token = server->token();
  std::string wrong = token;
  // Changes only the first character, so the wrong token keeps the right length; the short token
  // covers a wrong length.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string self = "http://" + host();
  const struct Case {
    const char* name;
    const char* method;
    httplib::Headers headers;
    const char* contentType;
    int status;
    // Appended to the request path; only the last case sets it.
    std::string query = "";
  } cases[] = {
      {"no token", "POST", {}, "application/json", 401},
      {"wrong token", "POST", {{"X-Quillnest-Token", wrong}}, "application/json", 401},
      {"short token", "POST", {{"X-Quillnest-Token", token.substr(0, 10)}}, "application/json", 401},
      {"foreign host", "POST", {{"X-Quillnest-Token", token}, {"Host", "evil.example:80"}},
       "application/json", 403},
      {"rebinding host, right port", "POST",
       {{"X-Quillnest-Token", token}, {"Host", "evil.example:" + std::to_string(server->port())}},
       "application/json", 403},
      {"loopback host, wrong port", "POST", {{"X-Quillnest-Token", token}, {"Host", "127.0.0.1:1"}},
       "application/json", 403},
      {"foreign origin", "POST", {{"X-Quillnest-Token", token}, {"Origin", "https://evil.example"}},
       "application/json", 403},
      {"null origin", "POST", {{"X-Quillnest-Token", token}, {"Origin", "null"}}, "application/json", 403},
      {"cross-origin preflight", "OPTIONS",
       {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "x-quillnest-token,content-type"}},
       nullptr, 403},
      {"simple cross-origin form post", "POST", {{"Origin", "https://evil.example"}},
       "application/x-www-form-urlencoded", 403},
      {"plain text body", "POST", {{"X-Quillnest-Token", token}}, "text/plain", 415},
      {"no content type", "POST", {{"X-Quillnest-Token", token}}, "", 415},
      {"token in the query is for the event stream only", "POST", {}, "application/json", 401,
       "?token=" + token},
  };
  // Every case must be refused with its status and no CORS allow headers, and the project list
  // must stay empty.
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = "/api/invoke/create_project" + c.query;
    req.headers = c.headers;
    // A null contentType sends no body (the preflight); an empty one sends a body with no
    // Content-Type header.
    if (c.contentType != nullptr) {
      req.body = R"({"title":"不该写入"})";
      if (*c.contentType != '\0') req.set_header("Content-Type", c.contentType);
    }
    // The form post carries no token yet expects 403, not 401, so the Origin check happens before
    // the token check.
    auto res = client->send(req);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    // No refusal, the preflight included, may carry allow headers.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.name;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Headers")) << c.name;
  }
  EXPECT_EQ(call(*app, "list_projects").size(), 0u);  // nothing ran

  // Our own origin, either loopback name, passes.
  auto ok = client->Post("/api/invoke/create_project",
                         {{"X-Quillnest-Token", token}, {"Origin", self}},
                         R"({"title":"第一本"})", "application/json; charset=utf-8");
  ASSERT_TRUE(ok);
  // A charset parameter after application/json is accepted.
  EXPECT_EQ(ok->status, 200);
  // Even an accepted same-origin call gets no allow-origin header.
  EXPECT_FALSE(ok->has_header("Access-Control-Allow-Origin"));
  auto viaLocalhost = client->Post(
      "/api/invoke/list_projects",
      {{"X-Quillnest-Token", token}, {"Host", "localhost:" + std::to_string(server->port())}}, "",
      "application/json");
  ASSERT_TRUE(viaLocalhost);
  // The localhost name with the server's own port is accepted just like 127.0.0.1.
  EXPECT_EQ(viaLocalhost->status, 200);
  const Json projects = parseJsonOrDiscard(viaLocalhost->body);
  ASSERT_EQ(projects.size(), 1u);  // an empty body is {}
  EXPECT_EQ(projects[0]["title"], "第一本");
}

TEST_F(Bridge, AnswersValues) {
  // A success returns the command's JSON value with a plain application/json type.
  auto created = invoke("create_project", R"({"title":"书"})");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  EXPECT_EQ(created->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(parseJsonOrDiscard(created->body)["title"], "书");
}

// Real failures reach the page as {kind, message}: the kind where the
// failure arose, whatever context was added on the way, with a status that
// fits it; the message is the error string the author reads, unchanged.
TEST_F(Bridge, AnswersFailuresWithTheirKind) {
  const std::string project = call(*app, "create_project", {{"title", "书"}})["id"];
  const Json chapter = call(*app, "create_chapter", {{"projectId", project}, {"title", "一"}, {"seqNo", 1}});
  const std::string id = chapter["id"];
  const int64_t read = chapter["revision"];
  // This write moves the chapter past the revision saved in read, so a later write based on read
  // is stale.
  call(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", "别处写下的字"}}}});

  test::FakeModelService fake;
  // A provider pointing at the fake model service, so chat_complete reaches a local server.
  auto provider = addProvider(*app, {{"kind", "openai_compatible"},
                                     {"label", "测试服务"},
                                     {"base_url", fake.baseUrl() + "/v1/"},
                                     {"chat_model", "fake-chat"},
                                     {"embed_model", ""},
                                     {"max_context_tokens", 32000}});
  ASSERT_TRUE(provider.ok()) << provider.error();
  ASSERT_TRUE(call(*app, "set_active_provider", {{"providerId", (*provider)["id"]}}).is_null());
  // The reply streams two pieces with no usage and no done marker, and reset cuts the connection,
  // so the call fails after partial text.
  test::FakeReply cut = test::openAiStream({"青石镇", "的灵气"}, {.usage = false, .done = test::OpenAiStreamOptions::Done::None});
  cut.reset = true;
  fake.enqueue(test::FakeRoute::Chat, cut);

  // A script waiting 60 s keeps its kind busy for the Busy case; it is cancelled after the loop.
  call(*app, "start_test_script", {{"waitMs", 60000}});

  const struct Case {
    const char* name;
    const char* command;
    std::string body;
    int status;
    const char* kind;
    std::string messageStart;
    // Only the cut stream expects text: its two pieces joined.
    std::string partialText = "";
  } cases[] = {
      {"a write resting on an older revision", "update_chapter",
       dumpJson(Json{{"chapter", {{"id", id}, {"content", "此页的字"}}}, {"baseRevision", read}}), 409, "Conflict",
       "【版本冲突】章节《一》已在别处修改"},
      {"a chapter that is not there", "update_chapter", R"({"chapter":{"id":"nope","content":"x"}})", 404,
       "NotFound", "章节不存在: nope"},
      {"an argument of the wrong type", "create_project", R"({"title":5})", 400, "InvalidArgument",
       "命令 create_project 的参数 title 类型错误：应为字符串"},
      {"arguments that are not JSON", "create_project", "{title:", 400, "InvalidArgument",
       "参数不是有效的 JSON: create_project"},
      {"a task kind whose job is running", "start_test_script", "{}", 503, "Busy", "已有任务正在进行"},
      {"an import whose upload is gone", "preview_import", R"({"uploadId":"gone","fileName":"书.txt"})", 404,
       "NotFound", "上传已失效，请重新选择文件"},
      {"a model stream cut off", "chat_complete", R"({"messages":[{"role":"user","content":"写"}]})", 502,
       "Service", "无法连接到 127.0.0.1", "青石镇的灵气"},
  };
  for (const auto& c : cases) {
    auto res = invoke(c.command, c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.name;
    const Json failure = parseJsonOrDiscard(res->body);
    ASSERT_TRUE(failure.is_object()) << c.name << ": " << res->body;
    EXPECT_EQ(failure.value("kind", ""), c.kind) << c.name << ": " << res->body;
    // rfind at position 0 returning 0 is a starts-with test on the message.
    EXPECT_EQ(failure.value("message", "").rfind(c.messageStart, 0), 0u) << c.name << ": " << res->body;
    EXPECT_EQ(failure.value("partialText", ""), c.partialText) << c.name;
  }
  // Cancels the waiting script so it does not run on into teardown.
  call(*app, "cancel_task", {{"kind", "test_script"}});

  // The same message as a direct call; nothing was written.
  auto stale = invoke("update_chapter",
                      dumpJson(Json{{"chapter", {{"id", id}, {"content", "此页的字"}}}, {"baseRevision", read}}));
  ASSERT_TRUE(stale);
  // The bridge's message equals the error string of the same direct call.
  EXPECT_EQ(parseJsonOrDiscard(stale->body)["message"],
            test::callError(*app, "update_chapter",
                            {{"chapter", {{"id", id}, {"content", "此页的字"}}}, {"baseRevision", read}}));
  // The stale write left the content from the earlier update.
  EXPECT_EQ(call(*app, "get_chapter", {{"id", id}})["content"], "别处写下的字");
  // Only the project made at the start exists; none of the failed calls created one.
  EXPECT_EQ(call(*app, "list_projects").size(), 1u);
}

// A browser offers brotli; compressing a large answer at httplib's choice
// of quality took seconds, so answers and page files leave as they are.
TEST_F(Bridge, AnswersAndPageFilesLeaveUncompressed) {
  // Offers several compressions, including brotli.
  const httplib::Headers offer = {{"Accept-Encoding", "gzip, deflate, br, zstd"}};
  httplib::Headers authedOffer = authed();
  authedOffer.insert(offer.begin(), offer.end());
  // A 4000-character title makes the answer large enough that compressing it would be an option.
  const std::string title(4000, 'x');
  auto created = client->Post("/api/invoke/create_project", authedOffer,
                              dumpJson(Json{{"title", title}}), "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  EXPECT_FALSE(created->has_header("Content-Encoding"));
  // The title appears in the body as plain text, so nothing was compressed.
  EXPECT_NE(created->body.find(title), std::string::npos);
  for (const char* path : {"/", "/assets/app.js"}) {
    auto res = client->Get(path, offer);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
  }
}

TEST_F(Bridge, LocalOnlyAndUnknownCommandsAreNotFound) {
  // Registered once per process: a LocalOnly command whose handler would create a project if it
  // ever ran.
  static bool added = [] {
    commandRegistry().add({.name = "test_local_only", .usesDb = false,
                           .handler = [](App& a, const Json&) -> Result<Json> {
                             test::call(a, "create_project", {{"title", "泄露"}});
                             return Json("secret");
                           },
                           .access = Access::LocalOnly});
    return true;
  }();
  (void)added;
  for (const char* name : {"test_local_only", "secret_get", "read_text_file", "save_binary_file",
                           "no_such_command", "List_Projects"}) {
    auto res = invoke(name, "{}");
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 404) << name;
  }
  // No handler ran, so no project was made.
  EXPECT_EQ(call(*app, "list_projects").size(), 0u);
}

class SmallBodyBridge : public BridgeFixture {
  ServerOptions options() override {
    ServerOptions o;
    // Caps request bodies at 1024 bytes.
    o.maxBodyBytes = 1024;
    return o;
  }
};

TEST_F(SmallBodyBridge, BodiesOverTheCapAreRefused) {
  // 10 bytes of opening, 2000 x's and 2 closing bytes make 2012, well over the cap.
  const std::string big = R"({"title":")" + std::string(2000, 'x') + R"("})";
  auto res = invoke("create_project", big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(call(*app, "list_projects").size(), 0u);
  // A small body still goes through after the refusal.
  auto small = invoke("create_project", R"({"title":"小"})");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
}

TEST_F(Bridge, ServesTheUiFolderOnly) {
  auto index = client->Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("灯芯文坊"), std::string::npos);
  auto js = client->Get("/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->body, "console.log(1)");
  // Plain, nested and percent-encoded ".." paths: any status but 200 passes, as long as
  // secret.txt's content never appears.
  for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt"}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_NE(res->status, 200) << path;
    EXPECT_EQ(res->body.find("outside"), std::string::npos) << path;
  }
  // Page files check the Host header too.
  auto rebound = client->Get("/", {{"Host", "evil.example:" + std::to_string(server->port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
}

TEST_F(Bridge, EventStreamNeedsTheTokenAndTheHost) {
  const std::string path = "/api/events?token=";
  // No token in the query gives 401; a foreign Host or Origin gives 403 even with the right token.
  auto none = client->Get("/api/events");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  auto wrongHost = client->Get(path + server->token(), {{"Host", "evil.example"}});
  ASSERT_TRUE(wrongHost);
  EXPECT_EQ(wrongHost->status, 403);
  auto foreign = client->Get(path + server->token(), {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST_F(Bridge, EventsArriveInOrderAndAReconnectGetsEveryTask) {
  SseReader first(server->port(), server->token());
  // The first event on a fresh stream is hello; its task list is empty because nothing has started
  // yet.
  auto hello = first.waitUntil([](const auto& ev) { return !ev.empty(); });
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ(hello[0].type, "hello");
  EXPECT_EQ(dataOf(hello[0])["version"], "0.1.4");
  EXPECT_TRUE(dataOf(hello[0])["tasks"].empty());

  std::vector<std::string> pieces;
  Json deltas = Json::array();
  // 200 distinct pieces, so any loss, repeat or reordering shows in the joined text.
  for (int i = 0; i < 200; ++i) {
    pieces.push_back("第" + std::to_string(i) + "段");
    deltas.push_back(pieces.back());
  }
  auto started = invoke("start_test_script", dumpJson(Json{{"deltas", deltas}, {"projectId", "p1"}}));
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200);
  const Json state = parseJsonOrDiscard(started->body);
  EXPECT_EQ(state["status"], "running");
  EXPECT_EQ(state["projectId"], "p1");
  const std::string id = state["id"];

  // An unrelated toast event is mixed in; the loop below reads only delta and task events.
  eventsOf(*app).publish("toast", Json{{"message", "已保存"}, {"kind", "success"}});
  // True once any task event reports done.
  auto ends = [&](const std::vector<Event>& ev) {
    for (const auto& e : ev) {
      if (e.type == "task" && dataOf(e)["status"] == "done") return true;
    }
    return false;
  };
  auto all = first.waitUntil(ends);
  std::string text;
  std::vector<std::string> states;
  for (const auto& e : all) {
    const Json d = dataOf(e);
    if (e.type == "delta") {
      EXPECT_EQ(d["taskId"], id);
      EXPECT_EQ(d["kind"], "test_script");
      text += d["text"].get<std::string>();
    }
    // Task states are kept in arrival order, so the first must be running and the last done.
    if (e.type == "task") states.push_back(d["status"]);
  }
  std::string expected;
  for (const auto& p : pieces) expected += p;
  EXPECT_EQ(text, expected);  // every piece, in order, once
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front(), "running");
  EXPECT_EQ(states.back(), "done");

  // A second reader connected after the task finished: its hello carries the finished task with
  // its full text and result, so a page that reconnects misses nothing.
  SseReader second(server->port(), server->token());
  auto again = second.waitUntil([](const auto& ev) { return !ev.empty(); });
  ASSERT_FALSE(again.empty());
  ASSERT_EQ(again[0].type, "hello");
  const Json tasks = dataOf(again[0])["tasks"];
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["id"], id);
  EXPECT_EQ(tasks[0]["status"], "done");
  EXPECT_EQ(tasks[0]["text"], expected);
  // echo is the projectId given at start.
  EXPECT_EQ(tasks[0]["result"]["echo"], "p1");
}

TEST_F(Bridge, ClaimingTheSessionTellsTheOtherPages) {
  SseReader page(server->port(), server->token());
  page.waitUntil([](const auto& ev) { return !ev.empty(); });
  // tab-a twice, then tab-b: three successful claims but only two session events expected.
  for (const char* id : {"tab-a", "tab-a", "tab-b"}) {
    auto res = invoke("claim_session", dumpJson(Json{{"sessionId", id}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  auto ev = page.waitUntil([](const auto& e) {
    int n = 0;
    for (const auto& x : e) n += x.type == "session";
    return n >= 2;
  });
  std::vector<std::string> claims;
  for (const auto& e : ev) {
    if (e.type == "session") claims.push_back(dataOf(e)["sessionId"]);
  }
  EXPECT_EQ(claims, (std::vector<std::string>{"tab-a", "tab-b"}));  // a repeated claim is quiet

  auto info = invoke("app_info", "{}");
  ASSERT_TRUE(info);
  const Json j = parseJsonOrDiscard(info->body);
  EXPECT_EQ(j["name"], "灯芯文坊");
  EXPECT_EQ(j["version"], "0.1.4");
  // dataDir is the fixture's temporary folder; nativeWindow is false when the app runs behind this
  // server.
  EXPECT_EQ(j["dataDir"], dir.path().string());
  EXPECT_EQ(j["nativeWindow"], false);
}

// The page's kept connections, idle after its last calls (the close
// itself among them), do not hold the program's end for the keep-alive
// time-out (two seconds): stopping ends them at once.
TEST_F(Bridge, StoppingDoesNotWaitOutIdleKeptConnections) {
  // Skipped where idle connections can only end with their time-out.
  if (!canEndIdleConnections()) GTEST_SKIP() << "idle connections end with their time-out on this platform";
  std::vector<std::unique_ptr<httplib::Client>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<httplib::Client>("127.0.0.1", server->port()));
    // Keep-alive leaves each connection open and idle after its call.
    pages.back()->set_keep_alive(true);
    auto res = pages.back()->Post("/api/invoke/app_info", authed(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  const auto t0 = std::chrono::steady_clock::now();
  server->stop();
  // Under 1.5 s, shorter than the two-second keep-alive time-out, so stop did not wait them out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(Bridge, StoppingEndsOpenEventStreams) {
  SseReader page(server->port(), server->token());
  page.waitUntil([](const auto& ev) { return !ev.empty(); });
  const auto t0 = std::chrono::steady_clock::now();
  server->stop();
  // Stopping with an event stream open must return within 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // The predicate is never true, so this waits until the stream ends or 5 s pass.
  page.waitUntil([](const auto&) { return false; }, std::chrono::seconds(5));
  EXPECT_TRUE(page.ended());
}

}  // namespace
}  // namespace qn
