// The "unix" Vfs: its record and the file-system-wide operations (deleting
// and testing files, temporary and full names, dynamic libraries, entropy,
// sleeping and the clock). Open files live in os_unix_file.cpp.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "os/os_int.h"
#include "util/mutex.h"
#include "util/random.h"

// Julian day number of 1970-01-01 00:00 UTC.
static constexpr double UNIX_EPOCH_JULIAN_DAY = 2440587.5;

static int unixDelete(Vfs *, const char *zPath, int syncDir) {
  if (unlink(zPath) != 0) {
    if (errno == ENOENT) return BRIMLA_OK;  // already gone
    return BRIMLA_IOERR_DELETE;
  }
  if (syncDir) return brimla3UnixSyncDirectoryOf(zPath);
  return BRIMLA_OK;
}

static int unixAccess(Vfs *, const char *zPath, int test) {
  int mode = F_OK;
  if (test == ACCESS_READWRITE) mode = R_OK | W_OK;
  if (test == ACCESS_READ) mode = R_OK;
  return access(zPath, mode) == 0 ? 1 : 0;
}

void brimla3UnixRandomChars(char *z, int n) {
  static const char zChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[64];
  while (n > 0) {
    int chunk = n < (int)sizeof bytes ? n : (int)sizeof bytes;
    brimla3Randomness(chunk, bytes);
    for (int i = 0; i < chunk; i++) *z++ = zChars[bytes[i] % 62];
    n -= chunk;
  }
}

// The directory for temporary files: the process-wide setting, else $TMPDIR
// when it names a directory we may write into, else /tmp.
static const char *unixTempDirectory() {
  if (brimla3TempDirectory && brimla3TempDirectory[0]) return brimla3TempDirectory;
  const char *zEnv = getenv("TMPDIR");
  struct stat st;
  if (zEnv && zEnv[0] && stat(zEnv, &st) == 0 && S_ISDIR(st.st_mode) &&
      access(zEnv, W_OK | X_OK) == 0) {
    return zEnv;
  }
  return "/tmp";
}

// "<dir>/almirb_" followed by 20 characters of [a-zA-Z0-9]. The name is not
// checked for existence: files are created with O_EXCL or anonymously.
int brimla3UnixTempName(Vfs *, int nOut, char *zOut) {
  static const char zPrefix[] = "almirb_";
  // Drawn before taking the master mutex: the generator's first use takes
  // its own mutex and then the master one (to find the default Vfs).
  char zRandom[20];
  brimla3UnixRandomChars(zRandom, (int)sizeof zRandom);

  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));  // the directory setting
  const char *zDir = unixTempDirectory();
  size_t nDir = strlen(zDir);
  while (nDir > 0 && zDir[nDir - 1] == '/') nDir--;
  size_t nPrefix = sizeof zPrefix - 1;
  size_t nNeed = nDir + 1 + nPrefix + sizeof zRandom + 1;
  if (nOut < 0 || nNeed > (size_t)nOut) return BRIMLA_CANTOPEN;
  memcpy(zOut, zDir, nDir);
  zOut[nDir] = '/';
  memcpy(zOut + nDir + 1, zPrefix, nPrefix);
  memcpy(zOut + nDir + 1 + nPrefix, zRandom, sizeof zRandom);
  zOut[nNeed - 1] = 0;
  return BRIMLA_OK;
}

// An absolute name: relative names are taken from the current directory, so
// that journals stay next to their database when the process moves.
static int unixFullPath(Vfs *, const char *zPath, int nOut, char *zOut) {
  if (nOut <= 0) return BRIMLA_CANTOPEN;
  size_t n = strlen(zPath);
  if (zPath[0] == '/') {
    if (n + 1 > (size_t)nOut) return BRIMLA_CANTOPEN;
    memcpy(zOut, zPath, n + 1);
    return BRIMLA_OK;
  }
  if (!getcwd(zOut, (size_t)nOut)) return BRIMLA_CANTOPEN;
  size_t nCwd = strlen(zOut);
  if (nCwd > 0 && zOut[nCwd - 1] == '/') nCwd--;  // the root directory
  if (nCwd + 1 + n + 1 > (size_t)nOut) return BRIMLA_CANTOPEN;
  zOut[nCwd] = '/';
  memcpy(zOut + nCwd + 1, zPath, n + 1);
  return BRIMLA_OK;
}

