// A real `quillnest --no-browser` child process for the crash tests: started
// on a data directory of the test's own, reached through the bridge, and
// ended with SIGKILL (or SIGTERM) at a moment the test chooses.
//
// The child's stdout is a pipe from which the URL line is read (port and
// token); its stderr goes to a file in the test's folder so a failed start
// can be shown.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"

extern char** environ;

namespace qn::test {

// One answer of the bridge: status 0 when the request got no answer at all
// (connection refused or reset: the process died).
struct BridgeReply {
  int status = 0;
  std::string body;
  bool ok() const { return status == 200; }
  Json json() const { return parseJsonOrDiscard(body); }
};

class QuillnestProcess {
 public:
  // `root` holds the data directory (root/com.quillnest.app unless given)
  // and the configuration directory (root/config).
  QuillnestProcess(std::filesystem::path exe, std::filesystem::path root,
                   std::filesystem::path dataDir = {})
      : exe_(std::move(exe)),
        root_(std::move(root)),
        dataDir_(dataDir.empty() ? root_ / "com.quillnest.app" : std::move(dataDir)) {}
  ~QuillnestProcess() { kill(); }
  QuillnestProcess(const QuillnestProcess&) = delete;
  QuillnestProcess& operator=(const QuillnestProcess&) = delete;

  const std::filesystem::path& dataDir() const { return dataDir_; }
  // Further NAME=value entries for the child's environment.
  std::vector<std::string> extraEnv;
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // Starts the child; does not wait for it.
  bool spawn() {
    kill();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string errPath = (root_ / "stderr.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("QUILLNEST_", 0) == 0 || v.rfind("XDG_", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("QUILLNEST_DATA_DIR=" + dataDir_.string());
    env.push_back("QUILLNEST_CONFIG_DIR=" + (root_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + root_.string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config-home").string());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = exe_.string(), flag = "--no-browser";
    char* argv[] = {program.data(), flag.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return false;
    }
    out_ = fds[0];
    port_ = 0;
    token_.clear();
    client_.reset();
    return true;
  }

  // Waits for the URL line; false when the child ended or printed nothing
  // in time.
  bool waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const std::string line = readLine(timeout);
    const auto at = line.find("/#token=");
    const std::string prefix = "http://127.0.0.1:";
    if (at == std::string::npos || line.rfind(prefix, 0) != 0) return false;
    port_ = std::stoi(line.substr(prefix.size(), at - prefix.size()));
    token_ = line.substr(at + 8);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
    client_->set_connection_timeout(2, 0);
    client_->set_read_timeout(30, 0);
    return true;
  }

  bool start() { return spawn() && waitReady(); }

  BridgeReply invoke(const std::string& command, const Json& args = Json::object()) {
    BridgeReply r;
    if (!client_) return r;
    auto res = client_->Post(("/api/invoke/" + command).c_str(), {{"X-Quillnest-Token", token_}},
                             dumpJson(args), "application/json");
    if (res) {
      r.status = res->status;
      r.body = res->body;
    }
    return r;
  }

  // SIGKILL and reap; harmless when not running.
  void kill() { end(SIGKILL); }
  // SIGTERM (an orderly stop) and reap; the exit status.
  int stop() { return end(SIGTERM); }

  std::string stderrText() const {
    std::ifstream in(root_ / "stderr.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  int end(int sig) {
    int status = -1;
    if (pid_ > 0) {
      ::kill(pid_, sig);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
    client_.reset();
    return status;
  }

  std::string readLine(std::chrono::milliseconds timeout) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char c;
      if (::read(out_, &c, 1) <= 0) return {};
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  std::filesystem::path exe_;
  std::filesystem::path root_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace qn::test
