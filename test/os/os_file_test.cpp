// Open files of the "unix" Vfs: open modes, positioned I/O, short reads,
// size and truncation, sync, and the mapping of system errors to codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/os.h"
#include "os/os_int.h"
#include "support/tempdir.h"
#include "util/mem.h"

namespace {

// An OsFile record of the Vfs's size, closed on destruction.
class FileHandle {
 public:
  explicit FileHandle(Vfs *pVfs) : buf_((size_t)pVfs->szOsFile, 0) {}
  ~FileHandle() { brimla3OsClose(get()); }
  OsFile *get() { return (OsFile *)buf_.data(); }
  UnixFile *unix() { return (UnixFile *)buf_.data(); }

 private:
  std::vector<uint64_t> buf_;  // 8-byte aligned storage
};

class OsFileTest : public ::testing::Test {
 protected:
  Vfs *vfs = brimla3_vfs_find("unix");
  TempDir dir;

  int open(FileHandle &f, const std::string &path, int flags, int *pOut = nullptr) {
    return brimla3OsOpen(vfs, path.c_str(), f.get(), flags, pOut);
  }
};

constexpr int kMainRW = OPEN_MAIN_DB | OPEN_READWRITE | OPEN_CREATE;

TEST_F(OsFileTest, WriteReadRoundTripAndSize) {
  FileHandle f(vfs);
  int granted = 0;
  ASSERT_EQ(BRIMLA_OK, open(f, dir.path("a.db"), kMainRW, &granted));
  EXPECT_EQ(OPEN_READWRITE, granted);

  const char msg[] = "hello, pages";
  ASSERT_EQ(BRIMLA_OK, brimla3OsWrite(f.get(), msg, (int)sizeof msg, 4096));
  int64_t size = -1;
  ASSERT_EQ(BRIMLA_OK, brimla3OsFileSize(f.get(), &size));
  EXPECT_EQ(4096 + (int64_t)sizeof msg, size);

  char back[sizeof msg];
  ASSERT_EQ(BRIMLA_OK, brimla3OsRead(f.get(), back, (int)sizeof back, 4096));
  EXPECT_STREQ(msg, back);

  // The hole before the data reads as zeros (no short read inside the file).
  char hole[16];
  memset(hole, 'x', sizeof hole);
  ASSERT_EQ(BRIMLA_OK, brimla3OsRead(f.get(), hole, (int)sizeof hole, 100));
  for (char c : hole) EXPECT_EQ(0, c);

  ASSERT_EQ(BRIMLA_OK, brimla3OsSync(f.get(), SYNC_NORMAL));
  ASSERT_EQ(BRIMLA_OK, brimla3OsSync(f.get(), SYNC_FULL | SYNC_DATAONLY));
  ASSERT_EQ(BRIMLA_OK, brimla3OsTruncate(f.get(), 10));
  ASSERT_EQ(BRIMLA_OK, brimla3OsFileSize(f.get(), &size));
  EXPECT_EQ(10, size);
}

TEST_F(OsFileTest, ShortReadZeroFillsTheRest) {
  dir.write("short.db", std::string(50, 'a'));
  FileHandle f(vfs);
  ASSERT_EQ(BRIMLA_OK, open(f, dir.path("short.db"), kMainRW));
  char buf[100];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(BRIMLA_IOERR_SHORT_READ, brimla3OsRead(f.get(), buf, 100, 0));
  for (int i = 0; i < 50; i++) ASSERT_EQ('a', buf[i]) << i;
  for (int i = 50; i < 100; i++) ASSERT_EQ(0, buf[i]) << i;
  // Entirely past the end: all zeros.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(BRIMLA_IOERR_SHORT_READ, brimla3OsRead(f.get(), buf, 100, 1 << 20));
  for (char c : buf) ASSERT_EQ(0, c);
}

TEST_F(OsFileTest, OpenModes) {
  // Missing file without OPEN_CREATE.
  {
    FileHandle f(vfs);
    EXPECT_EQ(BRIMLA_CANTOPEN, open(f, dir.path("missing.db"), OPEN_MAIN_DB | OPEN_READWRITE));
    EXPECT_EQ(nullptr, f.get()->pMethods);
    EXPECT_FALSE(dir.exists("missing.db"));
  }
  // A directory is never a database, whatever the flags.
  {
    FileHandle f(vfs);
    EXPECT_EQ(BRIMLA_CANTOPEN, open(f, dir.path(), kMainRW));
    EXPECT_EQ(BRIMLA_CANTOPEN, open(f, dir.path(), OPEN_MAIN_DB | OPEN_READONLY));
  }
  // Read-only open of an existing file reports OPEN_READONLY; writes fail
  // as I/O errors, not as a full disk, and change nothing.
  dir.write("ro.db", "abc");
  {
    FileHandle f(vfs);
    int granted = 0;
    ASSERT_EQ(BRIMLA_OK, open(f, dir.path("ro.db"), OPEN_MAIN_DB | OPEN_READONLY, &granted));
    EXPECT_EQ(OPEN_READONLY, granted);
    EXPECT_EQ(BRIMLA_IOERR_WRITE, brimla3OsWrite(f.get(), "x", 1, 0));
    EXPECT_EQ(BRIMLA_IOERR_TRUNCATE, brimla3OsTruncate(f.get(), 0));
  }
  EXPECT_EQ("abc", dir.read("ro.db"));
  // Asking for read-write on a file without write permission falls back to
  // reading (root ignores permissions, so only check what it can).
  ASSERT_EQ(0, chmod(dir.path("ro.db").c_str(), 0444));
  {
    FileHandle f(vfs);
    int granted = 0;
    ASSERT_EQ(BRIMLA_OK, open(f, dir.path("ro.db"), kMainRW, &granted));
    if (geteuid() != 0) {
      EXPECT_EQ(OPEN_READONLY, granted);
    }
    char buf[3];
    EXPECT_EQ(BRIMLA_OK, brimla3OsRead(f.get(), buf, 3, 0));
  }
  // New files get mode 0644 (less the umask).
  {
    mode_t old = umask(022);
    FileHandle f(vfs);
    ASSERT_EQ(BRIMLA_OK, open(f, dir.path("new.db"), kMainRW));
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(dir.path("new.db").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
  }
  // Descriptors are not inherited by programs the application runs.
  {
    FileHandle f(vfs);
    ASSERT_EQ(BRIMLA_OK, open(f, dir.path("new.db"), kMainRW));
    EXPECT_TRUE(fcntl(f.unix()->fd, F_GETFD) & FD_CLOEXEC);
  }
}

TEST_F(OsFileTest, DeleteOnCloseLeavesNoFileAndNoSharing) {
  const int flags = OPEN_SUBJOURNAL | OPEN_READWRITE | OPEN_CREATE | OPEN_DELETEONCLOSE |
                    OPEN_EXCLUSIVE;
  std::string path = dir.path("a.db-stmtjrnl");
  FileHandle a(vfs), b(vfs);
  ASSERT_EQ(BRIMLA_OK, open(a, path, flags));
  ASSERT_EQ(BRIMLA_OK, open(b, path, flags));
  EXPECT_FALSE(dir.exists("a.db-stmtjrnl"));
  // The two are separate files although they were asked for by one name.
  ASSERT_EQ(BRIMLA_OK, brimla3OsWrite(a.get(), "AAAA", 4, 0));
  ASSERT_EQ(BRIMLA_OK, brimla3OsWrite(b.get(), "BB", 2, 0));
  char buf[4];
  ASSERT_EQ(BRIMLA_OK, brimla3OsRead(a.get(), buf, 4, 0));
  EXPECT_EQ(0, memcmp(buf, "AAAA", 4));
  // A leftover file of that name is not touched.
  dir.write("a.db-stmtjrnl", "keep");
  FileHandle c(vfs);
  ASSERT_EQ(BRIMLA_OK, open(c, path, flags));
  EXPECT_EQ(BRIMLA_OK, brimla3OsClose(c.get()));
  EXPECT_EQ("keep", dir.read("a.db-stmtjrnl"));
  // A nameless temporary file works as well.
  FileHandle t(vfs);
  ASSERT_EQ(BRIMLA_OK, brimla3OsOpen(vfs, nullptr, t.get(), OPEN_TEMP_DB | flags, nullptr));
  ASSERT_EQ(BRIMLA_OK, brimla3OsWrite(t.get(), "x", 1, 0));
}

// The first sync of a file this open created also syncs its directory, once.
TEST_F(OsFileTest, NewFileSyncsItsDirectoryOnce) {
  dir.write("old.db", "x");
  FileHandle existing(vfs), created(vfs);
  ASSERT_EQ(BRIMLA_OK, open(existing, dir.path("old.db"), kMainRW));
  EXPECT_LT(existing.unix()->dirFd, 0);
  ASSERT_EQ(BRIMLA_OK, open(created, dir.path("a.db-journal"),
                            OPEN_MAIN_JOURNAL | OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE));
  EXPECT_GE(created.unix()->dirFd, 0);
  ASSERT_EQ(BRIMLA_OK, brimla3OsSync(created.get(), SYNC_NORMAL));
  EXPECT_LT(created.unix()->dirFd, 0);
  ASSERT_EQ(BRIMLA_OK, brimla3OsSync(created.get(), SYNC_NORMAL));
}

TEST_F(OsFileTest, AllocationFailuresAreReported) {
  OsFile *p = nullptr;
  brimla3FaultSimConfig(1, 0);
  EXPECT_EQ(BRIMLA_NOMEM, brimla3OsOpenMalloc(vfs, dir.path("m").c_str(), &p,
                                              OPEN_MASTER_JOURNAL | OPEN_READWRITE | OPEN_CREATE,
                                              nullptr));
  EXPECT_EQ(nullptr, p);
  EXPECT_FALSE(dir.exists("m"));

  ASSERT_EQ(BRIMLA_OK, brimla3OsSetTempDirectory("/first"));
  brimla3FaultSimConfig(1, 0);
  EXPECT_EQ(BRIMLA_NOMEM, brimla3OsSetTempDirectory("/second"));
  brimla3FaultSimConfig(0, 0);
  ASSERT_NE(nullptr, brimla3TempDirectory);
  EXPECT_STREQ("/first", brimla3TempDirectory);
  ASSERT_EQ(BRIMLA_OK, brimla3OsSetTempDirectory(nullptr));
  EXPECT_EQ(nullptr, brimla3TempDirectory);
}

TEST_F(OsFileTest, CloseTwiceIsHarmless) {
  FileHandle f(vfs);
  ASSERT_EQ(BRIMLA_OK, open(f, dir.path("c.db"), kMainRW));
  EXPECT_EQ(BRIMLA_OK, brimla3OsClose(f.get()));
  EXPECT_EQ(nullptr, f.get()->pMethods);
  EXPECT_EQ(BRIMLA_OK, brimla3OsClose(f.get()));
}

TEST_F(OsFileTest, OpenMallocAndCloseFree) {
  OsFile *p = nullptr;
  EXPECT_EQ(BRIMLA_CANTOPEN,
            brimla3OsOpenMalloc(vfs, dir.path("none").c_str(), &p, OPEN_MASTER_JOURNAL | OPEN_READONLY,
                                nullptr));
  EXPECT_EQ(nullptr, p);
  int64_t before = brimla3_memory_used();
  ASSERT_EQ(BRIMLA_OK, brimla3OsOpenMalloc(vfs, dir.path("mj").c_str(), &p,
                                           OPEN_MASTER_JOURNAL | OPEN_READWRITE | OPEN_CREATE |
                                               OPEN_EXCLUSIVE,
                                           nullptr));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(BRIMLA_OK, brimla3OsWrite(p, "m", 1, 0));
  EXPECT_EQ(BRIMLA_OK, brimla3OsCloseFree(p));
  EXPECT_EQ(before, brimla3_memory_used());
  EXPECT_EQ(BRIMLA_OK, brimla3OsCloseFree(nullptr));
}

TEST_F(OsFileTest, ControlSectorAndDeviceFlags) {
  FileHandle f(vfs);
  ASSERT_EQ(BRIMLA_OK, open(f, dir.path("c.db"), kMainRW));
  int level = -1;
  ASSERT_EQ(BRIMLA_OK, brimla3OsFileControl(f.get(), BRIMLA_FCNTL_LOCKSTATE, &level));
  EXPECT_EQ(LOCK_NONE, level);
  ASSERT_EQ(BRIMLA_OK, brimla3OsLock(f.get(), LOCK_SHARED));
  ASSERT_EQ(BRIMLA_OK, brimla3OsFileControl(f.get(), BRIMLA_FCNTL_LOCKSTATE, &level));
  EXPECT_EQ(LOCK_SHARED, level);
  EXPECT_EQ(BRIMLA_ERROR, brimla3OsFileControl(f.get(), 2, &level));
  EXPECT_EQ(512, brimla3OsSectorSize(f.get()));
  EXPECT_EQ(0, brimla3OsDeviceFlags(f.get()));
}

// System errors become the documented codes. /dev/full answers ENOSPC to
// every write; a descriptor closed underneath the handle fails everything.
TEST_F(OsFileTest, ErrorMapping) {
  {
    FileHandle f(vfs);
    if (open(f, "/dev/full", OPEN_TRANSIENT_DB | OPEN_READWRITE) == BRIMLA_OK) {
      EXPECT_EQ(BRIMLA_FULL, brimla3OsWrite(f.get(), "x", 1, 0));
    }
  }
  FileHandle f(vfs);
  ASSERT_EQ(BRIMLA_OK, open(f, dir.path("e.db"), kMainRW));
  int fd = f.unix()->fd;
  int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  // Put a read-only descriptor of a character device in its place.
  ASSERT_EQ(fd, dup2(devNull, fd));
  ::close(devNull);
  char buf[8];
  int64_t size = 0;
  EXPECT_EQ(BRIMLA_IOERR_WRITE, brimla3OsWrite(f.get(), "x", 1, 0));
  EXPECT_EQ(BRIMLA_IOERR_TRUNCATE, brimla3OsTruncate(f.get(), 0));
  EXPECT_EQ(BRIMLA_IOERR_SHORT_READ, brimla3OsRead(f.get(), buf, 8, 0));
  ::close(fd);  // now nothing is open at that number
  EXPECT_EQ(BRIMLA_IOERR_READ, brimla3OsRead(f.get(), buf, 8, 0));
  EXPECT_EQ(BRIMLA_IOERR_WRITE, brimla3OsWrite(f.get(), "x", 1, 0));
  EXPECT_EQ(BRIMLA_IOERR_FSYNC, brimla3OsSync(f.get(), SYNC_NORMAL));
  EXPECT_EQ(BRIMLA_IOERR_FSTAT, brimla3OsFileSize(f.get(), &size));
  EXPECT_EQ(BRIMLA_IOERR_TRUNCATE, brimla3OsTruncate(f.get(), 0));
  EXPECT_EQ(BRIMLA_IOERR, brimla3OsClose(f.get()));
  // Bad arguments are errors too, not wild positions.
  FileHandle g(vfs);
  ASSERT_EQ(BRIMLA_OK, open(g, dir.path("e.db"), kMainRW));
  EXPECT_EQ(BRIMLA_IOERR_READ, brimla3OsRead(g.get(), buf, 8, -1));
  EXPECT_EQ(BRIMLA_IOERR_WRITE, brimla3OsWrite(g.get(), buf, 8, -1));
  EXPECT_EQ(BRIMLA_IOERR_TRUNCATE, brimla3OsTruncate(g.get(), -1));
}

}  // namespace
