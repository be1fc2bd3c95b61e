// Diagnostic lines of the pipeline (failed check paths, timings). They go
// to standard error; they never carry chapter text or keys.
#pragma once

#include <string>

namespace qn::pipeline {

void logLine(const std::string& line);

}  // namespace qn::pipeline
