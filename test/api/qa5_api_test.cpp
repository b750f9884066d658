// Public-interface probes of blob handles, the authorizer, user functions
// and the UTF-16 entry points, used the way an embedding program uses them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/sql_text.h"

namespace {

// Holds one private in-memory database for the length of a test, so nothing carries over between
// tests. The tests register their callbacks on it or open handles against it, then compare the
// text that rows() gives. The destructor expects the close to succeed, and an open blob handle
// makes a close answer BUSY, so each test built on this type also checks that it released what it
// opened. A test must therefore finalize its statements and close its blobs before its end.
struct Db {
  brimla3 *db = nullptr;
  Db() { EXPECT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db)); }
  ~Db() { EXPECT_EQ(BRIMLA_OK, brimla3_close(db)); }
  int exec(const std::string &sql) { return brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  // ASSERT_EQ returns from this helper only, not from the calling test: a failed setup statement
  // is recorded with its SQL and message, and the test goes on. The assertion also forces the void
  // return type.
  void ok(const std::string &sql) { ASSERT_EQ(BRIMLA_OK, exec(sql)) << sql << ": " << brimla3_errmsg(db); }
  // Every row, columns separated by '|', rows by ';' (or "error: ...").
  std::string rows(const std::string &sql) { return sqlRowsText(db, sql); }
};

// ---- blob handles ----

TEST(Qa5Blob, HandlesInTransactionsAndUnderChanges) {
  Db h;
  h.ok("CREATE TABLE t(id INTEGER PRIMARY KEY, b); INSERT INTO t VALUES(1, x'0102030405');"
       "INSERT INTO t VALUES(2, zeroblob(5000))");
  brimla3_blob *p = nullptr;
  // read-only handle refuses writes
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 0, &p));
  char c = 9;
  EXPECT_EQ(BRIMLA_READONLY, brimla3_blob_write(p, &c, 1, 0));
  EXPECT_EQ("0102030405", h.rows("SELECT hex(b) FROM t WHERE id=1"));
  EXPECT_EQ(BRIMLA_READONLY, brimla3_blob_close(p));  // the last access's failure
  // rowid alias column
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_open(h.db, "main", "t", "id", 1, 0, &p));
  // Before this open p still held the address of the handle closed above, so null shows that a
  // failed open overwrites the output pointer.
  EXPECT_EQ(nullptr, p);
  // null database name searches all
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, nullptr, "t", "b", 2, 1, &p));
  std::vector<char> big(5000, 'a');
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, big.data(), 5000, 0));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  // If every byte is now 'a', the replace leaves empty text and the second column is 0 + 5000 =
  // 5000. The first column shows that writing through a handle keeps the value's size.
  EXPECT_EQ("5000|5000", h.rows("SELECT length(b), length(replace(CAST(b AS TEXT),'a','')) + 5000 FROM t WHERE id=2"));
  // Write inside a transaction, then roll back.
  h.ok("BEGIN");
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 1, &p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "zz", 2, 0));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  // 'z' is 0x7A, so two bytes at offset 0 turn 01 02 into 7A 7A and leave the other three alone.
  // The change is visible inside the transaction before any commit.
  EXPECT_EQ("7A7A030405", h.rows("SELECT hex(b) FROM t WHERE id=1"));
  h.ok("ROLLBACK");
  EXPECT_EQ("0102030405", h.rows("SELECT hex(b) FROM t WHERE id=1"));
  // Handle open in explicit transaction; ROLLBACK while it is open.
  h.ok("BEGIN");
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 1, &p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "q", 1, 4));
  // The open handle counts as a running statement, so the rollback is refused and the transaction
  // goes on. That is why the handle still reads back the 'q' it wrote at offset 4, the last of the
  // five bytes.
  EXPECT_EQ(BRIMLA_ERROR, h.exec("ROLLBACK"));
  EXPECT_STREQ("cannot rollback transaction - SQL statements in progress", brimla3_errmsg(h.db));
  char buf[5];
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p, buf, 5, 0));
  EXPECT_EQ('q', buf[4]);
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  // Closing the handle doesn't end the explicit transaction. The ROLLBACK refused before can now
  // run, and it undoes the 'q'.
  EXPECT_EQ(0, brimla3_get_autocommit(h.db));
  h.ok("ROLLBACK");
  EXPECT_EQ("0102030405", h.rows("SELECT hex(b) FROM t WHERE id=1"));
  // Temp table.
  h.ok("CREATE TEMP TABLE tt(x); INSERT INTO tt VALUES('abc')");
  // The table has no key column of its own, so its first row gets rowid 1. Text can be opened like
  // a blob: one byte at offset 1 makes abc into aXc.
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "temp", "tt", "x", 1, 1, &p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "X", 1, 1));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  EXPECT_EQ("aXc", h.rows("SELECT x FROM tt"));
  // no such table
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_open(h.db, "main", "nosuch", "x", 1, 0, &p));
  EXPECT_STREQ("no such table: main.nosuch", brimla3_errmsg(h.db));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_open(h.db, "main", "t", "b", 99, 0, &p));
  EXPECT_STREQ("no such rowid: 99", brimla3_errmsg(h.db));
  // Update another row while a handle is open, then read.
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 0, &p));
  // The handle sits on row 1 and this changes row 2 only, yet the handle is lost. The read is
  // tried twice to show that the abort is lasting and not cleared by reporting it.
  h.ok("UPDATE t SET b=x'00' WHERE id=2");
  // Any change of the table moves its cursors off their rows.
  EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_read(p, buf, 5, 0));
  EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_read(p, buf, 5, 0));
  // An aborted handle closes with OK, unlike the refused write at the top of the test, whose
  // READONLY came back from the close.
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  // Insert into the table while open (balance may move the row).
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 1, &p));
  for (int i = 0; i < 50; i++) h.ok("INSERT INTO t(b) VALUES(zeroblob(300))");
  EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_write(p, "Q", 1, 0));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  EXPECT_EQ("0102030405", h.rows("SELECT hex(b) FROM t WHERE id=1"));
  EXPECT_EQ("ok", h.rows("PRAGMA integrity_check"));
}