static void *unixDlOpen(Vfs *, const char *zPath) {
  return dlopen(zPath, RTLD_NOW | RTLD_LOCAL);
}

static void unixDlError(Vfs *, int nByte, char *zBuf) {
  if (nByte <= 0) return;
  const char *zErr = dlerror();
  if (!zErr) zErr = "no error";
  size_t n = strlen(zErr);
  if (n > (size_t)nByte - 1) n = (size_t)nByte - 1;
  memcpy(zBuf, zErr, n);
  zBuf[n] = 0;
}

static void *unixDlSymbol(Vfs *, void *pHandle, const char *zSymbol) {
  return dlsym(pHandle, zSymbol);
}

static void unixDlClose(Vfs *, void *pHandle) { dlclose(pHandle); }

// Fills the whole buffer from the kernel's generator. Without it, falls back
// to what changes between runs: wall-clock time, the process id and the
// monotonic clock, each only when it fits, and answers the bytes filled.
static int unixRandomness(Vfs *, int nByte, char *zBuf) {
  if (nByte <= 0) return 0;
  int got = 0;
  while (got < nByte) {
    ssize_t n = getrandom(zBuf + got, (size_t)(nByte - got), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += (int)n;
  }
  if (got == nByte) return nByte;

  int filled = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (nByte - filled >= (int)sizeof now) {
    memcpy(zBuf + filled, &now, sizeof now);
    filled += (int)sizeof now;
  }
  pid_t pid = getpid();
  if (nByte - filled >= (int)sizeof pid) {
    memcpy(zBuf + filled, &pid, sizeof pid);
    filled += (int)sizeof pid;
  }
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (nByte - filled >= (int)sizeof now) {
    memcpy(zBuf + filled, &now, sizeof now);
    filled += (int)sizeof now;
  }
  return filled;
}

// Sleeps in whole milliseconds, rounding up, and answers the microseconds
// asked of the clock (a multiple of 1000).
int brimla3UnixSleep(Vfs *, int microseconds) {
  if (microseconds <= 0) return 0;
  int64_t ms = ((int64_t)microseconds + 999) / 1000;
  struct timespec want;
  want.tv_sec = (time_t)(ms / 1000);
  want.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (nanosleep(&want, &want) != 0 && errno == EINTR) {
  }
  return (int)(ms * 1000 > 0x7fffffff ? 0x7fffffff : ms * 1000);
}

// Test seam: a fixed "now", in milliseconds since 1970, or the real clock.
static std::atomic<bool> unixFixedTimeOn{false};
static std::atomic<int64_t> unixFixedTimeMs{0};

void brimla3OsFixTimeForTesting(int on, int64_t unixMs) {
  unixFixedTimeOn = on != 0;
  unixFixedTimeMs = unixMs;
}

double brimla3OsJulianDayFromUnixMs(int64_t unixMs) {
  return (double)unixMs / 86400000.0 + UNIX_EPOCH_JULIAN_DAY;
}

static int unixCurrentJulianTime(Vfs *, double *pJulianDay) {
  int64_t ms;
  if (unixFixedTimeOn) {
    ms = unixFixedTimeMs;
  } else {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    ms = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
  }
  *pJulianDay = brimla3OsJulianDayFromUnixMs(ms);
  return BRIMLA_OK;
}

static Vfs unixVfs = {
    .iVersion = 1,
    .szOsFile = (int)((sizeof(UnixFile) + 7) & ~(size_t)7),
    .mxPathname = UNIX_MAX_PATHNAME,
    .pNext = nullptr,
    .zName = "unix",
    .pAppData = nullptr,
    .open = brimla3UnixOpen,
    .delete_file = unixDelete,
    .access = unixAccess,
    .temp_name = brimla3UnixTempName,
    .full_path = unixFullPath,
    .dl_open = unixDlOpen,
    .dl_error = unixDlError,
    .dl_symbol = unixDlSymbol,
    .dl_close = unixDlClose,
    .randomness = unixRandomness,
    .sleep = brimla3UnixSleep,
    .current_julian_time = unixCurrentJulianTime,
};

Vfs *brimla3OsDefaultVfs() { return &unixVfs; }
