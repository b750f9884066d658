// Incremental blob I/O through the public header: opening (and every reason
// to refuse), ranged reads and in-place writes of small and overflowing
// values, read-only handles, rows changed underneath (BRIMLA_ABORT), and the
// open handle holding its transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define BRIMLA_CORE 1
#include "brimla3ext.h"

#include "api/api.h"
#include "brimla3.h"
#include "support/alloc_fault.h"
#include "support/tempdir.h"

namespace {

struct Db {
  brimla3 *db = nullptr;
  explicit Db(const std::string &name = ":memory:") {
    EXPECT_EQ(BRIMLA_OK, brimla3_open(name.c_str(), &db));
  }
  ~Db() { EXPECT_EQ(BRIMLA_OK, brimla3_close(db)); }
  void ok(const std::string &sql) {
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr))
        << sql << ": " << brimla3_errmsg(db);
  }
  // The first column of the first row as text ("NULL" or "error: ...").
  std::string one(const std::string &sql) {
    brimla3_stmt *pStmt = nullptr;
    if (brimla3_prepare_v2(db, sql.c_str(), -1, &pStmt, nullptr) != BRIMLA_OK) {
      return std::string("error: ") + brimla3_errmsg(db);
    }
    std::string out = "no row";
    if (brimla3_step(pStmt) == BRIMLA_ROW) {
      const unsigned char *z = brimla3_column_text(pStmt, 0);
      out = z ? std::string((const char *)z, brimla3_column_bytes(pStmt, 0)) : "NULL";
    }
    brimla3_finalize(pStmt);
    return out;
  }
  brimla3_blob *open(const char *zTable, const char *zColumn, brimla3_int64 iRow, int writable,
                     const char *zDb = "main") {
    brimla3_blob *p = nullptr;
    EXPECT_EQ(BRIMLA_OK, brimla3_blob_open(db, zDb, zTable, zColumn, iRow, writable, &p))
        << brimla3_errmsg(db);
    return p;
  }
};

std::string readAll(brimla3_blob *p) {
  std::string out(brimla3_blob_bytes(p), '\0');
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p, out.data(), (int)out.size(), 0));
  return out;
}

