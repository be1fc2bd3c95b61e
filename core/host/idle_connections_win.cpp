// Windows: a connection's socket cannot be found from its ports as on
// Linux, so idle kept connections end with their keep-alive time-out (the
// program's window is gone by then; only the process lingers).
#include "host/idle_connections.h"

namespace qn {

int holdConnection(int, int) { return -1; }

void wakeHeldConnection(int) {}

void releaseHeldConnection(int) {}

bool canEndIdleConnections() { return false; }

}  // namespace qn
