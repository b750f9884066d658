// The transaction list of the virtual tables written in the current
// transaction, the planner's bestIndex call, function overloading and the
// small code generators the compilers use for virtual tables.
//
// The list holds one counted reference per instance. It is detached (null
// with a non-zero count) while the instances sync, so that a begin from a
// sync method is refused instead of growing the list being walked.
#include <cstddef>
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "api/registry.h"
#include "compile/build.h"
#include "compile/where.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

// The planner's record is handed to modules as brimla3_index_info.
static_assert(sizeof(BestIndexInfo) == sizeof(brimla3_index_info));
static_assert(offsetof(BestIndexInfo, aConstraint) == offsetof(brimla3_index_info, aConstraint));
static_assert(offsetof(BestIndexInfo, aConstraintUsage) ==
              offsetof(brimla3_index_info, aConstraintUsage));
static_assert(offsetof(BestIndexInfo, idxStr) == offsetof(brimla3_index_info, idxStr));
static_assert(offsetof(BestIndexInfo, estimatedCost) ==
              offsetof(brimla3_index_info, estimatedCost));
static_assert(sizeof(BestIndexConstraint) == sizeof(brimla3_index_constraint));
static_assert(offsetof(BestIndexConstraint, iTermOffset) ==
              offsetof(brimla3_index_constraint, iTermOffset));
static_assert(sizeof(BestIndexOrderBy) == sizeof(brimla3_index_orderby));
static_assert(sizeof(BestIndexUsage) == sizeof(brimla3_index_constraint_usage));

// The list grows in steps of this many entries.
constexpr int kVTransStep = 5;

// ---- Transactions --------------------------------------------------------------

int brimla3VtabBegin(Connection *db, brimla3_vtab *pVtab) {
  if (db->nVTrans > 0 && db->aVTrans == nullptr) return BRIMLA_LOCKED;
  if (pVtab == nullptr) return BRIMLA_OK;
  const brimla3_module *pModule = pVtab->pModule;
  if (pModule->begin == nullptr) return BRIMLA_OK;
  for (int i = 0; i < db->nVTrans; i++) {
    if (db->aVTrans[i] == pVtab) return BRIMLA_OK;
  }
  int rc = pModule->begin(pVtab);
  if (rc != BRIMLA_OK) return rc;
  if (db->nVTrans % kVTransStep == 0) {
    auto **aNew = (brimla3_vtab **)brimla3DbRealloc(
        db, db->aVTrans, (int)sizeof(brimla3_vtab *) * (db->nVTrans + kVTransStep));
    if (aNew == nullptr) {
      // Not listed, so never committed: undo what begin started.
      if (pModule->rollback) pModule->rollback(pVtab);
      return BRIMLA_NOMEM;
    }
    db->aVTrans = aNew;
  }
  db->aVTrans[db->nVTrans++] = pVtab;
  brimla3VtabLock(pVtab);
  return BRIMLA_OK;
}

int brimla3VtabSync(Connection *db, char **pzErrMsg) {
  brimla3_vtab **aVTrans = db->aVTrans;
  db->aVTrans = nullptr;
  int rc = BRIMLA_OK;
  for (int i = 0; rc == BRIMLA_OK && i < db->nVTrans; i++) {
    brimla3_vtab *pVtab = aVTrans[i];
    if (pVtab->pModule->sync == nullptr) continue;
    rc = pVtab->pModule->sync(pVtab);
    if (rc != BRIMLA_OK && pVtab->zErrMsg) {
      if (pzErrMsg) {
        brimla3_free(*pzErrMsg);
        *pzErrMsg = brimla3DbStrDup(db, pVtab->zErrMsg);
      }
      brimla3_free(pVtab->zErrMsg);
      pVtab->zErrMsg = nullptr;
    }
  }
  db->aVTrans = aVTrans;
  return rc;
}

