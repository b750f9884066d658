// The statement interface through the public header: prepare and its tail,
// recompilation after a schema change, binding and column access, exec and
// get_table, misuse, schema loading from a file, and out-of-memory at every
// allocation of open, prepare, step and close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brimla3.h"
#include "support/alloc_fault.h"
#include "support/sql_text.h"
#include "support/tempdir.h"

namespace {

// Owns one connection for the length of a scope. The destructor expects close to succeed, and
// close is refused while a statement is unfinalised, so a test has to finalise its statements
// before the handle goes away; a forgotten one shows up as a failure here. A failed open is
// recorded but does not stop the test.
struct DbHandle {
  brimla3 *db = nullptr;
  explicit DbHandle(const std::string &path) { EXPECT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db)); }
  ~DbHandle() {
    if (db) {
      EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
    }
  }
  // No error string is requested, so callers that need the message read it from brimla3_errmsg
  // before the next call on the connection replaces it.
  int exec(const char *zSql) { return brimla3_exec(db, zSql, nullptr, nullptr, nullptr); }
};

// All rows of one query, values joined by "|".
std::vector<std::string> queryRows(brimla3 *db, const char *zSql) { return sqlRows(db, zSql); }

TEST(Prepare, TailAndEmptyText) {
  DbHandle h(":memory:");
  const char *zSql = "SELECT 1; SELECT 2;";
  const char *zTail = nullptr;
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare(h.db, zSql, -1, &pStmt, &zTail));
  // The tail starts right after the semicolon, so the blank before the second statement is still
  // part of it.
  EXPECT_STREQ(" SELECT 2;", zTail);
  EXPECT_EQ(nullptr, brimla3_sql(pStmt));  // plain statements keep no text
  brimla3_finalize(pStmt);

  // Only a comment: no statement, no error.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "  -- nothing\n", -1, &pStmt, &zTail));
  // Before this prepare, pStmt still held the finalised handle from above. Null here shows that
  // prepare writes its output even when there is nothing to compile, so a caller can tell this
  // case from a real statement by the pointer alone.
  EXPECT_EQ(nullptr, pStmt);

  // A byte count that cuts the text: only those bytes are compiled.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT 7; garbage", 8, &pStmt, &zTail));
  // "SELECT 7" is exactly 8 bytes, so the semicolon and the word after it never reach the
  // compiler. The kept text checked below ends at the same byte.
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(7, brimla3_column_int(pStmt, 0));
  EXPECT_STREQ("SELECT 7", brimla3_sql(pStmt));
  brimla3_finalize(pStmt);
}

TEST(Prepare, Utf16TailCountsCharacters) {
  DbHandle h(":memory:");
  // "SELECT 'e-acute'; SELECT 2" in UTF-16, machine order.
  const char16_t zSql[] = u"SELECT '\u00e9'; SELECT 2";
  const void *zTail = nullptr;
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare16_v2(h.db, zSql, -1, &pStmt, &zTail));
  // In UTF-16 the keyword and blank take 7 units, the quoted letter 3 and the semicolon 1, so the
  // tail is at index 11. In UTF-8 the accented letter takes two bytes and the same place is byte
  // 12; a byte offset used as a character offset would land one unit too far.
  EXPECT_EQ((const void *)&zSql[11], zTail);
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  // The value is read back as UTF-8 although the statement came in as UTF-16; U+00E9 becomes the
  // two bytes c3 a9.
  EXPECT_STREQ("\xc3\xa9", (const char *)brimla3_column_text(pStmt, 0));
  brimla3_finalize(pStmt);
}

TEST(Prepare, CompileErrorsAreRecorded) {
  DbHandle h(":memory:");
  brimla3_stmt *pStmt = nullptr;
  // Each statement fails in prepare, so no step is needed to see its error. The cases cover a
  // syntax error, a missing table, a repeated column name and a missing view.
  struct Case {
    const char *zSql;
    const char *zMsg;
  } cases[] = {
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM nosuch", "no such table: nosuch"},
      {"CREATE TABLE t(a, a)", "duplicate column name: a"},
      {"DROP VIEW nosuch", "no such view: nosuch"},
  };
  // All cases run on one connection, so each failure also has to replace the code and message left
  // by the one before it.
  for (const Case &c : cases) {
    EXPECT_EQ(BRIMLA_ERROR, brimla3_prepare_v2(h.db, c.zSql, -1, &pStmt, nullptr)) << c.zSql;
    EXPECT_EQ(nullptr, pStmt);
    EXPECT_STREQ(c.zMsg, brimla3_errmsg(h.db)) << c.zSql;
    EXPECT_EQ(BRIMLA_ERROR, brimla3_errcode(h.db));
  }
}

TEST(Prepare, ExplainColumns) {
  DbHandle h(":memory:");
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "EXPLAIN SELECT 1", -1, &pStmt, nullptr));
  const char *azWant[] = {"addr", "opcode", "p1", "p2", "p3", "p4", "p5", "comment"};
  // EXPLAIN returns one row for each instruction, always in these eight columns. explainOps below
  // depends on the order: it reads columns 1 to 5, from opcode to p4.
  ASSERT_EQ(8, brimla3_column_count(pStmt));
  for (int i = 0; i < 8; i++) EXPECT_STREQ(azWant[i], brimla3_column_name(pStmt, i));
  // The first instruction carries the statement text for the trace hook.
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_STREQ("Trace", (const char *)brimla3_column_text(pStmt, 1));
  EXPECT_STREQ("EXPLAIN SELECT 1", (const char *)brimla3_column_text(pStmt, 5));
  brimla3_finalize(pStmt);
  ASSERT_EQ(BRIMLA_OK,
            brimla3_prepare_v2(h.db, "EXPLAIN QUERY PLAN SELECT 1", -1, &pStmt, nullptr));
  // EXPLAIN QUERY PLAN has a layout of its own with three columns, so positions from the
  // instruction listing do not carry over.
  ASSERT_EQ(3, brimla3_column_count(pStmt));
  EXPECT_STREQ("order", brimla3_column_name(pStmt, 0));
  EXPECT_STREQ("from", brimla3_column_name(pStmt, 1));
  EXPECT_STREQ("detail", brimla3_column_name(pStmt, 2));
  brimla3_finalize(pStmt);
}

// "opcode p1 p2 p3 p4" of every instruction of an EXPLAIN listing.
std::vector<std::string> explainOps(brimla3 *db, const char *zSql) {
  // A statement that does not compile gives the single entry "error", which makes a comparison
  // with an expected listing fail visibly. Addresses are dropped from the entries, so an
  // instruction's address is its index in the vector.
  std::vector<std::string> ops;
  brimla3_stmt *pStmt = nullptr;
  std::string sql = std::string("EXPLAIN ") + zSql;
  if (brimla3_prepare_v2(db, sql.c_str(), -1, &pStmt, nullptr) != BRIMLA_OK) return {"error"};
  while (brimla3_step(pStmt) == BRIMLA_ROW) {
    std::string op;
    // Columns 1 to 5 are opcode, p1, p2, p3 and p4. An empty p4 still adds its separating blank,
    // which is why many expected strings end in a space.
    for (int i = 1; i <= 5; i++) {
      const unsigned char *z = brimla3_column_text(pStmt, i);
      if (i > 1) op += " ";
      op += z ? (const char *)z : "NULL";
    }
    ops.push_back(op);
  }
  brimla3_finalize(pStmt);
  return ops;
}

