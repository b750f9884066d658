// Locking between connections and processes, read-only and damaged files,
// as an application meets them through the public interface.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brimla3.h"
#include "support/fault_vfs.h"
#include "support/sql_text.h"
#include "support/tempdir.h"

namespace {

int execSql(brimla3 *db, const std::string &sql) {
  return brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string query(brimla3 *db, const std::string &sql) { return sqlFirstValue(db, sql); }

brimla3 *openDb(const std::string &path, int flags = BRIMLA_OPEN_READWRITE | BRIMLA_OPEN_CREATE,
                const char *vfs = nullptr) {
  brimla3 *db = nullptr;
  int rc = brimla3_open_v2(path.c_str(), &db, flags, vfs);
  EXPECT_EQ(BRIMLA_OK, rc) << (db ? brimla3_errmsg(db) : "");
  return db;
}

struct BusyCount {
  int calls = 0;
  int limit = 0;
};

int countingBusy(void *p, int n) {
  BusyCount *b = static_cast<BusyCount *>(p);
  EXPECT_EQ(b->calls, n);  // count of earlier calls for this wait
  b->calls++;
  return b->calls <= b->limit;
}

class TwoConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    a = openDb(dir.path("l.db"));
    b = openDb(dir.path("l.db"));
    ASSERT_EQ(BRIMLA_OK, execSql(a, "CREATE TABLE t(x); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"));
  }
  void TearDown() override {
    EXPECT_EQ(BRIMLA_OK, brimla3_close(a));
    EXPECT_EQ(BRIMLA_OK, brimla3_close(b));
  }
  TempDir dir;
  brimla3 *a = nullptr;
  brimla3 *b = nullptr;
};

// A reader holds SHARED: the writer gets RESERVED, fails at COMMIT after its
// busy handler gives up, keeps PENDING (no new reader), and commits once the
// reader leaves.
TEST_F(TwoConnections, WriterWaitsForReaderAtCommit) {
  ASSERT_EQ(BRIMLA_OK, execSql(a, "BEGIN; SELECT * FROM t;"));
  BusyCount bc;
  bc.limit = 3;
  brimla3_busy_handler(b, countingBusy, &bc);
  ASSERT_EQ(BRIMLA_OK, execSql(b, "BEGIN IMMEDIATE; INSERT INTO t VALUES(3);"));
  EXPECT_EQ(BRIMLA_BUSY, execSql(b, "COMMIT"));
  EXPECT_EQ(4, bc.calls);
  EXPECT_EQ(0, brimla3_get_autocommit(b));  // the transaction is still open

  // A third connection cannot start reading while the writer is at PENDING.
  brimla3 *c = openDb(dir.path("l.db"));
  EXPECT_EQ("ERR:database is locked", query(c, "SELECT count(*) FROM t"));
  // The reader already in goes on reading the old content; it cannot
  // become a writer too (that would wait forever on each other), and it
  // learns so at once, even with a busy timeout.
  EXPECT_EQ("2", query(a, "SELECT count(*) FROM t"));
  brimla3_busy_timeout(a, 60000);
  EXPECT_EQ(BRIMLA_BUSY, execSql(a, "INSERT INTO t VALUES(9)"));
  EXPECT_EQ(0, brimla3_get_autocommit(a));
  EXPECT_EQ("2", query(a, "SELECT count(*) FROM t"));
  ASSERT_EQ(BRIMLA_OK, execSql(a, "COMMIT"));
  bc.calls = 0;
  EXPECT_EQ(BRIMLA_OK, execSql(b, "COMMIT"));
  EXPECT_EQ("3", query(c, "SELECT count(*) FROM t"));
  EXPECT_EQ("3", query(a, "SELECT count(*) FROM t"));
  brimla3_close(c);
  EXPECT_FALSE(dir.exists("l.db-journal"));
}

TEST_F(TwoConnections, OneWriterAtATime) {
  ASSERT_EQ(BRIMLA_OK, execSql(a, "BEGIN IMMEDIATE"));
  EXPECT_EQ(BRIMLA_BUSY, execSql(b, "BEGIN IMMEDIATE"));
  EXPECT_EQ(1, brimla3_get_autocommit(b));
  EXPECT_EQ(BRIMLA_BUSY, execSql(b, "INSERT INTO t VALUES(9)"));
  EXPECT_EQ("2", query(b, "SELECT count(*) FROM t"));  // readers continue
  ASSERT_EQ(BRIMLA_OK, execSql(a, "INSERT INTO t VALUES(3); COMMIT"));
  EXPECT_EQ(BRIMLA_OK, execSql(b, "INSERT INTO t VALUES(4)"));
  EXPECT_EQ("4", query(a, "SELECT count(*) FROM t"));
}

