/*
 * Drives the migration runner over real database files in a temporary directory. A fresh file is
 * migrated to the end of the list, while older files are made by running only the first N
 * migrations, seeded with rows in that version's shape, then migrated the rest of the way. The
 * helpers open a file with WAL and foreign keys on, read the highest recorded version, and list a
 * table's columns in declared order. The tests check data kept across upgrades, the final table
 * shape, a rerun changing nothing, a failing batch leaving the earlier version, and a newer file
 * left as it is.
 */
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/migrations.h"
#include "db/passage_index.h"
#include "db/search_index.h"
#include "support/sql_rows.h"
#include "support/test_app.h"

namespace qn {
namespace {

// WAL is set so the final-shape test can read journal_mode back as "wal". Foreign keys are
// enforced so that deleting a project shows whether style_templates still cascade from it.
std::unique_ptr<Database> openFile(const std::filesystem::path& p) {
  auto db = Database::open(p.string());
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(db.value()->exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;").ok());
  return std::move(db.value());
}

// The first n migrations of the real list, used to stop a file at an older version; n must not
// exceed the list's length.
std::vector<Migration> firstN(int n) {
  const auto& all = schemaMigrations();
  return {all.begin(), all.begin() + n};
}

// MAX over an empty schema_version gives NULL, which COALESCE turns into 0, so a file with no
// recorded migration reads as version 0.
int64_t version(Database& db) {
  auto v = queryScalar(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
  return std::get<int64_t>(v.value());
}

// Names come in cid order, so a test can compare the whole ordered list or check which column was
// appended last.
std::vector<std::string> columns(Database& db, const std::string& table) {
  auto rows = queryRows(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table});
  std::vector<std::string> out;
  for (auto& r : rows.value()) out.push_back(r["name"]);
  return out;
}

// The version the last migration brings a file to.
int latest() { return schemaMigrations().back().version; }

TEST(Migrations, FreshFileReachesTheLatestVersionWithFinalShape) {
  test::TempDir dir;
  auto db = openFile(dir.path() / "quillnest.db");
  ASSERT_TRUE(runMigrations(*db).ok());
  auto rows = queryRows(*db, "SELECT version FROM schema_version ORDER BY version");
  // One row per migration: the row count and the highest version both equal the last migration's
  // number.
  ASSERT_EQ(rows->size(), static_cast<size_t>(latest()));
  EXPECT_EQ(rows->back()["version"], latest());
  EXPECT_EQ(columns(*db, "style_templates"),
            (std::vector<std::string>{"id", "project_id", "name", "style_card", "is_custom",
                                      "created_at", "excerpts", "hard_rules"}));
  auto fk = queryRows(*db, "SELECT * FROM pragma_foreign_key_list('style_templates')");
  EXPECT_TRUE(fk->empty());
  // dflt_value holds the default as SQL text, so an empty-string default reads back as two quote
  // marks.
  auto dflt = queryScalar(
      *db, "SELECT dflt_value FROM pragma_table_info('style_templates') WHERE name='style_card'");
  EXPECT_EQ(std::get<std::string>(dflt.value()), "''");
  EXPECT_EQ(columns(*db, "characters").back(), "revision");
  for (const char* table : {"projects", "volumes", "chapters", "summaries", "characters",
                            "world_settings", "foreshadowings"}) {
    EXPECT_EQ(columns(*db, table).back(), "revision") << table;
  }
  auto jm = queryScalar(*db, "PRAGMA journal_mode");
  EXPECT_EQ(std::get<std::string>(jm.value()), "wal");
  // Running again at every start changes nothing.
  ASSERT_TRUE(runMigrations(*db).ok());
  EXPECT_EQ(version(*db), latest());
}

TEST(Migrations, UpgradeFromVersion1KeepsDataAndEmptiesSeededWords) {
  test::TempDir dir;
  auto db = openFile(dir.path() / "old.db");
  ASSERT_TRUE(runMigrations(*db, firstN(1)).ok());
  // Version-1 projects took five positional values, and style_templates had no style_card or
  // excerpts yet; the later migrations must fill those in as "{}" and "[]".
  ASSERT_TRUE(db->exec("INSERT INTO projects VALUES ('p','书',NULL,1,1);"
                       "INSERT INTO sensitive_words (word) VALUES ('旧词');"
                       "INSERT INTO style_templates (id, project_id, name, created_at) "
                       "VALUES ('s','p','风格',5);")
                  .ok());
  ASSERT_TRUE(runMigrations(*db).ok());
  EXPECT_EQ(version(*db), latest());
  EXPECT_TRUE(queryRows(*db, "SELECT * FROM sensitive_words")->empty());
  auto tpl = queryFirst(*db, "SELECT * FROM style_templates");
  EXPECT_EQ((*tpl)["project_id"], "p");
  EXPECT_EQ((*tpl)["style_card"], "{}");
  EXPECT_EQ((*tpl)["excerpts"], "[]");
}

TEST(Migrations, UpgradeFromVersion6KeepsStyleTemplatesAcrossRebuild) {
  test::TempDir dir;
  auto db = openFile(dir.path() / "old.db");
  // At version 6, style_templates took six positional values. The rebuild that follows must carry
  // both rows over with their project_id, card and is_custom flag.
  ASSERT_TRUE(runMigrations(*db, firstN(6)).ok());
  ASSERT_TRUE(db->exec("INSERT INTO projects (id,title,created_at,updated_at,book_outline) "
                       "VALUES ('p','书',1,1,'纲');"
                       "INSERT INTO style_templates VALUES ('a','p','甲','{\"x\":1}',0,10);"
                       "INSERT INTO style_templates VALUES ('b','p','乙','{}',1,20);"
                       "INSERT INTO sensitive_words (word) VALUES ('自己的词');")
                  .ok());
  ASSERT_TRUE(runMigrations(*db).ok());
  auto rows = queryRows(*db, "SELECT id, project_id, style_card, is_custom FROM style_templates "
                             "ORDER BY id");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["project_id"], "p");
  EXPECT_EQ((*rows)[0]["style_card"], "{\"x\":1}");
  EXPECT_EQ((*rows)[0]["is_custom"], 0);
  // Migration 2 ran long before: the author's own words stay.
  EXPECT_EQ(queryRows(*db, "SELECT * FROM sensitive_words")->size(), 1u);
  // Deleting the project no longer touches the now-global styles.
  ASSERT_TRUE(db->exec("DELETE FROM projects").ok());
  // Both templates survive deleting every project, so the rebuilt table has no cascading key to
  // projects.
  EXPECT_EQ(queryRows(*db, "SELECT * FROM style_templates")->size(), 2u);
}

TEST(Migrations, FailedMigrationLeavesPreviousVersionAndRetriesCleanly) {
  test::TempDir dir;
  const auto path = dir.path() / "quillnest.db";
  {
    auto db = openFile(path);
    // The inner scope closes this connection before a second one opens the same file for the full
    // run.
    auto list = firstN(2);
    // A migration whose first statement succeeds and whose second fails.
    list.push_back({3, "ALTER TABLE characters ADD COLUMN role_type TEXT NOT NULL DEFAULT "
                       "'supporting';\nSELECT * FROM no_such_table;"});
    auto s = runMigrations(*db, list);
    ASSERT_FALSE(s.ok());
    // The runner's error carries SQLite's message, which names the missing table.
    EXPECT_NE(s.error().find("no_such_table"), std::string::npos);
    EXPECT_EQ(version(*db), 2);
    // Nothing of the failed batch stayed.
    auto cols = columns(*db, "characters");
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "role_type"), 0);
  }
  auto db = openFile(path);
  ASSERT_TRUE(runMigrations(*db).ok());
  EXPECT_EQ(version(*db), latest());
}

