// Merging a subquery in FROM into its parent query ("flattening"), so that
// its rows are read in the parent's own loops instead of being stored in a
// temporary table first.
//
// The merge is refused whenever it could change the result; otherwise the
// subquery's FROM items replace its item, and every reference of the parent
// to a column of the subquery becomes a copy of the subquery's expression
// for that column.
#include <cstring>

#include "api/connection.h"
#include "compile/select.h"
#include "util/mem.h"

// ---- When the merge is allowed ------------------------------------------------------------

static int flattenStopAtSubquery(void *, ExprNode *pNode) {
  return pNode->pSelect ? WALK_ABORT : WALK_CONTINUE;
}

// 1 when an expression of p holds a subquery (or the walk could not finish).
static bool flattenParentHasSubquery(const SelectStmt *p) {
  auto *q = const_cast<SelectStmt *>(p);
  return brimla3ExprWalkList(q->pEList, flattenStopAtSubquery, nullptr) ||
         brimla3ExprWalk(q->pWhere, flattenStopAtSubquery, nullptr) ||
         brimla3ExprWalkList(q->pGroupBy, flattenStopAtSubquery, nullptr) ||
         brimla3ExprWalk(q->pHaving, flattenStopAtSubquery, nullptr) ||
         brimla3ExprWalkList(q->pOrderBy, flattenStopAtSubquery, nullptr);
}

static int flattenRefused(const SelectStmt *p, const FromItem *pSubitem, const SelectStmt *pSub,
                          int isAgg, int subqueryIsAgg) {
  const FromList *pSrc = p->pSrc;
  const FromList *pSubSrc = pSub->pSrc;
  const int isOuter = (pSubitem->jointype & JOIN_OUTER) != 0;
  if (isAgg && subqueryIsAgg) return 1;
  if (subqueryIsAgg && pSrc->nSrc > 1) return 1;
  // An aggregate copied into a nested subquery of the parent would be
  // evaluated there, where it is no aggregate of anything.
  if (subqueryIsAgg && flattenParentHasSubquery(p)) return 1;
  if (pSub->pLimit && p->pLimit) return 1;
  if (pSub->pOffset) return 1;
  if (p->pRightmost && pSub->pLimit && pSub->pOrderBy) return 1;
  if (!pSubSrc || pSubSrc->nSrc == 0) return 1;
  if ((pSub->isDistinct || pSub->pLimit) && (pSrc->nSrc > 1 || isAgg)) return 1;
  if (p->isDistinct && subqueryIsAgg) return 1;
  if (pSub->pOrderBy && (p->pOrderBy || p->disallowOrderBy)) return 1;
  // An aggregate parent would drop the order in which the subquery hands
  // over its rows, which group_concat() and the like show.
  if (pSub->pOrderBy && isAgg) return 1;
  if (pSubSrc->nSrc > 1 && isOuter) return 1;
  if (isOuter && pSub->pWhere) return 1;
  // The parent's filter or DISTINCT would move in front of the subquery's
  // LIMIT and pick other rows.
  if (pSub->pLimit && (p->pWhere || p->isDistinct)) return 1;
  // DISTINCT applies to the subquery's whole row, which the parent may
  // narrow: merged, it would apply to the parent's row instead.
  if (pSub->isDistinct) return 1;
  // On the right of an outer join, an unmatched row reads NULL for every
  // column of the subquery; merged, a computed column (a constant, a
  // coalesce()) would be computed over the NULL row instead.
  if (isOuter && pSub->pEList) {
    for (int i = 0; i < pSub->pEList->nExpr; i++) {
      const ExprNode *pE = pSub->pEList->a[i].pExpr;
      if (!pE || pE->op != TK_COLUMN_REF) return 1;
    }
  }
  return 0;
}

// ---- Substitution ---------------------------------------------------------------------------

static void flattenSubstSelect(Connection *db, SelectStmt *p, int iTable, const ExprList *pEList);

static void flattenSubstList(Connection *db, ExprList *pList, int iTable, const ExprList *pEList);