TEST(Framing, CreateTableProgram) {
  DbHandle h(":memory:");
  std::vector<std::string> ops = explainOps(h.db, "CREATE TABLE t(a)");
  // The slices below take the first 16 and the last 6 entries. Without this check a short listing,
  // such as the single "error" entry, would send the iterators outside the vector.
  ASSERT_GE(ops.size(), 20u);
  // Trace, the placeholder jump to the prologue, then the new-file header
  // values and the placeholder schema row.
  std::vector<std::string> head(ops.begin(), ops.begin() + 16);
  // The prologue is the last four instructions, hence the jump to size - 4; with 24 instructions
  // that would be address 20. It ends with a jump back to address 2, the ReadCookie. The If at
  // address 3 skips to address 8, past the four instructions that write header values, when the
  // value read into register 3 is not zero.
  std::vector<std::string> wantHead = {
      "Trace 0 0 0 EXPLAIN CREATE TABLE t(a)", "Goto 0 " + std::to_string(ops.size() - 4) + " 0 ",
      "ReadCookie 0 3 1 ",         "If 3 8 0 ",
      "Integer 1 3 0 ",            "SetCookie 0 1 3 ",
      "Integer 1 3 0 ",            "SetCookie 0 4 3 ",
      "CreateTable 0 2 0 ",        "OpenWrite 0 1 0 ",
      "SetNumColumns 0 5 0 ",      "NewRowid 0 1 0 ",
      "Null 0 3 0 ",               "Insert 0 3 1 ",
      "Close 0 0 0 ",              "Close 0 0 0 "};
  EXPECT_EQ(wantHead, head);
  // The schema table is read back at run time; the prologue starts a write
  // transaction, checks the cookie and locks the schema table for writing.
  std::vector<std::string> tail(ops.end() - 6, ops.end());
  // Halt comes before the prologue, so the body ends there and the last four instructions are
  // reached only through the Goto at address 1. ParseSchema filters on the table name and thus
  // reads back just the new table's rows.
  std::vector<std::string> wantTail = {"ParseSchema 0 0 0 tbl_name='t'", "Halt 0 0 0 ",
                                       "Transaction 0 1 0 ",         "VerifyCookie 0 0 0 ",
                                       "TableLock -1 1 0 brimla_master", "Goto 0 2 0 "};
  EXPECT_EQ(wantTail, tail);

  // Transactions: BEGIN kinds.
  EXPECT_EQ((std::vector<std::string>{"Trace 0 0 0 EXPLAIN BEGIN", "AutoCommit 0 0 0 ",
                                      "Halt 0 0 0 "}),
            explainOps(h.db, "BEGIN"));
  std::vector<std::string> ops2 = explainOps(h.db, "BEGIN EXCLUSIVE");
  // Plain BEGIN only switches AutoCommit. The exclusive form adds one Transaction for each of
  // databases 0 and 1, with 2 in the second operand where the CREATE TABLE program has 1, which
  // makes five instructions with Trace, AutoCommit and Halt.
  ASSERT_EQ(5u, ops2.size());
  EXPECT_EQ("Transaction 0 2 0 ", ops2[1]);
  EXPECT_EQ("Transaction 1 2 0 ", ops2[2]);
  // Index 1 skips the Trace entry. ROLLBACK and END both turn autocommit on with a first operand
  // of 1; the second operand alone tells them apart, 1 to roll back and 0 to commit.
  EXPECT_EQ("AutoCommit 1 1 0 ", explainOps(h.db, "ROLLBACK")[1]);
  EXPECT_EQ("AutoCommit 1 0 0 ", explainOps(h.db, "END")[1]);
}

TEST(Prepare, ColumnLimit) {
  DbHandle h(":memory:");
  // Builds a table with nCol distinct columns; 3 columns give "(c0,c1,c2)". The names have to
  // differ, or the duplicate-name error would hide the limit under test.
  auto wide = [](const char *zName, int nCol) {
    std::string sql = std::string("CREATE TABLE ") + zName + "(";
    for (int i = 0; i < nCol; i++) sql += (i ? ",c" : "c") + std::to_string(i);
    return sql + ")";
  };
  // The limit is inclusive: 2000 columns are accepted and 2001 are refused.
  EXPECT_EQ(BRIMLA_OK, h.exec(wide("w2000", 2000).c_str()));
  EXPECT_EQ(BRIMLA_ERROR, h.exec(wide("w2001", 2001).c_str()));
  EXPECT_STREQ("too many columns on w2001", brimla3_errmsg(h.db));
}

TEST(Bind, RangeAndMisuse) {
  DbHandle h(":memory:");
  brimla3_stmt *pStmt = nullptr;
  // The three parameter styles share one numbering. ?1 takes 1, :name takes the next free number,
  // 2, and ?3 names its own, so the highest index and the count are both 3.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT ?1, :name, ?3", -1, &pStmt, nullptr));
  EXPECT_EQ(3, brimla3_bind_parameter_count(pStmt));
  EXPECT_STREQ(":name", brimla3_bind_parameter_name(pStmt, 2));
  EXPECT_STREQ("?3", brimla3_bind_parameter_name(pStmt, 3));
  EXPECT_EQ(nullptr, brimla3_bind_parameter_name(pStmt, 4));
  EXPECT_EQ(2, brimla3_bind_parameter_index(pStmt, ":name"));
  // Names are matched with their case and their colon. Zero means not found, which is unambiguous
  // because parameters are numbered from 1.
  EXPECT_EQ(0, brimla3_bind_parameter_index(pStmt, ":NAME"));

  // Both ends of the range are tried: parameters count from 1, so 0 is as invalid as 4. Result
  // columns count from 0, which is why parameter 1 is read back as column 0 below.
  EXPECT_EQ(BRIMLA_RANGE, brimla3_bind_int(pStmt, 0, 1));
  EXPECT_EQ(BRIMLA_RANGE, brimla3_bind_int(pStmt, 4, 1));
  EXPECT_STREQ("bind or column index out of range", brimla3_errmsg(h.db));
  EXPECT_EQ(BRIMLA_OK, brimla3_bind_int64(pStmt, 1, -5));
  EXPECT_EQ(BRIMLA_OK, brimla3_bind_text(pStmt, 2, "abc", -1, BRIMLA_TRANSIENT));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(-5, brimla3_column_int64(pStmt, 0));
  EXPECT_STREQ("abc", (const char *)brimla3_column_text(pStmt, 1));
  // Parameter 3 has not been bound yet, and an unbound parameter reads as NULL rather than as an
  // error.
  EXPECT_EQ(BRIMLA_NULL, brimla3_column_type(pStmt, 2));
  // Binding while the statement runs is misuse; after reset it works again
  // and the earlier values are kept.
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_bind_int(pStmt, 1, 9));
  EXPECT_EQ(BRIMLA_OK, brimla3_reset(pStmt));
  // Only parameter 3 is set after the reset. The -5 read below is still the value bound to
  // parameter 1 before the first run, so reset rewinds the statement without touching its
  // bindings.
  EXPECT_EQ(BRIMLA_OK, brimla3_bind_int(pStmt, 3, 9));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(-5, brimla3_column_int(pStmt, 0));
  EXPECT_EQ(9, brimla3_column_int(pStmt, 2));
  // A column index out of range reads NULL and records BRIMLA_RANGE.
  EXPECT_EQ(0, brimla3_column_int(pStmt, 3));
  // The accessor itself can only return 0, which is also a possible value; the connection's error
  // code is what tells the two cases apart.
  EXPECT_EQ(BRIMLA_RANGE, brimla3_errcode(h.db));
  EXPECT_EQ(nullptr, brimla3_column_name(pStmt, 3));
  // Clearing follows the same rule as binding: it is refused while the statement stands on a row
  // and accepted after a reset.
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_clear_bindings(pStmt));
  EXPECT_EQ(BRIMLA_OK, brimla3_reset(pStmt));
  EXPECT_EQ(BRIMLA_OK, brimla3_clear_bindings(pStmt));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(BRIMLA_NULL, brimla3_column_type(pStmt, 0));
  brimla3_finalize(pStmt);
}

