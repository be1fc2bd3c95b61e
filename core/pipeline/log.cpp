/*
 * Writes each pipeline log line to standard error with a line feed.
 */
#include "pipeline/log.h"

#include <cstdio>

namespace qn::pipeline {

void logLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace qn::pipeline
