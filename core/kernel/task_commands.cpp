// The task runner's surface for the page: cancel_task and list_tasks.
#include <algorithm>

#include "kernel/commands.h"
#include "kernel/tasks.h"

namespace qn {

namespace {

using A = ArgType;

// Checks the kind against taskKinds() first, so an unknown kind fails with an error; a known kind
// with no running job still succeeds and returns null.
Result<Json> cancelTask(App& app, const Json& args) {
  const std::string kind = args.at("kind").get<std::string>();
  const auto kinds = taskKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
    return err("未知任务类型: " + kind);
  }
  tasksOf(app).cancel(kind);
  return Json(nullptr);
}

Result<Json> listTasks(App& app, const Json&) { return tasksOf(app).list(); }

}  // namespace

// Both commands pass usesDb false: they only read or signal the runner's in-memory jobs.
void registerTaskCommands(CommandRegistry& r) {
  r.add({.name = "cancel_task", .args = {{"kind", A::String}}, .usesDb = false, .handler = cancelTask});
  r.add({.name = "list_tasks", .usesDb = false, .handler = listTasks});
}

}  // namespace qn
