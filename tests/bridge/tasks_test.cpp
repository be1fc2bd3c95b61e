// The task runner: one job per kind, cancellation as a quiet stop, results
// bound to their project, the hello snapshot, and the command-line form.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "bridge/bridge_support.h"
#include "fakes/fake_model_service.h"
#include "host/cli.h"
#include "model/providers.h"

namespace qn {
namespace {

using test::call;
using test::callError;

class Tasks : public ::testing::Test {
 protected:
  // Registers the test task kind before the app is built on the fixture's temporary directory, so
  // each test starts with a fresh app that accepts start_test_script.
  void SetUp() override {
    test::registerTestTaskKind();
    app = test::fileApp(dir.path());
  }
  // Blocks on the task registry until the job whose id the start reply carried has ended, and
  // returns that final state for the tests to check status, error and result.
  Json waitEnd(const Json& started) { return tasksOf(*app).waitFor(started["id"]); }

  test::TempDir dir;
  // Held by pointer so that a test can destroy the app while a job still runs.
  std::unique_ptr<App> app;
};

TEST_F(Tasks, OneJobPerKindAndCancelIsAQuietStop) {
  // A 10-second wait keeps the job running through the refused second start, the progress poll and
  // the cancel below.
  const Json first = call(*app, "start_test_script", {{"waitMs", 10000}, {"projectId", "book-1"}});
  EXPECT_EQ(first["status"], "running");
  EXPECT_EQ(first["projectId"], "book-1");
  EXPECT_TRUE(first["endedAt"].is_null());
  // Only one job of a kind may run, so a second start is refused whatever its arguments.
  EXPECT_EQ(callError(*app, "start_test_script", Json::object()), "已有任务正在进行");

  Json listed = call(*app, "list_tasks");
  // The start reply can come before the job's first progress step, so list_tasks is polled up to
  // 500 times, 2 ms apart, until progress appears.
  for (int i = 0; i < 500 && listed[0]["progress"].is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    listed = call(*app, "list_tasks");
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], first["id"]);
  EXPECT_EQ(listed[0]["progress"]["step"], "working");

  // Cancelling answers null at once; the stop is seen only in the end state, marked Cancelled
  // rather than as a failure.
  EXPECT_TRUE(call(*app, "cancel_task", {{"kind", "test_script"}}).is_null());
  const Json end = waitEnd(first);
  EXPECT_EQ(end["status"], "cancelled");
  EXPECT_EQ(end["error"], "已取消");
  EXPECT_EQ(end["errorKind"], "Cancelled");
  EXPECT_TRUE(end["endedAt"].is_number_integer());

  // The kind is free again; the new job replaces the old one in the list.
  const Json second = call(*app, "start_test_script", {{"fail", "模型服务不可用"}});
  // A job started without projectId carries a null projectId rather than an empty one.
  EXPECT_TRUE(second["projectId"].is_null());
  const Json failed = waitEnd(second);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "模型服务不可用");
  // A job that fails with its own message is classed Other, unlike the Cancelled end above.
  EXPECT_EQ(failed["errorKind"], "Other");
  // The list holds one entry per kind, so the failed job has taken the cancelled one's place.
  EXPECT_EQ(call(*app, "list_tasks").size(), 1u);

  EXPECT_EQ(callError(*app, "cancel_task", {{"kind", "no_such_kind"}}), "未知任务类型: no_such_kind");
  // Cancelling a known kind with nothing running is not an error; only an unknown kind is.
  EXPECT_TRUE(call(*app, "cancel_task", {{"kind", "test_script"}}).is_null());  // nothing running
  EXPECT_EQ(callError(*app, "start_test_script", {{"waitMs", "x"}}),
            "命令 start_test_script 的参数 waitMs 类型错误：应为整数");
}

