// INSERT and REPLACE: rows from a VALUES list, from a SELECT, or DEFAULT
// VALUES, with an optional column list and conflict algorithm.
//
// Program shape with a SELECT: the SELECT calls the insertion code as a
// subroutine for each of its rows. When the SELECT reads the target table
// (or one of its indices), its rows are first collected in an ephemeral
// table and inserted from there afterwards, so that the statement never
// reads rows it has itself written.
//
//        Goto init
//   sel: <SELECT, Gosub ins per row>       (ephemeral case: ins stores the
//        Goto cleanup                       row and returns; init opens the
//   ins: <row into ephemeral>, Return       ephemeral table and runs sel)
//   init: OpenEphemeral / open target ...
//        <loop over the rows: checks, insertion>
//   cleanup: close, AUTOINCREMENT end, count row
#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/trigger.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

namespace {

// 1 when the instructions from addrStart on open the table or one of its
// indices for reading (the SELECT reads what the INSERT writes).
int selectReadsTable(Statement *v, int addrStart, int iDb, TableDef *pTab) {
  const int addrEnd = brimla3VdbeCurrentAddr(v);
  for (int i = addrStart; i < addrEnd; i++) {
    const Instruction *pOp = brimla3VdbeGetOp(v, i);
    if (!pOp) break;
    if (pOp->opcode == OP_VOpen && pTab->isVirtual && pOp->p4.p == pTab->pVtab) return 1;
    if (pOp->opcode != OP_OpenRead || pOp->p3 != iDb) continue;
    if (pOp->p2 == pTab->tnum) return 1;
    for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
      if (pOp->p2 == pIdx->tnum) return 1;
    }
  }
  return 0;
}

// Where the values of one row come from.
struct RowSource {
  ExprList *pList = nullptr;  // VALUES, or null
  int useTempTable = 0;       // rows are read from cursor srcTab
  int srcTab = -1;
  int regFromSelect = 0;      // SELECT subroutine: first register of the row (0: none)
  int nColumn = 0;            // values per row
};

// Maps the column list onto the table; answers the position in the list of
// the value that is the rowid (-1 when none), or -2 after an error.
int mapColumnList(ParseContext *pParse, FromList *pTabList, TableDef *pTab, NameList *pColumn) {
  int keyColumn = -1;
  for (int i = 0; i < pColumn->nId; i++) pColumn->a[i].idx = -1;
  for (int i = 0; i < pColumn->nId; i++) {
    const char *zName = pColumn->a[i].zName;
    int j = 0;
    for (; j < pTab->nCol; j++) {
      if (brimla3StrICmp(zName, pTab->aCol[j].zName) == 0) {
        pColumn->a[i].idx = j;
        if (j == pTab->iPKey) keyColumn = i;
        break;
      }
    }
    if (j >= pTab->nCol) {
      if (brimla3IsRowidAlias(zName)) {
        keyColumn = i;
      } else {
        pParse->checkSchema = 1;
        brimla3ReportCompileError(pParse, "table %S has no column named %s", pTabList, 0, zName);
        return -2;
      }
    }
  }
  return keyColumn;
}

// Value j of the current row into register iReg.
void codeSourceValue(ParseContext *pParse, const RowSource &src, int j, int iReg) {
  Statement *v = pParse->pVdbe;
  if (src.useTempTable) {
    brimla3VdbeAddOp3(v, OP_Column, src.srcTab, j, iReg);
  } else if (src.regFromSelect) {
    brimla3VdbeAddOp2(v, OP_SCopy, src.regFromSelect + j, iReg);
  } else {
    brimla3CodeExprInto(pParse, src.pList->a[j].pExpr, iReg);
  }
}

// The rowid of the row into regRowid. Answers 1 when the rowid is new and
// therefore probably larger than every existing one (append hint).
int codeRowid(ParseContext *pParse, const RowSource &src, int keyColumn, int baseCur,
              int regRowid, int memAutoinc) {
  Statement *v = pParse->pVdbe;
  if (keyColumn < 0) {
    brimla3VdbeAddOp3(v, OP_NewRowid, baseCur, regRowid, memAutoinc);
    return 1;
  }
  codeSourceValue(pParse, src, keyColumn, regRowid);
  // A literal NULL rowid: its Null instruction becomes the rowid allocation.
  // Only a bare NULL qualifies; a CASE ending in an ELSE NULL also emits a
  // Null last, but its other branches must still be checked.
  if (src.pList && !src.useTempTable && src.pList->a[keyColumn].pExpr &&
      src.pList->a[keyColumn].pExpr->op == TK_NULL) {
    Instruction *pOp = brimla3VdbeGetOp(v, brimla3VdbeCurrentAddr(v) - 1);
    if (pOp && pOp->opcode == OP_Null && pOp->p2 == regRowid) {
      pOp->opcode = OP_NewRowid;
      pOp->p1 = baseCur;
      pOp->p3 = memAutoinc;
      return 1;
    }
  }
  const int addr = brimla3VdbeAddOp1(v, OP_NotNull, regRowid);
  brimla3VdbeAddOp3(v, OP_NewRowid, baseCur, regRowid, memAutoinc);
  brimla3VdbeJumpHere(v, addr);
  brimla3VdbeAddOp2(v, OP_MustBeInt, regRowid, 0);
  return 0;
}

