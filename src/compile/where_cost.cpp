// The planner's fixed cost model: the cost of reading one table through each
// access path it has (rowid lookup, rowid range, full scan, each index), the
// test of whether an index already yields the ORDER BY order, the planning
// record of virtual tables, and the greedy join order built from them.
//
// Costs are row estimates on one scale; 1e99 stands for "impossible". No
// statistics are gathered here: the row estimates of the indices come from
// ANALYZE (or their defaults).
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "api/registry.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/where.h"
#include "util/mem.h"

// Chooses how a join is executed by pricing candidates and taking the cheapest at each nesting
// level. brimla3WhereChooseLoops fills the levels from the outermost inwards and prices the tables
// still open to it, through brimla3WhereTableCost for stored tables and whereVirtualCost for
// virtual ones. The notReady mask links the steps: it holds the tables not yet placed, so a WHERE
// term becomes usable once the tables its right side needs are in outer loops. The ORDER BY list
// is passed by pointer and set to null as soon as the chosen plan makes a sort unnecessary.
constexpr double kInfiniteCost = 1e99;
// Kept below kInfiniteCost so that a virtual table capped at this cost still passes the "cost <
// lowestCost" test and can be chosen.
constexpr double kVirtualCostCap = 5e98;

// Approximates log10 rounded up, but never less than 1: 10 gives 1, 11 gives 2, 1000 gives 3. The
// floor of 1 matters because costs are multiplied by the result, also for inputs of 1 or less.
double brimla3WhereLogEst(double N) {
  double logN = 1;
  double x = 10;
  while (N > x) {
    logN += 1;
    x *= 10;
  }
  return logN;
}

// 1 when an ORDER BY term from iFirst on refers to a table other than base.
static bool whereOrderRefersElsewhere(const CursorMaskSet *pMaskSet, const ExprList *pOrderBy,
                                      int iFirst, int base) {
  const TableMask mBase = brimla3MaskOfCursor(pMaskSet, base);
  for (int i = iFirst; i < pOrderBy->nExpr; i++) {
    // A term that names no table, such as a constant, has an empty mask and passes.
    if (brimla3MaskOfExpr(pMaskSet, pOrderBy->a[i].pExpr) & ~mBase) return true;
  }
  return false;
}

// A UNIQUE index tells rows apart only where its columns hold no NULLs:
// any number of rows may share a NULL. Answers 1 when every column is
// declared NOT NULL.
static bool whereIndexColumnsNotNull(const IndexDef *pIdx) {
  const TableDef *pTab = pIdx->pTable;
  if (pTab == nullptr) return false;
  for (int i = 0; i < pIdx->nColumn; i++) {
    const int iCol = pIdx->aiColumn[i];
    // The rowid, stored as a negative column number or aliased by iPKey, cannot be NULL and needs
    // no declaration.
    if (iCol >= 0 && iCol != pTab->iPKey && !pTab->aCol[iCol].notNull) return false;
  }
  return true;
}

// Is the ORDER BY led by the rowid of base (the rest naming no other table)?
static bool whereSortableByRowid(const CursorMaskSet *pMaskSet, const ExprList *pOrderBy,
                                 int base, int *pRev) {
  const ExprNode *p = pOrderBy->a[0].pExpr;
  if (p->op != TK_COLUMN_REF || p->iTable != base || p->iColumn != -1) return false;
  // Rowids are unique within the table, so once the first term is the rowid, later terms on the
  // same table have no ties left to break. A term on another table could still differ between rows
  // with the same rowid. *pRev is written only on success.
  if (whereOrderRefersElsewhere(pMaskSet, pOrderBy, 1, base)) return false;
  *pRev = pOrderBy->a[0].sortOrder;
  return true;
}

