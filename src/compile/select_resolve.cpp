// Name resolution of a query arm and the binding of its ORDER BY and GROUP
// BY terms to result columns (by number, by alias, or, in a compound, by an
// equal expression).
#include <cstring>

#include "api/connection.h"
#include "compile/select.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"

// ---- Resolving an arm ----------------------------------------------------------------

int brimla3SelectResolve(ParseContext *pParse, SelectStmt *p, NameContext *pOuter) {
  if (!p) return 0;
  if (p->isResolved) return 0;
  p->isResolved = 1;
  if (pParse->nErr > 0) return 1;
  if (brimla3SelectPrepare(pParse, p)) return 1;

  // LIMIT and OFFSET can refer to no column at all.
  NameContext sLimit{};
  sLimit.pParse = pParse;
  if (brimla3ResolveExpr(&sLimit, p->pLimit) || brimla3ResolveExpr(&sLimit, p->pOffset)) {
    return 1;
  }

  NameContext sNC{};
  sNC.pParse = pParse;
  sNC.pSrcList = p->pSrc;
  sNC.allowAgg = 1;
  sNC.pNext = pOuter;
  ExprList *pEList = p->pEList;
  if (!pEList) return 1;
  for (int i = 0; i < pEList->nExpr; i++) {
    if (brimla3ResolveExpr(&sNC, pEList->a[i].pExpr)) return 1;
  }

  if (p->pGroupBy || sNC.hasAgg) {
    p->isAgg = 1;
  } else {
    sNC.allowAgg = 0;
  }
  if (p->pHaving && !p->pGroupBy) {
    brimla3ReportCompileError(pParse, "a GROUP BY clause is required before HAVING");
    return 1;
  }

  // Aliases of the result columns become visible to WHERE and HAVING.
  sNC.pEList = pEList;
  if (brimla3ResolveExpr(&sNC, p->pWhere) || brimla3ResolveExpr(&sNC, p->pHaving)) return 1;

  if (!p->pPrior && brimla3BindOrderGroup(pParse, p, p->pOrderBy, "ORDER")) return 1;
  if (brimla3BindOrderGroup(pParse, p, p->pGroupBy, "GROUP")) return 1;
  if (p->pGroupBy) {
    for (int i = 0; i < p->pGroupBy->nExpr; i++) {
      const ExprNode *pE = p->pGroupBy->a[i].pExpr;
      if (pE && (pE->flags & EP_HasAggregate)) {
        brimla3ReportCompileError(pParse,
                                  "aggregate functions are not allowed in the GROUP BY clause");
        return 1;
      }
    }
  }

  return brimla3SelectResolve(pParse, p->pPrior, pOuter);
}

// ---- Matching one sort term -----------------------------------------------------------

int brimla3MatchSortTerm(ParseContext *pParse, SelectStmt *p, ExprNode *pTerm, int isCompound) {
  Connection *db = pParse->db;
  ExprList *pEList = p->pEList;
  if (!pTerm || !pEList) return 0;

  int iValue = 0;
  if (brimla3ExprSmallInteger(pTerm, &iValue)) {
    // A number out of range is answered as one past the end for the caller
    // to report.
    return iValue > 0 ? iValue : pEList->nExpr + 1;
  }

  const bool isName =
      pTerm->op == TK_IDENT ||
      (pTerm->op == TK_STRING_LIT && pTerm->token.z && pTerm->token.n > 0 &&
       pTerm->token.z[0] != '\'');
  if (isName) {
    char *zAs = brimla3TokenToName(db, &pTerm->token);
    if (!zAs) return -1;
    int iMatch = 0;
    for (int j = 0; j < pEList->nExpr && !iMatch; j++) {
      const char *zName = pEList->a[j].zName;
      if (zName && brimla3StrICmp(zName, zAs) == 0) iMatch = j + 1;
    }
    brimla3_free(zAs);
    if (iMatch) return iMatch;
  }

  NameContext sNC{};
  sNC.pParse = pParse;
  sNC.pSrcList = p->pSrc;
  sNC.pEList = pEList;
  sNC.allowAgg = 1;
  const int nErrBefore = pParse->nErr;
  const int rcBefore = pParse->rc;
  if (brimla3ResolveExpr(&sNC, pTerm)) {
    if (!isCompound) return -1;
    // In a compound the term may belong to a later arm: forget the failure.
    // The half-resolved term matches nothing here.
    brimla3_free(pParse->zErrMsg);
    pParse->zErrMsg = nullptr;
    pParse->nErr = nErrBefore;
    pParse->rc = rcBefore;
    return 0;
  }
  if (isCompound) {
    // The term's own COLLATE says how to sort, not which column it is: the
    // match ignores it (pTerm is the caller's copy).
    pTerm->flags &= (uint16_t)~EP_ExplicitCollation;
    pTerm->pColl = nullptr;
    for (int j = 0; j < pEList->nExpr; j++) {
      if (brimla3ExprSame(pTerm, pEList->a[j].pExpr)) return j + 1;
    }
  }
  return 0;
}

