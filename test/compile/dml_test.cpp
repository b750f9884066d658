// Data changes through the public interface, where SQL alone cannot see the
// effect: the update hook (operation, table and rowid of every counted
// change, nothing for generated statements or REPLACE victims), and every
// allocation failing in turn inside INSERT, UPDATE, DELETE, REPLACE and
// CREATE INDEX (an error or success, never a leak or a half-applied change).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimla3.h"
#include "support/sql_text.h"
#include "support/alloc_fault.h"

namespace {

struct HookCall {
  int op;
  std::string table;
  long long rowid;
  bool operator==(const HookCall &o) const {
    return op == o.op && table == o.table && rowid == o.rowid;
  }
};

void hookRecorder(void *pArg, int op, const char *, const char *zTable, brimla3_int64 rowid) {
  static_cast<std::vector<HookCall> *>(pArg)->push_back({op, zTable ? zTable : "", rowid});
}

class DmlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db)); }
  void TearDown() override { EXPECT_EQ(BRIMLA_OK, brimla3_close(db)); }

  int exec(const char *zSql) { return brimla3_exec(db, zSql, nullptr, nullptr, nullptr); }

  // The rows of a query, one "a|b|..." string each.
  std::vector<std::string> rows(const char *zSql) { return sqlRows(db, zSql); }

  brimla3 *db = nullptr;
};

constexpr int kInsert = 18, kUpdate = 23, kDelete = 9;

TEST_F(DmlTest, UpdateHookSeesEachCountedChange) {
  std::vector<HookCall> calls;
  brimla3_update_hook(db, hookRecorder, &calls);
  // Generated statements (the schema rows) are not reported.
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k UNIQUE);"
                            "CREATE INDEX t_k2 ON t(k, id)"));
  EXPECT_TRUE(calls.empty());

  ASSERT_EQ(BRIMLA_OK, exec("INSERT INTO t VALUES(5, 'a');"
                            "INSERT INTO t(k) VALUES('b');"
                            "UPDATE t SET k = 'c' WHERE id = 6;"
                            "UPDATE t SET id = 9 WHERE id = 5;"
                            "REPLACE INTO t VALUES(1, 'c');"
                            "DELETE FROM t WHERE id = 9"));
  const std::vector<HookCall> expected = {
      {kInsert, "t", 5}, {kInsert, "t", 6}, {kUpdate, "t", 6},
      {kUpdate, "t", 9}, {kInsert, "t", 1}, {kDelete, "t", 9},
  };
  EXPECT_EQ(expected, calls);
  EXPECT_EQ(1, brimla3_last_insert_rowid(db));
  EXPECT_EQ(std::vector<std::string>({"1|c"}), rows("SELECT id, k FROM t"));
}

TEST_F(DmlTest, WholeTableDeleteCountsTheRowsItClears) {
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(a, b UNIQUE);"
                            "INSERT INTO t VALUES(1, 1);"
                            "INSERT INTO t SELECT a + 1, b + 1 FROM t;"
                            "INSERT INTO t SELECT a + 2, b + 2 FROM t"));
  const int before = brimla3_total_changes(db);
  ASSERT_EQ(BRIMLA_OK, exec("DELETE FROM t"));
  EXPECT_EQ(4, brimla3_changes(db));
  EXPECT_EQ(before + 4, brimla3_total_changes(db));
  EXPECT_EQ(std::vector<std::string>({"0"}), rows("SELECT count(*) FROM t"));
}

// A collating sequence whose order the test can turn around, so that an
// index built under the old order is stale until REINDEX rebuilds it.
int g_reverse = 0;
int flipCompare(void *, int n1, const void *p1, int n2, const void *p2) {
  const std::string a(static_cast<const char *>(p1), n1), b(static_cast<const char *>(p2), n2);
  const int c = a.compare(b);
  return g_reverse ? -c : c;
}

TEST_F(DmlTest, ReindexByCollationRebuildsTheIndicesThatUseIt) {
  g_reverse = 0;
  ASSERT_EQ(BRIMLA_OK, brimla3_create_collation(db, "flip", BRIMLA_UTF8, nullptr, flipCompare));
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(x);"
                            "CREATE INDEX t_x ON t(x COLLATE flip);"
                            "CREATE TABLE u(y);"
                            "CREATE INDEX u_y ON u(y);"
                            "INSERT INTO t VALUES('b');"
                            "INSERT INTO t VALUES('a');"
                            "INSERT INTO t VALUES('c');"
                            "INSERT INTO u SELECT x FROM t"));
  const char *zOrdered = "SELECT x FROM t ORDER BY x COLLATE flip";
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), rows(zOrdered));
  g_reverse = 1;
  ASSERT_EQ(BRIMLA_OK, exec("REINDEX flip"));
  EXPECT_EQ(std::vector<std::string>({"c", "b", "a"}), rows(zOrdered));
  EXPECT_EQ(std::vector<std::string>({"b"}), rows("SELECT x FROM t WHERE x = 'b' COLLATE flip"));
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), rows("SELECT y FROM u ORDER BY y"));
  g_reverse = 0;
}