// Walks the index columns (i) and the ORDER BY terms (j) side by side; the first nEq columns are
// fixed by the WHERE clause. With index (a,b,c), nEq = 1 and ORDER BY b DESC, c DESC, column a is
// skipped, b sets the direction to descending, c agrees, and the answer is 1 with *pRev = 1. ORDER
// BY b DESC, c would answer 0, as one scan cannot run both ways. *pRev is not written on the early
// returns of 0, so callers initialise it.
int brimla3WhereIndexDeliversOrder(ParseContext *pParse, const CursorMaskSet *pMaskSet,
                                   IndexDef *pIdx, int base, const ExprList *pOrderBy, int nEq,
                                   int *pRev) {
  const int nTerm = pOrderBy->nExpr;
  const int nColumn = pIdx->nColumn;
  int sortOrder = 0;
  int i = 0;
  int j = 0;
  for (; j < nTerm && i <= nColumn; i++) {
    const ExprListItem *pTerm = &pOrderBy->a[j];
    const ExprNode *pExpr = pTerm->pExpr;
    if (pExpr->op != TK_COLUMN_REF || pExpr->iTable != base) break;
    const CollSeq *pColl = brimla3ExprCollSeqOf(pParse, pExpr);
    const char *zTermColl = pColl && pColl->zName ? pColl->zName : "BINARY";
    int iColumn;
    int iSortOrder;
    const char *zColl;
    if (i < nColumn) {
      iColumn = pIdx->aiColumn[i];
      // An index column that is the integer primary key is the rowid, which expressions name as
      // -1; both sides must use the same number to compare equal.
      if (pIdx->pTable && iColumn == pIdx->pTable->iPKey) iColumn = -1;
      iSortOrder = pIdx->aSortOrder ? pIdx->aSortOrder[i] : 0;
      zColl = pIdx->azColl && pIdx->azColl[i] ? pIdx->azColl[i] : "BINARY";
    } else {
      iColumn = -1;  // the rowid that ends every index entry
      iSortOrder = 0;
      // Rowids are integers, so collation is irrelevant; borrowing the term's own name makes the
      // comparison below succeed.
      zColl = zTermColl;
    }
    if (pExpr->iColumn != iColumn || strcasecmp(zTermColl, zColl) != 0) {
      if (i < nEq) continue;  // a column fixed by = may be skipped
      return 0;
    }
    const int termSortOrder = iSortOrder ^ pTerm->sortOrder;
    // Columns up to and including nEq may set the direction. A fixed column holds one value, so
    // its direction is overwritten by the next match; the first free column, at i == nEq, sets the
    // one that later columns must follow.
    if (i > nEq) {
      if (termSortOrder != sortOrder) return 0;
    } else {
      sortOrder = termSortOrder;
    }
    j++;
    // After the rowid no two entries tie, so remaining terms on this table count as satisfied.
    if (iColumn < 0 && !whereOrderRefersElsewhere(pMaskSet, pOrderBy, j, base)) j = nTerm;
  }
  *pRev = sortOrder != 0;
  if (j >= nTerm) return 1;
  // Reached with terms left and i == nColumn when the next term is not a plain column of base, for
  // example ORDER BY a, a+1 on a UNIQUE index over a. Distinct non-NULL keys leave no ties for
  // that term to order.
  if (pIdx->onError != ON_ERROR_NONE && i == nColumn && whereIndexColumnsNotNull(pIdx) &&
      !whereOrderRefersElsewhere(pMaskSet, pOrderBy, j, base)) {
    return 1;
  }
  return 0;
}

constexpr uint16_t WO_RANGE = WO_LT | WO_LE | WO_GT | WO_GE;