// The live journal of a writer at RESERVED is not hot: another connection
// reads the old content and leaves the journal alone.
TEST_F(TwoConnections, LiveJournalIsNotHot) {
  ASSERT_EQ(BRIMLA_OK, execSql(a, "BEGIN; UPDATE t SET x=x+10; INSERT INTO t VALUES(zeroblob(3000));"));
  ASSERT_TRUE(dir.exists("l.db-journal"));
  std::string journal = dir.read("l.db-journal");
  EXPECT_EQ("3", query(b, "SELECT sum(x) FROM t"));
  EXPECT_EQ(journal, dir.read("l.db-journal"));
  ASSERT_EQ(BRIMLA_OK, execSql(a, "COMMIT"));
  EXPECT_FALSE(dir.exists("l.db-journal"));
  EXPECT_EQ("23", query(b, "SELECT sum(x) FROM t WHERE typeof(x)='integer'"));
  EXPECT_EQ("ok", query(b, "PRAGMA integrity_check"));
}

TEST_F(TwoConnections, ExclusiveKeepsReadersOut) {
  ASSERT_EQ(BRIMLA_OK, execSql(a, "BEGIN EXCLUSIVE"));
  EXPECT_EQ("ERR:database is locked", query(b, "SELECT count(*) FROM t"));
  ASSERT_EQ(BRIMLA_OK, execSql(a, "COMMIT"));
  EXPECT_EQ("2", query(b, "SELECT count(*) FROM t"));
}

TEST_F(TwoConnections, BusyTimeoutGivesUp) {
  ASSERT_EQ(BRIMLA_OK, execSql(a, "BEGIN EXCLUSIVE"));
  brimla3_busy_timeout(b, 30);
  EXPECT_EQ(BRIMLA_BUSY, execSql(b, "SELECT * FROM t"));
  EXPECT_STREQ("database is locked", brimla3_errmsg(b));
  ASSERT_EQ(BRIMLA_OK, execSql(a, "ROLLBACK"));
  EXPECT_EQ("2", query(b, "SELECT count(*) FROM t"));
}

// Exclusive locking mode keeps the lock after the transaction and leaves an
// empty journal behind instead of deleting it.
TEST_F(TwoConnections, LockingModeExclusive) {
  ASSERT_EQ("exclusive", query(a, "PRAGMA locking_mode=EXCLUSIVE"));
  ASSERT_EQ(BRIMLA_OK, execSql(a, "INSERT INTO t VALUES(3)"));
  EXPECT_TRUE(dir.exists("l.db-journal"));
  EXPECT_EQ("", dir.read("l.db-journal"));
  EXPECT_EQ("ERR:database is locked", query(b, "SELECT count(*) FROM t"));
  ASSERT_EQ("normal", query(a, "PRAGMA locking_mode=NORMAL"));
  EXPECT_EQ("3", query(a, "SELECT count(*) FROM t"));  // the next access lets go
  EXPECT_EQ("3", query(b, "SELECT count(*) FROM t"));
}

// A schema change by one connection is seen by the other, also by a
// statement prepared before the change.
TEST_F(TwoConnections, SchemaChangeSeenByOther) {
  brimla3_stmt *st = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(b, "SELECT count(*) FROM t", -1, &st, nullptr));
  ASSERT_EQ(BRIMLA_OK, execSql(a, "CREATE TABLE u(y); CREATE INDEX tx ON t(x); INSERT INTO u VALUES(5);"));
  EXPECT_EQ(BRIMLA_ROW, brimla3_step(st));
  EXPECT_EQ(2, brimla3_column_int(st, 0));
  brimla3_finalize(st);
  EXPECT_EQ("5", query(b, "SELECT y FROM u"));
  ASSERT_EQ(BRIMLA_OK, execSql(a, "DROP TABLE u"));
  EXPECT_EQ("ERR:no such table: u", query(b, "SELECT y FROM u"));
  EXPECT_EQ(BRIMLA_OK, execSql(b, "CREATE TABLE u(z); INSERT INTO u VALUES(7)"));
  // The first prepare finds the cached schema stale and answers
  // BRIMLA_SCHEMA; the next one compiles against the new schema.
  query(a, "SELECT z FROM u");
  EXPECT_EQ("7", query(a, "SELECT z FROM u"));
  EXPECT_EQ("ok", query(a, "PRAGMA integrity_check"));
}

