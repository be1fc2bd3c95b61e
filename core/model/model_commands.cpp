#include "host/commands.h"

namespace qn {

void registerModelCommands(CommandRegistry& /*r*/) {}

}  // namespace qn
