// The five lock levels: the lock/unlock state machine between handles of one
// process and between processes, a writer at PENDING shutting out new
// readers, read-only handles, and locks vanishing with their handle or process.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/os.h"
#include "support/tempdir.h"

namespace {

constexpr int kMainRW = OPEN_MAIN_DB | OPEN_READWRITE | OPEN_CREATE;

class Handle {
 public:
  Handle(Vfs *pVfs, const std::string &path, int flags = kMainRW)
      : buf_((size_t)pVfs->szOsFile / 8 + 1, 0) {
    rc_ = brimla3OsOpen(pVfs, path.c_str(), get(), flags, nullptr);
  }
  ~Handle() { brimla3OsClose(get()); }
  OsFile *get() { return (OsFile *)buf_.data(); }
  int openRc() const { return rc_; }
  int lock(int level) { return brimla3OsLock(get(), level); }
  int unlock(int level) { return brimla3OsUnlock(get(), level); }
  int reserved() { return brimla3OsCheckReservedLock(get()); }
  int level() {
    int l = -1;
    brimla3OsFileControl(get(), BRIMLA_FCNTL_LOCKSTATE, &l);
    return l;
  }

 private:
  std::vector<uint64_t> buf_;
  int rc_;
};

class OsLockTest : public ::testing::Test {
 protected:
  Vfs *vfs = brimla3_vfs_find("unix");
  TempDir dir;
  std::string db = dir.path("lock.db");

  std::unique_ptr<Handle> handle(int flags = kMainRW) {
    auto h = std::make_unique<Handle>(vfs, db, flags);
    EXPECT_EQ(BRIMLA_OK, h->openRc());
    return h;
  }
};

TEST_F(OsLockTest, SharedReservedExclusiveBetweenHandlesOfOneProcess) {
  auto a = handle(), b = handle(), c = handle();

  // Readers share; one writer may reserve while readers continue.
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, b->lock(LOCK_SHARED));
  EXPECT_EQ(0, b->reserved());
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_RESERVED));
  EXPECT_EQ(1, b->reserved());
  EXPECT_EQ(1, a->reserved());
  EXPECT_EQ(BRIMLA_BUSY, b->lock(LOCK_RESERVED));
  EXPECT_EQ(LOCK_SHARED, b->level());
  ASSERT_EQ(BRIMLA_OK, c->lock(LOCK_SHARED));

  // Requests at or below the current level change nothing.
  EXPECT_EQ(BRIMLA_OK, a->lock(LOCK_SHARED));
  EXPECT_EQ(BRIMLA_OK, a->lock(LOCK_RESERVED));
  EXPECT_EQ(LOCK_RESERVED, a->level());

  // The writer waits at PENDING while readers remain...
  EXPECT_EQ(BRIMLA_BUSY, a->lock(LOCK_EXCLUSIVE));
  EXPECT_EQ(LOCK_PENDING, a->level());
  // ...and no new reader gets in meanwhile; old readers stay.
  auto d = handle();
  EXPECT_EQ(BRIMLA_BUSY, d->lock(LOCK_SHARED));
  EXPECT_EQ(LOCK_NONE, d->level());
  EXPECT_EQ(1, d->reserved());
  EXPECT_EQ(BRIMLA_BUSY, a->lock(LOCK_EXCLUSIVE));
  EXPECT_EQ(LOCK_PENDING, a->level());

  ASSERT_EQ(BRIMLA_OK, b->unlock(LOCK_NONE));
  ASSERT_EQ(BRIMLA_OK, c->unlock(LOCK_NONE));
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_EXCLUSIVE));
  EXPECT_EQ(LOCK_EXCLUSIVE, a->level());
  EXPECT_EQ(BRIMLA_BUSY, d->lock(LOCK_SHARED));
  EXPECT_EQ(BRIMLA_BUSY, b->lock(LOCK_SHARED));

  // Back to SHARED: readers may enter again, another writer may reserve,
  // but nobody gets EXCLUSIVE past the remaining reader.
  ASSERT_EQ(BRIMLA_OK, a->unlock(LOCK_SHARED));
  EXPECT_EQ(LOCK_SHARED, a->level());
  EXPECT_EQ(0, d->reserved());
  ASSERT_EQ(BRIMLA_OK, d->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, d->lock(LOCK_RESERVED));
  EXPECT_EQ(BRIMLA_BUSY, d->lock(LOCK_EXCLUSIVE));
  ASSERT_EQ(BRIMLA_OK, a->unlock(LOCK_NONE));
  EXPECT_EQ(LOCK_NONE, a->level());
  ASSERT_EQ(BRIMLA_OK, d->lock(LOCK_EXCLUSIVE));
  ASSERT_EQ(BRIMLA_OK, d->unlock(LOCK_NONE));
  // Everything was given back: a fresh handle goes straight to EXCLUSIVE.
  auto e = handle();
  ASSERT_EQ(BRIMLA_OK, e->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, e->lock(LOCK_RESERVED));
  ASSERT_EQ(BRIMLA_OK, e->lock(LOCK_EXCLUSIVE));
}