// A reader in another process blocks the commit until it leaves; a writer
// process that holds RESERVED keeps our writer out.
TEST(TwoProcesses, ReaderAndWriter) {
  TempDir dir;
  std::string path = dir.path("p.db");
  brimla3 *db = openDb(path);
  ASSERT_EQ(BRIMLA_OK, execSql(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
  int toChild[2], toParent[2];
  ASSERT_EQ(0, pipe(toChild));
  ASSERT_EQ(0, pipe(toParent));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toChild[1]);
    close(toParent[0]);
    brimla3 *c = nullptr;
    brimla3_open(path.c_str(), &c);
    char ch = 0;
    // Hold a read transaction; end it; then take RESERVED and die with it.
    if (execSql(c, "BEGIN; SELECT * FROM t;") != BRIMLA_OK) _exit(2);
    (void)!write(toParent[1], "r", 1);
    if (read(toChild[0], &ch, 1) != 1) _exit(3);
    if (execSql(c, "COMMIT") != BRIMLA_OK) _exit(4);
    (void)!write(toParent[1], "d", 1);
    if (read(toChild[0], &ch, 1) != 1) _exit(5);
    if (execSql(c, "BEGIN IMMEDIATE") != BRIMLA_OK) _exit(6);
    (void)!write(toParent[1], "w", 1);
    if (read(toChild[0], &ch, 1) != 1) _exit(7);
    _exit(0);  // dies holding RESERVED: the kernel frees the lock
  }
  close(toChild[0]);
  close(toParent[1]);
  char ch = 0;
  ASSERT_EQ(1, read(toParent[0], &ch, 1));
  ASSERT_EQ(BRIMLA_OK, execSql(db, "BEGIN; INSERT INTO t VALUES(2);"));
  EXPECT_EQ(BRIMLA_BUSY, execSql(db, "COMMIT"));
  ASSERT_EQ(1, write(toChild[1], "n", 1));
  ASSERT_EQ(1, read(toParent[0], &ch, 1));  // the reader has left
  EXPECT_EQ(BRIMLA_OK, execSql(db, "COMMIT"));
  ASSERT_EQ(1, write(toChild[1], "n", 1));
  ASSERT_EQ(1, read(toParent[0], &ch, 1));  // the child is a writer now
  EXPECT_EQ(BRIMLA_BUSY, execSql(db, "BEGIN IMMEDIATE"));
  EXPECT_EQ("2", query(db, "SELECT count(*) FROM t"));
  ASSERT_EQ(1, write(toChild[1], "q", 1));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(BRIMLA_OK, execSql(db, "BEGIN IMMEDIATE; INSERT INTO t VALUES(3); COMMIT;"));
  EXPECT_EQ("3", query(db, "SELECT count(*) FROM t"));
  close(toChild[1]);
  close(toParent[0]);
  brimla3_close(db);
}

// ---------------------------------------------------------------- read-only