// Calls commit or rollback on every listed instance, drops the list's
// references and empties it.
static void vtabEndTransaction(Connection *db, int isCommit) {
  brimla3_vtab **aVTrans = db->aVTrans;
  const int nVTrans = db->nVTrans;
  if (aVTrans == nullptr) return;
  db->aVTrans = nullptr;
  db->nVTrans = 0;
  for (int i = 0; i < nVTrans; i++) {
    brimla3_vtab *pVtab = aVTrans[i];
    const brimla3_module *pModule = pVtab->pModule;
    int (*xEnd)(brimla3_vtab *) = isCommit ? pModule->commit : pModule->rollback;
    if (xEnd) xEnd(pVtab);
    brimla3VtabUnlock(db, pVtab);
  }
  brimla3_free(aVTrans);
}

void brimla3VtabCommit(Connection *db) { vtabEndTransaction(db, 1); }
void brimla3VtabRollback(Connection *db) { vtabEndTransaction(db, 0); }

// ---- Planning -------------------------------------------------------------------

int brimla3VtabBestIndex(TableDef *pTab, BestIndexInfo *pInfo) {
  auto *pVtab = (brimla3_vtab *)pTab->pVtab;
  if (pVtab == nullptr) return BRIMLA_ERROR;
  const int rc = pVtab->pModule->bestIndex(pVtab, (brimla3_index_info *)pInfo);
  // The planner reports the code's own text; a message left behind is not
  // shown and must not leak.
  brimla3_free(pVtab->zErrMsg);
  pVtab->zErrMsg = nullptr;
  return rc;
}

// ---- Function overloading ------------------------------------------------------

FunctionDef *brimla3VtabOverloadFunction(Connection *db, FunctionDef *pDef, int nArg,
                                         ExprNode *pExpr) {
  if (pDef == nullptr || pExpr == nullptr || pExpr->op != TK_COLUMN_REF) return pDef;
  TableDef *pTab = pExpr->pTab;
  if (pTab == nullptr || !pTab->isVirtual || pTab->pVtab == nullptr) return pDef;
  auto *pVtab = (brimla3_vtab *)pTab->pVtab;
  if (pVtab->pModule->findFunction == nullptr) return pDef;

  char *zLower = brimla3DbStrDup(db, pDef->zName);
  if (zLower == nullptr) return pDef;
  for (char *z = zLower; *z; z++) *z = (char)brimla3Tolower((unsigned char)*z);
  void (*xFunc)(brimla3_context *, int, brimla3_value **) = nullptr;
  void *pArg = nullptr;
  const int found = pVtab->pModule->findFunction(pVtab, nArg, zLower, &xFunc, &pArg);
  brimla3_free(zLower);
  if (!found) return pDef;

  const int nName = (int)strlen(pDef->zName);
  auto *pNew = (FunctionDef *)brimla3DbMallocZero(db, (int)sizeof(FunctionDef) + nName + 1);
  if (pNew == nullptr) return pDef;
  *pNew = *pDef;
  pNew->zName = (char *)&pNew[1];
  memcpy(pNew->zName, pDef->zName, (size_t)nName + 1);
  pNew->xFunc = xFunc;
  pNew->pUserData = pArg;
  pNew->pNext = nullptr;
  pNew->ephemeral = 1;
  return pNew;
}

// ---- Code generators -----------------------------------------------------------

void brimla3VtabCodeBegin(ParseContext *pParse, TableDef *pTab) {
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr || pTab->pVtab == nullptr) return;
  brimla3VdbeAddOp4(v, OP_VBegin, 0, 0, 0, (const char *)pTab->pVtab, P4_VTAB);
}

int brimla3VtabWriteCheck(ParseContext *pParse, TableDef *pTab) {
  if (brimla3VtabConnect(pParse, pTab) != BRIMLA_OK) return 1;
  auto *pVtab = (brimla3_vtab *)pTab->pVtab;
  if (pVtab == nullptr || pVtab->pModule->update == nullptr) {
    brimla3ReportCompileError(pParse, "table %s may not be modified", pTab->zName);
    return 1;
  }
  return 0;
}