TEST_F(OsLockTest, SharedStraightToExclusive) {
  auto a = handle(), b = handle();
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, b->lock(LOCK_SHARED));
  EXPECT_EQ(BRIMLA_BUSY, a->lock(LOCK_EXCLUSIVE));
  EXPECT_EQ(LOCK_PENDING, a->level());
  // a still reads: b cannot become the writer over it.
  ASSERT_EQ(BRIMLA_OK, b->lock(LOCK_RESERVED));
  EXPECT_EQ(BRIMLA_BUSY, b->lock(LOCK_EXCLUSIVE));
  ASSERT_EQ(BRIMLA_OK, b->unlock(LOCK_NONE));
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_EXCLUSIVE));
  ASSERT_EQ(BRIMLA_OK, a->unlock(LOCK_NONE));
  ASSERT_EQ(BRIMLA_OK, b->lock(LOCK_SHARED));
}

TEST_F(OsLockTest, ReadOnlyHandleTakesRealReadLocks) {
  auto w = handle();  // creates the file
  auto r = handle(OPEN_MAIN_DB | OPEN_READONLY);
  ASSERT_EQ(BRIMLA_OK, r->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, w->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, w->lock(LOCK_RESERVED));
  EXPECT_EQ(1, r->reserved());
  EXPECT_EQ(BRIMLA_BUSY, w->lock(LOCK_EXCLUSIVE));  // the read-only reader is in
  ASSERT_EQ(BRIMLA_OK, r->unlock(LOCK_NONE));
  // The writer at PENDING shuts out the read-only reader too.
  EXPECT_EQ(BRIMLA_BUSY, r->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, w->lock(LOCK_EXCLUSIVE));
  EXPECT_EQ(BRIMLA_BUSY, r->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, w->unlock(LOCK_NONE));
  ASSERT_EQ(BRIMLA_OK, r->lock(LOCK_SHARED));
  EXPECT_EQ(0, r->reserved());
}

TEST_F(OsLockTest, ClosingAHandleReleasesItsLocks) {
  auto a = handle(), b = handle();
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_RESERVED));
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_EXCLUSIVE));
  EXPECT_EQ(BRIMLA_BUSY, b->lock(LOCK_SHARED));
  a.reset();
  ASSERT_EQ(BRIMLA_OK, b->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, b->lock(LOCK_RESERVED));
  ASSERT_EQ(BRIMLA_OK, b->lock(LOCK_EXCLUSIVE));
}

// ---- Between processes --------------------------------------------------------

// A child process that opens the database, climbs to a level, reports the
// result on a pipe and then holds its locks until told to go (or killed).
class Child {
 public:
  Child(Vfs *pVfs, const std::string &path, std::vector<int> levels) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      Handle h(pVfs, path);
      char rc = h.openRc() == BRIMLA_OK ? 0 : 99;
      for (int level : levels) {
        if (rc == 0) rc = (char)h.lock(level);
      }
      if (write(up[1], &rc, 1) != 1) _exit(98);
      char go;
      while (read(down[0], &go, 1) < 0) {
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    upFd_ = up[0];
    downFd_ = down[1];
  }
  ~Child() {
    if (pid_ > 0) finish();
    close(upFd_);
    close(downFd_);
  }
  // The child's lock result (a BRIMLA_ code) once it got there.
  int result() {
    char rc = -1;
    if (read(upFd_, &rc, 1) != 1) return -1;
    return rc;
  }
  void finish() {
    char go = 1;
    if (write(downFd_, &go, 1) != 1) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void killHard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int upFd_ = -1, downFd_ = -1;
};

TEST_F(OsLockTest, StateMachineBetweenProcesses) {
  auto a = handle();
  {
    Child reader(vfs, db, {LOCK_SHARED});
    ASSERT_EQ(BRIMLA_OK, reader.result());
    ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_SHARED));
    ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_RESERVED));
    EXPECT_EQ(BRIMLA_BUSY, a->lock(LOCK_EXCLUSIVE));
    EXPECT_EQ(LOCK_PENDING, a->level());
    // A new reader in a third process is shut out by the pending writer.
    {
      Child late(vfs, db, {LOCK_SHARED});
      EXPECT_EQ(BRIMLA_BUSY, late.result());
    }
    reader.finish();
  }
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_EXCLUSIVE));
  {
    Child late(vfs, db, {LOCK_SHARED});
    EXPECT_EQ(BRIMLA_BUSY, late.result());
  }
  ASSERT_EQ(BRIMLA_OK, a->unlock(LOCK_SHARED));
  {
    Child reader(vfs, db, {LOCK_SHARED});
    EXPECT_EQ(BRIMLA_OK, reader.result());
  }
  {
    Child writer(vfs, db, {LOCK_SHARED, LOCK_RESERVED});
    EXPECT_EQ(BRIMLA_OK, writer.result());
    EXPECT_EQ(1, a->reserved());
    EXPECT_EQ(BRIMLA_BUSY, a->lock(LOCK_RESERVED));
  }
  EXPECT_EQ(0, a->reserved());
}

