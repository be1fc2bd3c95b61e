// Ending the bridge's idle kept connections when the server stops.
//
// The page keeps its connections to the bridge open between calls (HTTP
// keep-alive). The server library ends an idle kept connection only when
// its keep-alive time-out runs out, and stopping the server waits for every
// connection's worker: without help, quitting after the page's last calls
// (the close itself, the edits flushed before it) waits out that time-out,
// seconds in which the program is gone from the screen but not yet ended.
//
// endIdleConnections shuts the reading side of every connection accepted on
// the port except those `busy` names by the page's port (a request under
// way: the server library would see a shut connection as gone and drop the
// answer): a connection waiting for its next request reads its end and
// closes at once. Called after the server stopped accepting.
#pragma once

#include <functional>

namespace qn {

void endIdleConnections(int port, const std::function<bool(int peerPort)>& busy);

// Whether this platform can end them (elsewhere they end with their time-out).
bool canEndIdleConnections();

}  // namespace qn
