// The command surface: one registry mapping snake_case names to handlers.
//
// A call carries a name and a JSON object of arguments and yields one JSON
// value or an error string. Arguments are checked here, once, against each
// command's declared keys and types, before any command code runs; the
// message names the command and the key. Database commands run with the
// shared connection's lock held for their whole duration; any transaction a
// command leaves open is rolled back afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"

namespace qn {

enum class ArgType { String, Integer, Number, Boolean, Object, Array, Any };

struct ArgDef {
  const char* key;
  ArgType type;
  bool optional = false;  // "or null": may be null or left out
};

using Handler = std::function<Result<Json>(App&, const Json& args)>;

enum class Access {
  Bridge,     // callable from the page and the command line
  LocalOnly,  // command line and in-process callers only (never the page)
};

// Registered with designated initialisers; every member has a default, so
// a registration names only what differs:
//   r.add({.name = "list_tasks", .usesDb = false, .handler = listTasks});
struct CommandDef {
  std::string name = {};
  std::vector<ArgDef> args = {};
  bool usesDb = true;  // take the connection lock around the handler
  Handler handler = {};
  Access access = Access::Bridge;
};

class CommandRegistry {
 public:
  void add(CommandDef def);
  const CommandDef* find(const std::string& name) const;
  std::vector<std::string> names() const;

  // Checks the arguments, takes the lock when needed and runs the handler.
  Result<Json> invoke(App& app, const std::string& name, const Json& args) const;

 private:
  std::map<std::string, CommandDef> defs_;
};

// The registry holding every command of the core. The host fills it once at
// start (host/command_table.h); each subsystem registers its own commands.
CommandRegistry& commandRegistry();

// The task runner's own commands (cancel_task, list_tasks).
void registerTaskCommands(CommandRegistry& r);

// Argument checking alone (exposed for tests): the error for the first key
// that is missing or of the wrong type.
Status checkArgs(const CommandDef& def, const Json& args);

}  // namespace qn
