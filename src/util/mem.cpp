// The accounting allocator: every block handed out carries an 8-byte header
// with its requested size, so that bytes in use and the high-water mark stay
// exact; a usage alarm; failure injection for tests; and the
// connection-aware wrappers of util/mem.h.
//
// All globals below are guarded by static mutex MUTEX_STATIC_MEM. The alarm
// callback runs outside it so that it may allocate or free.
#include "util/mem.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "api/connection.h"
#include "util/mutex.h"

namespace {

// Header in front of every block: the requested size as a 64-bit signed
// integer. Kept 8 bytes so that the caller's address stays 8-aligned.
constexpr int kMemHeader = 8;

struct MemGlobals {
  brimla3_int64 nowUsed;        // bytes in use (requested sizes)
  brimla3_int64 mxUsed;         // high-water mark of nowUsed
  brimla3_int64 alarmThreshold; // alarm fires when nowUsed + n reaches it
  void (*alarmCallback)(void *, brimla3_int64, int);
  void *alarmArg;
  int alarmBusy;                // an alarm callback is running
  // Failure injection.
  int simCountdown;             // requests left until the failure; 0 = off
  int simPersist;               // keep failing after the first failure
  int simFailing;               // persist mode has started failing
  int simFailures;              // failures injected since configured
  int simSuspend;               // nesting depth of suspension
};

MemGlobals memGlobal;

}  // namespace

static Mutex *memMutex() { return brimla3MutexAlloc(MUTEX_STATIC_MEM); }

// REQUIRES: the mem mutex is held. Runs the alarm outside the mutex.
static void memRunAlarm(Mutex *m, int n) {
  if (!memGlobal.alarmCallback || memGlobal.alarmBusy) return;
  void (*xCallback)(void *, brimla3_int64, int) = memGlobal.alarmCallback;
  void *pArg = memGlobal.alarmArg;
  brimla3_int64 nowUsed = memGlobal.nowUsed;
  memGlobal.alarmBusy = 1;
  brimla3MutexLeave(m);
  xCallback(pArg, nowUsed, n);
  brimla3MutexEnter(m);
  memGlobal.alarmBusy = 0;
}

// REQUIRES: the mem mutex is held. 1 when this request is to fail.
static int memSimFails() {
  if (memGlobal.simSuspend > 0) return 0;
  if (memGlobal.simFailing) {
    memGlobal.simFailures++;
    return 1;
  }
  if (memGlobal.simCountdown <= 0) return 0;
  if (--memGlobal.simCountdown > 0) return 0;
  memGlobal.simFailures++;
  if (memGlobal.simPersist) memGlobal.simFailing = 1;
  return 1;
}

static void memNoteUsage(brimla3_int64 delta) {
  memGlobal.nowUsed += delta;
  if (memGlobal.nowUsed > memGlobal.mxUsed) memGlobal.mxUsed = memGlobal.nowUsed;
}

static void memStoreSize(unsigned char *pBlock, brimla3_int64 n) {
  std::memcpy(pBlock, &n, sizeof n);
}

static brimla3_int64 memLoadSize(const void *pUser) {
  brimla3_int64 n;
  std::memcpy(&n, (const unsigned char *)pUser - kMemHeader, sizeof n);
  return n;
}

extern "C" BRIMLA_API void *brimla3_malloc(int n) {
  if (n <= 0) return nullptr;
  Mutex *m = memMutex();
  MutexGuard guard(m);
  if (memSimFails()) return nullptr;
  if (memGlobal.alarmCallback && memGlobal.nowUsed + n >= memGlobal.alarmThreshold) {
    memRunAlarm(m, n);
  }
  unsigned char *pBlock = (unsigned char *)std::malloc((size_t)n + kMemHeader);
  if (!pBlock) {
    memRunAlarm(m, n);
    pBlock = (unsigned char *)std::malloc((size_t)n + kMemHeader);
    if (!pBlock) return nullptr;
  }
  memStoreSize(pBlock, n);
  memNoteUsage(n);
  return pBlock + kMemHeader;
}

extern "C" BRIMLA_API void brimla3_free(void *p) {
  if (!p) return;
  unsigned char *pBlock = (unsigned char *)p - kMemHeader;
  brimla3_int64 n = memLoadSize(p);
  MutexGuard guard(memMutex());
  memGlobal.nowUsed -= n;
  std::free(pBlock);
}

extern "C" BRIMLA_API void *brimla3_realloc(void *p, int n) {
  if (!p) return brimla3_malloc(n);
  if (n <= 0) {
    brimla3_free(p);
    return nullptr;
  }
  Mutex *m = memMutex();
  MutexGuard guard(m);
  if (memSimFails()) return nullptr;
  brimla3_int64 nOld = memLoadSize(p);
  brimla3_int64 nDiff = n - nOld;
  if (memGlobal.alarmCallback && nDiff > 0 &&
      memGlobal.nowUsed + nDiff >= memGlobal.alarmThreshold) {
    memRunAlarm(m, (int)nDiff);
  }
  unsigned char *pOld = (unsigned char *)p - kMemHeader;
  unsigned char *pBlock = (unsigned char *)std::realloc(pOld, (size_t)n + kMemHeader);
  if (!pBlock) {
    memRunAlarm(m, n);
    pBlock = (unsigned char *)std::realloc(pOld, (size_t)n + kMemHeader);
    if (!pBlock) return nullptr;
  }
  memStoreSize(pBlock, n);
  memNoteUsage(nDiff);
  return pBlock + kMemHeader;
}