// Every column of the row into the register block after regRowid.
void codeColumns(ParseContext *pParse, TableDef *pTab, const RowSource &src, NameList *pColumn,
                 int regRowid, int defaultsReady) {
  Statement *v = pParse->pVdbe;
  for (int i = 0; i < pTab->nCol; i++) {
    const int iRegStore = regRowid + 1 + i;
    if (i == pTab->iPKey) {
      brimla3VdbeAddOp2(v, OP_Null, 0, iRegStore);
      continue;
    }
    int j = i;
    if (pColumn) {
      for (j = 0; j < pColumn->nId && pColumn->a[j].idx != i; j++) {
      }
    }
    if (src.nColumn == 0 || (pColumn && j >= pColumn->nId)) {
      if (!defaultsReady) brimla3CodeExprInto(pParse, pTab->aCol[i].pDflt, iRegStore);
    } else {
      codeSourceValue(pParse, src, j, iRegStore);
    }
  }
}

// The NEW row for BEFORE (and INSTEAD OF) triggers, into the pseudo table
// newIdx. Its rowid is -1 when the rowid is not known before the insertion.
// Values from a VALUES list are computed once here and kept in registers
// that the insertion itself reads again; so are the DEFAULT values, which
// go straight into the insertion's register block after regBlock (its
// rowid register), where codeColumns leaves them.
void codeNewRowForTriggers(ParseContext *pParse, TableDef *pTab, const RowSource &src,
                           NameList *pColumn, int keyColumn, int newIdx, int isView,
                           int regBlock) {
  Statement *v = pParse->pVdbe;
  const int regRowid = brimla3TempRegTake(pParse);
  if (keyColumn < 0) {
    brimla3VdbeAddOp2(v, OP_Integer, -1, regRowid);
  } else {
    // A NULL rowid is chosen only by the insertion, whether it comes from a
    // VALUES list or from a SELECT's temporary table. A VALUES expression is
    // computed once: the insertion reads the saved value, so that a
    // trigger sees the very rowid that is stored (random() and the like).
    if (src.useTempTable) {
      brimla3VdbeAddOp3(v, OP_Column, src.srcTab, keyColumn, regRowid);
    } else {
      brimla3CodeExprCached(pParse, src.pList->a[keyColumn].pExpr, regRowid);
    }
    const int addr = brimla3VdbeAddOp1(v, OP_NotNull, regRowid);
    brimla3VdbeAddOp2(v, OP_Integer, -1, regRowid);
    brimla3VdbeJumpHere(v, addr);
    brimla3VdbeAddOp2(v, OP_MustBeInt, regRowid, 0);
  }
  const int regCols = brimla3TempRangeTake(pParse, pTab->nCol);
  for (int i = 0; i < pTab->nCol; i++) {
    int j = i;
    if (pColumn) {
      for (j = 0; j < pColumn->nId && pColumn->a[j].idx != i; j++) {
      }
    }
    if (src.nColumn == 0 || (pColumn && j >= pColumn->nId)) {
      if (i == pTab->iPKey) {
        brimla3VdbeAddOp2(v, OP_Null, 0, regCols + i);
      } else {
        brimla3CodeExprInto(pParse, pTab->aCol[i].pDflt, regBlock + 1 + i);
        brimla3VdbeAddOp2(v, OP_Copy, regBlock + 1 + i, regCols + i);
      }
    } else if (src.useTempTable) {
      brimla3VdbeAddOp3(v, OP_Column, src.srcTab, j, regCols + i);
    } else if (i == pTab->iPKey) {
      // Read as the rowid; the insertion still sees the value's own tree.
      brimla3VdbeAddOp2(v, OP_Null, 0, regCols + i);
    } else {
      brimla3CodeExprCached(pParse, src.pList->a[j].pExpr, regCols + i);
    }
  }
  const int regRec = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp3(v, OP_MakeRecord, regCols, pTab->nCol, regRec);
  // A view's values reach its triggers exactly as given.
  if (!isView) brimla3TableAffinityAttach(v, pTab);
  brimla3VdbeAddOp3(v, OP_Insert, newIdx, regRec, regRowid);
  brimla3TempRegGive(pParse, regRec);
  brimla3TempRangeGive(pParse, regCols, pTab->nCol);
  brimla3TempRegGive(pParse, regRowid);
}

