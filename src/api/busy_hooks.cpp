// Busy handling, interruption, the progress handler, change counters and the
// hooks an application installs on a connection.
#include "api/api.h"
#include "os/os.h"
#include "util/mutex.h"

int invoke_busy_handler(Connection *db) {
  // A negative busyCount means the handler has already given up on this wait: it is not called
  // again until the count is reset, as brimla3_busy_handler does.
  if (db == nullptr || db->xBusy == nullptr || db->busyCount < 0) return 0;
  // The handler receives the number of earlier calls in this wait: 0 the first time, then 1, 2 and
  // so on.
  int rc = db->xBusy(db->pBusyArg, db->busyCount);
  if (rc == 0) {
    db->busyCount = -1;
  } else {
    db->busyCount++;
  }
  return rc;
}

// Sleeps grow from 1 ms to 100 ms; the total of all sleeps for one wait is
// exactly the timeout before the callback gives up.
int brimla3DefaultBusyCallback(void *pArg, int count) {
  // kTotals[i] is the sum of the delays before entry i, for example kTotals[3] = 1 + 2 + 5 = 8.
  // The two tables must change together, and their entries must fit an unsigned char.
  static constexpr unsigned char kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr unsigned char kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  constexpr int kCount = (int)(sizeof(kDelays) / sizeof(kDelays[0]));
  Connection *db = (Connection *)pArg;
  int delay, prior;
  if (count < kCount) {
    delay = kDelays[count];
    prior = kTotals[count];
  } else {
    delay = kDelays[kCount - 1];
    // Past the table each further call adds another 100 ms: count 13 gives 228 + 100 * (13 - 11) =
    // 428 ms already slept.
    prior = kTotals[kCount - 1] + delay * (count - (kCount - 1));
  }
  // The last sleep is cut to what remains. With a timeout of 100, count 7 has slept 78 ms and
  // sleeps 22 instead of 25; count 8 finds nothing left and gives up.
  if (prior + delay > db->busyTimeout) {
    delay = db->busyTimeout - prior;
    if (delay <= 0) return 0;
  }
  Vfs *pVfs = db->pVfs ? db->pVfs : brimla3_vfs_find(nullptr);
  // The sleep is passed in microseconds, hence the factor of 1000.
  brimla3OsSleep(pVfs, delay * 1000);
  return 1;
}

extern "C" {

int brimla3_busy_handler(brimla3 *db, int (*xBusy)(void *, int), void *pArg) {
  MutexGuard guard(db->mutex);
  db->xBusy = xBusy;
  db->pBusyArg = pArg;
  // Starting again from 0 lets the new handler run even if the previous one had given up.
  db->busyCount = 0;
  return BRIMLA_OK;
}

int brimla3_busy_timeout(brimla3 *db, int ms) {
  // The connection itself becomes the callback's argument, from which the default callback reads
  // busyTimeout. Zero or a negative time removes whatever handler is installed, including one the
  // application set itself.
  if (ms > 0) {
    db->busyTimeout = ms;
    brimla3_busy_handler(db, brimla3DefaultBusyCallback, db);
  } else {
    brimla3_busy_handler(db, nullptr, nullptr);
  }
  return BRIMLA_OK;
}

void brimla3_interrupt(brimla3 *db) {
  // The flag is set without taking the mutex, so the caller does not wait for a thread that holds
  // it.
  if (brimla3SafetyCheckOk(db)) db->interrupted = 1;
}

void brimla3_progress_handler(brimla3 *db, int nOps, int (*xProgress)(void *), void *pArg) {
  if (!brimla3SafetyCheckOk(db)) return;
  MutexGuard guard(db->mutex);
  // A count of zero or less switches the handler off whatever xProgress is, and clears all three
  // fields together.
  if (nOps > 0) {
    db->xProgress = xProgress;
    db->nProgressOps = nOps;
    db->pProgressArg = pArg;
  } else {
    db->xProgress = nullptr;
    db->nProgressOps = 0;
    db->pProgressArg = nullptr;
  }
}

int brimla3_sleep(int ms) {
  Vfs *pVfs = brimla3_vfs_find(nullptr);
  if (pVfs == nullptr) return 0;
  // The answer is converted back to whole milliseconds, rounding down.
  return brimla3OsSleep(pVfs, ms * 1000) / 1000;
}

// These getters read their field without the mutex or a check of db, so the caller must pass a
// valid connection.
brimla3_int64 brimla3_last_insert_rowid(brimla3 *db) { return db->lastRowid; }
int brimla3_changes(brimla3 *db) { return db->changes; }
int brimla3_total_changes(brimla3 *db) { return db->totalChanges; }
int brimla3_get_autocommit(brimla3 *db) { return db->autoCommit; }
const char *brimla3_libversion(void) { return BRIMLA_VERSION; }
int brimla3_libversion_number(void) { return BRIMLA_VERSION_NUMBER; }

void *brimla3_trace(brimla3 *db, void (*xTrace)(void *, const char *), void *pArg) {
  MutexGuard guard(db->mutex);
  // The previous argument is returned, not the previous callback. There is one slot per
  // connection, so a new callback replaces the old one; the hooks below work the same way.
  void *pOld = db->pTraceArg;
  db->xTrace = xTrace;
  db->pTraceArg = pArg;
  return pOld;
}

void *brimla3_profile(brimla3 *db, void (*xProfile)(void *, const char *, brimla3_uint64),
                      void *pArg) {
  MutexGuard guard(db->mutex);
  void *pOld = db->pProfileArg;
  db->xProfile = xProfile;
  db->pProfileArg = pArg;
  return pOld;
}

void *brimla3_commit_hook(brimla3 *db, int (*xCallback)(void *), void *pArg) {
  MutexGuard guard(db->mutex);
  void *pOld = db->pCommitArg;
  db->xCommitCallback = xCallback;
  db->pCommitArg = pArg;
  return pOld;
}

void *brimla3_rollback_hook(brimla3 *db, void (*xCallback)(void *), void *pArg) {
  MutexGuard guard(db->mutex);
  void *pOld = db->pRollbackArg;
  db->xRollbackCallback = xCallback;
  db->pRollbackArg = pArg;
  return pOld;
}

void *brimla3_update_hook(brimla3 *db,
                          void (*xCallback)(void *, int, const char *, const char *, brimla3_int64),
                          void *pArg) {
  MutexGuard guard(db->mutex);
  // The old argument must be read before it is overwritten, as it is the caller's way to get it
  // back.
  void *pOld = db->pUpdateArg;
  db->xUpdateCallback = xCallback;
  db->pUpdateArg = pArg;
  return pOld;
}

}  // extern "C"
