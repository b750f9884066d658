// Firing row triggers: which timings have triggers for an event, and the
// code of the trigger bodies compiled into the program of the statement
// that changes the rows.
//
// A body runs for each row between ContextPush and ContextPop, so that the
// changes its steps make (and the rowid queues their own loops use) do not
// disturb the statement's. A TriggerFrame on the ParseContext tells name
// resolution which pseudo-table cursors hold the NEW and OLD rows and tells
// RAISE(IGNORE) where to go; the frames also keep a trigger from firing
// itself while its own body is being compiled.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/trigger.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/vdbe.h"

namespace {

// 1 when the UPDATE OF list pColumns names a column the SET list changes
// (always 1 without either list).
int triggerColumnsOverlap(const NameList *pColumns, const ExprList *pChanges) {
  if (!pColumns || !pChanges) return 1;
  for (int i = 0; i < pChanges->nExpr; i++) {
    const char *zChanged = pChanges->a[i].zName;
    if (!zChanged) continue;
    for (int j = 0; j < pColumns->nId; j++) {
      if (pColumns->a[j].zName && brimla3StrICmp(pColumns->a[j].zName, zChanged) == 0) return 1;
    }
  }
  return 0;
}

// The FROM list naming a step's target: qualified with the trigger's
// database, except in temp, where the name is looked up as written.
FromList *triggerTargetFrom(ParseContext *pParse, const TriggerStep *pStep) {
  Connection *db = pParse->db;
  int iDb = 0;
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pStep->pTrig->pSchema) iDb = i;
  }
  if (iDb == 1) return brimla3FromListAdd(pParse, nullptr, &pStep->target, nullptr);
  Token dbName;
  dbName.z = db->dbSlots[iDb].zName;
  dbName.n = dbName.z ? (unsigned)strlen(dbName.z) : 0;
  dbName.dyn = 0;
  return brimla3FromListAdd(pParse, nullptr, &dbName, &pStep->target);
}

// One step of a body, on copies of its parts (the compilers free what they
// are given). Data changes do not count towards the statement's changes.
void triggerCodeStep(ParseContext *pParse, TriggerStep *pStep, int orconf) {
  Connection *db = pParse->db;
  Statement *v = pParse->pVdbe;
  switch (pStep->op) {
    case TK_SELECT: {
      SelectStmt *pSelect = brimla3SelectStmtCopy(db, pStep->pSelect);
      if (pSelect) {
        SelectDest dest = {DEST_DISCARD, 0, 0, 0};
        brimla3SelectCompile(pParse, pSelect, &dest, nullptr, 0, nullptr, nullptr);
        brimla3SelectStmtFree(db, pSelect);
      }
      break;
    }
    case TK_UPDATE:
      brimla3VdbeAddOp1(v, OP_ResetCount, 0);
      brimla3UpdateCompile(pParse, triggerTargetFrom(pParse, pStep),
                           brimla3ExprListCopy(db, pStep->pExprList),
                           brimla3ExprCopy(db, pStep->pWhere), orconf);
      brimla3VdbeAddOp1(v, OP_ResetCount, 1);
      break;
    case TK_INSERT:
      brimla3VdbeAddOp1(v, OP_ResetCount, 0);
      brimla3InsertCompile(pParse, triggerTargetFrom(pParse, pStep),
                           brimla3ExprListCopy(db, pStep->pExprList),
                           brimla3SelectStmtCopy(db, pStep->pSelect),
                           brimla3NameListCopy(db, pStep->pIdList), orconf);
      brimla3VdbeAddOp1(v, OP_ResetCount, 1);
      break;
    case TK_DELETE:
      brimla3VdbeAddOp1(v, OP_ResetCount, 0);
      brimla3DeleteCompile(pParse, triggerTargetFrom(pParse, pStep),
                           brimla3ExprCopy(db, pStep->pWhere));
      brimla3VdbeAddOp1(v, OP_ResetCount, 1);
      break;
    default:
      break;
  }
}

// The body of one trigger, in a context of its own.
void triggerCodeProgram(ParseContext *pParse, TriggerFrame *pFrame, int orconfIn) {
  Statement *v = pParse->pVdbe;
  brimla3VdbeAddOp0(v, OP_ContextPush);
  for (TriggerStep *pStep = pFrame->pTrigger->stepList; pStep; pStep = pStep->pNext) {
    const int orconf = orconfIn == ON_ERROR_DEFAULT ? pStep->orconf : orconfIn;
    pFrame->orconf = orconf;
    triggerCodeStep(pParse, pStep, orconf);
  }
  brimla3VdbeAddOp0(v, OP_ContextPop);
}

// 1 when trigger p fires for the request and is not being compiled already
// further out (a trigger never fires itself recursively).
int triggerFires(ParseContext *pParse, const TriggerDef *p, int op, const ExprList *pChanges,
                 int timing) {
  Connection *db = pParse->db;
  if (p->op != op || p->timing != timing) return 0;
  const SchemaCatalog *pTemp = db->dbCount > 1 ? db->dbSlots[1].pSchema : nullptr;
  if (p->pSchema != p->pTabSchema && p->pSchema != pTemp) return 0;
  if (op == TK_UPDATE && !triggerColumnsOverlap(p->pColumns, pChanges)) return 0;
  for (const TriggerFrame *pS = (const TriggerFrame *)pParse->pTriggerStack; pS; pS = pS->pNext) {
    if (pS->pTrigger == p) return 0;
  }
  return 1;
}

}  // namespace