TEST(Blob, ReadsRangesOfTheValue) {
  Db h;
  h.ok("CREATE TABLE t(id INTEGER PRIMARY KEY, b, s);"
       "INSERT INTO t VALUES(1, x'00010203040506070809', 'hello world')");
  brimla3_blob *p = h.open("t", "b", 1, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(10, brimla3_blob_bytes(p));
  char buf[16] = {};
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p, buf, 10, 0));
  EXPECT_EQ(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10), std::string(buf, 10));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p, buf, 3, 7));
  EXPECT_EQ(std::string("\x07\x08\x09", 3), std::string(buf, 3));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p, buf, 0, 10));  // empty range at the end
  // Out of range: refused without touching the destination.
  const struct {
    int n, offset;
  } bad[] = {{10, 1}, {11, 0}, {1, 10}, {-1, 0}, {1, -1}, {0x7fffffff, 5}};
  for (const auto &b : bad) {
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_read(p, buf, b.n, b.offset)) << b.n << "@" << b.offset;
    EXPECT_EQ('z', buf[0]);
  }
  // The handle still works after refusals.
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_read(p, buf, 1, 9));
  EXPECT_EQ(9, buf[0]);
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));

  // Text values open too; column names ignore case.
  p = h.open("t", "S", 1, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("hello world", readAll(p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
}

TEST(Blob, RefusesWhatCannotBeOpened) {
  Db h;
  h.ok("CREATE TABLE t(id INTEGER PRIMARY KEY, i, r, n, b, k);"
       "CREATE INDEX tk ON t(k);"
       "INSERT INTO t VALUES(1, 42, 1.5, NULL, x'ff', x'0102');"
       "CREATE VIEW v AS SELECT * FROM t");
  const struct {
    const char *zDb, *zTable, *zColumn;
    brimla3_int64 iRow;
    int writable;
    const char *message;
  } cases[] = {
      {"main", "t", "i", 1, 0, "cannot open value of type integer"},
      {"main", "t", "id", 1, 0, "cannot open value of type null"},  // the rowid alias
      {"main", "t", "r", 1, 0, "cannot open value of type real"},
      {"main", "t", "n", 1, 0, "cannot open value of type null"},
      {"main", "t", "zz", 1, 0, "no such column: \"zz\""},
      {"main", "t", "b", 99, 0, "no such rowid: 99"},
      {"main", "t", "b", -5, 1, "no such rowid: -5"},
      {"main", "t", "k", 1, 1, "cannot open indexed column for writing"},
      {"main", "nope", "b", 1, 0, "no such table: main.nope"},
      {"aux", "t", "b", 1, 0, "no such table: aux.t"},
      {"main", "v", "b", 1, 0, "cannot open view: v"},
  };
  for (const auto &c : cases) {
    brimla3_blob *p = (brimla3_blob *)&h;  // must be cleared
    EXPECT_EQ(BRIMLA_ERROR,
              brimla3_blob_open(h.db, c.zDb, c.zTable, c.zColumn, c.iRow, c.writable, &p))
        << c.message;
    EXPECT_EQ(nullptr, p);
    EXPECT_STREQ(c.message, brimla3_errmsg(h.db));
    EXPECT_EQ(BRIMLA_ERROR, brimla3_errcode(h.db));
  }
  // None of the failures left a transaction or statement behind.
  EXPECT_EQ(1, brimla3_get_autocommit(h.db));
  h.ok("BEGIN; COMMIT");
  // An indexed column opens for reading; success clears the error.
  brimla3_blob *p = h.open("t", "k", 1, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(BRIMLA_OK, brimla3_errcode(h.db));
  EXPECT_EQ(2, brimla3_blob_bytes(p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
}

TEST(Blob, WritesInPlace) {
  Db h;
  h.ok("CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 'abcdefghij'); "
       "INSERT INTO t VALUES(2, 'klmnopqrst')");
  brimla3_blob *p = h.open("t", "b", 2, 1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "XY", 2, 0));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "Z", 1, 9));
  // Past the end: refused, nothing written; the size never changes.
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_write(p, "123", 3, 8));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_write(p, "1", 1, 10));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_write(p, "1", -1, 0));
  EXPECT_EQ("XYmnopqrsZ", readAll(p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  EXPECT_EQ("XYmnopqrsZ", h.one("SELECT b FROM t WHERE a = 2"));
  EXPECT_EQ("abcdefghij", h.one("SELECT b FROM t WHERE a = 1"));
  EXPECT_EQ("text", h.one("SELECT typeof(b) FROM t WHERE a = 2"));

  // A read-only handle refuses writes and keeps working for reads.
  p = h.open("t", "b", 1, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(BRIMLA_READONLY, brimla3_blob_write(p, "Q", 1, 0));
  EXPECT_EQ("abcdefghij", readAll(p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  EXPECT_EQ("abcdefghij", h.one("SELECT b FROM t WHERE a = 1"));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(nullptr));
}

// A value spread over many overflow pages, in a file: positioned reads and
// writes anywhere in it, and the change is durable and the file sound.
TEST(Blob, LongValuesAcrossOverflowPages) {
  TempDir dir;
  const std::string path = dir.path("blob.db");
  std::string expected(60000, '\0');
  for (size_t i = 0; i < expected.size(); i++) expected[i] = (char)('a' + i % 26);
  {
    Db h(path);
    h.ok("PRAGMA page_size = 1024; CREATE TABLE t(a, b);"
         "INSERT INTO t VALUES(1, zeroblob(60000))");
    brimla3_blob *p = h.open("t", "b", 1, 1);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(60000, brimla3_blob_bytes(p));
    // Written backwards in uneven chunks that straddle page boundaries.
    for (int end = 60000; end > 0;) {
      const int n = end >= 777 ? 777 : end;
      ASSERT_EQ(BRIMLA_OK, brimla3_blob_write(p, expected.data() + end - n, n, end - n));
      end -= n;
    }
    char buf[3000];
    for (int offset : {0, 1000, 1019, 4096, 33333, 57000}) {
      ASSERT_EQ(BRIMLA_OK, brimla3_blob_read(p, buf, 3000, offset));
      EXPECT_EQ(expected.substr(offset, 3000), std::string(buf, 3000)) << offset;
    }
    EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  }
  Db h(path);
  EXPECT_EQ(expected, h.one("SELECT b FROM t"));
  EXPECT_EQ("ok", h.one("PRAGMA integrity_check"));
}

TEST(Blob, ChangedRowAbortsTheHandle) {
  const char *changes[] = {
      "DELETE FROM t WHERE rowid = 1",
      "UPDATE t SET b = 'other' WHERE rowid = 1",
      "INSERT OR REPLACE INTO t(rowid, b) VALUES(1, 'new')",
  };
  for (int writable = 0; writable <= 1; writable++) {
    for (const char *zChange : changes) {
      Db h;
      h.ok("CREATE TABLE t(b); INSERT INTO t VALUES('0123456789'); INSERT INTO t VALUES('x')");
      brimla3_blob *p = h.open("t", "b", 1, writable);
      ASSERT_NE(nullptr, p);
      char buf[10];
      ASSERT_EQ(BRIMLA_OK, brimla3_blob_read(p, buf, 10, 0));
      h.ok(zChange);
      EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_read(p, buf, 10, 0)) << zChange;
      EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_read(p, buf, 1, 0)) << zChange;
      EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_write(p, "y", 1, 0)) << zChange;
      // A range check still comes first.
      EXPECT_EQ(BRIMLA_ERROR, brimla3_blob_read(p, buf, 11, 0)) << zChange;
      EXPECT_EQ(10, brimla3_blob_bytes(p));
      brimla3_blob_close(p);
      // The change stands and nothing of the handle lingers.
      EXPECT_EQ(1, brimla3_get_autocommit(h.db));
      EXPECT_EQ("ok", h.one("PRAGMA integrity_check")) << zChange;
      EXPECT_NE("0123456789", h.one("SELECT coalesce(max(b), 'gone') FROM t WHERE rowid = 1"));
    }
  }
}

