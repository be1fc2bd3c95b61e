// Start-up trace on Windows: milliseconds since the process was created
// (its creation time against the system clock).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/start_trace.h"

namespace qn {

namespace {

double fileTimeMs(const FILETIME& t) {
  const unsigned long long v =
      (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<double>(v) / 1e4;  // 100 ns units
}

double nowMs() {
  FILETIME t;
  GetSystemTimePreciseAsFileTime(&t);
  return fileTimeMs(t);
}

double processStartMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return nowMs();
  return fileTimeMs(created);
}

}  // namespace

double msSinceProcessStart() {
  static const double origin = processStartMs();
  return nowMs() - origin;
}

void traceStart(const char* step) {
  static const bool on = std::getenv("QUILLNEST_TRACE_START") != nullptr;
  if (!on) return;
  std::fprintf(stderr, "[start] +%.1f %s\n", msSinceProcessStart(), step);
}

}  // namespace qn