extern "C" BRIMLA_API brimla3_int64 brimla3_memory_used(void) {
  MutexGuard guard(memMutex());
  return memGlobal.nowUsed;
}

extern "C" BRIMLA_API brimla3_int64 brimla3_memory_highwater(int resetFlag) {
  MutexGuard guard(memMutex());
  brimla3_int64 mx = memGlobal.mxUsed;
  if (resetFlag) memGlobal.mxUsed = memGlobal.nowUsed;
  return mx;
}

extern "C" BRIMLA_API int brimla3_memory_alarm(void (*callback)(void *, brimla3_int64, int),
                                               void *arg, brimla3_int64 threshold) {
  MutexGuard guard(memMutex());
  memGlobal.alarmCallback = callback;
  memGlobal.alarmArg = callback ? arg : nullptr;
  memGlobal.alarmThreshold = callback ? threshold : 0;
  return BRIMLA_OK;
}

int brimla3MallocSize(const void *p) {
  return p ? (int)memLoadSize(p) : 0;
}

void *brimla3MallocZero(int n) {
  void *p = brimla3_malloc(n);
  if (p) std::memset(p, 0, (size_t)n);
  return p;
}

// ---- Failure injection -------------------------------------------------------

void brimla3FaultSimConfig(int nth, int persist) {
  MutexGuard guard(memMutex());
  memGlobal.simCountdown = nth > 0 ? nth : 0;
  memGlobal.simPersist = nth > 0 && persist;
  memGlobal.simFailing = 0;
  memGlobal.simFailures = 0;
}

int brimla3FaultSimFailureCount() {
  MutexGuard guard(memMutex());
  return memGlobal.simFailures;
}

void brimla3FaultSimSuspend() {
  MutexGuard guard(memMutex());
  memGlobal.simSuspend++;
}

void brimla3FaultSimResume() {
  MutexGuard guard(memMutex());
  if (memGlobal.simSuspend > 0) memGlobal.simSuspend--;
}

// ---- Connection-aware wrappers ---------------------------------------------

void *brimla3DbMallocRaw(Connection *db, int n) {
  if (db && db->mallocFailed) return nullptr;
  if (n <= 0) return nullptr;
  void *p = brimla3_malloc(n);
  if (!p && db) db->mallocFailed = 1;
  return p;
}

void *brimla3DbMallocZero(Connection *db, int n) {
  void *p = brimla3DbMallocRaw(db, n);
  if (p) std::memset(p, 0, (size_t)n);
  return p;
}

void *brimla3DbRealloc(Connection *db, void *p, int n) {
  if (db && db->mallocFailed) return nullptr;
  if (!p) return brimla3DbMallocRaw(db, n);
  void *pNew = brimla3_realloc(p, n);
  if (!pNew && n > 0 && db) db->mallocFailed = 1;
  return pNew;
}

void *brimla3DbReallocOrFree(Connection *db, void *p, int n) {
  if (db && db->mallocFailed) {
    brimla3_free(p);
    return nullptr;
  }
  void *pNew = brimla3DbRealloc(db, p, n);
  if (!pNew && n > 0) brimla3_free(p);
  return pNew;
}

char *brimla3DbStrNDup(Connection *db, const char *z, int n) {
  if (!z) return nullptr;
  if (n < 0) n = (int)std::strlen(z);
  char *zNew = (char *)brimla3DbMallocRaw(db, n + 1);
  if (zNew) {
    std::memcpy(zNew, z, (size_t)n);
    zNew[n] = 0;
  }
  return zNew;
}

char *brimla3DbStrDup(Connection *db, const char *z) {
  return brimla3DbStrNDup(db, z, -1);
}

void brimla3SetString(char **pz, Connection *db, const char *z, ...) {
  brimla3_free(*pz);
  *pz = nullptr;
  va_list ap;
  long long nByte = 1;
  va_start(ap, z);
  for (const char *zArg = z; zArg; zArg = va_arg(ap, const char *)) {
    nByte += (long long)std::strlen(zArg);
  }
  va_end(ap);
  if (nByte > 0x7fffffff) {
    if (db) db->mallocFailed = 1;
    return;
  }
  char *zOut = (char *)brimla3DbMallocRaw(db, (int)nByte);
  if (!zOut) {
    if (db) db->mallocFailed = 1;  // also when db had failed before
    return;
  }
  char *zEnd = zOut;
  va_start(ap, z);
  for (const char *zArg = z; zArg; zArg = va_arg(ap, const char *)) {
    size_t n = std::strlen(zArg);
    std::memcpy(zEnd, zArg, n);
    zEnd += n;
  }
  va_end(ap);
  *zEnd = 0;
  *pz = zOut;
}
