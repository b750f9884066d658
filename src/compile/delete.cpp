// DELETE: the whole-table shortcut, and the general form that collects the
// rowids of the matching rows first and deletes them afterwards (never
// during the scan, whose cursor the deletions would disturb).
#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/where.h"
#include "util/mem.h"
#include "vm/vdbe.h"

namespace {

// Empties the table and its indices without visiting the rows one by one.
// The table's Clear (P3 = 1) counts the entries it frees as changes, so that
// changes() reports the deleted rows; index clears count nothing.
void clearWholeTable(ParseContext *pParse, TableDef *pTab, int iDb) {
  Statement *v = pParse->pVdbe;
  brimla3TableLock(pParse, iDb, pTab->tnum, 1, pTab->zName);
  brimla3VdbeAddOp3(v, OP_Clear, pTab->tnum, iDb, pParse->nested ? 0 : 1);
  if (!pParse->nested) brimla3VdbeChangeP4(v, -1, pTab->zName, P4_STATIC);
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
    brimla3VdbeAddOp2(v, OP_Clear, pIdx->tnum, iDb);
  }
}

void countRows(ParseContext *pParse, TableDef *pTab, int iCur, int iDb, int regRowCount) {
  Statement *v = pParse->pVdbe;
  brimla3TableOpen(pParse, iCur, iDb, pTab, OP_OpenRead);
  const int addrEmpty = brimla3VdbeAddOp2(v, OP_Rewind, iCur, 0);
  const int addrTop = brimla3VdbeAddOp2(v, OP_AddImm, regRowCount, 1);
  brimla3VdbeAddOp2(v, OP_Next, iCur, addrTop);
  brimla3VdbeJumpHere(v, addrEmpty);
  brimla3VdbeAddOp1(v, OP_Close, iCur);
}

}  // namespace

void brimla3DeleteCompile(ParseContext *pParse, FromList *pTabList, ExprNode *pWhere) {
  Connection *db = pParse->db;
  if (pParse->nErr || !db || db->mallocFailed || !pTabList || pTabList->nSrc < 1) goto cleanup;
  {
    FromItem *pItem = &pTabList->a[0];
    TableDef *pTab = brimla3TableLocate(pParse, 0, pItem->zName, pItem->zDatabase);
    if (!pTab) goto cleanup;
    pTab->nRef++;
    pItem->pTab = pTab;
    // Row triggers would be found here; without them a view cannot be changed.
    const int hasTriggers = 0;
    const int isView = pTab->pSelect != nullptr;
    if (brimla3TableWriteCheck(pParse, pTab, hasTriggers)) goto cleanup;
    const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
    if (brimla3AuthCheck(pParse, 9, pTab->zName, nullptr, db->dbSlots[iDb].zName)) goto cleanup;
    if (brimla3ViewColumns(pParse, pTab)) goto cleanup;

    const int iCur = pItem->iCursor = pParse->nTab++;
    for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) pParse->nTab++;
    NameContext sNC = {};
    sNC.pParse = pParse;
    sNC.pSrcList = pTabList;
    if (brimla3ResolveExpr(&sNC, pWhere)) goto cleanup;

    Statement *v = brimla3ProgramGet(pParse);
    if (!v) goto cleanup;
    if (!pParse->nested) brimla3VdbeCountChanges(v);
    brimla3BeginWrite(pParse, hasTriggers, iDb);

    int regRowCount = 0;
    if ((db->flags & CONN_COUNT_ROWS) && !pParse->nested && !pParse->pTriggerStack) {
      regRowCount = ++pParse->nMem;
      brimla3VdbeAddOp2(v, OP_Integer, 0, regRowCount);
    }

    if (!pWhere && !hasTriggers && !pTab->isVirtual) {
      if (regRowCount) countRows(pParse, pTab, iCur, iDb, regRowCount);
      if (!isView) clearWholeTable(pParse, pTab, iDb);
    } else {
      const int regRowid = ++pParse->nMem;
      LoopSet *pLoops = brimla3WhereBegin(pParse, pTabList, pWhere, nullptr, 0);
      if (!pLoops) goto cleanup;
      brimla3VdbeAddOp2(v, OP_Rowid, iCur, regRowid);
      brimla3VdbeAddOp1(v, OP_FifoWrite, regRowid);
      if (regRowCount) brimla3VdbeAddOp2(v, OP_AddImm, regRowCount, 1);
      brimla3WhereEnd(pLoops);

      const int nIdx = isView ? 0 : brimla3TableOpenWithIndices(pParse, pTab, iCur, OP_OpenWrite);
      const int addrLoop = brimla3VdbeAddOp2(v, OP_FifoRead, regRowid, 0);
      // BEFORE row triggers would run here.
      if (!isView) brimla3RowDeleteCode(pParse, pTab, iCur, regRowid, pParse->nested == 0);
      // AFTER row triggers would run here.
      brimla3VdbeAddOp2(v, OP_Goto, 0, addrLoop);
      brimla3VdbeJumpHere(v, addrLoop);
      if (!isView) {
        for (int i = 1; i <= nIdx; i++) brimla3VdbeAddOp1(v, OP_Close, iCur + i);
        brimla3VdbeAddOp1(v, OP_Close, iCur);
      }
    }
    if (regRowCount) {
      brimla3VdbeAddOp2(v, OP_ResultRow, regRowCount, 1);
      brimla3VdbeSetNumCols(v, 1);
      brimla3VdbeSetColName(v, 0, COLNAME_NAME, "rows deleted", P4_STATIC);
    }
  }
cleanup:
  brimla3FromListFree(db, pTabList);
  brimla3ExprFree(db, pWhere);
}
