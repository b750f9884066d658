// The OS layer's door: what the other modules may call.
//
// The upper layers never call a Vfs or OsFileMethods slot directly. Each
// operation has a forwarding call here with the same arguments and result,
// so that one place decides how a missing slot or a closed file behaves.
// The records themselves (Vfs, OsFile, OsFileMethods) are public and live
// in include/brimla3.h, because applications may register their own Vfs.
#pragma once

#include <cstdint>
#include <ctime>

#include "brimla3.h"

// Internal names of the public flags.
enum : int {
  OPEN_READONLY = BRIMLA_OPEN_READONLY,
  OPEN_READWRITE = BRIMLA_OPEN_READWRITE,
  OPEN_CREATE = BRIMLA_OPEN_CREATE,
  OPEN_DELETEONCLOSE = BRIMLA_OPEN_DELETEONCLOSE,
  OPEN_EXCLUSIVE = BRIMLA_OPEN_EXCLUSIVE,
  OPEN_MAIN_DB = BRIMLA_OPEN_MAIN_DB,
  OPEN_TEMP_DB = BRIMLA_OPEN_TEMP_DB,
  OPEN_TRANSIENT_DB = BRIMLA_OPEN_TRANSIENT_DB,
  OPEN_MAIN_JOURNAL = BRIMLA_OPEN_MAIN_JOURNAL,
  OPEN_TEMP_JOURNAL = BRIMLA_OPEN_TEMP_JOURNAL,
  OPEN_SUBJOURNAL = BRIMLA_OPEN_SUBJOURNAL,
  OPEN_MASTER_JOURNAL = BRIMLA_OPEN_MASTER_JOURNAL,
};

enum : int {
  LOCK_NONE = BRIMLA_LOCK_NONE,
  LOCK_SHARED = BRIMLA_LOCK_SHARED,
  LOCK_RESERVED = BRIMLA_LOCK_RESERVED,
  LOCK_PENDING = BRIMLA_LOCK_PENDING,
  LOCK_EXCLUSIVE = BRIMLA_LOCK_EXCLUSIVE,
};

enum : int {
  ACCESS_EXISTS = BRIMLA_ACCESS_EXISTS,
  ACCESS_READWRITE = BRIMLA_ACCESS_READWRITE,
  ACCESS_READ = BRIMLA_ACCESS_READ,
};

enum : int {
  SYNC_NORMAL = BRIMLA_SYNC_NORMAL,
  SYNC_FULL = BRIMLA_SYNC_FULL,
  SYNC_DATAONLY = BRIMLA_SYNC_DATAONLY,
};

enum : int {
  DEVICE_SAFE_APPEND = BRIMLA_DEVICE_SAFE_APPEND,
  DEVICE_SEQUENTIAL = BRIMLA_DEVICE_SEQUENTIAL,
};

// On-disk format: do not change. The lock bytes lie far beyond the data of
// any file; the page holding them is never used (the pager skips it).
constexpr int64_t PENDING_BYTE = 0x40000000;
constexpr int64_t RESERVED_BYTE = PENDING_BYTE + 1;
constexpr int64_t SHARED_FIRST = PENDING_BYTE + 2;
constexpr int SHARED_SIZE = 510;

// Process-wide temporary directory (PRAGMA temp_store_directory): an owned
// string from brimla3_malloc, or null for TMPDIR / "/tmp". The pragma code
// replaces it with brimla3OsSetTempDirectory.
extern char *brimla3TempDirectory;
// Copies zDir (null clears); BRIMLA_NOMEM leaves the old value in place.
int brimla3OsSetTempDirectory(const char *zDir);

// ---- Forwarding calls on an open file ------------------------------------

// Does nothing on a record that is not open; otherwise closes it and clears
// its methods, so a second close is harmless.
int brimla3OsClose(OsFile *pFile);

inline int brimla3OsRead(OsFile *pFile, void *pBuf, int amt, int64_t offset) {
  return pFile->pMethods->read(pFile, pBuf, amt, offset);
}
inline int brimla3OsWrite(OsFile *pFile, const void *pBuf, int amt, int64_t offset) {
  return pFile->pMethods->write(pFile, pBuf, amt, offset);
}
inline int brimla3OsTruncate(OsFile *pFile, int64_t size) {
  return pFile->pMethods->truncate(pFile, size);
}
inline int brimla3OsSync(OsFile *pFile, int flags) {
  return pFile->pMethods->sync(pFile, flags);
}
inline int brimla3OsFileSize(OsFile *pFile, int64_t *pSize) {
  brimla3_int64 size = 0;
  int rc = pFile->pMethods->file_size(pFile, &size);
  *pSize = size;
  return rc;
}
inline int brimla3OsLock(OsFile *pFile, int level) {
  return pFile->pMethods->lock(pFile, level);
}
inline int brimla3OsUnlock(OsFile *pFile, int level) {
  return pFile->pMethods->unlock(pFile, level);
}
inline int brimla3OsCheckReservedLock(OsFile *pFile) {
  return pFile->pMethods->check_reserved_lock(pFile);
}
inline int brimla3OsFileControl(OsFile *pFile, int op, void *pArg) {
  return pFile->pMethods->file_control(pFile, op, pArg);
}
// 512 when the file's table has no sector_size operation.
inline int brimla3OsSectorSize(OsFile *pFile) {
  int (*xSector)(OsFile *) = pFile->pMethods->sector_size;
  return xSector ? xSector(pFile) : 512;
}
inline int brimla3OsDeviceFlags(OsFile *pFile) {
  return pFile->pMethods->device_flags(pFile);
}

