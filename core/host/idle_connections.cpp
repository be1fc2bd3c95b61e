// Linux: the process's sockets are found among its open descriptors
// (/proc/self/fd); those accepted on the bridge's port (bound to it, not
// listening) get their reading side shut.
#include "host/idle_connections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace qn {

namespace {

bool acceptedOnPort(int fd, int port) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  int local = -1;
  if (addr.ss_family == AF_INET) local = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) local = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  if (local != port) return false;
  int listening = 0;
  socklen_t optLen = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0) return false;
  return listening == 0;
}

}  // namespace

void endIdleConnections(int port) {
  if (port <= 0) return;
  // The descriptors first, then the calls: the directory stream is one too.
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0') fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
  }
  for (int fd : fds) {
    if (acceptedOnPort(fd, port)) shutdown(fd, SHUT_RD);
  }
}

}  // namespace qn
