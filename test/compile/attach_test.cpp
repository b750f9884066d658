// ATTACH, DETACH and VACUUM on real files: transactions spanning two files
// (both commit, or both roll back), the database list, DETACH of a file in
// use, failed attaches leaving the connection as it was (also when memory
// runs out), and VACUUM shrinking a file and applying a pending auto-vacuum
// change.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "brimla3.h"
#include "support/sql_text.h"
#include "support/alloc_fault.h"
#include "support/tempdir.h"

namespace {

class AttachTest : public ::testing::Test {
 protected:
  void TearDown() override { closeDb(); }

  void openDb() {
    closeDb();
    ASSERT_EQ(BRIMLA_OK, brimla3_open(dir_.path("main.db").c_str(), &db_));
  }
  void closeDb() {
    if (db_) {
      EXPECT_EQ(BRIMLA_OK, brimla3_close(db_));
    }
    db_ = nullptr;
  }
  // Runs zSql; answers its result code and leaves the message in lastError_.
  int run(const std::string &zSql) {
    char *zErr = nullptr;
    int rc = brimla3_exec(db_, zSql.c_str(), nullptr, nullptr, &zErr);
    lastError_ = zErr ? zErr : "";
    brimla3_free(zErr);
    return rc;
  }
  void exec(const std::string &zSql) { ASSERT_EQ(BRIMLA_OK, run(zSql)) << zSql << ": " << lastError_; }
  void attach(const std::string &file, const std::string &name) {
    exec("ATTACH '" + dir_.path(file) + "' AS " + name);
  }
  // Every row of the query, each as its columns joined by '|'.
  std::vector<std::string> rows(const std::string &zSql) { return sqlRows(db_, zSql); }
  // The rows of zSql read through a fresh connection on one file alone.
  std::vector<std::string> rowsOfFile(const std::string &file, const std::string &zSql) {
    brimla3 *saved = db_;
    db_ = nullptr;
    EXPECT_EQ(BRIMLA_OK, brimla3_open(dir_.path(file).c_str(), &db_));
    std::vector<std::string> out = rows(zSql);
    closeDb();
    db_ = saved;
    return out;
  }
  long fileSize(const std::string &file) {
    struct stat st = {};
    EXPECT_EQ(0, stat(dir_.path(file).c_str(), &st));
    return (long)st.st_size;
  }
  // Files of the directory other than the two databases (journals left over).
  std::vector<std::string> strayFiles() {
    std::vector<std::string> out;
    DIR *d = opendir(dir_.path().c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "main.db" && n != "aux.db" && n != "third.db") out.push_back(n);
    }
    if (d) closedir(d);
    return out;
  }
  // Two files, each with one table: main.t(a) and aux.u(b UNIQUE).
  void twoFiles() {
    openDb();
    attach("aux.db", "aux");
    exec("CREATE TABLE t(a); CREATE TABLE aux.u(b UNIQUE)");
  }

  using Rows = std::vector<std::string>;
  TempDir dir_;
  brimla3 *db_ = nullptr;
  std::string lastError_;
};

TEST_F(AttachTest, DatabaseListShowsEverySlotWithItsFile) {
  openDb();
  attach("aux.db", "aux");
  exec("ATTACH ':memory:' AS mem; CREATE TEMP TABLE tt(x)");
  Rows list = rows("PRAGMA database_list");
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ("0|main|" + dir_.path("main.db"), list[0]);
  EXPECT_EQ(0u, list[1].find("1|temp|"));
  EXPECT_EQ("2|aux|" + dir_.path("aux.db"), list[2]);
  EXPECT_EQ("3|mem|", list[3]);
  exec("DETACH aux");
  EXPECT_EQ((Rows{"0|main|" + dir_.path("main.db"), list[1], "2|mem|"}),
            rows("PRAGMA database_list"));
}

TEST_F(AttachTest, CommitWritesBothFiles) {
  twoFiles();
  exec("BEGIN; INSERT INTO t VALUES(1); INSERT INTO aux.u VALUES(2); INSERT INTO main.t SELECT b FROM u; COMMIT");
  EXPECT_EQ((Rows{"1", "2"}), rowsOfFile("main.db", "SELECT a FROM t ORDER BY a"));
  EXPECT_EQ((Rows{"2"}), rowsOfFile("aux.db", "SELECT b FROM u"));
  EXPECT_EQ(Rows{}, strayFiles());
  EXPECT_EQ(1, brimla3_get_autocommit(db_));
}

