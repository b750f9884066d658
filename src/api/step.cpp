// Running a Statement: step with transparent recompilation after a schema
// change, reset, finalise, and the small accessors of a Statement.
#include "api/api.h"
#include "api/btree_guard.h"
#include "os/os.h"
#include "util/mutex.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

int brimla3Reprepare(Statement *p);

// How often step recompiles a text-keeping Statement whose schema keeps
// changing before it gives up with BRIMLA_SCHEMA.
constexpr int kMaxRecompiles = 5;

// Nanoseconds since the Julian epoch's day start, from the Vfs clock; only
// differences are used (profile hook).
static int64_t stepClockNs(Connection *db) {
  Vfs *pVfs = db->pVfs ? db->pVfs : brimla3_vfs_find(nullptr);
  double rNow = 0;
  if (pVfs == nullptr || brimla3OsCurrentTime(pVfs, &rNow) != BRIMLA_OK) return 0;
  double frac = rNow - (int64_t)rNow;
  return (int64_t)(frac * 86400000000000.0);
}

// The text of the program's leading Trace instruction, or null.
static const char *stepTraceText(Statement *v) {
  int nOp = 0;
  Instruction *aOp = brimla3VdbeOps(v, &nOp);
  if (nOp > 0 && aOp[0].opcode == OP_Trace && aOp[0].p4.z) return aOp[0].p4.z;
  return nullptr;
}

static int stepOnce(Statement *v) {
  Connection *db = v->db;
  if (v->magic != VDBE_STATE_RUN) return BRIMLA_MISUSE;
  int rc;
  if (v->pc <= 0 && v->expired) {
    // Compiled against a schema (or functions) that changed: the run never
    // starts. A text-keeping Statement answers BRIMLA_SCHEMA below, which
    // makes step compile it again.
    if (v->rc == BRIMLA_OK) v->rc = BRIMLA_SCHEMA;
    rc = BRIMLA_ERROR;
  } else {
    if (v->pc < 0) {
      if (db->xProfile && !db->loadingSchema) v->startTime = stepClockNs(db);
      if (db->activeStatements == 0) db->interrupted = 0;
      db->activeStatements++;
      v->pc = 0;
    }
    {
      // Another connection on a shared cache waits until the step is over.
      BtreeMutexGuard btreeGuard(db, v->btreeMask);
      rc = v->explain ? brimla3VdbeList(v) : brimla3VdbeExec(v);
    }
    if (rc != BRIMLA_ROW && db->xProfile && !db->loadingSchema) {
      const char *zTrace = stepTraceText(v);
      if (zTrace) {
        int64_t elapsed = stepClockNs(db) - v->startTime;
        db->xProfile(db->pProfileArg, zTrace, (brimla3_uint64)elapsed);
      }
    }
  }
  record_error(db, rc, nullptr);
  v->rc = api_exit(db, v->rc);
  if (v->zSql && (rc & 0xff) != BRIMLA_ROW && (rc & 0xff) != BRIMLA_DONE) {
    // A text-keeping Statement answers the detailed code at once.
    rc = v->rc;
    record_error(db, rc, nullptr);
  }
  return rc;
}

extern "C" {

int brimla3_step(brimla3_stmt *v) {
  if (v == nullptr) return BRIMLA_MISUSE;
  Connection *db = v->db;
  MutexGuard guard(db->mutex);
  int rc;
  int nRecompile = 0;
  while ((rc = stepOnce(v)) == BRIMLA_SCHEMA && nRecompile++ < kMaxRecompiles &&
         brimla3Reprepare(v)) {
    brimla3VdbeReset(v);
    v->expired = 0;
  }
  if (rc == BRIMLA_SCHEMA && v->zSql) {
    // Keep the connection's message with the Statement: reset would
    // otherwise replace it with the Statement's own.
    const char *zMsg = brimla3_errmsg(db);
    brimla3VdbeSetErrMsg(v, "%s", zMsg);
  }
  return api_exit(db, rc);
}

int brimla3_reset(brimla3_stmt *v) {
  if (v == nullptr) return BRIMLA_OK;
  Connection *db = v->db;
  MutexGuard guard(db->mutex);
  int rc = brimla3VdbeReset(v);
  return api_exit(db, rc);
}

int brimla3_finalize(brimla3_stmt *v) {
  if (v == nullptr) return BRIMLA_OK;
  Connection *db = v->db;
  Mutex *mutex = db->mutex;
  brimla3MutexEnter(mutex);
  int rc = brimla3VdbeFinalize(v);
  rc = api_exit(db, rc);
  brimla3MutexLeave(mutex);
  return rc;
}

int brimla3_expired(brimla3_stmt *v) { return v == nullptr || v->expired; }

const char *brimla3_sql(brimla3_stmt *v) { return v ? v->zSql : nullptr; }

brimla3 *brimla3_db_handle(brimla3_stmt *v) { return v ? v->db : nullptr; }

}  // extern "C"