// The full scan, possibly narrowed by a rowid range or ordered by rowid.
static double whereScanCost(WhereClause *pWC, const FromItem *pSrc, TableMask notReady,
                            const ExprList *pOrderBy, uint32_t *pFlags) {
  const int iCur = pSrc->iCursor;
  const IndexDef *pFirst = pSrc->pTab->pIndex;
  // Entry 0 of aiRowEst is the row count of the whole table, so the first index can supply it for
  // a scan that uses no index.
  double cost = pFirst && pFirst->aiRowEst ? (double)pFirst->aiRowEst[0] : 1000000;
  uint32_t flags = 0;
  if (brimla3WhereFindTerm(pWC, iCur, -1, notReady, WO_RANGE, nullptr)) {
    flags = WHERE_ROWID_RANGE;
    // Each bounded side is assumed to keep a third of the rows, so 900 rows with both bounds cost
    // 100.
    if (brimla3WhereFindTerm(pWC, iCur, -1, notReady, WO_LT | WO_LE, nullptr)) {
      flags |= WHERE_TOP_LIMIT;
      cost /= 3;
    }
    if (brimla3WhereFindTerm(pWC, iCur, -1, notReady, WO_GT | WO_GE, nullptr)) {
      flags |= WHERE_BTM_LIMIT;
      cost /= 3;
    }
  }
  if (pOrderBy) {
    int rev = 0;
    if (whereSortableByRowid(pWC->pMaskSet, pOrderBy, iCur, &rev)) {
      // WHERE_ROWID_RANGE is set even without a bound, marking the scan as one that walks the
      // rowids in order.
      flags |= WHERE_ORDERBY | WHERE_ROWID_RANGE;
      if (rev) flags |= WHERE_REVERSE;
    } else {
      // Adds the price of a separate sort: 1000 rows become 1000 + 1000 * 3 = 4000.
      cost += cost * brimla3WhereLogEst(cost);
    }
  }
  *pFlags = flags;
  return cost;
}

// One index: equality prefix, then a range on the next column, then order
// and coverage.
static double whereIndexCost(WhereClause *pWC, const FromItem *pSrc, IndexDef *pProbe,
                             TableMask notReady, const ExprList *pOrderBy, uint16_t eqTermMask,
                             uint32_t *pFlags, int *pnEq) {
  ParseContext *pParse = pWC->pParse;
  const int iCur = pSrc->iCursor;
  double inMultiplier = 1;
  uint32_t flags = 0;
  bool anyIsNull = false;  // IS NULL matches any number of rows, even in a UNIQUE index
  int i = 0;
  for (; i < pProbe->nColumn; i++) {
    ClauseTerm *pTerm =
        brimla3WhereFindTerm(pWC, iCur, pProbe->aiColumn[i], notReady, eqTermMask, pProbe);
    // Only an unbroken run of leading columns narrows an index, so the first column without a
    // usable term ends the prefix.
    if (!pTerm) break;
    flags |= WHERE_COLUMN_EQ;
    if (pTerm->eOperator & WO_ISNULL) anyIsNull = true;
    if (pTerm->eOperator & WO_IN) {
      flags |= WHERE_COLUMN_IN;
      const ExprNode *pExpr = pTerm->pExpr;
      if (pExpr->pSelect) {
        // A subquery's size is unknown here, so 25 values are assumed. A list of n values counts
        // as n + 1, and several IN terms multiply.
        inMultiplier *= 25;
      } else if (pExpr->pList) {
        inMultiplier *= pExpr->pList->nExpr + 1;
      }
    }
  }
  // Entry i estimates the rows sharing one value of the first i columns; entry 0 is the whole
  // table. With an estimate of 10 for one column, a IN (1,2,3) costs 10 * 4 * 1 = 40.
  const double rowEst = pProbe->aiRowEst ? (double)pProbe->aiRowEst[i] : 10;
  double cost = rowEst * inMultiplier * brimla3WhereLogEst(inMultiplier);
  const int nEq = i;
  // WHERE_UNIQUE promises at most one row, which brimla3WhereChooseLoops relies on to drop the
  // sort. IN can match several keys, and a partial prefix several rows.
  if (pProbe->onError != ON_ERROR_NONE && !(flags & WHERE_COLUMN_IN) && !anyIsNull &&
      nEq == pProbe->nColumn) {
    flags |= WHERE_UNIQUE;
  }
  if (nEq < pProbe->nColumn) {
    const int j = pProbe->aiColumn[nEq];
    if (brimla3WhereFindTerm(pWC, iCur, j, notReady, WO_RANGE, pProbe)) {
      flags |= WHERE_COLUMN_RANGE;
      if (brimla3WhereFindTerm(pWC, iCur, j, notReady, WO_LT | WO_LE, pProbe)) {
        flags |= WHERE_TOP_LIMIT;
        cost /= 3;
      }
      if (brimla3WhereFindTerm(pWC, iCur, j, notReady, WO_GT | WO_GE, pProbe)) {
        flags |= WHERE_BTM_LIMIT;
        cost /= 3;
      }
    }
  }
  if (pOrderBy) {
    int rev = 0;
    // With IN the index is visited once per value, so the rows are ordered within each visit but
    // not across them.
    if (!(flags & WHERE_COLUMN_IN) &&
        brimla3WhereIndexDeliversOrder(pParse, pWC->pMaskSet, pProbe, iCur, pOrderBy, nEq, &rev)) {
      // An index useful only for its order would otherwise carry no access flag; this marks it as
      // a range scan without bounds.
      if (flags == 0) flags = WHERE_COLUMN_RANGE;
      flags |= WHERE_ORDERBY;
      if (rev) flags |= WHERE_REVERSE;
    } else {
      cost += cost * brimla3WhereLogEst(cost);
    }
  }
  // Bit 63 of colUsed stands for every column from 63 on: no index can be
  // known to cover those.
  if (flags && pSrc->colUsed < ((TableMask)1 << 63)) {
    TableMask m = pSrc->colUsed;
    for (int k = 0; k < pProbe->nColumn; k++) {
      const int x = pProbe->aiColumn[k];
      if (x >= 0 && x < 63) m &= ~((TableMask)1 << x);
    }
    // When no used column remains, the table's own rows need not be read, hence the halved cost.
    // With colUsed = 5 (columns 0 and 2), an index on (2,0) clears both bits.
    if (m == 0) {
      flags |= WHERE_IDX_ONLY;
      cost /= 2;
    }
  }
  *pFlags = flags;
  *pnEq = nEq;
  return cost;
}

