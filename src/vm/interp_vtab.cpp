// Virtual-table instructions: cursors over a module's rows (VOpen, VFilter,
// VNext, VColumn, VRowid), writes (VUpdate), and the instance's lifecycle
// (VBegin, VCreate, VDestroy, VRename).
//
// A virtual-table cursor slot holds a VmCursor with database index -1 whose
// pVtabCursor is the module's cursor and pModule its method table. While a
// cursor method runs, the Statement's inVtabMethod is 1 (2 during
// VDestroy), so that a halt reached from inside the module (a nested
// statement) leaves the cursor alone.
#include <cstring>

#include "api/connection.h"
#include "util/mem.h"
#include "vm/value.h"
#include "vm/vdbe_int.h"
#include "vtab/vtab.h"

// The framework's side of VBegin, VCreate and VDestroy. Weak, as the other
// calls out of the register machine: a build of the machine alone (its own
// tests) has no virtual tables, and these instructions then fail cleanly.
int brimla3VtabBegin(Connection *db, brimla3_vtab *pVtab) __attribute__((weak));
int brimla3VtabCallCreate(Connection *db, int iDb, const char *zTab, char **pzErr)
    __attribute__((weak));
int brimla3VtabCallDestroy(Connection *db, int iDb, const char *zTab) __attribute__((weak));

// A write call holds the instance, in case the module drops its own
// references from inside it; the last reference disconnects.
static void vtabHold(brimla3_vtab *pVtab) { pVtab->nRef++; }
static void vtabRelease(brimla3_vtab *pVtab) {
  if (--pVtab->nRef == 0) pVtab->pModule->disconnect(pVtab);
}

// The module's message, if it left one, becomes the run's message.
static void vtabTakeError(Statement *v, brimla3_vtab *pVtab) {
  if (pVtab == nullptr || pVtab->zErrMsg == nullptr) return;
  brimla3VdbeSetErrMsg(v, "%s", pVtab->zErrMsg);
  brimla3_free(pVtab->zErrMsg);
  pVtab->zErrMsg = nullptr;
}

void brimla3VdbeVtabCursorClose(Statement *v, void *pCursor) {
  if (pCursor == nullptr) return;
  auto *pVtabCursor = (brimla3_vtab_cursor *)pCursor;
  const uint8_t saved = v->inVtabMethod;
  v->inVtabMethod = 1;
  pVtabCursor->pVtab->pModule->close(pVtabCursor);
  v->inVtabMethod = saved;
}

// Empties cursor slot iCur, closing a module cursor it holds.
static void vtabSlotEmpty(Statement *v, int iCur) {
  VmCursor *pOld = v->apCsr[iCur];
  if (pOld == nullptr) return;
  if (pOld->pVtabCursor) {
    brimla3VdbeVtabCursorClose(v, pOld->pVtabCursor);
    pOld->pVtabCursor = nullptr;
  }
  brimla3VdbeFreeCursor(v, pOld);
  v->apCsr[iCur] = nullptr;
}

static int vtabOpen(Statement *v, Instruction *pOp) {
  auto *pVtab = (brimla3_vtab *)pOp->p4.p;
  const brimla3_module *pModule = pVtab->pModule;
  brimla3_vtab_cursor *pVtabCursor = nullptr;
  v->inVtabMethod = 1;
  int rc = pModule->open(pVtab, &pVtabCursor);
  v->inVtabMethod = 0;
  vtabTakeError(v, pVtab);
  if (rc != BRIMLA_OK) return rc;
  pVtabCursor->pVtab = pVtab;
  vtabSlotEmpty(v, pOp->p1);
  auto *pCx = (VmCursor *)brimla3DbMallocZero(v->db, (int)sizeof(VmCursor));
  if (pCx == nullptr) {
    pModule->close(pVtabCursor);
    return BRIMLA_NOMEM;
  }
  pCx->iDb = -1;
  pCx->nullRow = 1;
  pCx->pIncrKey = &pCx->bogusIncrKey;
  pCx->pVtabCursor = pVtabCursor;
  pCx->pModule = pModule;
  v->apCsr[pOp->p1] = pCx;
  return BRIMLA_OK;
}