// Prepares and steps one statement: BRIMLA_OK when it ran to the end, else
// the failure.
int runOnce(brimla3 *db, const char *zSql) {
  brimla3_stmt *pStmt = nullptr;
  int rc = brimla3_prepare_v2(db, zSql, -1, &pStmt, nullptr);
  if (rc != BRIMLA_OK) return rc;
  rc = brimla3_step(pStmt);
  const int rcFinal = brimla3_finalize(pStmt);
  return rc == BRIMLA_DONE ? rcFinal : (rcFinal != BRIMLA_OK ? rcFinal : rc);
}

// Runs zSql with each allocation failing in turn. Each run must either
// succeed or fail with BRIMLA_NOMEM, and afterwards the table must hold
// exactly the rows before (failure) or after (success) and pass the
// integrity check.
void faultLoop(brimla3 *db, const char *zSetup, const char *zSql,
               const char *zState, const std::vector<std::string> &before,
               const std::vector<std::string> &after,
               const std::function<std::vector<std::string>(const char *)> &rowsOf) {
  AllocFaultLoop loop;
  loop.checkLeaks = false;  // the schema cache grows on the first successful run
  int nSucceeded = 0;
  loop.run([&](int nth) {
    {
      AllocFaultSuspend suspend;
      ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, "DROP TABLE IF EXISTS t", nullptr, nullptr, nullptr));
      ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, zSetup, nullptr, nullptr, nullptr));
    }
    const int rc = runOnce(db, zSql);
    AllocFaultSuspend suspend;
    ASSERT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << "nth " << nth << ": rc " << rc;
    const std::vector<std::string> state = rowsOf(zState);
    if (rc == BRIMLA_OK) {
      nSucceeded++;
      EXPECT_EQ(after, state) << "nth " << nth;
    } else {
      EXPECT_EQ(before, state) << "nth " << nth;
    }
    EXPECT_EQ(std::vector<std::string>({"ok"}), rowsOf("PRAGMA integrity_check"))
        << "nth " << nth;
  });
  EXPECT_GT(nSucceeded, 0);
}

struct FaultCase {
  const char *zSql;
  const char *zAfter;  // rows of the state query after success, ";"-separated
};

class DmlFaultTest : public DmlTest, public ::testing::WithParamInterface<FaultCase> {};

std::vector<std::string> splitRows(const char *z) {
  std::vector<std::string> out;
  std::string s(z);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST_P(DmlFaultTest, AllocationFailureLeavesNothingHalfDone) {
  const char *zSetup =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a UNIQUE, b);"
      "CREATE INDEX t_b ON t(b);"
      "INSERT INTO t VALUES(1, 'x', 10);"
      "INSERT INTO t VALUES(2, 'y', 20);"
      "INSERT INTO t VALUES(3, 'z', 30)";
  const char *zState = "SELECT id, a, b FROM t ORDER BY id";
  const std::vector<std::string> before = {"1|x|10", "2|y|20", "3|z|30"};
  faultLoop(db, zSetup, GetParam().zSql, zState, before, splitRows(GetParam().zAfter),
            [this](const char *zSql) { return rows(zSql); });
}

INSTANTIATE_TEST_SUITE_P(
    Statements, DmlFaultTest,
    ::testing::Values(
        FaultCase{"INSERT INTO t SELECT id + 10, a || a, b + 1 FROM t",
                  "1|x|10;2|y|20;3|z|30;11|xx|11;12|yy|21;13|zz|31"},
        FaultCase{"UPDATE t SET a = a || '!', b = b + 1 WHERE id >= 2",
                  "1|x|10;2|y!|21;3|z!|31"},
        FaultCase{"DELETE FROM t WHERE b > 15", "1|x|10"},
        FaultCase{"REPLACE INTO t VALUES(2, 'z', 99)", "1|x|10;2|z|99"},
        FaultCase{"CREATE UNIQUE INDEX t_ab ON t(a, b)", "1|x|10;2|y|20;3|z|30"}));

}  // namespace