// Tries rowid equality, then the scan, then each index, and keeps the cheapest; on a tie the
// earlier candidate stays. *ppIndex remains null when a rowid path or the scan wins. The result of
// a full comparison also carries the eqTermMask bits in *pFlags.
double brimla3WhereTableCost(WhereClause *pWC, const FromItem *pSrc, TableMask notReady,
                             const ExprList *pOrderBy, IndexDef **ppIndex, uint32_t *pFlags,
                             int *pnEq) {
  const int iCur = pSrc->iCursor;
  TableDef *pTab = pSrc->pTab;
  *ppIndex = nullptr;
  *pFlags = 0;
  *pnEq = 0;
  int rev = 0;
  // Without indices and rowid terms nothing beats a full scan, and a full
  // scan may as well be the outermost loop.
  if (!pTab->pIndex &&
      (!pOrderBy || !whereSortableByRowid(pWC->pMaskSet, pOrderBy, iCur, &rev)) &&
      !brimla3WhereFindTerm(pWC, iCur, -1, 0, WO_EQ | WO_RANGE | WO_IN, nullptr)) {
    return 0;
  }

  double lowestCost = kInfiniteCost;
  uint32_t bestFlags = 0;
  ClauseTerm *pTerm = brimla3WhereFindTerm(pWC, iCur, -1, notReady, WO_EQ | WO_IN, nullptr);
  if (pTerm) {
    // Rowid equality finds at most one row, so nothing can beat it and the search ends. Rowid IN
    // may find several: a list of 20 costs 20 * 2 = 40, a subquery a flat 200.
    if (pTerm->eOperator & WO_EQ) {
      *pFlags = WHERE_ROWID_EQ | WHERE_UNIQUE;
      *pnEq = 1;
      return 0;
    }
    const ExprNode *pExpr = pTerm->pExpr;
    if (pExpr->pList) {
      lowestCost = pExpr->pList->nExpr;
      lowestCost *= brimla3WhereLogEst(lowestCost);
    } else {
      lowestCost = 200;
    }
    bestFlags = WHERE_ROWID_EQ;
  }

  uint32_t flags = 0;
  double cost = whereScanCost(pWC, pSrc, notReady, pOrderBy, &flags);
  if (cost < lowestCost) {
    lowestCost = cost;
    bestFlags = flags;
  }

  // A NULL made by the outer join is not a stored NULL: IS NULL on the
  // right table of a LEFT JOIN cannot be looked up in its indices.
  const uint16_t eqTermMask =
      (pSrc->jointype & JOIN_LEFT) ? (WO_EQ | WO_IN) : (WO_EQ | WO_IN | WO_ISNULL);
  IndexDef *pBest = nullptr;
  int bestNEq = 0;
  for (IndexDef *pProbe = pTab->pIndex; pProbe; pProbe = pProbe->pNext) {
    int nEq = 0;
    cost = whereIndexCost(pWC, pSrc, pProbe, notReady, pOrderBy, eqTermMask, &flags, &nEq);
    // Zero flags mean the index neither narrows nor orders the rows, so it is no candidate however
    // low its estimate.
    if (flags && cost < lowestCost) {
      pBest = pProbe;
      lowestCost = cost;
      bestFlags = flags;
      bestNEq = nEq;
    }
  }
  *ppIndex = pBest;
  *pFlags = bestFlags | eqTermMask;
  *pnEq = bestNEq;
  return lowestCost;
}

