#include "kernel/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/ids.h"
#include "common/os_failure.h"

extern char** environ;

namespace qn {

namespace fs = std::filesystem;

namespace {

pthread_t gSignalWaiter;

}  // namespace

void prepareStandardStreams() {}

void handleTerminationSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread waiter([set] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGINT || sig == SIGTERM) requestExit(ExitRequest::Quit);
    }
  });
  // Threads that libraries started before main (the desktop toolkit's) do
  // not block the signals; one delivered there is handed on to the waiter.
  gSignalWaiter = waiter.native_handle();
  struct sigaction forward {};
  forward.sa_handler = [](int sig) { pthread_kill(gSignalWaiter, sig); };
  sigemptyset(&forward.sa_mask);
  ::sigaction(SIGINT, &forward, nullptr);
  ::sigaction(SIGTERM, &forward, nullptr);
  waiter.detach();
}

Result<fs::path> writeLaunchPage(const std::string& url, const fs::path& dir) {
  // The address holds the launch token: it goes into an owner-only file,
  // and only the file's name goes on the browser's command line (which
  // any local user can read in the process list).
  const std::string html = launchPageHtml(url);
  const fs::path target = dir / kLaunchPageName;
  const fs::path tmp = dir / (std::string(kLaunchPageName) + "." + std::to_string(::getpid()));
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return withContext("无法写入启动页: ", osFailure(errno));
  size_t done = 0;
  while (done < html.size()) {
    const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return withContext("无法写入启动页: ", osFailure(e));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return withContext("无法写入启动页: ", osFailure(e));
  }
  return target;
}

Status openInBrowser(const std::string& url, const fs::path& pageDir) {
  QN_ASSIGN_OR_RETURN(fs::path page, writeLaunchPage(url, pageDir));
  const std::string fileUrl = "file://" + page.string();
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // The browser may outlive us: it must hold none of our descriptors (the
  // listening socket, the instance lock, a pipe reading our output).
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::string prog = "xdg-open";
  std::string arg = fileUrl;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return withContext("无法打开浏览器: ", osFailure(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return okStatus();
}

fs::path executablePath() {
  static const fs::path path = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return path;
}

Status execRestart(const std::vector<std::string>& args, int port, const std::string& token) {
  QN_ASSIGN_OR_RETURN(const fs::path exe, handOverForRestart(port, token));
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Nothing of this process survives into the new one but the arguments and
  // the environment: no socket, no database file, no lock.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(exe.c_str(), argv.data());
  const int e = errno;
  ::unsetenv(kResumeEnv);
  return withContext("重启失败: ", osFailure(e));
}

}  // namespace qn