// Replaces every reference to a column of cursor iTable in p by a copy of
// the matching expression of pEList (the row id by NULL).
static void flattenSubstExpr(Connection *db, ExprNode *p, int iTable, const ExprList *pEList) {
  if (!p) return;
  if (p->op == TK_COLUMN_REF && p->iTable == iTable) {
    if (p->iColumn < 0 || !pEList || p->iColumn >= pEList->nExpr) {
      p->op = TK_NULL;
      return;
    }
    const ExprNode *pNew = pEList->a[p->iColumn].pExpr;
    if (!pNew) {
      p->op = TK_NULL;
      return;
    }
    p->op = pNew->op;
    p->pLeft = brimla3ExprCopy(db, pNew->pLeft);
    p->pRight = brimla3ExprCopy(db, pNew->pRight);
    p->pList = brimla3ExprListCopy(db, pNew->pList);
    p->pSelect = brimla3SelectStmtCopy(db, pNew->pSelect);
    p->iTable = pNew->iTable;
    p->pTab = pNew->pTab;
    p->iColumn = pNew->iColumn;
    p->iAgg = pNew->iAgg;
    p->pAggInfo = pNew->pAggInfo;
    if (p->token.dyn) brimla3_free((void *)p->token.z);
    p->token = Token{};
    if (pNew->token.z) {
      char *z = brimla3DbStrNDup(db, pNew->token.z, (int)pNew->token.n);
      if (z) {
        p->token.z = z;
        p->token.n = pNew->token.n;
        p->token.dyn = 1;
      }
    }
    p->span = pNew->span;
    p->span.dyn = 0;
    // A reference inside an ON clause stays a term of that join.
    p->flags = (uint16_t)(pNew->flags | (p->flags & EP_FromJoin));
    brimla3ExprUpdateHeight(p);
    return;
  }
  flattenSubstExpr(db, p->pLeft, iTable, pEList);
  flattenSubstExpr(db, p->pRight, iTable, pEList);
  flattenSubstList(db, p->pList, iTable, pEList);
  flattenSubstSelect(db, p->pSelect, iTable, pEList);
}

static void flattenSubstList(Connection *db, ExprList *pList, int iTable, const ExprList *pEList) {
  for (int i = 0; pList && i < pList->nExpr; i++) {
    flattenSubstExpr(db, pList->a[i].pExpr, iTable, pEList);
  }
}

static void flattenSubstSelect(Connection *db, SelectStmt *p, int iTable, const ExprList *pEList) {
  for (; p; p = p->pPrior) {
    flattenSubstList(db, p->pEList, iTable, pEList);
    flattenSubstList(db, p->pGroupBy, iTable, pEList);
    flattenSubstList(db, p->pOrderBy, iTable, pEList);
    flattenSubstExpr(db, p->pHaving, iTable, pEList);
    flattenSubstExpr(db, p->pWhere, iTable, pEList);
    for (int i = 0; p->pSrc && i < p->pSrc->nSrc; i++) {
      flattenSubstSelect(db, p->pSrc->a[i].pSelect, iTable, pEList);
    }
  }
}

// Terms of the parent's ON clauses that belonged to the join of the merged
// item now belong to the join of the item that replaced it.
static void flattenMoveJoinTerms(ExprNode *p, int iFrom, int iTo) {
  while (p) {
    if ((p->flags & EP_FromJoin) && p->iRightJoinTable == iFrom) p->iRightJoinTable = iTo;
    flattenMoveJoinTerms(p->pRight, iFrom, iTo);
    p = p->pLeft;
  }
}

// ---- The merge ----------------------------------------------------------------------------------

// Makes room in pSrc for nExtra more items. Answers 0, or 1 when memory ran
// out (nothing changed).
static int flattenGrow(Connection *db, FromList *pSrc, int nExtra) {
  const int nNeed = pSrc->nSrc + nExtra;
  if (nNeed <= pSrc->nAlloc) return 0;
  if (nNeed > 16384) return 1;
  FromItem *aNew = (FromItem *)brimla3DbRealloc(db, pSrc->a, nNeed * (int)sizeof(FromItem));
  if (!aNew) return 1;
  pSrc->a = aNew;
  pSrc->nAlloc = (int16_t)nNeed;
  return 0;
}

