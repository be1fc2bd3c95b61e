// The command table: every subsystem's commands, registered once into the
// kernel's registry. The host is the one layer that knows them all.
#pragma once

namespace qn {

// Fills commandRegistry() the first time it is called; later calls do
// nothing. Called by the start of an App (startServices) before any command
// can run.
void installCommands();

}  // namespace qn
