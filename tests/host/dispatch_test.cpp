// The dispatcher: argument checks, the lock, and the command-line form.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "db/database.h"
#include "db/locked.h"
#include "host/cli.h"
#include "kernel/commands.h"
#include "kernel/tasks.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

TEST(Dispatch, ArgumentChecksNameCommandAndKey) {
  auto app = test::memoryApp();
  const struct {
    const char* command;
    Json args;
    const char* message;
  } cases[] = {
      {"list_volumes", Json::object(), "命令 list_volumes 缺少参数 projectId"},
      {"list_volumes", {{"projectId", 5}}, "命令 list_volumes 的参数 projectId 类型错误：应为字符串"},
      {"list_volumes", {{"projectId", nullptr}}, "命令 list_volumes 的参数 projectId 不能为 null"},
      {"create_chapter", {{"projectId", "p"}, {"title", "t"}, {"seqNo", 2.0}},
       "命令 create_chapter 的参数 seqNo 类型错误：应为整数"},
      {"create_chapter", {{"projectId", "p"}, {"title", "t"}, {"seqNo", 9223372036854775808ULL}},
       "命令 create_chapter 的参数 seqNo 类型错误：应为整数"},
      {"update_chapter", {{"chapter", "x"}}, "命令 update_chapter 的参数 chapter 类型错误：应为对象"},
      {"set_proposal_applied", {{"id", "x"}}, "命令 set_proposal_applied 缺少参数 oldValue"},
      {"list_projects", Json::array(), "命令 list_projects 的参数必须是 JSON 对象"},
      {"no_such_command", Json::object(), "未知命令: no_such_command"},
  };
  for (const auto& c : cases) EXPECT_EQ(callError(*app, c.command, c.args), c.message) << c.command;
  // "or null" arguments may be null or absent.
  call(*app, "create_project", {{"title", "书"}});
  const std::string p = call(*app, "list_projects")[0]["id"];
  const Json a = call(*app, "create_volume", {{"projectId", p}, {"title", "a"}, {"seqNo", 1}});
  const Json b = call(*app, "create_volume",
                      {{"projectId", p}, {"title", "b"}, {"seqNo", -9223372036854775807LL}, {"outline", nullptr}});
  EXPECT_EQ(a["outline"], b["outline"]);

  // A handler reads an optional argument given as null as if it were absent.
  CommandRegistry reg;
  reg.add({.name = "flagged", .args = {{"flag", ArgType::Boolean, true}, {"n", ArgType::Integer, true}}, .usesDb = false,
           .handler = [](App&, const Json& args) -> Result<Json> {
             return Json{args.value("flag", false), args.value("n", 7), args.contains("flag")};
           }});
  for (const Json& args : {Json::object(), Json{{"flag", nullptr}, {"n", nullptr}}}) {
    auto r = reg.invoke(*app, "flagged", args);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json({false, 7, false})) << args.dump();
  }
}

// Errors keep their kind on the way up (QN_TRY included); the reply string
// is the message alone. A job is a quiet stop when its error is of the
// cancelled kind, whatever its token says, and never because of its text.
// A batch runs its calls in order, each as if alone: a failing call gives
// its kind and message and the next still runs (here it sees the write
// before it); what the page may not call, and a batch inside a batch, are
// unknown commands there.
TEST(Dispatch, ABatchAnswersEachCallInOrderAndRunsOnlyPageCommands) {
  auto app = test::memoryApp();
  const Json calls = Json::array({
      {{"command", "create_project"}, {"args", {{"title", "书"}}}},
      {{"command", "list_volumes"}, {"args", Json::object()}},
      {{"command", "list_projects"}},
      {{"command", "secret_get"}, {"args", {{"name", "byok.x"}}}},
      {{"command", "invoke_batch"}, {"args", {{"calls", Json::array()}}}},
      {{"command", "no_such_command"}},
      {{"command", "list_projects"}, {"args", 3}},
  });
  const Json out = call(*app, "invoke_batch", {{"calls", calls}});
  ASSERT_EQ(out.size(), calls.size());
  EXPECT_EQ(out[0]["value"]["title"], "书");
  EXPECT_EQ(out[1]["error"], Json({{"kind", "InvalidArgument"}, {"message", "命令 list_volumes 缺少参数 projectId"}}));
  ASSERT_EQ(out[2]["value"].size(), 1u);
  EXPECT_EQ(out[2]["value"][0]["title"], "书");
  EXPECT_EQ(out[3]["error"], Json({{"kind", "NotFound"}, {"message", "未知命令: secret_get"}}));
  EXPECT_EQ(out[4]["error"]["message"], "未知命令: invoke_batch");
  EXPECT_EQ(out[5]["error"]["message"], "未知命令: no_such_command");
  EXPECT_EQ(out[6]["error"]["message"], "命令 list_projects 的参数必须是 JSON 对象");

  EXPECT_EQ(callError(*app, "invoke_batch", {{"calls", Json::array({"list_projects"})}}),
            "命令 invoke_batch 的参数 calls 每项须有字符串 command");
}