// The row of an INSERT into a virtual table, handed to its module's update
// method: NULL old rowid, the rowid (NULL: the module chooses), then every
// column. Without a column list the values fill the visible columns in
// order and hidden columns take their DEFAULT.
void codeVirtualRow(ParseContext *pParse, TableDef *pTab, const RowSource &src,
                    NameList *pColumn, int keyColumn, int regRowid) {
  Statement *v = pParse->pVdbe;
  brimla3VdbeAddOp2(v, OP_Null, 0, regRowid - 1);
  if (keyColumn >= 0) {
    codeSourceValue(pParse, src, keyColumn, regRowid);
    const int addr = brimla3VdbeAddOp1(v, OP_IsNull, regRowid);
    brimla3VdbeAddOp2(v, OP_MustBeInt, regRowid, 0);
    brimla3VdbeJumpHere(v, addr);
  } else {
    brimla3VdbeAddOp2(v, OP_Null, 0, regRowid);
  }
  int iVisible = 0;
  for (int i = 0; i < pTab->nCol; i++) {
    const int iRegStore = regRowid + 1 + i;
    int j = -1;
    if (pColumn) {
      for (int k = 0; k < pColumn->nId; k++) {
        if (pColumn->a[k].idx == i) j = k;
      }
    } else if (!pTab->aCol[i].isHidden) {
      j = iVisible++;
    }
    if (src.nColumn == 0 || j < 0) {
      brimla3CodeExprInto(pParse, pTab->aCol[i].pDflt, iRegStore);
    } else {
      codeSourceValue(pParse, src, j, iRegStore);
    }
  }
  brimla3VdbeAddOp4(v, OP_VUpdate, 1, pTab->nCol + 2, regRowid - 1, (const char *)pTab->pVtab,
                    P4_VTAB);
  if (!pParse->nested) brimla3VdbeChangeP5(v, COUNT_CHANGE);
}

// A REPLACE may remove rows before a later check of the same row fails:
// the removals must then be undone with the statement, which needs a
// statement journal even for a single row.
int mayReplace(const TableDef *pTab, int onError) {
  if (onError == ON_ERROR_REPLACE) return 1;
  if (onError != ON_ERROR_DEFAULT) return 0;
  if (pTab->keyConf == ON_ERROR_REPLACE) return 1;
  for (const IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
    if (pIdx->onError == ON_ERROR_REPLACE) return 1;
  }
  return 0;
}

}  // namespace

