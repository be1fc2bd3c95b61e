// Data locations and the earlier product's data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <vector>

#include "db/database.h"
#include "host/startup.h"
#include "support/test_app.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, so a test can write a nested path in one call.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A legacy database holding one project.
void makeLegacyDb(const fs::path& p) {
  fs::create_directories(p.parent_path());
  auto db = openDatabase(p.parent_path());  // creates quillnest.db there
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(run(**db, "INSERT INTO projects (id,title,created_at,updated_at) VALUES ('p','旧书',1,1)").ok());
  // The connection is closed before the file is moved, and removing the -wal and -shm files leaves
  // only the renamed plotmill.db behind.
  db.value().reset();
  fs::rename(p.parent_path() / "quillnest.db", p);
  fs::remove(p.parent_path() / "quillnest.db-wal");
  fs::remove(p.parent_path() / "quillnest.db-shm");
}

TEST(Startup, DataDirComesFromEnvironment) {
  setenv("QUILLNEST_DATA_DIR", "/tmp/qn-override", 1);
  EXPECT_EQ(resolveDataDir().value(), fs::path("/tmp/qn-override"));
  unsetenv("QUILLNEST_DATA_DIR");
  setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(resolveDataDir().value(), fs::path("/tmp/xdg/com.quillnest.app"));
  unsetenv("XDG_DATA_HOME");
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(resolveDataDir().value(), fs::path(home) / ".local/share/com.quillnest.app");
}

// With quillnest.db already in the data folder, the earlier folder is left alone and nothing of it
// is copied in.
TEST(LegacyMigration, IgnoredWhenDatabaseExists) {
  test::TempDir t;
  const fs::path data = t.path() / "com.quillnest.app";
  writeFile(data / "quillnest.db", "live");
  writeFile(t.path() / "com.plotmill.app/plotmill.db", "old");
  ASSERT_TRUE(migrateLegacyData(data).ok());
  EXPECT_FALSE(fs::exists(data / "plotmill.db"));
}

// When the data folder does not exist, the earlier folder is moved over whole (it is gone
// afterwards) and its old backups end up under backups/plotmill-backups.
TEST(LegacyMigration, RenamesWhenDataDirAbsentAndShelvesOldBackups) {
  test::TempDir t;
  const fs::path data = t.path() / "com.quillnest.app";
  const fs::path legacy = t.path() / "com.plotmill.app";
  writeFile(legacy / "backups/plotmill-backup-20240101-000000.db", "b");
  ASSERT_TRUE(migrateLegacyData(data).ok());
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(readFile(data / "backups/plotmill-backups/plotmill-backup-20240101-000000.db"), "b");
}

// When the data folder exists without a database, the earlier files are copied instead: a file
// already present keeps its own content, nested folders come across, and the symlinked folder is
// neither followed nor copied.
TEST(LegacyMigration, CopiesWithoutOverwritingOrFollowingLinks) {
  test::TempDir t;
  const fs::path data = t.path() / "com.quillnest.app";
  const fs::path legacy = t.path() / "com.plotmill.app";
  writeFile(data / "notes.txt", "mine");
  writeFile(legacy / "notes.txt", "theirs");
  writeFile(legacy / "plotmill.db", "old");
  writeFile(legacy / "deep/a/b.txt", "deep");
  writeFile(t.path() / "outside/secret.txt", "s");
  fs::create_directory_symlink(t.path() / "outside", legacy / "link");
  ASSERT_TRUE(migrateLegacyData(data).ok());
  EXPECT_EQ(readFile(data / "notes.txt"), "mine");
  EXPECT_EQ(readFile(data / "plotmill.db"), "old");
  EXPECT_EQ(readFile(data / "deep/a/b.txt"), "deep");
  EXPECT_FALSE(fs::exists(data / "link"));
  EXPECT_TRUE(fs::exists(legacy / "plotmill.db"));  // the legacy folder stays after a copy
}