TEST(Dispatch, ErrorsKeepTheirKindAndTheJobsTheirQuietStop) {
  auto app = test::memoryApp();
  CommandRegistry& reg = commandRegistry();
  const struct {
    const char* command;
    Json args;
    ErrorKind kind;
  } cases[] = {
      {"no_such_command", Json::object(), ErrorKind::NotFound},
      {"list_volumes", Json::object(), ErrorKind::InvalidArgument},
      {"list_volumes", {{"projectId", 5}}, ErrorKind::InvalidArgument},
  };
  for (const auto& c : cases) {
    auto r = reg.invoke(*app, c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.failure().kind, c.kind) << c.command << ": " << r.error();
  }

  auto inner = []() -> Status { return cancelledError(); };
  auto outer = [&]() -> Result<Json> {
    QN_TRY(inner());
    return Json(nullptr);
  };
  auto passed = outer();
  EXPECT_TRUE(passed.cancelled());
  EXPECT_EQ(passed.error(), "已取消");

  auto runEnd = [&](const char* kind, TaskFn fn) {
    auto started = tasksOf(*app).start(kind, Json::object(), std::move(fn));
    EXPECT_TRUE(started.ok());
    return tasksOf(*app).waitFor((*started)["id"]);
  };
  const Json quiet = runEnd("probe_cancelled", [](TaskContext&) -> Result<Json> { return cancelledError(); });
  EXPECT_EQ(quiet["status"], "cancelled");
  EXPECT_EQ(quiet["error"], "已取消");
  const Json failed = runEnd("probe_failed", [](TaskContext&) -> Result<Json> { return err("已取消"); });
  EXPECT_EQ(failed["status"], "failed");

  std::atomic<bool> release{false};
  auto first = tasksOf(*app).start("probe_busy", Json::object(), [&](TaskContext&) -> Result<Json> {
    while (!release) std::this_thread::yield();
    return Json(nullptr);
  });
  ASSERT_TRUE(first.ok());
  auto second = tasksOf(*app).start("probe_busy", Json::object(), [](TaskContext&) -> Result<Json> { return Json(nullptr); });
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.failure().kind, ErrorKind::Busy);
  EXPECT_EQ(second.error(), "已有任务正在进行");
  release = true;
  tasksOf(*app).waitFor((*first)["id"]);
}

// A file another connection keeps locked past the busy time-out is Busy,
// through a command and through the lock the task threads take; it is no
// fault of the data, and the same call passes once the file is free.
TEST(Dispatch, ALockedDatabaseIsBusy) {
  test::TempDir dir;
  auto app = test::fileApp(dir.path());
  sqlite3_busy_timeout(app->db->handle(), 20);  // the program waits five seconds
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "quillnest.db").string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO app_settings VALUES ('other', '1');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);

  const Error command = test::callFailure(*app, "create_project", {{"title", "书"}});
  EXPECT_EQ(command.kind, ErrorKind::Busy) << command.message;
  const Status job = withDbLock(app->db.get(), [](Database& db) -> Status {
    QN_TRY(run(db, "INSERT INTO app_settings (key, value) VALUES ('job', '1')"));
    return okStatus();
  });
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(job.failure().kind, ErrorKind::Busy) << job.error();
  const Status none = withDbLock(nullptr, [](Database&) -> Status { return okStatus(); });
  EXPECT_EQ(none.failure().kind, ErrorKind::Busy);
  EXPECT_EQ(none.error(), "数据库忙");

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  call(*app, "create_project", {{"title", "书"}});
  EXPECT_EQ(call(*app, "list_projects").size(), 1u);
}