// Temp triggers on a table of another database join the table's list when
// the temp schema is read. When only the table's own database is read again
// (its schema changed elsewhere), its new TableDef starts without them: they
// are linked back here, before anything looks at the list.
static void triggerRelinkTemp(Connection *db, TableDef *pTab) {
  if (db->dbCount < 2 || !db->dbSlots[1].pSchema) return;
  SchemaCatalog *pTemp = db->dbSlots[1].pSchema;
  if (pTab->pSchema == pTemp) return;
  for (HashElem *e = brimla3HashFirst(&pTemp->triggerHash); e; e = brimla3HashNext(e)) {
    TriggerDef *pTrig = (TriggerDef *)brimla3HashData(e);
    if (pTrig->pTabSchema != pTab->pSchema || brimla3StrICmp(pTrig->zTable, pTab->zName) != 0) {
      continue;
    }
    const TriggerDef *p = pTab->pTrigger;
    while (p && p != pTrig) p = p->pNext;
    if (!p) {
      pTrig->pNext = pTab->pTrigger;
      pTab->pTrigger = pTrig;
    }
  }
}

int brimla3TriggersExist(ParseContext *pParse, TableDef *pTab, int op, ExprList *pChanges) {
  if (!pTab || pTab->isVirtual) return 0;
  if (pParse && pParse->db) triggerRelinkTemp(pParse->db, pTab);
  int mask = 0;
  for (const TriggerDef *p = pTab->pTrigger; p; p = p->pNext) {
    if (p->op == op && triggerColumnsOverlap(p->pColumns, pChanges)) mask |= p->timing;
  }
  return mask;
}

int brimla3CodeRowTrigger(ParseContext *pParse, int op, ExprList *pChanges, int timing,
                          TableDef *pTab, int newIdx, int oldIdx, int orconf, int ignoreJump,
                          uint32_t *piOldColMask, uint32_t *piNewColMask) {
  Connection *db = pParse->db;
  Statement *v = pParse->pVdbe;
  if (!v) return 1;
  uint32_t oldMask = 0, newMask = 0;
  for (TriggerDef *p = pTab->pTrigger; p; p = p->pNext) {
    if (!triggerFires(pParse, p, op, pChanges, timing)) continue;

    char *zTrace = brimla3MPrintf(db, "-- TRIGGER %s", p->zName);
    if (zTrace) brimla3VdbeAddOp4(v, OP_Trace, 0, 0, 0, zTrace, P4_DYNAMIC);
    TriggerFrame frame = {};
    frame.pTrigger = p;
    frame.pTab = pTab;
    frame.newIdx = newIdx;
    frame.oldIdx = oldIdx;
    frame.orconf = orconf;
    frame.ignoreJump = ignoreJump;
    frame.pNext = (TriggerFrame *)pParse->pTriggerStack;
    pParse->pTriggerStack = &frame;
    AuthContext authCtx;
    brimla3AuthContextPush(pParse, &authCtx, p->zName);

    const int endTrigger = brimla3VdbeMakeLabel(v);
    ExprNode *pWhen = brimla3ExprCopy(db, p->pWhen);
    NameContext sNC = {};
    sNC.pParse = pParse;
    if (db->mallocFailed || brimla3ResolveExpr(&sNC, pWhen)) {
      pParse->pTriggerStack = frame.pNext;
      brimla3AuthContextPop(&authCtx);
      brimla3ExprFree(db, pWhen);
      return 1;
    }
    if (pWhen) brimla3CodeJumpIfFalse(pParse, pWhen, endTrigger, JUMP_IF_NULL);
    brimla3ExprFree(db, pWhen);

    triggerCodeProgram(pParse, &frame, orconf);

    pParse->pTriggerStack = frame.pNext;
    brimla3AuthContextPop(&authCtx);
    brimla3VdbeResolveLabel(v, endTrigger);
    oldMask |= frame.oldColMask;
    newMask |= frame.newColMask;
  }
  if (piOldColMask) *piOldColMask |= oldMask;
  if (piNewColMask) *piNewColMask |= newMask;
  return 0;
}

int brimla3CodeRowTriggersOutOfLine(ParseContext *pParse, int op, ExprList *pChanges,
                                    TableDef *pTab, int newIdx, int oldIdx, int orconf,
                                    RowTriggerPrograms *pTrig) {
  Statement *v = pParse->pVdbe;
  uint32_t *pNewMask = newIdx >= 0 ? &pTrig->newMask : nullptr;
  const int addrSkip = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);
  pTrig->labelIgnore = brimla3VdbeMakeLabel(v);
  pTrig->addrBeginBefore = brimla3VdbeCurrentAddr(v);
  if (brimla3CodeRowTrigger(pParse, op, pChanges, TRIGGER_BEFORE, pTab, newIdx, oldIdx, orconf,
                            pTrig->labelIgnore, &pTrig->oldMask, pNewMask)) {
    return 1;
  }
  pTrig->addrEndBefore = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);
  pTrig->addrBeginAfter = brimla3VdbeCurrentAddr(v);
  if (brimla3CodeRowTrigger(pParse, op, pChanges, TRIGGER_AFTER, pTab, newIdx, oldIdx, orconf,
                            pTrig->labelIgnore, &pTrig->oldMask, pNewMask)) {
    return 1;
  }
  pTrig->addrEndAfter = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);
  brimla3VdbeJumpHere(v, addrSkip);
  return 0;
}