// ---- Forwarding calls on a Vfs -------------------------------------------

// Fills pFile (szOsFile bytes owned by the caller). On failure pFile is left
// closed (pMethods null). *pOutFlags (may be null) receives OPEN_READWRITE or
// OPEN_READONLY: the mode actually granted.
inline int brimla3OsOpen(Vfs *pVfs, const char *zPath, OsFile *pFile, int flags,
                         int *pOutFlags) {
  return pVfs->open(pVfs, zPath, pFile, flags, pOutFlags);
}
inline int brimla3OsDelete(Vfs *pVfs, const char *zPath, int syncDir) {
  return pVfs->delete_file(pVfs, zPath, syncDir);
}
// Non-zero when the test holds.
inline int brimla3OsAccess(Vfs *pVfs, const char *zPath, int test) {
  return pVfs->access(pVfs, zPath, test);
}
// zOut must hold pVfs->mxPathname + 1 bytes.
inline int brimla3OsTempName(Vfs *pVfs, int nOut, char *zOut) {
  return pVfs->temp_name(pVfs, nOut, zOut);
}
inline int brimla3OsFullPath(Vfs *pVfs, const char *zPath, int nOut, char *zOut) {
  return pVfs->full_path(pVfs, zPath, nOut, zOut);
}
inline void *brimla3OsDlOpen(Vfs *pVfs, const char *zPath) {
  return pVfs->dl_open(pVfs, zPath);
}
inline void brimla3OsDlError(Vfs *pVfs, int nByte, char *zBuf) {
  pVfs->dl_error(pVfs, nByte, zBuf);
}
inline void *brimla3OsDlSym(Vfs *pVfs, void *pHandle, const char *zSymbol) {
  return pVfs->dl_symbol(pVfs, pHandle, zSymbol);
}
inline void brimla3OsDlClose(Vfs *pVfs, void *pHandle) {
  pVfs->dl_close(pVfs, pHandle);
}
// Answers the number of bytes filled.
inline int brimla3OsRandomness(Vfs *pVfs, int nByte, char *zBuf) {
  return pVfs->randomness(pVfs, nByte, zBuf);
}
// Answers the microseconds actually slept.
inline int brimla3OsSleep(Vfs *pVfs, int microseconds) {
  return pVfs->sleep(pVfs, microseconds);
}
// The current time as a Julian day number in UTC.
inline int brimla3OsCurrentTime(Vfs *pVfs, double *pJulianDay) {
  return pVfs->current_julian_time(pVfs, pJulianDay);
}

// Allocates a record of pVfs->szOsFile bytes (engine allocator) and opens it;
// on success *ppFile owns it (release with brimla3OsCloseFree). BRIMLA_NOMEM
// when the allocation fails; on any failure *ppFile is null.
int brimla3OsOpenMalloc(Vfs *pVfs, const char *zPath, OsFile **ppFile, int flags,
                        int *pOutFlags);
// brimla3OsClose, then frees the record; nothing for null.
int brimla3OsCloseFree(OsFile *pFile);

// ---- Clock ------------------------------------------------------------------

// Breaks t (seconds since 1970-01-01 00:00 UTC, any 64-bit value the C
// library can represent) into local calendar fields: tm_year is year - 1900,
// tm_mon is 0..11, tm_yday and tm_isdst are filled too. Thread-safe.
// BRIMLA_ERROR when the moment cannot be represented.
int brimla3OsLocalTime(int64_t t, struct tm *pTm);

// The Julian day number (UTC) of a moment given in milliseconds since
// 1970-01-01 00:00 UTC; the "unix" clock answers this of CLOCK_REALTIME.
double brimla3OsJulianDayFromUnixMs(int64_t unixMs);
// Test support: with on != 0 the "unix" current_julian_time answers the
// fixed moment unixMs (milliseconds since 1970) until called with on = 0.
void brimla3OsFixTimeForTesting(int on, int64_t unixMs);

// ---- The built-in Vfs ---------------------------------------------------------

// The "unix" Vfs record (also reachable as brimla3_vfs_find("unix")).
Vfs *brimla3OsDefaultVfs();
