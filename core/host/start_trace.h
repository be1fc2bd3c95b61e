// Start-up trace: with QUILLNEST_TRACE_START set, each step of the start
// prints "[start] +<ms since the process began> <step>" to stderr, so the
// time to the first frame can be taken apart. Silent otherwise.
#pragma once

namespace qn {

void traceStart(const char* step);

// Milliseconds since this process began (to the kernel's 10 ms tick).
double msSinceProcessStart();

}  // namespace qn
