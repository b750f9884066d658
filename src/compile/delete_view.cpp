// Changing a view through its INSTEAD OF triggers: the statement's WHERE
// loop runs over the view's rows materialised in an ephemeral table that
// takes the place of the view's cursor, and the triggers see those rows as
// OLD (and the computed ones as NEW).
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/select.h"
#include "vm/vdbe.h"

namespace {

struct ColumnsUsed {
  int iCur;
  uint32_t mask;
};

int viewColumnVisit(void *pArg, ExprNode *p) {
  ColumnsUsed *pUsed = (ColumnsUsed *)pArg;
  if (p->pSelect) {
    pUsed->mask = 0xffffffffu;
    return WALK_ABORT;
  }
  if (p->op == TK_COLUMN_REF && p->iTable == pUsed->iCur && p->iColumn >= 0) {
    pUsed->mask |= p->iColumn < 32 ? (uint32_t)1 << p->iColumn : 0xffffffffu;
  }
  return WALK_CONTINUE;
}

}  // namespace

uint32_t brimla3CursorColumnsUsed(ExprNode *pExpr, ExprList *pList, int iCur) {
  ColumnsUsed used = {iCur, 0};
  // An abandoned walk (a subquery, or memory ran out) keeps every column.
  if (brimla3ExprWalk(pExpr, viewColumnVisit, &used)) return 0xffffffffu;
  if (brimla3ExprWalkList(pList, viewColumnVisit, &used)) return 0xffffffffu;
  return used.mask;
}

void brimla3ViewMaterialize(ParseContext *pParse, TableDef *pView, uint32_t colMask, int iCur) {
  Connection *db = pParse->db;
  SelectStmt *pDup = brimla3SelectStmtCopy(db, pView->pSelect);
  if (!pDup) return;
  brimla3SelectMask(pParse, pDup, colMask);
  SelectDest dest = {DEST_EPHEMERAL_TABLE, 0, iCur, 0};
  brimla3SelectCompile(pParse, pDup, &dest, nullptr, 0, nullptr, nullptr);
  brimla3SelectStmtFree(db, pDup);
}
