#include "kernel/commands.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "db/fields.h"

namespace qn {

namespace {

const char* typeName(ArgType t) {
  switch (t) {
    case ArgType::String: return "字符串";
    case ArgType::Integer: return "整数";
    case ArgType::Number: return "数字";
    case ArgType::Boolean: return "布尔值";
    case ArgType::Object: return "对象";
    case ArgType::Array: return "数组";
    case ArgType::Any: return "任意值";
  }
  return "";
}

bool matches(ArgType t, const Json& v) {
  switch (t) {
    case ArgType::String: return v.is_string();
    case ArgType::Integer: return fields::isInt64(v);
    case ArgType::Number: return v.is_number();
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::Object: return v.is_object();
    case ArgType::Array: return v.is_array();
    case ArgType::Any: return true;
  }
  return false;
}

// An optional argument given as null is the same as one left out: the
// handler gets the arguments without it, so no handler has to tell the two
// apart (reading a null as a boolean would throw, possibly after the command
// had already written something). Nothing when there is no null to drop.
std::optional<Json> withoutNullOptionals(const CommandDef& def, const Json& args) {
  std::optional<Json> out;
  for (const auto& a : def.args) {
    if (!a.optional || a.type == ArgType::Any) continue;
    auto it = args.find(a.key);
    if (it == args.end() || !it->is_null()) continue;
    if (!out) out = args;
    out->erase(a.key);
  }
  return out;
}

}  // namespace

Status checkArgs(const CommandDef& def, const Json& args) {
  if (!args.is_object()) return invalidArgumentError("命令 " + def.name + " 的参数必须是 JSON 对象");
  for (const auto& a : def.args) {
    auto it = args.find(a.key);
    if (it == args.end() || (it->is_null() && a.type != ArgType::Any)) {
      if (a.optional) continue;
      if (it == args.end()) return invalidArgumentError("命令 " + def.name + " 缺少参数 " + a.key);
      return invalidArgumentError("命令 " + def.name + " 的参数 " + a.key + " 不能为 null");
    }
    if (!matches(a.type, *it)) {
      return invalidArgumentError("命令 " + def.name + " 的参数 " + a.key + " 类型错误：应为" + typeName(a.type));
    }
  }
  return okStatus();
}

void CommandRegistry::add(CommandDef def) {
  auto name = def.name;
  defs_[name] = std::move(def);
}

const CommandDef* CommandRegistry::find(const std::string& name) const {
  auto it = defs_.find(name);
  return it == defs_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(defs_.size());
  for (const auto& [name, def] : defs_) out.push_back(name);
  return out;
}

Result<Json> CommandRegistry::invoke(App& app, const std::string& name, const Json& args) const {
  const CommandDef* def = find(name);
  if (def == nullptr) return notFoundError("未知命令: " + name);
  QN_TRY(checkArgs(*def, args));
  if (auto stripped = withoutNullOptionals(*def, args)) return invoke(app, name, *stripped);
  if (!def->usesDb) {
    try {
      return def->handler(app, args);
    } catch (const std::exception& e) {
      return err(std::string("内部错误: ") + e.what());
    }
  }
  if (!app.db) return busyError(kDbBusy);
  QN_ASSIGN_OR_RETURN(auto lock, DbLock::acquire(*app.db));
  try {
    return def->handler(app, args);
  } catch (const std::exception& e) {
    // Whatever the handler left active or open is reset and rolled back;
    // the connection is given up only when SQLite says it is unusable (the
    // next command then reopens it).
    if (!app.db->recover()) app.db->setPoisoned(true);
    return err(std::string("内部错误: ") + e.what());
  }
}

CommandRegistry& commandRegistry() {
  static CommandRegistry r;
  return r;
}

}  // namespace qn
