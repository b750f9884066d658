// Open files of the "unix" Vfs: opening, positioned I/O, sync, size, and the
// five lock levels on byte-range locks.
//
// Lock levels are real locks on bytes of the database file beyond its data
// (PENDING_BYTE, RESERVED_BYTE and the SHARED_SIZE bytes from SHARED_FIRST),
// taken with open-file-description locks (F_OFD_SETLK): they belong to the
// open file, so two handles in one process conflict exactly as two processes
// do, and the kernel drops them when the file is closed or its process dies.
// The step-by-step algorithm is in README.md next to this file.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_int.h"

// ---- Byte-range locks -----------------------------------------------------

enum : int { UNIX_LOCK_OK = 0, UNIX_LOCK_BUSY = 1, UNIX_LOCK_ERROR = 2 };

// Sets (F_RDLCK, F_WRLCK) or clears (F_UNLCK) a lock on [start, start+len)
// for the file's own open file description. Never blocks.
static int unixRangeLock(UnixFile *pFile, short type, int64_t start, int64_t len) {
  struct flock lk;
  memset(&lk, 0, sizeof lk);  // l_pid must be 0 for OFD locks
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = (off_t)start;
  lk.l_len = (off_t)len;
  for (;;) {
    if (fcntl(pFile->fd, F_OFD_SETLK, &lk) == 0) return UNIX_LOCK_OK;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return UNIX_LOCK_BUSY;
    return UNIX_LOCK_ERROR;
  }
}

// The pending byte: a write lock, or a read lock on a read-only handle (which
// cannot hold write locks); either conflicts with a writer's pending lock.
static int unixLockPending(UnixFile *pFile) {
  int rc = unixRangeLock(pFile, pFile->readOnly ? F_RDLCK : F_WRLCK, PENDING_BYTE, 1);
  if (rc == UNIX_LOCK_OK) pFile->heldPending = 1;
  return rc;
}

static int unixUnlockPending(UnixFile *pFile) {
  if (!pFile->heldPending) return UNIX_LOCK_OK;
  int rc = unixRangeLock(pFile, F_UNLCK, PENDING_BYTE, 1);
  if (rc == UNIX_LOCK_OK) pFile->heldPending = 0;
  return rc;
}

static int unixUnlockReserved(UnixFile *pFile) {
  if (!pFile->heldReserved) return UNIX_LOCK_OK;
  int rc = unixRangeLock(pFile, F_UNLCK, RESERVED_BYTE, 1);
  if (rc == UNIX_LOCK_OK) pFile->heldReserved = 0;
  return rc;
}

// Read lock on the shared range (also turns a write lock back into a read
// lock, atomically).
static int unixLockShared(UnixFile *pFile) {
  int rc = unixRangeLock(pFile, F_RDLCK, SHARED_FIRST, SHARED_SIZE);
  if (rc == UNIX_LOCK_OK) pFile->sharedLock = 1;
  return rc;
}

static int unixUnlockShared(UnixFile *pFile) {
  if (!pFile->sharedLock) return UNIX_LOCK_OK;
  int rc = unixRangeLock(pFile, F_UNLCK, SHARED_FIRST, SHARED_SIZE);
  if (rc == UNIX_LOCK_OK) pFile->sharedLock = 0;
  return rc;
}

