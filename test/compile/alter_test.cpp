// ALTER TABLE behaviour the SQL case files cannot show: the file format
// number raised by ADD COLUMN (read from the file header), a second
// connection picking up a rename, and exhausted memory at every allocation
// of both forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/alloc_fault.h"
#include "support/tempdir.h"

namespace {

std::string rowText(brimla3_stmt *pStmt) {
  std::string row;
  for (int i = 0; i < brimla3_column_count(pStmt); i++) {
    if (i) row += '|';
    const unsigned char *z = brimla3_column_text(pStmt, i);
    row += z ? (const char *)z : "NULL";
  }
  return row;
}

// Preparing answers BRIMLA_SCHEMA once when the lookup met a stale schema
// (another connection changed it); the caller prepares again, as exec does.
std::vector<std::string> rowsOf(brimla3 *db, const char *zSql) {
  std::vector<std::string> out;
  brimla3_stmt *pStmt = nullptr;
  int rc = brimla3_prepare_v2(db, zSql, -1, &pStmt, nullptr);
  if (rc == BRIMLA_SCHEMA) rc = brimla3_prepare_v2(db, zSql, -1, &pStmt, nullptr);
  EXPECT_EQ(BRIMLA_OK, rc) << brimla3_errmsg(db);
  while (pStmt && brimla3_step(pStmt) == BRIMLA_ROW) out.push_back(rowText(pStmt));
  brimla3_finalize(pStmt);
  return out;
}

void execOk(brimla3 *db, const char *zSql) {
  char *zErr = nullptr;
  int rc = brimla3_exec(db, zSql, nullptr, nullptr, &zErr);
  EXPECT_EQ(BRIMLA_OK, rc) << zSql << ": " << (zErr ? zErr : "");
  brimla3_free(zErr);
}

// The schema file format number: the big-endian word at offset 44 of the
// file header.
int headerFileFormat(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  unsigned char a[48] = {0};
  size_t n = fread(a, 1, sizeof a, f);
  fclose(f);
  if (n < sizeof a) return -1;
  return (a[44] << 24) | (a[45] << 16) | (a[46] << 8) | a[47];
}

TEST(AlterFileFormat, AddColumnRaisesTheNumberOnlyUpwards) {
  TempDir dir;
  const std::string path = dir.path("a.db");
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db));
  execOk(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  EXPECT_EQ(1, headerFileFormat(path));
  execOk(db, "ALTER TABLE t ADD COLUMN b");
  EXPECT_EQ(2, headerFileFormat(path));
  execOk(db, "ALTER TABLE t ADD COLUMN c DEFAULT 4");
  EXPECT_EQ(3, headerFileFormat(path));
  // A column without a default never lowers it.
  execOk(db, "ALTER TABLE t ADD COLUMN d");
  EXPECT_EQ(3, headerFileFormat(path));
  EXPECT_EQ(std::vector<std::string>{"1|NULL|4|NULL"}, rowsOf(db, "SELECT * FROM t"));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));

  // A file created in the newest format keeps it.
  const std::string path4 = dir.path("b.db");
  ASSERT_EQ(BRIMLA_OK, brimla3_open(path4.c_str(), &db));
  execOk(db, "PRAGMA legacy_file_format = OFF; CREATE TABLE t(a)");
  EXPECT_EQ(4, headerFileFormat(path4));
  execOk(db, "ALTER TABLE t ADD COLUMN b DEFAULT 1");
  EXPECT_EQ(4, headerFileFormat(path4));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

// Another connection's compiled statement expires with the schema cookie and
// its next compilation sees the new name.
TEST(AlterSecondConnection, SeesRenameAndNewColumn) {
  TempDir dir;
  const std::string path = dir.path("c.db");
  brimla3 *db1 = nullptr;
  brimla3 *db2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db1));
  ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db2));
  execOk(db1, "CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  EXPECT_EQ(std::vector<std::string>{"1"}, rowsOf(db2, "SELECT a FROM t"));
  execOk(db1, "ALTER TABLE t RENAME TO u; ALTER TABLE u ADD COLUMN b DEFAULT 'd'");
  EXPECT_EQ(std::vector<std::string>{"1|d"}, rowsOf(db2, "SELECT a, b FROM u"));
  brimla3_stmt *pStmt = nullptr;
  EXPECT_NE(BRIMLA_OK, brimla3_prepare_v2(db2, "SELECT a FROM t", -1, &pStmt, nullptr));
  EXPECT_STREQ("no such table: t", brimla3_errmsg(db2));
  brimla3_finalize(pStmt);
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db2));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db1));
}

