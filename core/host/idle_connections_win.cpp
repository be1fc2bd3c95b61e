// Windows: a process's sockets cannot be listed as descriptors can, so idle
// kept connections end with their keep-alive time-out (the program's window
// is gone by then; only the process lingers).
#include "host/idle_connections.h"

namespace qn {

void endIdleConnections(int, const std::function<bool(int)>&) {}

bool canEndIdleConnections() { return false; }

}  // namespace qn
