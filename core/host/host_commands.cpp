// Commands of the host: what the page asks about the program itself
// (app_info, take_startup_notices, claim_session).
#include "host/startup.h"
#include "host/window.h"
#include "kernel/app_info.h"
#include "kernel/commands.h"
#include "kernel/events.h"

namespace qn {

namespace {

using A = ArgType;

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
  if (id.empty()) return invalidArgumentError("命令 claim_session 的参数 sessionId 不能为空");
  EventBus& bus = eventsOf(app);
  if (bus.claimSession(id)) bus.publish("session", Json{{"sessionId", id}});
  return Json(nullptr);
}

}  // namespace

void registerHostCommands(CommandRegistry& r) {
  r.add({.name = "app_info", .usesDb = false, .handler = appInfo});
  r.add({.name = "take_startup_notices", .handler = takeNotices});
  r.add({.name = "claim_session", .args = {{"sessionId", A::String}}, .usesDb = false, .handler = claimSession});
}

}  // namespace qn