// lock(level). Raises the level by one request; never waits for another
// connection except up to three 1 ms pauses for the pending byte. On
// BRIMLA_BUSY the level reached so far stays (possibly LOCK_PENDING, with the
// pending byte held so that no new reader enters while the writer retries).
static int unixLock(OsFile *pOs, int level) {
  UnixFile *pFile = (UnixFile *)pOs;
  int current = pFile->eLock;
  if (current >= level) return BRIMLA_OK;

  // A read-only handle cannot hold write locks and can never write: levels
  // above SHARED are kept as a number only.
  if (pFile->readOnly && current >= LOCK_SHARED) {
    pFile->eLock = (uint8_t)level;
    return BRIMLA_OK;
  }

  bool success = true;
  bool gotPending = false;
  int newLevel = current;

  if (current == LOCK_NONE || (level == LOCK_EXCLUSIVE && current == LOCK_RESERVED)) {
    for (int attempt = 0; attempt < 3; attempt++) {
      int rc = unixLockPending(pFile);
      if (rc == UNIX_LOCK_ERROR) return BRIMLA_IOERR_RDLOCK;
      if (rc == UNIX_LOCK_OK) {
        gotPending = true;
        break;
      }
      brimla3UnixSleep(nullptr, 1000);
    }
    success = gotPending;
  }

  if (level == LOCK_SHARED && success) {
    int rc = unixLockShared(pFile);
    if (rc == UNIX_LOCK_ERROR) {
      unixUnlockPending(pFile);
      return BRIMLA_IOERR_RDLOCK;
    }
    success = rc == UNIX_LOCK_OK;
    if (success) newLevel = LOCK_SHARED;
  }

  if (level == LOCK_RESERVED && success) {
    if (pFile->readOnly) {
      newLevel = LOCK_RESERVED;
    } else {
      int rc = unixRangeLock(pFile, F_WRLCK, RESERVED_BYTE, 1);
      if (rc == UNIX_LOCK_ERROR) return BRIMLA_IOERR_RDLOCK;
      success = rc == UNIX_LOCK_OK;
      if (success) {
        pFile->heldReserved = 1;
        newLevel = LOCK_RESERVED;
      }
    }
  }

  if (level == LOCK_EXCLUSIVE && success) {
    newLevel = LOCK_PENDING;
    gotPending = false;
    if (pFile->readOnly) {
      newLevel = LOCK_EXCLUSIVE;
    } else {
      // Upgrading our own read lock to a write lock is atomic: when another
      // reader is still in, the request is refused and our read lock stays.
      int rc = unixRangeLock(pFile, F_WRLCK, SHARED_FIRST, SHARED_SIZE);
      if (rc == UNIX_LOCK_ERROR) return BRIMLA_IOERR_RDLOCK;
      if (rc == UNIX_LOCK_OK) {
        pFile->sharedLock = 2;
        newLevel = LOCK_EXCLUSIVE;
      } else {
        success = false;
        if (!pFile->sharedLock) unixLockShared(pFile);  // outcome ignored
      }
    }
  }

  // The pending byte only served to enter SHARED; and a refused request must
  // not leave it held below PENDING, where no unlock step would drop it.
  if (gotPending && (level == LOCK_SHARED || !success)) unixUnlockPending(pFile);

  pFile->eLock = (uint8_t)newLevel;
  return success ? BRIMLA_OK : BRIMLA_BUSY;
}

// unlock(level), level being LOCK_SHARED or LOCK_NONE. The level is lowered
// even when the read lock cannot be kept (BRIMLA_IOERR_UNLOCK).
static int unixUnlock(OsFile *pOs, int level) {
  UnixFile *pFile = (UnixFile *)pOs;
  int old = pFile->eLock;
  if (level >= old) return BRIMLA_OK;
  int rc = BRIMLA_OK;

  if (old >= LOCK_EXCLUSIVE && pFile->sharedLock == 2) {
    // Down to a read lock in one step (no moment without a lock), or gone.
    int lrc = level == LOCK_SHARED ? unixLockShared(pFile) : unixUnlockShared(pFile);
    if (lrc != UNIX_LOCK_OK) rc = BRIMLA_IOERR_UNLOCK;
  }
  if (old >= LOCK_RESERVED) {
    if (unixUnlockReserved(pFile) != UNIX_LOCK_OK) rc = BRIMLA_IOERR_UNLOCK;
  }
  if (level == LOCK_NONE && old >= LOCK_SHARED) {
    if (unixUnlockShared(pFile) != UNIX_LOCK_OK) rc = BRIMLA_IOERR_UNLOCK;
  }
  if (old >= LOCK_PENDING || pFile->heldPending) {
    if (unixUnlockPending(pFile) != UNIX_LOCK_OK) rc = BRIMLA_IOERR_UNLOCK;
  }
  pFile->eLock = (uint8_t)level;
  return rc;
}

