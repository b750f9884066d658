// Two processes on one database file: a commit is seen by a reader that
// starts afterwards, a reader holds off a writer's EXCLUSIVE step (retried
// through the busy handler), and a writer killed in the middle of its commit
// leaves a hot journal that the next opener rolls back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "pager/pager_fixture.h"
#include "util/endian.h"

namespace {

class PagerProcessTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db = dir.path("a.db");
  int toChild[2] = {-1, -1}, toParent[2] = {-1, -1};

  void SetUp() override {
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(toParent));
    PagerHandle h;
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 20), 1));
  }
  void TearDown() override {
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
  }

  // Runs body in a child process; answers its pid. The child's exit code
  // is body's answer.
  pid_t spawn(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
  }
  static int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  static void send(int fd) {
    char c = 'x';
    ssize_t n = write(fd, &c, 1);
    (void)n;
  }
  static bool receive(int fd) {
    char c;
    return read(fd, &c, 1) == 1;
  }
};

TEST_F(PagerProcessTest, CommitIsSeenByALaterReader) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  EXPECT_EQ(std::vector<int>(20, 1), pagerTestGens(h, 20, 2));  // cached, then unlocked
  unsigned char before[40], after[40];
  ASSERT_EQ(BRIMLA_OK, pager_read_file_header(h, 40, before));
  pid_t pid = spawn([&] {
    PagerHandle c;
    if (pagerTestOpen(c, db) != BRIMLA_OK) return 1;
    return pagerTestWrite(c, {3, 21}, 2) == BRIMLA_OK ? 0 : 2;
  });
  ASSERT_EQ(0, waitExit(pid));
  ASSERT_EQ(BRIMLA_OK, pager_read_file_header(h, 40, after));
  EXPECT_EQ(brimla3Get4byte(before + 24) + 1, brimla3Get4byte(after + 24));  // change counter
  std::vector<int> want(21, 1);
  want[2] = want[20] = 2;
  EXPECT_EQ(want, pagerTestGens(h, 21, 2));
}

struct ReleasingBusy {
  int calls = 0;
  int limit = 0;
  int releaseAt = 0;  // tell the reader to leave on this call (0: never)
  int fd = -1;
  static int cb(void *p) {
    ReleasingBusy *b = (ReleasingBusy *)p;
    b->calls++;
    if (b->calls == b->releaseAt) {
      char c = 'x';
      ssize_t n = write(b->fd, &c, 1);
      (void)n;
    }
    if (b->calls > b->limit) return 0;
    usleep(1000);
    return 1;
  }
};

TEST_F(PagerProcessTest, ReaderMakesTheExclusiveStepBusy) {
  pid_t pid = spawn([&] {
    PagerHandle c;
    if (pagerTestOpen(c, db) != BRIMLA_OK) return 1;
    CachedPage *p1 = nullptr;
    if (pager_get(c, 1, &p1) != BRIMLA_OK) return 2;
    send(toParent[1]);  // holding SHARED
    receive(toChild[0]);
    pager_unref(p1);
    return 0;
  });
  ASSERT_TRUE(receive(toParent[0]));

  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ReleasingBusy busy;
  busy.limit = 3;
  pager_set_busy_handler(h, ReleasingBusy::cb, &busy);
  CachedPage *p1 = nullptr, *p2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));  // RESERVED coexists with the reader
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
  ASSERT_EQ(BRIMLA_OK, pager_write(p2));
  pagerTestFill(p2, 1024, 2);
  pager_unref(p2);
  EXPECT_EQ(BRIMLA_BUSY, pager_commit_phase_one(h, nullptr, 0));
  EXPECT_EQ(4, busy.calls);
  // Retried: the handler lets the reader go, and the lock is granted.
  busy.calls = 0;
  busy.limit = 5000;
  busy.releaseAt = 2;
  busy.fd = toChild[1];
  EXPECT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
  EXPECT_GE(busy.calls, 2);
  EXPECT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
  pager_unref(p1);
  EXPECT_EQ(0, waitExit(pid));
  std::vector<int> want(20, 1);
  want[1] = 2;
  EXPECT_EQ(want, pagerTestGens(h, 20, 2));
}

TEST_F(PagerProcessTest, WriterKilledMidCommitIsRolledBack) {
  std::string oldFile = dir.read("a.db");
  pid_t pid = spawn([&] {
    PagerHandle c;
    if (pagerTestOpen(c, db) != BRIMLA_OK) return 1;
    pager_set_cache_size(c, 10);
    CachedPage *p1 = nullptr;
    if (pager_get(c, 1, &p1) != BRIMLA_OK || pager_begin(p1, 0) != BRIMLA_OK) return 2;
    for (Pgno pg = 2; pg <= 40; pg++) {
      CachedPage *x = nullptr;
      if (pager_get(c, pg, &x) != BRIMLA_OK || pager_write(x) != BRIMLA_OK) return 3;
      pagerTestFill(x, 1024, 2);
      pager_unref(x);
    }
    if (pager_commit_phase_one(c, nullptr, 0) != BRIMLA_OK) return 4;
    send(toParent[1]);  // database written and synced; journal still there
    for (;;) pause();
  });
  ASSERT_TRUE(receive(toParent[0]));
  EXPECT_NE(oldFile, dir.read("a.db"));
  ASSERT_EQ(0, kill(pid, SIGKILL));
  EXPECT_EQ(100 + SIGKILL, waitExit(pid));
  ASSERT_TRUE(dir.exists("a.db-journal"));

  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  EXPECT_EQ(std::vector<int>(20, 1), pagerTestGens(h, 20, 2));
  EXPECT_EQ(20, pager_page_count(h));
  EXPECT_FALSE(dir.exists("a.db-journal"));
  EXPECT_EQ(oldFile, dir.read("a.db"));
  // The recovered database takes the next transaction.
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {5}, 3));
}

}  // namespace
