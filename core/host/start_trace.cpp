#include "host/start_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qn {

namespace {

double bootClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// When this process began, on the boot clock (the kernel counts it in
// clock ticks, so to 10 ms); the first trace call's time when unreadable.
double processStartMs() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return bootClockMs();
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  for (int i = 0; i < 19 && fields >> f; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return bootClockMs();
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double msSinceProcessStart() {
  static const double origin = processStartMs();
  return bootClockMs() - origin;
}

void traceStart(const char* step) {
  static const bool on = std::getenv("QUILLNEST_TRACE_START") != nullptr;
  if (!on) return;
  std::fprintf(stderr, "[start] +%.1f %s\n", msSinceProcessStart(), step);
}

}  // namespace qn