// ---- functions ----

void fnEcho(brimla3_context *ctx, int, brimla3_value **argv) {
  brimla3_result_value(ctx, argv[0]);
}
// Returns the small number that was packed into the user-data pointer at registration. The tests
// register this one function under many names, argument counts and encodings with different
// numbers, so the result tells which registration the lookup chose.
void fnEnc(brimla3_context *ctx, int, brimla3_value **) {
  brimla3_result_int(ctx, (int)(intptr_t)brimla3_user_data(ctx));
}
// The length is in bytes, not characters: 4 bytes are the two units 00 'h' and 00 'i'. No
// terminator is needed when the length is given.
void fnText16be(brimla3_context *ctx, int, brimla3_value **) {
  static const char z[] = {0, 'h', 0, 'i'};
  brimla3_result_text16be(ctx, z, 4, BRIMLA_TRANSIENT);
}
// With length -1 the text runs to a zero unit, which is the last pair of bytes. A single zero byte
// doesn't end it, since each letter here already has one as its high half.
void fnText16le(brimla3_context *ctx, int, brimla3_value **) {
  static const char z[] = {'h', 0, 'i', 0, 0, 0};
  brimla3_result_text16le(ctx, z, -1, BRIMLA_TRANSIENT);
}
// The argument picks one way of failing. Case 2 cuts the message to 4 bytes, so "boomxx" gives
// "boom". Case 7 depends on the order of its calls: the later code replaces the error code but
// leaves the message "first" in place.
void fnErr(brimla3_context *ctx, int, brimla3_value **argv) {
  int k = brimla3_value_int(argv[0]);
  if (k == 1) brimla3_result_error(ctx, "boom", -1);
  if (k == 2) brimla3_result_error(ctx, "boomxx", 4);
  if (k == 3) brimla3_result_error_code(ctx, BRIMLA_CONSTRAINT);
  if (k == 4) brimla3_result_error_nomem(ctx);
  if (k == 5) brimla3_result_error_toobig(ctx);
  if (k == 6) { static const char z[] = {'e', 0, 'r', 0, 0, 0}; brimla3_result_error16(ctx, z, -1); }
  if (k == 7) { brimla3_result_error(ctx, "first", -1); brimla3_result_error_code(ctx, BRIMLA_PERM); }
}
// Counts destructor calls for fnAux. It is shared by the whole program, so a test sets it to 0
// before each query it measures.
int auxDeletes = 0;
void auxDel(void *p) { auxDeletes++; brimla3_free(p); }
// Answers 1 if data stored by an earlier call is still attached to argument 0, otherwise 0 after
// attaching a new block. The block then belongs to the library, which releases it through auxDel;
// that pairs brimla3_free with the brimla3_malloc used here.
void fnAux(brimla3_context *ctx, int, brimla3_value **argv) {
  void *p = brimla3_get_auxdata(ctx, 0);
  brimla3_result_int(ctx, p ? 1 : 0);
  if (!p) {
    void *m = brimla3_malloc(8);
    brimla3_set_auxdata(ctx, 0, m, auxDel);
  }
  (void)argv;
}
// The first call for a group allocates the context filled with zeros, so the sum needs no start
// value. The null check covers a failed allocation.
void aggStep(brimla3_context *ctx, int, brimla3_value **argv) {
  long long *s = (long long *)brimla3_aggregate_context(ctx, sizeof(long long));
  if (s) *s += brimla3_value_int64(argv[0]);
}
// Asking with size 0 returns an existing context but doesn't create one, so null means that the
// step never ran. Otherwise sum and row count are packed in one number: a sum of 6 over 3 rows
// gives 6 * 10 + 3 = 63.
void aggFinal(brimla3_context *ctx) {
  long long *s = (long long *)brimla3_aggregate_context(ctx, 0);
  if (!s) brimla3_result_text(ctx, "empty", -1, BRIMLA_STATIC);
  else brimla3_result_int64(ctx, *s * 10 + brimla3_aggregate_count(ctx));
}