// startApp runs the migration and serves the earlier project; plotmill.db stays in the data
// folder, and the folder it created by the move ends up with mode 0700.
TEST(LegacyMigration, AdoptsTheEarlierDatabaseAndKeepsTheOriginal) {
  test::TempDir t;
  const fs::path data = t.path() / "com.quillnest.app";
  makeLegacyDb(t.path() / "com.plotmill.app/plotmill.db");
  setenv("QUILLNEST_DATA_DIR", data.c_str(), 1);
  setenv("QUILLNEST_CONFIG_DIR", (t.path() / "cfg").c_str(), 1);
  auto app = startApp();
  unsetenv("QUILLNEST_DATA_DIR");
  unsetenv("QUILLNEST_CONFIG_DIR");
  ASSERT_TRUE(app.ok()) << app.error();
  auto projects = test::call(**app, "list_projects");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["title"], "旧书");
  EXPECT_TRUE(fs::exists(data / "plotmill.db"));
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A plotmill.db that cannot be read must not block every start: it is set
// aside untouched (its companions with it), a fresh database is made, and
// the author is told once where the old file went.
TEST(LegacyMigration, AnUnreadableEarlierDatabaseIsSetAsideAndTheStartGoesOn) {
  // Two kinds of bad file: plain text, and the same text behind SQLite's 16-byte header string so
  // the file looks like a database at first sight.
  std::string prose;
  for (int i = 0; i < 200; ++i) prose += "这不是数据库。";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"not a database", prose},
      {"SQLite's header over garbage", std::string("SQLite format 3\0", 16) + prose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    const fs::path data = t.path() / "com.quillnest.app";
    writeFile(data / "plotmill.db", c.content);
    writeFile(data / "plotmill.db-wal", "wal");
    setenv("QUILLNEST_DATA_DIR", data.c_str(), 1);
    setenv("QUILLNEST_CONFIG_DIR", (t.path() / "cfg").c_str(), 1);
    auto app = startApp();
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_TRUE(test::call(**app, "list_projects").empty());

    // plotmill.db must be gone and no name containing adopting may remain; exactly one name that
    // starts with plotmill.db.unreadable- and ends in a digit counts as the set-aside file, which
    // skips its -wal and .说明.txt companions.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name, "plotmill.db");
      EXPECT_EQ(name.find("adopting"), std::string::npos) << name;
      if (name.rfind("plotmill.db.unreadable-", 0) == 0 && std::isdigit(static_cast<unsigned char>(name.back()))) {
        aside.push_back(e.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), c.content);  // untouched
    // A file that is plainly no database is not even opened: its -wal
    // companion goes along as it was.
    if (c.content == prose) {
      EXPECT_EQ(readFile(aside[0].string() + "-wal"), "wal");
    }
    // The note written beside the set-aside file names that file's full path.
    EXPECT_NE(readFile(aside[0].string() + ".说明.txt").find(aside[0].string()), std::string::npos);

    // take_startup_notices drains the list: the first call returns the single notice naming where
    // the file went, and a second returns none.
    const Json notices = test::call(**app, "take_startup_notices");
    ASSERT_EQ(notices.size(), 1u);
    const std::string notice = notices[0];
    EXPECT_EQ(notice.rfind("旧版数据库文件无法读取，未能导入（", 0), 0u) << notice;
    EXPECT_NE(notice.find("）。原文件未作任何改动，已改名保留在：" + aside[0].string() + "。"), std::string::npos)
        << notice;
    EXPECT_TRUE(test::call(**app, "take_startup_notices").empty());  // told once

    // The first app is released before a second start. That start finds no plotmill.db, so it adds
    // no notice and leaves the set-aside file as it was. The environment is cleared only here
    // because both starts read it.
    app.value().reset();
    auto again = startApp();
    unsetenv("QUILLNEST_DATA_DIR");
    unsetenv("QUILLNEST_CONFIG_DIR");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(test::call(**again, "take_startup_notices").empty());
    EXPECT_EQ(readFile(aside[0]), c.content);
  }
}

// A data folder that did not exist, parent included, is created with mode 0700 and holds a fresh
// quillnest.db.
TEST(Startup, NewDataDirIsOwnerOnly) {
  test::TempDir t;
  const fs::path data = t.path() / "x/com.quillnest.app";
  setenv("QUILLNEST_DATA_DIR", data.c_str(), 1);
  auto app = startApp();
  unsetenv("QUILLNEST_DATA_DIR");
  ASSERT_TRUE(app.ok()) << app.error();
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(data / "quillnest.db"));
}

// A data folder that exists keeps the mode its owner gave it, but what the
// program keeps in it is owner-only: the database with its WAL and
// shared-memory files (those an older run left readable by all are
// tightened), and the backups with their folder.
TEST(Startup, TheDatabaseItsCompanionsAndBackupsAreOwnerOnly) {
  test::TempDir t;
  const fs::path data = t.path() / "com.quillnest.app";
  fs::create_directories(data);
  ::chmod(data.c_str(), 0755);
  {
    auto db = openDatabase(data);
    ASSERT_TRUE(db.ok()) << db.error();
  }
  // Each companion is created empty if absent (append mode keeps any content) and widened to 0644
  // before the start.
  for (const char* name : {"quillnest.db", "quillnest.db-wal", "quillnest.db-shm"}) {
    std::ofstream(data / name, std::ios::app).flush();
    ::chmod((data / name).c_str(), 0644);  // as an older run left them
  }
  setenv("QUILLNEST_DATA_DIR", data.c_str(), 1);
  auto app = startApp();
  unsetenv("QUILLNEST_DATA_DIR");
  ASSERT_TRUE(app.ok()) << app.error();
  test::call(**app, "create_project", {{"title", "书"}});
  const std::string backup = test::call(**app, "backup_database");

  // Returns only the permission bits; a failed stat is reported, and the zeroed struct then gives
  // 0.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  // The existing folder keeps its 0755, while the database files, the backups folder and the
  // backup file are all 0600 or 0700.
  EXPECT_EQ(mode(data), 0755u);
  for (const char* name : {"quillnest.db", "quillnest.db-wal", "quillnest.db-shm"}) {
    EXPECT_EQ(mode(data / name), 0600u) << name;
  }
  EXPECT_EQ(mode(data / "backups"), 0700u);
  EXPECT_EQ(mode(backup), 0600u);

  // A database made afresh, with the companions SQLite makes for it.
  test::TempDir fresh;
  {
    // openDatabase alone, without startApp, already gives 0600 to the files it makes; the table
    // write ensures the WAL companions exist before they are checked.
    auto db = openDatabase(fresh.path());
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(run(**db, "CREATE TABLE t (x)").ok());
    for (const char* name : {"quillnest.db", "quillnest.db-wal", "quillnest.db-shm"}) {
      EXPECT_EQ(mode(fresh.path() / name), 0600u) << name;
    }
  }
}

}  // namespace
}  // namespace qn
