// Edge arguments of the public interface: null and out-of-range handles
// answer safely instead of crashing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "brimla3.h"
#include "support/tempdir.h"

namespace {

// Every column accessor on a null Statement reads as a NULL value, like an
// index out of range does on a real one.
TEST(NullHandles, ColumnAccessorsOnNullStatement) {
  EXPECT_EQ(0, brimla3_column_count(nullptr));
  EXPECT_EQ(0, brimla3_data_count(nullptr));
  EXPECT_EQ(BRIMLA_NULL, brimla3_column_type(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_int(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_int64(nullptr, 0));
  EXPECT_EQ(0.0, brimla3_column_double(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_bytes(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_bytes16(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_text(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_text16(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_blob(nullptr, 0));
  EXPECT_EQ(BRIMLA_NULL, brimla3_value_type(brimla3_column_value(nullptr, 0)));
  EXPECT_EQ(nullptr, brimla3_column_name(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_decltype(nullptr, 0));
}

// A prepare that fails leaves a null Statement; reading it must not crash
// and must not disturb the connection's error.
TEST(NullHandles, FailedPrepareThenColumnRead) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  brimla3_stmt *pStmt = nullptr;
  EXPECT_EQ(BRIMLA_ERROR, brimla3_prepare_v2(db, "SELECT * FROM nosuch", -1, &pStmt, nullptr));
  EXPECT_EQ(nullptr, pStmt);
  EXPECT_EQ(0, brimla3_column_int(pStmt, 0));
  EXPECT_STREQ("no such table: nosuch", brimla3_errmsg(db));
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_step(pStmt));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pStmt));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

// A null SQL text is a misuse: no Statement, no crash.
TEST(NullHandles, PrepareNullText) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  brimla3_stmt *pStmt = reinterpret_cast<brimla3_stmt *>(&db);  // must be cleared
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_prepare_v2(db, nullptr, -1, &pStmt, nullptr));
  EXPECT_EQ(nullptr, pStmt);
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_errcode(db));
  pStmt = reinterpret_cast<brimla3_stmt *>(&db);
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_prepare16(db, nullptr, -1, &pStmt, nullptr));
  EXPECT_EQ(nullptr, pStmt);
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

// With a byte count the text need not be terminated: nothing behind the
// given bytes is read, and the tail of the first statement leads to the
// second one inside them, so a prepare loop runs every statement.
TEST(PrepareByteCount, TailStaysInsideTheGivenBytes) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  const char zText[] = "SELECT 1; SELECT 2; SELECT 3";
  // Only the first two statements are given, in a buffer without terminator.
  const int nGiven = (int)(strstr(zText, " SELECT 3") - zText);
  char *zBuf = new char[nGiven];
  memcpy(zBuf, zText, (size_t)nGiven);

  std::string seen;
  const char *z = zBuf;
  int n = nGiven;
  while (n > 0) {
    brimla3_stmt *pStmt = nullptr;
    const char *zTail = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, z, n, &pStmt, &zTail));
    ASSERT_GE(zTail, z);
    ASSERT_LE(zTail, zBuf + nGiven);
    if (pStmt) {
      while (brimla3_step(pStmt) == BRIMLA_ROW) seen += (const char *)brimla3_column_text(pStmt, 0);
      EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pStmt));
    }
    n -= (int)(zTail - z);
    z = zTail;
  }
  EXPECT_EQ("12", seen);

  // A terminated text cut by the byte count behaves the same way.
  brimla3_stmt *pStmt = nullptr;
  const char *zTail = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, zText, nGiven, &pStmt, &zTail));
  EXPECT_EQ(zText + strlen("SELECT 1;"), zTail);
  EXPECT_STREQ("SELECT 1;", brimla3_sql(pStmt));
  brimla3_finalize(pStmt);
  delete[] zBuf;
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

// The integrity check of a file whose index tree is damaged answers the
// damage as rows; it must not stop with an error when the index checks that
// follow the tree check would read the damaged pages.
TEST(IntegrityCheck, DamagedIndexTreeIsReportedNotFailed) {
  TempDir dir;
  const std::string path = dir.path("damaged.db");
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db));
  ASSERT_EQ(BRIMLA_OK, brimla3_exec(db,
                                    "CREATE TABLE t(a, b); CREATE INDEX ti ON t(a);"
                                    "INSERT INTO t VALUES(1, randomblob(600));"
                                    "INSERT INTO t SELECT a + 1, randomblob(600) FROM t;"
                                    "INSERT INTO t SELECT a + 2, randomblob(600) FROM t;"
                                    "INSERT INTO t SELECT a + 4, randomblob(600) FROM t;",
                                    nullptr, nullptr, nullptr));
  char **azRes = nullptr;
  int nRow = 0, nCol = 0;
  ASSERT_EQ(BRIMLA_OK, brimla3_get_table(db,
                                         "SELECT rootpage FROM brimla_master WHERE name = 'ti';"
                                         "PRAGMA page_size",
                                         &azRes, &nRow, &nCol, nullptr));
  ASSERT_EQ(2, nRow);
  const long root = atol(azRes[1]);
  const long pageSize = atol(azRes[2]);
  brimla3_free_table(azRes);
  ASSERT_EQ(BRIMLA_OK, brimla3_close(db));

  // Wipe the end of the index root page, where its cells live.
  std::string bytes = dir.read("damaged.db");
  ASSERT_GE((long)bytes.size(), root * pageSize);
  for (long i = root * pageSize - 200; i < root * pageSize; i++) bytes[(size_t)i] = 0;
  dir.write("damaged.db", bytes);

  ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db));
  char *zErr = nullptr;
  for (const char *zSql : {"PRAGMA integrity_check", "PRAGMA integrity_check(1)"}) {
    EXPECT_EQ(BRIMLA_OK, brimla3_get_table(db, zSql, &azRes, &nRow, &nCol, &zErr)) << zSql << ": "
                                                                                   << (zErr ? zErr : "");
    brimla3_free(zErr);
    zErr = nullptr;
    ASSERT_NE(nullptr, azRes);
    ASSERT_GE(nRow, 1);
    EXPECT_EQ(0, strncmp(azRes[1], "*** in database main ***\n", 25)) << azRes[1];
    brimla3_free_table(azRes);
  }
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

}  // namespace