TEST(Qa5Func, EncodingsErrorsAuxDataAggregatesAndReplacement) {
  Db h;
  // Registering for UTF-16 makes the text go through a conversion on its way to the function and
  // back. The é is there because it takes two bytes in UTF-8 but one unit in UTF-16, so a
  // byte-wise copy would show.
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "echo", 1, BRIMLA_UTF16, nullptr, fnEcho, nullptr, nullptr));
  EXPECT_EQ("héllo", h.rows("SELECT echo('héllo')"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "enc", 0, BRIMLA_ANY, (void *)7, fnEnc, nullptr, nullptr));
  EXPECT_EQ("7", h.rows("SELECT enc()"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "enc", 0, BRIMLA_UTF8, (void *)8, fnEnc, nullptr, nullptr));
  EXPECT_EQ("8", h.rows("SELECT enc()"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "t16be", 0, BRIMLA_UTF8, nullptr, fnText16be, nullptr, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "t16le", 0, BRIMLA_UTF8, nullptr, fnText16le, nullptr, nullptr));
  EXPECT_EQ("hi|hi|2|2", h.rows("SELECT t16be(), t16le(), length(t16be()), length(t16le())"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "err", 1, BRIMLA_UTF8, nullptr, fnErr, nullptr, nullptr));
  // A null message means that only the code is compared. The messages are read after the finalize,
  // so they must outlast the statement, and the finalize must repeat the code of the failed step.
  const struct { int k; int code; const char *msg; } errs[] = {
      {1, BRIMLA_ERROR, "boom"}, {2, BRIMLA_ERROR, "boom"}, {3, BRIMLA_CONSTRAINT, nullptr},
      {4, BRIMLA_NOMEM, "out of memory"}, {5, BRIMLA_TOOBIG, "string or blob too big"},
      {6, BRIMLA_ERROR, "er"}, {7, BRIMLA_PERM, "first"}};
  for (auto &e : errs) {
    brimla3_stmt *s = nullptr;
    std::string sql = "SELECT err(" + std::to_string(e.k) + ")";
    ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, sql.c_str(), -1, &s, nullptr));
    EXPECT_EQ(e.code, brimla3_step(s)) << e.k;
    EXPECT_EQ(e.code, brimla3_finalize(s)) << e.k;
    if (e.msg) {
      EXPECT_STREQ(e.msg, brimla3_errmsg(h.db)) << e.k;
    }
  }
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "aux", 1, BRIMLA_UTF8, nullptr, fnAux, nullptr, nullptr));
  h.ok("CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2); INSERT INTO t VALUES(3)");
  auxDeletes = 0;
  // The argument is a constant, so data attached in the first row is still there for the other
  // two: 0, 1, 1, with one release in all. With a column as argument, as in the next query, the
  // data is dropped after each row, giving three zeros and three releases.
  EXPECT_EQ("0;1;1", h.rows("SELECT aux('pattern') FROM t"));
  EXPECT_EQ(1, auxDeletes);
  auxDeletes = 0;
  EXPECT_EQ("0;0;0", h.rows("SELECT aux(x) FROM t"));
  EXPECT_EQ(3, auxDeletes);
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "mysum", 1, BRIMLA_UTF8, nullptr, nullptr, aggStep, aggFinal));
  EXPECT_EQ("63", h.rows("SELECT mysum(x) FROM t"));
  EXPECT_EQ("empty", h.rows("SELECT mysum(x) FROM t WHERE x>5"));
  // Each group has its own context. For x = 2 the sum is 2 over one row, so 2 * 10 + 1 = 21; a
  // context carried over from the group before would give a larger number.
  EXPECT_EQ("1|11;2|21;3|31", h.rows("SELECT x, mysum(x) FROM t GROUP BY x"));
  // bad parameters
  EXPECT_EQ(BRIMLA_ERROR, brimla3_create_function(h.db, "f", 128, BRIMLA_UTF8, nullptr, fnEcho, nullptr, nullptr));
  // A registration is either one plain function or a step together with a final. All three at once
  // are refused, and so is a step without its final. All three null is a valid call: it deletes
  // the definition, as done further down.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_create_function(h.db, "f", 1, BRIMLA_UTF8, nullptr, fnEcho, aggStep, aggFinal));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_create_function(h.db, "f", 1, BRIMLA_UTF8, nullptr, nullptr, aggStep, nullptr));
  EXPECT_STREQ("bad parameters", brimla3_errmsg(h.db));
  // Replace while a statement runs -> BUSY.
  brimla3_stmt *s = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT echo(x) FROM t", -1, &s, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_EQ(BRIMLA_BUSY, brimla3_create_function(h.db, "echo", 1, BRIMLA_UTF16LE, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Unable to delete/modify user-function due to active statements", brimla3_errmsg(h.db));
  EXPECT_EQ(BRIMLA_BUSY, brimla3_create_function(h.db, "echo", 1, BRIMLA_UTF16, nullptr, nullptr, nullptr, nullptr));
  // The refused deletes leave the running statement intact: it goes on to the second of the three
  // rows.
  EXPECT_EQ(BRIMLA_ROW, brimla3_step(s));
  brimla3_finalize(s);
  // Delete it, then it is gone.
  EXPECT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "echo", 1, BRIMLA_UTF16LE, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ("error: no such function: echo", h.rows("SELECT echo(1)"));
  // Prepared statement survives a replacement when not running.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT enc()", -1, &s, nullptr));
  // The statement is prepared but not yet stepped, so the replacement isn't BUSY. The step then
  // gives 9 and not 8: the statement uses the definition in force when it runs.
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "enc", 0, BRIMLA_UTF8, (void *)9, fnEnc, nullptr, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_EQ(9, brimla3_column_int(s, 0));
  brimla3_finalize(s);
}

