// Registration of the local services' commands: the vector index, the
// secret store, and the file and link commands.
#pragma once

#include <string>

#include "common/result.h"

namespace qn {

class CommandRegistry;

void registerVectorCommands(CommandRegistry& r);
void registerSecretCommands(CommandRegistry& r);
void registerFileCommands(CommandRegistry& r);

// The link opener: an http(s) link to the desktop's handler (`open_url`,
// and links the native window does not follow itself). Platform code:
// open_link.cpp (xdg-open), open_link_win.cpp (ShellExecuteW).
bool isWebLink(const std::string& url);
Status openWebLink(const std::string& url);

}  // namespace qn