int brimla3FlattenSubquery(ParseContext *pParse, SelectStmt *p, int iFrom, int isAgg,
                           int subqueryIsAgg) {
  Connection *db = pParse->db;
  if (!p || !p->pSrc || iFrom < 0 || iFrom >= p->pSrc->nSrc || db->mallocFailed) return 0;
  FromList *pSrc = p->pSrc;
  SelectStmt *pSub = pSrc->a[iFrom].pSelect;
  if (!pSub || pSub->pPrior) return 0;
  if (flattenRefused(p, &pSrc->a[iFrom], pSub, isAgg, subqueryIsAgg)) return 0;
  FromList *pSubSrc = pSub->pSrc;
  const int nSubSrc = pSubSrc->nSrc;
  if (flattenGrow(db, pSrc, nSubSrc - 1)) return 0;

  // 1. Release the item, keeping its cursor.
  FromItem *pItem = &pSrc->a[iFrom];
  const int iParent = pItem->iCursor;
  const uint8_t jointype = pItem->jointype;
  brimla3TableDefFree(db, pItem->pTab);
  brimla3_free(pItem->zDatabase);
  brimla3_free(pItem->zName);
  brimla3_free(pItem->zAlias);
  brimla3ExprFree(db, pItem->pOn);
  brimla3NameListFree(db, pItem->pUsing);

  // 2. The subquery's items take its place.
  const int nAfter = pSrc->nSrc - iFrom - 1;
  if (nSubSrc != 1 && nAfter > 0) {
    memmove(&pSrc->a[iFrom + nSubSrc], &pSrc->a[iFrom + 1], nAfter * sizeof(FromItem));
  }
  memcpy(&pSrc->a[iFrom], pSubSrc->a, nSubSrc * sizeof(FromItem));
  pSrc->nSrc = (int16_t)(pSrc->nSrc + nSubSrc - 1);
  pSrc->a[iFrom].jointype = jointype;
  pSubSrc->nSrc = 0;

  // 3. Keep the parent's result names as they were.
  ExprList *pList = p->pEList;
  for (int i = 0; pList && i < pList->nExpr; i++) {
    const ExprNode *pE = pList->a[i].pExpr;
    if (!pList->a[i].zName && pE && pE->span.z && pE->span.n > 0) {
      pList->a[i].zName = brimla3DbStrNDup(db, pE->span.z, (int)pE->span.n);
    }
  }

  // 4. and 5. References to the subquery's columns.
  const ExprList *pSubEList = pSub->pEList;
  flattenSubstList(db, p->pEList, iParent, pSubEList);
  if (isAgg) {
    flattenSubstList(db, p->pGroupBy, iParent, pSubEList);
    flattenSubstExpr(db, p->pHaving, iParent, pSubEList);
  }
  if (pSub->pOrderBy) {
    p->pOrderBy = pSub->pOrderBy;
    pSub->pOrderBy = nullptr;
  } else {
    flattenSubstList(db, p->pOrderBy, iParent, pSubEList);
  }

  // 6. WHERE (and HAVING / GROUP BY of an aggregate subquery).
  flattenSubstExpr(db, p->pWhere, iParent, pSubEList);
  flattenMoveJoinTerms(p->pWhere, iParent, pSrc->a[iFrom].iCursor);
  if (subqueryIsAgg) {
    p->pHaving = brimla3ExprJoinAnd(pParse, p->pWhere, brimla3ExprCopy(db, pSub->pHaving));
    p->pWhere = brimla3ExprCopy(db, pSub->pWhere);
    p->pGroupBy = brimla3ExprListCopy(db, pSub->pGroupBy);
  } else {
    p->pWhere = brimla3ExprJoinAnd(pParse, p->pWhere, brimla3ExprCopy(db, pSub->pWhere));
  }

  // 7. DISTINCT, LIMIT, aggregate.
  if (pSub->isDistinct) p->isDistinct = 1;
  if (pSub->pLimit) {
    p->pLimit = pSub->pLimit;
    pSub->pLimit = nullptr;
  }
  if (subqueryIsAgg) p->isAgg = 1;
  brimla3SelectStmtFree(db, pSub);
  return 1;
}