// The n values from pFirst on, typed, into the Statement's argument array.
static Value **vtabArguments(Statement *v, Value *pFirst, int n) {
  Value **apArg = v->apArg;
  for (int i = 0; i < n; i++) {
    apArg[i] = &pFirst[i];
    brimla3ValueStoreType(apArg[i]);
  }
  return apArg;
}

static int vtabFilter(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pCur = v->apCsr[pOp->p1];
  auto *pVtabCursor = (brimla3_vtab_cursor *)pCur->pVtabCursor;
  const brimla3_module *pModule = pVtabCursor->pVtab->pModule;
  Value *pQuery = &v->aMem[pOp->p3];
  const int iQuery = (int)brimla3ValueIntValue(pQuery);
  const int nArg = (int)brimla3ValueIntValue(&pQuery[1]);
  Value **apArg = vtabArguments(v, &pQuery[2], nArg);
  v->inVtabMethod = 1;
  int rc = pModule->filter(pVtabCursor, iQuery, pOp->p4.z, nArg, apArg);
  int atEnd = 0;
  if (rc == BRIMLA_OK) atEnd = pModule->eof(pVtabCursor);
  v->inVtabMethod = 0;
  vtabTakeError(v, pVtabCursor->pVtab);
  if (rc != BRIMLA_OK) return rc;
  pCur->nullRow = 0;
  if (atEnd) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}

static int vtabNext(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pCur = v->apCsr[pOp->p1];
  if (pCur->nullRow) return BRIMLA_OK;
  auto *pVtabCursor = (brimla3_vtab_cursor *)pCur->pVtabCursor;
  const brimla3_module *pModule = pVtabCursor->pVtab->pModule;
  v->inVtabMethod = 1;
  int rc = pModule->next(pVtabCursor);
  int atEnd = 1;
  if (rc == BRIMLA_OK) atEnd = pModule->eof(pVtabCursor);
  v->inVtabMethod = 0;
  vtabTakeError(v, pVtabCursor->pVtab);
  if (rc != BRIMLA_OK) return rc;
  if (!atEnd) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}

static int vtabColumn(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  VmCursor *pCur = v->apCsr[pOp->p1];
  Value *pDest = &v->aMem[pOp->p3];
  if (pCur->nullRow) {
    brimla3ValueSetNull(pDest);
    return BRIMLA_OK;
  }
  auto *pVtabCursor = (brimla3_vtab_cursor *)pCur->pVtabCursor;
  Value result;
  brimla3ValueInit(&result, db);
  FunctionContext ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.pOut = &result;
  v->inVtabMethod = 1;
  int rc = pVtabCursor->pVtab->pModule->column(pVtabCursor, &ctx, pOp->p2);
  v->inVtabMethod = 0;
  vtabTakeError(v, pVtabCursor->pVtab);
  if (rc == BRIMLA_OK && ctx.isError) {
    const char *z = (const char *)brimla3ValueText(&result, BRIMLA_UTF8);
    brimla3VdbeSetErrMsg(v, "%s", z ? z : "");
    rc = ctx.isError;
  }
  if (rc == BRIMLA_OK && db->mallocFailed) rc = BRIMLA_NOMEM;
  if (rc == BRIMLA_OK && (result.flags & Value::Text) && result.encoding != db->enc &&
      brimla3ValueChangeEncoding(&result, db->enc)) {
    rc = BRIMLA_NOMEM;
  }
  if (rc == BRIMLA_OK && brimla3ValueTooBig(&result)) rc = BRIMLA_TOOBIG;
  if (rc != BRIMLA_OK) {
    brimla3ValueRelease(&result);
    return rc;
  }
  brimla3ValueMove(pDest, &result);
  return BRIMLA_OK;
}

