/*
 * Registers the vector index, secret store and file commands on one registry.
 */
#include "kernel/commands.h"
#include "services/services.h"

namespace qn {

void registerServiceCommands(CommandRegistry& r) {
  registerVectorCommands(r);
  registerSecretCommands(r);
  registerFileCommands(r);
}

}  // namespace qn
