// Registration of the local services' commands: the vector index, the
// secret store, and the file and link commands.
#pragma once

namespace qn {

class CommandRegistry;

void registerVectorCommands(CommandRegistry& r);
void registerSecretCommands(CommandRegistry& r);
void registerFileCommands(CommandRegistry& r);

}  // namespace qn
