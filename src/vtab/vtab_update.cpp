// UPDATE of a virtual table, in two passes: the first collects, for every
// row the WHERE selects, its rowid, the new rowid (when it changes) and the
// new value of every column into an ephemeral table; the second hands each
// collected row to the module's update method. The module is never called
// while its own cursor of the first pass is open.
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/where.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

// Maps each SET entry to its column (aXRef[column] = entry) or to the rowid
// (*ppRowid), resolving the new values. Answers 0, or 1 after an error.
static int vtabMapChanges(ParseContext *pParse, TableDef *pTab, ExprList *pChanges,
                          NameContext *pNC, int *aXRef, ExprNode **ppRowid) {
  Connection *db = pParse->db;
  const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
  for (int i = 0; i < pTab->nCol; i++) aXRef[i] = -1;
  for (int i = 0; i < pChanges->nExpr; i++) {
    if (brimla3ResolveExpr(pNC, pChanges->a[i].pExpr)) return 1;
    const char *zName = pChanges->a[i].zName;
    int j = 0;
    while (j < pTab->nCol && brimla3StrICmp(pTab->aCol[j].zName, zName) != 0) j++;
    if (j < pTab->nCol) {
      aXRef[j] = i;
      if (brimla3AuthCheck(pParse, 23, pTab->zName, pTab->aCol[j].zName,
                           db->dbSlots[iDb].zName) != BRIMLA_OK) {
        return 1;
      }
    } else if (brimla3IsRowidAlias(zName)) {
      *ppRowid = pChanges->a[i].pExpr;
    } else {
      brimla3ReportCompileError(pParse, "no such column: %s", zName);
      return 1;
    }
  }
  return 0;
}

void brimla3VtabUpdateCompile(ParseContext *pParse, FromList *pTabList, TableDef *pTab,
                              ExprList *pChanges, ExprNode *pWhere) {
  Connection *db = pParse->db;
  FromItem *pItem = &pTabList->a[0];
  const int iCur = pItem->iCursor = pParse->nTab++;
  int *aXRef = (int *)brimla3DbMallocRaw(db, (int)sizeof(int) * (pTab->nCol + 1));
  if (aXRef == nullptr) return;
  NameContext sNC = {};
  sNC.pParse = pParse;
  sNC.pSrcList = pTabList;
  ExprNode *pRowidExpr = nullptr;
  if (vtabMapChanges(pParse, pTab, pChanges, &sNC, aXRef, &pRowidExpr) ||
      brimla3ResolveExpr(&sNC, pWhere)) {
    brimla3_free(aXRef);
    return;
  }
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) {
    brimla3_free(aXRef);
    return;
  }
  if (!pParse->nested) brimla3VdbeCountChanges(v);
  brimla3VtabCodeBegin(pParse, pTab);

  // Pass 1: old rowid, [new rowid,] the columns.
  const int nRowidCols = pRowidExpr ? 2 : 1;
  const int nEphemCol = pTab->nCol + nRowidCols;
  const int ephemTab = pParse->nTab++;
  brimla3VdbeAddOp2(v, OP_OpenEphemeral, ephemTab, nEphemCol);
  LoopSet *pLoops = brimla3WhereBegin(pParse, pTabList, pWhere, nullptr, 0);
  if (pLoops == nullptr) {
    brimla3_free(aXRef);
    return;
  }
  const int regRow = brimla3TempRangeTake(pParse, nEphemCol);
  brimla3VdbeAddOp2(v, OP_VRowid, iCur, regRow);
  if (pRowidExpr) brimla3CodeExprInto(pParse, pRowidExpr, regRow + 1);
  for (int i = 0; i < pTab->nCol; i++) {
    const int iReg = regRow + nRowidCols + i;
    if (aXRef[i] >= 0) {
      brimla3CodeExprInto(pParse, pChanges->a[aXRef[i]].pExpr, iReg);
    } else {
      brimla3VdbeAddOp3(v, OP_VColumn, iCur, i, iReg);
    }
  }
  const int regRec = brimla3TempRegTake(pParse);
  const int regKey = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp3(v, OP_MakeRecord, regRow, nEphemCol, regRec);
  brimla3VdbeAddOp2(v, OP_NewRowid, ephemTab, regKey);
  brimla3VdbeAddOp3(v, OP_Insert, ephemTab, regRec, regKey);
  brimla3TempRegGive(pParse, regRec);
  brimla3TempRegGive(pParse, regKey);
  brimla3TempRangeGive(pParse, regRow, nEphemCol);
  brimla3WhereEnd(pLoops);

  // Pass 2: old rowid, new rowid, the columns, to the module.
  const int regArgs = pParse->nMem + 1;
  pParse->nMem += pTab->nCol + 2;
  const int addrRewind = brimla3VdbeAddOp2(v, OP_Rewind, ephemTab, 0);
  brimla3VdbeAddOp3(v, OP_Column, ephemTab, 0, regArgs);
  brimla3VdbeAddOp3(v, OP_Column, ephemTab, nRowidCols - 1, regArgs + 1);
  for (int i = 0; i < pTab->nCol; i++) {
    brimla3VdbeAddOp3(v, OP_Column, ephemTab, nRowidCols + i, regArgs + 2 + i);
  }
  brimla3VdbeAddOp4(v, OP_VUpdate, 0, pTab->nCol + 2, regArgs, (const char *)pTab->pVtab,
                    P4_VTAB);
  if (!pParse->nested) brimla3VdbeChangeP5(v, COUNT_CHANGE);
  brimla3VdbeAddOp2(v, OP_Next, ephemTab, addrRewind + 1);
  brimla3VdbeJumpHere(v, addrRewind);
  brimla3VdbeAddOp1(v, OP_Close, ephemTab);
  brimla3_free(aXRef);
}