TEST_F(AttachTest, RolledBackTransactionLeavesBothFilesUnchanged) {
  twoFiles();
  exec("INSERT INTO t VALUES(0); INSERT INTO aux.u VALUES(0)");
  exec("BEGIN; INSERT INTO t VALUES(1); INSERT INTO aux.u VALUES(1)");
  // A constraint failure with ROLLBACK ends the whole transaction.
  EXPECT_EQ(BRIMLA_CONSTRAINT, run("INSERT OR ROLLBACK INTO aux.u VALUES(1)"));
  EXPECT_EQ(1, brimla3_get_autocommit(db_));
  EXPECT_EQ((Rows{"0"}), rows("SELECT a FROM t"));
  EXPECT_EQ((Rows{"0"}), rows("SELECT b FROM aux.u"));
  closeDb();
  EXPECT_EQ((Rows{"0"}), rowsOfFile("main.db", "SELECT a FROM t"));
  EXPECT_EQ((Rows{"0"}), rowsOfFile("aux.db", "SELECT b FROM u"));
  EXPECT_EQ(Rows{}, strayFiles());
}

TEST_F(AttachTest, FailedStatementUndoesOnlyItselfInBothFiles) {
  twoFiles();
  exec("BEGIN; INSERT INTO t VALUES(1); INSERT INTO aux.u VALUES(1)");
  // The failing statement wrote main before aux refused its row.
  EXPECT_EQ(BRIMLA_CONSTRAINT,
            run("INSERT INTO t VALUES(2); INSERT INTO aux.u SELECT 3 UNION ALL SELECT 1"));
  exec("COMMIT");
  closeDb();
  EXPECT_EQ((Rows{"1", "2"}), rowsOfFile("main.db", "SELECT a FROM t ORDER BY a"));
  EXPECT_EQ((Rows{"1"}), rowsOfFile("aux.db", "SELECT b FROM u"));
}

TEST_F(AttachTest, AttachedSchemaIsReadAtOnceAndSurvivesReopen) {
  twoFiles();
  exec("INSERT INTO aux.u VALUES('kept')");
  closeDb();
  openDb();
  attach("aux.db", "other");
  EXPECT_EQ((Rows{"kept"}), rows("SELECT b FROM other.u"));
  // Unqualified names reach the attached file when main lacks the table.
  EXPECT_EQ((Rows{"kept"}), rows("SELECT b FROM u"));
}

TEST_F(AttachTest, ParametersNameTheFileAndTheDatabase) {
  openDb();
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, "ATTACH ? AS ?", -1, &pStmt, nullptr));
  const std::string file = dir_.path("aux.db");
  brimla3_bind_text(pStmt, 1, file.c_str(), -1, BRIMLA_TRANSIENT);
  brimla3_bind_text(pStmt, 2, "p", -1, BRIMLA_STATIC);
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pStmt));
  brimla3_finalize(pStmt);
  exec("CREATE TABLE p.x(y)");
  EXPECT_EQ((Rows{"x"}), rowsOfFile("aux.db", "SELECT name FROM brimla_master"));
}

TEST_F(AttachTest, DetachRefusedWhileAStatementReadsTheFile) {
  twoFiles();
  exec("INSERT INTO aux.u VALUES(1); INSERT INTO aux.u VALUES(2)");
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, "SELECT b FROM aux.u", -1, &pStmt, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(BRIMLA_ERROR, run("DETACH aux"));
  EXPECT_EQ("database aux is locked", lastError_);
  brimla3_finalize(pStmt);
  exec("DETACH aux");
  EXPECT_EQ(BRIMLA_ERROR, run("SELECT * FROM aux.u"));

  // A reader of a database attached after the one detached would see its
  // database renumbered: refused as well. A reader of main is no obstacle.
  attach("aux.db", "aux");
  attach("third.db", "third");
  exec("CREATE TABLE third.w(c); INSERT INTO third.w VALUES(1); INSERT INTO t VALUES(1)");
  for (const char *zReader : {"SELECT c FROM third.w", "SELECT a FROM main.t"}) {
    ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, zReader, -1, &pStmt, nullptr));
    ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
    const bool isThird = std::string(zReader).find("third") != std::string::npos;
    EXPECT_EQ(isThird ? BRIMLA_ERROR : BRIMLA_OK, run("DETACH aux")) << zReader;
    EXPECT_EQ(BRIMLA_DONE, brimla3_step(pStmt));
    brimla3_finalize(pStmt);
    if (isThird) {
      exec("DETACH aux");
      attach("aux.db", "aux");
    }
  }
}

