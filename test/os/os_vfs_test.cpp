// The Vfs list and the file-system-wide operations of "unix": delete,
// access, temporary and full names, libraries, randomness, sleep and time.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "os/os.h"
#include "support/tempdir.h"

namespace {

// Runs the Vfs list and the file-system-wide calls against the real system and checks return
// codes, buffers and side effects. The tests look up the "unix" Vfs and pass it to the brimla3Os
// wrappers; no file handle is opened here. Several of them change state that belongs to the whole
// process: the Vfs list, TMPDIR and the temp directory setting, the working directory, the test
// clock and TZ. Each such test puts its state back at the end, so that the tests do not depend on
// their order.
Vfs *unixVfs() { return brimla3_vfs_find("unix"); }

TEST(OsVfsList, FindRegisterUnregister) {
  Vfs *pUnix = unixVfs();
  ASSERT_NE(nullptr, pUnix);
  EXPECT_STREQ("unix", pUnix->zName);
  EXPECT_EQ(1, pUnix->iVersion);
  EXPECT_GE(pUnix->szOsFile, (int)sizeof(OsFile));
  EXPECT_EQ(pUnix, brimla3_vfs_find(nullptr));
  EXPECT_EQ(nullptr, brimla3_vfs_find("Unix"));  // names compare exactly

  // The list links these very records, as the pointer comparisons below show, so both locals must
  // be unregistered before the test returns.
  Vfs a = *pUnix, b = *pUnix;
  a.zName = "test-a";
  b.zName = "test-b";
  // Not default: behind the head, which stays the default.
  EXPECT_EQ(BRIMLA_OK, brimla3_vfs_register(&a, 0));
  EXPECT_EQ(&a, brimla3_vfs_find("test-a"));
  EXPECT_EQ(pUnix, brimla3_vfs_find(nullptr));
  // Default: at the head. Registering again moves rather than duplicates.
  EXPECT_EQ(BRIMLA_OK, brimla3_vfs_register(&b, 1));
  EXPECT_EQ(&b, brimla3_vfs_find(nullptr));
  EXPECT_EQ(BRIMLA_OK, brimla3_vfs_register(&a, 1));
  EXPECT_EQ(&a, brimla3_vfs_find(nullptr));
  int seenA = 0;
  // Records are linked through their own pNext, so a must leave its old place behind pUnix before
  // it goes to the head. Otherwise a, b, pUnix, a would form a ring.
  for (Vfs *p = brimla3_vfs_find(nullptr); p; p = p->pNext) seenA += p == &a;
  EXPECT_EQ(1, seenA);

  EXPECT_EQ(BRIMLA_OK, brimla3_vfs_unregister(&a));
  EXPECT_EQ(nullptr, brimla3_vfs_find("test-a"));
  EXPECT_EQ(&b, brimla3_vfs_find(nullptr));
  EXPECT_EQ(BRIMLA_OK, brimla3_vfs_unregister(&b));
  EXPECT_EQ(BRIMLA_OK, brimla3_vfs_unregister(&b));  // not listed: harmless
  EXPECT_EQ(pUnix, brimla3_vfs_find(nullptr));
}

TEST(OsVfs, DeleteAndAccess) {
  Vfs *vfs = unixVfs();
  TempDir dir;
  std::string f = dir.path("f");
  EXPECT_FALSE(brimla3OsAccess(vfs, f.c_str(), ACCESS_EXISTS));
  EXPECT_FALSE(brimla3OsAccess(vfs, f.c_str(), ACCESS_READ));
  EXPECT_FALSE(brimla3OsAccess(vfs, f.c_str(), ACCESS_READWRITE));
  dir.write("f", "x");
  EXPECT_TRUE(brimla3OsAccess(vfs, f.c_str(), ACCESS_EXISTS));
  EXPECT_TRUE(brimla3OsAccess(vfs, f.c_str(), ACCESS_READ));
  EXPECT_TRUE(brimla3OsAccess(vfs, f.c_str(), ACCESS_READWRITE));
  EXPECT_TRUE(brimla3OsAccess(vfs, dir.path().c_str(), ACCESS_READWRITE));
  // Root may write to a file whatever its mode, so the 0444 checks hold only for other users.
  if (geteuid() != 0) {
    ASSERT_EQ(0, chmod(f.c_str(), 0444));
    EXPECT_TRUE(brimla3OsAccess(vfs, f.c_str(), ACCESS_READ));
    EXPECT_FALSE(brimla3OsAccess(vfs, f.c_str(), ACCESS_READWRITE));
  }

  // The file may be at mode 0444 here. Unlinking still works, because it needs write permission on
  // the directory and not on the file.
  EXPECT_EQ(BRIMLA_OK, brimla3OsDelete(vfs, f.c_str(), 1));
  EXPECT_FALSE(dir.exists("f"));
  EXPECT_EQ(BRIMLA_OK, brimla3OsDelete(vfs, f.c_str(), 0));  // already gone
  // A directory cannot be deleted as a file.
  ASSERT_EQ(0, mkdir(dir.path("sub").c_str(), 0755));
  EXPECT_EQ(BRIMLA_IOERR_DELETE, brimla3OsDelete(vfs, dir.path("sub").c_str(), 0));
  EXPECT_TRUE(dir.exists("sub"));
}

// Plain ASCII ranges keep the answer independent of the locale.
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

TEST(OsVfs, TempNames) {
  Vfs *vfs = unixVfs();
  TempDir dir;
  const char *zOldEnv = getenv("TMPDIR");
  // Copied because setenv and unsetenv may invalidate what getenv returned. Afterwards zOldEnv
  // serves only to tell an unset variable from an empty one.
  std::string oldEnv = zOldEnv ? zOldEnv : "";

  struct Case {
    const char *setting;  // temp_store_directory, or null
    std::string tmpdir;   // TMPDIR, "" unset
    std::string expectDir;
  } cases[] = {
      {nullptr, "", "/tmp"},
      {nullptr, dir.path() + "//", dir.path()},             // trailing slashes go
      {nullptr, dir.path("does-not-exist"), "/tmp"},        // unusable TMPDIR
      {dir.path().c_str(), "/tmp", dir.path()},             // the setting wins
  };
  for (const Case &c : cases) {
    if (c.tmpdir.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", c.tmpdir.c_str(), 1);
    }
    ASSERT_EQ(BRIMLA_OK, brimla3OsSetTempDirectory(c.setting));
    std::set<std::string> names;
    for (int i = 0; i < 20; i++) {
      char buf[4097];
      // The size passed comes from the Vfs, so buf must hold mxPathname + 1 bytes; 4097 is enough
      // for an mxPathname up to 4096.
      ASSERT_EQ(BRIMLA_OK, brimla3OsTempName(vfs, vfs->mxPathname + 1, buf));
      std::string name = buf;
      std::string prefix = c.expectDir + "/almirb_";
      // With "/tmp" the prefix is 12 characters, so the whole name has 32.
      ASSERT_EQ(prefix.size() + 20, name.size()) << name;
      ASSERT_EQ(prefix, name.substr(0, prefix.size())) << name;
      for (size_t k = prefix.size(); k < name.size(); k++) ASSERT_TRUE(isAlnum(name[k])) << name;
      names.insert(name);
    }
    EXPECT_EQ(20u, names.size());
  }
  ASSERT_EQ(BRIMLA_OK, brimla3OsSetTempDirectory(nullptr));
  if (zOldEnv) {
    setenv("TMPDIR", oldEnv.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // A buffer too small for the name is an error, not a truncated name.
  char small[16];
  // Even without its directory the name needs 8 + 20 characters, which cannot fit in 16 bytes.
  EXPECT_EQ(BRIMLA_CANTOPEN, brimla3OsTempName(vfs, (int)sizeof small, small));
}

TEST(OsVfs, FullPathIsAbsolute) {
  Vfs *vfs = unixVfs();
  char buf[4097];
  ASSERT_EQ(BRIMLA_OK, brimla3OsFullPath(vfs, "/a/b.db", (int)sizeof buf, buf));
  EXPECT_STREQ("/a/b.db", buf);

  TempDir dir;
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  int rc = brimla3OsFullPath(vfs, "x.db", (int)sizeof buf, buf);
  char here[4096];
  // The expected directory is read back from the system, since getcwd resolves symbolic links and
  // may differ from dir.path().
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_EQ(0, chdir("/"));
  int rcRoot = brimla3OsFullPath(vfs, "y.db", (int)sizeof buf, buf + 2048);
  // Go back before rc and rcRoot are checked: a failed ASSERT leaves the test at once.
  ASSERT_EQ(0, chdir(cwd));
  ASSERT_EQ(BRIMLA_OK, rc);
  EXPECT_EQ(std::string(here) + "/x.db", buf);
  ASSERT_EQ(BRIMLA_OK, rcRoot);
  // The root already ends in a slash, so simple joining would give "//y.db".
  EXPECT_STREQ("/y.db", buf + 2048);

  // Too long for the buffer: refused.
  char small[8];
  EXPECT_EQ(BRIMLA_CANTOPEN, brimla3OsFullPath(vfs, "/long/name.db", (int)sizeof small, small));
}

TEST(OsVfs, DynamicLibraries) {
  Vfs *vfs = unixVfs();
  char err[255];
  EXPECT_EQ(nullptr, brimla3OsDlOpen(vfs, "/no/such/library.so"));
  // No handle or path is passed, so the message has to come from the failure just before; keep the
  // two calls adjacent.
  brimla3OsDlError(vfs, (int)sizeof err, err);
  EXPECT_NE(nullptr, strstr(err, "/no/such/library.so")) << err;

  void *h = brimla3OsDlOpen(vfs, "libm.so.6");
  ASSERT_NE(nullptr, h);
  EXPECT_NE(nullptr, brimla3OsDlSym(vfs, h, "cos"));
  EXPECT_EQ(nullptr, brimla3OsDlSym(vfs, h, "no_such_symbol_here"));
  char tiny[8];
  brimla3OsDlError(vfs, (int)sizeof tiny, tiny);  // cut to fit, terminated
  EXPECT_EQ(7u, strlen(tiny));
  brimla3OsDlClose(vfs, h);
}

TEST(OsVfs, RandomnessFillsTheBuffer) {
  Vfs *vfs = unixVfs();
  char a[256] = {0}, b[256] = {0};
  EXPECT_EQ(256, brimla3OsRandomness(vfs, 256, a));
  EXPECT_EQ(256, brimla3OsRandomness(vfs, 256, b));
  // Both buffers start as zeros, so a call that wrote nothing would also be caught here.
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  EXPECT_EQ(0, brimla3OsRandomness(vfs, 0, a));
}

TEST(OsVfs, SleepRoundsUpToMilliseconds) {
  Vfs *vfs = unixVfs();
  EXPECT_EQ(0, brimla3OsSleep(vfs, 0));
  EXPECT_EQ(0, brimla3OsSleep(vfs, -5));
  // Both the argument and the result are in microseconds: 1 becomes 1000, and 1001 becomes 2000.
  EXPECT_EQ(1000, brimla3OsSleep(vfs, 1));
  EXPECT_EQ(2000, brimla3OsSleep(vfs, 1001));
}

TEST(OsVfs, JulianTime) {
  // 2000-01-01 12:00:00 UTC is Julian day 2451545.0 exactly; the epoch is
  // 2440587.5; a millisecond is kept.
  EXPECT_DOUBLE_EQ(2451545.0, brimla3OsJulianDayFromUnixMs(946728000000LL));
  // The day is 2440587.5 + ms / 86400000; for the value above, 946728000000 / 86400000 = 10957.5,
  // giving 2451545.0.
  EXPECT_DOUBLE_EQ(2440587.5, brimla3OsJulianDayFromUnixMs(0));
  // Doubles of this size lie about 4.66e-10 apart. A millisecond, 1.157e-8 day, comes back as 25
  // such steps when rounded to nearest, about 7e-11 off and within the tolerance.
  EXPECT_NEAR(1.0 / 86400000.0,
              brimla3OsJulianDayFromUnixMs(946728000001LL) - 2451545.0, 1e-10);

  Vfs *vfs = unixVfs();
  brimla3OsFixTimeForTesting(1, 946728000000LL);
  double jd = 0;
  EXPECT_EQ(BRIMLA_OK, brimla3OsCurrentTime(vfs, &jd));
  EXPECT_EQ(2451545.0, jd);
  // The fixed clock must be released before the real one is read below.
  brimla3OsFixTimeForTesting(0, 0);

  // The real clock: within a minute of time().
  EXPECT_EQ(BRIMLA_OK, brimla3OsCurrentTime(vfs, &jd));
  double expect = (double)time(nullptr) / 86400.0 + 2440587.5;
  EXPECT_NEAR(expect, jd, 60.0 / 86400.0);
}

TEST(OsVfs, LocalTimeBreakdown) {
  const char *zOldTz = getenv("TZ");
  std::string oldTz = zOldTz ? zOldTz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  struct Case {
    int64_t t;
    // As in struct tm, years count from 1900 and months and yday from 0, so 2000 is 100 and
    // December is 11.
    int year, mon, mday, hour, min, sec, yday;
  } cases[] = {
      {0, 70, 0, 1, 0, 0, 0, 0},
      {946728000, 100, 0, 1, 12, 0, 0, 0},
      {-1, 69, 11, 31, 23, 59, 59, 364},
      {4102444800LL, 200, 0, 1, 0, 0, 0, 0},     // 2100: beyond 32 bits
      {253402300799LL, 8099, 11, 31, 23, 59, 59, 364},  // 9999-12-31 23:59:59
  };
  for (const Case &c : cases) {
    struct tm tm;
    ASSERT_EQ(BRIMLA_OK, brimla3OsLocalTime(c.t, &tm)) << c.t;
    EXPECT_EQ(c.year, tm.tm_year) << c.t;
    EXPECT_EQ(c.mon, tm.tm_mon) << c.t;
    EXPECT_EQ(c.mday, tm.tm_mday) << c.t;
    EXPECT_EQ(c.hour, tm.tm_hour) << c.t;
    EXPECT_EQ(c.min, tm.tm_min) << c.t;
    EXPECT_EQ(c.sec, tm.tm_sec) << c.t;
    EXPECT_EQ(c.yday, tm.tm_yday) << c.t;
  }
  struct tm tm;
  // This lies some 292 billion years ahead, more than the int tm_year can hold.
  EXPECT_EQ(BRIMLA_ERROR, brimla3OsLocalTime(INT64_MAX, &tm));
  // A zone with an offset moves the fields.
  setenv("TZ", "EST5", 1);
  tzset();
  ASSERT_EQ(BRIMLA_OK, brimla3OsLocalTime(946728000, &tm));
  // "EST5" means five hours behind UTC, so 12:00 becomes 7:00.
  EXPECT_EQ(7, tm.tm_hour);
  if (zOldTz) {
    setenv("TZ", oldTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone.
  tzset();
}

}  // namespace