TEST(ReadOnly, OpenFlagRefusesWrites) {
  TempDir dir;
  std::string path = dir.path("r.db");
  brimla3 *w = openDb(path);
  ASSERT_EQ(BRIMLA_OK, execSql(w, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
  brimla3_close(w);
  brimla3 *r = openDb(path, BRIMLA_OPEN_READONLY);
  EXPECT_EQ("1", query(r, "SELECT x FROM t"));
  EXPECT_EQ(BRIMLA_READONLY, execSql(r, "INSERT INTO t VALUES(2)"));
  EXPECT_STREQ("attempt to write a readonly database", brimla3_errmsg(r));
  EXPECT_EQ(BRIMLA_READONLY, execSql(r, "CREATE TABLE u(y)"));
  EXPECT_EQ("1", query(r, "SELECT count(*) FROM t"));
  EXPECT_EQ(1, brimla3_get_autocommit(r));
  brimla3_close(r);
  EXPECT_FALSE(dir.exists("r.db-journal"));
}

TEST(ReadOnly, MissingFileIsNotCreated) {
  TempDir dir;
  brimla3 *r = nullptr;
  EXPECT_EQ(BRIMLA_CANTOPEN, brimla3_open_v2(dir.path("none.db").c_str(), &r, BRIMLA_OPEN_READONLY, nullptr));
  brimla3_close(r);
  EXPECT_FALSE(dir.exists("none.db"));
}

// A hot journal left by a crashed writer: a read-only connection must not
// show the half-written database.
TEST(ReadOnly, HotJournalNotShownHalfWritten) {
  TempDir dir;
  std::string path = dir.path("h.db");
  brimla3 *w = openDb(path);
  ASSERT_EQ(BRIMLA_OK, execSql(w, "CREATE TABLE t(x,y); INSERT INTO t VALUES(1, zeroblob(3000));"
                                  "INSERT INTO t SELECT x+1, y FROM t; INSERT INTO t SELECT x+2, y FROM t;"
                                  "INSERT INTO t SELECT x+4, y FROM t;"));
  brimla3_close(w);
  FaultVfs &fv = FaultVfs::instance();
  fv.reset();
  brimla3 *c = openDb(path, BRIMLA_OPEN_READWRITE, fv.name());
  // Crash after the first database-file write of the commit.
  fv.crashAfter(FaultOp::Write, 1, CrashMode::KeepAll, 0, "h.db");
  execSql(c, "UPDATE t SET x=x+100, y=randomblob(3000)");
  brimla3_close(c);
  fv.reboot();
  ASSERT_TRUE(dir.exists("h.db-journal"));
  brimla3 *r = openDb(path, BRIMLA_OPEN_READONLY);
  std::string s = query(r, "SELECT sum(x) FROM t");
  EXPECT_TRUE(s == "36" || s.rfind("ERR:", 0) == 0) << s;
  brimla3_close(r);
  brimla3 *w2 = openDb(path);
  EXPECT_EQ("36", query(w2, "SELECT sum(x) FROM t"));
  EXPECT_EQ("ok", query(w2, "PRAGMA integrity_check"));
  brimla3_close(w2);
  EXPECT_FALSE(dir.exists("h.db-journal"));
}

// ---------------------------------------------------------------- bad files

TEST(BadFile, NotADatabase) {
  TempDir dir;
  struct Case {
    const char *name;
    std::string bytes;
    int rc;
  };
  std::string good;
  {
    brimla3 *w = openDb(dir.path("g.db"));
    ASSERT_EQ(BRIMLA_OK, execSql(w, "CREATE TABLE t(x); INSERT INTO t VALUES(zeroblob(5000));"));
    brimla3_close(w);
    good = dir.read("g.db");
  }
  const Case cases[] = {
      {"text", std::string(4096, 'x'), BRIMLA_NOTADB},
      {"cut_in_magic", good.substr(0, 10), BRIMLA_NOTADB},
      // The header is whole but the first page is not: damage, not a stranger.
      {"cut_after_header", good.substr(0, 50), BRIMLA_CORRUPT},
      {"bad_magic", "Brimla format 9" + good.substr(15), BRIMLA_NOTADB},
  };
  for (const Case &c : cases) {
    dir.write("bad.db", c.bytes);
    brimla3 *db = openDb(dir.path("bad.db"));
    EXPECT_EQ(c.rc, execSql(db, "SELECT * FROM brimla_master")) << c.name;
    EXPECT_STREQ(brimla3_errstr(c.rc), brimla3_errmsg(db)) << c.name;
    EXPECT_EQ(c.rc, execSql(db, "CREATE TABLE u(y)")) << c.name;
    brimla3_close(db);
    EXPECT_EQ(c.bytes, dir.read("bad.db")) << c.name << ": the file was changed";
  }
}

// A leftover journal that holds nothing to restore (empty, garbage, or a
// header without records) leaves the database as it is and is removed.
TEST(BadFile, UselessJournalLeftOver) {
  TempDir dir;
  brimla3 *w = openDb(dir.path("j.db"));
  ASSERT_EQ(BRIMLA_OK, execSql(w, "CREATE TABLE t(x); INSERT INTO t VALUES(42);"));
  brimla3_close(w);
  std::string good = dir.read("j.db");
  const std::string journals[] = {"", std::string(3000, 'z'), std::string(7, '\0')};
  for (const std::string &j : journals) {
    dir.write("j.db-journal", j);
    brimla3 *db = openDb(dir.path("j.db"));
    EXPECT_EQ("42", query(db, "SELECT x FROM t")) << j.size();
    EXPECT_EQ("ok", query(db, "PRAGMA integrity_check"));
    EXPECT_EQ(BRIMLA_OK, execSql(db, "INSERT INTO t VALUES(43)"));
    brimla3_close(db);
    EXPECT_FALSE(dir.exists("j.db-journal")) << j.size();
    dir.write("j.db", good);
  }
}

// A database cut short: reading must report damage, not crash.
TEST(BadFile, TruncatedDatabase) {
  TempDir dir;
  brimla3 *w = openDb(dir.path("g.db"));
  ASSERT_EQ(BRIMLA_OK, execSql(w, "CREATE TABLE t(x); INSERT INTO t VALUES(zeroblob(20000));"
                                  "CREATE TABLE u(y); INSERT INTO u VALUES(1);"));
  brimla3_close(w);
  std::string good = dir.read("g.db");
  ASSERT_GT(good.size(), 4096u);
  dir.write("g.db", good.substr(0, good.size() / 2));
  brimla3 *db = openDb(dir.path("g.db"));
  std::string ic = query(db, "PRAGMA integrity_check");
  EXPECT_NE("ok", ic);
  int rc = execSql(db, "SELECT length(x) FROM t");
  EXPECT_TRUE(rc == BRIMLA_CORRUPT || rc == BRIMLA_OK) << rc << " " << brimla3_errmsg(db);
  brimla3_close(db);
}

}  // namespace