TEST(Dispatch, AFailedOrThrowingCommandIsRolledBackAndTheConnectionCarriesOn) {
  test::TempDir dir;
  auto app = test::fileApp(dir.path());
  CommandRegistry reg;
  reg.add({.name = "open_tx", .handler = [](App& a, const Json&) -> Result<Json> {
             QN_TRY(a.db->exec("BEGIN; INSERT INTO app_settings VALUES ('tx','1');"));
             return err("失败");
           }});
  // Throws a JSON type error in a transaction with a statement mid-step.
  reg.add({.name = "throws", .args = {{"n", ArgType::Any}}, .handler = [](App& a, const Json& args) -> Result<Json> {
             QN_TRY(a.db->exec("BEGIN; INSERT INTO app_settings VALUES ('thrown','1');"));
             QN_ASSIGN_OR_RETURN(sqlite3_stmt * st, a.db->prepare("SELECT key FROM app_settings"));
             sqlite3_step(st);
             return Json(args.at("n").get<std::string>());
           }});
  EXPECT_FALSE(reg.invoke(*app, "open_tx", Json::object()).ok());
  EXPECT_TRUE(call(*app, "kv_get", {{"key", "tx"}}).is_null());  // rolled back
  for (int i = 0; i < 2; ++i) {
    auto r = reg.invoke(*app, "throws", {{"n", 5}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("内部错误: ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(call(*app, "kv_get", {{"key", "thrown"}}).is_null());
  call(*app, "create_project", {{"title", "之后"}});
  EXPECT_EQ(call(*app, "list_projects").size(), 1u);
  // No statement was left active: a backup (VACUUM INTO) still runs.
  EXPECT_TRUE(call(*app, "backup_database").is_string());
}

TEST(Dispatch, AConnectionGivenUpIsReopenedByTheNextCommand) {
  test::TempDir dir;
  auto app = test::fileApp(dir.path());
  call(*app, "create_project", {{"title", "书"}});
  app->db->setPoisoned(true);
  EXPECT_EQ(call(*app, "list_projects").size(), 1u);
  EXPECT_FALSE(app->db->poisoned());
  // The fresh connection has the per-connection settings back.
  EXPECT_EQ(call(*app, "kv_get", {{"key", "none"}}), Json(nullptr));
  auto fk = queryScalar(*app->db, "PRAGMA foreign_keys");
  ASSERT_TRUE(fk.ok());
  EXPECT_EQ(std::get<int64_t>(*fk), 1);
}

TEST(Cli, PrintsResultOrErrorWithExitCode) {
  auto app = test::memoryApp();
  std::ostringstream out, errs;
  EXPECT_EQ(runCallCommand(*app, "create_project", R"({"title":"命令行"})", out, errs), 0);
  EXPECT_NE(out.str().find("\"title\":\"命令行\""), std::string::npos);  // UTF-8 unescaped
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } failures[] = {
      {"list_projects", "{not json", "参数不是有效的 JSON: list_projects\n"},
      {"list_projects", "\"\xff\"", "参数不是有效的 JSON: list_projects\n"},
      {"nope", "", "未知命令: nope\n"},
      {"get_chapter", "{}", "命令 get_chapter 缺少参数 id\n"},
  };
  for (const auto& f : failures) {
    std::ostringstream o, e;
    EXPECT_EQ(runCallCommand(*app, f.command, f.args, o, e), 1);
    EXPECT_EQ(e.str(), f.error);
    EXPECT_EQ(o.str(), "");
  }
  EXPECT_EQ(call(*app, "list_projects").size(), 1u);
}

}  // namespace
}  // namespace qn