TEST(Connection, CloseRefusedWhileStatementsRemain) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT 1", -1, &pStmt, nullptr));
  // A refused close leaves the connection open. Its message can still be read, the statement can
  // still be finalised, and a second close then succeeds.
  EXPECT_EQ(BRIMLA_BUSY, brimla3_close(db));
  EXPECT_STREQ("Unable to close due to unfinalised statements", brimla3_errmsg(db));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pStmt));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(nullptr));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  // Calls on a null statement do not crash: step reports misuse, the two counts are 0, and the
  // statement counts as expired. Finalising null, just above, is a success.
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_step(nullptr));
  EXPECT_EQ(0, brimla3_column_count(nullptr));
  EXPECT_EQ(0, brimla3_data_count(nullptr));
  EXPECT_NE(0, brimla3_expired(nullptr));
}

TEST(Step, RunTimeErrorCodesOfPlainAndTextKeepingStatements) {
  DbHandle h(":memory:");
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE u(a UNIQUE); INSERT INTO u VALUES(1)"));
  brimla3_stmt *pPlain = nullptr;
  brimla3_stmt *pKeep = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare(h.db, "INSERT INTO u VALUES(1)", -1, &pPlain, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "INSERT INTO u VALUES(1)", -1, &pKeep, nullptr));
  // A statement from plain prepare reports only a general error from step, and the reset that
  // follows gives the real reason. The one from prepare_v2 returns the constraint code directly
  // from step.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_step(pPlain));
  EXPECT_EQ(BRIMLA_CONSTRAINT, brimla3_reset(pPlain));
  EXPECT_EQ(BRIMLA_CONSTRAINT, brimla3_step(pKeep));
  EXPECT_EQ(BRIMLA_CONSTRAINT, brimla3_errcode(h.db));
  // Finalise repeats the error of the last run when no reset came between. The plain statement was
  // already reset, so its finalise returns OK.
  EXPECT_EQ(BRIMLA_CONSTRAINT, brimla3_finalize(pKeep));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pPlain));
}

TEST(Step, DropWhileAnotherStatementReadsFailsAndKeepsTheTable) {
  DbHandle h(":memory:");
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(a); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"));
  brimla3_stmt *pRead = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT a FROM t", -1, &pRead, nullptr));
  // The statement is left standing on its first row, so its read of t is still open when the DROP
  // is tried.
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pRead));
  EXPECT_EQ(BRIMLA_LOCKED, h.exec("DROP TABLE t"));
  EXPECT_STREQ("database table is locked", brimla3_errmsg(h.db));
  // The failed statement took its schema-table changes back with it.
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pRead));
  // The open scan goes on with the second row as if the DROP had never been tried.
  EXPECT_EQ(2, brimla3_column_int(pRead, 0));
  brimla3_finalize(pRead);
  EXPECT_EQ((std::vector<std::string>{"1"}),
            queryRows(h.db, "SELECT count(*) FROM brimla_master WHERE name='t'"));
  EXPECT_EQ((std::vector<std::string>{"2"}), queryRows(h.db, "SELECT count(*) FROM t"));
  // With the reader finalised the lock is gone, and the same statement now succeeds.
  EXPECT_EQ(BRIMLA_OK, h.exec("DROP TABLE t"));
}

// pArg is the vector passed at registration. Storing into a std::string copies the text, so the
// test does not depend on how long zSql stays valid.
void traceHook(void *pArg, const char *zSql) { ((std::vector<std::string> *)pArg)->push_back(zSql); }
// The time argument is ignored because it changes from run to run; only the text is compared.
void profileHook(void *pArg, const char *zSql, brimla3_uint64) {
  ((std::vector<std::string> *)pArg)->push_back(zSql);
}

// A scan through an index goes on from where it was after another statement
// of the connection changed that same index (the scan's cursor saved its
// position as a key and seeks it again).
TEST(Step, IndexScanContinuesAfterAnotherStatementChangesTheIndex) {
  // The changes fall on different sides of the scan's position. A 0 lies before the range and must
  // not show up; deleting the row just returned must neither skip nor repeat a neighbour, so 7
  // follows 6; 6.5 lies just ahead and must be picked up. The equality case must not return 4
  // twice, and the descending scan must stop at 5 once the smaller rows are gone.
  struct Case {
    const char *zScan;
    const char *zChange;  // run after the first row
    const char *zRows;
  } cases[] = {
      {"SELECT x FROM t WHERE x > 5", "INSERT INTO t VALUES(0)", "6 7 8"},
      {"SELECT x FROM t WHERE x > 5", "DELETE FROM t WHERE x = 6", "6 7 8"},
      {"SELECT x FROM t WHERE x > 5", "INSERT INTO t VALUES(6.5)", "6 6.5 7 8"},
      {"SELECT x FROM t WHERE x = 4", "INSERT INTO t VALUES(0)", "4"},
      {"SELECT x FROM t ORDER BY x DESC", "DELETE FROM t WHERE x < 5", "8 7 6 5"},
  };
  for (const Case &c : cases) {
    DbHandle h(":memory:");
    // Two rows are doubled twice: 1 and 2 add 3 and 4, then those four add 5 to 8. The table
    // therefore holds 1 to 8 in every case.
    ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(x); CREATE INDEX tx ON t(x);"
                                "INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"
                                "INSERT INTO t SELECT x + 2 FROM t; INSERT INTO t SELECT x + 4 FROM t"));
    brimla3_stmt *pStmt = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, c.zScan, -1, &pStmt, nullptr));
    std::string seen;
    // The bound of 20 is above any correct row count here, so a scan that loses its place and
    // starts over ends as a wrong result instead of a hang.
    for (int n = 0; n < 20 && brimla3_step(pStmt) == BRIMLA_ROW; n++) {
      seen += (seen.empty() ? "" : " ") + std::string((const char *)brimla3_column_text(pStmt, 0));
      // The change runs once, between two steps, while the scan is still open on the index.
      if (n == 0) {
        EXPECT_EQ(BRIMLA_OK, h.exec(c.zChange)) << brimla3_errmsg(h.db);
      }
    }
    EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pStmt));
    EXPECT_EQ(c.zRows, seen) << c.zScan << " / " << c.zChange;
  }
}

