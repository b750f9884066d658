// The OS layer's generic part: the Vfs list, the forwarding calls that are
// more than one line, the process-wide temporary directory and the local-time
// breakdown. Everything platform-specific is in os_unix*.cpp.
#include <string.h>
#include <time.h>

#include "os/os.h"
#include "util/mutex.h"

// ---- The Vfs list -----------------------------------------------------------

// Guarded by the static master mutex. The head is the default Vfs.
static Vfs *osVfsList = nullptr;
static bool osVfsListReady = false;

// REQUIRES: the master mutex is held. The built-in Vfs is the first member
// of the list, whichever of the three list calls comes first.
static void osVfsListInit() {
  if (osVfsListReady) return;
  osVfsListReady = true;
  Vfs *pUnix = brimla3OsDefaultVfs();
  pUnix->pNext = nullptr;
  osVfsList = pUnix;
}

// REQUIRES: the master mutex is held.
static void osVfsUnlink(Vfs *pVfs) {
  if (!pVfs) return;
  if (osVfsList == pVfs) {
    osVfsList = pVfs->pNext;
    return;
  }
  for (Vfs *p = osVfsList; p; p = p->pNext) {
    if (p->pNext == pVfs) {
      p->pNext = pVfs->pNext;
      return;
    }
  }
}

extern "C" Vfs *brimla3_vfs_find(const char *zName) {
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));
  osVfsListInit();
  if (!zName) return osVfsList;
  for (Vfs *p = osVfsList; p; p = p->pNext) {
    if (strcmp(p->zName, zName) == 0) return p;
  }
  return nullptr;
}

extern "C" int brimla3_vfs_register(Vfs *pVfs, int makeDefault) {
  if (!pVfs) return BRIMLA_MISUSE;
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));
  osVfsListInit();
  osVfsUnlink(pVfs);
  if (makeDefault || !osVfsList) {
    pVfs->pNext = osVfsList;
    osVfsList = pVfs;
  } else {
    pVfs->pNext = osVfsList->pNext;
    osVfsList->pNext = pVfs;
  }
  return BRIMLA_OK;
}

extern "C" int brimla3_vfs_unregister(Vfs *pVfs) {
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));
  osVfsListInit();
  osVfsUnlink(pVfs);
  return BRIMLA_OK;
}

// ---- Forwarding calls ---------------------------------------------------------

int brimla3OsClose(OsFile *pFile) {
  int rc = BRIMLA_OK;
  if (pFile->pMethods) {
    rc = pFile->pMethods->close(pFile);
    pFile->pMethods = nullptr;
  }
  return rc;
}

int brimla3OsOpenMalloc(Vfs *pVfs, const char *zPath, OsFile **ppFile, int flags,
                        int *pOutFlags) {
  *ppFile = nullptr;
  OsFile *pFile = (OsFile *)brimla3_malloc(pVfs->szOsFile);
  if (!pFile) return BRIMLA_NOMEM;
  memset(pFile, 0, (size_t)pVfs->szOsFile);
  int rc = pVfs->open(pVfs, zPath, pFile, flags, pOutFlags);
  if (rc != BRIMLA_OK) {
    brimla3_free(pFile);
    return rc;
  }
  *ppFile = pFile;
  return BRIMLA_OK;
}

int brimla3OsCloseFree(OsFile *pFile) {
  if (!pFile) return BRIMLA_OK;
  int rc = brimla3OsClose(pFile);
  brimla3_free(pFile);
  return rc;
}

// ---- Temporary directory ----------------------------------------------------

char *brimla3TempDirectory = nullptr;

int brimla3OsSetTempDirectory(const char *zDir) {
  char *zCopy = nullptr;
  if (zDir) {
    size_t n = strlen(zDir);
    zCopy = (char *)brimla3_malloc((int)n + 1);
    if (!zCopy) return BRIMLA_NOMEM;
    memcpy(zCopy, zDir, n + 1);
  }
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));
  brimla3_free(brimla3TempDirectory);
  brimla3TempDirectory = zCopy;
  return BRIMLA_OK;
}

// ---- Local time ---------------------------------------------------------------

int brimla3OsLocalTime(int64_t t, struct tm *pTm) {
  time_t tt = (time_t)t;
  if ((int64_t)tt != t) return BRIMLA_ERROR;
  memset(pTm, 0, sizeof *pTm);
  if (!localtime_r(&tt, pTm)) return BRIMLA_ERROR;
  return BRIMLA_OK;
}
