// Commands of the host: the task runner's surface (cancel_task, list_tasks,
// the task kinds of this layer) and what the page asks about the program
// itself (app_info, take_startup_notices, claim_session).
#include <algorithm>

#include "host/commands.h"
#include "host/events.h"
#include "host/startup.h"
#include "host/tasks.h"
#include "host/window.h"
#include "model/connection_test.h"

namespace qn {

namespace {

using A = ArgType;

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

Result<Json> appInfo(App& app, const Json&) {
  return Json{{"name", kAppName},
              {"version", kAppVersion},
              {"dataDir", app.dataDir.string()},
              {"nativeWindow", windowShell() != nullptr}};
}

// What the start-up has to tell the author (a damaged earlier database set
// aside, say); each notice is handed out once.
Result<Json> takeNotices(App& app, const Json&) { return takeStartupNotices(*app.db); }

// The page that claims last is the live one; the others are told so and
// stop saving (two tabs would otherwise autosave the same chapter).
Result<Json> claimSession(App& app, const Json& args) {
  const std::string id = args.at("sessionId").get<std::string>();
  if (id.empty()) return err("命令 claim_session 的参数 sessionId 不能为空");
  EventBus& bus = eventsOf(app);
  if (bus.claimSession(id)) bus.publish("session", Json{{"sessionId", id}});
  return Json(nullptr);
}

// The provider card's connection test as a task: cancellable, with its
// steps ("key", "chat", "embedding") as progress.
Result<Json> runConnectionTestTask(TaskContext& ctx) {
  const Json& a = ctx.args();
  const std::string key = a.contains("key") && a["key"].is_string() ? a["key"].get<std::string>() : "";
  auto r = runConnectionTest(
      ctx.app(), a.at("providerId").get<std::string>(), *ctx.cancelToken(),
      [&ctx](const std::string& step, const std::string& message) { ctx.setProgress(step, message); },
      key);
  if (!r.ok()) return err(r.error().isCancelled() ? kTaskCancelled : r.error().message);
  return Json{{"ok", r->ok},
              {"message", r->message},
              {"latencyMs", r->latencyMs},
              {"keySaved", r->keySaved},
              {"keyMessage", r->keyMessage.empty() ? Json(nullptr) : Json(r->keyMessage)}};
}

}  // namespace

void registerTaskCommands(CommandRegistry& r) {
  r.add({"cancel_task", {{"kind", A::String}}, false, cancelTask});
  r.add({"list_tasks", {}, false, listTasks});
  r.add({"app_info", {}, false, appInfo});
  r.add({"take_startup_notices", {}, true, takeNotices});
  r.add({"claim_session", {{"sessionId", A::String}}, false, claimSession});
  registerTaskKind(r, {"connection_test",
                       {{"providerId", A::String}, {"key", A::String, true}},
                       runConnectionTestTask});
}

}  // namespace qn
