// Linux: the process's sockets are found among its open descriptors
// (/proc/self/fd); those accepted on the bridge's port (bound to it, not
// listening) and not busy get their reading side shut.
#include "host/idle_connections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace qn {

namespace {

int portOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

// The page's port of a connection accepted on `port`, or -1 for any other
// descriptor.
int acceptedPeer(int fd, int port) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || portOf(local) != port) return -1;
  int listening = 0;
  socklen_t optLen = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || listening != 0) return -1;
  sockaddr_storage peer{};
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  return portOf(peer);
}

}  // namespace

void endIdleConnections(int port, const std::function<bool(int peerPort)>& busy) {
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
    const int peer = acceptedPeer(fd, port);
    if (peer > 0 && !busy(peer)) shutdown(fd, SHUT_RD);
  }
}

bool canEndIdleConnections() { return true; }

}  // namespace qn
