// Schema instructions: creating, clearing and dropping trees, keeping the
// in-memory schema in step with the schema table (drop and reload of
// objects), statistics, the integrity check and vacuuming.
//
// The in-memory catalogue belongs to the compiler's schema layer; the calls
// into it are weak references so that the register machine also links, and
// runs hand-built programs, without that layer. Without it the catalogue
// instructions have nothing to update and do nothing.

#include "api/api.h"
#include "btree/btree.h"
#include "compile/schema.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/vdbe_int.h"


// The one-shot execution of the library interface, which ParseSchema runs
// the schema query through.
extern "C" int brimla3_exec(brimla3 *db, const char *zSql, brimla3_callback xCallback,
                            void *pArg, char **pzErrMsg) __attribute__((weak));

static Btree *schemaBtree(Statement *v, int iDb) {
  Connection *db = v->db;
  if (iDb < 0 || iDb >= db->dbCount) return nullptr;
  return db->dbSlots[iDb].pBt;
}

static const char *schemaP4Text(const Instruction *pOp) {
  if (pOp->p4type == P4_DYNAMIC || pOp->p4type == P4_STATIC || pOp->p4type == P4_MPRINTF) {
    return pOp->p4.z;
  }
  return nullptr;
}

// Moves an error message from the engine allocator onto the Statement.
static void schemaTakeMessage(Statement *v, char *zErr) {
  if (zErr) {
    brimla3VdbeSetErrMsg(v, "%s", zErr);
    brimla3_free(zErr);
  }
}

// ---- Trees -----------------------------------------------------------------------

int brimla3VdbeOpCreateTree(Statement *v, Instruction *pOp) {
  Btree *pBt = schemaBtree(v, pOp->p1);
  if (!pBt) return BRIMLA_INTERNAL;
  const int flags = pOp->opcode == OP_CreateTable ? BTREE_TABLE : BTREE_INDEX;
  int iRoot = 0;
  int rc = btree_create_table(pBt, &iRoot, flags);
  if (rc != BRIMLA_OK) return rc;
  brimla3ValueSetInt64(&v->aMem[pOp->p2], iRoot);
  return BRIMLA_OK;
}

// Statements of the connection that are running, this one included.
// Destroy moves pages under open cursors, so it refuses to run beside them.
static int schemaRunningStatements(Connection *db) {
  int n = 0;
  for (Statement *p = db->statements; p; p = p->pNext) {
    if (p->magic == VDBE_STATE_RUN && p->pc >= 0 && p->inVtabMethod != 2) n++;
  }
  return n;
}

int brimla3VdbeOpDestroy(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  if (schemaRunningStatements(db) > 1) {
    v->errorAction = ON_ERROR_ABORT;
    return BRIMLA_LOCKED;
  }
  Btree *pBt = schemaBtree(v, pOp->p3);
  if (!pBt) return BRIMLA_INTERNAL;
  int iMoved = 0;
  int rc = btree_drop_table(pBt, pOp->p1, &iMoved);
  if (rc != BRIMLA_OK) return rc;
  brimla3ValueSetInt64(&v->aMem[pOp->p2], iMoved);
  if (iMoved && brimla3RootPageMoved) brimla3RootPageMoved(db, pOp->p3, iMoved, pOp->p1);
  return BRIMLA_OK;
}

// P3 non-zero: the entries removed count as changed rows (a DELETE without
// WHERE reports the rows it deleted).
int brimla3VdbeOpClear(Statement *v, Instruction *pOp) {
  Btree *pBt = schemaBtree(v, pOp->p2);
  if (!pBt) return BRIMLA_INTERNAL;
  int nChange = 0;
  int rc = btree_clear_table_count(pBt, pOp->p1, pOp->p3 ? &nChange : nullptr);
  if (rc == BRIMLA_OK && pOp->p3) v->nChange += nChange;
  return rc;
}

// ---- The in-memory catalogue ------------------------------------------------------

int brimla3VdbeOpDropObject(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  const char *zName = schemaP4Text(pOp);
  if (!zName || pOp->p1 < 0 || pOp->p1 >= db->dbCount) return BRIMLA_OK;
  switch (pOp->opcode) {
    case OP_DropTable:
      if (brimla3UnlinkAndDeleteTable) brimla3UnlinkAndDeleteTable(db, pOp->p1, zName);
      break;
    case OP_DropIndex:
      if (brimla3UnlinkAndDeleteIndex) brimla3UnlinkAndDeleteIndex(db, pOp->p1, zName);
      break;
    default:
      if (brimla3UnlinkAndDeleteTrigger) brimla3UnlinkAndDeleteTrigger(db, pOp->p1, zName);
      break;
  }
  return BRIMLA_OK;
}