static int vtabRowid(Statement *v, Instruction *pOp) {
  VmCursor *pCur = v->apCsr[pOp->p1];
  Value *pDest = &v->aMem[pOp->p2];
  if (pCur->nullRow) {
    brimla3ValueSetNull(pDest);
    return BRIMLA_OK;
  }
  auto *pVtabCursor = (brimla3_vtab_cursor *)pCur->pVtabCursor;
  brimla3_int64 iRowid = 0;
  v->inVtabMethod = 1;
  int rc = pVtabCursor->pVtab->pModule->rowid(pVtabCursor, &iRowid);
  v->inVtabMethod = 0;
  vtabTakeError(v, pVtabCursor->pVtab);
  if (rc != BRIMLA_OK) return rc;
  brimla3ValueSetInt64(pDest, iRowid);
  return BRIMLA_OK;
}

static int vtabUpdate(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  auto *pVtab = (brimla3_vtab *)pOp->p4.p;
  if (pVtab->pModule->update == nullptr) {
    brimla3VdbeSetErrMsg(v, "read-only table");
    return BRIMLA_ERROR;
  }
  Value **apArg = vtabArguments(v, &v->aMem[pOp->p3], pOp->p2);
  brimla3_int64 iRowid = 0;
  vtabHold(pVtab);
  int rc = pVtab->pModule->update(pVtab, pOp->p2, apArg, &iRowid);
  vtabTakeError(v, pVtab);
  vtabRelease(pVtab);
  if (rc != BRIMLA_OK) return rc;
  if (pOp->p1) db->lastRowid = iRowid;
  // P5 bit 0 (set by the compiler as for Insert and Delete): a counted change.
  if (pOp->p5 & 0x01) v->nChange++;
  return BRIMLA_OK;
}

static int vtabRename(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  auto *pVtab = (brimla3_vtab *)pOp->p4.p;
  Value *pName = &v->aMem[pOp->p1];
  if (!(pName->flags & (Value::Text | Value::Blob)) &&
      brimla3ValueStringify(pName, db->enc) != BRIMLA_OK) {
    return BRIMLA_NOMEM;
  }
  const char *zNew = (const char *)brimla3ValueText(pName, BRIMLA_UTF8);
  if (zNew == nullptr) return BRIMLA_NOMEM;
  vtabHold(pVtab);
  int rc = pVtab->pModule->rename(pVtab, zNew);
  vtabTakeError(v, pVtab);
  vtabRelease(pVtab);
  return rc;
}

int brimla3VdbeOpVtab(Statement *v, Instruction *pOp, int *pPc) {
  Connection *db = v->db;
  if (!brimla3VtabBegin || !brimla3VtabCallCreate || !brimla3VtabCallDestroy) {
    brimla3VdbeSetErrMsg(v, "virtual tables are not supported");
    return BRIMLA_ERROR;
  }
  switch (pOp->opcode) {
    case OP_VOpen:
      return vtabOpen(v, pOp);
    case OP_VFilter:
      return vtabFilter(v, pOp, pPc);
    case OP_VNext:
      return vtabNext(v, pOp, pPc);
    case OP_VColumn:
      return vtabColumn(v, pOp);
    case OP_VRowid:
      return vtabRowid(v, pOp);
    case OP_VUpdate:
      return vtabUpdate(v, pOp);
    case OP_VRename:
      return vtabRename(v, pOp);
    case OP_VBegin: {
      auto *pVtab = (brimla3_vtab *)pOp->p4.p;
      const int rc = brimla3VtabBegin(db, pVtab);
      vtabTakeError(v, pVtab);
      return rc;
    }
    case OP_VCreate: {
      char *zErr = nullptr;
      const int rc = brimla3VtabCallCreate(db, pOp->p1, pOp->p4.z, &zErr);
      if (rc != BRIMLA_OK && zErr) brimla3VdbeSetErrMsg(v, "%s", zErr);
      brimla3_free(zErr);
      return rc;
    }
    case OP_VDestroy: {
      v->inVtabMethod = 2;
      const int rc = brimla3VtabCallDestroy(db, pOp->p1, pOp->p4.z);
      v->inVtabMethod = 0;
      return rc;
    }
    default:
      return BRIMLA_INTERNAL;
  }
}