void brimla3InsertCompile(ParseContext *pParse, FromList *pTabList, ExprList *pList,
                          SelectStmt *pSelect, NameList *pColumn, int onError) {
  Connection *db = pParse->db;
  int *aRegIdx = nullptr;
  RowSource src;
  src.pList = pList;
  if (pParse->nErr || !db || db->mallocFailed || !pTabList || pTabList->nSrc < 1) goto cleanup;
  {
    FromItem *pItem = &pTabList->a[0];
    TableDef *pTab = brimla3TableLocate(pParse, 0, pItem->zName, pItem->zDatabase);
    if (!pTab) goto cleanup;
    const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
    // A view can only be changed through its INSTEAD OF triggers.
    const int triggers = brimla3TriggersExist(pParse, pTab, TK_INSERT, nullptr);
    const int hasTriggers = triggers != 0;
    const int isView = pTab->pSelect != nullptr;
    if (pTab->isVirtual ? brimla3VtabWriteCheck(pParse, pTab)
                        : brimla3TableWriteCheck(pParse, pTab, hasTriggers)) {
      goto cleanup;
    }
    if (brimla3AuthCheck(pParse, 18, pTab->zName, nullptr, db->dbSlots[iDb].zName)) {
      goto cleanup;
    }
    if (brimla3ViewColumns(pParse, pTab)) goto cleanup;
    Statement *v = brimla3ProgramGet(pParse);
    if (!v) goto cleanup;
    if (!pParse->nested) brimla3VdbeCountChanges(v);
    brimla3BeginWrite(pParse, pSelect || hasTriggers || mayReplace(pTab, onError), iDb);
    if (pTab->isVirtual) brimla3VtabCodeBegin(pParse, pTab);

    const int newIdx = hasTriggers ? pParse->nTab++ : -1;

    if (!pColumn && !hasTriggers &&
        brimla3InsertTransfer(pParse, pTab, pSelect, onError, iDb)) {
      goto cleanup;
    }

    // The bookkeeping cursor keeps its own number: it is opened again after
    // the rows, when the SELECT's cursors have been handed out.
    const int autoincCur = pTab->autoInc ? pParse->nTab++ : -1;
    const int memAutoinc = brimla3AutoincBegin(pParse, iDb, pTab, autoincCur);

    // ---- The source of the rows ----
    int addrSelectLoop = -1, labelInsertBlock = -1, labelCleanup = -1;
    if (pSelect) {
      const int addrInit = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);
      addrSelectLoop = brimla3VdbeCurrentAddr(v);
      labelInsertBlock = brimla3VdbeMakeLabel(v);
      SelectDest dest = {DEST_SUBROUTINE, 0, labelInsertBlock, 0};
      if (brimla3SelectCompile(pParse, pSelect, &dest, nullptr, 0, nullptr, nullptr) ||
          pParse->nErr || db->mallocFailed) {
        goto cleanup;
      }
      src.regFromSelect = dest.iMem;
      labelCleanup = brimla3VdbeMakeLabel(v);
      brimla3VdbeAddOp2(v, OP_Goto, 0, labelCleanup);
      src.nColumn = pSelect->pEList ? pSelect->pEList->nExpr : 0;
      if (hasTriggers || selectReadsTable(v, addrSelectLoop, iDb, pTab)) {
        src.useTempTable = 1;
        src.srcTab = pParse->nTab++;
        const int regRec = brimla3TempRegTake(pParse);
        const int regTmpRowid = brimla3TempRegTake(pParse);
        brimla3VdbeResolveLabel(v, labelInsertBlock);
        brimla3VdbeAddOp3(v, OP_MakeRecord, src.regFromSelect, src.nColumn, regRec);
        brimla3VdbeAddOp2(v, OP_NewRowid, src.srcTab, regTmpRowid);
        brimla3VdbeAddOp3(v, OP_Insert, src.srcTab, regRec, regTmpRowid);
        brimla3VdbeAddOp2(v, OP_Return, 0, 0);
        brimla3TempRegGive(pParse, regRec);
        brimla3TempRegGive(pParse, regTmpRowid);
        brimla3VdbeJumpHere(v, addrInit);
        brimla3VdbeAddOp2(v, OP_OpenEphemeral, src.srcTab, src.nColumn);
        brimla3VdbeAddOp2(v, OP_Goto, 0, addrSelectLoop);
        brimla3VdbeResolveLabel(v, labelCleanup);
        src.regFromSelect = 0;
      } else {
        brimla3VdbeJumpHere(v, addrInit);
      }
    } else if (pList) {
      NameContext sNC = {};
      sNC.pParse = pParse;
      src.nColumn = pList->nExpr;
      if (brimla3ResolveExprList(&sNC, pList)) goto cleanup;
    }

    // ---- The columns the values go to ----
    int nVisible = pTab->nCol;
    for (int i = 0; i < pTab->nCol; i++) nVisible -= pTab->aCol[i].isHidden ? 1 : 0;
    if (!pColumn && src.nColumn && src.nColumn != nVisible) {
      pParse->checkSchema = 1;  // the table may have gained columns meanwhile
      brimla3ReportCompileError(pParse, "table %S has %d columns but %d values were supplied",
                                pTabList, 0, nVisible, src.nColumn);
      goto cleanup;
    }
    if (pColumn && src.nColumn != pColumn->nId) {
      brimla3ReportCompileError(pParse, "%d values for %d columns", src.nColumn, pColumn->nId);
      goto cleanup;
    }
    int keyColumn = pTab->iPKey;
    if (pColumn) {
      keyColumn = mapColumnList(pParse, pTabList, pTab, pColumn);
      if (keyColumn == -2) goto cleanup;
    } else if (src.nColumn == 0) {
      keyColumn = -1;
    }

    if (hasTriggers) {
      brimla3VdbeAddOp2(v, OP_OpenPseudo, newIdx, 0);
      brimla3VdbeAddOp2(v, OP_SetNumColumns, newIdx, pTab->nCol);
    }
    int regRowCount = 0;
    if ((db->flags & CONN_COUNT_ROWS) && !pParse->nested && !pParse->pTriggerStack) {
      regRowCount = ++pParse->nMem;
      brimla3VdbeAddOp2(v, OP_Integer, 0, regRowCount);
    }

    const int baseCur = pParse->nTab;
    int nIdx = 0;
    if (!isView) {
      nIdx = brimla3TableOpenWithIndices(pParse, pTab, baseCur, OP_OpenWrite);
      aRegIdx = (int *)brimla3DbMallocRaw(db, (int)sizeof(int) * (nIdx + 1));
      if (!aRegIdx) goto cleanup;
      for (int i = 0; i < nIdx; i++) aRegIdx[i] = ++pParse->nMem;
    }

    // ---- Loop head ----
    int labelBreak = -1, addrCont = -1;
    if (src.useTempTable) {
      labelBreak = brimla3VdbeMakeLabel(v);
      brimla3VdbeAddOp2(v, OP_Rewind, src.srcTab, labelBreak);
      addrCont = brimla3VdbeCurrentAddr(v);
    } else if (pSelect) {
      brimla3VdbeAddOp2(v, OP_Goto, 0, addrSelectLoop);
      brimla3VdbeResolveLabel(v, labelInsertBlock);
    }
    // A virtual table's block starts one register earlier, with the NULL
    // old rowid its module's update expects.
    const int isVirtual = pTab->isVirtual;
    const int regRowid = pParse->nMem + 1 + isVirtual;
    pParse->nMem += pTab->nCol + 1 + isVirtual;
    const int endOfLoop = brimla3VdbeMakeLabel(v);

    if (triggers & TRIGGER_BEFORE) {
      codeNewRowForTriggers(pParse, pTab, src, pColumn, keyColumn, newIdx, isView, regRowid);
      if (brimla3CodeRowTrigger(pParse, TK_INSERT, nullptr, TRIGGER_BEFORE, pTab, newIdx, -1,
                                onError, endOfLoop, nullptr, nullptr)) {
        goto cleanup;
      }
    }

    if (isVirtual) {
      codeVirtualRow(pParse, pTab, src, pColumn, keyColumn, regRowid);
    } else if (!isView) {
      const int appendFlag =
          codeRowid(pParse, src, keyColumn, baseCur, regRowid, memAutoinc);
      if (memAutoinc) brimla3VdbeAddOp2(v, OP_MemMax, memAutoinc, regRowid);
      codeColumns(pParse, pTab, src, pColumn, regRowid, (triggers & TRIGGER_BEFORE) != 0);
      brimla3ConstraintsCode(pParse, pTab, baseCur, regRowid, aRegIdx, keyColumn >= 0, 0,
                             onError, endOfLoop);
      brimla3RowInsertFinish(pParse, pTab, baseCur, regRowid, aRegIdx, 0,
                             (triggers & TRIGGER_AFTER) ? newIdx : -1, appendFlag);
    }
    if (regRowCount) brimla3VdbeAddOp2(v, OP_AddImm, regRowCount, 1);

    if ((triggers & TRIGGER_AFTER) &&
        brimla3CodeRowTrigger(pParse, TK_INSERT, nullptr, TRIGGER_AFTER, pTab, newIdx, -1,
                              onError, endOfLoop, nullptr, nullptr)) {
      goto cleanup;
    }

    brimla3VdbeResolveLabel(v, endOfLoop);
    if (src.useTempTable) {
      brimla3VdbeAddOp2(v, OP_Next, src.srcTab, addrCont);
      brimla3VdbeResolveLabel(v, labelBreak);
      brimla3VdbeAddOp1(v, OP_Close, src.srcTab);
    } else if (pSelect) {
      brimla3VdbeAddOp2(v, OP_Return, 0, 0);
      brimla3VdbeResolveLabel(v, labelCleanup);
    }
    if (!isView) brimla3TableCursorsClose(v, baseCur, nIdx);
    brimla3AutoincEnd(pParse, iDb, pTab, autoincCur, memAutoinc);
    if (regRowCount) brimla3ChangeCountRow(v, regRowCount, "rows inserted");
  }

cleanup:
  brimla3_free(aRegIdx);
  brimla3FromListFree(db, pTabList);
  brimla3ExprListFree(db, pList);
  brimla3SelectStmtFree(db, pSelect);
  brimla3NameListFree(db, pColumn);
}