TEST_F(OsLockTest, LocksOfAKilledProcessVanish) {
  auto a = handle();
  Child writer(vfs, db, {LOCK_SHARED, LOCK_RESERVED, LOCK_EXCLUSIVE});
  ASSERT_EQ(BRIMLA_OK, writer.result());
  EXPECT_EQ(BRIMLA_BUSY, a->lock(LOCK_SHARED));
  EXPECT_EQ(1, a->reserved());
  writer.killHard();
  EXPECT_EQ(0, a->reserved());
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_RESERVED));
  ASSERT_EQ(BRIMLA_OK, a->lock(LOCK_EXCLUSIVE));
}

// Exclusion under contention: writers in several processes increment two
// copies of a counter, far apart, under EXCLUSIVE; readers under SHARED must
// never see the copies differ, and no increment may be lost.
TEST_F(OsLockTest, ExclusiveExcludesUnderContention) {
  constexpr int kWriters = 3, kReaders = 2, kIncrements = 60, kReads = 150;
  constexpr int64_t kFar = 8192;
  {
    auto init = handle();
    uint32_t zero = 0;
    ASSERT_EQ(BRIMLA_OK, brimla3OsWrite(init->get(), &zero, 4, 0));
    ASSERT_EQ(BRIMLA_OK, brimla3OsWrite(init->get(), &zero, 4, kFar));
  }
  auto readBoth = [](Handle &h, uint32_t *a, uint32_t *b) {
    if (brimla3OsRead(h.get(), a, 4, 0) != BRIMLA_OK) return false;
    usleep(200);
    return brimla3OsRead(h.get(), b, 4, kFar) == BRIMLA_OK;
  };
  int start[2];
  ASSERT_EQ(0, pipe(start));
  std::vector<pid_t> pids;
  for (int p = 0; p < kWriters + kReaders; p++) {
    bool writer = p < kWriters;
    pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char go;
      while (read(start[0], &go, 1) < 0) {
      }  // end of file: everybody starts at once
      Handle h(vfs, db);
      if (h.openRc() != BRIMLA_OK) _exit(1);
      for (int i = 0; i < (writer ? kIncrements : kReads); i++) {
        while (h.lock(LOCK_SHARED) != BRIMLA_OK) sched_yield();
        uint32_t a = 0, b = 0;
        if (!writer) {
          if (!readBoth(h, &a, &b)) _exit(4);
          if (a != b) _exit(7);  // saw a half-done increment
          h.unlock(LOCK_NONE);
          continue;
        }
        if (h.lock(LOCK_RESERVED) != BRIMLA_OK) {
          h.unlock(LOCK_NONE);  // another writer: let it finish
          i--;
          sched_yield();
          continue;
        }
        int rc;
        while ((rc = h.lock(LOCK_EXCLUSIVE)) == BRIMLA_BUSY) {
          // Refused at the pending byte (a reader was entering) or by the
          // readers still in: the level reached so far stays.
          if (h.level() != LOCK_PENDING && h.level() != LOCK_RESERVED) _exit(2);
          sched_yield();
        }
        if (rc != BRIMLA_OK) _exit(3);
        if (!readBoth(h, &a, &b)) _exit(4);
        a++;
        if (brimla3OsWrite(h.get(), &a, 4, 0) != BRIMLA_OK) _exit(5);
        usleep(100);  // widen the window a reader must never see
        if (brimla3OsWrite(h.get(), &a, 4, kFar) != BRIMLA_OK) _exit(5);
        if (h.unlock(LOCK_NONE) != BRIMLA_OK) _exit(6);
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : pids) {
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto check = handle();
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(readBoth(*check, &a, &b));
  EXPECT_EQ((uint32_t)(kWriters * kIncrements), a);
  EXPECT_EQ(a, b);
}

}  // namespace
