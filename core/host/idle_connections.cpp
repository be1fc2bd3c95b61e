// Linux: a connection's socket is found by its ports in /proc/self/net/tcp
// (its inode) and then among the process's descriptors by their links in
// /proc/self/fd. Only paths are read: no other thread's descriptor is used,
// so one closed meanwhile cannot be mistaken for this one.
#include "host/idle_connections.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qn {

namespace {

int hexPort(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  return static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
}

// The inode of the socket connected from `peerPort` to `localPort`, or "".
std::string socketInode(int localPort, int peerPort) {
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode)) {
        continue;
      }
      if (hexPort(local) == localPort && hexPort(remote) == peerPort && inode != "0") return inode;
    }
  }
  return {};
}

}  // namespace

int holdConnection(int localPort, int peerPort) {
  const std::string inode = socketInode(localPort, peerPort);
  if (inode.empty()) return -1;
  const std::string target = "socket:[" + inode + "]";
  int found = -1;
  if (DIR* dir = opendir("/proc/self/fd")) {
    char link[64];
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(path.c_str(), link, sizeof link);
      if (n > 0 && static_cast<size_t>(n) < sizeof link && target.compare(0, target.size(), link, n) == 0 &&
          static_cast<size_t>(n) == target.size()) {
        found = std::atoi(e->d_name);
        break;
      }
    }
    closedir(dir);
  }
  return found >= 0 ? fcntl(found, F_DUPFD_CLOEXEC, 0) : -1;
}

void wakeHeldConnection(int fd) { shutdown(fd, SHUT_RD); }

void releaseHeldConnection(int fd) { close(fd); }

bool canEndIdleConnections() { return true; }

}  // namespace qn
