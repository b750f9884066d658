// Aggregate bookkeeping: after resolution, the SELECT compiler walks the
// result list, HAVING and ORDER BY of an aggregate query and records here
// every column the query reads from its own tables and every aggregate call
// it makes, each with a register. Columns become AGG_COLUMN and calls keep
// AGG_FUNCTION, both pointing into the AggInfo, so that the code generator
// reads the registers (or the sorting index) instead of the tables.
//
// Aggregates inside a subquery belong to that subquery; only the outer
// query's columns it uses are recorded.
#include <cstring>

#include "api/api.h"
#include "compile/expr.h"
#include "util/mem.h"

namespace {

struct CollectState {
  NameContext *pNC;
  int failed;  // memory ran out
};

}  // namespace

void brimla3AggInfoFree(Connection *, AggInfo *p) {
  if (!p) return;
  brimla3_free(p->aCol);
  brimla3_free(p->aFunc);
  brimla3_free(p);
}

// Grows an array of nAlloc entries of size sz to hold one more; answers the
// index of the new (zeroed) entry or -1 when memory ran out.
static int aggArrayAppend(Connection *db, void **pa, int *pn, int *pnAlloc, int sz) {
  if (*pn >= *pnAlloc) {
    int nNew = *pnAlloc * 2 + 4;
    void *aNew = brimla3DbRealloc(db, *pa, nNew * sz);
    if (!aNew) return -1;
    *pa = aNew;
    *pnAlloc = nNew;
  }
  memset((char *)*pa + (size_t)*pn * (size_t)sz, 0, (size_t)sz);
  return (*pn)++;
}

static int aggFromListHas(const FromList *pSrc, int iCursor) {
  if (!pSrc) return 0;
  for (int i = 0; i < pSrc->nSrc; i++) {
    if (pSrc->a[i].iCursor == iCursor) return 1;
  }
  return 0;
}

// The sorter column of a newly recorded column: the position of a GROUP BY
// term that is the same column, else the next free sorting column.
static int aggSorterColumn(AggInfo *pInfo, const ExprNode *pExpr) {
  const ExprList *pGroupBy = pInfo->pGroupBy;
  for (int j = 0; pGroupBy && j < pGroupBy->nExpr; j++) {
    const ExprNode *pTerm = pGroupBy->a[j].pExpr;
    if (pTerm && (pTerm->op == TK_COLUMN_REF || pTerm->op == TK_AGG_COLUMN) &&
        pTerm->iTable == pExpr->iTable && pTerm->iColumn == pExpr->iColumn) {
      return j;
    }
  }
  return pInfo->nSortingColumn++;
}

static int aggCollectColumn(CollectState *pState, ExprNode *pExpr) {
  NameContext *pNC = pState->pNC;
  AggInfo *pInfo = pNC->pAggInfo;
  if (!aggFromListHas(pNC->pSrcList, pExpr->iTable)) return WALK_SKIP;
  int k;
  for (k = 0; k < pInfo->nColumn; k++) {
    const AggInfoColumn *pCol = &pInfo->aCol[k];
    if (pCol->iTable == pExpr->iTable && pCol->iColumn == pExpr->iColumn) break;
  }
  if (k == pInfo->nColumn) {
    k = aggArrayAppend(pNC->pParse->db, (void **)&pInfo->aCol, &pInfo->nColumn,
                       &pInfo->nColumnAlloc, (int)sizeof(AggInfoColumn));
    if (k < 0) {
      pState->failed = 1;
      return WALK_ABORT;
    }
    AggInfoColumn *pCol = &pInfo->aCol[k];
    pCol->pTab = pExpr->pTab;
    pCol->iTable = pExpr->iTable;
    pCol->iColumn = pExpr->iColumn;
    pCol->iMem = ++pNC->pParse->nMem;
    pCol->iSorterColumn = -1;
    pCol->pExpr = pExpr;
    pCol->iSorterColumn = aggSorterColumn(pInfo, pExpr);
  }
  pExpr->op = TK_AGG_COLUMN;
  pExpr->pAggInfo = pInfo;
  pExpr->iAgg = k;
  return WALK_SKIP;
}

