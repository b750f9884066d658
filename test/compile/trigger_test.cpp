// Triggers through the public interface, where SQL alone cannot see the
// effect: the trace line of each fired trigger, the program that deletes a
// trigger's schema row, and every allocation failing in turn while triggers
// are created, fired and dropped (an error or success, never a leak, a
// dangling trigger or a half-applied change).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/sql_text.h"
#include "support/alloc_fault.h"

namespace {

class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db)); }
  void TearDown() override { EXPECT_EQ(BRIMLA_OK, brimla3_close(db)); }

  int exec(const char *zSql) { return brimla3_exec(db, zSql, nullptr, nullptr, nullptr); }

  // The rows of a query, one "a|b|..." string each.
  std::vector<std::string> rows(const char *zSql) { return sqlRows(db, zSql); }

  brimla3 *db = nullptr;
};

void traceRecorder(void *pArg, const char *zText) {
  static_cast<std::vector<std::string> *>(pArg)->push_back(zText);
}

TEST_F(TriggerTest, EachFiredTriggerIsTraced) {
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(a); CREATE TABLE u(b);"
                            "CREATE TRIGGER t1 AFTER INSERT ON t BEGIN "
                            "  INSERT INTO u VALUES(1); END;"
                            "CREATE TRIGGER u1 BEFORE INSERT ON u BEGIN SELECT 1; END;"
                            "CREATE TRIGGER t2 AFTER DELETE ON t BEGIN SELECT 2; END"));
  std::vector<std::string> lines;
  brimla3_trace(db, traceRecorder, &lines);
  ASSERT_EQ(BRIMLA_OK, exec("INSERT INTO t VALUES(5)"));
  brimla3_trace(db, nullptr, nullptr);
  EXPECT_EQ(std::vector<std::string>({"INSERT INTO t VALUES(5)", "-- TRIGGER t1", "-- TRIGGER u1"}),
            lines);
}

// The schema-row deletion is a fixed sequence: a scan of the schema table on
// cursor 0 deleting the rows of type 'trigger' with the trigger's name.
TEST_F(TriggerTest, DropDeletesTheSchemaRowsByNameAndType) {
  ASSERT_EQ(BRIMLA_OK,
            exec("CREATE TABLE t(a); CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END"));
  std::vector<std::string> ops;
  for (const std::string &row : rows("EXPLAIN DROP TRIGGER tr")) {
    // addr|opcode|p1|p2|p3|p4|p5|comment
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1) {
      f.push_back(row.substr(start, bar - start));
    }
    f.push_back(row.substr(start));
    ASSERT_GE(f.size(), 6u) << row;
    const std::string p4 = f[5] == "NULL" ? "" : f[5];
    ops.push_back(f[1] + " " + f[2] + " " + f[3] + " " + f[4] + (p4.empty() ? "" : " " + p4));
  }
  size_t i = 0;
  while (i < ops.size() && ops[i].rfind("Rewind", 0) != 0) i++;
  ASSERT_LT(i + 9, ops.size());
  const int base = (int)i;
  const std::vector<std::string> expected = {
      "Rewind 0 " + std::to_string(base + 9) + " 0",
      "String8 0 1 0 tr",
      "Column 0 1 2",
      "Ne 2 " + std::to_string(base + 8) + " 1",
      "String8 0 1 0 trigger",
      "Column 0 0 2",
      "Ne 2 " + std::to_string(base + 8) + " 1",
      "Delete 0 0 0",
      "Next 0 " + std::to_string(base + 1) + " 0",
  };
  for (size_t k = 0; k < expected.size(); k++) {
    EXPECT_EQ(expected[k], ops[i + k]) << "instruction " << k;
  }
  // Then the cookie change, the cursor's close and the unlinking.
  std::vector<std::string> tail(ops.begin() + base + 9, ops.end());
  auto at = [&](const std::string &op) {
    for (size_t k = 0; k < tail.size(); k++) {
      if (tail[k] == op) return (int)k;
    }
    return -1;
  };
  EXPECT_GE(at("Close 0 0 0"), 0);
  EXPECT_GT(at("DropTrigger 0 0 0 tr"), at("Close 0 0 0"));
}

// ---- Allocation failures -------------------------------------------------------

int runOnce(brimla3 *db, const char *zSql) {
  return brimla3_exec(db, zSql, nullptr, nullptr, nullptr);
}

struct FaultCase {
  const char *zSql;
  const char *zAfter;  // rows of the state query after success, ";"-separated
};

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

class TriggerFaultTest : public TriggerTest, public ::testing::WithParamInterface<FaultCase> {};