TEST(Migrations, UpgradeFromVersion13GivesRevisionZeroAndIndexesText) {
  test::TempDir dir;
  auto db = openFile(dir.path() / "old.db");
  ASSERT_TRUE(runMigrations(*db, firstN(13)).ok());
  ASSERT_TRUE(db->exec("INSERT INTO projects (id,title,created_at,updated_at) VALUES ('p','书',1,1);"
                       "INSERT INTO chapters (id,project_id,content,created_at,updated_at) "
                       "VALUES ('c','p','旧正文',1,1);")
                  .ok());
  ASSERT_TRUE(runMigrations(*db).ok());
  EXPECT_EQ(version(*db), latest());
  auto row = queryFirst(*db, "SELECT content, revision FROM chapters");
  EXPECT_EQ((*row)["content"], "旧正文");
  EXPECT_EQ((*row)["revision"], 0);
  // Text written before the search index existed starts out of date and is
  // indexed by the first refresh.
  auto left = refreshSearchIndex(*db, 1000);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(left.value(), 0);
  // The full-text table holds only text, so the hit is mapped back to its chapter through
  // chapter_search_rows, joined by rowid.
  auto hit = queryScalar(*db, "SELECT r.chapter_id FROM chapter_text_index JOIN chapter_search_rows r "
                              "ON r.rowid = chapter_text_index.rowid WHERE chapter_text_index MATCH '\"正文\"'");
  EXPECT_EQ(std::get<std::string>(hit.value()), "c");
}