// ---- ORDER BY and GROUP BY of a simple arm -----------------------------------------------

int brimla3BindOrderGroup(ParseContext *pParse, SelectStmt *p, ExprList *pList,
                          const char *zType) {
  Connection *db = pParse->db;
  if (!pList) return 0;
  if (pList->nExpr > MAX_COLUMNS) {
    brimla3ReportCompileError(pParse, "too many terms in %s BY clause", zType);
    return 1;
  }
  const int nResult = p->pEList ? p->pEList->nExpr : 0;
  for (int i = 0; i < pList->nExpr; i++) {
    ExprNode *pE = pList->a[i].pExpr;
    const int iCol = brimla3MatchSortTerm(pParse, p, pE, 0);
    if (iCol < 0) return 1;
    if (iCol > nResult) {
      brimla3ReportCompileError(pParse, "%r %s BY term out of range - should be between 1 and %d",
                                i + 1, zType, nResult);
      return 1;
    }
    if (iCol > 0) {
      ExprNode *pCopy = brimla3ExprCopy(db, p->pEList->a[iCol - 1].pExpr);
      if (!pCopy) return 1;
      if (pE && (pE->flags & EP_ExplicitCollation)) {
        pCopy->pColl = pE->pColl;
        pCopy->flags |= EP_ExplicitCollation;
      }
      brimla3ExprFree(db, pE);
      pList->a[i].pExpr = pCopy;
    }
  }
  return 0;
}

// ---- ORDER BY of a compound ---------------------------------------------------------------

// Turns a sort term into a reference to column iCol of the compound's
// result table on cursor iTable; its explicit collation stays.
static void resolveTermToResultColumn(Connection *db, ExprNode *pE, int iTable, int iCol) {
  brimla3ExprFree(db, pE->pLeft);
  brimla3ExprFree(db, pE->pRight);
  brimla3ExprListFree(db, pE->pList);
  brimla3SelectStmtFree(db, pE->pSelect);
  pE->pLeft = pE->pRight = nullptr;
  pE->pList = nullptr;
  pE->pSelect = nullptr;
  pE->op = TK_COLUMN_REF;
  pE->iTable = iTable;
  pE->iColumn = iCol;
  pE->pTab = nullptr;
  pE->iAgg = -1;
  pE->pAggInfo = nullptr;
  pE->affinity = 0;
  pE->flags |= EP_Resolved;
  if (!(pE->flags & EP_ExplicitCollation)) pE->pColl = nullptr;
}

int brimla3BindCompoundOrder(ParseContext *pParse, SelectStmt *p, int iTable) {
  Connection *db = pParse->db;
  ExprList *pOrderBy = p->pOrderBy;
  if (!pOrderBy) return 0;
  if (pOrderBy->nExpr > MAX_COLUMNS) {
    brimla3ReportCompileError(pParse, "too many terms in ORDER BY clause");
    return 1;
  }
  // A term bound by an earlier compilation of the same tree (its isAgg
  // working flag records that) only follows the new result table.
  int nUnbound = 0;
  for (int i = 0; i < pOrderBy->nExpr; i++) {
    ExprListItem *pItem = &pOrderBy->a[i];
    pItem->done = pItem->isAgg && pItem->pExpr;
    if (pItem->done) {
      pItem->pExpr->iTable = iTable;
    } else {
      nUnbound++;
    }
  }

  SelectStmt *pLeftmost = p;
  while (pLeftmost->pPrior) {
    pLeftmost->pPrior->pNext = pLeftmost;
    pLeftmost = pLeftmost->pPrior;
  }
  for (SelectStmt *pArm = pLeftmost; pArm && nUnbound > 0; pArm = pArm->pNext) {
    const int nResult = pArm->pEList ? pArm->pEList->nExpr : 0;
    for (int i = 0; i < pOrderBy->nExpr; i++) {
      if (pOrderBy->a[i].done) continue;
      ExprNode *pE = pOrderBy->a[i].pExpr;
      ExprNode *pDup = brimla3ExprCopy(db, pE);
      if (pE && !pDup) return 1;
      const int iCol = brimla3MatchSortTerm(pParse, pArm, pDup, 1);
      brimla3ExprFree(db, pDup);
      if (iCol < 0) return 1;
      if (iCol > nResult) {
        brimla3ReportCompileError(pParse,
                                  "%r ORDER BY term out of range - should be between 1 and %d",
                                  i + 1, nResult);
        return 1;
      }
      if (iCol > 0 && pE) {
        resolveTermToResultColumn(db, pE, iTable, iCol - 1);
        pOrderBy->a[i].done = 1;
        pOrderBy->a[i].isAgg = 1;
        nUnbound--;
      }
    }
    if (pArm == p) break;
  }
  for (int i = 0; i < pOrderBy->nExpr; i++) {
    if (!pOrderBy->a[i].done) {
      brimla3ReportCompileError(
          pParse, "%r ORDER BY term does not match any column in the result set", i + 1);
      return 1;
    }
  }
  return 0;
}