TEST(Hooks, TraceAndProfileSeeEachStatementsOwnText) {
  DbHandle h(":memory:");
  std::vector<std::string> traced, profiled;
  brimla3_trace(h.db, traceHook, &traced);
  brimla3_profile(h.db, profileHook, &profiled);
  // The extra blanks and the newline between the statements are deliberate: each reported text
  // starts at its first word and keeps its own semicolon, and the last one has none to keep.
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(a);  INSERT INTO t VALUES(1);\n SELECT a FROM t"));
  std::vector<std::string> want = {"CREATE TABLE t(a);", "INSERT INTO t VALUES(1);",
                                   "SELECT a FROM t"};
  // Statements generated inside CREATE TABLE are not traced on their own.
  EXPECT_EQ(want, traced);
  EXPECT_EQ(want, profiled);
  // Setting a hook returns the argument of the one it replaces. Passing null also removes the
  // hooks before the vectors are destroyed; h was declared first, so its connection closes after
  // they are gone.
  EXPECT_EQ(&traced, brimla3_trace(h.db, nullptr, nullptr));
  EXPECT_EQ(&profiled, brimla3_profile(h.db, nullptr, nullptr));
}

TEST(Connection, EveryResultCodeHasItsMessage) {
  const char *azMsg[] = {"not an error",
                         "SQL logic error or missing database",
                         "unknown error",
                         "access permission denied",
                         "callback requested query abort",
                         "database is locked",
                         "database table is locked",
                         "out of memory",
                         "attempt to write a readonly database",
                         "interrupted",
                         "disk I/O error",
                         "database disk image is malformed",
                         "unknown error",
                         "database or disk is full",
                         "unable to open database file",
                         "unknown error",
                         "table contains no data",
                         "database schema has changed",
                         "String or BLOB exceeded size limit",
                         "constraint failed",
                         "datatype mismatch",
                         "library routine called out of sequence",
                         "kernel lacks large file support",
                         "authorization denied",
                         "auxiliary database format error",
                         "bind or column index out of range",
                         "file is encrypted or is not a database"};
  // The array index is the result code, so the entries have to stay in numeric order with no gaps;
  // codes 2, 12 and 15 hold their places with "unknown error".
  for (int rc = 0; rc <= BRIMLA_NOTADB; rc++) EXPECT_STREQ(azMsg[rc], brimla3_errstr(rc)) << rc;
  EXPECT_STREQ("not an error", brimla3_errstr(BRIMLA_ROW));
  EXPECT_STREQ("not an error", brimla3_errstr(BRIMLA_DONE));
  // 27 is one past the last table entry, so the lookup has to check its range. BRIMLA_ROW and
  // BRIMLA_DONE lie outside the table too but are not errors, and they share the text of code 0.
  EXPECT_STREQ("unknown error", brimla3_errstr(27));
  // Extended codes are looked up on their low byte.
  EXPECT_STREQ("disk I/O error", brimla3_errstr(BRIMLA_IOERR | (3 << 8)));
}

TEST(Connection, SickConnectionReportsAndCloses) {
  brimla3 *db = nullptr;
  EXPECT_EQ(BRIMLA_ERROR, brimla3_open_v2(":memory:", &db, BRIMLA_OPEN_READWRITE, "nosuchvfs"));
  // A failed open can still return a handle. It exists so that the error can be read from it, and
  // it has to be closed like any other.
  ASSERT_NE(nullptr, db);
  EXPECT_EQ(BRIMLA_ERROR, brimla3_errcode(db));
  EXPECT_STREQ("no such vfs: nosuchvfs", brimla3_errmsg(db));
  brimla3_stmt *pStmt = nullptr;
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_prepare_v2(db, "SELECT 1", -1, &pStmt, nullptr));
  EXPECT_EQ(nullptr, pStmt);
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_exec(db, "SELECT 1", nullptr, nullptr, nullptr));
  // The handle refuses to prepare or execute anything, yet closing it works normally.
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  // A null connection reads as out of memory. That fits the case tested further down, where an
  // open that runs out of memory leaves no handle to ask.
  EXPECT_STREQ("out of memory", brimla3_errmsg(nullptr));
  EXPECT_EQ(BRIMLA_NOMEM, brimla3_errcode(nullptr));
}

TEST(Columns, AccessorsConvertAndNameTheirColumns) {
  DbHandle h(":memory:");
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(n INTEGER, r REAL, s VARCHAR(10), b BLOB)"));
  brimla3_stmt *pIns = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &pIns,
                                          nullptr));
  brimla3_bind_int(pIns, 1, 42);
  brimla3_bind_double(pIns, 2, 2.5);
  // BRIMLA_STATIC promises that the text outlives its use, which holds for a string literal. The
  // value goes in as UTF-16 and is read back below in both encodings.
  brimla3_bind_text16(pIns, 3, u"h\u00e9", -1, BRIMLA_STATIC);
  brimla3_bind_zeroblob(pIns, 4, 3);
  ASSERT_EQ(BRIMLA_DONE, brimla3_step(pIns));
  brimla3_finalize(pIns);

  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT n, r, s, b, n + r AS sum FROM t", -1,
                                          &pStmt, nullptr));
  // The data count is 0 until a row is available, equals the number of columns while on a row, and
  // drops to 0 again after the last step.
  EXPECT_EQ(0, brimla3_data_count(pStmt));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(5, brimla3_data_count(pStmt));
  EXPECT_EQ(BRIMLA_INTEGER, brimla3_column_type(pStmt, 0));
  EXPECT_DOUBLE_EQ(42.0, brimla3_column_double(pStmt, 0));
  EXPECT_STREQ("2.5", (const char *)brimla3_column_text(pStmt, 1));
  EXPECT_STREQ("h\xc3\xa9", (const char *)brimla3_column_text(pStmt, 2));
  // The same two characters measure 3 bytes in UTF-8, one for the h and two for the accented
  // letter, and 4 bytes in UTF-16. Neither count includes a terminator.
  EXPECT_EQ(3, brimla3_column_bytes(pStmt, 2));
  EXPECT_EQ(4, brimla3_column_bytes16(pStmt, 2));
  EXPECT_EQ(BRIMLA_BLOB, brimla3_column_type(pStmt, 3));
  EXPECT_EQ(3, brimla3_column_bytes(pStmt, 3));
  const unsigned char *pBlob = (const unsigned char *)brimla3_column_blob(pStmt, 3);
  ASSERT_NE(nullptr, pBlob);
  // The OR of the three bytes is zero only if each of them is zero.
  EXPECT_EQ(0, pBlob[0] | pBlob[1] | pBlob[2]);
  EXPECT_STREQ("INTEGER", brimla3_column_decltype(pStmt, 0));
  EXPECT_STREQ("VARCHAR(10)", brimla3_column_decltype(pStmt, 2));
  EXPECT_EQ(nullptr, brimla3_column_decltype(pStmt, 4));  // an expression has none
  EXPECT_STREQ("sum", brimla3_column_name(pStmt, 4));
  // Eight bytes cover three UTF-16 units and the two-byte terminator, so the comparison also
  // proves that the name ends there.
  EXPECT_EQ(0, memcmp(u"sum", brimla3_column_name16(pStmt, 4), 8));
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pStmt));
  EXPECT_EQ(0, brimla3_data_count(pStmt));
  brimla3_finalize(pStmt);
}

