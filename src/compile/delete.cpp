// DELETE: the whole-table shortcut, and the general form that collects the
// rowids of the matching rows first and deletes them afterwards (never
// during the scan, whose cursor the deletions would disturb).
#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/trigger.h"
#include "compile/where.h"
#include "util/mem.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

namespace {

// Empties the table and its indices without visiting the rows one by one.
// The table's Clear (P3 = 1) counts the entries it frees as changes, so that
// changes() reports the deleted rows; index clears count nothing.
void clearWholeTable(ParseContext *pParse, TableDef *pTab, int iDb) {
  Statement *v = pParse->pVdbe;
  // The lock argument 1 asks for a write lock; the in-place IN reads pass 0.
  brimla3TableLock(pParse, iDb, pTab->tnum, 1, pTab->zName);
  brimla3VdbeAddOp3(v, OP_Clear, pTab->tnum, iDb, pParse->nested ? 0 : 1);
  if (!pParse->nested) brimla3VdbeChangeP4(v, -1, pTab->zName, P4_STATIC);
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
    brimla3VdbeAddOp2(v, OP_Clear, pIdx->tnum, iDb);
  }
}

// Emits a full scan that adds 1 to regRowCount per row. With three rows, Next jumps back twice and
// the register ends at 3; on an empty table Rewind jumps straight to the Close and it stays 0. The
// code must run before the Clear, which leaves nothing to count.
void countRows(ParseContext *pParse, TableDef *pTab, int iCur, int iDb, int regRowCount) {
  Statement *v = pParse->pVdbe;
  brimla3TableOpen(pParse, iCur, iDb, pTab, OP_OpenRead);
  const int addrEmpty = brimla3VdbeAddOp2(v, OP_Rewind, iCur, 0);
  const int addrTop = brimla3VdbeAddOp2(v, OP_AddImm, regRowCount, 1);
  brimla3VdbeAddOp2(v, OP_Next, iCur, addrTop);
  brimla3VdbeJumpHere(v, addrEmpty);
  brimla3VdbeAddOp1(v, OP_Close, iCur);
}

// Inside a trigger program the steps follow the conflict action of the
// enclosing trigger's statement.
int deleteTriggerConflict(const ParseContext *pParse) {
  const TriggerFrame *pFrame = (const TriggerFrame *)pParse->pTriggerStack;
  return pFrame ? pFrame->orconf : ON_ERROR_DEFAULT;
}

}  // namespace

