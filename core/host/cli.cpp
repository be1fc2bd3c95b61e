#include "host/cli.h"

#include <ostream>

#include "host/commands.h"

namespace qn {

int runCallCommand(App& app, const std::string& command, const std::string& argsText,
                   std::ostream& out, std::ostream& errOut) {
  Json args = Json::object();
  if (!argsText.empty()) {
    args = parseJsonOrDiscard(argsText);
    if (args.is_discarded()) {
      errOut << "参数不是有效的 JSON: " << command << "\n";
      return 1;
    }
  }
  const CommandDef* def = commandRegistry().find(command);
  if (def == nullptr) {
    errOut << "未知命令: " << command << "\n";
    return 1;
  }
  app.consoleStream = [&errOut](const std::string& text) { errOut << text << std::flush; };
  auto r = commandRegistry().invoke(app, command, args);
  app.consoleStream = nullptr;
  if (!r.ok()) {
    errOut << r.error() << "\n";
    return 1;
  }
  out << dumpJson(r.value()) << "\n";
  return 0;
}

}  // namespace qn
