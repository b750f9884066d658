// Ending a run: the halt procedure, reset and finalisation.
//
// The halt procedure decides what becomes of the run's changes from three
// things: the result code, the error action of the failing instruction
// (ROLLBACK, ABORT or FAIL) and whether the connection is in auto-commit mode
// with this as its only running statement. The outcomes are, from widest to
// narrowest: commit the whole transaction, roll back the whole transaction,
// commit or roll back only this statement's changes (its statement journal),
// or nothing (the changes stay in the open transaction).
//
// Special errors (out of memory, I/O failure, interruption, disk full) leave
// the pager in a state where only a statement journal can still undo the
// statement precisely; without one, the whole transaction goes.

#include "api/api.h"
#include "api/btree_guard.h"
#include "btree/btree.h"
#include "compile/compile.h"
#include "compile/schema.h"
#include "vm/vdbe_int.h"


namespace {
enum StmtAction { kStmtNone = 0, kStmtCommit, kStmtRollback };
}  // namespace

static constexpr int kIoErrBlocked = BRIMLA_IOERR | (11 << 8);

static int haltIsSpecialError(int rc) {
  const int low = rc & 0xff;
  return low == BRIMLA_NOMEM || low == BRIMLA_IOERR || low == BRIMLA_INTERRUPT ||
         low == BRIMLA_FULL;
}

// The program writes when one of its Transaction instructions asks for a
// write transaction.
static int haltProgramWrites(Statement *v) {
  for (int i = 0; i < v->nOp; i++) {
    if (v->aOp[i].opcode == OP_Transaction && v->aOp[i].p2 != 0) return 1;
  }
  return 0;
}

void brimla3VdbeRollbackAll(Connection *db) {
  if (rollback_all) {
    rollback_all(db);
  } else {
    for (int i = 0; i < db->dbCount; i++) {
      if (db->dbSlots[i].pBt) btree_rollback(db->dbSlots[i].pBt);
    }
    db->flags &= ~CONN_INTERN_CHANGES;
  }
  db->autoCommit = 1;
}

void brimla3VdbeSchemaReset(Connection *db, int iDb) {
  if (brimla3SchemaReset) {
    brimla3SchemaReset(db, iDb);
  } else if (iDb == 0) {
    db->flags &= ~CONN_INTERN_CHANGES;
  }
}

// The in-memory schema changes of the transaction are now permanent.
static void haltSchemaCommitted(Connection *db) {
  if (brimla3SchemaCommit) brimla3SchemaCommit(db);
  db->flags &= ~CONN_INTERN_CHANGES;
}

// Before the whole transaction is rolled back: every other running
// statement with a cursor on a database being written loses its position
// for good, so its next step fails with BRIMLA_ABORT instead of reading
// pages that were just restored under it.
static void haltTripOtherStatements(Statement *v) {
  Connection *db = v->db;
  for (Statement *p = db->statements; p; p = p->pNext) {
    if (p == v || p->magic != VDBE_STATE_RUN || p->pc < 0) continue;
    for (int i = 0; i < p->nCursor; i++) {
      VmCursor *pC = p->apCsr[i];
      if (pC && pC->iDb >= 0 && pC->iDb < db->dbCount &&
          btree_is_in_trans(db->dbSlots[pC->iDb].pBt)) {
        p->tripped = 1;
        break;
      }
    }
  }
}

// Rolls back everything after a failure, aborting the other statements.
static void haltAbortTransaction(Statement *v) {
  haltTripOtherStatements(v);
  brimla3VdbeRollbackAll(v->db);
}

// Step b of the halt: what a special error requires. Answers the statement
// action it chose (possibly none); *pUndone is set when it rolled back the
// whole transaction.
static StmtAction haltSpecialError(Statement *v, bool *pUndone) {
  const int writes = haltProgramWrites(v);
  const int low = v->rc & 0xff;
  if (!writes && low == BRIMLA_INTERRUPT) return kStmtNone;
  if (v->rc == kIoErrBlocked && v->usesStmtJournal) {
    v->rc = BRIMLA_BUSY;
    return kStmtRollback;
  }
  if ((low == BRIMLA_NOMEM || low == BRIMLA_FULL) && v->usesStmtJournal) return kStmtRollback;
  haltAbortTransaction(v);
  *pUndone = true;
  return kStmtNone;
}