TEST(Bind, TransferBindingsNeedsEqualCounts) {
  DbHandle h(":memory:");
  brimla3_stmt *pA = nullptr, *pB = nullptr, *pC = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT ?, ?", -1, &pA, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT ? || ?", -1, &pB, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT ?", -1, &pC, nullptr));
  brimla3_bind_text(pA, 1, "x", -1, BRIMLA_STATIC);
  brimla3_bind_text(pA, 2, "y", -1, BRIMLA_STATIC);
  // pC has one parameter and pA two, so the call fails. It must leave pA's values in place,
  // because the next transfer still needs them.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_transfer_bindings(pA, pC));
  EXPECT_EQ(BRIMLA_OK, brimla3_transfer_bindings(pA, pB));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pB));
  // pB joins its two parameters, so "xy" shows that both values arrived and kept their order.
  EXPECT_STREQ("xy", (const char *)brimla3_column_text(pB, 0));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pA));
  EXPECT_EQ(BRIMLA_NULL, brimla3_column_type(pA, 0));  // moved away
  brimla3_finalize(pA);
  brimla3_finalize(pB);
  brimla3_finalize(pC);
}

// ---- exec and get_table ---------------------------------------------------------

struct Collected {
  std::vector<std::string> rows;
  // Negative means never abort. Otherwise it is the number of rows that may pass before collectRow
  // asks to stop.
  int abortAfter = -1;
};
// Formats one row as "name=value" pairs joined by a bar, such as "b=2|c=NULL". The whole value
// array may be null, when exec reports only the names of an empty result, so it is tested before
// its elements. A non-zero return makes exec stop; with abortAfter 0 the first row already gives 1
// > 0.
int collectRow(void *pArg, int nCol, char **azVal, char **azName) {
  Collected *p = (Collected *)pArg;
  std::string row;
  for (int i = 0; i < nCol; i++) {
    if (i) row += "|";
    row += std::string(azName[i]) + "=" + (azVal && azVal[i] ? azVal[i] : "NULL");
  }
  p->rows.push_back(row);
  return p->abortAfter >= 0 && (int)p->rows.size() > p->abortAfter;
}

TEST(Exec, RunsEveryStatementAndStopsAtTheFirstError) {
  DbHandle h(":memory:");
  Collected c;
  EXPECT_EQ(BRIMLA_OK, brimla3_exec(h.db, "SELECT 1 AS a; SELECT 2 AS b, NULL AS c", collectRow,
                                    &c, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2|c=NULL"}), c.rows);

  EXPECT_EQ(BRIMLA_OK, brimla3_exec(h.db, nullptr, collectRow, &c, nullptr));
  EXPECT_EQ(BRIMLA_OK, brimla3_exec(h.db, " /* only a comment */ ", collectRow, &c, nullptr));
  // Neither the null text nor the lone comment called back, so the two rows from the first call
  // are still the only ones.
  EXPECT_EQ(2u, c.rows.size());

  c.rows.clear();
  char *zErr = nullptr;
  // Statements are compiled one at a time, each after the one before it has run. The first has
  // therefore delivered its row before the syntax error is found, and the third is never reached.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_exec(h.db, "SELECT 1 AS x; SELEC 2; SELECT 3 AS y",
                                       collectRow, &c, &zErr));
  EXPECT_EQ((std::vector<std::string>{"x=1"}), c.rows);
  ASSERT_NE(nullptr, zErr);
  EXPECT_STREQ("near \"SELEC\": syntax error", zErr);
  // The message is handed to the caller, who releases it with brimla3_free.
  brimla3_free(zErr);

  // With empty_result_callbacks a query without rows reports its names once.
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE e(p, q)"));
  c.rows.clear();
  EXPECT_EQ(BRIMLA_OK, brimla3_exec(h.db, "SELECT p, q FROM e", collectRow, &c, nullptr));
  EXPECT_TRUE(c.rows.empty());
  // The setting belongs to the connection and changes the outcome of the very same query, which
  // made no callback at all just before.
  ASSERT_EQ(BRIMLA_OK, h.exec("PRAGMA empty_result_callbacks = 1"));
  EXPECT_EQ(BRIMLA_OK, brimla3_exec(h.db, "SELECT p, q FROM e", collectRow, &c, nullptr));
  EXPECT_EQ((std::vector<std::string>{"p=NULL|q=NULL"}), c.rows);

  c.rows.clear();
  c.abortAfter = 0;
  zErr = nullptr;
  EXPECT_EQ(BRIMLA_ABORT, brimla3_exec(h.db, "SELECT 1 AS x; SELECT 2 AS y", collectRow, &c,
                                       &zErr));
  // One row, not two: after the callback's refusal exec does not go on to the second statement.
  EXPECT_EQ(1u, c.rows.size());
  brimla3_free(zErr);
}

TEST(GetTable, NamesThenValues) {
  DbHandle h(":memory:");
  char **azResult = nullptr;
  int nRow = -1, nCol = -1;
  char *zErr = nullptr;
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 'x');"
                              "INSERT INTO t VALUES(2, NULL); INSERT INTO t VALUES(3, 'z')"));
  // The result is one flat array with the column names first. Counting data rows from 0, row r and
  // column c are at (r + 1) * nCol + c: the NULL in row 1, column 1 is at 2 * 2 + 1 = 5, and 'z'
  // in row 2 at 3 * 2 + 1 = 7. nRow leaves out the names, so three rows of two columns fill eight
  // entries.
  ASSERT_EQ(BRIMLA_OK, brimla3_get_table(h.db, "SELECT a, b FROM t ORDER BY a", &azResult,
                                         &nRow, &nCol, &zErr));
  EXPECT_EQ(3, nRow);
  EXPECT_EQ(2, nCol);
  EXPECT_STREQ("a", azResult[0]);
  EXPECT_STREQ("b", azResult[1]);
  EXPECT_STREQ("1", azResult[2]);
  EXPECT_STREQ("x", azResult[3]);
  EXPECT_EQ(nullptr, azResult[5]);
  EXPECT_STREQ("z", azResult[7]);
  // The array and its strings are released together by the matching function, not by brimla3_free.
  // A null array is accepted.
  brimla3_free_table(azResult);
  brimla3_free_table(nullptr);

  // One array can hold only one row width. The second query has two columns after a first with
  // one, so the call fails and returns a message for the caller to free.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_get_table(h.db, "SELECT 1; SELECT 1, 2", &azResult, &nRow,
                                            &nCol, &zErr));
  ASSERT_NE(nullptr, zErr);
  EXPECT_STREQ("brimla3_get_table() called with two or more incompatible queries", zErr);
  brimla3_free(zErr);
}

// ---- Schema: loading, changes by another connection -----------------------------

TEST(Schema, ManyTablesSurviveReopen) {
  TempDir dir;
  std::string path = dir.path("many.db");
  {
    // The inner scope closes this connection, so the next one has to rebuild the whole schema from
    // the file instead of finding it in memory.
    DbHandle h(path);
    std::string sql = "BEGIN;";
    for (int i = 0; i < 100; i++) {
      sql += "CREATE TABLE t" + std::to_string(i) + "(a INTEGER PRIMARY KEY, b" +
             std::to_string(i) + " TEXT);";
    }
    sql += "COMMIT;";
    ASSERT_EQ(BRIMLA_OK, h.exec(sql.c_str())) << brimla3_errmsg(h.db);
  }
  DbHandle h(path);
  EXPECT_EQ((std::vector<std::string>{"100"}),
            queryRows(h.db, "SELECT count(*) FROM brimla_master WHERE type='table'"));
  brimla3_stmt *pStmt = nullptr;
  // The table created last is looked up, and its column name carries its number, so a definition
  // paired with the wrong table would be noticed.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT b99 FROM t99", -1, &pStmt, nullptr));
  EXPECT_STREQ("b99", brimla3_column_name(pStmt, 0));
  EXPECT_STREQ("TEXT", brimla3_column_decltype(pStmt, 0));
  brimla3_finalize(pStmt);
}

