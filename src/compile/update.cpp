// UPDATE: the rowids of the matching rows are collected first; each row is
// then read, its new values computed into a register block (old rowid, new
// rowid, columns), checked, its old index entries removed and the new row
// written. Only the indices that hold a changed column are touched, unless
// the rowid changes (then all are).
#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/trigger.h"
#include "compile/where.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

namespace {

// What the SET list changes: aXRef[column] = position in the list, or -1.
struct ChangeMap {
  int *aXRef = nullptr;
  int chngRowid = 0;
  ExprNode *pRowidExpr = nullptr;
};

// Answers 0, or 1 after an error (reported).
int mapChanges(ParseContext *pParse, TableDef *pTab, ExprList *pChanges, NameContext *pNC,
               ChangeMap *pMap) {
  for (int j = 0; j < pTab->nCol; j++) pMap->aXRef[j] = -1;
  for (int i = 0; i < pChanges->nExpr; i++) {
    if (brimla3ResolveExpr(pNC, pChanges->a[i].pExpr)) return 1;
    const char *zName = pChanges->a[i].zName;
    int j = 0;
    for (; j < pTab->nCol; j++) {
      if (brimla3StrICmp(pTab->aCol[j].zName, zName) == 0) break;
    }
    if (j < pTab->nCol) {
      if (j == pTab->iPKey) {
        pMap->chngRowid = 1;
        pMap->pRowidExpr = pChanges->a[i].pExpr;
      }
      pMap->aXRef[j] = i;
      continue;
    }
    if (!brimla3IsRowidAlias(zName)) {
      pParse->checkSchema = 1;
      brimla3ReportCompileError(pParse, "no such column: %s", zName);
      return 1;
    }
    pMap->chngRowid = 1;
    pMap->pRowidExpr = pChanges->a[i].pExpr;
  }
  return 0;
}

// One key register per index that the change reaches (all of them when the
// rowid changes), 0 for the others.
void allocIndexKeys(ParseContext *pParse, TableDef *pTab, const ChangeMap &map, int *aRegIdx) {
  int i = 0;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext, i++) {
    int touched = map.chngRowid;
    for (int k = 0; !touched && k < pIdx->nColumn; k++) {
      touched = map.aXRef[pIdx->aiColumn[k]] >= 0;
    }
    aRegIdx[i] = touched ? ++pParse->nMem : 0;
  }
}

// The new row into the block at regNewRowid (the old rowid is in the
// register before it; the table cursor stands on the row).
void codeNewRow(ParseContext *pParse, TableDef *pTab, ExprList *pChanges, const ChangeMap &map,
                int iCur, int regNewRowid) {
  Statement *v = pParse->pVdbe;
  if (map.chngRowid) {
    brimla3CodeExprInto(pParse, map.pRowidExpr, regNewRowid);
    brimla3VdbeAddOp2(v, OP_MustBeInt, regNewRowid, 0);
  } else {
    brimla3VdbeAddOp2(v, OP_SCopy, regNewRowid - 1, regNewRowid);
  }
  for (int i = 0; i < pTab->nCol; i++) {
    const int reg = regNewRowid + 1 + i;
    if (i == pTab->iPKey) {
      brimla3VdbeAddOp2(v, OP_Null, 0, reg);
    } else if (map.aXRef[i] < 0) {
      brimla3VdbeAddOp3(v, OP_Column, iCur, i, reg);
      brimla3ColumnDefaultAttach(v, pTab, i);
    } else {
      brimla3CodeExprInto(pParse, pChanges->a[map.aXRef[i]].pExpr, reg);
    }
  }
}

