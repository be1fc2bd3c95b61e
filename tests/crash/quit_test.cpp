// An orderly stop while a background job waits on a model service that has
// taken the request and never answers: the real quillnest ends promptly
// (the job's cancellation reaches the request in flight, not the transport's
// idle time-out), and the memory build it interrupted is left resumable with
// its chapter still to do, nothing recorded as failed. On the way, the
// files the running program keeps in its data folder are owner-only.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "crash/quillnest_process.h"
#include "fakes/fake_model_service.h"
#include "support/test_app.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(Quit, SigtermEndsAMemoryBuildWaitingOnAServiceThatNeverAnswers) {
  TempDir dir;
  FakeModelService fake;
  std::atomic<int> asked{0};
  fake.setHandler(FakeRoute::Chat, [&](const RecordedRequest&) {
    ++asked;
    FakeReply never = openAiStream({"不会送到"});
    never.stallAfter = 0;  // headers, then nothing until the server stops
    return never;
  });

  QuillnestProcess proc(fs::path(QN_BINARY_DIR) / "quillnest", dir.path());
  ASSERT_TRUE(proc.start()) << proc.stderrText();
  auto ok = [&](const std::string& command, const Json& args) {
    const BridgeReply r = proc.invoke(command, args);
    EXPECT_TRUE(r.ok()) << command << ": " << r.status << " " << r.body;
    return r.json();
  };
  const Json provider = ok("add_provider", {{"presetLabel", "DeepSeek"}, {"activate", true}});
  ok("update_provider", {{"patch", {{"id", provider["id"]}, {"base_url", fake.baseUrl() + "/v1"},
                                    {"chat_model", "fake-chat"}, {"embed_model", ""}}}});
  ok("set_active_provider", {{"providerId", provider["id"]}});
  ok("save_provider_key", {{"providerId", provider["id"]}, {"key", "sk-fake-key-for-tests"}});
  const std::string projectId = ok("create_project", {{"title", "书"}})["id"];
  const Json chapter = ok("create_chapter", {{"projectId", projectId}, {"title", "一"}, {"seqNo", 1}});
  ok("update_chapter", {{"chapter", {{"id", chapter["id"]}, {"content", "林川推开山门。"}}}});
  ok("start_memory_build", {{"projectId", projectId}});

  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (asked == 0) {
    ASSERT_LT(Clock::now(), deadline) << "the request never reached the service";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is in flight

  // What the running program keeps in the folder it made is the owner's
  // alone: the folder, the database and its companions, the lock with the
  // token, the port record.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(proc.dataDir()), 0700u);
  for (const char* name : {"quillnest.db", "quillnest.db-wal", "quillnest.db-shm", "quillnest.lock", "quillnest.port"}) {
    EXPECT_EQ(mode(proc.dataDir() / name), 0600u) << name;
  }

  const pid_t pid = proc.pid();
  const auto t0 = Clock::now();
  auto stopped = std::async(std::launch::async, [&] { return proc.stop(); });  // SIGTERM, then reaped
  if (stopped.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) ::kill(pid, SIGKILL);
  const int status = stopped.get();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  EXPECT_LT(took, std::chrono::seconds(5));
  std::printf("[quit] SIGTERM to exit: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(WIFEXITED(status)) << status;

  // The run is resumable at its first chapter; nothing failed.
  QuillnestProcess again(fs::path(QN_BINARY_DIR) / "quillnest", dir.path());
  ASSERT_TRUE(again.start()) << again.stderrText();
  const BridgeReply state = again.invoke("memory_build_state", {{"projectId", projectId}});
  ASSERT_TRUE(state.ok()) << state.body;
  const Json s = state.json();
  EXPECT_EQ(s["status"], "paused") << s.dump();
  EXPECT_EQ(s["next"], 0);
  EXPECT_TRUE(s["failed"].empty()) << s.dump();
}

}  // namespace
}  // namespace qn::test
