// The scoped transaction: kept on commit, undone when the scope ends
// without one, and a savepoint of its own when opened inside another.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/database.h"
#include "db/transaction.h"

namespace qn {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::move(Database::open(":memory:").value());
    ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER)").ok());
  }
  void insert(int64_t v) { ASSERT_TRUE(run(*db, "INSERT INTO t (v) VALUES (?1)", {v}).ok()); }
  int64_t count() { return std::get<int64_t>(queryScalar(*db, "SELECT COUNT(*) FROM t").value()); }
  bool open() { return sqlite3_get_autocommit(db->handle()) == 0; }
  std::unique_ptr<Database> db;
};

TEST_F(TransactionTest, CommitKeepsAndScopeEndWithoutCommitUndoes) {
  {
    Transaction tx(*db, Transaction::Mode::Immediate);
    ASSERT_TRUE(tx.begin().ok());
    EXPECT_FALSE(tx.nested());
    insert(1);
    ASSERT_TRUE(tx.commit().ok());
  }
  {
    Transaction tx(*db);
    ASSERT_TRUE(tx.begin().ok());
    insert(2);
    insert(3);
  }
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(open());

  // An exception leaving the scope undoes the writes as well.
  try {
    Transaction tx(*db);
    ASSERT_TRUE(tx.begin().ok());
    insert(4);
    throw std::runtime_error("cut off");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(open());
}

TEST_F(TransactionTest, NestedOneIsASavepointUndoneAlone) {
  Transaction outer(*db);
  ASSERT_TRUE(outer.begin().ok());
  insert(1);
  {
    Transaction inner(*db);
    ASSERT_TRUE(inner.begin().ok());
    EXPECT_TRUE(inner.nested());
    insert(2);
  }  // undone: only the inner write goes
  EXPECT_TRUE(open());
  EXPECT_EQ(count(), 1);
  {
    Transaction inner(*db);
    ASSERT_TRUE(inner.begin().ok());
    insert(3);
    ASSERT_TRUE(inner.commit().ok());
  }
  outer.rollback();  // the outer rollback takes the committed savepoint with it
  EXPECT_FALSE(open());
  EXPECT_EQ(count(), 0);
}

TEST_F(TransactionTest, HelperCommitsOnSuccessAndUndoesOnError) {
  auto ok = inTransaction(*db, Transaction::Mode::Immediate, [&]() -> Result<int64_t> {
    insert(1);
    return int64_t{7};
  });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  Status failed = inTransaction(*db, Transaction::Mode::Deferred, [&]() -> Status {
    insert(2);
    QN_TRY(run(*db, "INSERT INTO missing (v) VALUES (1)"));
    return okStatus();
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("missing"), std::string::npos);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(open());

  // A second begin on the same object is refused, not a second transaction.
  Transaction tx(*db);
  ASSERT_TRUE(tx.begin().ok());
  EXPECT_FALSE(tx.begin().ok());
}

}  // namespace
}  // namespace qn
