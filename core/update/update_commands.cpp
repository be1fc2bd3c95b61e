#include "host/commands.h"

namespace qn {

void registerUpdateCommands(CommandRegistry& /*r*/) {}

}  // namespace qn
