// The halt and commit procedures seen through the library interface: SQL
// statements on a real connection, checking the codes, messages and data
// that BEGIN / COMMIT / ROLLBACK, the commit hook, busy commits between two
// connections and a failing schema change leave behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimla3.h"
#include "support/tempdir.h"

namespace {

class HaltApiTest : public ::testing::Test {
 protected:
  TempDir dir;
  brimla3 *db = nullptr;

  void SetUp() override { ASSERT_EQ(BRIMLA_OK, brimla3_open(dir.path("a.db").c_str(), &db)); }
  void TearDown() override { EXPECT_EQ(BRIMLA_OK, brimla3_close(db)); }

  // Runs SQL; answers the code, the message in *pMsg.
  int exec(brimla3 *pDb, const char *zSql, std::string *pMsg = nullptr) {
    char *zErr = nullptr;
    int rc = brimla3_exec(pDb, zSql, nullptr, nullptr, &zErr);
    if (pMsg) *pMsg = zErr ? zErr : "";
    brimla3_free(zErr);
    return rc;
  }
  int exec(const char *zSql, std::string *pMsg = nullptr) { return exec(db, zSql, pMsg); }

  std::vector<std::string> column(brimla3 *pDb, const char *zSql) {
    std::vector<std::string> out;
    brimla3_stmt *p = nullptr;
    EXPECT_EQ(BRIMLA_OK, brimla3_prepare_v2(pDb, zSql, -1, &p, nullptr)) << brimla3_errmsg(pDb);
    while (p && brimla3_step(p) == BRIMLA_ROW) {
      const unsigned char *z = brimla3_column_text(p, 0);
      out.push_back(z ? (const char *)z : "NULL");
    }
    brimla3_finalize(p);
    return out;
  }
  std::vector<std::string> column(const char *zSql) { return column(db, zSql); }
};

TEST_F(HaltApiTest, CommitAndRollbackRefusedWhileASelectSteps) {
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(a); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"));
  ASSERT_EQ(BRIMLA_OK, exec("BEGIN"));
  brimla3_stmt *p = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT a FROM t", -1, &p, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(p));
  std::string msg;
  EXPECT_EQ(BRIMLA_ERROR, exec("COMMIT", &msg));
  EXPECT_EQ(msg, "cannot commit transaction - SQL statements in progress");
  EXPECT_EQ(BRIMLA_ERROR, exec("ROLLBACK", &msg));
  EXPECT_EQ(msg, "cannot rollback transaction - SQL statements in progress");
  EXPECT_EQ(0, brimla3_get_autocommit(db));
  EXPECT_EQ(BRIMLA_ROW, brimla3_step(p));
  brimla3_finalize(p);
  EXPECT_EQ(BRIMLA_OK, exec("COMMIT"));
  EXPECT_EQ(1, brimla3_get_autocommit(db));
}

TEST_F(HaltApiTest, CommitHookVetoTurnsCommitIntoRollback) {
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(a)"));
  struct Counts {
    int commits = 0, rollbacks = 0;
  } counts;
  brimla3_commit_hook(
      db, [](void *p) { return ++static_cast<Counts *>(p)->commits, 1; }, &counts);
  brimla3_rollback_hook(
      db, [](void *p) { static_cast<Counts *>(p)->rollbacks++; }, &counts);
  EXPECT_EQ(BRIMLA_CONSTRAINT, exec("INSERT INTO t VALUES(1)"));
  ASSERT_EQ(BRIMLA_OK, exec("BEGIN; INSERT INTO t VALUES(2)"));
  EXPECT_EQ(BRIMLA_CONSTRAINT, exec("COMMIT"));
  EXPECT_EQ(counts.commits, 2);
  EXPECT_EQ(counts.rollbacks, 2);
  EXPECT_EQ(1, brimla3_get_autocommit(db));
  brimla3_commit_hook(db, nullptr, nullptr);
  EXPECT_EQ(column("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

// A COMMIT that cannot get its lock answers busy and keeps the transaction;
// repeated once the other connection's reader is done, it succeeds.
TEST_F(HaltApiTest, BusyCommitCanBeRetried) {
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  brimla3 *other = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(dir.path("a.db").c_str(), &other));
  brimla3_stmt *reader = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(other, "SELECT a FROM t", -1, &reader, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(reader));

  ASSERT_EQ(BRIMLA_OK, exec("BEGIN; INSERT INTO t VALUES(2)"));
  EXPECT_EQ(BRIMLA_BUSY, exec("COMMIT"));
  EXPECT_EQ(0, brimla3_get_autocommit(db));
  brimla3_finalize(reader);
  EXPECT_EQ(BRIMLA_OK, exec("COMMIT"));
  EXPECT_EQ(column(other, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
  EXPECT_EQ(BRIMLA_OK, brimla3_close(other));
}

// A statement that changed the schema and then failed leaves no trace of
// the change in memory or in the file.
TEST_F(HaltApiTest, FailedSchemaChangeLeavesNoTrace) {
  std::string msg;
  EXPECT_EQ(BRIMLA_ERROR,
            exec("CREATE TABLE x AS SELECT abs(-9223372036854775807 - 1)", &msg));
  EXPECT_EQ(msg, "integer overflow");
  EXPECT_EQ(BRIMLA_ERROR, exec("SELECT * FROM x", &msg));
  EXPECT_EQ(msg, "no such table: x");
  EXPECT_EQ(column("SELECT count(*) FROM brimla_master"), std::vector<std::string>{"0"});
  EXPECT_EQ(BRIMLA_OK, exec("CREATE TABLE x(a)"));
  EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
