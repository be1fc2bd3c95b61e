// Kill -9 while an old installation is taken over: the earlier product's
// folder holds a database at schema version 1 with a book in it. quillnest
// is killed at random moments of its first start — while the folder is
// moved or copied, while the database is adopted, while the migrations run
// — once or twice, and then started normally. That start must succeed with
// the whole book, the schema up to date, and the old backups shelved.
//
// Both ways in are covered: the data directory absent (the folder is
// renamed) and present but empty (the folder is copied file by file).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crash/crash_support.h"
#include "crash/quillnest_process.h"
#include "db/database.h"
#include "db/migrations.h"
#include "services/vec_extension.h"
#include "support/test_app.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLegacyBackup = "plotmill-backup-20240101-000000.db";

class LegacyKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loadVecExtension().ok());
    seed_ = crashSeed("kill -9 during take-over");
    rng_.seed(seed_);
    makeTemplate();
  }

  // The earlier product's folder: plotmill.db at version 1, one backup.
  void makeTemplate() {
    const fs::path legacy = dir_.path() / "template";
    fs::create_directories(legacy / "backups");
    auto db = Database::open((legacy / "plotmill.db").string());
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(runMigrations(**db, {schemaMigrations().front()}).ok());
    ASSERT_TRUE((*db)->exec("BEGIN").ok());
    ASSERT_TRUE(run(**db, "INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p', '旧书', 1, 1)").ok());
    const int chapters = envInt("QN_CRASH_LEGACY_CHAPTERS", 200);
    for (int i = 0; i < chapters; ++i) {
      contents_.push_back(proseText(rng_, 12000));
      ASSERT_TRUE(run(**db,
                      "INSERT INTO chapters (id, project_id, seq_no, title, content, word_count, "
                      "created_at, updated_at) VALUES (?1, 'p', ?2, ?3, ?4, 0, 1, 1)",
                      {"c" + std::to_string(i), static_cast<int64_t>(i + 1),
                       "第" + std::to_string(i + 1) + "章", contents_.back()})
                      .ok());
    }
    ASSERT_TRUE((*db)->exec("COMMIT").ok());
    db.value().reset();
    std::ofstream(legacy / "backups" / kLegacyBackup) << "old backup";
  }

  // A fresh machine: root/com.plotmill.app from the template, and
  // root/com.quillnest.app made empty when `dataDirExists`.
  fs::path machine(int round, bool dataDirExists) {
    const fs::path root = dir_.path() / ("machine" + std::to_string(round));
    fs::create_directories(root);
    fs::copy(dir_.path() / "template", root / "com.plotmill.app", fs::copy_options::recursive);
    if (dataDirExists) fs::create_directories(root / "com.quillnest.app");
    return root;
  }

  void verify(QuillnestProcess& proc) {
    ASSERT_TRUE(proc.invoke("app_info").ok());
    ReadOnlyDb ro(proc.dataDir() / "quillnest.db");
    ASSERT_TRUE(ro.ok()) << ro.error();
    ASSERT_EQ(ro.integrity(), "ok");
    const auto version = ro.column("SELECT MAX(version) FROM schema_version");
    ASSERT_EQ(version.at(0).value_or(""), std::to_string(schemaMigrations().back().version));
    const auto rows = ro.column("SELECT content FROM chapters ORDER BY seq_no");
    ASSERT_TRUE(ro.ok()) << ro.error();
    ASSERT_EQ(rows.size(), contents_.size()) << "chapters lost in the take-over";
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].value_or(""), contents_[i]) << "chapter " << i << " differs";
    }
    auto r = proc.invoke("get_chapter", {{"id", "c0"}});
    ASSERT_TRUE(r.ok()) << r.body;
    EXPECT_EQ(r.json()["content"], contents_[0]);
    EXPECT_TRUE(fs::exists(proc.dataDir() / "backups" / "plotmill-backups" / kLegacyBackup));
  }

  TempDir dir_;
  uint64_t seed_ = 0;
  std::mt19937_64 rng_;
  std::vector<std::string> contents_;
};

TEST_F(LegacyKillTest, TakeOverSurvivesSigkillAtAnyMoment) {
  const fs::path exe = fs::path(QN_BINARY_DIR) / "quillnest";
  // The undisturbed take-over, timed: kills are spread over this span.
  double spanMs = 0;
  for (bool exists : {false, true}) {
    const fs::path root = machine(exists ? -2 : -1, exists);
    QuillnestProcess proc(exe, root);
    const auto t0 = Clock::now();
    ASSERT_TRUE(proc.start()) << proc.stderrText();
    spanMs = std::max(spanMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    verify(proc);
    if (HasFatalFailure()) return;
  }

  const int rounds = envInt("QN_CRASH_LEGACY_ROUNDS", 10);
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " (seed " + std::to_string(seed_) + ")");
    const bool exists = round % 2 == 1;
    QuillnestProcess proc(exe, machine(round, exists));
    const int times = 1 + static_cast<int>(rng_() % 2);
    for (int k = 0; k < times; ++k) {
      ASSERT_TRUE(proc.spawn());
      // Half the kills fall in the first quarter, where the files are
      // moved or copied; the rest anywhere in the take-over.
      const double upTo = rng_() % 2 == 0 ? spanMs * 0.25 : spanMs * 1.1;
      const double ms = std::uniform_real_distribution<double>(0, upTo)(rng_);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
      proc.kill();
      ++kills;
    }
    ASSERT_TRUE(proc.start()) << "start after the kills failed: " << proc.stderrText();
    verify(proc);
    if (HasFatalFailure()) return;
  }
  std::printf("[kill -9 during take-over] %d kills survived over %d take-overs (%.0f ms each)\n", kills,
              rounds, spanMs);
}

}  // namespace
}  // namespace qn::test
