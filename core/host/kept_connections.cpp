#include "host/idle_connections.h"

namespace qn {

KeptConnections::~KeptConnections() {
  for (auto& [id, h] : held_) {
    if (h.fd >= 0) releaseHeldConnection(h.fd);
  }
}

void KeptConnections::setPort(int localPort) {
  std::lock_guard<std::mutex> lock(mu_);
  localPort_ = localPort;
}

void KeptConnections::requestStarted(int peerPort, bool kept) {
  const auto self = std::this_thread::get_id();
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = held_.find(self);
    if (it != held_.end() && it->second.peerPort == peerPort) {
      it->second.busy = true;
      return;
    }
    if (!kept) return;
    port = localPort_;
  }
  // A new connection on this worker: its descriptor is open until this
  // worker closes it, so finding it here cannot meet another file.
  const int fd = port > 0 ? holdConnection(port, peerPort) : -1;
  std::lock_guard<std::mutex> lock(mu_);
  Held& h = held_[self];
  if (h.fd >= 0) releaseHeldConnection(h.fd);
  h = Held{fd, peerPort, true};
}

void KeptConnections::requestAnswered() {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_.find(std::this_thread::get_id());
  if (it == held_.end()) return;
  it->second.busy = false;
  // Stopping already passed this one while it was busy.
  if (ending_ && it->second.fd >= 0) wakeHeldConnection(it->second.fd);
}

void KeptConnections::connectionEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = held_.find(std::this_thread::get_id());
  if (it == held_.end()) return;
  if (it->second.fd >= 0) releaseHeldConnection(it->second.fd);
  held_.erase(it);
}

void KeptConnections::endIdle() {
  std::lock_guard<std::mutex> lock(mu_);
  ending_ = true;
  for (auto& [id, h] : held_) {
    if (h.fd >= 0 && !h.busy) wakeHeldConnection(h.fd);
  }
}

}  // namespace qn
