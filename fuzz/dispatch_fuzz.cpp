// The command dispatcher with arbitrary argument JSON, on a fresh in-memory
// database per input: no command may crash, hang, throw (which would leave
// the connection unusable) or corrupt the database, whatever it is sent.
//
// Input: up to 16 lines "<command> <JSON arguments>". A name that is not a
// command picks one by its hash. A string "$N" anywhere in the arguments is
// replaced by the N-th id an earlier command of the input returned, so that
// later commands reach the records earlier ones made.
//
// Left out: commands that reach the network, start threads, spawn
// programs, touch files outside the database or end the process.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "host/app_services.h"
#include "host/command_table.h"
#include "common/json.h"
#include "db/migrations.h"
#include "fuzz_support.h"
#include "kernel/app.h"
#include "kernel/commands.h"
#include "model/model_state.h"
#include "services/vec_extension.h"

namespace {

using namespace qn;

bool leftOut(const std::string& name) {
  static const std::set<std::string> kOut = {
      "open_url", "restart_app", "save_binary_file", "read_text_file", "check_update",
      "refresh_catalog", "refresh_provider_models", "test_provider_connection", "chat_complete",
      "embed_texts", "model_client_start", "backup_database"};
  return name.rfind("start_", 0) == 0 || kOut.count(name) > 0;
}

struct Setup {
  std::vector<std::string> commands;
  std::unique_ptr<Database> schema;  // the migrated schema, copied per input
  std::filesystem::path configDir;
};

Setup& setup() {
  static Setup* s = [] {
    auto* st = new Setup();
#ifdef QN_BUILD_VEC_PATH
    setenv("QN_VEC_PATH", QN_BUILD_VEC_PATH, 0);
#endif
    // Any request that still leaves for the network fails at once.
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    (void)loadVecExtension();  // without it the vector commands fail, which is fine
    installCommands();  // the names are read before any App exists
    for (const auto& n : commandRegistry().names()) {
      if (!leftOut(n)) st->commands.push_back(n);
    }
    auto db = Database::open(":memory:");
    if (!db.ok() || !prepareConnection(**db).ok()) std::abort();
    st->schema = std::move(db.value());
    std::string dir = (std::filesystem::temp_directory_path() / "qn-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    st->configDir = dir;
    return st;
  }();
  return *s;
}

std::unique_ptr<App> freshApp() {
  Setup& s = setup();
  auto db = Database::open(":memory:");
  if (!db.ok()) std::abort();
  sqlite3_backup* b = sqlite3_backup_init((*db)->handle(), "main", s.schema->handle(), "main");
  if (b == nullptr) std::abort();
  sqlite3_backup_step(b, -1);
  if (sqlite3_backup_finish(b) != SQLITE_OK) std::abort();
  if (!(*db)->exec("PRAGMA foreign_keys = ON;").ok()) std::abort();
  auto app = std::make_unique<App>();
  app->db = std::move(db.value());
  app->configDir = s.configDir;
  startServices(*app);
  TransportLimits& l = modelState(*app).limits;
  l.jsonTimeoutMs = 200;
  l.listTimeoutMs = 200;
  l.streamIdleMs = 200;
  l.watchdogPeriodMs = 50;
  return app;
}

void collectIds(const Json& v, std::vector<std::string>& ids) {
  if (v.is_object()) {
    auto it = v.find("id");
    if (it != v.end() && it->is_string()) ids.push_back(*it);
    if (it != v.end() && it->is_number_integer()) ids.push_back(std::to_string(it->get<int64_t>()));
  } else if (v.is_array()) {
    for (const auto& e : v) collectIds(e, ids);
  }
}

void substitute(Json& v, const std::vector<std::string>& ids) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() == 2 && s[0] == '$' && s[1] >= '0' && s[1] <= '9' && !ids.empty()) {
      v = ids[static_cast<size_t>(s[1] - '0') % ids.size()];
    }
  } else if (v.is_structured()) {
    for (auto& e : v) substitute(e, ids);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = setup();
  auto app = freshApp();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> ids;
  for (int line = 0; line < 16 && !input.empty(); ++line) {
    const size_t nl = input.find('\n');
    const std::string_view text = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    const size_t sp = text.find(' ');
    std::string name(text.substr(0, sp));
    if (std::find(s.commands.begin(), s.commands.end(), name) == s.commands.end()) {
      name = s.commands[std::hash<std::string>{}(name) % s.commands.size()];
    }
    Json args = parseJsonOrDiscard(sp == std::string_view::npos ? std::string_view("{}") : text.substr(sp + 1));
    if (args.is_discarded()) continue;  // the bridge answers this itself
    substitute(args, ids);
    auto r = commandRegistry().invoke(*app, name, args);
    if (r.ok()) {
      collectIds(r.value(), ids);
      (void)dumpJson(r.value());  // every answer must be writable as the reply
    } else {
      // A handler that throws leaves the connection unusable for the rest
      // of the session: every argument must be checked, never trusted.
      QN_FUZZ_CHECK(r.error().rfind("内部错误", 0) != 0, ("a command threw: " + name + ": " + r.error()).c_str());
    }
  }
  // Whatever ran, the database is still whole and usable.
  auto check = queryScalar(*app->db, "PRAGMA quick_check");
  QN_FUZZ_CHECK(check.ok(), "the database cannot be read after the commands");
  const auto* text = std::get_if<std::string>(&check.value());
  QN_FUZZ_CHECK(text != nullptr && *text == "ok", "quick_check failed after the commands");
  return 0;
}
