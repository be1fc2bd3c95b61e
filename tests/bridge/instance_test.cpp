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

#include <filesystem>

#include "host/instance.h"
#include "support/test_app.h"

extern char** environ;

namespace qn {
namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(QN_BINARY_DIR) / "quillnest";

// The program with a data directory, its standard output on a pipe.
class Program {
 public:
  Program(const fs::path& dataDir, std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("QUILLNEST_DATA_DIR=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("QUILLNEST_DATA_DIR=" + dataDir.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), kProgram.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, kProgram.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("spawn failed");
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
  }

  // The first line of output, or "" after the time-out.
  std::string readLine(int timeoutMs = 10000) {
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void terminate() { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(Instance, TheLockIsHeldOnceAndNamesTheRunningOne) {
  test::TempDir dir;
  auto first = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(*first);
  auto second = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);  // held

  // Not yet listening: the record is empty and the reader gives up.
  EXPECT_FALSE(readRunningInstance(dir.path(), std::chrono::milliseconds(50)).ok());
  ASSERT_TRUE((*first)->publish(4321, std::string(64, 'a')).ok());
  auto running = readRunningInstance(dir.path(), std::chrono::milliseconds(50));
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->port, 4321);
  EXPECT_EQ(running->url(), "http://127.0.0.1:4321/#token=" + std::string(64, 'a'));
  EXPECT_EQ(running->pid, static_cast<long>(::getpid()));
  EXPECT_EQ(fs::status(dir.path() / "quillnest.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  first.value().reset();  // released: the next launch takes it
  auto third = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(*third);
}

TEST(Instance, ASecondLaunchOpensTheRunningPageWithoutTheDatabase) {
  ASSERT_TRUE(fs::exists(kProgram)) << "build the quillnest target first";
  test::TempDir dir;
  // A held lock with a record, and no database: a second launch must print
  // the record's page and leave the data directory alone.
  auto held = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(held.ok() && *held);
  ASSERT_TRUE((*held)->publish(4321, std::string(64, 'b')).ok());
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

  Program second(dir.path(), {"--no-browser"});
  EXPECT_EQ(second.readLine(), url);
  EXPECT_EQ(second.wait(), 0);

  httplib::Client c("127.0.0.1", port);
  auto res = c.Post("/api/invoke/app_info", {{"X-Quillnest-Token", token}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  first.terminate();
  EXPECT_EQ(first.wait(), 0);
  // After it ended, a launch serves again (fresh token).
  Program third(dir.path(), {"--no-browser"});
  const std::string url3 = third.readLine();
  EXPECT_EQ(url3.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(url3, url);
  third.terminate();
  EXPECT_EQ(third.wait(), 0);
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
