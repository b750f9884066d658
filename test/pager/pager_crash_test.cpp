// Atomic commit under power loss and I/O errors.
//
// Each scenario runs one transaction over a database of known content. A
// dry run counts the writes and syncs it makes; then, for each crash point
// (exhaustively for the small scenarios, sampled for the large one) and each
// way the disk may keep unsynced data, the power fails right after that
// operation, the disk is rebooted and the database reopened: its file must
// be byte for byte the old one or the new one. The I/O-error loop fails the
// n-th read, write, sync or truncate instead: the error must reach the
// caller with nothing applied, and the same pager must then commit again.
#include <functional>

#include "pager/pager_fixture.h"
#include "support/fault_vfs.h"
#include "util/mem.h"

namespace {

struct Scenario {
  const char *name;
  int nInit;                // pages at generation 1 before the transaction
  std::vector<Pgno> pages;  // pages the transaction writes (generation 2)
  int cache;                // cache limit
  Pgno nTrunc;              // truncation at commit (0: none)
  bool statement;           // wrap the writes in a statement, roll back the last page's
  int level;                // safety level
  bool exclusive;           // exclusive locking mode
};

const Scenario kScenarios[] = {
    {"one page", 4, {3}, 2000, 0, false, 3, false},
    {"few pages, growing", 4, {1, 2, 4, 6, 7}, 2000, 0, false, 2, false},
    {"few pages, shrinking", 12, {2, 3}, 2000, 6, false, 3, false},
    {"statement", 6, {2, 5, 8}, 2000, 0, true, 3, false},
    {"exclusive mode", 5, {2, 6}, 2000, 0, false, 3, true},
    {"many pages, spilling", 30, pagerTestRange(2, 45), 10, 0, false, 3, false},
};

// Runs the scenario's transaction; answers the first failure.
int runScenario(Pager *p, const Scenario &s, int gen) {
  pager_set_cache_size(p, s.cache);
  pager_set_safety_level(p, s.level, 0);
  if (s.exclusive) pager_locking_mode(p, PAGER_LOCKINGMODE_EXCLUSIVE);
  CachedPage *p1 = nullptr;
  int rc = pager_get(p, 1, &p1);
  if (rc != BRIMLA_OK) return rc;
  rc = pager_begin(p1, 0);
  if (rc == BRIMLA_OK && s.statement) rc = pager_stmt_begin(p);
  for (size_t i = 0; rc == BRIMLA_OK && i < s.pages.size(); i++) {
    if (s.statement && i + 1 == s.pages.size()) {
      rc = pager_stmt_commit(p);
      if (rc == BRIMLA_OK) rc = pager_stmt_begin(p);
      if (rc != BRIMLA_OK) break;
    }
    CachedPage *pg = nullptr;
    rc = pager_get(p, s.pages[i], &pg);
    if (rc != BRIMLA_OK) break;
    rc = pager_write(pg);
    if (rc == BRIMLA_OK) pagerTestFill(pg, 1024, gen);
    pager_unref(pg);
  }
  if (rc == BRIMLA_OK && s.statement) rc = pager_stmt_rollback(p);
  if (rc == BRIMLA_OK) rc = pager_commit_phase_one(p, nullptr, s.nTrunc);
  if (rc == BRIMLA_OK) rc = pager_commit_phase_two(p);
  if (rc != BRIMLA_OK) pager_rollback(p);
  pager_unref(p1);
  return rc;
}

class PagerCrashTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db = dir.path("a.db");
  FaultVfs &fv = FaultVfs::instance();
  std::string oldFile, newFile;

  void SetUp() override {
    fv.reset();
    fv.setSectorSize(512);
    fv.setDeviceFlags(0);
  }
  void TearDown() override { fv.reset(); }

  void restoreOld() {
    dir.write("a.db", oldFile);
    std::remove(dir.path("a.db-journal").c_str());
  }

  // Builds the old file, then the new one through a dry run; answers the
  // dry run's operation counts.
  void prepare(const Scenario &s, int *nWrite, int *nSync, int counts[kFaultOpCount]) {
    std::remove(db.c_str());
    std::remove(dir.path("a.db-journal").c_str());
    {
      PagerHandle h;
      ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
      ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, s.nInit), 1));
    }
    oldFile = dir.read("a.db");
    fv.reset();
    {
      PagerHandle h;
      ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, fv.name()));
      ASSERT_EQ(BRIMLA_OK, runScenario(h, s, 2));
    }
    *nWrite = fv.count(FaultOp::Write);
    *nSync = fv.count(FaultOp::Sync);
    for (int op = 0; op < kFaultOpCount; op++) counts[op] = fv.count(FaultOp(op));
    newFile = dir.read("a.db");
    ASSERT_NE(oldFile, newFile);
    fv.reset();
  }

  // Opens the database as the next connection would (recovering any hot
  // journal) and answers which content it holds: "old", "new" or "neither".
  std::string reopenAndClassify() {
    {
      PagerHandle h;
      EXPECT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
      CachedPage *p1 = nullptr;
      int rc = pager_get(h, 1, &p1);
      EXPECT_EQ(BRIMLA_OK, rc);
      if (p1) pager_unref(p1);
    }
    EXPECT_FALSE(dir.exists("a.db-journal") && !dir.read("a.db-journal").empty());
    std::string now = dir.read("a.db");
    if (now == oldFile) return "old";
    if (now == newFile) return "new";
    return "neither";
  }
};

