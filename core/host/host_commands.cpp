// Commands of the host: what the page asks about the program itself
// (app_info, take_startup_notices, claim_session), and invoke_batch, which
// runs several of the page's commands in one request.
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

// Several commands in one request, run one after another in the order
// given, each as if called alone (its own argument check and lock): the
// page's start asks for a dozen small things and would otherwise wait on a
// dozen round trips. The answer holds one entry per call, in order:
// {"value": …} or {"error": {"kind", "message"}}; one call failing does not
// stop the others. Only commands the page may call run here, and no batch
// within a batch.
constexpr const char* kBatchName = "invoke_batch";
constexpr std::size_t kMaxBatchCalls = 64;

Result<Json> invokeBatch(App& app, const Json& args) {
  const Json& calls = args.at("calls");
  if (calls.size() > kMaxBatchCalls) {
    return invalidArgumentError("命令 invoke_batch 一次最多 " + std::to_string(kMaxBatchCalls) + " 个调用");
  }
  for (const Json& c : calls) {
    if (!c.is_object() || !c.contains("command") || !c["command"].is_string()) {
      return invalidArgumentError("命令 invoke_batch 的参数 calls 每项须有字符串 command");
    }
  }
  const CommandRegistry& registry = commandRegistry();
  Json out = Json::array();
  for (const Json& c : calls) {
    const std::string name = c["command"].get<std::string>();
    const CommandDef* def = registry.find(name);
    Result<Json> r = def == nullptr || def->access != Access::Bridge || name == kBatchName
                         ? Result<Json>(notFoundError("未知命令: " + name))
                         : registry.invoke(app, name, c.value("args", Json::object()));
    if (r.ok()) {
      out.push_back(Json{{"value", std::move(r.value())}});
    } else {
      const Error& e = r.failure();
      out.push_back(Json{{"error", {{"kind", kindName(e.kind)}, {"message", e.message}}}});
    }
  }
  return out;
}

}  // namespace

void registerHostCommands(CommandRegistry& r) {
  r.add({.name = "app_info", .usesDb = false, .handler = appInfo});
  r.add({.name = "take_startup_notices", .handler = takeNotices});
  r.add({.name = "claim_session", .args = {{"sessionId", A::String}}, .usesDb = false, .handler = claimSession});
  r.add({.name = kBatchName, .args = {{"calls", A::Array}}, .usesDb = false, .handler = invokeBatch});
}

}  // namespace qn