// Opens the table and the index cursors the update needs: every index when
// a REPLACE may delete other rows (with all their entries), else those with
// a key register.
void openForUpdate(ParseContext *pParse, TableDef *pTab, int iCur, int iDb, int onError,
                   const int *aRegIdx) {
  Statement *v = pParse->pVdbe;
  int openAll = onError == ON_ERROR_REPLACE;
  for (IndexDef *pIdx = pTab->pIndex; pIdx && !openAll; pIdx = pIdx->pNext) {
    openAll = pIdx->onError == ON_ERROR_REPLACE;
  }
  brimla3TableOpen(pParse, iCur, iDb, pTab, OP_OpenWrite);
  int i = 0;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext, i++) {
    if (!openAll && aRegIdx[i] == 0) continue;
    brimla3VdbeAddOp4(v, OP_OpenWrite, iCur + i + 1, pIdx->tnum, iDb,
                      (const char *)brimla3IndexKeyInfo(pParse, pIdx), P4_KEYINFO_HANDOFF);
  }
}

// Opens the NEW and OLD pseudo tables and compiles both programs. Answers
// 0, or 1 after an error.
int codeTriggersOutOfLine(ParseContext *pParse, TableDef *pTab, ExprList *pChanges,
                          int onError, int newIdx, int oldIdx, RowTriggerPrograms *pTrig) {
  Statement *v = pParse->pVdbe;
  brimla3VdbeAddOp2(v, OP_OpenPseudo, oldIdx, 0);
  brimla3VdbeAddOp2(v, OP_SetNumColumns, oldIdx, pTab->nCol);
  brimla3VdbeAddOp2(v, OP_OpenPseudo, newIdx, 0);
  brimla3VdbeAddOp2(v, OP_SetNumColumns, newIdx, pTab->nCol);
  return brimla3CodeRowTriggersOutOfLine(pParse, TK_UPDATE, pChanges, pTab, newIdx, oldIdx,
                                         onError, pTrig);
}

// The OLD row (its data, or NULL data when no trigger reads OLD columns)
// and the NEW row (the columns the triggers read; others NULL) into the
// pseudo tables; the table cursor stands on the row. Changed values are
// computed once and kept in registers that the update itself reads again.
void codeTriggerRows(ParseContext *pParse, TableDef *pTab, ExprList *pChanges,
                     const ChangeMap &map, int iCur, int oldIdx, int newIdx,
                     const RowTriggerPrograms &trig, int isView) {
  Statement *v = pParse->pVdbe;
  const int regRowid = brimla3TempRegTake(pParse);
  const int regRow = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp2(v, OP_Rowid, iCur, regRowid);
  if (trig.oldMask) {
    brimla3VdbeAddOp2(v, OP_RowData, iCur, regRow);
  } else {
    brimla3VdbeAddOp2(v, OP_Null, 0, regRow);
  }
  brimla3VdbeAddOp3(v, OP_Insert, oldIdx, regRow, regRowid);

  if (map.chngRowid) brimla3CodeExprCached(pParse, map.pRowidExpr, regRowid);
  const int regCols = brimla3TempRangeTake(pParse, pTab->nCol);
  for (int i = 0; i < pTab->nCol; i++) {
    const int reg = regCols + i;
    const int used = i >= 32 || (trig.newMask & ((uint32_t)1 << i));
    if (i == pTab->iPKey || !used) {
      brimla3VdbeAddOp2(v, OP_Null, 0, reg);
    } else if (map.aXRef[i] < 0) {
      brimla3VdbeAddOp3(v, OP_Column, iCur, i, reg);
      brimla3ColumnDefaultAttach(v, pTab, i);
    } else {
      brimla3CodeExprCached(pParse, pChanges->a[map.aXRef[i]].pExpr, reg);
    }
  }
  brimla3VdbeAddOp3(v, OP_MakeRecord, regCols, pTab->nCol, regRow);
  if (!isView) brimla3TableAffinityAttach(v, pTab);
  brimla3TempRangeGive(pParse, regCols, pTab->nCol);
  brimla3VdbeAddOp3(v, OP_Insert, newIdx, regRow, regRowid);
  brimla3TempRegGive(pParse, regRow);
  brimla3TempRegGive(pParse, regRowid);
}

}  // namespace