// ---- Virtual tables --------------------------------------------------------------

BestIndexInfo *brimla3WhereBuildIndexInfo(WhereClause *pWC, const FromItem *pSrc,
                                          const ExprList *pOrderBy) {
  ParseContext *pParse = pWC->pParse;
  // Counts the terms to be offered to the virtual table. The filling loop further down must apply
  // exactly the same three tests, or it would write past the space reserved from this count.
  int nTerm = 0;
  for (int i = 0; i < pWC->nTerm; i++) {
    const ClauseTerm *pTerm = &pWC->a[i];
    if (pTerm->leftCursor != pSrc->iCursor) continue;
    if (pTerm->eOperator & (WO_IN | WO_ISNULL)) continue;
    if (pTerm->eOperator == 0) continue;
    nTerm++;
  }
  int nOrderBy = 0;
  if (pOrderBy) {
    nOrderBy = pOrderBy->nExpr;
    for (int i = 0; i < pOrderBy->nExpr; i++) {
      const ExprNode *p = pOrderBy->a[i].pExpr;
      if (p->op != TK_COLUMN_REF || p->iTable != pSrc->iCursor) {
        // The order is offered whole or not at all: one term that is not a plain column of this
        // table means a sort is needed anyway.
        nOrderBy = 0;
        break;
      }
    }
  }
  // One block holds the header and its three arrays, so a single free releases them; idxStr is
  // separate and has its own ownership flag.
  const int nByte = (int)(sizeof(BestIndexInfo) + nTerm * sizeof(BestIndexConstraint) +
                          nOrderBy * sizeof(BestIndexOrderBy) + nTerm * sizeof(BestIndexUsage));
  BestIndexInfo *pInfo = (BestIndexInfo *)brimla3MallocZero(nByte);
  if (!pInfo) {
    brimla3ReportCompileError(pParse, "out of memory");
    return nullptr;
  }
  auto *aConstraint = (BestIndexConstraint *)&pInfo[1];
  auto *aOrderBy = (BestIndexOrderBy *)&aConstraint[nTerm];
  auto *aUsage = (BestIndexUsage *)&aOrderBy[nOrderBy];
  pInfo->nConstraint = nTerm;
  pInfo->aConstraint = aConstraint;
  pInfo->nOrderBy = nOrderBy;
  pInfo->aOrderBy = aOrderBy;
  pInfo->aConstraintUsage = aUsage;
  int j = 0;
  for (int i = 0; i < pWC->nTerm; i++) {
    const ClauseTerm *pTerm = &pWC->a[i];
    if (pTerm->leftCursor != pSrc->iCursor) continue;
    if (pTerm->eOperator & (WO_IN | WO_ISNULL)) continue;
    if (pTerm->eOperator == 0) continue;
    aConstraint[j].iColumn = pTerm->leftColumn;
    aConstraint[j].op = (unsigned char)pTerm->eOperator;
    // Remembers the term's position in the clause, through which brimla3WherePrepareIndexInfo
    // finds it again.
    aConstraint[j].iTermOffset = i;
    j++;
  }
  for (int i = 0; i < nOrderBy; i++) {
    aOrderBy[i].iColumn = pOrderBy->a[i].pExpr->iColumn;
    aOrderBy[i].desc = pOrderBy->a[i].sortOrder;
  }
  return pInfo;
}

