// A web link handed to the desktop's link handler on Linux: xdg-open with
// the link as one argument (no shell); the call returns at once and a
// detached thread reaps the handler when it ends. The handler (and the
// browser it may start, which can outlive us) holds none of our
// descriptors: not the calling connection's socket, the listening socket,
// the database files or a pipe; and it gets the signals this process
// blocks in its threads (SIGINT, SIGTERM) unblocked again.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/ids.h"
#include "common/os_failure.h"
#include "services/services.h"

extern char** environ;

namespace qn {

namespace {

// Starts the link handler in its own session with its output discarded and
// every descriptor above 2 closed.
int spawnLinkHandler(const std::string& url, pid_t& pid) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  const int rc = posix_spawnp(&pid, "xdg-open", &fa, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

}  // namespace

bool isWebLink(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

Status openWebLink(const std::string& url) {
  if (!isWebLink(url)) return err("仅允许打开 http(s) 链接");
  pid_t pid = 0;
  const int rc = spawnLinkHandler(url, pid);
  if (rc != 0) return withContext("打开浏览器失败: ", osFailure(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return okStatus();
}

}  // namespace qn