void brimla3UpdateCompile(ParseContext *pParse, FromList *pTabList, ExprList *pChanges,
                          ExprNode *pWhere, int onError) {
  Connection *db = pParse->db;
  ChangeMap map;
  int *aRegIdx = nullptr;
  if (pParse->nErr || !db || db->mallocFailed || !pTabList || pTabList->nSrc < 1 || !pChanges) {
    goto cleanup;
  }
  {
    FromItem *pItem = &pTabList->a[0];
    TableDef *pTab = brimla3TableLocate(pParse, 0, pItem->zName, pItem->zDatabase);
    if (!pTab) goto cleanup;
    pTab->nRef++;
    pItem->pTab = pTab;
    // Only triggers whose column list meets the changed columns count; a
    // view can only be changed through its INSTEAD OF triggers.
    const int triggers = brimla3TriggersExist(pParse, pTab, TK_UPDATE, pChanges);
    const int hasTriggers = triggers != 0;
    const int isView = pTab->pSelect != nullptr;
    if (pTab->isVirtual ? brimla3VtabWriteCheck(pParse, pTab)
                        : brimla3TableWriteCheck(pParse, pTab, hasTriggers)) {
      goto cleanup;
    }
    if (brimla3ViewColumns(pParse, pTab)) goto cleanup;
    if (pTab->isVirtual) {
      brimla3VtabUpdateCompile(pParse, pTabList, pTab, pChanges, pWhere);
      goto cleanup;
    }
    const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);

    map.aXRef = (int *)brimla3DbMallocRaw(db, (int)sizeof(int) * (pTab->nCol + 1));
    int nIdx = 0;
    for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) nIdx++;
    aRegIdx = (int *)brimla3DbMallocRaw(db, (int)sizeof(int) * (nIdx + 1));
    if (!map.aXRef || !aRegIdx) goto cleanup;

    const int newIdx = hasTriggers ? pParse->nTab++ : -1;
    const int oldIdx = hasTriggers ? pParse->nTab++ : -1;
    const int iCur = pItem->iCursor = pParse->nTab++;
    pParse->nTab += nIdx;
    NameContext sNC = {};
    sNC.pParse = pParse;
    sNC.pSrcList = pTabList;
    if (mapChanges(pParse, pTab, pChanges, &sNC, &map)) goto cleanup;
    // Per changed column: a denial ends compilation, ignore leaves the
    // column unchanged.
    for (int j = 0; j < pTab->nCol; j++) {
      if (map.aXRef[j] < 0) continue;
      const int auth =
          brimla3AuthCheck(pParse, 23, pTab->zName, pTab->aCol[j].zName, db->dbSlots[iDb].zName);
      if (auth == BRIMLA_IGNORE) {
        map.aXRef[j] = -1;
        if (j == pTab->iPKey) {
          map.chngRowid = 0;
          map.pRowidExpr = nullptr;
        }
      } else if (auth != BRIMLA_OK) {
        goto cleanup;
      }
    }
    allocIndexKeys(pParse, pTab, map, aRegIdx);
    if (brimla3ResolveExpr(&sNC, pWhere)) goto cleanup;

    Statement *v = brimla3ProgramGet(pParse);
    if (!v) goto cleanup;
    if (!pParse->nested) brimla3VdbeCountChanges(v);
    brimla3BeginWrite(pParse, 1, iDb);

    // Register block: old rowid, new rowid, the columns.
    const int regOldRowid = pParse->nMem + 1;
    const int regNewRowid = regOldRowid + 1;
    pParse->nMem += pTab->nCol + 2;

    AuthContext authCtx;
    brimla3AuthContextPush(isView ? pParse : nullptr, &authCtx, pTab->zName);
    RowTriggerPrograms trig;
    if (hasTriggers && codeTriggersOutOfLine(pParse, pTab, pChanges, onError, newIdx, oldIdx,
                                             &trig)) {
      brimla3AuthContextPop(&authCtx);
      goto cleanup;
    }
    if (isView) {
      const uint32_t mask = trig.oldMask | trig.newMask |
                            brimla3CursorColumnsUsed(pWhere, pChanges, iCur);
      brimla3ViewMaterialize(pParse, pTab, mask, iCur);
    }
    brimla3AuthContextPop(&authCtx);

    LoopSet *pLoops = brimla3WhereBegin(pParse, pTabList, pWhere, nullptr, 0);
    if (!pLoops) goto cleanup;
    brimla3VdbeAddOp2(v, OP_Rowid, iCur, regOldRowid);
    brimla3VdbeAddOp1(v, OP_FifoWrite, regOldRowid);
    brimla3WhereEnd(pLoops);

    int regRowCount = 0;
    if ((db->flags & CONN_COUNT_ROWS) && !pParse->nested && !pParse->pTriggerStack) {
      regRowCount = ++pParse->nMem;
      brimla3VdbeAddOp2(v, OP_Integer, 0, regRowCount);
    }
    if (!isView) openForUpdate(pParse, pTab, iCur, iDb, onError, aRegIdx);

    // RAISE(IGNORE) in a BEFORE trigger abandons the row: on to the next.
    if (hasTriggers) brimla3VdbeResolveLabel(v, trig.labelIgnore);
    const int addrTop = brimla3VdbeAddOp2(v, OP_FifoRead, regOldRowid, 0);
    if (hasTriggers) {
      brimla3VdbeAddOp3(v, OP_NotExists, iCur, addrTop, regOldRowid);
      codeTriggerRows(pParse, pTab, pChanges, map, iCur, oldIdx, newIdx, trig, isView);
      // Into the BEFORE triggers, whose closing Goto comes back here.
      brimla3VdbeAddOp2(v, OP_Goto, 0, trig.addrBeginBefore);
      brimla3VdbeJumpHere(v, trig.addrEndBefore);
    }
    if (!isView) {
      brimla3VdbeAddOp3(v, OP_NotExists, iCur, addrTop, regOldRowid);
      codeNewRow(pParse, pTab, pChanges, map, iCur, regNewRowid);
      brimla3ConstraintsCode(pParse, pTab, iCur, regNewRowid, aRegIdx, map.chngRowid, 1, onError,
                             addrTop);
      // The checks may have moved the cursor (or deleted the row as a
      // REPLACE victim of an earlier row's change).
      const int addrGone = brimla3VdbeAddOp3(v, OP_NotExists, iCur, 0, regOldRowid);
      brimla3RowIndexDeleteCode(pParse, pTab, iCur, aRegIdx);
      if (map.chngRowid) brimla3VdbeAddOp2(v, OP_Delete, iCur, 0);
      brimla3VdbeJumpHere(v, addrGone);
      brimla3RowInsertFinish(pParse, pTab, iCur, regNewRowid, aRegIdx, 1, -1, 0);
    }
    if (regRowCount) brimla3VdbeAddOp2(v, OP_AddImm, regRowCount, 1);
    if (hasTriggers) {
      brimla3VdbeAddOp2(v, OP_Goto, 0, trig.addrBeginAfter);
      brimla3VdbeJumpHere(v, trig.addrEndAfter);
    }
    brimla3VdbeAddOp2(v, OP_Goto, 0, addrTop);
    brimla3VdbeJumpHere(v, addrTop);
    if (!isView) brimla3TableCursorsClose(v, iCur, nIdx);
    if (regRowCount) brimla3ChangeCountRow(v, regRowCount, "rows updated");
  }
cleanup:
  brimla3_free(map.aXRef);
  brimla3_free(aRegIdx);
  brimla3FromListFree(db, pTabList);
  brimla3ExprListFree(db, pChanges);
  brimla3ExprFree(db, pWhere);
}
