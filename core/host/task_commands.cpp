#include "host/commands.h"

namespace qn {

void registerTaskCommands(CommandRegistry& /*r*/) {}

}  // namespace qn