static int aggCollectFunction(CollectState *pState, ExprNode *pExpr) {
  NameContext *pNC = pState->pNC;
  AggInfo *pInfo = pNC->pAggInfo;
  ParseContext *pParse = pNC->pParse;
  int k;
  for (k = 0; k < pInfo->nFunc; k++) {
    if (brimla3ExprSame(pInfo->aFunc[k].pExpr, pExpr)) break;
  }
  if (k == pInfo->nFunc) {
    Connection *db = pParse->db;
    k = aggArrayAppend(db, (void **)&pInfo->aFunc, &pInfo->nFunc, &pInfo->nFuncAlloc,
                       (int)sizeof(AggInfoFunc));
    if (k < 0) {
      pState->failed = 1;
      return WALK_ABORT;
    }
    AggInfoFunc *pFunc = &pInfo->aFunc[k];
    const int nArg = pExpr->pList ? pExpr->pList->nExpr : 0;
    pFunc->pExpr = pExpr;
    pFunc->iMem = ++pParse->nMem;
    pFunc->pFunc = db ? brimla3FunctionFind(db, pExpr->token.z, (int)pExpr->token.n, nArg,
                                            db->enc, 0)
                      : nullptr;
    pFunc->iDistinct = (pExpr->flags & EP_Distinct) ? pParse->nTab++ : -1;
  }
  pExpr->pAggInfo = pInfo;
  pExpr->iAgg = k;
  return WALK_SKIP;
}

static int aggCollectVisit(void *pArg, ExprNode *p);

// The expressions of a subquery (and of its earlier compound arms), one
// level deeper.
static int aggCollectSubquery(CollectState *pState, SelectStmt *pSelect) {
  NameContext *pNC = pState->pNC;
  pNC->nDepth++;
  int abandoned = 0;
  for (SelectStmt *p = pSelect; p && !abandoned; p = p->pPrior) {
    abandoned = brimla3ExprWalkList(p->pEList, aggCollectVisit, pState) ||
                brimla3ExprWalk(p->pWhere, aggCollectVisit, pState) ||
                brimla3ExprWalkList(p->pGroupBy, aggCollectVisit, pState) ||
                brimla3ExprWalk(p->pHaving, aggCollectVisit, pState) ||
                brimla3ExprWalkList(p->pOrderBy, aggCollectVisit, pState);
  }
  pNC->nDepth--;
  return abandoned;
}

static int aggCollectVisit(void *pArg, ExprNode *p) {
  CollectState *pState = (CollectState *)pArg;
  switch (p->op) {
    case TK_COLUMN_REF:
    case TK_AGG_COLUMN:
      return aggCollectColumn(pState, p);
    case TK_AGG_FUNCTION:
      if (pState->pNC->nDepth == 0) return aggCollectFunction(pState, p);
      break;
    default:
      break;
  }
  if (p->pSelect && aggCollectSubquery(pState, p->pSelect)) return WALK_ABORT;
  return WALK_CONTINUE;
}

int brimla3CollectAggregates(NameContext *pNC, ExprNode *pExpr) {
  if (!pExpr || !pNC->pAggInfo) return 0;
  CollectState state{pNC, 0};
  // The visitor abandons the walk only when memory ran out.
  if (brimla3ExprWalk(pExpr, aggCollectVisit, &state)) {
    state.failed = 1;
    if (pNC->pParse->db) pNC->pParse->db->mallocFailed = 1;
  }
  return state.failed || (pNC->pParse->db && pNC->pParse->db->mallocFailed) ? 1 : 0;
}

int brimla3CollectAggregatesList(NameContext *pNC, ExprList *pList) {
  if (!pList) return 0;
  for (int i = 0; i < pList->nExpr; i++) {
    if (brimla3CollectAggregates(pNC, pList->a[i].pExpr)) return 1;
  }
  return 0;
}