TEST(Schema, TextKeepingStatementRecompilesAfterAnotherConnectionsChange) {
  TempDir dir;
  std::string path = dir.path("change.db");
  DbHandle h1(path);
  DbHandle h2(path);
  ASSERT_EQ(BRIMLA_OK, h1.exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  brimla3_stmt *pKeep = nullptr;
  brimla3_stmt *pPlain = nullptr;
  // The star makes the recompilation visible: the statement has one column when prepared and two
  // after the other connection has replaced the table.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h1.db, "SELECT * FROM t", -1, &pKeep, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare(h1.db, "SELECT * FROM t", -1, &pPlain, nullptr));

  ASSERT_EQ(BRIMLA_OK, h2.exec("DROP TABLE t; CREATE TABLE t(x, y); INSERT INTO t VALUES(2, 3)"));

  // The text-keeping statement compiles again and sees the new table.
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pKeep));
  EXPECT_EQ(2, brimla3_column_count(pKeep));
  EXPECT_EQ(3, brimla3_column_int(pKeep, 1));
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pKeep));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pKeep));

  // The plain one fails and tells why at finalise.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_step(pPlain));
  // As with constraint errors, step of a plain statement gives only the general code, and finalise
  // supplies the specific one. It keeps no text, so it cannot be compiled again.
  EXPECT_EQ(BRIMLA_SCHEMA, brimla3_finalize(pPlain));
  EXPECT_STREQ("database schema has changed", brimla3_errmsg(h1.db));
}

TEST(Schema, StatementsExpiredBeforeTheirFirstStep) {
  DbHandle h(":memory:");
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(a); INSERT INTO t VALUES(4)"));
  brimla3_stmt *pKeep = nullptr;
  brimla3_stmt *pPlain = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT a FROM t", -1, &pKeep, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare(h.db, "SELECT a FROM t", -1, &pPlain, nullptr));
  // A new index expires every statement of the connection.
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE INDEX i ON t(a)"));
  // The flag is already set before any step, so a caller can find out that a statement is stale
  // without running it.
  EXPECT_NE(0, brimla3_expired(pKeep));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pKeep));
  EXPECT_EQ(4, brimla3_column_int(pKeep, 0));
  // The step recompiled the statement without the caller's help, which clears the flag; the text
  // kept for that purpose is unchanged.
  EXPECT_EQ(0, brimla3_expired(pKeep));
  EXPECT_STREQ("SELECT a FROM t", brimla3_sql(pKeep));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pKeep));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_step(pPlain));
  // Reset reports the reason and takes the error away with it, so the finalise after it returns
  // OK.
  EXPECT_EQ(BRIMLA_SCHEMA, brimla3_reset(pPlain));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pPlain));
}

struct BusyState {
  brimla3 *pHolder;    // the connection holding the lock
  // The count passed at each call, in order, so the test can check the sequence as well as the
  // number of calls.
  std::vector<int> counts;
};
// Counts start at 0, so a count of 2 is the third call. It then commits on the holding connection,
// which frees the lock from inside the waiting statement's step. The non-zero return asks for
// another try each time, so the wait ends only because of that commit.
int busyReleaseOnThirdCall(void *pArg, int count) {
  BusyState *p = (BusyState *)pArg;
  p->counts.push_back(count);
  if (count == 2) brimla3_exec(p->pHolder, "COMMIT", nullptr, nullptr, nullptr);
  return 1;
}

TEST(Busy, HandlerRetriesAndTimeoutGivesUp) {
  TempDir dir;
  std::string path = dir.path("busy.db");
  DbHandle h1(path);
  DbHandle h2(path);
  ASSERT_EQ(BRIMLA_OK, h1.exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
  brimla3_stmt *pStmt = nullptr;
  // This has to be prepared before the lock is taken: compiling needs the schema, and the third
  // connection below shows that it cannot be read once the lock is held.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h2.db, "SELECT count(*) FROM t", -1, &pStmt, nullptr));
  ASSERT_EQ(BRIMLA_OK, h1.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES(2)"));

  // The schema of a third connection cannot be read now.
  {
    DbHandle h3(path);
    brimla3_stmt *pOther = nullptr;
    // Opening the file worked and the conflict appears only at the first prepare, which is when
    // the schema is read.
    EXPECT_EQ(BRIMLA_BUSY, brimla3_prepare_v2(h3.db, "SELECT * FROM t", -1, &pOther, nullptr));
    EXPECT_STREQ("database is locked", brimla3_errmsg(h3.db));
    EXPECT_EQ(nullptr, pOther);
  }

  // No handler: busy at once, and the statement can be stepped again.
  EXPECT_EQ(BRIMLA_BUSY, brimla3_step(pStmt));
  // Being busy does not use the statement up: it can be stepped again with no reset in between.
  EXPECT_EQ(BRIMLA_BUSY, brimla3_step(pStmt));

  // A timeout waits about that long, then gives up.
  brimla3_busy_timeout(h2.db, 30);
  EXPECT_EQ(BRIMLA_BUSY, brimla3_step(pStmt));

  // A handler is called with 0, 1, 2, ... until the lock goes away.
  BusyState state{h1.db, {}};
  // The handler takes the place of the timeout set above.
  brimla3_busy_handler(h2.db, busyReleaseOnThirdCall, &state);
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  // The second row was inserted in the exclusive transaction and is visible only because the
  // handler committed it before the retry.
  EXPECT_EQ(2, brimla3_column_int(pStmt, 0));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), state.counts);
  brimla3_finalize(pStmt);
  // The handler points at state, which is destroyed before h2 closes its connection, so it is
  // removed first.
  brimla3_busy_handler(h2.db, nullptr, nullptr);
}

TEST(Schema, SharedCacheSharesTheCatalogueAndLocksIt) {
  TempDir dir;
  std::string path = dir.path("shared.db");
  // Sharing has to be on before the connections are opened, which is why the handles live in a
  // scope after this call.
  ASSERT_EQ(BRIMLA_OK, brimla3_enable_shared_cache(1));
  {
    DbHandle a(path);
    DbHandle b(path);
    ASSERT_EQ(BRIMLA_OK, a.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)"));
    EXPECT_EQ((std::vector<std::string>{"1"}), queryRows(b.db, "SELECT x FROM t"));
    // While one connection changes the schema, the other cannot compile.
    ASSERT_EQ(BRIMLA_OK, a.exec("BEGIN; CREATE TABLE u(y)"));
    brimla3_stmt *pStmt = nullptr;
    // The code is BRIMLA_LOCKED, not BRIMLA_BUSY: the conflict is between two users of one shared
    // cache, not over a lock on the file. The message names the database whose schema is held.
    EXPECT_EQ(BRIMLA_LOCKED, brimla3_prepare_v2(b.db, "SELECT x FROM t", -1, &pStmt, nullptr));
    EXPECT_STREQ("database schema is locked: main", brimla3_errmsg(b.db));
    EXPECT_EQ(nullptr, pStmt);
    ASSERT_EQ(BRIMLA_OK, a.exec("COMMIT"));
    EXPECT_EQ(BRIMLA_OK, b.exec("DROP TABLE u"));
    // The table was dropped through b, and a learns of it at its next compile.
    EXPECT_EQ(BRIMLA_ERROR, a.exec("SELECT * FROM u"));
    EXPECT_STREQ("no such table: u", brimla3_errmsg(a.db));
  }
  // The setting outlives the connections, so it is switched off again for the tests that follow.
  brimla3_enable_shared_cache(0);
}