TEST_F(Tasks, AHelloSnapshotAndTheLaterDeltasMakeTheWholeTextOnce) {
  // Subscribe while a job streams: whatever the hello holds is not repeated
  // by a later delta, and nothing is missing.
  Json deltas = Json::array();
  std::string expected;
  // The expected text is the deltas joined in order, "0,1,2,…2999,", so any repeated or missing
  // piece changes it.
  for (int i = 0; i < 3000; ++i) {
    deltas.push_back(std::to_string(i) + ",");
    expected += std::to_string(i) + ",";
  }
  for (int round = 0; round < 5; ++round) {
    // Each round subscribes at a later point of the stream: after the first
    // round * 500 deltas were published.
    auto watch = eventsOf(*app).subscribe();
    const Json started = call(*app, "start_test_script", {{"deltas", deltas}});
    // Only delta events are counted: round 2 starts its tasks subscription after 1000 deltas,
    // round 0 before any.
    for (int seen = 0; seen < round * 500;) {
      auto e = watch->next(std::chrono::seconds(10));
      ASSERT_TRUE(e) << "the stream stopped before delta " << seen;
      if (e->type == "delta") ++seen;
    }
    eventsOf(*app).unsubscribe(watch);
    // This subscription opens mid-stream; its hello must hold all text streamed so far and the
    // later deltas only the rest.
    auto sub = tasksOf(*app).subscribe();
    const Json end = waitEnd(started);
    ASSERT_EQ(end["status"], "done");
    std::string text;
    bool sawHello = false;
    for (;;) {
      // A zero timeout drains what was queued before the job ended and stops at the first empty
      // read.
      auto e = sub->next(std::chrono::milliseconds(0));
      if (!e) break;
      const Json d = test::dataOf(*e);
      if (e->type == "hello") {
        sawHello = true;
        for (const auto& t : d["tasks"]) {
          // The hello's text for this job replaces anything gathered, and each later delta is
          // appended to it.
          if (t["id"] == started["id"]) text = t["text"];
        }
      } else if (e->type == "delta") {
        // Every delta must come after the hello, or the snapshot could already contain it.
        EXPECT_TRUE(sawHello);
        text += d["text"].get<std::string>();
      }
    }
    eventsOf(*app).unsubscribe(sub);
    EXPECT_EQ(text, expected) << "round " << round;
  }
}

TEST_F(Tasks, ASlowReaderIsClosedRatherThanGivenAStreamWithHoles) {
  EventBus bus;
  // A capacity of 4 and five publishes: rather than drop one event, the bus closes the subscriber
  // and removes it.
  auto slow = bus.subscribe(std::nullopt, 4);
  for (int i = 0; i < 5; ++i) bus.publish("toast", Json{{"message", std::to_string(i)}});
  EXPECT_TRUE(slow->closed());
  EXPECT_FALSE(slow->next(std::chrono::milliseconds(0)));
  EXPECT_EQ(bus.subscriberCount(), 0u);
}

TEST_F(Tasks, CommandLineRunsTheTaskToItsEnd) {
  std::ostringstream out, errOut;
  // The streamed text goes to the error stream with a final newline, and the end state goes to the
  // output stream as JSON.
  const int rc = runCallCommand(*app, "start_test_script",
                                R"({"deltas":["第一章","正文"],"projectId":"p"})", out, errOut);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(errOut.str(), "第一章正文\n");
  const Json state = parseJsonOrDiscard(out.str());
  EXPECT_EQ(state["status"], "done");
  EXPECT_EQ(state["text"], "第一章正文");
  EXPECT_EQ(state["result"]["echo"], "p");

  std::ostringstream out2, err2;
  // A failed job gives exit code 1, but its end state is still printed.
  EXPECT_EQ(runCallCommand(*app, "start_test_script", R"({"fail":"坏了"})", out2, err2), 1);
  EXPECT_EQ(parseJsonOrDiscard(out2.str())["error"], "坏了");

  std::ostringstream out3, err3;
  // A bad argument fails before any job starts, so nothing reaches the output stream and only the
  // message is printed.
  EXPECT_EQ(runCallCommand(*app, "start_test_script", R"({"waitMs":"x"})", out3, err3), 1);
  EXPECT_EQ(out3.str(), "");
  EXPECT_EQ(err3.str(), "命令 start_test_script 的参数 waitMs 类型错误：应为整数\n");
}