// 1 when this or any other handle holds RESERVED or higher. Tests the
// reserved byte without taking it, so a concurrent writer is never refused
// because of the test.
static int unixCheckReservedLock(OsFile *pOs) {
  UnixFile *pFile = (UnixFile *)pOs;
  if (pFile->eLock >= LOCK_RESERVED) return 1;
  struct flock lk;
  memset(&lk, 0, sizeof lk);
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = (off_t)RESERVED_BYTE;
  lk.l_len = 1;
  if (fcntl(pFile->fd, F_OFD_GETLK, &lk) != 0) return 0;
  return lk.l_type != F_UNLCK ? 1 : 0;
}

// ---- I/O ------------------------------------------------------------------

static int unixRead(OsFile *pOs, void *pBuf, int amt, brimla3_int64 offset) {
  UnixFile *pFile = (UnixFile *)pOs;
  if (amt < 0 || offset < 0) return BRIMLA_IOERR_READ;
  char *p = (char *)pBuf;
  int got = 0;
  while (got < amt) {
    ssize_t n = pread(pFile->fd, p + got, (size_t)(amt - got), (off_t)(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return BRIMLA_IOERR_READ;
    }
    if (n == 0) break;  // end of file
    got += (int)n;
  }
  if (got < amt) {
    memset(p + got, 0, (size_t)(amt - got));
    return BRIMLA_IOERR_SHORT_READ;
  }
  return BRIMLA_OK;
}

// A full disk (or quota) and a failing disk are different news for a user.
static int unixWriteError(int err) {
  return (err == ENOSPC || err == EDQUOT) ? BRIMLA_FULL : BRIMLA_IOERR_WRITE;
}

static int unixWrite(OsFile *pOs, const void *pBuf, int amt, brimla3_int64 offset) {
  UnixFile *pFile = (UnixFile *)pOs;
  if (amt < 0 || offset < 0) return BRIMLA_IOERR_WRITE;
  const char *p = (const char *)pBuf;
  int done = 0;
  while (done < amt) {
    ssize_t n = pwrite(pFile->fd, p + done, (size_t)(amt - done), (off_t)(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unixWriteError(errno);
    }
    if (n == 0) return BRIMLA_FULL;  // no progress: no room left
    done += (int)n;
  }
  return BRIMLA_OK;
}

static int unixTruncate(OsFile *pOs, brimla3_int64 size) {
  UnixFile *pFile = (UnixFile *)pOs;
  if (size < 0) return BRIMLA_IOERR_TRUNCATE;
  while (ftruncate(pFile->fd, (off_t)size) != 0) {
    if (errno != EINTR) return BRIMLA_IOERR_TRUNCATE;
  }
  return BRIMLA_OK;
}

// fsync, or fdatasync for SYNC_DATAONLY (the size still reaches the disk).
// The first sync of a newly created file also syncs its directory, so the
// file's name survives a power loss together with its content.
static int unixSync(OsFile *pOs, int flags) {
  UnixFile *pFile = (UnixFile *)pOs;
  int rc;
  do {
    rc = (flags & SYNC_DATAONLY) ? fdatasync(pFile->fd) : fsync(pFile->fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return BRIMLA_IOERR_FSYNC;
  if (pFile->dirFd >= 0) {
    do {
      rc = fsync(pFile->dirFd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a directory at all (EINVAL): nothing to do.
    if (rc != 0 && errno != EINVAL) return BRIMLA_IOERR_DIR_FSYNC;
    close(pFile->dirFd);
    pFile->dirFd = -1;
  }
  return BRIMLA_OK;
}

static int unixFileSize(OsFile *pOs, brimla3_int64 *pSize) {
  UnixFile *pFile = (UnixFile *)pOs;
  struct stat st;
  if (fstat(pFile->fd, &st) != 0) {
    *pSize = 0;
    return BRIMLA_IOERR_FSTAT;
  }
  *pSize = (brimla3_int64)st.st_size;
  return BRIMLA_OK;
}

static int unixFileControl(OsFile *pOs, int op, void *pArg) {
  UnixFile *pFile = (UnixFile *)pOs;
  if (op == BRIMLA_FCNTL_LOCKSTATE) {
    *(int *)pArg = pFile->eLock;
    return BRIMLA_OK;
  }
  return BRIMLA_ERROR;
}

static int unixSectorSize(OsFile *) { return 512; }
static int unixDeviceFlags(OsFile *) { return 0; }

// Closing the descriptor also drops every lock of this handle.
static int unixClose(OsFile *pOs) {
  UnixFile *pFile = (UnixFile *)pOs;
  if (pFile->dirFd >= 0) {
    close(pFile->dirFd);
    pFile->dirFd = -1;
  }
  int rc = BRIMLA_OK;
  if (pFile->fd >= 0) {
    // Linux releases the descriptor even when close reports EINTR: no retry.
    if (close(pFile->fd) != 0 && errno != EINTR) rc = BRIMLA_IOERR;
    pFile->fd = -1;
  }
  pFile->eLock = LOCK_NONE;
  pFile->base.pMethods = nullptr;
  return rc;
}

static const OsFileMethods unixFileMethods = {
    .iVersion = 1,
    .close = unixClose,
    .read = unixRead,
    .write = unixWrite,
    .truncate = unixTruncate,
    .sync = unixSync,
    .file_size = unixFileSize,
    .lock = unixLock,
    .unlock = unixUnlock,
    .check_reserved_lock = unixCheckReservedLock,
    .file_control = unixFileControl,
    .sector_size = unixSectorSize,
    .device_flags = unixDeviceFlags,
};

// ---- open -----------------------------------------------------------------

static int unixOpenRetry(const char *zPath, int oflags) {
  int fd;
  do {
    fd = open(zPath, oflags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens zPath; *pCreated tells whether this call created the file. With
// O_CREAT, creation is tried first with O_EXCL so that the answer is exact.
static int unixOpenPath(const char *zPath, int oflags, bool *pCreated) {
  *pCreated = false;
  if (!(oflags & O_CREAT)) return unixOpenRetry(zPath, oflags);
  for (int attempt = 0; attempt < 8; attempt++) {
    int fd = unixOpenRetry(zPath, oflags | O_EXCL);
    if (fd >= 0) {
      *pCreated = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = unixOpenRetry(zPath, oflags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Deleted between the two calls: try again.
  }
  return -1;
}

// Copies the directory part of zPath ("." when it has no '/', "/" for a file
// in the root) into zDir of nDir bytes. False when it does not fit.
static bool unixDirectoryOf(const char *zPath, char *zDir, int nDir) {
  const char *zSlash = strrchr(zPath, '/');
  if (!zSlash) {
    if (nDir < 2) return false;
    strcpy(zDir, ".");
    return true;
  }
  size_t n = zSlash == zPath ? 1 : (size_t)(zSlash - zPath);
  if (n + 1 > (size_t)nDir) return false;
  memcpy(zDir, zPath, n);
  zDir[n] = 0;
  return true;
}

int brimla3UnixSyncDirectoryOf(const char *zPath) {
  char zDir[UNIX_MAX_PATHNAME];
  if (!unixDirectoryOf(zPath, zDir, (int)sizeof zDir)) return BRIMLA_IOERR_DIR_FSYNC;
  int dfd = unixOpenRetry(zDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return BRIMLA_IOERR_DIR_FSYNC;
  int rc;
  do {
    rc = fsync(dfd);
  } while (rc != 0 && errno == EINTR);
  int err = errno;
  close(dfd);
  return (rc == 0 || err == EINVAL) ? BRIMLA_OK : BRIMLA_IOERR_DIR_FSYNC;
}

// A file deleted on close is never seen by name: an anonymous file in the
// directory of zPath where the file system supports that, otherwise a new
// file under zPath (or a variant of it) unlinked at once. Either way no other
// handle, in this process or another, can ever share it.
static int unixOpenAnonymous(const char *zPath) {
  char zDir[UNIX_MAX_PATHNAME];
  if (unixDirectoryOf(zPath, zDir, (int)sizeof zDir)) {
    int fd = unixOpenRetry(zDir, O_TMPFILE | O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  char zTry[UNIX_MAX_PATHNAME];
  size_t n = strlen(zPath);
  if (n + 1 > sizeof zTry) return -1;
  memcpy(zTry, zPath, n + 1);
  for (int attempt = 0; attempt < 16; attempt++) {
    int fd = unixOpenRetry(zTry, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
      unlink(zTry);
      return fd;
    }
    if (errno != EEXIST) return -1;
    // Taken (a leftover of a crash, or another process): try zPath-XXXXXXXX.
    if (n + 10 > sizeof zTry) return -1;
    zTry[n] = '-';
    brimla3UnixRandomChars(zTry + n + 1, 8);
    zTry[n + 9] = 0;
  }
  return -1;
}

int brimla3UnixOpen(Vfs *pVfs, const char *zPath, OsFile *pOs, int flags,
                    int *pOutFlags) {
  UnixFile *pFile = (UnixFile *)pOs;
  memset(pFile, 0, sizeof *pFile);
  pFile->fd = -1;
  pFile->dirFd = -1;

  char zTemp[UNIX_MAX_PATHNAME];
  if (!zPath || !zPath[0]) {
    // A nameless file is a private temporary one.
    if (!(flags & OPEN_DELETEONCLOSE)) return BRIMLA_CANTOPEN;
    int rc = brimla3UnixTempName(pVfs, (int)sizeof zTemp, zTemp);
    if (rc != BRIMLA_OK) return rc;
    zPath = zTemp;
  }

  int fd = -1;
  bool created = false;
  if (flags & OPEN_DELETEONCLOSE) {
    fd = unixOpenAnonymous(zPath);
    flags |= OPEN_READWRITE;
  } else {
    for (int attempt = 0; attempt < 2 && fd < 0; attempt++) {
      int oflags = O_CLOEXEC | O_NOCTTY | ((flags & OPEN_READWRITE) ? O_RDWR : O_RDONLY);
      if (flags & OPEN_CREATE) oflags |= O_CREAT;
      fd = unixOpenPath(zPath, oflags, &created);
      if (fd >= 0 || !(flags & OPEN_READWRITE)) break;
      // No write access: one more try, for reading only.
      flags = (flags & ~OPEN_READWRITE) | OPEN_READONLY;
    }
  }
  if (fd < 0) return BRIMLA_CANTOPEN;

  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return BRIMLA_CANTOPEN;
  }

  if (created) {
    char zDir[UNIX_MAX_PATHNAME];
    if (unixDirectoryOf(zPath, zDir, (int)sizeof zDir)) {
      pFile->dirFd = unixOpenRetry(zDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
  }
  if (pOutFlags) *pOutFlags = (flags & OPEN_READWRITE) ? OPEN_READWRITE : OPEN_READONLY;
  pFile->fd = fd;
  pFile->readOnly = (flags & OPEN_READWRITE) ? 0 : 1;
  pFile->eLock = LOCK_NONE;
  pFile->base.pMethods = &unixFileMethods;
  return BRIMLA_OK;
}