// ---- UTF-16 ----

std::u16string u(const char *z) {
  // Widens each byte to one UTF-16 unit, which is right for ASCII only; a character of two UTF-8
  // bytes would become two units. The cast to unsigned char keeps bytes above 0x7F from being
  // sign-extended.
  std::u16string s;
  while (*z) s += (char16_t)(unsigned char)*z++;
  return s;
}

// The lengths come in bytes, so they are halved to get units. Comparing y with x instead of x with
// y reverses the order: for 'x' and 'z' the result is positive, which puts 'z' first.
int cmpRev16(void *, int n1, const void *a, int n2, const void *b) {
  std::u16string x((const char16_t *)a, n1 / 2), y((const char16_t *)b, n2 / 2);
  return y.compare(x);
}

TEST(Qa5Utf16, OpenPrepareColumnsBindErrorsAndCollations) {
  brimla3 *db = nullptr;
  std::u16string name = u(":memory:");
  ASSERT_EQ(BRIMLA_OK, brimla3_open16(name.c_str(), &db));
  brimla3_exec(db, "CREATE TABLE t(a VARCHAR(10), b); INSERT INTO t VALUES('x','y'); INSERT INTO t VALUES('z','w')", nullptr, nullptr, nullptr);
  std::u16string sql = u("SELECT a AS col1, b FROM t ORDER BY a; SELECT 2");
  brimla3_stmt *s = nullptr;
  const void *tail = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare16_v2(db, sql.c_str(), -1, &s, &tail));
  // The tail starts right after the semicolon of the first statement, so the space before the
  // second SELECT belongs to it.
  EXPECT_EQ(u(" SELECT 2"), std::u16string((const char16_t *)tail));
  EXPECT_EQ(u("col1"), std::u16string((const char16_t *)brimla3_column_name16(s, 0)));
  EXPECT_EQ(u("VARCHAR(10)"), std::u16string((const char16_t *)brimla3_column_decltype16(s, 0)));
  EXPECT_EQ(nullptr, brimla3_column_decltype16(s, 5));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_EQ(u("x"), std::u16string((const char16_t *)brimla3_column_text16(s, 0)));
  EXPECT_EQ(2, brimla3_column_bytes16(s, 0));
  brimla3_finalize(s);
  // prepare16 with explicit byte count stops there.
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare16_v2(db, sql.c_str(), 2 * 28, &s, &tail));
  // 28 units of two bytes end after "SELECT a AS col1, b FROM t O". The lone O reads as an alias
  // of t, so the cut text still compiles. The addresses are compared, not the text, to prove that
  // the tail lies exactly at the limit.
  EXPECT_EQ((const char *)sql.c_str() + 2 * 28, (const char *)tail);
  brimla3_finalize(s);
  // bind_text16 and errmsg16
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT ?1, length(?1)", -1, &s, nullptr));
  std::u16string v = u("abc");
  // 4 is a byte count, so of the three letters only two are bound, and length() gives 2.
  ASSERT_EQ(BRIMLA_OK, brimla3_bind_text16(s, 1, v.c_str(), 4, BRIMLA_TRANSIENT));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_STREQ("ab", (const char *)brimla3_column_text(s, 0));
  EXPECT_EQ(2, brimla3_column_int(s, 1));
  brimla3_finalize(s);
  EXPECT_NE(BRIMLA_OK, brimla3_prepare_v2(db, "SELEC 1", -1, &s, nullptr));
  EXPECT_EQ(u("near \"SELEC\": syntax error"), std::u16string((const char16_t *)brimla3_errmsg16(db)));
  // collation registered for UTF-16
  ASSERT_EQ(BRIMLA_OK, brimla3_create_collation(db, "rev", BRIMLA_UTF16, nullptr, cmpRev16));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT a FROM t ORDER BY a COLLATE rev", -1, &s, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_STREQ("z", (const char *)brimla3_column_text(s, 0));
  brimla3_finalize(s);
  // The name is registered in capitals and used in lower case below, so collation names match
  // without regard to case.
  std::u16string cn = u("REV2");
  ASSERT_EQ(BRIMLA_OK, brimla3_create_collation16(db, cn.c_str(), BRIMLA_UTF16LE, nullptr, cmpRev16));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT a FROM t ORDER BY a COLLATE rev2", -1, &s, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_STREQ("z", (const char *)brimla3_column_text(s, 0));
  brimla3_finalize(s);
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

}  // namespace

