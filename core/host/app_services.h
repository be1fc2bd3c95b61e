// The start of an App's services, for the program (startApp) and for tests
// and benchmarks that build an App of their own.
#pragma once

#include "kernel/app.h"

namespace qn {

// Registers every command (once per process) and builds the App's services
// in the order of its members. Call once, after the App's paths and
// connection are set and before any command runs against it.
void startServices(App& app);

}  // namespace qn