void brimla3DeleteCompile(ParseContext *pParse, FromList *pTabList, ExprNode *pWhere) {
  Connection *db = pParse->db;
  // Both trees belong to this function, so even the earliest exit goes through cleanup. The inner
  // block lets these gotos leave the scope of the later initialised locals, since C++ forbids
  // jumping forward into it.
  if (pParse->nErr || !db || db->mallocFailed || !pTabList || pTabList->nSrc < 1) goto cleanup;
  {
    FromItem *pItem = &pTabList->a[0];
    TableDef *pTab = brimla3TableLocate(pParse, 0, pItem->zName, pItem->zDatabase);
    if (!pTab) goto cleanup;
    pTab->nRef++;
    pItem->pTab = pTab;
    // A view can only be changed through its INSTEAD OF triggers.
    const int hasTriggers = brimla3TriggersExist(pParse, pTab, TK_DELETE, nullptr) != 0;
    const int isView = pTab->pSelect != nullptr;
    if (pTab->isVirtual ? brimla3VtabWriteCheck(pParse, pTab)
                        : brimla3TableWriteCheck(pParse, pTab, hasTriggers)) {
      goto cleanup;
    }
    const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
    if (brimla3AuthCheck(pParse, 9, pTab->zName, nullptr, db->dbSlots[iDb].zName)) goto cleanup;
    if (brimla3ViewColumns(pParse, pTab)) goto cleanup;

    // Cursor numbers are handed out in a fixed order: OLD row, table, then one per index. Starting
    // from nTab 0 with triggers and two indices, oldIdx is 0, iCur 1 and the indices 2 and 3. Row
    // deletion addresses index i as iCur + i, so no other cursor may be allocated in between.
    const int oldIdx = hasTriggers ? pParse->nTab++ : -1;
    const int iCur = pItem->iCursor = pParse->nTab++;
    for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) pParse->nTab++;
    NameContext sNC = {};
    sNC.pParse = pParse;
    sNC.pSrcList = pTabList;
    // Needs pItem->pTab and iCursor set above, as the names bind to them. A missing WHERE resolves
    // successfully.
    if (brimla3ResolveExpr(&sNC, pWhere)) goto cleanup;

    Statement *v = brimla3ProgramGet(pParse);
    if (!v) goto cleanup;
    if (!pParse->nested) brimla3VdbeCountChanges(v);
    brimla3BeginWrite(pParse, hasTriggers, iDb);
    if (pTab->isVirtual) brimla3VtabCodeBegin(pParse, pTab);

    AuthContext authCtx;
    // Nothing before the matching pop may jump to cleanup, or the pop would be skipped.
    brimla3AuthContextPush(isView ? pParse : nullptr, &authCtx, pTab->zName);
    RowTriggerPrograms trig;
    if (hasTriggers) {
      // The trigger programs are emitted here, ahead of the loop, which later enters them by Goto.
      // DELETE has no NEW row, hence the -1.
      brimla3CodeRowTriggersOutOfLine(pParse, TK_DELETE, nullptr, pTab, -1, oldIdx,
                                      deleteTriggerConflict(pParse), &trig);
    }
    if (isView) {
      // Keeps just the columns that the triggers or the WHERE read: OLD column 0 and WHERE column
      // 2 give mask 1 | 4 = 5, and the other columns below 32 become NULL.
      brimla3ViewMaterialize(pParse, pTab,
                             trig.oldMask | brimla3CursorColumnsUsed(pWhere, nullptr, iCur), iCur);
    }
    brimla3AuthContextPop(&authCtx);

    int regRowCount = 0;
    if ((db->flags & CONN_COUNT_ROWS) && !pParse->nested && !pParse->pTriggerStack) {
      regRowCount = ++pParse->nMem;
      brimla3VdbeAddOp2(v, OP_Integer, 0, regRowCount);
    }

    // Triggers must see each row and a virtual table deletes by rowid, so both need the general
    // form even without a WHERE.
    if (!pWhere && !hasTriggers && !pTab->isVirtual) {
      if (regRowCount) countRows(pParse, pTab, iCur, iDb, regRowCount);
      if (!isView) clearWholeTable(pParse, pTab, iDb);
    } else {
      const int regRowid = ++pParse->nMem;
      LoopSet *pLoops = brimla3WhereBegin(pParse, pTabList, pWhere, nullptr, 0);
      if (!pLoops) goto cleanup;
      brimla3VdbeAddOp2(v, pTab->isVirtual ? OP_VRowid : OP_Rowid, iCur, regRowid);
      brimla3VdbeAddOp1(v, OP_FifoWrite, regRowid);
      // Counts matches during the scan, so a row that a trigger later keeps is included.
      if (regRowCount) brimla3VdbeAddOp2(v, OP_AddImm, regRowCount, 1);
      brimla3WhereEnd(pLoops);

      if (hasTriggers) {
        brimla3VdbeAddOp2(v, OP_OpenPseudo, oldIdx, 0);
        brimla3VdbeAddOp2(v, OP_SetNumColumns, oldIdx, pTab->nCol);
      }
      // For a view, iCur stays on the ephemeral table filled above, from which the OLD rows are
      // read.
      const int nIdx = isView ? 0 : brimla3TableOpenWithIndices(pParse, pTab, iCur, OP_OpenWrite);
      // RAISE(IGNORE) in a BEFORE trigger keeps the row: on to the next.
      if (hasTriggers) brimla3VdbeResolveLabel(v, trig.labelIgnore);
      // The exit address is patched after the loop, once the queue is empty control goes there.
      const int addrLoop = brimla3VdbeAddOp2(v, OP_FifoRead, regRowid, 0);
      if (hasTriggers) {
        // A trigger fired for an earlier row may have deleted this one; its rowid is then skipped.
        brimla3VdbeAddOp3(v, OP_NotExists, iCur, addrLoop, regRowid);
        const int regData = ++pParse->nMem;
        // When no OLD column is read, a NULL stands in for the record; the rowid is still stored
        // as the key.
        if (trig.oldMask) {
          brimla3VdbeAddOp2(v, OP_RowData, iCur, regData);
        } else {
          brimla3VdbeAddOp2(v, OP_Null, 0, regData);
        }
        brimla3VdbeAddOp3(v, OP_Insert, oldIdx, regData, regRowid);
        // Into the BEFORE triggers, whose closing Goto comes back here.
        brimla3VdbeAddOp2(v, OP_Goto, 0, trig.addrBeginBefore);
        // Points the BEFORE programs' closing Goto at the instruction that follows, where the
        // deletion starts.
        brimla3VdbeJumpHere(v, trig.addrEndBefore);
      }
      if (pTab->isVirtual) {
        brimla3VdbeAddOp4(v, OP_VUpdate, 0, 1, regRowid, (const char *)pTab->pVtab, P4_VTAB);
        if (!pParse->nested) brimla3VdbeChangeP5(v, COUNT_CHANGE);
      } else if (!isView) {
        // Tests the rowid again, because a BEFORE trigger may have removed the row. The AFTER
        // triggers run either way.
        brimla3RowDeleteCode(pParse, pTab, iCur, regRowid, pParse->nested == 0);
      }
      if (hasTriggers) {
        brimla3VdbeAddOp2(v, OP_Goto, 0, trig.addrBeginAfter);
        brimla3VdbeJumpHere(v, trig.addrEndAfter);
      }
      brimla3VdbeAddOp2(v, OP_Goto, 0, addrLoop);
      brimla3VdbeJumpHere(v, addrLoop);
      if (!isView) brimla3TableCursorsClose(v, iCur, nIdx);
    }
    if (regRowCount) brimla3ChangeCountRow(v, regRowCount, "rows deleted");
  }
cleanup:
  brimla3FromListFree(db, pTabList);
  brimla3ExprFree(db, pWhere);
}