TEST(Migrations, UpgradeFromVersion16IndexesThePassagesOfTheVectorIndex) {
  test::TempDir dir;
  auto db = openFile(dir.path() / "old.db");
  ASSERT_TRUE(runMigrations(*db, firstN(16)).ok());
  // Passages as the vector index stored them, out of row order per chapter.
  ASSERT_TRUE(db->exec("CREATE TABLE chunk_meta (rowid_key INTEGER PRIMARY KEY, project_id TEXT NOT NULL, "
                       "ref_type TEXT NOT NULL, ref_id TEXT NOT NULL, text TEXT NOT NULL);"
                       "INSERT INTO chunk_meta VALUES (7, 'p', 'chapter', 'c1', '颍考叔献策'),"
                       "(3, 'p', 'chapter', 'c1', '姜氏请京'), (5, 'q', 'chapter', 'c9', '别的书');")
                  .ok());
  ASSERT_TRUE(runMigrations(*db).ok());
  EXPECT_EQ(version(*db), latest());
  auto rows = queryRows(*db, "SELECT project_id, ref_id, place, text FROM passages ORDER BY project_id, place");
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0]["text"], "姜氏请京");
  EXPECT_EQ((*rows)[0]["place"], 0);
  EXPECT_EQ((*rows)[1]["text"], "颍考叔献策");
  EXPECT_EQ((*rows)[1]["place"], 1);
  // Queued for the keyword index on the way, and indexed without any model.
  auto left = indexQueuedPassages(*db, kWholeQueue);
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_EQ(*left, 0);
  auto hit = queryScalar(*db, "SELECT p.text FROM passage_text_index JOIN passages p "
                              "ON p.id = passage_text_index.rowid WHERE passage_text_index MATCH '\"考叔\"'");
  ASSERT_TRUE(hit.ok()) << hit.error();
  EXPECT_EQ(std::get<std::string>(hit.value()), "颍考叔献策");
}

TEST(Migrations, UpgradeFromVersion19RebuildsThePassageIndexFromTheStoredPassages) {
  test::TempDir dir;
  auto db = openFile(dir.path() / "old.db");
  ASSERT_TRUE(runMigrations(*db, firstN(19)).ok());
  // Passages indexed by the old index, every pair of characters in it.
  ASSERT_TRUE(db->exec("INSERT INTO passages (project_id, ref_type, ref_id, place, text) VALUES "
                       "('p', 'chapter', 'c1', 0, '颍考叔，献策。'), ('p', 'chapter', 'c1', 1, '姜氏 请京'),"
                       "('p', 'chapter', 'c2', 0, '别的段落');")
                  .ok());
  ASSERT_TRUE(runMigrations(*db).ok());
  EXPECT_EQ(version(*db), latest());
  // Reads a single integer result, such as a COUNT(*).
  auto count = [&](const std::string& sql) { return std::get<int64_t>(queryScalar(*db, sql).value()); };
  // The old entries are gone with the old index; every passage waits for
  // the new one, which the first drain builds from the stored text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM passage_text_vocab"), 0);
  // All three stored passages are requeued for the rebuilt index.
  EXPECT_EQ(count("SELECT COUNT(*) FROM passages_unindexed"), 3);
  ASSERT_EQ(*indexQueuedPassages(*db, kWholeQueue), 0);
  auto pairs = queryRows(*db, "SELECT term FROM passage_text_vocab ORDER BY term");
  std::vector<std::string> terms;
  for (auto& r : *pairs) terms.push_back(r["term"]);
  // Word pairs only: none across the comma, the full stop or the space.
  EXPECT_EQ(terms, (std::vector<std::string>{"别的", "姜氏", "段落", "献策", "的段", "考叔", "请京", "颍考"}));
  // A passage deleted after the rebuild leaves the index whole.
  ASSERT_TRUE(db->exec("DELETE FROM passages WHERE ref_id = 'c2'").ok());
  // 'integrity-check' is the FTS5 command that checks the index against its content; it fails if
  // the delete left entries behind.
  EXPECT_TRUE(db->exec("INSERT INTO passage_text_index (passage_text_index) VALUES ('integrity-check')").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM passage_text_vocab WHERE term = '别的'"), 0);
}

TEST(Migrations, NewerFileOpensUnchanged) {
  test::TempDir dir;
  auto db = openFile(dir.path() / "quillnest.db");
  ASSERT_TRUE(runMigrations(*db).ok());
  // Recording latest+1 makes the file look newer than this list; the extra table stands for schema
  // this list does not know.
  ASSERT_TRUE(run(*db, "INSERT INTO schema_version VALUES (?1)", {int64_t{latest() + 1}}).ok());
  ASSERT_TRUE(db->exec("CREATE TABLE future (x);").ok());
  ASSERT_TRUE(runMigrations(*db).ok());
  EXPECT_EQ(version(*db), latest() + 1);
  // Row count latest+1 shows the rerun neither added nor removed version rows.
  EXPECT_EQ(queryRows(*db, "SELECT * FROM schema_version")->size(), static_cast<size_t>(latest() + 1));
}

}  // namespace
}  // namespace qn