TEST_F(AttachTest, FailedAttachLeavesTheListAsItWas) {
  openDb();
  dir_.write("junk.db", std::string(4096, 'x'));
  exec("ATTACH ':memory:' AS first");
  Rows before = rows("PRAGMA database_list");
  EXPECT_NE(BRIMLA_OK, run("ATTACH '" + dir_.path("junk.db") + "' AS junk"));
  EXPECT_FALSE(lastError_.empty());
  EXPECT_EQ(before, rows("PRAGMA database_list"));
  EXPECT_NE(BRIMLA_OK, run("ATTACH '" + dir_.path("no/such/dir/x.db") + "' AS missing"));
  EXPECT_EQ("unable to open database: " + dir_.path("no/such/dir/x.db"), lastError_);
  EXPECT_EQ(before, rows("PRAGMA database_list"));
  // The name is free again and the connection works.
  attach("aux.db", "junk");
  exec("CREATE TABLE junk.t(a)");
}

TEST_F(AttachTest, AttachedFileMustShareTheMainEncoding) {
  {
    brimla3 *other = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_open(dir_.path("aux.db").c_str(), &other));
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(other, "PRAGMA encoding='UTF-16le'; CREATE TABLE x(y)",
                                      nullptr, nullptr, nullptr));
    brimla3_close(other);
  }
  openDb();
  exec("CREATE TABLE t(a)");  // fixes main as UTF-8
  EXPECT_EQ(BRIMLA_ERROR, run("ATTACH '" + dir_.path("aux.db") + "' AS aux"));
  EXPECT_EQ("attached databases must use the same text encoding as main database", lastError_);
  EXPECT_EQ(1u, rows("PRAGMA database_list").size());
  exec("SELECT * FROM t");
}

TEST_F(AttachTest, OutOfMemoryDuringAttachLosesNothing) {
  openDb();
  exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  {
    brimla3 *other = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_open(dir_.path("aux.db").c_str(), &other));
    brimla3_exec(other, "CREATE TABLE u(b); INSERT INTO u VALUES(2)", nullptr, nullptr, nullptr);
    brimla3_close(other);
  }
  const std::string sql = "ATTACH '" + dir_.path("aux.db") + "' AS aux";
  auto body = [&](int) {
    int rc = brimla3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    AllocFaultSuspend quiet;
    if (rc == BRIMLA_OK) {
      EXPECT_EQ((Rows{"2"}), rows("SELECT b FROM aux.u"));
      EXPECT_EQ(BRIMLA_OK, run("DETACH aux"));
    } else {
      EXPECT_EQ(BRIMLA_NOMEM, rc);
    }
    EXPECT_EQ((Rows{"1"}), rows("SELECT a FROM t"));
    EXPECT_EQ(1u, rows("PRAGMA database_list").size());
    brimla3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr);  // drops the error message
  };
  // One clean run first, so that what the connection keeps from its first
  // use does not count as a leak.
  body(0);
  AllocFaultLoop loop;
  EXPECT_GT(loop.run(body), 0);
}

TEST_F(AttachTest, VacuumShrinksTheFileAndAppliesAPendingAutoVacuum) {
  openDb();
  exec("CREATE TABLE t(a, b); CREATE INDEX tb ON t(b)");
  exec("BEGIN");
  for (int i = 0; i < 300; i++) {
    exec("INSERT INTO t VALUES(" + std::to_string(i) + ", randomblob(200))");
  }
  exec("COMMIT; DELETE FROM t WHERE a >= 10");
  const long sizeBefore = fileSize("main.db");
  const Rows sumBefore = rows("SELECT sum(a), sum(length(b)) FROM t");
  EXPECT_EQ((Rows{"0"}), rows("PRAGMA auto_vacuum"));
  exec("PRAGMA auto_vacuum = 1");
  exec("VACUUM");
  const long sizeAfter = fileSize("main.db");
  EXPECT_LT(sizeAfter, sizeBefore / 4);
  EXPECT_EQ(0, sizeAfter % 1024);
  EXPECT_EQ(sumBefore, rows("SELECT sum(a), sum(length(b)) FROM t"));
  EXPECT_EQ((Rows{"1"}), rows("PRAGMA auto_vacuum"));
  EXPECT_EQ((Rows{"ok"}), rows("PRAGMA integrity_check"));
  closeDb();
  EXPECT_EQ(sumBefore, rowsOfFile("main.db", "SELECT sum(a), sum(length(b)) FROM t"));
  EXPECT_EQ((Rows{"1"}), rowsOfFile("main.db", "PRAGMA auto_vacuum"));
  EXPECT_EQ(Rows{}, strayFiles());
}

