// The fault-injecting Vfs: failure rules and the power-loss replay, which the
// pager's crash tests rely on to be exact.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/os.h"
#include "support/fault_vfs.h"
#include "support/tempdir.h"

namespace {

constexpr int kMainRW = OPEN_MAIN_DB | OPEN_READWRITE | OPEN_CREATE;
constexpr int kJournal = OPEN_MAIN_JOURNAL | OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE;

class File {
 public:
  // The Vfs states at run time how many bytes its file object needs, so the storage is a vector of
  // 64-bit words, which also gives it alignment. Dividing by 8 and adding 1 never comes out short:
  // 20 bytes give 3 words, or 24 bytes.
  File(Vfs *pVfs, const std::string &path, int flags = kMainRW)
      : buf_((size_t)pVfs->szOsFile / 8 + 1, 0) {
    rc_ = brimla3OsOpen(pVfs, path.c_str(), get(), flags, nullptr);
  }
  // Runs after a failed open as well, as with x.db in the suffix test.
  ~File() { close(); }
  OsFile *get() { return (OsFile *)buf_.data(); }
  int openRc() const { return rc_; }
  int write(const std::string &s, int64_t off) {
    return brimla3OsWrite(get(), s.data(), (int)s.size(), off);
  }
  int sync() { return brimla3OsSync(get(), SYNC_NORMAL); }
  int close() { return brimla3OsClose(get()); }

 private:
  std::vector<uint64_t> buf_;
  int rc_;
};

class FaultVfsTest : public ::testing::Test {
 protected:
  // One shared instance serves the whole process, so rules, counts and settings would carry over
  // from test to test without the resets below.
  FaultVfs &fv = FaultVfs::instance();
  Vfs *vfs = fv.vfs();
  TempDir dir;

