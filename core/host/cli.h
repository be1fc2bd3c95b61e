// The command-line form: `quillnest call <command> ['<json arguments>' | -]`.
//
// With `-` the arguments are read from standard input, so that nothing
// secret (an API key) ever shows in the process list.
//
// While a server holds the data directory the command goes to it (through
// its local endpoint, with the token from the owner-only instance record),
// so one job per kind, backups and the live session hold across processes;
// otherwise it runs here, holding the directory's lock shared.
//
// `start_<kind>` of a background task runs the task to its end here:
// streamed text goes to errOut as it arrives, the final task state as JSON
// to out; the exit code is 1 unless the task ended "done".
#pragma once

#include <iosfwd>
#include <istream>
#include <string>

#include "kernel/app.h"

namespace qn {

// The argument text: `arg` itself, or all of `in` when arg is "-".
std::string readCallArgs(const std::string& arg, std::istream& in);

// The whole `quillnest call`: through the running server, or in this
// process on the data directory. Output and exit code as runCallCommand.
int callMain(const std::string& command, const std::string& argsText, std::ostream& out,
             std::ostream& errOut);

// Runs one command in this process; prints the JSON result on out (returns 0) or the error
// string on errOut (returns 1).
int runCallCommand(App& app, const std::string& command, const std::string& argsText,
                   std::ostream& out, std::ostream& errOut);

}  // namespace qn