// Resets the record before each costing, since the same record is reused while notReady shrinks.
// Constraints are switched on or off rather than removed, and the previous answer is wiped,
// including an idxStr that the record owns.
void brimla3WherePrepareIndexInfo(WhereClause *pWC, BestIndexInfo *pInfo, TableMask notReady) {
  for (int i = 0; i < pInfo->nConstraint; i++) {
    const ClauseTerm *pTerm = &pWC->a[pInfo->aConstraint[i].iTermOffset];
    pInfo->aConstraint[i].usable = (pTerm->prereqRight & notReady) == 0;
  }
  memset(pInfo->aConstraintUsage, 0, pInfo->nConstraint * sizeof(BestIndexUsage));
  if (pInfo->needToFreeIdxStr) brimla3_free(pInfo->idxStr);
  pInfo->idxStr = nullptr;
  pInfo->idxNum = 0;
  pInfo->needToFreeIdxStr = 0;
  pInfo->orderByConsumed = 0;
  pInfo->estimatedCost = kVirtualCostCap;
}

static double whereVirtualCost(LoopSet *pSet, int iFrom, TableMask notReady, int isOuter,
                               const ExprList *pOrderBy, uint32_t *pFlags) {
  ParseContext *pParse = pSet->pParse;
  const FromItem *pSrc = &pSet->pTabList->a[iFrom];
  *pFlags = 0;
  BestIndexInfo *pInfo = pSet->apInfo[iFrom];
  // Built once per table and kept in apInfo, so later levels only refresh it.
  if (!pInfo) {
    pInfo = brimla3WhereBuildIndexInfo(pSet->pWC, pSrc, pOrderBy);
    if (!pInfo) return 0;
    pSet->apInfo[iFrom] = pInfo;
  }
  brimla3WherePrepareIndexInfo(pSet->pWC, pInfo, notReady);
  const int nOrderBy = pInfo->nOrderBy;
  // Only the outermost loop can determine the output order, so inner loops hide the ORDER BY terms
  // for the call. The count is restored afterwards because the record is reused.
  if (!isOuter) pInfo->nOrderBy = 0;
  const int rc = brimla3VtabBestIndex(pSrc->pTab, pInfo);
  pInfo->nOrderBy = nOrderBy;
  if (rc != BRIMLA_OK) {
    if (rc == BRIMLA_NOMEM) {
      if (pParse->db) pParse->db->mallocFailed = 1;
    } else {
      brimla3ReportCompileError(pParse, "%s", brimla3ErrStr(rc));
    }
  }
  double cost = pInfo->estimatedCost;
  if (cost > kVirtualCostCap) cost = kVirtualCostCap;
  *pFlags = WHERE_VIRTUALTABLE;
  if (pInfo->orderByConsumed) *pFlags |= WHERE_ORDERBY;
  return cost;
}

// ---- Join order ---------------------------------------------------------------------

