// Private records of the "unix" Vfs, shared by its two source files:
// os_unix_file.cpp (open files, their I/O and lock levels) and os_unix.cpp
// (the Vfs record and the file-system-wide operations).
#pragma once

#include <cstdint>

#include "os/os.h"

// Longest full path name the layer accepts, terminator included.
constexpr int UNIX_MAX_PATHNAME = 4096;

// One open file of the "unix" Vfs. The generic OsFile comes first, so an
// OsFile* handed out by open is a UnixFile*.
struct UnixFile {
  OsFile base;          // methods: null once closed
  int fd;               // the file descriptor (its own open file description)
  int dirFd;            // directory of a newly created file, synced (then
                        // closed) with the file's first sync; -1 otherwise
  uint8_t eLock;        // current lock level, LOCK_NONE..LOCK_EXCLUSIVE
  uint8_t readOnly;     // opened without write access: only read locks
  uint8_t heldPending;  // a lock on the pending byte is held
  uint8_t heldReserved; // a lock on the reserved byte is held
  uint8_t sharedLock;   // lock on the shared range: 0 none, 1 read, 2 write
};

// The open slot of the "unix" Vfs.
int brimla3UnixOpen(Vfs *pVfs, const char *zPath, OsFile *pFile, int flags,
                    int *pOutFlags);
// Sleeps at least the given microseconds (used by the lock retries too).
int brimla3UnixSleep(Vfs *pVfs, int microseconds);
// Writes n characters drawn from [a-zA-Z0-9] by the engine's generator (no
// terminator).
void brimla3UnixRandomChars(char *z, int n);
// Fills zOut (nOut bytes) with a fresh temporary file name.
int brimla3UnixTempName(Vfs *pVfs, int nOut, char *zOut);
// Fsyncs the directory that holds zPath (the directory part up to the last
// '/', or "." without one). BRIMLA_IOERR_DIR_FSYNC on failure.
int brimla3UnixSyncDirectoryOf(const char *zPath);