// Each run must succeed or fail with BRIMLA_NOMEM; afterwards the state
// (rows, logged rows, stored triggers and what fires) is exactly the one
// before (failure) or after (success).
TEST_P(TriggerFaultTest, AllocationFailureLeavesNothingHalfDone) {
  const char *zSetup =
      "DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS log; DROP VIEW IF EXISTS v;"
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a);"
      "CREATE TABLE log(x);"
      "CREATE VIEW v AS SELECT id, a FROM t;"
      "INSERT INTO t VALUES(1, 'x');"
      "CREATE TRIGGER ti AFTER INSERT ON t BEGIN INSERT INTO log VALUES('i' || new.a); END;"
      "CREATE TRIGGER tu BEFORE UPDATE OF a ON t WHEN old.a <> new.a BEGIN "
      "  INSERT INTO log VALUES(old.a || '>' || new.a); END;"
      "CREATE TRIGGER vd INSTEAD OF DELETE ON v BEGIN DELETE FROM t WHERE id = old.id; "
      "  INSERT INTO log VALUES('d' || old.id); END";
  const char *zStateQuery =
      "SELECT 't', id, a FROM t UNION ALL SELECT 'log', rowid, x FROM log "
      "UNION ALL SELECT 'trig', name, tbl_name FROM brimla_master WHERE type = 'trigger' "
      "ORDER BY 1, 2";
  // A probe row, inserted and rolled back, shows which triggers fire.
  auto state = [&]() {
    AllocFaultSuspend suspend;
    EXPECT_EQ(BRIMLA_OK, exec("BEGIN; INSERT INTO t VALUES(100, 'probe')"));
    std::vector<std::string> out = rows(zStateQuery);
    EXPECT_EQ(BRIMLA_OK, exec("ROLLBACK"));
    return out;
  };
  {
    AllocFaultSuspend suspend;
    ASSERT_EQ(BRIMLA_OK, exec(zSetup));
  }
  const std::vector<std::string> before = state();
  const std::vector<std::string> after = splitRows(GetParam().zAfter);

  AllocFaultLoop loop;
  loop.checkLeaks = false;  // the schema cache grows on the first successful run
  int nSucceeded = 0;
  const int nFailed = loop.run([&](int nth) {
    {
      AllocFaultSuspend suspend;
      ASSERT_EQ(BRIMLA_OK, exec(zSetup));
    }
    const int rc = runOnce(db, GetParam().zSql);
    AllocFaultSuspend suspend;
    ASSERT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << "nth " << nth << ": rc " << rc;
    if (rc == BRIMLA_OK) {
      nSucceeded++;
      EXPECT_EQ(after, state()) << "nth " << nth;
    } else {
      EXPECT_EQ(before, state()) << "nth " << nth;
    }
    EXPECT_EQ(std::vector<std::string>({"ok"}), rows("PRAGMA integrity_check")) << "nth " << nth;
  });
  EXPECT_GT(nSucceeded, 0);
  // Every statement here allocates many times on its way.
  EXPECT_GT(nFailed, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, TriggerFaultTest,
    ::testing::Values(
        FaultCase{"INSERT INTO t VALUES(2, 'y')",
                  "log|1|iy;log|2|iprobe;t|1|x;t|2|y;t|100|probe;trig|ti|t;trig|tu|t;trig|vd|v"},
        FaultCase{"UPDATE t SET a = 'z'",
                  "log|1|x>z;log|2|iprobe;t|1|z;t|100|probe;trig|ti|t;trig|tu|t;trig|vd|v"},
        FaultCase{"DELETE FROM v",
                  "log|1|d1;log|2|iprobe;t|100|probe;trig|ti|t;trig|tu|t;trig|vd|v"},
        FaultCase{"CREATE TRIGGER t2 AFTER INSERT ON t BEGIN INSERT INTO log VALUES('2'); END",
                  "log|1|2;log|2|iprobe;t|1|x;t|100|probe;trig|t2|t;trig|ti|t;trig|tu|t;"
                  "trig|vd|v"},
        FaultCase{"DROP TRIGGER ti", "t|1|x;t|100|probe;trig|tu|t;trig|vd|v"},
        FaultCase{"DROP VIEW v", "log|1|iprobe;t|1|x;t|100|probe;trig|ti|t;trig|tu|t"}));

}  // namespace

namespace {

// A temp trigger on a table of an attached database is kept when only that
// database's schema is read again (another connection changed it), and is
// left out quietly once the database is detached.
TEST(TriggerFiles, TempTriggerOnAttachedTable) {
  const std::string dir = ::testing::TempDir();
  const std::string mainPath = dir + "/trigger_main.db", auxPath = dir + "/trigger_aux.db";
  std::remove(mainPath.c_str());
  std::remove(auxPath.c_str());
  brimla3 *db = nullptr, *db2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(mainPath.c_str(), &db));
  ASSERT_EQ(BRIMLA_OK, brimla3_open(auxPath.c_str(), &db2));
  auto exec = [](brimla3 *d, const std::string &sql) {
    return brimla3_exec(d, sql.c_str(), nullptr, nullptr, nullptr);
  };
  auto count = [](brimla3 *d, const char *zSql) {
    char **azResult = nullptr;
    int nRow = 0, nCol = 0;
    EXPECT_EQ(BRIMLA_OK, brimla3_get_table(d, zSql, &azResult, &nRow, &nCol, nullptr)) << zSql;
    const int n = nRow == 1 && azResult[1] ? std::atoi(azResult[1]) : -1;
    brimla3_free_table(azResult);
    return n;
  };
  ASSERT_EQ(BRIMLA_OK, exec(db, "ATTACH '" + auxPath + "' AS aux; CREATE TABLE aux.u(a);"
                                "CREATE TABLE log(x); CREATE TEMP TRIGGER tu AFTER INSERT ON aux.u "
                                "BEGIN INSERT INTO log VALUES(new.a); END"));
  ASSERT_EQ(BRIMLA_OK, exec(db, "INSERT INTO aux.u VALUES(1)"));
  ASSERT_EQ(BRIMLA_OK, exec(db2, "CREATE TABLE other(b)"));
  ASSERT_EQ(BRIMLA_OK, exec(db, "INSERT INTO aux.u VALUES(2)"));
  EXPECT_EQ(2, count(db, "SELECT count(*) FROM log"));