namespace {
// Refuses reads of a column named b in whatever table. The null test must come before strcmp,
// because other action codes can pass no name there.
int denyRead(void *, int code, const char *, const char *b, const char *, const char *) {
  return code == BRIMLA_READ && b && strcmp(b, "b") == 0 ? BRIMLA_DENY : BRIMLA_OK;
}
// Differs from denyRead in the answer only: with IGNORE the statement still compiles and the
// column reads as NULL.
int ignoreRead(void *, int code, const char *, const char *b, const char *, const char *) {
  return code == BRIMLA_READ && b && strcmp(b, "b") == 0 ? BRIMLA_IGNORE : BRIMLA_OK;
}
int answer99(void *, int, const char *, const char *, const char *, const char *) { return 99; }
void fnUtf16Len(brimla3_context *ctx, int, brimla3_value **argv) {
  // The text is fetched before its size, so the size is that of the converted UTF-16 form. It is
  // in bytes: 'abc' gives 6, the number 7 becomes one digit and gives 2, and a NULL gives -1.
  const void *z = brimla3_value_text16(argv[0]);
  int n = brimla3_value_bytes16(argv[0]);
  brimla3_result_int(ctx, z ? n : -1);
}
void fnOdd16(brimla3_context *ctx, int, brimla3_value **) {
  static const char z[] = {'a', 0, 'b'};
  brimla3_result_text16le(ctx, z, 3, BRIMLA_TRANSIENT);
}
}  // namespace