// An export and a backup run inside their own calls; they are listed and
// published like jobs, so that the page can show them while they run and
// tell when they end.
TEST_F(Tasks, ExportsAndBackupsAreJobsWhileTheyRun) {
  const std::string pid = call(*app, "create_project", {{"title", "青石镇"}})["id"];
  const Json c = call(*app, "create_chapter", {{"projectId", pid}, {"title", "第一章 风起"}, {"seqNo", 1}});
  call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", "雪落青石镇。"}}}});
  auto watch = eventsOf(*app).subscribe();

  call(*app, "export_book", {{"projectId", pid}, {"format", "docx"}});
  call(*app, "backup_database");
  // finalOnly with txt leaves nothing to export; the call fails, yet the failure is still
  // published as an export job's end.
  EXPECT_EQ(callError(*app, "export_book", {{"projectId", pid}, {"format", "txt"}, {"finalOnly", true}}),
            "没有可导出的章节");

  // Each one's running state and then its end, in order.
  std::vector<std::string> seen;
  // Drains everything the three calls published; only task events count, and each running one must
  // carry a progress message.
  for (const auto& e : watch->drain()) {
    if (e.type != "task") continue;
    const Json d = test::dataOf(e);
    seen.push_back(d["kind"].get<std::string>() + ":" + d["status"].get<std::string>());
    if (d["status"] == "running") EXPECT_TRUE(d["progress"]["message"].is_string());
  }
  eventsOf(*app).unsubscribe(watch);
  EXPECT_EQ(seen, (std::vector<std::string>{"export:running", "export:done", "backup:running", "backup:done",
                                            "export:running", "export:failed"}));

  std::map<std::string, Json> listed;
  // Keyed by kind: the failed export has replaced the earlier successful one in the list.
  for (const auto& t : call(*app, "list_tasks")) listed[t["kind"]] = t;
  EXPECT_EQ(listed["export"]["projectId"], pid);
  EXPECT_EQ(listed["export"]["error"], "没有可导出的章节");
  EXPECT_TRUE(listed["backup"]["result"]["path"].get<std::string>().ends_with(".db"));
  // Not a kind the page may cancel: it cannot be stopped halfway.
  EXPECT_EQ(callError(*app, "cancel_task", {{"kind", "export"}}), "未知任务类型: export");
}

TEST_F(Tasks, DestroyingTheAppCancelsRunningJobs) {
  // A 60-second job: destroying the app in under 5 s shows the destructor cancels it rather than
  // waiting for it.
  call(*app, "start_test_script", {{"waitMs", 60000}});
  const auto t0 = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(Tasks, TheConnectionTestRunsAsACancellableTask) {
  test::FakeModelService fake;
  auto provider = addProvider(*app, {{"kind", "openai_compatible"},
                                     {"label", "测试服务"},
                                     {"base_url", fake.baseUrl() + "/v1/"},
                                     {"chat_model", "fake-chat"},
                                     {"embed_model", ""},
                                     {"max_context_tokens", 32000}});
  ASSERT_TRUE(provider.ok()) << provider.error();
  const std::string id = (*provider)["id"];
  auto sub = tasksOf(*app).subscribe();
  // Starts the test and waits for its end; the dump in each message shows the whole state if it
  // did not succeed.
  const Json end = waitEnd(call(*app, "start_connection_test", {{"providerId", id}}));
  ASSERT_EQ(end["status"], "done") << end.dump();
  EXPECT_EQ(end["result"]["ok"], true) << end.dump();
  std::vector<std::string> steps;
  for (const auto& e : sub->drain()) {
    const Json d = test::dataOf(e);
    if (e.type == "task" && d["status"] == "running" && d["progress"].is_object()) {
      steps.push_back(d["progress"]["step"]);
    }
  }
  eventsOf(*app).unsubscribe(sub);
  EXPECT_EQ(steps, std::vector<std::string>{"chat"});

  // A queued streamed reply that sends one piece and then stalls, so the job stays mid-stream
  // until it is cancelled.
  test::FakeReply stalled = test::openAiStream({"O", "K"});
  stalled.stallAfter = 1;
  stalled.stallMs = -1;
  fake.enqueue(test::FakeRoute::Chat, stalled);
  const size_t asked = fake.requests(test::FakeRoute::Chat).size();
  const Json started = call(*app, "start_connection_test", {{"providerId", id}});
  // Cancelled mid-stream: once the service has the request and has sent its
  // first piece, and then stalls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Spins until the fake has recorded one more chat request than before the start, for at most 10
  // s, so the cancel reaches a request that is under way.
  while (fake.requests(test::FakeRoute::Chat).size() == asked) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the request never reached the service";
    std::this_thread::yield();
  }
  call(*app, "cancel_task", {{"kind", "connection_test"}});
  const Json cancelled = waitEnd(started);
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["error"], "已取消");
}

}  // namespace
}  // namespace qn