  void SetUp() override {
    fv.reset();
    // Tests change the sector size and device flags, so both are set again each time; the
    // torn-write test computes with 512-byte sectors.
    fv.setSectorSize(512);
    fv.setDeviceFlags(0);
  }
  void TearDown() override { fv.reset(); }
};

TEST_F(FaultVfsTest, RegisteredByNameNotAsDefault) {
  EXPECT_EQ(vfs, brimla3_vfs_find("fault"));
  EXPECT_STREQ("unix", brimla3_vfs_find(nullptr)->zName);
  fv.makeDefault(true);
  EXPECT_EQ(vfs, brimla3_vfs_find(nullptr));
  // The default Vfs is process-wide state, so it has to be handed back before the test ends.
  fv.makeDefault(false);
  EXPECT_STREQ("unix", brimla3_vfs_find(nullptr)->zName);
}

TEST_F(FaultVfsTest, NthCallFailsOnceOrFromThenOn) {
  struct Case {
    FaultOp op;
    int rc;
  } cases[] = {
      {FaultOp::Read, BRIMLA_IOERR_READ},       {FaultOp::Write, BRIMLA_FULL},
      {FaultOp::Sync, BRIMLA_IOERR_FSYNC},      {FaultOp::Truncate, BRIMLA_IOERR_TRUNCATE},
      {FaultOp::FileSize, BRIMLA_IOERR_FSTAT},
  };
  File f(vfs, dir.path("a.db"));
  ASSERT_EQ(BRIMLA_OK, f.openRc());
  // Gives the file 1024 bytes, so that a 16-byte read and a truncate to 1024 succeed when no fault
  // is injected.
  ASSERT_EQ(BRIMLA_OK, f.write(std::string(1024, 'a'), 0));
  // Performs exactly one operation of the given kind, so the loop index below equals the call
  // number the rule counts.
  auto call = [&](FaultOp op) {
    char buf[16];
    int64_t size;
    switch (op) {
      case FaultOp::Read: return brimla3OsRead(f.get(), buf, 16, 0);
      case FaultOp::Write: return f.write("b", 0);
      case FaultOp::Sync: return f.sync();
      case FaultOp::Truncate: return brimla3OsTruncate(f.get(), 1024);
      case FaultOp::FileSize: return brimla3OsFileSize(f.get(), &size);
      default: return -1;
    }
  };
  for (const Case &c : cases) {
    for (bool persistent : {false, true}) {
      // Clears the previous rule and its counts while the file stays open.
      fv.reset();
      fv.failAt(c.op, 3, c.rc, persistent);
      std::vector<int> got;
      for (int i = 0; i < 5; i++) got.push_back(call(c.op));
      int after = persistent ? c.rc : BRIMLA_OK;
      // Calls 1 and 2 pass and call 3 fails. A one-time rule then lets calls 4 and 5 through,
      // while a persistent one fails them too, making 3 injected failures instead of 1.
      std::vector<int> want = {BRIMLA_OK, BRIMLA_OK, c.rc, after, after};
      EXPECT_EQ(want, got) << (int)c.op << " persistent=" << persistent;
      EXPECT_EQ(5, fv.count(c.op));
      EXPECT_EQ(persistent ? 3 : 1, fv.failuresInjected());
    }
  }
}

TEST_F(FaultVfsTest, SuffixRestrictsRuleAndCount) {
  File db(vfs, dir.path("a.db"));
  File jr(vfs, dir.path("a.db-journal"), kJournal);
  // The rule counts only files with this suffix, so the sync of the main file does not use it up
  // and the first journal sync is the one that fails.
  fv.failAt(FaultOp::Sync, 1, BRIMLA_IOERR_FSYNC, false, "-journal");
  EXPECT_EQ(BRIMLA_OK, db.sync());
  EXPECT_EQ(BRIMLA_IOERR_FSYNC, jr.sync());
  EXPECT_EQ(BRIMLA_OK, jr.sync());
  // Failed calls count as well: one sync on the main file and two on the journal.
  EXPECT_EQ(3, fv.count(FaultOp::Sync));
  EXPECT_EQ(2, fv.count(FaultOp::Sync, "-journal"));

  // Open and delete can fail too, and then do nothing.
  fv.failAt(FaultOp::Open, 1, BRIMLA_CANTOPEN);
  File x(vfs, dir.path("x.db"));
  EXPECT_EQ(BRIMLA_CANTOPEN, x.openRc());
  EXPECT_FALSE(dir.exists("x.db"));
  fv.failAt(FaultOp::Delete, 1, BRIMLA_IOERR_DELETE);
  EXPECT_EQ(BRIMLA_IOERR_DELETE, brimla3OsDelete(vfs, dir.path("a.db-journal").c_str(), 0));
  EXPECT_TRUE(dir.exists("a.db-journal"));
}

TEST_F(FaultVfsTest, PassesThroughLocksAndReportsChosenDeviceTraits) {
  // Two handles on one file, so a lock taken through the first must be visible to the second.
  File a(vfs, dir.path("a.db")), b(vfs, dir.path("a.db"));
  ASSERT_EQ(BRIMLA_OK, brimla3OsLock(a.get(), LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, brimla3OsLock(a.get(), LOCK_RESERVED));
  EXPECT_EQ(1, brimla3OsCheckReservedLock(b.get()));
  ASSERT_EQ(BRIMLA_OK, brimla3OsLock(a.get(), LOCK_EXCLUSIVE));
  EXPECT_EQ(BRIMLA_BUSY, brimla3OsLock(b.get(), LOCK_SHARED));
  int level = 0;
  ASSERT_EQ(BRIMLA_OK, brimla3OsFileControl(a.get(), BRIMLA_FCNTL_LOCKSTATE, &level));
  EXPECT_EQ(LOCK_EXCLUSIVE, level);
  // Set while both files are open, yet the handles must report the new values.
  fv.setSectorSize(4096);
  fv.setDeviceFlags(DEVICE_SAFE_APPEND);
  EXPECT_EQ(4096, brimla3OsSectorSize(a.get()));
  EXPECT_EQ(DEVICE_SAFE_APPEND, brimla3OsDeviceFlags(a.get()));
}

// Durable content survives; unsynced writes follow the crash mode; nothing
// after the crash point survives.
TEST_F(FaultVfsTest, PowerLossKeepsOnlyWhatTheModeAllows) {
  const std::string s512A(512, 'A'), s512B(512, 'B'), s512C(512, 'C');
  struct Case {
    CrashMode mode;
    std::string expect;
  } cases[] = {
      {CrashMode::DropAll, s512A},
      {CrashMode::KeepAll, s512A + s512B},
  };
  for (const Case &c : cases) {
    dir.write("p.db", "");
    fv.reset();
    // The first write is synced and therefore durable. The second is the crash point and is still
    // unsynced, so the mode decides its fate: DropAll leaves 512 bytes, KeepAll 1024.
    fv.crashAfter(FaultOp::Write, 2, c.mode);
    {
      File f(vfs, dir.path("p.db"));
      ASSERT_EQ(BRIMLA_OK, f.write(s512A, 0));
      ASSERT_EQ(BRIMLA_OK, f.sync());
      EXPECT_FALSE(fv.crashed());
      ASSERT_EQ(BRIMLA_OK, f.write(s512B, 512));  // the crash point
      EXPECT_TRUE(fv.crashed());
      // The engine carries on and sees its own writes...
      ASSERT_EQ(BRIMLA_OK, f.write(s512C, 1024));
      ASSERT_EQ(BRIMLA_OK, f.sync());
      ASSERT_EQ(BRIMLA_OK, brimla3OsTruncate(f.get(), 100));
    }
    // Until the reboot the real file shows what the engine did after the crash, here the truncate
    // to 100 bytes.
    EXPECT_EQ(100u, dir.read("p.db").size());
    fv.reboot();  // ...but none of that after the crash point is on disk
    EXPECT_EQ(c.expect, dir.read("p.db")) << (int)c.mode;
    EXPECT_FALSE(fv.crashed());
  }
}

TEST_F(FaultVfsTest, TornWritesChangeWholeSectorsOnly) {
  const std::string before(2048, 'o'), after(2048, 'n');
  // Each outcome depends on the seed, so these collect over all runs whether a mix of old and new
  // sectors and a garbage sector ever appeared.
  bool sawMixed = false, sawGarbage = false;
  for (CrashMode mode : {CrashMode::Torn, CrashMode::Garbage}) {
    for (uint32_t seed = 1; seed <= 12; seed++) {
      dir.write("t.db", before);
      fv.reset();
      // The only write is itself the crash point and is never synced, so all its sectors are open
      // to tearing.
      fv.crashAfter(FaultOp::Write, 1, mode, seed);
      {
        File f(vfs, dir.path("t.db"));
        // Unaligned: touches five sectors, the first and last partly.
        ASSERT_EQ(BRIMLA_OK, f.write(after.substr(0, 1800), 100));
      }
      fv.reboot();
      std::string got = dir.read("t.db");
      ASSERT_EQ(before.size(), got.size());
      int nOld = 0, nNew = 0;
      for (size_t sector = 0; sector < 4; sector++) {
        // Within the written range each sector is all old, all new or (in
        // garbage mode) neither; outside it nothing changed.
        size_t lo = sector == 0 ? 100 : sector * 512;
        // Clips the sector to the written bytes 100 to 1899: sector 0 is checked from 100 to 511
        // and sector 3 from 1536 to 1899.
        size_t hi = std::min<size_t>((sector + 1) * 512, 1900);
        std::string piece = got.substr(lo, hi - lo);
        bool isOld = piece == before.substr(lo, hi - lo);
        bool isNew = piece == after.substr(lo, hi - lo);
        if (mode == CrashMode::Torn) {
          ASSERT_TRUE(isOld || isNew) << seed << " " << sector;
        }
        if (!isOld && !isNew) sawGarbage = true;
        nOld += isOld;
        nNew += isNew;
      }
      ASSERT_EQ(before.substr(0, 100), got.substr(0, 100));
      ASSERT_EQ(before.substr(1900), got.substr(1900));
      // One run with both old and new sectors proves that the write really was torn, not kept or
      // dropped as a whole.
      if (nOld && nNew) sawMixed = true;
    }
  }
  EXPECT_TRUE(sawMixed);
  EXPECT_TRUE(sawGarbage);
}

// Files: a deletion before the crash stays, one after it is undone; a file
// created after the crash vanishes; a journal synced before the crash stays.
TEST_F(FaultVfsTest, CrashUndoesLaterDeletesAndCreates) {
  dir.write("gone", "old");
  dir.write("back", "keep me");
  fv.reset();
  // The sync is both the crash point and the last operation that takes effect, so the journal
  // survives even though DropAll discards unsynced data.
  fv.crashAfter(FaultOp::Sync, 1, CrashMode::DropAll);
  ASSERT_EQ(BRIMLA_OK, brimla3OsDelete(vfs, dir.path("gone").c_str(), 0));
  {
    File j(vfs, dir.path("a.db-journal"), kJournal);
    ASSERT_EQ(BRIMLA_OK, j.write("journal", 0));
    ASSERT_EQ(BRIMLA_OK, j.sync());  // the crash point
  }
  // This delete and the operations that follow come after the crash point, so the reboot has to
  // undo them: both deleted files return and new.db disappears.
  ASSERT_EQ(BRIMLA_OK, brimla3OsDelete(vfs, dir.path("back").c_str(), 1));
  ASSERT_EQ(BRIMLA_OK, brimla3OsDelete(vfs, dir.path("a.db-journal").c_str(), 0));
  {
    File n(vfs, dir.path("new.db"));
    ASSERT_EQ(BRIMLA_OK, n.write("x", 0));
  }
  fv.reboot();
  EXPECT_FALSE(dir.exists("gone"));
  EXPECT_EQ("keep me", dir.read("back"));
  EXPECT_EQ("journal", dir.read("a.db-journal"));
  EXPECT_FALSE(dir.exists("new.db"));
}

TEST_F(FaultVfsTest, DryRunCountsThenRebootWithoutCrashChangesNothing) {
  {
    File f(vfs, dir.path("c.db"));
    // Opened to be deleted on close, so only its write count remains to be checked after the
    // block.
    File s(vfs, dir.path("c.db-stmtjrnl"),
           OPEN_SUBJOURNAL | OPEN_READWRITE | OPEN_CREATE | OPEN_DELETEONCLOSE);
    ASSERT_EQ(BRIMLA_OK, f.write("1", 0));
    ASSERT_EQ(BRIMLA_OK, s.write("2", 0));
    ASSERT_EQ(BRIMLA_OK, f.write("3", 1));
    ASSERT_EQ(BRIMLA_OK, f.sync());
  }
  // No rule is set, yet operations are counted; a test can use such a dry run to learn how many
  // fault points there are.
  EXPECT_EQ(3, fv.count(FaultOp::Write));
  EXPECT_EQ(1, fv.count(FaultOp::Write, "-stmtjrnl"));
  EXPECT_EQ(1, fv.count(FaultOp::Sync));
  EXPECT_EQ(2, fv.count(FaultOp::Open));
  // Without a crash the reboot leaves the file contents alone, so the writes at offsets 0 and 1
  // read back as "13", but it does clear the counts.
  fv.reboot();
  EXPECT_EQ("13", dir.read("c.db"));
  EXPECT_EQ(0, fv.count(FaultOp::Write));
}

}  // namespace