TEST(Qa5Api, AuthorizerChangesFunctionLookupAndBusyHandles) {
  Db h;
  h.ok("CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 'x')");
  brimla3_stmt *s = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT a, b FROM t", -1, &s, nullptr));
  // Installing an authorizer recompiles prepared statements under it.
  brimla3_set_authorizer(h.db, ignoreRead, nullptr);
  EXPECT_EQ(BRIMLA_ROW, brimla3_step(s));
  // The stored value is 'x'; NULL comes from the authorizer's IGNORE.
  EXPECT_EQ(BRIMLA_NULL, brimla3_column_type(s, 1));
  brimla3_reset(s);
  brimla3_set_authorizer(h.db, denyRead, nullptr);
  // The recompile under the new rules fails: the old program stays and the
  // step answers the schema change, with the refusal as the message.
  EXPECT_EQ(BRIMLA_SCHEMA, brimla3_step(s));
  EXPECT_STREQ("access to t.b is prohibited", brimla3_errmsg(h.db));
  EXPECT_EQ(BRIMLA_SCHEMA, brimla3_finalize(s));
  brimla3_set_authorizer(h.db, answer99, nullptr);
  EXPECT_EQ("error: illegal return value (99) from the authorization function - should be BRIMLA_OK, BRIMLA_IGNORE, or BRIMLA_DENY",
            h.rows("SELECT a FROM t"));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_errcode(h.db));
  brimla3_set_authorizer(h.db, nullptr, nullptr);
  EXPECT_EQ("1|x", h.rows("SELECT a, b FROM t"));

  // functions reading UTF-16
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "l16", 1, BRIMLA_UTF8, nullptr, fnUtf16Len, nullptr, nullptr));
  EXPECT_EQ("6|-1|2|4", h.rows("SELECT l16('abc'), l16(NULL), l16(7), l16(x'4142')"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "odd16", 0, BRIMLA_UTF8, nullptr, fnOdd16, nullptr, nullptr));
  EXPECT_EQ("a|1", h.rows("SELECT odd16(), length(odd16())"));  // the odd byte is dropped
  // Variable-count vs exact count.
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "f", -1, BRIMLA_UTF8, (void *)1, fnEnc, nullptr, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "f", 2, BRIMLA_UTF8, (void *)2, fnEnc, nullptr, nullptr));
  // An exact argument count beats the variable-count definition: two arguments find the one marked
  // 2, while one or none fall back to the one marked 1.
  EXPECT_EQ("1|2|1", h.rows("SELECT f(1), f(1,2), f()"));
  // A deleted definition still wins the lookup for its count and hides
  // the variable-count one there.
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "f", 2, BRIMLA_UTF8, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ("error: wrong number of arguments to function f()", h.rows("SELECT f(1,2)"));
  EXPECT_EQ("1", h.rows("SELECT f(1,2,3)"));
  // Override a built-in.
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "upper", 1, BRIMLA_UTF8, (void *)5, fnEnc, nullptr, nullptr));
  EXPECT_EQ("5", h.rows("SELECT upper('a')"));
  // create_function16
  std::u16string n16 = u("g16");
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function16(h.db, n16.c_str(), 0, BRIMLA_UTF16, (void *)6, fnEnc, nullptr, nullptr));
  EXPECT_EQ("6", h.rows("SELECT G16()"));

  // Blob handle keeps the connection busy.
  brimla3_blob *p = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 1, &p));
  EXPECT_EQ(BRIMLA_BUSY, brimla3_close(h.db));
  // g16 has nothing to do with the open handle, but an open handle counts as an active statement,
  // and that alone blocks changes to functions.
  EXPECT_EQ(BRIMLA_BUSY, brimla3_create_function(h.db, "g16", 0, BRIMLA_UTF16LE, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "y", 1, 0));
  EXPECT_EQ(BRIMLA_ERROR, h.exec("COMMIT"));
  EXPECT_STREQ("cannot commit - no transaction is active", brimla3_errmsg(h.db));
  // The failed DROP's statement rollback moves every cursor off its row.
  EXPECT_EQ(BRIMLA_LOCKED, h.exec("DROP TABLE t"));
  EXPECT_STREQ("database table is locked", brimla3_errmsg(h.db));
  EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_write(p, "w", 1, 0));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  // The 'y' written before the failed DROP is kept, and the 'w' tried after it never reached the
  // row.
  EXPECT_EQ("1|y", h.rows("SELECT a, b FROM t"));
  EXPECT_EQ(1, brimla3_get_autocommit(h.db));
  // Two handles on one row.
  brimla3_blob *p2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 1, &p));
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_open(h.db, "main", "t", "b", 1, 0, &p2));
  // A write through one handle doesn't abort the other one on the same row, as an UPDATE would; p2
  // reads the new byte at once.
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "z", 1, 0));
  char c = 0;
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p2, &c, 1, 0));
  EXPECT_EQ('z', c);
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p2));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  EXPECT_EQ("1|z", h.rows("SELECT a, b FROM t"));
  // Bad arguments.
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_blob_open(h.db, "main", nullptr, "b", 1, 0, &p));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_open(h.db, "nodb", "t", "b", 1, 0, &p));
  EXPECT_STREQ("no such table: nodb.t", brimla3_errmsg(h.db));
  // Closing a null handle is allowed, so cleanup code needs no check after a failed open. Reading
  // through one is misuse.
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(nullptr));
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_blob_read(nullptr, &c, 1, 0));
}