// Step e: applies the statement action to every database.
static void haltApplyStmtAction(Statement *v, StmtAction action) {
  Connection *db = v->db;
  for (int i = 0; i < db->dbCount; i++) {
    Btree *pBt = db->dbSlots[i].pBt;
    if (!pBt) continue;
    int rc = action == kStmtCommit ? btree_stmt_commit(pBt) : btree_stmt_rollback(pBt);
    if (rc != BRIMLA_OK && (v->rc == BRIMLA_OK || v->rc == BRIMLA_CONSTRAINT)) {
      v->rc = rc;
      brimla3_free(v->zErrMsg);
      v->zErrMsg = nullptr;
    }
  }
}

int brimla3VdbeHalt(Statement *v) {
  Connection *db = v->db;
  if (db->mallocFailed) v->rc = BRIMLA_NOMEM;
  // Within a step these are held already; a reset or finalise takes them here.
  BtreeMutexGuard btreeGuard(db, v->btreeMask);
  brimla3VdbeCloseAllCursors(v);
  if (v->magic != VDBE_STATE_RUN) return BRIMLA_OK;
  if (v->pc >= 0) {
    // Set when the statement's changes were undone with the transaction: a
    // statement whose changes no longer exist counts none.
    bool undone = false;
    const int isSpecial = haltIsSpecialError(v->rc);
    StmtAction action = isSpecial ? haltSpecialError(v, &undone) : kStmtNone;
    const int failAction = v->errorAction == ON_ERROR_FAIL;
    if (db->autoCommit && db->activeStatements == 1) {
      if (v->rc == BRIMLA_OK || (failAction && !isSpecial)) {
        int rc = brimla3VdbeCommit(db);
        if (rc == BRIMLA_BUSY) return BRIMLA_BUSY;
        if (rc != BRIMLA_OK) {
          v->rc = rc;
          brimla3VdbeRollbackAll(db);
          undone = true;
        } else {
          haltSchemaCommitted(db);
        }
      } else {
        brimla3VdbeRollbackAll(db);
        undone = true;
      }
      // The statement journal, if any, went with the transaction.
      action = kStmtNone;
    } else if (action == kStmtNone) {
      if (v->rc == BRIMLA_OK || failAction) {
        if (v->openedStatement) action = kStmtCommit;
      } else if (v->errorAction == ON_ERROR_ABORT) {
        action = kStmtRollback;
      } else {
        haltAbortTransaction(v);
        undone = true;
      }
    }
    if (action != kStmtNone) haltApplyStmtAction(v, action);
    if (v->changeCntOn) {
      brimla3VdbeSetChanges(db, action == kStmtRollback || undone ? 0 : v->nChange);
      v->nChange = 0;
    }
    if (v->rc != BRIMLA_OK && (db->flags & CONN_INTERN_CHANGES)) {
      // The schema changed in memory with the failed statement: reload it.
      brimla3VdbeSchemaReset(db, 0);
      db->flags |= CONN_INTERN_CHANGES;
    }
    db->activeStatements--;
  }
  v->magic = VDBE_STATE_HALT;
  if (db->mallocFailed) v->rc = BRIMLA_NOMEM;
  return BRIMLA_OK;
}

// ---- Reset and finalisation ------------------------------------------------------

// Hands the run's result code and message to the connection.
static void haltTransferError(Statement *v) {
  Connection *db = v->db;
  if (!record_error) {
    db->errCode = v->rc;
  } else if (v->zErrMsg) {
    record_error(db, v->rc, "%s", v->zErrMsg);
  } else {
    record_error(db, v->rc, nullptr);
  }
}

int brimla3VdbeReset(Statement *v) {
  if (!v) return BRIMLA_OK;
  Connection *db = v->db;
  const int wasReady = v->magic == VDBE_STATE_RUN || v->magic == VDBE_STATE_HALT;
  if (brimla3VdbeHalt(v) == BRIMLA_BUSY) {
    // Abandoned while its commit waited for a lock: the statement failed
    // with busy, so its transaction is rolled back rather than left for
    // some later statement to commit.
    v->rc = BRIMLA_BUSY;
    v->errorAction = ON_ERROR_ABORT;
    brimla3VdbeHalt(v);
  }
  if (v->pc >= 0 || (v->rc && v->expired)) haltTransferError(v);
  const int rc = v->rc;
  brimla3VdbeCleanupRun(v);
  v->magic = VDBE_STATE_INIT;
  if (wasReady) brimla3VdbeRewind(v);
  return rc & db->errMask;
}

int brimla3VdbeFinalize(Statement *v) {
  if (!v) return BRIMLA_OK;
  int rc = BRIMLA_OK;
  if (v->magic == VDBE_STATE_RUN || v->magic == VDBE_STATE_HALT) {
    rc = brimla3VdbeReset(v);
  } else if (v->magic != VDBE_STATE_INIT) {
    return BRIMLA_MISUSE;
  }
  brimla3VdbeDelete(v);
  return rc;
}