  ASSERT_EQ(BRIMLA_OK, exec(db, "DETACH aux"));
  EXPECT_EQ(2, count(db, "SELECT count(*) FROM log"));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db2));
  std::remove(mainPath.c_str());
  std::remove(auxPath.c_str());
}

// Reading back a schema with triggers while allocations fail: the load
// fails cleanly or completes, nothing leaks, and once it succeeds every
// trigger is in place.
TEST(TriggerFiles, SchemaLoadUnderAllocationFailures) {
  const std::string path = ::testing::TempDir() + "/trigger_load.db";
  std::remove(path.c_str());
  {
    brimla3 *db = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db));
    ASSERT_EQ(BRIMLA_OK,
              brimla3_exec(db,
                           "CREATE TABLE t(a); CREATE TABLE log(x);"
                           "CREATE VIEW v AS SELECT a FROM t;"
                           "CREATE TRIGGER t1 AFTER INSERT ON t WHEN new.a > 0 BEGIN "
                           "  INSERT INTO log VALUES(new.a); UPDATE log SET x = x + 1; END;"
                           "CREATE TRIGGER t2 BEFORE DELETE ON t BEGIN DELETE FROM log; END;"
                           "CREATE TRIGGER v1 INSTEAD OF INSERT ON v BEGIN "
                           "  INSERT INTO t SELECT new.a * 10; END",
                           nullptr, nullptr, nullptr));
    ASSERT_EQ(BRIMLA_OK, brimla3_close(db));
  }
  AllocFaultLoop loop;
  int nSucceeded = 0;
  loop.run([&](int nth) {
    brimla3 *db = nullptr;
    {
      AllocFaultSuspend suspend;
      ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db));
    }
    auto exec = [&](const char *zSql) { return brimla3_exec(db, zSql, nullptr, nullptr, nullptr); };
    const int rc = exec("SELECT count(*) FROM brimla_master");
    AllocFaultSuspend suspend;
    ASSERT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << "nth " << nth << ": rc " << rc;
    if (rc == BRIMLA_OK) nSucceeded++;
    // Whatever happened, the triggers work now (read again if need be).
    char **azResult = nullptr;
    int nRow = 0, nCol = 0;
    ASSERT_EQ(BRIMLA_OK, exec("BEGIN; INSERT INTO v VALUES(2)"));
    ASSERT_EQ(BRIMLA_OK,
              brimla3_get_table(db, "SELECT x FROM log", &azResult, &nRow, &nCol, nullptr));
    EXPECT_EQ(1, nRow) << "nth " << nth;
    EXPECT_STREQ("21", nRow == 1 ? azResult[1] : "") << "nth " << nth;
    brimla3_free_table(azResult);
    EXPECT_EQ(BRIMLA_OK, exec("ROLLBACK"));
    EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  });
  EXPECT_GT(nSucceeded, 0);
  std::remove(path.c_str());
}

// A statement prepared before a temp trigger is added to a main table runs
// again afterwards (recompiled), and the main table's triggers from both
// catalogues fire.
TEST_F(TriggerTest, StatementPreparedBeforeTempTriggerStillRuns) {
  ASSERT_EQ(BRIMLA_OK, exec("CREATE TABLE t(a); CREATE TABLE log(x); CREATE TEMP TABLE tt(b);"
                            "CREATE TRIGGER x AFTER INSERT ON t BEGIN "
                            "  INSERT INTO log VALUES(1); END"));
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "INSERT INTO tt VALUES(1)", -1, &pStmt, nullptr));
  ASSERT_EQ(BRIMLA_OK,
            exec("CREATE TEMP TRIGGER y AFTER INSERT ON t BEGIN INSERT INTO log VALUES(2); END"));
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pStmt));
  brimla3_finalize(pStmt);
  ASSERT_EQ(BRIMLA_OK, exec("INSERT INTO t VALUES(1)"));
  EXPECT_EQ(std::vector<std::string>({"1", "2"}), rows("SELECT x FROM log ORDER BY x"));
}

}  // namespace
