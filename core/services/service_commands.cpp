#include "host/commands.h"

namespace qn {

void registerServiceCommands(CommandRegistry& /*r*/) {}

}  // namespace qn