// Two threads, each with its own connection on one shared cache, write and
// read the same file at once: the B-tree mutexes held for every step keep
// the shared pages whole, and the table locks turn conflicts into retries.
TEST(Schema, SharedCacheConnectionsInTwoThreads) {
  TempDir dir;
  const std::string path = dir.path("threads.db");
  ASSERT_EQ(BRIMLA_OK, brimla3_enable_shared_cache(1));
  {
    DbHandle setup(path);
    ASSERT_EQ(BRIMLA_OK, setup.exec("CREATE TABLE t0(x, y); CREATE TABLE t1(x, y)"));
    constexpr int kRows = 400;
    // Runs zSql until it is not refused by a lock; the final code.
    auto runUnlocked = [](brimla3 *db, const std::string &sql) {
      int rc;
      // Either refusal can come up while the other thread is working, and neither is a failure:
      // the same statement is tried again after giving up the processor. Any other code ends the
      // loop and, unless it is BRIMLA_OK, is reported with its message.
      while ((rc = brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) == BRIMLA_LOCKED ||
             rc == BRIMLA_BUSY) {
        std::this_thread::yield();
      }
      if (rc != BRIMLA_OK) ADD_FAILURE() << sql << ": " << brimla3_errmsg(db);
      return rc;
    };
    // Each thread opens its own connection and counts its failures instead of asserting. Thread 0
    // writes t0 and reads t1, thread 1 the reverse, so they share pages of one cache while every
    // table has a single writer.
    auto writer = [&](int id, int *pFailures) {
      brimla3 *db = nullptr;
      if (brimla3_open(path.c_str(), &db) != BRIMLA_OK) {
        ++*pFailures;
        return;
      }
      const std::string own = "t" + std::to_string(id);
      const std::string other = "t" + std::to_string(1 - id);
      for (int i = 0; i < kRows; i++) {
        // The 300 random bytes per row make each table grow over many pages, roughly 120000 bytes
        // for 400 rows, so both threads keep changing the tree structure.
        const std::string row = std::to_string(i) + ", randomblob(300)";
        if (runUnlocked(db, "INSERT INTO " + own + " VALUES(" + row + ")") != BRIMLA_OK) {
          ++*pFailures;
        }
        // Reads of the other table happen at i = 0, 16, 32 and so on up to 384, which is 25 times
        // per thread.
        if (i % 16 == 0 && runUnlocked(db, "SELECT count(*) FROM " + other) != BRIMLA_OK) {
          ++*pFailures;
        }
      }
      if (brimla3_close(db) != BRIMLA_OK) ++*pFailures;
    };
    // Each thread writes only its own element, and the values are read after both joins, so no
    // further locking is needed.
    int failures[2] = {0, 0};
    std::thread a(writer, 0, &failures[0]);
    std::thread b(writer, 1, &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ(0, failures[0]);
    EXPECT_EQ(0, failures[1]);
    // The full counts show that no insert was lost or doubled by the retries; the integrity check
    // then looks at the page structure itself.
    EXPECT_EQ((std::vector<std::string>{"400|400"}),
              queryRows(setup.db, "SELECT (SELECT count(*) FROM t0), (SELECT count(*) FROM t1)"));
    EXPECT_EQ((std::vector<std::string>{"ok"}), queryRows(setup.db, "PRAGMA integrity_check"));
  }
  brimla3_enable_shared_cache(0);
}

TEST(Schema, AttachedDatabasesLoadTheirSchemaAndMustShareTheEncoding) {
  TempDir dir;
  {
    DbHandle other(dir.path("other.db"));
    ASSERT_EQ(BRIMLA_OK, other.exec("CREATE TABLE o(x); INSERT INTO o VALUES(7);"
                                    "CREATE VIEW ov AS SELECT x + 1 AS y FROM o"));
  }
  {
    brimla3 *db16 = nullptr;
    std::string path16 = dir.path("utf16.db");
    // Widens the path byte by byte, which is right only as long as the path is plain ASCII.
    std::u16string name16(path16.begin(), path16.end());
    ASSERT_EQ(BRIMLA_OK, brimla3_open16(name16.c_str(), &db16));
    // The encoding is fixed in the file once something is written to it, so a table is created
    // before closing. An empty file would leave the later ATTACH nothing to compare.
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db16, "CREATE TABLE w(z)", nullptr, nullptr, nullptr));
    brimla3_close(db16);
  }
  DbHandle h(dir.path("main.db"));
  std::string attach = "ATTACH '" + dir.path("other.db") + "' AS aux";
  ASSERT_EQ(BRIMLA_OK, h.exec(attach.c_str())) << brimla3_errmsg(h.db);
  EXPECT_EQ((std::vector<std::string>{"7"}), queryRows(h.db, "SELECT x FROM o"));
  // The view adds 1 to the 7 stored in o. It was defined without a database name, and its table is
  // found in aux.
  EXPECT_EQ((std::vector<std::string>{"8"}), queryRows(h.db, "SELECT y FROM aux.ov"));
  ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE aux.t2(a)"));
  EXPECT_EQ(BRIMLA_ERROR, h.exec("CREATE TEMP TABLE aux.t3(a)"));
  EXPECT_STREQ("temporary table name must be unqualified", brimla3_errmsg(h.db));
  // No table t exists in main, yet the message is about the database: the rule that a view may not
  // reach into another database is applied before the table is looked up.
  EXPECT_EQ(BRIMLA_ERROR, h.exec("CREATE VIEW aux.v2 AS SELECT * FROM main.t"));
  EXPECT_STREQ("view v2 cannot reference objects in database main", brimla3_errmsg(h.db));

  std::string attach16 = "ATTACH '" + dir.path("utf16.db") + "' AS w16";
  EXPECT_EQ(BRIMLA_ERROR, h.exec(attach16.c_str()));
  EXPECT_STREQ("attached databases must use the same text encoding as main database",
               brimla3_errmsg(h.db));
  // Detached, its objects are gone; attached again, they are read back.
  ASSERT_EQ(BRIMLA_OK, h.exec("DETACH aux"));
  // t2 was created in aux, so the name no longer resolves once that database is detached. It was
  // stored in the file, and the second ATTACH brings it back, still empty.
  EXPECT_EQ(BRIMLA_ERROR, h.exec("SELECT * FROM t2"));
  ASSERT_EQ(BRIMLA_OK, h.exec(attach.c_str()));
  EXPECT_EQ((std::vector<std::string>{"0"}), queryRows(h.db, "SELECT count(*) FROM t2"));
}

