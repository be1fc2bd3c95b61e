// One serving quillnest per data directory: the lock, and the real program
// started twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bridge/bridge_support.h"
#include "host/instance.h"
#include "support/test_app.h"

// The spawned programs get a copy of this process's environment, with any inherited
// QUILLNEST_DATA_DIR entry dropped and replaced.
extern char** environ;

namespace qn {
namespace {

namespace fs = std::filesystem;

// QN_BINARY_DIR is a build-time define. Each test that spawns the program first asserts that this
// file exists, so a missing build fails with a clear message.
const fs::path kProgram = fs::path(QN_BINARY_DIR) / "quillnest";

// The program with a data directory, its standard output on a pipe.
class Program {
 public:
  // Both pipe ends are close-on-exec. Only the write end, duplicated onto descriptor 1, reaches
  // the child. The parent then closes its own write end, so a read on out_ sees end-of-file once
  // every holder of the child's standard output has closed it.
  Program(const fs::path& dataDir, std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // rfind with position 0 is a prefix test. Removing every inherited QUILLNEST_DATA_DIR first
      // leaves the pushed entry as the only one.
      if (std::string(*e).rfind("QUILLNEST_DATA_DIR=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("QUILLNEST_DATA_DIR=" + dataDir.string());
    std::vector<char*> envp;
    // envp and argv point into the strings of env and args. Those vectors must not change until
    // posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), kProgram.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno. pid_ is only meaningful when
    // rc is 0.
    const int rc = posix_spawn(&pid_, kProgram.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("spawn failed");
  }
  // A child not yet reaped by wait() is killed and then reaped, so a failing test leaves no
  // process behind. After wait(), pid_ is -1 and nothing is sent.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
  }

  // The first line of output, or "" after the time-out.
  std::string readLine(int timeoutMs = 10000) {
    // Bytes are read one at a time, so nothing past the newline is consumed. A later call gets the
    // next line, as the restart test relies on. The time-out applies to each byte. On a time-out,
    // a partly read line is discarded and "" is returned. End-of-file returns whatever was read,
    // which is "" if the child printed nothing.
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return "";
      const ssize_t n = ::read(out_, &c, 1);
      if (n <= 0) return line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Uses the shell's convention. A normal exit gives its code, and death by a signal gives 128
    // plus the signal number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // SIGTERM lets the program shut down on its own, and the tests then expect exit status 0.
  void terminate() { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(Instance, TheLockIsHeldOnceAndNamesTheRunningOne) {
  test::TempDir dir;
  auto first = InstanceLock::tryAcquire(dir.path());
  // ok() separates a failure to try from a lock held elsewhere. A held lock is an ok result whose
  // value tests false.
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(*first);
  auto second = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);  // held

  // Not yet listening: the record is empty and the reader gives up.
  EXPECT_FALSE(readRunningInstance(dir.path(), std::chrono::milliseconds(50)).ok());
  // The record holds the port, a 64-character token and the holder's pid. The pid is this test
  // process because the test itself holds the lock.
  ASSERT_TRUE((*first)->publish(4321, std::string(64, 'a')).ok());
  auto running = readRunningInstance(dir.path(), std::chrono::milliseconds(50));
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->port, 4321);
  EXPECT_EQ(running->url(), "http://127.0.0.1:4321/#token=" + std::string(64, 'a'));
  EXPECT_EQ(running->pid, static_cast<long>(::getpid()));
  // Masking with perms::all compares only the mode bits, which must be exactly owner read and
  // write.
  EXPECT_EQ(fs::status(dir.path() / "quillnest.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Resetting the held value releases the lock.
  first.value().reset();  // released: the next launch takes it
  auto third = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(*third);
}

TEST(Instance, TheLockHoldsWhenItsFileIsDeletedAndCallsShareIt) {
  test::TempDir dir;
  auto server = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(server.ok() && *server);
  // The test removes the file while its lock is still held. Neither an exclusive nor a shared
  // attempt may then succeed.
  fs::remove(dir.path() / "quillnest.lock");
  auto again = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  auto shared = InstanceLock::tryAcquireShared(dir.path());
  ASSERT_TRUE(shared.ok());
  EXPECT_FALSE(*shared);
  // No record file under a held lock: said at once, not after a wait.
  const auto t0 = std::chrono::steady_clock::now();
  // The timeout is 5 s, but with the lock held and no record file the claim must fail in under 2
  // s.
  auto claim = claimInstance(dir.path(), false, std::chrono::seconds(5));
  EXPECT_FALSE(claim.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  server.value().reset();

  // Commands run side by side; a server waits for them.
  auto a = InstanceLock::tryAcquireShared(dir.path());
  auto b = InstanceLock::tryAcquireShared(dir.path());
  ASSERT_TRUE(a.ok() && *a && b.ok() && *b);
  auto blocked = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(blocked.ok());
  EXPECT_FALSE(*blocked);
}

TEST(Instance, ASecondLaunchOpensTheRunningPageWithoutTheDatabase) {
  ASSERT_TRUE(fs::exists(kProgram)) << "build the quillnest target first";
  test::TempDir dir;
  // A held lock with a record, and no database: a second launch must print
  // the record's page and leave the data directory alone.
  auto held = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(held.ok() && *held);
  ASSERT_TRUE((*held)->publish(4321, std::string(64, 'b')).ok());
  // The lock and record belong to this test process, and the spawned program only reads them.
  Program second(dir.path(), {"--no-browser"});
  EXPECT_EQ(second.readLine(), "http://127.0.0.1:4321/#token=" + std::string(64, 'b'));
  EXPECT_EQ(second.wait(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "quillnest.db"));
}

TEST(Instance, TheRealProgramServesOnceAndASecondLaunchPointsAtIt) {
  ASSERT_TRUE(fs::exists(kProgram)) << "build the quillnest target first";
  test::TempDir dir;
  Program first(dir.path(), {"--no-browser"});
  const std::string url = first.readLine();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  const auto tokenAt = url.find("/#token=");
  ASSERT_NE(tokenAt, std::string::npos);
  const int port = std::stoi(url.substr(17, tokenAt - 17));
  const std::string token = url.substr(tokenAt + 8);
  EXPECT_EQ(token.size(), 64u);

  // The second launch finds the first one's record, prints the same address and exits 0 without
  // serving.
  Program second(dir.path(), {"--no-browser"});
  EXPECT_EQ(second.readLine(), url);
  EXPECT_EQ(second.wait(), 0);

  httplib::Client c("127.0.0.1", port);
  // The token from the address fragment is sent in the X-Quillnest-Token header.
  auto res = c.Post("/api/invoke/app_info", {{"X-Quillnest-Token", token}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  first.terminate();
  EXPECT_EQ(first.wait(), 0);
  // After it ended, a launch serves again (fresh token).
  Program third(dir.path(), {"--no-browser"});
  const std::string url3 = third.readLine();
  EXPECT_EQ(url3.rfind("http://127.0.0.1:", 0), 0u);
  // A fresh launch gets a new token, so its address differs even if the port were reused.
  EXPECT_NE(url3, url);
  third.terminate();
  EXPECT_EQ(third.wait(), 0);
}

TEST(Instance, DeletingTheLockFileDoesNotLetASecondServerIn) {
  ASSERT_TRUE(fs::exists(kProgram)) << "build the quillnest target first";
  test::TempDir dir;
  Program first(dir.path(), {"--no-browser"});
  ASSERT_EQ(first.readLine().rfind("http://127.0.0.1:", 0), 0u);
  fs::remove(dir.path() / "quillnest.lock");
  Program second(dir.path(), {"--no-browser"});
  // "" covers both a time-out and end-of-file with nothing printed.
  EXPECT_EQ(second.readLine(), "");  // no address of its own
  EXPECT_EQ(second.wait(), 1);
  first.terminate();
  EXPECT_EQ(first.wait(), 0);
}

// `quillnest call` on the data directory; its exit status, output and
// error text. stdinText goes to its standard input.
struct CallRun {
  // status stays -1 when the pipes cannot be made or the spawn fails, since there is then no exit
  // status to report.
  int status = -1;
  std::string out, err;
};
CallRun runCall(const fs::path& dataDir, std::vector<std::string> args, const std::string& stdinText) {
  int in[2], out[2], errp[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) {
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("QUILLNEST_DATA_DIR=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("QUILLNEST_DATA_DIR=" + dataDir.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program path becomes argv[0] and "call" the subcommand, ahead of the caller's arguments.
  args.insert(args.begin(), {kProgram.string(), "call"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kProgram.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(errp[1]);
  CallRun r;
  if (rc == 0) {
    // All of stdinText is written before any output is read. An empty text writes nothing, and
    // closing in[1] next gives the child end-of-file on its standard input.
    if (!stdinText.empty() && ::write(in[1], stdinText.data(), stdinText.size()) < 0) r.err = "write";
  }
  ::close(in[1]);
  // drain reads until end-of-file, then closes the descriptor. Standard output is read in full
  // before standard error.
  auto drain = [](int fd, std::string& to) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) to.append(buf, static_cast<size_t>(n));
    ::close(fd);
  };
  drain(out[0], r.out);
  drain(errp[0], r.err);
  // When the spawn failed there is no child to reap, and r.status stays -1.
  if (rc != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(Instance, ACallWhileServingGoesThroughTheRunningServer) {
  ASSERT_TRUE(fs::exists(kProgram)) << "build the quillnest target first";
  test::TempDir dir;
  Program server(dir.path(), {"--no-browser"});
  const std::string url = server.readLine();
  const auto tokenAt = url.find("/#token=");
  ASSERT_NE(tokenAt, std::string::npos) << url;
  const int port = std::stoi(url.substr(17, tokenAt - 17));
  const std::string token = url.substr(tokenAt + 8);

  // The page holds the live session; a call claiming it from a script
  // (arguments on standard input) reaches the page as it would from
  // another page of the same server.
  httplib::Client page("127.0.0.1", port);
  auto claimed = page.Post("/api/invoke/claim_session", {{"X-Quillnest-Token", token}},
                           R"({"sessionId":"page"})", "application/json");
  ASSERT_TRUE(claimed && claimed->status == 200);
  test::SseReader events(port, token);
  // The first event shows the stream is live before the call runs, so the later session event is
  // not missed.
  events.waitUntil([](const auto& e) { return !e.empty(); });
  // "-" makes the call read its JSON arguments from standard input. The claim answers null, and
  // the page's event stream must then name the script's session.
  const CallRun claim = runCall(dir.path(), {"claim_session", "-"}, R"({"sessionId":"script"})");
  EXPECT_EQ(claim.status, 0) << claim.err;
  EXPECT_EQ(claim.out, "null\n");
  auto seen = events.waitUntil([](const std::vector<Event>& e) {
    return std::any_of(e.begin(), e.end(), [](const Event& x) { return x.type == "session"; });
  });
  const auto it = std::find_if(seen.begin(), seen.end(), [](const Event& x) { return x.type == "session"; });
  ASSERT_NE(it, seen.end());
  EXPECT_EQ(test::dataOf(*it).value("sessionId", ""), "script");
  events.stop();

  // Errors and local-only commands come back as from the program itself.
  const CallRun missing = runCall(dir.path(), {"get_chapter", "{}"}, "");
  // A missing required argument gives exit status 1, with the program's own message on standard
  // error.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "命令 get_chapter 缺少参数 id\n");
  std::ofstream(dir.path() / "note.txt") << "灯芯";
  // The file is written by this test, and its contents come back as a JSON string on standard
  // output.
  const CallRun local = runCall(dir.path(), {"read_text_file", "-"},
                                dumpJson(Json{{"path", (dir.path() / "note.txt").string()}}));
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(local.out, "\"灯芯\"\n");
  const CallRun made = runCall(dir.path(), {"create_project", "-"}, R"({"title":"脚本里的书"})");
  EXPECT_EQ(made.status, 0) << made.err;
  // The server's own list shows the project made through the call, so the call used the running
  // server's data.
  auto list = page.Post("/api/invoke/list_projects", {{"X-Quillnest-Token", token}}, "{}", "application/json");
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find("脚本里的书"), std::string::npos);

  server.terminate();
  EXPECT_EQ(server.wait(), 0);
  // With no server the call runs here, as before.
  const CallRun alone = runCall(dir.path(), {"list_projects"}, "");
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.out.find("脚本里的书"), std::string::npos);
}

TEST(Instance, ARestartComesBackOnTheSamePortWithTheSameToken) {
  ASSERT_TRUE(fs::exists(kProgram)) << "build the quillnest target first";
  test::TempDir dir;
  Program program(dir.path(), {"--no-browser"});
  const std::string url = program.readLine();
  const auto tokenAt = url.find("/#token=");
  ASSERT_NE(tokenAt, std::string::npos) << url;
  const int port = std::stoi(url.substr(17, tokenAt - 17));
  const httplib::Headers auth{{"X-Quillnest-Token", url.substr(tokenAt + 8)}};
  httplib::Client c("127.0.0.1", port);
  // A download task is started so the check after the restart can show the new process carries no
  // task from the old one.
  auto started = c.Post("/api/invoke/start_update_download", auth, "{}", "application/json");
  ASSERT_TRUE(started);
  auto res = c.Post("/api/invoke/restart_app", auth, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // The new program announces itself with the same page address…
  EXPECT_EQ(program.readLine(), url);
  // …and answers the open page's token, with no task of the old process.
  httplib::Client again("127.0.0.1", port);
  auto tasks = again.Post("/api/invoke/list_tasks", auth, "{}", "application/json");
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->status, 200);
  EXPECT_EQ(tasks->body, "[]");
  program.terminate();
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace qn