// An index created while a write handle is open would keep a copy of the
// old value: the next write gives the handle up instead of changing the row.
TEST(Blob, WriteAfterTheColumnWasIndexedAborts) {
  Db h;
  h.ok("CREATE TABLE t(b); INSERT INTO t VALUES(zeroblob(4))");
  brimla3_blob *p = h.open("t", "b", 1, 1);
  ASSERT_NE(nullptr, p);
  h.ok("CREATE INDEX tb ON t(b)");
  EXPECT_EQ(BRIMLA_ABORT, brimla3_blob_write(p, "xy", 2, 0));
  brimla3_blob_close(p);
  EXPECT_EQ("ok", h.one("PRAGMA integrity_check"));
  EXPECT_EQ("1", h.one("SELECT count(*) FROM t WHERE b = x'00000000'"));
}

TEST(Blob, OpenHandleHoldsTheTransaction) {
  Db h;
  h.ok("CREATE TABLE t(b); INSERT INTO t VALUES('abc')");
  h.ok("BEGIN");
  brimla3_blob *p = h.open("t", "b", 1, 1);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(BRIMLA_OK, brimla3_blob_write(p, "X", 1, 0));
  EXPECT_EQ(BRIMLA_ERROR, brimla3_exec(h.db, "COMMIT", nullptr, nullptr, nullptr));
  EXPECT_STREQ("cannot commit transaction - SQL statements in progress", brimla3_errmsg(h.db));
  EXPECT_EQ(0, brimla3_get_autocommit(h.db));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  h.ok("ROLLBACK");
  // The write belonged to the transaction that was rolled back.
  EXPECT_EQ("abc", h.one("SELECT b FROM t"));
}

