#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "common/clock.h"
#include "common/ids.h"
#include "db/database.h"
#include "dbcmd/startup_backup.h"
#include "kernel/commands.h"
#include "support/sql_rows.h"
#include "support/test_app.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::callError;

std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Backup, WritesAnOpenableCopyAndRotatesToFive) {
  test::TempDir t;
  auto app = test::fileApp(t.path());
  call(*app, "create_project", {{"title", "备份书"}});
  const fs::path dir = t.path() / "backups";
  fs::create_directories(dir);
  for (const char* name : {"quillnest-backup-20200101-000000.db", "quillnest-backup-20200102-000000.db",
                           "notes.db", "quillnest-backup-20200103-000000.db",
                           "quillnest-backup-20200104-000000.db", "quillnest-backup-20200105-000000.db",
                           "NOTES2.DB", "readme.txt", "QUILLNEST-BACKUP-20200106-000000.DB",
                           "Quillnest-backup-20200107-000000.db", "quillnest-backup-2020010-0000000.db",
                           "quillnest-backup-20200108-000000.db.bak"}) {
    std::ofstream(dir / name) << "x";
  }
  const std::string path = call(*app, "backup_database");
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex(R"(quillnest-backup-\d{8}-\d{6}\.db)")));
  // Five backups plus the new one: the oldest by name goes. Only names of
  // exactly the backup's form, in its cases, count: a foreign notes.db or
  // NOTES2.DB, a backup name in other cases (which a Windows volume would
  // match as one) and near misses are never deleted. (No two names here
  // differ only in case: under Windows they would be one file.)
  std::vector<std::string> kept{"NOTES2.DB", "QUILLNEST-BACKUP-20200106-000000.DB",
                                "Quillnest-backup-20200107-000000.db", "notes.db",
                                "quillnest-backup-2020010-0000000.db", "quillnest-backup-20200102-000000.db",
                                "quillnest-backup-20200103-000000.db", "quillnest-backup-20200104-000000.db",
                                "quillnest-backup-20200105-000000.db", "quillnest-backup-20200108-000000.db.bak",
                                "readme.txt", fs::path(path).filename().string()};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listDir(dir), kept);
  auto copy = Database::open(path);
  ASSERT_TRUE(copy.ok());
  auto rows = queryRows(**copy, "SELECT title FROM projects");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["title"], "备份书");
}

TEST(Backup, TheStartupBackupIsCollectedOnceByThePagesBoot) {
  test::TempDir t;
  auto app = test::fileApp(t.path());
  call(*app, "create_project", {{"title", "启动书"}});
  beginStartupBackup(*app);
  const std::string first = call(*app, "backup_database", {{"atStart", true}});
  // The copy made as the program started, not a second one.
  EXPECT_EQ(listDir(t.path() / "backups"), std::vector<std::string>{fs::path(first).filename().string()});
  auto copy = Database::open(first);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(queryRows(**copy, "SELECT title FROM projects")->size(), 1u);
  // A reloaded page boots again: that asks for a backup of its own (in
  // the same second it is refused by name), never the old answer.
  auto again = commandRegistry().invoke(*app, "backup_database", {{"atStart", true}});
  if (again.ok()) {
    EXPECT_NE(again->get<std::string>(), first);
  }
  finishStartupBackup(*app);
}

// The backup reads the file through its own connection: it finishes while
// the app's connection is held (at start-up it used to hold up the first
// chapter list of a long book), and it copies what was committed, not a
// write still open on the app's connection.
TEST(Backup, RunsBesideTheAppConnectionAndCopiesWhatIsCommitted) {
  test::TempDir t;
  auto app = test::fileApp(t.path());
  call(*app, "create_project", {{"title", "已保存"}});
  auto lock = DbLock::acquire(*app->db);
  ASSERT_TRUE(lock.ok());
  ASSERT_TRUE(app->db->exec("BEGIN; INSERT INTO projects (id, title, created_at, updated_at) "
                            "VALUES ('p-open', '未提交', 0, 0);").ok());
  auto backup = std::async(std::launch::async, [&] { return commandRegistry().invoke(*app, "backup_database", Json::object()); });
  const bool finished = backup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  app->db->rollbackIfOpen();
  lock.value().reset();
  ASSERT_TRUE(finished) << "the backup waited for the app's connection";
  const auto path = backup.get();
  ASSERT_TRUE(path.ok()) << path.error();
  auto copy = Database::open(path.value().get<std::string>());
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(queryRows(**copy, "SELECT title FROM projects")->size(), 1u);
}

