#include "host/cli.h"

#include <httplib.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <thread>

#include "kernel/commands.h"
#include "host/instance.h"
#include "host/command_table.h"
#include "host/startup.h"
#include "kernel/tasks.h"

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


// The arguments and the command, checked the same way on either path.
bool parseCall(const std::string& command, const std::string& argsText, Json& args,
               std::ostream& errOut) {
  installCommands();  // the command is looked up before any App exists
  args = Json::object();
  if (!argsText.empty()) {
    args = parseJsonOrDiscard(argsText);
    if (args.is_discarded()) {
      errOut << "参数不是有效的 JSON: " << command << "\n";
      return false;
    }
  }
  if (commandRegistry().find(command) == nullptr) {
    errOut << "未知命令: " << command << "\n";
    return false;
  }
  return true;
}

// One command sent to the running server, whose state (tasks, the live
// session, the backup in progress) it then shares.
class RemoteCall {
 public:
  explicit RemoteCall(const RunningInstance& r) : r_(r), client_("127.0.0.1", r.port) {
    client_.set_connection_timeout(5, 0);
    client_.set_read_timeout(24 * 3600, 0);  // a command runs as long as it takes
  }

  // 200 with the JSON text, another status with the error text (the
  // message of a command's {kind, message} failure, a refusal's plain text),
  // or 0 when the server could not be reached.
  int post(const std::string& command, const std::string& body, std::string& answer) {
    auto res = client_.Post(("/api/local/" + command).c_str(), {{"X-Quillnest-Token", r_.localToken}},
                            body, "application/json");
    if (!res) {
      answer = "无法连接正在运行的灯芯文坊: " + httplib::to_string(res.error());
      return 0;
    }
    answer = res->body;
    if (res->status != 200) {
      const Json failure = parseJsonOrDiscard(answer);
      if (failure.is_object() && failure.contains("message") && failure["message"].is_string()) {
        answer = failure["message"].get<std::string>();
      }
    }
    return res->status;
  }

 private:
  RunningInstance r_;
  httplib::Client client_;
};

int runRemote(const RunningInstance& running, const std::string& command, const Json& args,
              std::ostream& out, std::ostream& errOut) {
  if (running.localToken.empty()) {
    errOut << "正在运行的灯芯文坊版本较旧，请关闭它后再运行此命令\n";
    return 1;
  }
  RemoteCall remote(running);
  std::string answer;
  if (remote.post(command, dumpJson(args), answer) != 200) {
    errOut << answer << "\n";
    return 1;
  }
  if (!isTaskStart(command)) {
    out << answer << "\n";
    return 0;
  }
  // A task: its streamed text as it grows, then its final state.
  const Json started = parseJsonOrDiscard(answer);
  const std::string id = started.is_object() ? started.value("id", "") : "";
  size_t shown = 0;
  for (;;) {
    if (remote.post("list_tasks", "{}", answer) != 200) {
      errOut << answer << "\n";
      return 1;
    }
    Json state;
    for (const auto& t : parseJsonOrDiscard(answer)) {
      if (t.is_object() && t.value("id", "") == id) state = t;
    }
    if (!state.is_object()) {
      errOut << "任务已不在运行: " << command << "\n";
      return 1;
    }
    const std::string text = state.value("text", "");
    if (text.size() > shown) {
      errOut << text.substr(shown) << std::flush;
      shown = text.size();
    }
    if (state.value("status", "") != "running") {
      if (shown > 0) errOut << "\n";
      out << dumpJson(state) << "\n";
      return state.value("status", "") == "done" ? 0 : 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The argument type as the command list prints it.
const char* argTypeName(ArgType t) {
  switch (t) {
    case ArgType::String: return "string";
    case ArgType::Integer: return "integer";
    case ArgType::Number: return "number";
    case ArgType::Boolean: return "boolean";
    case ArgType::Object: return "object";
    case ArgType::Array: return "array";
    case ArgType::Any: return "any";
  }
  return "any";
}

}  // namespace

std::string readCallArgs(const std::string& arg, std::istream& in) {
  if (arg != "-") return arg;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int callMain(const std::string& command, const std::string& argsText, std::ostream& out,
             std::ostream& errOut) {
  // The names the page may call, as a JSON array: lets the page's typed
  // command map be checked against the registry without opening any data.
  if (command == "list_commands" && commandRegistry().find(command) == nullptr) {
    Json names = Json::array();
    for (const auto& name : commandRegistry().names()) {
      if (commandRegistry().find(name)->access == Access::Bridge) names.push_back(name);
    }
    out << dumpJson(names) << "\n";
    return 0;
  }
  // Each such command's declared arguments: { name: [{ key, type,
  // optional }] }, the list the dispatcher checks calls against, so that
  // the page's command map can be checked key by key and type by type.
  if (command == "list_command_args" && commandRegistry().find(command) == nullptr) {
    Json all = Json::object();
    for (const auto& name : commandRegistry().names()) {
      const CommandDef* def = commandRegistry().find(name);
      if (def->access != Access::Bridge) continue;
      Json keys = Json::array();
      for (const auto& a : def->args) {
        keys.push_back({{"key", a.key}, {"type", argTypeName(a.type)}, {"optional", a.optional}});
      }
      all[name] = std::move(keys);
    }
    out << dumpJson(all) << "\n";
    return 0;
  }
  Json args;
  if (!parseCall(command, argsText, args, errOut)) return 1;
  auto dataDir = prepareDataDir();
  if (!dataDir.ok()) {
    errOut << "启动失败: " << dataDir.error() << "\n";
    return 1;
  }
  auto claim = claimInstance(*dataDir, true, std::chrono::seconds(10));
  if (!claim.ok()) {
    errOut << claim.error() << "\n";
    return 1;
  }
  if (!claim->lock) return runRemote(claim->running, command, args, out, errOut);
  auto app = startApp();
  if (!app.ok()) {
    errOut << "启动失败: " << app.error() << "\n";
    return 1;
  }
  return runCallCommand(**app, command, argsText, out, errOut);
}

int runCallCommand(App& app, const std::string& command, const std::string& argsText,
                   std::ostream& out, std::ostream& errOut) {
  Json args;
  if (!parseCall(command, argsText, args, errOut)) return 1;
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
