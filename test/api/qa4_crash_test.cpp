// Atomic commit seen from the application: a writer that dies at any moment
// (killed process or power loss) leaves either the old or the new state,
// and the next connection finds a sound database.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/fault_vfs.h"
#include "support/sql_text.h"
#include "support/tempdir.h"

namespace {

// seq(x) holds 1..512.
#define SEQ512 "CREATE TABLE seq(x); INSERT INTO seq VALUES(1);" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;" "INSERT INTO seq SELECT x+(SELECT max(x) FROM seq) FROM seq;"

// Gives back only the result code; the message stays with the connection, where callers that want
// it use brimla3_errmsg.
int execSql(brimla3 *db, const std::string &sql) {
  return brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string query(brimla3 *db, const std::string &sql) { return sqlFirstValue(db, sql); }

// A null vfs selects the default one, which the checks use so that injected faults cannot touch
// them. A failed open is recorded as a test failure, but the function still returns whatever
// handle it was given.
brimla3 *openDb(const std::string &path, const char *vfs = nullptr) {
  brimla3 *db = nullptr;
  int rc = brimla3_open_v2(path.c_str(), &db, BRIMLA_OPEN_READWRITE | BRIMLA_OPEN_CREATE, vfs);
  EXPECT_EQ(BRIMLA_OK, rc) << (db ? brimla3_errmsg(db) : "");
  return db;
}

// The count includes the descriptor that the directory iterator itself holds open. That extra one
// is there on every call, so only the difference between two calls means anything. Needs the Linux
// /proc file system.
int openFdCount() {
  int n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

// ---------------------------------------------------------------- kill -9

// The child commits transactions forever; each keeps count(*) of t equal to
// the value in c and the same number of rows in aux.t (when attached). It
// never returns: the parent kills it.
[[noreturn]] void writerChild(const std::string &path, const std::string &aux, int seed,
                              const char *prefix) {
  // This runs in a forked copy of the test process, so it leaves through _exit: exit handlers and
  // buffered output inherited from the parent must not run a second time. The codes 2, 3 and 4
  // tell a failed open, attach or transaction apart in the status that killLoop prints.
  brimla3 *db = nullptr;
  if (brimla3_open(path.c_str(), &db) != BRIMLA_OK) _exit(2);
  brimla3_busy_timeout(db, 5000);
  // The prefix has to run before the first transaction, because it carries settings such as the
  // locking mode.
  execSql(db, std::string("PRAGMA cache_size=10;") + prefix);
  if (!aux.empty() && execSql(db, "ATTACH '" + aux + "' AS aux") != BRIMLA_OK) _exit(3);
  for (int i = 0;; i++) {
    std::string body = "BEGIN;";
    // n lies between 1 and 40 and shifts with the round's seed: seed 3 gives 4 rows for i=0, 11
    // for i=1 and 6 for i=6. It stays below the 512 rows of seq, so the LIMIT yields exactly n
    // rows in both tables.
    int n = 1 + (i * 7 + seed) % 40;
    body += "INSERT INTO t(v) SELECT randomblob(300) FROM seq LIMIT " + std::to_string(n) + ";";
    if (!aux.empty()) {
      body += "INSERT INTO aux.t(v) SELECT randomblob(200) FROM seq LIMIT " + std::to_string(n) + ";";
    }
    // Every fifth transaction also deletes up to ten rows. The random choice differs between t and
    // aux.t, but both hold equally many rows at this point, so the same number goes from each and
    // the counts stay equal.
    if (i % 5 == 4) {
      body += "DELETE FROM t WHERE rowid IN (SELECT rowid FROM t ORDER BY random() LIMIT 10);";
      if (!aux.empty()) {
        body += "DELETE FROM aux.t WHERE rowid IN (SELECT rowid FROM aux.t ORDER BY random() LIMIT 10);";
      }
    }
    // This has pages to give back only because setupKillDb created the file with
    // auto_vacuum=INCREMENTAL.
    if (i % 3 == 2) body += "PRAGMA incremental_vacuum(4);";
    // The counter is updated last, after the inserts and deletes, so that at COMMIT it equals the
    // row count. Moving it earlier would break the equality that killLoop checks.
    body += "UPDATE c SET n=(SELECT count(*) FROM t);COMMIT;";
    if (execSql(db, body) != BRIMLA_OK) _exit(4);
  }
}

void setupKillDb(const std::string &path, const std::string &aux) {
  brimla3 *db = openDb(path);
  ASSERT_EQ(BRIMLA_OK, execSql(db,
                               "PRAGMA auto_vacuum=INCREMENTAL;" SEQ512
                               "CREATE TABLE t(v); CREATE INDEX ti ON t(v);"
                               "CREATE TABLE c(n); INSERT INTO c VALUES(0);"));
  if (!aux.empty()) {
    ASSERT_EQ(BRIMLA_OK, execSql(db, "ATTACH '" + aux + "' AS aux; CREATE TABLE aux.t(v);"));
  }
  brimla3_close(db);
}

// Each round forks a writer, kills it after a short while and checks the files with a fresh
// connection. The files are not reset between rounds, so later writers start from what earlier
// ones left. The parent closes its connection before the next fork, so that no child inherits an
// open database handle.
void killLoop(const std::string &path, const std::string &aux, int rounds, const char *prefix = "") {
  for (int round = 0; round < rounds; round++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writerChild(path, aux, round, prefix);
    // The delay runs from 2000 to 31999 microseconds: round 0 waits 2000, round 1 waits 9919, and
    // round 4 wraps round to 3676.
    usleep(2000 + (round * 7919) % 30000);  // let it get somewhere, at a varying point
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child's end also makes sure that its file locks are gone before the database
    // is opened below.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;

    brimla3 *db = openDb(path);
    if (!aux.empty()) {
      ASSERT_EQ(BRIMLA_OK, execSql(db, "ATTACH '" + aux + "' AS aux"));
    }
    ASSERT_EQ("ok", query(db, "PRAGMA integrity_check")) << "round " << round;
    // The writer changes t and c in one transaction, so a commit that was applied only in part
    // shows up here as two different numbers, even if the file is structurally sound.
    ASSERT_EQ(query(db, "SELECT n FROM c"), query(db, "SELECT count(*) FROM t")) << "round " << round;
    if (!aux.empty()) {
      ASSERT_EQ("ok", query(db, "PRAGMA aux.integrity_check")) << "round " << round;
      ASSERT_EQ(query(db, "SELECT count(*) FROM t"), query(db, "SELECT count(*) FROM aux.t"))
          << "round " << round;
    }
    brimla3_close(db);
  }
  // The kills must have hit a writer that was getting work done.
  brimla3 *db = openDb(path);
  // If every writer had been killed before its first commit, c would still hold the 0 from
  // setupKillDb and the checks in the loop would have passed without testing anything.
  EXPECT_NE("0", query(db, "SELECT n FROM c"));
  brimla3_close(db);
}

TEST(KilledWriter, OneFile) {
  TempDir dir;
  setupKillDb(dir.path("a.db"), "");
  killLoop(dir.path("a.db"), "", 25);
  // The connections that killLoop opens after the last kill have already read the database, so a
  // journal left by that kill must have been dealt with by now.
  EXPECT_FALSE(dir.exists("a.db-journal"));
}

// In exclusive locking mode the emptied journal stays between transactions
// and each new one writes a fresh header into it.
TEST(KilledWriter, ExclusiveLockingMode) {
  // The prefix reaches only the child. The checking connections stay in the default locking mode
  // and have to cope with whatever journal the killed child left.
  TempDir dir;
  setupKillDb(dir.path("a.db"), "");
  killLoop(dir.path("a.db"), "", 15, "PRAGMA locking_mode=EXCLUSIVE;");
}

// Each transaction inserts and deletes equally many rows in both files. If a kill let one file
// commit without the other, the row counts compared in killLoop would differ.
TEST(KilledWriter, TwoAttachedFiles) {
  TempDir dir;
  setupKillDb(dir.path("a.db"), dir.path("b.db"));
  killLoop(dir.path("a.db"), dir.path("b.db"), 25);
}

// ---------------------------------------------------------------- power loss

struct CrashCase {
  // Also used as the gtest parameter name, so it must be unique and consist of letters, digits and
  // underscores.
  const char *name;
  const char *setup;   // run once, normal Vfs
  const char *txn;     // the transaction under test, through "fault"
  // The answer must differ before and after txn, and must be the same for every successful run.
  // The blobs are random, so the queries look at counts, sums and lengths, not at blob contents.
  const char *check;   // query whose answer tells old from new
};

// Some answers worked out: update_many moves sum(a) from 80200 to 480200, since 400 rows each gain
// 1000. autovacuum_delete goes from 400/400 to 200/399, as the odd rows remain.
// autovacuum_overflow goes from 60/181830 to 20/60630, as only multiples of 3 remain.
// big_row_spill goes from 10 to 400000, two rows of 200000 bytes.
const CrashCase kCrashCases[] = {
    {"create_index",
     SEQ512 "CREATE TABLE t(a,b); INSERT INTO t SELECT x, randomblob(100) FROM seq WHERE x<=400;",
     "CREATE INDEX tb ON t(b)",
     "SELECT count(*) FROM brimla_master"},
    {"update_many",
     SEQ512 "CREATE TABLE t(a,b); INSERT INTO t SELECT x, randomblob(100) FROM seq WHERE x<=400;",
     "UPDATE t SET a=a+1000, b=randomblob(150)",
     "SELECT sum(a) FROM t"},
    {"vacuum",
     SEQ512 "CREATE TABLE t(a,b); INSERT INTO t SELECT x, randomblob(100) FROM seq WHERE x<=400; DELETE FROM t WHERE a%3=0;",
     "VACUUM",
     "PRAGMA freelist_count"},
    {"autovacuum_delete",
     "PRAGMA auto_vacuum=FULL;" SEQ512 "CREATE TABLE t(a,b); CREATE INDEX ta ON t(a);"
     "INSERT INTO t SELECT x, randomblob(100) FROM seq WHERE x<=400;",
     "DELETE FROM t WHERE a%2=0",
     "SELECT count(*)||'/'||max(rowid) FROM t"},
    {"vacuum_to_autovacuum",
     SEQ512 "CREATE TABLE t(a,b); CREATE INDEX ta ON t(a); INSERT INTO t SELECT x, randomblob(100) FROM seq;",
     "PRAGMA auto_vacuum=FULL; VACUUM",
     "PRAGMA auto_vacuum"},
    {"incremental_vacuum",
     "PRAGMA auto_vacuum=INCREMENTAL;" SEQ512 "CREATE TABLE t(a,b); INSERT INTO t SELECT x, randomblob(100) FROM seq;"
     "DELETE FROM t WHERE a%4<>0;",
     "PRAGMA incremental_vacuum(20)",
     "PRAGMA freelist_count"},
    {"autovacuum_overflow",
     "PRAGMA auto_vacuum=FULL;" SEQ512 "CREATE TABLE t(a,b); CREATE INDEX tb ON t(b);"
     "INSERT INTO t SELECT x, randomblob(3000 + x) FROM seq WHERE x<=60;",
     "DELETE FROM t WHERE a%3<>0",
     "SELECT count(*)||'/'||sum(length(b)) FROM t"},
    {"big_row_spill",
     "PRAGMA cache_size=5; CREATE TABLE t(a,b); INSERT INTO t VALUES(1, zeroblob(10));",
     "BEGIN; UPDATE t SET b=randomblob(200000); INSERT INTO t SELECT a+1, b FROM t; COMMIT",
     "SELECT sum(length(b)) FROM t"},
};

// Carries no state of its own; it lets the crash test and the I/O error test run over the same
// list of cases.
class PowerLoss : public ::testing::TestWithParam<CrashCase> {};

// Opens through the default Vfs, so this connection plays the next user who finds the file after
// the failure. Damage is returned as a string starting with "integrity:", which differs from a
// sound file's answer, so the callers need only one comparison for both soundness and content.
std::string stateOf(const std::string &path, const char *check) {
  brimla3 *db = openDb(path);
  std::string ic = query(db, "PRAGMA integrity_check");
  std::string s = query(db, check);
  brimla3_close(db);
  return ic == "ok" ? s : "integrity:" + ic;
}

// A run without faults first provides the new state and the number of writes and syncs. The
// transaction is then repeated from the same start file with a crash at the k-th write or sync,
// once for each crash mode, and the surviving file must show one of the two known states.
TEST_P(PowerLoss, OldOrNew) {
  const CrashCase &c = GetParam();
  TempDir dir;
  std::string path = dir.path("p.db");
  {
    brimla3 *db = openDb(path);
    ASSERT_EQ(BRIMLA_OK, execSql(db, c.setup)) << brimla3_errmsg(db);
    brimla3_close(db);
  }
  // Taken after the connection is closed, so the bytes are a complete database without a journal.
  // Every round starts from this copy.
  std::string start = dir.read("p.db");
  std::string oldState = stateOf(path, c.check);
  FaultVfs &fv = FaultVfs::instance();

  // Only the fault-free run checks the result. In the crash rounds it is ignored, because the
  // crash may hit before or after the commit took effect. The tiny cache makes large transactions
  // write pages before they commit, which adds crash points in the middle.
  auto run = [&]() {
    brimla3 *db = nullptr;
    brimla3_open_v2(path.c_str(), &db, BRIMLA_OPEN_READWRITE, fv.name());
    execSql(db, "PRAGMA cache_size=5");
    int rc = execSql(db, c.txn);
    brimla3_close(db);
    return rc;
  };
  fv.reset();
  ASSERT_EQ(BRIMLA_OK, run());
  int nWrite = fv.count(FaultOp::Write);
  int nSync = fv.count(FaultOp::Sync);
  std::string newState = stateOf(path, c.check);
  // If both states looked alike, the comparison in the loop could not tell a lost or partial
  // transaction from a good one.
  ASSERT_NE(oldState, newState);

  const CrashMode modes[] = {CrashMode::DropAll, CrashMode::KeepAll, CrashMode::Torn, CrashMode::Garbage};
  // Limits the number of crash points for long transactions: 150 writes give step 2 and thus k =
  // 1, 3, ... 149, while up to 119 writes are all tried. Syncs are not thinned out.
  int step = nWrite > 60 ? nWrite / 60 : 1;
  for (int op = 0; op < 2; op++) {
    int n = op == 0 ? nWrite : nSync;
    for (int k = 1; k <= n; k += (op == 0 ? step : 1)) {
      for (CrashMode mode : modes) {
        dir.write("p.db", start);
        // A journal left by the previous round would belong to a different run, and rolling it
        // back into the restored file would spoil the start state.
        unlink(dir.path("p.db-journal").c_str());
        fv.reset();
        fv.crashAfter(op == 0 ? FaultOp::Write : FaultOp::Sync, k, mode, k);
        run();
        // The reboot has to come before stateOf, which goes to the real files through the default
        // Vfs.
        fv.reboot();
        std::string s = stateOf(path, c.check);
        ASSERT_TRUE(s == oldState || s == newState)
            << c.name << " op " << op << " k " << k << " mode " << int(mode) << ": " << s;
      }
    }
  }
}

// This covers every TEST_P of the fixture, including IoErrorOldOrNew, which is defined further
// down. The case name ends the test name, as in Txn/PowerLoss.OldOrNew/vacuum.
INSTANTIATE_TEST_SUITE_P(Txn, PowerLoss, ::testing::ValuesIn(kCrashCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Injected I/O errors: the statement fails with an error, the database keeps
// its old content or gets the new one, and stays sound.
TEST_P(PowerLoss, IoErrorOldOrNew) {
  const CrashCase &c = GetParam();
  TempDir dir;
  std::string path = dir.path("p.db");
  {
    brimla3 *db = openDb(path);
    ASSERT_EQ(BRIMLA_OK, execSql(db, c.setup));
    brimla3_close(db);
  }
  std::string start = dir.read("p.db");
  std::string oldState = stateOf(path, c.check);
  FaultVfs &fv = FaultVfs::instance();
  std::string sameConnection;  // what the failing connection sees afterwards
  // Unlike the crash test, this keeps using the connection after the error: it rolls back, clears
  // the fault and asks the check query again, so that sameConnection shows what the connection's
  // own cache holds.
  auto run = [&]() {
    brimla3 *db = nullptr;
    int rcOpen = brimla3_open_v2(path.c_str(), &db, BRIMLA_OPEN_READWRITE, fv.name());
    execSql(db, "PRAGMA cache_size=5");
    int rc = execSql(db, c.txn);
    // Needed for a case with its own BEGIN, such as big_row_spill, which may still be inside the
    // transaction. Where no transaction is open the ROLLBACK itself fails, so its result is
    // ignored.
    if (rc != BRIMLA_OK) execSql(db, "ROLLBACK");
    // The marker tells the loop that there is no view of the data to compare. The handle is closed
    // here as well, since a failed open can still leave one that would count as a leak.
    if (rcOpen != BRIMLA_OK) {
      sameConnection = "failed open";
      brimla3_close(db);
      return rcOpen;
    }
    fv.reset();  // the fault clears; the connection carries on
    sameConnection = query(db, c.check);
    EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
    return rc;
  };
  fv.reset();
  ASSERT_EQ(BRIMLA_OK, run());
  const FaultOp ops[] = {FaultOp::Write, FaultOp::Sync,   FaultOp::Truncate,
                         FaultOp::Read,  FaultOp::Open,   FaultOp::Delete};
  constexpr int nOps = sizeof(ops) / sizeof(ops[0]);
  int counts[nOps];
  for (int o = 0; o < nOps; o++) counts[o] = fv.count(ops[o]);
  std::string newState = stateOf(path, c.check);
  for (int o = 0; o < nOps; o++) {
    int step = counts[o] > 40 ? counts[o] / 40 : 1;
    for (int k = 1; k <= counts[o]; k += step) {
      dir.write("p.db", start);
      unlink(dir.path("p.db-journal").c_str());
      fv.reset();
      // Reads fail once; the rest keep failing, as a dead disk would; a
      // full disk answers writes with BRIMLA_FULL.
      fv.failAt(ops[o], k, ops[o] == FaultOp::Write && k % 2 ? BRIMLA_FULL : BRIMLA_IOERR,
                ops[o] != FaultOp::Read);
      // No connection is open at this point, so memory use and open descriptors must be back at
      // these values after run, whichever step failed.
      brimla3_int64 memBefore = brimla3_memory_used();
      int fdBefore = openFdCount();
      int rc = run();
      EXPECT_EQ(memBefore, brimla3_memory_used()) << c.name << " op " << o << " k " << k << ": leak";
      EXPECT_EQ(fdBefore, openFdCount()) << c.name << " op " << o << " k " << k << ": file left open";
      // When the open failed, run returned before its own reset, so the fault is cleared here for
      // both paths.
      fv.reset();
      std::string s = stateOf(path, c.check);
      ASSERT_TRUE(s == oldState || s == newState) << c.name << " op " << o << " k " << k << ": " << s;
      // The connection that met the error and a fresh one reading the file must agree. A
      // difference would mean that the old connection kept changed pages in its cache that the
      // file does not have, or the reverse.
      if (sameConnection != "failed open") {
        EXPECT_EQ(s, sameConnection) << c.name << " op " << o << " k " << k;
      }
      // Reported success obliges the new state to be there. The opposite is not demanded: after an
      // error either state is accepted, since the fault may hit once the commit has already taken
      // effect.
      if (rc == BRIMLA_OK) {
        EXPECT_EQ(newState, s) << c.name << " op " << o << " k " << k << " reported success";
      }
    }
  }
}

// ---------------------------------------------------------------- two files

// One transaction over two attached files: after a power loss at any write
// or sync, both files hold the old rows or both hold the new ones.
TEST(PowerLossTwoFiles, BothOrNeither) {
  TempDir dir;
  std::string a = dir.path("a.db"), b = dir.path("b.db");
  {
    brimla3 *db = openDb(a);
    // One row in each file; the transaction in run doubles it to two, so the row counts alone tell
    // old from new.
    ASSERT_EQ(BRIMLA_OK, execSql(db, "CREATE TABLE t(x, y); INSERT INTO t VALUES(1, zeroblob(2000));"
                                     "ATTACH '" + b + "' AS aux; CREATE TABLE aux.t(x, y);"
                                     "INSERT INTO aux.t VALUES(1, zeroblob(2000));"));
    brimla3_close(db);
  }
  std::string startA = dir.read("a.db"), startB = dir.read("b.db");
  FaultVfs &fv = FaultVfs::instance();
  auto run = [&]() {
    brimla3 *db = nullptr;
    brimla3_open_v2(a.c_str(), &db, BRIMLA_OPEN_READWRITE, fv.name());
    execSql(db, "ATTACH '" + b + "' AS aux");
    int rc = execSql(db, "BEGIN; INSERT INTO t SELECT x+1, randomblob(3000) FROM t;"
                         "INSERT INTO aux.t SELECT x+1, randomblob(3000) FROM aux.t; COMMIT;");
    brimla3_close(db);
    return rc;
  };
  // Joins both integrity answers and both row counts. The old state reads ok/ok/1/1 and the new
  // one ok/ok/2/2; a commit that reached only one file would read ok/ok/2/1 or ok/ok/1/2.
  auto state = [&]() {
    brimla3 *db = openDb(a);
    EXPECT_EQ(BRIMLA_OK, execSql(db, "ATTACH '" + b + "' AS aux"));
    std::string s = query(db, "PRAGMA integrity_check") + "/" + query(db, "PRAGMA aux.integrity_check") +
                    "/" + query(db, "SELECT count(*) FROM t") + "/" + query(db, "SELECT count(*) FROM aux.t");
    brimla3_close(db);
    return s;
  };
  fv.reset();
  ASSERT_EQ(BRIMLA_OK, run());
  int nWrite = fv.count(FaultOp::Write), nSync = fv.count(FaultOp::Sync);
  ASSERT_EQ("ok/ok/2/2", state());
  const CrashMode modes[] = {CrashMode::DropAll, CrashMode::KeepAll, CrashMode::Torn};
  for (int op = 0; op < 2; op++) {
    for (int k = 1; k <= (op ? nSync : nWrite); k++) {
      for (CrashMode mode : modes) {
        // Both files and both journals must go back together, otherwise a round would start with
        // one file ahead of the other.
        dir.write("a.db", startA);
        dir.write("b.db", startB);
        unlink((a + "-journal").c_str());
        unlink((b + "-journal").c_str());
        fv.reset();
        fv.crashAfter(op ? FaultOp::Sync : FaultOp::Write, k, mode, k);
        run();
        fv.reboot();
        std::string s = state();
        EXPECT_TRUE(s == "ok/ok/1/1" || s == "ok/ok/2/2") << "op " << op << " k " << k << " mode "
                                                         << int(mode) << ": " << s;
        // The listing is made after state() has opened and read both files, so ordinary journals
        // should be gone by then. Any remaining name except the two databases and the master
        // journal is collected for the failure message.
        std::string left;
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
          std::string f = e.path().filename().string();
          // A crash after the master journal is written but before any
          // journal names it leaves that master behind: nothing refers to
          // it, so it is harmless, and it is cleared here.
          if (f.rfind("a.db-mj", 0) == 0) {
            std::filesystem::remove(e.path());
          } else if (f != "a.db" && f != "b.db") {
            left += f + " ";
          }
        }
        EXPECT_EQ("", left) << "op " << op << " k " << k << " mode " << int(mode);
      }
    }
  }
  // No journal of any kind is left once the files have been opened again.
  for (const char *leftover : {"a.db-journal", "b.db-journal"}) EXPECT_FALSE(dir.exists(leftover));
}

// ---------------------------------------------------------------- spill

// A transaction much larger than the cache: statement rollback and
// transaction rollback after pages were spilled restore exactly.
TEST(Spill, RollbackAfterSpill) {
  TempDir dir;
  brimla3 *db = openDb(dir.path("s.db"));
  ASSERT_EQ(BRIMLA_OK, execSql(db, SEQ512 "CREATE TABLE t(a UNIQUE, b);"
                                   "INSERT INTO t SELECT x, randomblob(500) FROM seq;"));
  // This is 131328/256000: the sum of 1 to 512, and 512 blobs of 500 bytes.
  std::string before = query(db, "SELECT sum(a)||'/'||sum(length(b)) FROM t");
  ASSERT_EQ(BRIMLA_OK, execSql(db, "PRAGMA cache_size=5"));
  ASSERT_EQ(BRIMLA_OK, execSql(db, "BEGIN; UPDATE t SET b=randomblob(700);"));
  // Row 400 collides with row 1 (already 1001): most rows and pages were
  // changed before the statement fails.
  EXPECT_EQ(BRIMLA_CONSTRAINT, execSql(db, "UPDATE t SET a=CASE WHEN a=400 THEN 1001 ELSE a+1000 END"));
  // Only the failed statement is undone, not the transaction: the lengths still show the first
  // UPDATE, 512 * 700 = 358400, while the next line finds sum(a) back at 131328.
  EXPECT_EQ("512/358400", query(db, "SELECT sum(a>0)||'/'||sum(length(b)) FROM t"));
  EXPECT_EQ(before.substr(0, before.find('/')), query(db, "SELECT sum(a) FROM t"));
  EXPECT_EQ("ok", query(db, "PRAGMA integrity_check"));
  // Now the first UPDATE must go too, which brings the blob lengths back from 700 to 500 bytes.
  ASSERT_EQ(BRIMLA_OK, execSql(db, "ROLLBACK"));
  EXPECT_EQ(before, query(db, "SELECT sum(a)||'/'||sum(length(b)) FROM t"));
  EXPECT_EQ("ok", query(db, "PRAGMA integrity_check"));
  EXPECT_FALSE(dir.exists("s.db-journal"));
  brimla3_close(db);
}

// ---------------------------------------------------------------- settings

// Power loss under other journal settings: synchronous NORMAL, a 4096-byte
// sector, and exclusive locking mode, where the journal of the first
// transaction is emptied and reused by the second.
TEST(PowerLossSettings, OldMidOrNew) {
  struct Setting {
    const char *name;
    const char *prefix;
    int sector;
  };
  const Setting settings[] = {
      {"normal_sync", "PRAGMA synchronous=NORMAL;", 512},
      {"sector_4096", "", 4096},
      {"exclusive", "PRAGMA locking_mode=EXCLUSIVE;", 512},
      {"exclusive_sector_4096", "PRAGMA locking_mode=EXCLUSIVE;", 4096},
  };
  // The sums tell the three states apart. The start is 131328/512. This statement turns a=1 into
  // 100001, giving 231328/512. The second transaction adds 1000 to each row and then deletes the
  // 73 multiples of 7 from 1008 to 1512, giving 651348/439.
  const char *txn1 = "UPDATE t SET a=a+100000 WHERE a=1;";
  const char *txn2 = "BEGIN; UPDATE t SET a=a+1000, b=randomblob(150); DELETE FROM t WHERE a%7=0; COMMIT;";
  FaultVfs &fv = FaultVfs::instance();
  for (const Setting &st : settings) {
    TempDir dir;
    std::string path = dir.path("p.db");
    {
      brimla3 *db = openDb(path);
      ASSERT_EQ(BRIMLA_OK, execSql(db, SEQ512 "CREATE TABLE t(a,b); CREATE INDEX ta ON t(a);"
                                              "INSERT INTO t SELECT x, randomblob(100) FROM seq;"));
      brimla3_close(db);
    }
    std::string start = dir.read("p.db");
    // With both false the run stops after the first transaction, which yields the middle state.
    // Both transactions share one connection, so in exclusive mode the second one meets the
    // journal the first one left.
    auto run = [&](bool both) {
      brimla3 *db = nullptr;
      brimla3_open_v2(path.c_str(), &db, BRIMLA_OPEN_READWRITE, fv.name());
      execSql(db, std::string(st.prefix) + "PRAGMA cache_size=5;");
      int rc = execSql(db, txn1);
      if (rc == BRIMLA_OK && both) rc = execSql(db, txn2);
      brimla3_close(db);
      return rc;
    };
    const char *check = "SELECT sum(a)||'/'||count(*) FROM t";
    std::string states[3];
    states[0] = stateOf(path, check);
    fv.reset();
    fv.setSectorSize(st.sector);
    ASSERT_EQ(BRIMLA_OK, run(false));
    states[1] = stateOf(path, check);
    // The second reference run must start from the original file, as the crash rounds do;
    // otherwise the first transaction would be applied twice.
    dir.write("p.db", start);
    fv.reset();
    ASSERT_EQ(BRIMLA_OK, run(true));
    states[2] = stateOf(path, check);
    int nWrite = fv.count(FaultOp::Write);
    int step = nWrite > 50 ? nWrite / 50 : 1;
    // The writes were counted over both transactions, so k can fall into either of them, and the
    // middle state is a valid answer when the second one is hit.
    for (int k = 1; k <= nWrite; k += step) {
      for (CrashMode mode : {CrashMode::DropAll, CrashMode::KeepAll, CrashMode::Torn}) {
        dir.write("p.db", start);
        unlink((path + "-journal").c_str());
        fv.reset();
        fv.setSectorSize(st.sector);
        fv.crashAfter(FaultOp::Write, k, mode, k);
        run(true);
        fv.reboot();
        fv.setSectorSize(512);
        std::string s = stateOf(path, check);
        EXPECT_TRUE(s == states[0] || s == states[1] || s == states[2])
            << st.name << " k " << k << " mode " << int(mode) << ": " << s;
      }
    }
    // The FaultVfs instance is shared by all tests in the process, so a 4096-byte sector must not
    // remain set for the next user.
    fv.reset();
    fv.setSectorSize(512);
  }
}

// A row of several megabytes through a two-page cache: written, read back,
// replaced and rolled back intact.
TEST(Spill, HugeRowTinyCache) {
  TempDir dir;
  brimla3 *db = openDb(dir.path("h.db"));
  ASSERT_EQ(BRIMLA_OK, execSql(db, "PRAGMA cache_size=2; CREATE TABLE t(a, b);"
                                   "INSERT INTO t VALUES(1, zeroblob(4000000));"
                                   "INSERT INTO t VALUES(2, randomblob(3000000));"));
  // Positions count from 1, so this takes the last 11 bytes of the 3000000-byte blob, or 22 hex
  // digits. The tail is compared because it is reached only if the whole length of the row is
  // intact.
  std::string before = query(db, "SELECT hex(substr(b, 2999990)) FROM t WHERE a=2");
  ASSERT_EQ(BRIMLA_OK, execSql(db, "BEGIN; UPDATE t SET b=randomblob(5000000) WHERE a=2;"
                                   "DELETE FROM t WHERE a=1;"));
  EXPECT_EQ("5000000", query(db, "SELECT length(b) FROM t WHERE a=2"));
  // The rollback has to undo both changes: row 2 returns to its old length and content, and the
  // deleted row 1 comes back with its 4000000 bytes.
  ASSERT_EQ(BRIMLA_OK, execSql(db, "ROLLBACK"));
  EXPECT_EQ(before, query(db, "SELECT hex(substr(b, 2999990)) FROM t WHERE a=2"));
  EXPECT_EQ("4000000", query(db, "SELECT length(b) FROM t WHERE a=1"));
  EXPECT_EQ("ok", query(db, "PRAGMA integrity_check"));
  brimla3_close(db);
}

}  // namespace
