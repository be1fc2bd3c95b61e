// Ending the bridge's idle kept connections when the server stops.
//
// The page keeps its connections to the bridge open between calls (HTTP
// keep-alive). The server library ends an idle kept connection only when
// its keep-alive time-out runs out, and stopping the server waits for every
// connection's worker: without help, quitting after the page's last calls
// (the close itself, the edits flushed before it) waits out that time-out,
// seconds in which the program is gone from the screen but not yet ended.
//
// KeptConnections holds each connection by a second descriptor of its own
// socket, taken on the connection's worker while it answers a request (the
// one moment its descriptor is known to be open and to be this connection)
// and closed by the same worker once the connection has ended. Stopping
// shuts the reading side of every held socket whose connection waits
// between requests: its worker reads the end and closes at once. A request
// under way is left to finish (the server library would see a shut
// connection as gone and drop the answer). The held descriptors belong to
// this registry alone, so none can name another file by the time it is
// used, whatever the workers close meanwhile.
#pragma once

#include <map>
#include <mutex>
#include <thread>

namespace qn {

class KeptConnections {
 public:
  explicit KeptConnections(int localPort = 0) : localPort_(localPort) {}
  ~KeptConnections();
  KeptConnections(const KeptConnections&) = delete;
  KeptConnections& operator=(const KeptConnections&) = delete;

  void setPort(int localPort);

  // On a connection's worker: a request from `peerPort` is under way (on a
  // connection `kept` for more calls: one that closes after its answer
  // needs no ending) / its answer is written / the connection is closed.
  void requestStarted(int peerPort, bool kept = true);
  void requestAnswered();
  void connectionEnded();

  // Wakes every held connection with no request under way.
  void endIdle();

 private:
  struct Held {
    int fd = -1;
    int peerPort = -1;
    bool busy = false;
  };
  std::mutex mu_;
  int localPort_;
  bool ending_ = false;
  std::map<std::thread::id, Held> held_;
};

// Platform pieces. A second descriptor of the connection accepted on
// `localPort` from `peerPort` (called on its worker, while it is open), or
// -1 where the platform cannot find it.
int holdConnection(int localPort, int peerPort);
// Shuts the reading side of a held connection's socket.
void wakeHeldConnection(int fd);
void releaseHeldConnection(int fd);
// Whether this platform can end them (elsewhere they end with their time-out).
bool canEndIdleConnections();

}  // namespace qn