struct FaultCase {
  const char *zAlter;
  const char *zAfter;  // must answer "1|..." and "2|..." after success
  const char *zRow1;
  const char *zRow2;
};

class AlterFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Each allocation of the statement fails in turn: the statement either
// succeeds or answers BRIMLA_NOMEM, and then the schema and the rows are as
// before, in memory and in the file. Also inside an explicit transaction,
// where a failure must not leave half of the statement's changes behind.
static void alterUnderFaults(const FaultCase &fc, bool inTransaction) {
  static const char kSetup[] =
      "CREATE TABLE t1(a INTEGER PRIMARY KEY AUTOINCREMENT, b UNIQUE, c);"
      "CREATE INDEX i1 ON t1(c);"
      "INSERT INTO t1 VALUES(1, 'x', 10);"
      "INSERT INTO t1 VALUES(2, 'y', 20);";
  static const char kSchema[] =
      "SELECT type, name, tbl_name, sql FROM brimla_master ORDER BY name";
  static const char kSeq[] = "SELECT name, seq FROM brimla_sequence";
  TempDir dir;
  int nFile = 0;
  int nSucceeded = 0;
  std::vector<std::string> before;
  std::vector<std::string> seqBefore;
  AllocFaultLoop loop;
  loop.checkLeaks = false;  // the schema caches of earlier runs stay behind
  loop.run([&](int nth) {
    brimla3 *db = nullptr;
    {
      AllocFaultSuspend suspend;
      const std::string path = dir.path("f" + std::to_string(nFile++) + ".db");
      ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db));
      execOk(db, kSetup);
      before = rowsOf(db, kSchema);
      seqBefore = rowsOf(db, kSeq);
      if (inTransaction) execOk(db, "BEGIN");
    }
    const int rc = brimla3_exec(db, fc.zAlter, nullptr, nullptr, nullptr);
    AllocFaultSuspend suspend;
    ASSERT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << "nth " << nth << ": rc " << rc;
    for (int pass = 0; pass < 2; pass++) {
      // Pass 0 looks inside the transaction (if any), pass 1 after COMMIT.
      if (pass == 1) {
        if (inTransaction) brimla3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      if (rc == BRIMLA_OK) {
        EXPECT_EQ(std::vector<std::string>({fc.zRow1, fc.zRow2}), rowsOf(db, fc.zAfter))
            << "nth " << nth << " pass " << pass;
      } else {
        EXPECT_EQ(before, rowsOf(db, kSchema)) << "nth " << nth << " pass " << pass;
        EXPECT_EQ(seqBefore, rowsOf(db, kSeq)) << "nth " << nth << " pass " << pass;
        EXPECT_EQ(std::vector<std::string>({"1|x|10", "2|y|20"}),
                  rowsOf(db, "SELECT a, b, c FROM t1 ORDER BY a"))
            << "nth " << nth << " pass " << pass;
      }
    }
    if (rc == BRIMLA_OK) nSucceeded++;
    EXPECT_EQ(std::vector<std::string>({"ok"}), rowsOf(db, "PRAGMA integrity_check"))
        << "nth " << nth;
    EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  });
  EXPECT_GT(nSucceeded, 0);
}

TEST_P(AlterFaultTest, EveryAllocationFailureLeavesTheSchemaWhole) {
  alterUnderFaults(GetParam(), false);
}

TEST_P(AlterFaultTest, EveryAllocationFailureInsideATransaction) {
  alterUnderFaults(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Alter, AlterFaultTest,
    ::testing::Values(FaultCase{"ALTER TABLE t1 RENAME TO t2",
                                "SELECT a, b FROM t2 WHERE b > 'a' ORDER BY a", "1|x", "2|y"},
                      FaultCase{"ALTER TABLE t1 ADD COLUMN d TEXT DEFAULT 'dflt' NOT NULL",
                                "SELECT a, d FROM t1 ORDER BY a", "1|dflt", "2|dflt"}));

}  // namespace