// Meta value k of the file header lives at byte 36 + 4k, big-endian.
void patchMeta(const TempDir &dir, const std::string &name, int k, unsigned value) {
  std::string bytes = dir.read(name);
  // The header bytes are patched in place, so a file too short to hold them has to stop the helper
  // before it writes past the end.
  ASSERT_GT(bytes.size(), 100u);
  // Writes the highest byte first. With k = 2 and value 5, bytes 44 to 47 become 0, 0, 0, 5.
  for (int i = 0; i < 4; i++) bytes[36 + 4 * k + i] = (char)((value >> (24 - 8 * i)) & 0xff);
  dir.write(name, bytes);
}

TEST(Schema, UnsupportedFileFormat) {
  TempDir dir;
  std::string path = dir.path("fmt.db");
  {
    // The connection has to be closed before the file is patched, so that the next one reads the
    // changed header from the file.
    DbHandle h(path);
    ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(a)"));
  }
  patchMeta(dir, "fmt.db", 2, 5);
  DbHandle h(path);
  brimla3_stmt *pStmt = nullptr;
  // The open before this succeeded; the header value is looked at only when the first prepare
  // loads the schema.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_prepare_v2(h.db, "SELECT * FROM t", -1, &pStmt, nullptr));
  EXPECT_STREQ("unsupported file format", brimla3_errmsg(h.db));
  // The failure is not sticky in memory: it is found again on every try.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_prepare_v2(h.db, "SELECT * FROM t", -1, &pStmt, nullptr));
  EXPECT_EQ(nullptr, pStmt);
}

// ---- Out of memory ---------------------------------------------------------------

TEST(OutOfMemory, OpenPrepareStepClose) {
  TempDir dir;
  std::string path = dir.path("oom.db");
  {
    DbHandle h(path);
    ASSERT_EQ(BRIMLA_OK, h.exec("CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 'x')"));
  }
  AllocFaultLoop loop;
  // The body runs again and again under injected allocation failures, so it must cope with a
  // failure at any call and end each pass with nothing left open.
  loop.run([&](int) {
    brimla3 *db = nullptr;
    int rc = brimla3_open(path.c_str(), &db);
    // An open that runs out of memory leaves no handle, so there is nothing to close on this path.
    if (rc != BRIMLA_OK) {
      EXPECT_EQ(BRIMLA_NOMEM, rc);
      EXPECT_EQ(nullptr, db);
      return;
    }
    brimla3_stmt *pStmt = nullptr;
    rc = brimla3_prepare_v2(db, "SELECT a, b FROM t", -1, &pStmt, nullptr);
    if (rc == BRIMLA_OK) {
      rc = brimla3_step(pStmt);
      EXPECT_TRUE(rc == BRIMLA_ROW || rc == BRIMLA_NOMEM) << rc;
      // Finalise is called whatever step returned. It may repeat the out-of-memory code, but the
      // statement is released either way; otherwise the close at the end would be refused.
      rc = brimla3_finalize(pStmt);
      EXPECT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << rc;
    } else {
      EXPECT_EQ(BRIMLA_NOMEM, rc);
      EXPECT_EQ(nullptr, pStmt);
    }
    {
      // The connection stays usable once memory is back.
      AllocFaultSuspend suspend;
      // pStmt can be reused here because it was either finalised or set to null above. The
      // suspension lasts until the end of the block.
      EXPECT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT b FROM t", -1, &pStmt, nullptr))
          << brimla3_errmsg(db);
      EXPECT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
      EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pStmt));
    }
    // Close runs with failures switched on again and still has to succeed, so it may not depend on
    // getting memory.
    EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  });
}

TEST(OutOfMemory, CreateTable) {
  AllocFaultLoop loop;
  loop.run([&](int) {
    brimla3 *db = nullptr;
    {
      // The open is kept free of failures, so every injected one falls in the CREATE TABLE under
      // test.
      AllocFaultSuspend suspend;
      ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
    }
    int rc = brimla3_exec(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT DEFAULT 'x')",
                          nullptr, nullptr, nullptr);
    EXPECT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << rc << " " << brimla3_errmsg(db);
    {
      AllocFaultSuspend suspend;
      // Either the table exists completely or not at all.
      std::vector<std::string> rows =
          queryRows(db, "SELECT count(*) FROM brimla_master WHERE name='t'");
      ASSERT_EQ(1u, rows.size());
      // Both branches check that the schema in memory agrees with the stored one. If the row
      // exists, the table has to accept an insert; if not, the name has to be free, with no
      // half-made table left to block it.
      if (rows[0] == "1") {
        EXPECT_EQ(BRIMLA_OK, brimla3_exec(db, "INSERT INTO t(a) VALUES(1)", nullptr, nullptr,
                                          nullptr));
      } else {
        EXPECT_EQ(BRIMLA_OK, brimla3_exec(db, "CREATE TABLE t(a)", nullptr, nullptr, nullptr));
      }
    }
    {
      AllocFaultSuspend suspend;
      EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
    }
  });
}

// Every allocation of a schema statement fails in turn: the statement either
// happened completely or not at all, and the file stays consistent.
TEST(OutOfMemory, SchemaStatements) {
  // Each probe is written to give "1" for success, whatever the direction of the change. The DROP
  // case therefore compares the count with 0, which also requires the index behind the UNIQUE
  // column to be gone.
  struct Case {
    const char *zSetup;
    const char *zSql;
    const char *zProbe;  // a count that is "1" when zSql took effect
  } cases[] = {
      {"CREATE TABLE t(a UNIQUE, b); INSERT INTO t VALUES(1, 2)", "DROP TABLE t",
       "SELECT count(*) = 0 FROM brimla_master"},
      {"CREATE TABLE t(a, b)", "CREATE VIEW v AS SELECT a, b AS c FROM t WHERE a > 0",
       "SELECT count(*) FROM brimla_master WHERE name = 'v'"},
      {"CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 2)", "CREATE TABLE s AS SELECT * FROM t",
       "SELECT count(*) FROM brimla_master WHERE name = 's'"},
  };
  for (const Case &c : cases) {
    AllocFaultLoop loop;
    loop.run([&](int) {
      brimla3 *db = nullptr;
      {
        AllocFaultSuspend suspend;
        ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
        // The setup runs with failures suspended, so each pass starts from the same complete
        // schema.
        ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, c.zSetup, nullptr, nullptr, nullptr));
      }
      int rc = brimla3_exec(db, c.zSql, nullptr, nullptr, nullptr);
      EXPECT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << c.zSql << ": " << brimla3_errmsg(db);
      {
        AllocFaultSuspend suspend;
        std::vector<std::string> done = queryRows(db, c.zProbe);
        // Stricter than in the test above: the return code has to match the outcome. An
        // out-of-memory result with the change in place would fail here, and so would a success
        // without it.
        EXPECT_EQ(std::vector<std::string>{rc == BRIMLA_OK ? "1" : "0"}, done) << c.zSql;
        EXPECT_EQ(std::vector<std::string>{"ok"}, queryRows(db, "PRAGMA integrity_check"));
        // Whatever happened, doing it (again) now works or fails cleanly.
        brimla3_exec(db, c.zSql, nullptr, nullptr, nullptr);
        // Holds on both paths: after a failure the second run makes the change, and after a
        // success it is rejected and leaves the first result standing.
        EXPECT_EQ(std::vector<std::string>{"1"}, queryRows(db, c.zProbe)) << c.zSql;
        EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
      }
    });
  }
}

}  // namespace