namespace {
// Fails on the value 2 only and never asks for a context, so aggFinalZero is the first to request
// that memory.
void aggStepErr(brimla3_context *ctx, int, brimla3_value **argv) {
  if (brimla3_value_int(argv[0]) == 2) brimla3_result_error(ctx, "step broke", -1);
}
// Requests the context with a real size, so it is created here even when no step made one. All 16
// bytes zero give 1 * 10 plus the registered number, so 13 for the number 3; a null context gives
// -1.
void aggFinalZero(brimla3_context *ctx) {
  char *p = (char *)brimla3_aggregate_context(ctx, 16);
  int allZero = 1;
  for (int i = 0; p && i < 16; i++) allZero &= p[i] == 0;
  brimla3_result_int(ctx, p ? allZero * 10 + (int)(intptr_t)brimla3_user_data(ctx) : -1);
}
// The function is registered with one argument, so -1 and 5 are both outside the valid positions.
// Storing there must do no harm, and reading there must give null.
void fnAuxBad(brimla3_context *ctx, int, brimla3_value **) {
  brimla3_set_auxdata(ctx, -1, nullptr, nullptr);
  brimla3_set_auxdata(ctx, 5, nullptr, nullptr);
  brimla3_result_int(ctx, brimla3_get_auxdata(ctx, -1) == nullptr && brimla3_get_auxdata(ctx, 5) == nullptr);
}
void fnText16neg(brimla3_context *ctx, int, brimla3_value **) {
  std::u16string s = u("hey");
  // BRIMLA_TRANSIENT makes the library take its own copy, which is needed because s is destroyed
  // when this function returns.
  brimla3_result_text16(ctx, s.c_str(), -1, BRIMLA_TRANSIENT);
}
void fnZeroblob(brimla3_context *ctx, int, brimla3_value **argv) {
  brimla3_result_zeroblob(ctx, brimla3_value_int(argv[0]));
}
}  // namespace

TEST(Qa5Func, AggregatesAuxDataUtf16ResultsAndAccessors) {
  Db h;
  h.ok("CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2); INSERT INTO t VALUES(3)");
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "aerr", 1, BRIMLA_UTF8, nullptr, nullptr, aggStepErr, aggFinalZero));
  EXPECT_EQ("error: step broke", h.rows("SELECT aerr(x) FROM t"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "az", 1, BRIMLA_UTF16BE, (void *)3, nullptr, aggStepErr, aggFinalZero));
  EXPECT_EQ("13", h.rows("SELECT az(x) FROM t WHERE x > 5"));
  EXPECT_EQ("13", h.rows("SELECT az(x) FROM t WHERE x = 1"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "auxbad", 1, BRIMLA_UTF8, nullptr, fnAuxBad, nullptr, nullptr));
  EXPECT_EQ("1", h.rows("SELECT auxbad(1)"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "t16n", 0, BRIMLA_UTF8, nullptr, fnText16neg, nullptr, nullptr));
  EXPECT_EQ("hey|3", h.rows("SELECT t16n(), length(t16n())"));
  ASSERT_EQ(BRIMLA_OK, brimla3_create_function(h.db, "zb", 1, BRIMLA_UTF8, nullptr, fnZeroblob, nullptr, nullptr));
  // zb(2) is two zero bytes, hence 0000 with 03 appended. A negative size counts as 0 and gives an
  // empty blob.
  EXPECT_EQ("000003|0", h.rows("SELECT hex(zb(2)) || '03', length(zb(-4))"));
  // column accessors in UTF-16
  brimla3_stmt *s = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT NULL, 12, x'41'", -1, &s, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_EQ(nullptr, brimla3_column_text16(s, 0));
  EXPECT_EQ(0, brimla3_column_bytes16(s, 0));
  // The size is asked for before the text, and the number is still converted first: "12" is two
  // units, so 4 bytes.
  EXPECT_EQ(4, brimla3_column_bytes16(s, 1));
  EXPECT_EQ(u("12"), std::u16string((const char16_t *)brimla3_column_text16(s, 1)));
  EXPECT_EQ(nullptr, brimla3_column_text16(s, 3));
  EXPECT_STREQ("NULL", brimla3_column_name(s, 0));
  EXPECT_EQ(nullptr, brimla3_column_name16(s, 7));
  brimla3_finalize(s);
  // bind_text16 variants
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT ?1, length(?1), typeof(?1)", -1, &s, nullptr));
  std::u16string v = u("abcd");
  // BRIMLA_STATIC means that no copy is made, so v has to stay alive and unchanged while it is
  // bound.
  ASSERT_EQ(BRIMLA_OK, brimla3_bind_text16(s, 1, v.c_str(), -1, BRIMLA_STATIC));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_STREQ("abcd", (const char *)brimla3_column_text(s, 0));
  brimla3_reset(s);
  ASSERT_EQ(BRIMLA_OK, brimla3_bind_text16(s, 1, v.c_str(), 5, BRIMLA_TRANSIENT));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_STREQ("ab", (const char *)brimla3_column_text(s, 0));  // the odd byte is dropped
  EXPECT_EQ(2, brimla3_column_int(s, 1));
  brimla3_reset(s);
  // A null pointer binds NULL and the length of 4 plays no part.
  ASSERT_EQ(BRIMLA_OK, brimla3_bind_text16(s, 1, nullptr, 4, BRIMLA_TRANSIENT));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(s));
  EXPECT_STREQ("null", (const char *)brimla3_column_text(s, 2));
  brimla3_finalize(s);
  // errmsg16 on a null connection
  const void *m = brimla3_errmsg16(nullptr);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(u("out of memory"), std::u16string((const char16_t *)m));
  brimla3_blob *p = nullptr;
  // Table t exists in main, but naming temp confines the search to that database.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_open(h.db, "temp", "t", "x", 1, 0, &p));
  EXPECT_STREQ("no such table: temp.t", brimla3_errmsg(h.db));
}