TEST_F(PagerCrashTest, PowerLossLeavesOldOrNew) {
  const CrashMode modes[] = {CrashMode::DropAll, CrashMode::KeepAll, CrashMode::Torn,
                             CrashMode::Garbage};
  const char *modeNames[] = {"drop", "keep", "torn", "garbage"};
  for (const Scenario &s : kScenarios) {
    int nWrite = 0, nSync = 0, counts[kFaultOpCount];
    prepare(s, &nWrite, &nSync, counts);
    ASSERT_GT(nWrite, 0);
    int seen[2] = {0, 0};
    for (FaultOp op : {FaultOp::Write, FaultOp::Sync}) {
      int n = op == FaultOp::Write ? nWrite : nSync;
      // Large scenarios: every sync, and about 40 write points.
      int step = (op == FaultOp::Write && n > 60) ? n / 40 : 1;
      for (int k = 1; k <= n; k += step) {
        for (int m = 0; m < 4; m++) {
          uint32_t seed = (uint32_t)(k * 4 + m);
          restoreOld();
          fv.reset();
          fv.crashAfter(op, k, modes[m], seed);
          {
            PagerHandle h;
            ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, fv.name()));
            runScenario(h, s, 2);
          }
          ASSERT_TRUE(fv.crashed());
          fv.reboot();
          std::string got = reopenAndClassify();
          ASSERT_NE("neither", got) << s.name << ": crash after "
                                    << (op == FaultOp::Write ? "write " : "sync ") << k << " of "
                                    << n << ", " << modeNames[m] << ", seed " << seed;
          seen[got == "new"]++;
        }
      }
    }
    // The commit point is the journal's deletion (or, in exclusive mode, its
    // truncation), which comes after the last write and sync: a crash at any
    // of them leaves a hot journal and the old content.
    EXPECT_EQ(0, seen[1]) << s.name;
  }
}

TEST_F(PagerCrashTest, IoErrorsReachTheCallerAndApplyNothing) {
  struct OpCase {
    FaultOp op;
    int rc;
  } ops[] = {{FaultOp::Read, BRIMLA_IOERR_READ},
             {FaultOp::Write, BRIMLA_IOERR_WRITE},
             {FaultOp::Write, BRIMLA_FULL},
             {FaultOp::Sync, BRIMLA_IOERR_FSYNC},
             {FaultOp::Truncate, BRIMLA_IOERR_TRUNCATE},
             {FaultOp::FileSize, BRIMLA_IOERR_FSTAT}};
  int totalInjected = 0;
  for (const Scenario &s : kScenarios) {
    int nWrite = 0, nSync = 0, counts[kFaultOpCount];
    prepare(s, &nWrite, &nSync, counts);
    for (const OpCase &oc : ops) {
      int n = counts[(int)oc.op];
      int step = n > 60 ? n / 30 : 1;
      for (bool persistent : {false, true}) {
        for (int k = 1; k <= n; k += step) {
          restoreOld();
          fv.reset();
          fv.failAt(oc.op, k, oc.rc, persistent);
          PagerHandle h;
          ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, fv.name()));
          int rc = runScenario(h, s, 2);
          bool injected = fv.failuresInjected() > 0;
          totalInjected += injected;
          fv.reset();  // the disk works again
          std::string where = std::string(s.name) + ", op " + std::to_string((int)oc.op) +
                              " call " + std::to_string(k) +
                              (persistent ? " onwards" : " only");
          // The same pager, once the disk works again, sees the old content
          // after a reported failure and the new one after success.
          std::vector<int> gens = pagerTestGens(h, 60, 3);
          int pages = pager_page_count(h);
          if (rc == BRIMLA_OK) {
            EXPECT_EQ(newFile.size() / 1024, (size_t)pages) << where;
          } else {
            EXPECT_EQ(oldFile.size() / 1024, (size_t)pages) << where << ", rc " << rc;
            for (int i = 0; i < pages && i < (int)gens.size(); i++) {
              EXPECT_EQ(1, gens[i]) << where << ", page " << i + 1;
            }
          }
          // ...and commits the next transaction.
          ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {2}, 3)) << where;
          h.close();
          EXPECT_FALSE(dir.exists("a.db-journal") && !s.exclusive) << where;
          std::string now = dir.read("a.db");
          std::string base = rc == BRIMLA_OK ? newFile : oldFile;
          ASSERT_EQ(base.size(), now.size()) << where;
          // Everything but page 2 and the change counter is the base content.
          EXPECT_EQ(base.substr(2048), now.substr(2048)) << where;
          EXPECT_EQ(base.substr(40, 1024 - 40), now.substr(40, 1024 - 40)) << where;
          // Every injected failure is reported; nothing else fails.
          EXPECT_EQ(injected, rc != BRIMLA_OK) << where << ", rc " << rc;
        }
      }
    }
  }
  EXPECT_GT(totalInjected, 100);
}

