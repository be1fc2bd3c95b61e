#include "host/cli.h"

#include <algorithm>
#include <ostream>

#include "host/commands.h"
#include "host/tasks.h"

namespace qn {

namespace {

bool isTaskStart(const std::string& command) {
  if (command.rfind("start_", 0) != 0) return false;
  const auto kinds = taskKinds();
  return std::find(kinds.begin(), kinds.end(), command.substr(6)) != kinds.end();
}

// Starts the task and follows its events until it ends.
int runTask(App& app, const std::string& command, const Json& args, std::ostream& out,
            std::ostream& errOut) {
  TaskRunner& runner = tasksOf(app);
  auto sub = runner.subscribe();
  auto started = commandRegistry().invoke(app, command, args);
  if (!started.ok()) {
    errOut << started.error() << "\n";
    return 1;
  }
  const std::string id = started->at("id").get<std::string>();
  for (;;) {
    auto e = sub->next(std::chrono::milliseconds(200));
    if (!e) {
      if (sub->closed()) break;  // fell behind: read the end state below
      continue;
    }
    if (e->type == "delta") {
      Json d = parseJsonOrDiscard(e->data);
      if (d.is_object() && d.value("taskId", "") == id) errOut << d.value("text", "") << std::flush;
    } else if (e->type == "task") {
      Json s = parseJsonOrDiscard(e->data);
      if (s.is_object() && s.value("id", "") == id && s.value("status", "") != "running") break;
    }
  }
  eventsOf(app).unsubscribe(sub);
  Json final = runner.waitFor(id);
  const Json text = final.is_object() ? final.value("text", Json("")) : Json("");
  if (text.is_string() && !text.get<std::string>().empty()) errOut << "\n";
  out << dumpJson(final) << "\n";
  return final.is_object() && final.value("status", "") == "done" ? 0 : 1;
}

}  // namespace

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
  if (isTaskStart(command)) return runTask(app, command, args, out, errOut);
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