TEST_F(AttachTest, VacuumIsSeenByAnotherConnection) {
  openDb();
  exec("CREATE TABLE t(a); INSERT INTO t VALUES(1); CREATE TABLE gone(x); DROP TABLE gone");
  brimla3 *other = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(dir_.path("main.db").c_str(), &other));
  ASSERT_EQ(BRIMLA_OK, brimla3_exec(other, "SELECT * FROM t", nullptr, nullptr, nullptr));
  exec("VACUUM");
  // The other connection notices the new schema cookie and reads again.
  char **azResult = nullptr;
  int nRow = 0, nCol = 0;
  ASSERT_EQ(BRIMLA_OK, brimla3_get_table(other, "SELECT a FROM t", &azResult, &nRow, &nCol,
                                         nullptr));
  EXPECT_EQ(1, nRow);
  brimla3_free_table(azResult);
  brimla3_close(other);
}

TEST_F(AttachTest, AttachedFilesTakeTheDefaultLockingMode) {
  openDb();
  exec("PRAGMA locking_mode = EXCLUSIVE");
  attach("aux.db", "aux");
  EXPECT_EQ((Rows{"exclusive"}), rows("PRAGMA aux.locking_mode"));
  exec("PRAGMA locking_mode = NORMAL");
  EXPECT_EQ((Rows{"normal"}), rows("PRAGMA aux.locking_mode"));
  exec("DETACH aux");
  attach("aux.db", "aux");
  EXPECT_EQ((Rows{"normal"}), rows("PRAGMA aux.locking_mode"));
}

// Whatever allocation fails, VACUUM either completes or leaves the database
// as it was, in auto-commit mode, with its temporary database gone.
TEST_F(AttachTest, OutOfMemoryDuringVacuumLosesNothing) {
  openDb();
  exec("CREATE TABLE t(a INTEGER PRIMARY KEY AUTOINCREMENT, b UNIQUE); CREATE VIEW v AS SELECT b FROM t");
  exec("INSERT INTO t(b) VALUES('x'); INSERT INTO t(b) VALUES(randomblob(1500)); INSERT INTO t(b) VALUES('z'); DELETE FROM t WHERE b = 'z'");
  const Rows contents = rows("SELECT a, length(b) FROM t ORDER BY a");
  auto body = [&](int) {
    int rc = run("VACUUM");
    AllocFaultSuspend quiet;
    if (rc != BRIMLA_OK) {
      EXPECT_EQ(BRIMLA_NOMEM, rc) << lastError_;
    }
    EXPECT_EQ(1, brimla3_get_autocommit(db_));
    EXPECT_EQ(contents, rows("SELECT a, length(b) FROM t ORDER BY a"));
    EXPECT_EQ((Rows{"x"}), rows("SELECT b FROM v WHERE b = 'x'"));
    EXPECT_EQ((Rows{"ok"}), rows("PRAGMA integrity_check"));
    EXPECT_EQ(1u, rows("PRAGMA database_list").size());
    brimla3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr);  // drops the error message
  };
  body(0);  // what the connection keeps from first use is no leak
  AllocFaultLoop loop;
  EXPECT_GT(loop.run(body), 0);
  exec("INSERT INTO t(b) VALUES('after')");
  EXPECT_EQ((Rows{"4"}), rows("SELECT a FROM t WHERE b = 'after'"));
}

TEST_F(AttachTest, VacuumRefusedWhileAnotherStatementRuns) {
  twoFiles();
  exec("INSERT INTO aux.u VALUES(1); INSERT INTO aux.u VALUES(2); INSERT INTO t VALUES(3)");
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, "SELECT b FROM aux.u ORDER BY b", -1, &pStmt, nullptr));
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(BRIMLA_ERROR, run("VACUUM"));
  EXPECT_EQ("cannot VACUUM - SQL statements in progress", lastError_);
  // The reader goes on undisturbed.
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(2, brimla3_column_int(pStmt, 0));
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pStmt));
  brimla3_finalize(pStmt);
  exec("VACUUM");
  EXPECT_EQ((Rows{"3"}), rows("SELECT a FROM t"));
}