int brimla3VdbeOpParseSchema(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  const int iDb = pOp->p1;
  if (iDb < 0 || iDb >= db->dbCount) return BRIMLA_INTERNAL;
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  const int loaded = pSchema && (pSchema->flags & SCHEMA_LOADED);
  if ((pOp->p2 == 0 && !loaded) || !brimla3SchemaRowCallback || !brimla3_exec) {
    return BRIMLA_OK;
  }
  const char *zWhere = schemaP4Text(pOp);
  const char *zDbName = db->dbSlots[iDb].zName ? db->dbSlots[iDb].zName : (iDb == 1 ? "temp" : "main");
  char *zSql = brimla3MPrintf(db, "SELECT name, rootpage, sql FROM '%q'.%s WHERE %s", zDbName,
                              brimla3SchemaTableName(iDb), zWhere ? zWhere : "1");
  if (!zSql) return BRIMLA_NOMEM;
  char *zErr = nullptr;
  SchemaInitData init = {db, iDb, &zErr, BRIMLA_OK};
  const uint8_t wasLoading = db->loadingSchema;
  db->loadingSchema = 1;
  int rc = brimla3_exec(db, zSql, brimla3SchemaRowCallback, &init, nullptr);
  db->loadingSchema = wasLoading;
  brimla3_free(zSql);
  if (rc == BRIMLA_ABORT) rc = init.rc;
  if (db->mallocFailed) rc = BRIMLA_NOMEM;
  if (rc != BRIMLA_OK && rc != BRIMLA_NOMEM) schemaTakeMessage(v, zErr);
  else brimla3_free(zErr);
  return rc;
}

int brimla3VdbeOpLoadAnalysis(Statement *v, Instruction *pOp) {
  if (!brimla3AnalysisLoad || pOp->p1 < 0 || pOp->p1 >= v->db->dbCount) return BRIMLA_OK;
  return brimla3AnalysisLoad(v->db, pOp->p1);
}

// ---- Checking and vacuuming ---------------------------------------------------------

int brimla3VdbeOpIntegrityCk(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  Btree *pBt = schemaBtree(v, pOp->p5);
  if (!pBt) return BRIMLA_INTERNAL;
  const int nRoot = pOp->p2;
  int *aRoot = (int *)brimla3DbMallocRaw(db, (nRoot + 1) * (int)sizeof(int));
  if (!aRoot) return BRIMLA_NOMEM;
  for (int i = 0; i < nRoot; i++) aRoot[i] = (int)brimla3ValueIntValue(&v->aMem[pOp->p1 + i]);
  Value *pnErr = &v->aMem[pOp->p3];
  if (brimla3ValueIntegerify(pnErr)) {
    brimla3_free(aRoot);
    return BRIMLA_NOMEM;
  }
  int nErr = 0;
  char *zReport = btree_integrity_check(pBt, aRoot, nRoot, (int)pnErr->integer, &nErr);
  brimla3_free(aRoot);
  pnErr->integer -= nErr;
  Value *pOut = &v->aMem[pOp->p1];
  brimla3ValueSetNull(pOut);
  if (nErr == 0) {
    brimla3_free(zReport);
    return BRIMLA_OK;
  }
  if (!zReport) return BRIMLA_NOMEM;
  if (brimla3ValueSetStr(pOut, -1, zReport, BRIMLA_UTF8, brimla3_free)) return BRIMLA_NOMEM;
  if (brimla3ValueChangeEncoding(pOut, db->enc)) return BRIMLA_NOMEM;
  return BRIMLA_OK;
}

int brimla3VdbeOpVacuum(Statement *v, Instruction *pOp) {
  (void)pOp;
  if (!brimla3RunVacuum) {
    brimla3VdbeSetErrMsg(v, "VACUUM is not available");
    return BRIMLA_ERROR;
  }
  char *zErr = nullptr;
  int rc = brimla3RunVacuum(&zErr, v->db);
  schemaTakeMessage(v, zErr);
  return rc;
}

int brimla3VdbeOpIncrVacuum(Statement *v, Instruction *pOp, int *pPc) {
  Btree *pBt = schemaBtree(v, pOp->p1);
  if (!pBt) return BRIMLA_INTERNAL;
  int rc = btree_incr_vacuum(pBt);
  if (rc == BRIMLA_DONE) {
    *pPc = pOp->p2 - 1;
    rc = BRIMLA_OK;
  }
  return rc;
}