TEST(Backup, SameSecondFailsWithoutRotatingAndNeverDeletesTheNewFile) {
  test::TempDir t;
  auto app = test::fileApp(t.path());
  const fs::path dir = t.path() / "backups";
  fs::create_directories(dir);
  // Backups stamped in a later year: a clock set back would make the new
  // file the oldest by name.
  for (int i = 0; i < 5; ++i) {
    std::ofstream(dir / ("quillnest-backup-2999010" + std::to_string(i + 1) + "-000000.db")) << "x";
  }
  std::string first = call(*app, "backup_database");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(listDir(dir).size(), 5u);
  // Again within the same second (retry until the clock agrees).
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto r = commandRegistry().invoke(*app, "backup_database", Json::object());
    if (r.ok()) {
      first = r.value();
      continue;
    }
    EXPECT_EQ(r.error().rfind("备份失败: ", 0), 0u) << r.error();
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(listDir(dir).size(), 5u);
    return;
  }
  FAIL() << "no two backups landed in the same second";
}

TEST(Backup, TwoAtOnceFromTwoConnectionsBothSucceed) {
  // Two connections on one file stand for the server and a command line.
  test::TempDir t;
  auto server = test::fileApp(t.path());
  const std::string text(200000, 'x');
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(run(*server->db, "INSERT INTO app_settings VALUES (?1, ?2)",
                    {"big" + std::to_string(i), text}).ok());
  }
  auto cli = test::fileApp(t.path());
  struct ClockBack {
    ~ClockBack() { shiftClockForTesting(0); }
  } clockBack;
  for (int round = 0; round < 3; ++round) {
    // Each round starts just past a whole second of its own, ten on from
    // the last (two backups asked for one after the other within a second
    // fail, as tested above): the clock is moved there, not waited for.
    shiftClockForTesting(0);
    const int64_t now = nowMs();
    shiftClockForTesting(10000 * (round + 1) + 1005 - now % 1000);
    Result<Json> a = err(""), b = err("");
    std::thread ta([&] { a = commandRegistry().invoke(*server, "backup_database", Json::object()); });
    std::thread tb([&] { b = commandRegistry().invoke(*cli, "backup_database", Json::object()); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(a.value(), b.value());
    for (const auto& path : {a.value(), b.value()}) {
      auto copy = Database::open(path.get<std::string>());
      ASSERT_TRUE(copy.ok());
      auto n = queryScalar(**copy, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'big%'");
      ASSERT_TRUE(n.ok()) << n.error();
      EXPECT_EQ(std::get<int64_t>(*n), 20);
    }
  }
  for (const auto& name : listDir(t.path() / "backups")) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

TEST(Backup, LeftoversOfACutOffRunAreRemovedAndNothingElse) {
  test::TempDir t;
  auto app = test::fileApp(t.path());
  const fs::path dir = t.path() / "backups";
  fs::create_directories(dir);
  for (const char* name : {"quillnest-backup-20200101-000000.db.part",
                           "quillnest-backup-20200101-000000.db.part-journal", "my.part", "keep.txt"}) {
    std::ofstream(dir / name) << "x";
  }
  const std::string path = call(*app, "backup_database");
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"keep.txt", "my.part", fs::path(path).filename().string()}));
}

TEST(Backup, UnwritableFolderIsReported) {
  test::TempDir t;
  auto app = test::fileApp(t.path());
  std::ofstream(t.path() / "backups") << "a file in the way";
  EXPECT_EQ(callError(*app, "backup_database").rfind("创建备份目录失败: ", 0), 0u);
}

}  // namespace
}  // namespace qn