TEST(Qa5Blob, ManyColumnsAndOverflowingNeighbours) {
  Db h;
  std::string cols = "id INTEGER PRIMARY KEY";
  std::string vals = "1";
  // The test for 7 comes first, so column 21, which also divides by 3, holds a blob and not a
  // NULL. The checking loop below must keep the same order. Nine columns hold 3000 bytes each,
  // with short texts and NULLs between them, so handles must find values that lie behind long
  // ones.
  for (int i = 0; i < 60; i++) {
    cols += ", c" + std::to_string(i);
    vals += i % 7 == 0 ? ", zeroblob(3000)" : i % 3 == 0 ? ", NULL" : ", 'v" + std::to_string(i) + "'";
  }
  h.ok("CREATE TABLE w(" + cols + "); INSERT INTO w VALUES(" + vals + ")");
  for (int i = 0; i < 60; i++) {
    brimla3_blob *p = nullptr;
    std::string c = "c" + std::to_string(i);
    int rc = brimla3_blob_open(h.db, "main", "w", c.c_str(), 1, 1, &p);
    if (i % 7 == 0) {
      ASSERT_EQ(BRIMLA_OK, rc) << i << brimla3_errmsg(h.db);
      EXPECT_EQ(3000, brimla3_blob_bytes(p));
      // 2998 + 2 = 3000, so the write ends exactly at the last byte. The final query reads it back
      // at position 2999, because substr counts from 1.
      EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "AB", 2, 2998));
    } else if (i % 3 == 0) {
      EXPECT_EQ(BRIMLA_ERROR, rc) << i;
      EXPECT_STREQ("cannot open value of type null", brimla3_errmsg(h.db));
    } else {
      ASSERT_EQ(BRIMLA_OK, rc) << i << brimla3_errmsg(h.db);
      std::string want = "v" + std::to_string(i);
      // The buffer gets its size from the handle, so a wrong length shows up as a mismatch too:
      // column 10 must give the three bytes "v10".
      std::string got(brimla3_blob_bytes(p), 0);
      EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p, got.data(), (int)got.size(), 0));
      EXPECT_EQ(want, got) << i;
    }
    brimla3_blob_close(p);
  }
  EXPECT_EQ("0000|4142", h.rows("SELECT hex(substr(c0,1,2)), hex(substr(c56,2999,2)) FROM w"));
  EXPECT_EQ("ok", h.rows("PRAGMA integrity_check"));
  // A column added later with a default has no body in old rows.
  h.ok("ALTER TABLE w ADD COLUMN z DEFAULT 'dflt'");
  brimla3_blob *p = nullptr;
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_open(h.db, "main", "w", "z", 1, 0, &p));
  EXPECT_STREQ("cannot open value of type null", brimla3_errmsg(h.db));
}