TEST(Blob, OtherDatabases) {
  Db h;
  h.ok("ATTACH ':memory:' AS aux; CREATE TABLE aux.t(b); INSERT INTO aux.t VALUES('in aux');"
       "CREATE TEMP TABLE tt(b); INSERT INTO tt VALUES('in temp')");
  brimla3_blob *p = h.open("t", "b", 1, 0, "aux");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("in aux", readAll(p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  p = h.open("tt", "b", 1, 1, "temp");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_write(p, "IN", 2, 0));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
  EXPECT_EQ("IN temp", h.one("SELECT b FROM tt"));
  // A null database name searches every database.
  p = h.open("tt", "b", 1, 0, nullptr);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
}

// Another connection changed the schema since this one read it: the opening
// program's cookie check fails, and the open tries again on the new schema.
TEST(Blob, RetriesAfterASchemaChange) {
  TempDir dir;
  const std::string path = dir.path("schema.db");
  Db h1(path);
  h1.ok("CREATE TABLE t(a, b); INSERT INTO t VALUES('a-old', 'b-old')");
  EXPECT_EQ("a-old", h1.one("SELECT a FROM t"));  // h1 now holds the schema
  {
    Db h2(path);
    h2.ok("DROP TABLE t; CREATE TABLE x(pad); CREATE TABLE t(b, a);"
          "INSERT INTO t VALUES('b-new', 'a-new')");
  }
  brimla3_blob *p = h1.open("t", "a", 1, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("a-new", readAll(p));
  EXPECT_EQ(BRIMLA_OK, brimla3_blob_close(p));
}

// Every allocation of open, write and close failing in turn: each failure is
// BRIMLA_NOMEM with nothing leaked and the value unchanged, or it works.
TEST(Blob, OutOfMemory) {
  AllocFaultLoop loop;
  int nWritten = 0;
  loop.run([&](int) {
    brimla3 *db = nullptr;
    {
      AllocFaultSuspend suspend;
      ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
      ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, "CREATE TABLE t(b); INSERT INTO t VALUES(zeroblob(5000))",
                                        nullptr, nullptr, nullptr));
    }
    brimla3_blob *p = nullptr;
    int rc = brimla3_blob_open(db, "main", "t", "b", 1, 1, &p);
    if (rc != BRIMLA_OK) {
      EXPECT_EQ(BRIMLA_NOMEM, rc) << brimla3_errmsg(db);
      EXPECT_EQ(nullptr, p);
    } else {
      rc = brimla3_blob_write(p, "abc", 3, 4000);
      EXPECT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << rc;
      brimla3_blob_close(p);
    }
    AllocFaultSuspend suspend;
    brimla3_stmt *pStmt = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT length(b), hex(substr(b, 4001, 3)) FROM t",
                                            -1, &pStmt, nullptr));
    ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
    EXPECT_EQ(5000, brimla3_column_int(pStmt, 0));
    // The write happened entirely or not at all.
    const std::string hex = (const char *)brimla3_column_text(pStmt, 1);
    EXPECT_TRUE(hex == "616263" || hex == "000000") << hex;
    if (hex == "616263") nWritten++;
    brimla3_finalize(pStmt);
    EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  });
  EXPECT_GT(nWritten, 0);
}

// Extensions reach the same functions through the routine table.
TEST(Blob, OfferedToExtensions) {
  const brimla3_api_routines *pApi = brimla3ApiRoutines();
  EXPECT_EQ(&brimla3_blob_open, pApi->blob_open);
  EXPECT_EQ(&brimla3_blob_close, pApi->blob_close);
  EXPECT_EQ(&brimla3_blob_bytes, pApi->blob_bytes);
  EXPECT_EQ(&brimla3_blob_read, pApi->blob_read);
  EXPECT_EQ(&brimla3_blob_write, pApi->blob_write);
  EXPECT_EQ(&brimla3_set_authorizer, pApi->set_authorizer);
}

}  // namespace