TEST_F(AttachTest, VacuumKeepsThePageSize) {
  openDb();
  exec("PRAGMA page_size = 4096; CREATE TABLE t(a); INSERT INTO t VALUES(randomblob(9000))");
  exec("INSERT INTO t SELECT a FROM t; DELETE FROM t WHERE rowid = 1");
  exec("VACUUM");
  EXPECT_EQ((Rows{"4096"}), rows("PRAGMA page_size"));
  closeDb();
  EXPECT_EQ((Rows{"4096"}), rowsOfFile("main.db", "PRAGMA page_size"));
  EXPECT_EQ((Rows{"9000"}), rowsOfFile("main.db", "SELECT length(a) FROM t"));
  EXPECT_EQ(0, fileSize("main.db") % 4096);
}

// Records every ATTACH, DETACH and ANALYZE request; denies the ones whose
// first argument is `deny`, ignores those whose first argument is `ignore`.
struct AuthLog {
  std::vector<std::string> calls;
  std::string deny;
  std::string ignore;
  static int callback(void *pArg, int action, const char *z1, const char *z2, const char *zDb,
                      const char *) {
    AuthLog *p = (AuthLog *)pArg;
    if (action != BRIMLA_ATTACH && action != BRIMLA_DETACH && action != BRIMLA_ANALYZE) {
      return BRIMLA_OK;
    }
    p->calls.push_back(std::to_string(action) + ":" + (z1 ? z1 : "NULL") + ":" +
                       (z2 ? z2 : "NULL") + ":" + (zDb ? zDb : "NULL"));
    if (z1 && p->deny == z1) return BRIMLA_DENY;
    return z1 && p->ignore == z1 ? BRIMLA_IGNORE : BRIMLA_OK;
  }
};

TEST_F(AttachTest, AuthorizerSeesAttachDetachAndAnalyze) {
  openDb();
  exec("CREATE TABLE t(a); CREATE INDEX ta ON t(a); INSERT INTO t VALUES(1)");
  AuthLog log;
  brimla3_set_authorizer(db_, AuthLog::callback, &log);
  exec("ATTACH ':memory:' AS aux; ANALYZE main.t; DETACH aux");
  EXPECT_EQ((Rows{"24::memory::NULL:NULL", "28:t:NULL:main", "25:aux:NULL:NULL"}), log.calls);

  log.deny = ":memory:";
  EXPECT_EQ(BRIMLA_AUTH, run("ATTACH ':memory:' AS aux"));
  EXPECT_EQ("not authorized", lastError_);
  EXPECT_EQ(1u, rows("PRAGMA database_list").size());
  log.deny = "t";
  EXPECT_EQ(BRIMLA_AUTH, run("ANALYZE"));
  // An ignored table is left out of ANALYZE: no statistics row for it.
  log.deny.clear();
  log.ignore = "t";
  exec("ANALYZE");
  log.ignore.clear();
  EXPECT_EQ((Rows{"0"}), rows("SELECT count(*) FROM brimla_stat1 WHERE tbl = 't'"));
  brimla3_set_authorizer(db_, nullptr, nullptr);
}

// A statement prepared before a DETACH renumbered the databases finds its
// tables again when it runs; one naming the detached database fails cleanly.
TEST_F(AttachTest, StatementsPreparedBeforeDetachRecompile) {
  twoFiles();
  attach("third.db", "third");
  exec("CREATE TABLE third.w(c); INSERT INTO third.w VALUES('from third')");
  brimla3_stmt *pThird = nullptr;
  brimla3_stmt *pAux = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, "SELECT c FROM third.w", -1, &pThird, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, "SELECT b FROM aux.u", -1, &pAux, nullptr));
  exec("DETACH aux");
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pThird));
  EXPECT_STREQ("from third", (const char *)brimla3_column_text(pThird, 0));
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pThird));
  // The statement cannot be compiled again: the schema error comes back,
  // with the recompilation's message.
  EXPECT_EQ(BRIMLA_SCHEMA, brimla3_step(pAux));
  EXPECT_EQ("no such table: aux.u", std::string(brimla3_errmsg(db_)));
  brimla3_finalize(pAux);
  brimla3_finalize(pThird);
}

}  // namespace