TEST_F(PagerCrashTest, AllocationFailuresLoseNothing) {
  for (const Scenario &s : kScenarios) {
    for (bool memDb : {false, true}) {
      if (memDb && (s.exclusive || s.nTrunc)) continue;
      int nWrite = 0, nSync = 0, counts[kFaultOpCount];
      prepare(s, &nWrite, &nSync, counts);
      int injectedRuns = 0;
      for (int n = 1; n < 2000; n++) {
        std::string where = std::string(s.name) + (memDb ? " in memory" : "") +
                            ", allocation " + std::to_string(n);
        restoreOld();
        PagerHandle h;
        ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, memDb ? std::string(":memory:") : db));
        if (memDb) {
          ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, s.nInit), 1));
        }
        brimla3FaultSimConfig(n, 0);
        int rc = runScenario(h, s, 2);
        int failed = brimla3FaultSimFailureCount();
        brimla3FaultSimConfig(0, 0);
        if (failed == 0) {
          EXPECT_EQ(BRIMLA_OK, rc) << where;
          break;
        }
        injectedRuns++;
        EXPECT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM) << where << ", rc " << rc;
        // Old content after a failure, new after success.
        std::vector<int> gens = pagerTestGens(h, 60, 3);
        int pages = pager_page_count(h);
        size_t want = (rc == BRIMLA_OK ? newFile : oldFile).size() / 1024;
        EXPECT_EQ(want, (size_t)pages) << where;
        if (rc != BRIMLA_OK) {
          for (int i = 0; i < pages && i < (int)gens.size(); i++) {
            EXPECT_EQ(1, gens[i]) << where << ", page " << i + 1;
          }
        }
        ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {2}, 3)) << where;
        if (!memDb) {
          h.close();
          EXPECT_EQ(want * 1024, dir.read("a.db").size()) << where;
        }
      }
      EXPECT_GT(injectedRuns, 0) << s.name;
    }
  }
}

TEST_F(PagerCrashTest, PowerLossDuringAndAfterRecovery) {
  const Scenario &s = kScenarios[5];  // many pages: recovery rewrites dozens
  int nWrite = 0, nSync = 0, counts[kFaultOpCount];
  prepare(s, &nWrite, &nSync, counts);
  // The disk as a crash between the commit phases leaves it: new pages in
  // the file, the journal still there.
  restoreOld();
  std::string hotDb, hotJournal;
  {
    PagerHandle h;
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
    pager_set_cache_size(h, s.cache);
    CachedPage *p1 = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
    ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
    for (Pgno pg : s.pages) {
      CachedPage *x = nullptr;
      ASSERT_EQ(BRIMLA_OK, pager_get(h, pg, &x));
      ASSERT_EQ(BRIMLA_OK, pager_write(x));
      pagerTestFill(x, 1024, 2);
      pager_unref(x);
    }
    ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
    hotDb = dir.read("a.db");
    hotJournal = dir.read("a.db-journal");
    pager_unref(p1);
  }
  // Recovery, then a new transaction; the power fails at each write or
  // sync of either. Whatever survives, the restored pages must not be lost.
  for (FaultOp op : {FaultOp::Write, FaultOp::Sync}) {
    for (int k = 1;; k++) {
      dir.write("a.db", hotDb);
      dir.write("a.db-journal", hotJournal);
      fv.reset();
      fv.crashAfter(op, k, CrashMode::DropAll);
      {
        PagerHandle h;
        ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, fv.name()));
        pagerTestGens(h, 1, 1);
        pagerTestWrite(h, {5}, 3);
      }
      if (!fv.crashed()) break;
      fv.reboot();
      ASSERT_EQ("old", reopenAndClassify())
          << "crash after " << (op == FaultOp::Write ? "write " : "sync ") << k;
    }
  }
}

}  // namespace