int brimla3WhereChooseLoops(LoopSet *pSet, ExprList **ppOrderBy) {
  ParseContext *pParse = pSet->pParse;
  FromList *pTabList = pSet->pTabList;
  const CursorMaskSet *pMaskSet = pSet->pMaskSet;
  // A set bit means the table is not yet placed; each level clears the bit of the table it picks.
  TableMask notReady = ~(TableMask)0;
  uint32_t andFlags = ~(uint32_t)0;
  int iFrom = 0;
  for (int i = 0; i < pTabList->nSrc; i++) {
    LoopLevel *pLevel = &pSet->a[i];
    double lowestCost = kInfiniteCost;
    IndexDef *pBest = nullptr;
    uint32_t bestFlags = 0;
    int bestNEq = 0;
    int bestJ = iFrom;
    bool once = false;
    for (int j = iFrom; j < pTabList->nSrc; j++) {
      const FromItem *pItem = &pTabList->a[j];
      // The right side of a LEFT or CROSS join keeps its place.
      const bool doNotReorder = (pItem->jointype & (JOIN_LEFT | JOIN_CROSS)) != 0;
      // Tables to the left of a LEFT or CROSS join must be placed before its right side. In A, B
      // LEFT JOIN C, D the first two levels choose between A and B; then C is the sole candidate,
      // and D follows.
      if (once && doNotReorder) break;
      const TableMask m = brimla3MaskOfCursor(pMaskSet, pItem->iCursor);
      if (!(m & notReady)) {
        // Advances iFrom over the placed tables at the front, so it ends at the first one still
        // open.
        if (j == iFrom) iFrom++;
        continue;
      }
      // Inner loops restart for each outer row, so only the first level is asked to deliver the
      // order.
      const ExprList *pOrderBy = (i == 0 && ppOrderBy) ? *ppOrderBy : nullptr;
      IndexDef *pIdx = nullptr;
      uint32_t flags = 0;
      int nEq = 0;
      double cost;
      if (pItem->pTab && pItem->pTab->isVirtual) {
        cost = whereVirtualCost(pSet, j, notReady, i == 0, pOrderBy, &flags);
      } else {
        cost = brimla3WhereTableCost(pSet->pWC, pItem, notReady, pOrderBy, &pIdx, &flags, &nEq);
      }
      // The cost functions return a plain number even on failure, so the error state must be
      // checked before the cost is compared.
      if (pParse->nErr || (pParse->db && pParse->db->mallocFailed)) return 1;
      // Equal costs keep FROM order. A table without indices or rowid terms costs 0 and so moves
      // outwards, which lets its values drive index lookups in the tables inside it.
      if (cost < lowestCost) {
        once = true;
        lowestCost = cost;
        pBest = pIdx;
        bestFlags = flags;
        bestNEq = nEq;
        bestJ = j;
      }
      if (doNotReorder) break;
    }
    pLevel->flags = bestFlags;
    pLevel->pIdx = pBest;
    pLevel->nEq = bestNEq;
    pLevel->iFrom = bestJ;
    pLevel->iTabCur = pTabList->a[bestJ].iCursor;
    pLevel->iIdxCur = pBest ? pParse->nTab++ : -1;
    // The record still holds the plan for this level: once placed, the table is not costed again.
    if (bestFlags & WHERE_VIRTUALTABLE) pLevel->pBestIdx = pSet->apInfo[bestJ];
    andFlags &= bestFlags;
    notReady &= ~brimla3MaskOfCursor(pMaskSet, pTabList->a[bestJ].iCursor);
    if ((bestFlags & WHERE_ORDERBY) && ppOrderBy) *ppOrderBy = nullptr;
  }
  // andFlags keeps WHERE_UNIQUE only if all levels have it. The join then yields at most one row,
  // and there is nothing to sort.
  if ((andFlags & WHERE_UNIQUE) && ppOrderBy) *ppOrderBy = nullptr;
  return 0;
}
