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
#include <string>
#include <string_view>

namespace qn {

namespace {

int hexPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return -1;
  int port = 0;
  for (const char c : address.substr(colon + 1)) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0 || port > 0xFFFF) return -1;
    port = port * 16 + d;
  }
  return port;
}

// The inode of the socket connected from `peerPort` to `localPort`, or "".
// Lines: "sl local rem st queues timer retransmits uid timeout inode …",
// addresses as hex "ADDR:PORT".
std::string socketInode(int localPort, int peerPort) {
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::string_view fields[10];
      size_t n = 0, i = 0;
      while (n < 10) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        const size_t from = i;
        while (i < line.size() && line[i] != ' ') ++i;
        fields[n++] = std::string_view(line).substr(from, i - from);
      }
      if (n < 10 || fields[9] == "0") continue;
      if (hexPort(fields[1]) == localPort && hexPort(fields[2]) == peerPort) return std::string(fields[9]);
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
