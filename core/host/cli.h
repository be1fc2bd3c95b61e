// The command-line form: `quillnest call <command> ['<json arguments>']`.
//
// `start_<kind>` of a background task runs the task to its end here:
// streamed text goes to errOut as it arrives, the final task state as JSON
// to out; the exit code is 1 unless the task ended "done".
#pragma once

#include <iosfwd>
#include <string>

#include "host/app.h"

namespace qn {

// Runs one command; prints the JSON result on out (returns 0) or the error
// string on errOut (returns 1).
int runCallCommand(App& app, const std::string& command, const std::string& argsText,
                   std::ostream& out, std::ostream& errOut);

}  // namespace qn
