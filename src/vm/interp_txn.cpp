// Transaction instructions: beginning B-tree transactions and statement
// journals, BEGIN / COMMIT / ROLLBACK (AutoCommit), schema cookies and table
// locks.
//
// Cookie k of these instructions is meta value k + 1 of the B-tree layer:
// cookie 0 is the schema cookie, 1 the file format, 2 the default cache
// size, 4 the text encoding, 5 the user version.

#include "api/api.h"
#include "btree/btree.h"
#include "compile/schema.h"
#include "vm/vdbe_int.h"

static Btree *txnBtree(Statement *v, int iDb) {
  Connection *db = v->db;
  if (iDb < 0 || iDb >= db->dbCount) return nullptr;
  return db->dbSlots[iDb].pBt;
}

int brimla3VdbeOpTransaction(Statement *v, Instruction *pOp) {
  Btree *pBt = txnBtree(v, pOp->p1);
  if (!pBt) return BRIMLA_OK;
  // BRIMLA_BUSY goes back to the caller with this instruction to retry.
  return btree_begin(pBt, pOp->p2);
}

int brimla3VdbeOpStatement(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  Btree *pBt = txnBtree(v, pOp->p1);
  // Under auto-commit with no other statement running, the whole transaction
  // is this statement's: its rollback needs no statement journal.
  if (!pBt || (db->autoCommit && db->activeStatements <= 1) || btree_is_in_stmt(pBt)) {
    return BRIMLA_OK;
  }
  int rc = btree_stmt_begin(pBt);
  if (rc == BRIMLA_OK) v->openedStatement = 1;
  return rc;
}

int brimla3VdbeOpAutoCommit(Statement *v, Instruction *pOp, int pc, int *pDone) {
  Connection *db = v->db;
  const int desired = pOp->p1 != 0;
  const int rollback = pOp->p2 != 0;
  if (db->activeStatements > 1 && desired && !db->autoCommit) {
    brimla3VdbeSetErrMsg(v, "cannot %s transaction - SQL statements in progress",
                         rollback ? "rollback" : "commit");
    return BRIMLA_ERROR;
  }
  if (desired == db->autoCommit) {
    if (!desired) {
      brimla3VdbeSetErrMsg(v, "cannot start a transaction within a transaction");
    } else if (rollback) {
      brimla3VdbeSetErrMsg(v, "cannot rollback - no transaction is active");
    } else {
      brimla3VdbeSetErrMsg(v, "cannot commit - no transaction is active");
    }
    return BRIMLA_ERROR;
  }
  v->pc = pc;
  if (rollback) {
    brimla3VdbeRollbackAll(db);
  } else {
    db->autoCommit = (uint8_t)desired;
  }
  // COMMIT commits here; BEGIN and ROLLBACK halt with nothing left to do.
  if (brimla3VdbeHalt(v) == BRIMLA_BUSY) {
    db->autoCommit = (uint8_t)!desired;
    return BRIMLA_BUSY;
  }
  *pDone = 1;
  return BRIMLA_OK;
}

int brimla3VdbeOpVerifyCookie(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  const int iDb = pOp->p1;
  Btree *pBt = txnBtree(v, iDb);
  uint32_t iMeta = 0;
  if (pBt) {
    int rc = btree_get_meta(pBt, BTREE_META_SCHEMA_COOKIE, &iMeta);
    if (rc != BRIMLA_OK) return rc;
  }
  if ((int)iMeta == pOp->p2) return BRIMLA_OK;
  brimla3VdbeSetErrMsg(v, "database schema has changed");
  SchemaCatalog *pSchema = iDb < db->dbCount ? db->dbSlots[iDb].pSchema : nullptr;
  if (!pSchema || (int)iMeta != pSchema->schemaCookie) brimla3VdbeSchemaReset(db, iDb);
  brimla3VdbeExpireAll(db);
  return BRIMLA_SCHEMA;
}

int brimla3VdbeOpReadCookie(Statement *v, Instruction *pOp) {
  int iDb = pOp->p1;
  int idx = pOp->p3 + 1;
  if (iDb < 0) {
    iDb = -1 - iDb;
    idx = 1 - pOp->p3;
  }
  Btree *pBt = txnBtree(v, iDb);
  uint32_t iMeta = 0;
  if (pBt) {
    int rc = btree_get_meta(pBt, idx, &iMeta);
    if (rc != BRIMLA_OK) return rc;
  }
  brimla3ValueSetInt64(&v->aMem[pOp->p2], (int)iMeta);
  return BRIMLA_OK;
}

int brimla3VdbeOpSetCookie(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  const int iDb = pOp->p1;
  Btree *pBt = txnBtree(v, iDb);
  if (!pBt) return BRIMLA_INTERNAL;
  Value *pIn = &v->aMem[pOp->p3];
  if (brimla3ValueIntegerify(pIn)) return BRIMLA_NOMEM;
  int rc = btree_update_meta(pBt, 1 + pOp->p2, (uint32_t)pIn->integer);
  if (rc != BRIMLA_OK) return rc;
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (pOp->p2 == 0) {
    if (pSchema) pSchema->schemaCookie = (int)pIn->integer;
    db->flags |= CONN_INTERN_CHANGES;
  } else if (pOp->p2 == 1 && pSchema) {
    pSchema->fileFormat = (uint8_t)pIn->integer;
  }
  // Programs compiled against the temp database hold no cookie check on it.
  if (iDb == 1) brimla3VdbeExpireAll(db);
  return BRIMLA_OK;
}

int brimla3VdbeOpTableLock(Statement *v, Instruction *pOp) {
  int iDb = pOp->p1;
  const int isWrite = iDb < 0;
  if (isWrite) iDb = -1 - iDb;
  Btree *pBt = txnBtree(v, iDb);
  if (!pBt) return BRIMLA_OK;
  int rc = btree_lock_table(pBt, pOp->p2, isWrite);
  if (rc == BRIMLA_LOCKED) {
    const char *zName = (pOp->p4type == P4_DYNAMIC || pOp->p4type == P4_STATIC) ? pOp->p4.z : "";
    brimla3VdbeSetErrMsg(v, "database table is locked: %s", zName ? zName : "");
  }
  return rc;
}
