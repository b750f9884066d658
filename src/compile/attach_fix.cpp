// The object-name fixer of views and triggers.
//
// A view or trigger stored in one database must keep meaning the same
// objects whichever databases are attached when it is used: every table
// reference of its body that names no database gets the object's database
// name, and one that names another database is refused. The temporary
// database is exempt (its objects may name anything).
//
// The walks recurse on subqueries, lists and right operands and iterate
// along left operands and compound predecessors; expression depth is
// bounded by the parser, so the recursion is too.
#include "compile/attach.h"

#include "api/connection.h"
#include "util/ctype.h"
#include "util/mem.h"

int brimla3FixInit(DbFixer *pFix, ParseContext *pParse, int iDb, const char *zType,
                   const Token *pName) {
  if (iDb < 0 || iDb == 1) return 0;
  pFix->pParse = pParse;
  pFix->zDb = pParse->db->dbSlots[iDb].zName;
  pFix->zType = zType;
  pFix->pName = pName;
  return 1;
}

int brimla3FixFromList(DbFixer *pFix, FromList *pList) {
  if (!pList) return 0;
  for (int i = 0; i < pList->nSrc; i++) {
    FromItem *pItem = &pList->a[i];
    if (pItem->zDatabase == nullptr) {
      // A derived table (no name) has nothing to qualify.
      if (pItem->zName) {
        pItem->zDatabase = brimla3DbStrDup(pFix->pParse->db, pFix->zDb);
        if (!pItem->zDatabase) return 1;
      }
    } else if (brimla3StrICmp(pItem->zDatabase, pFix->zDb) != 0) {
      brimla3ReportCompileError(pFix->pParse, "%s %T cannot reference objects in database %s",
                                pFix->zType, pFix->pName, pItem->zDatabase);
      return 1;
    }
    if (brimla3FixSelect(pFix, pItem->pSelect)) return 1;
    if (brimla3FixExpr(pFix, pItem->pOn)) return 1;
  }
  return 0;
}

int brimla3FixSelect(DbFixer *pFix, SelectStmt *pSelect) {
  for (; pSelect; pSelect = pSelect->pPrior) {
    if (brimla3FixExprList(pFix, pSelect->pEList)) return 1;
    if (brimla3FixFromList(pFix, pSelect->pSrc)) return 1;
    if (brimla3FixExpr(pFix, pSelect->pWhere)) return 1;
    if (brimla3FixExpr(pFix, pSelect->pHaving)) return 1;
  }
  return 0;
}

int brimla3FixExpr(DbFixer *pFix, ExprNode *pExpr) {
  for (; pExpr; pExpr = pExpr->pLeft) {
    if (brimla3FixSelect(pFix, pExpr->pSelect)) return 1;
    if (brimla3FixExprList(pFix, pExpr->pList)) return 1;
    if (brimla3FixExpr(pFix, pExpr->pRight)) return 1;
  }
  return 0;
}

int brimla3FixExprList(DbFixer *pFix, ExprList *pList) {
  if (!pList) return 0;
  for (int i = 0; i < pList->nExpr; i++) {
    if (brimla3FixExpr(pFix, pList->a[i].pExpr)) return 1;
  }
  return 0;
}

int brimla3FixTriggerStep(DbFixer *pFix, TriggerStep *pStep) {
  for (; pStep; pStep = pStep->pNext) {
    if (brimla3FixSelect(pFix, pStep->pSelect)) return 1;
    if (brimla3FixExpr(pFix, pStep->pWhere)) return 1;
    if (brimla3FixExprList(pFix, pStep->pExprList)) return 1;
  }
  return 0;
}
