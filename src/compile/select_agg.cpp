// Aggregate queries: collecting the columns and calls into an AggInfo, the
// accumulators (reset, step, final), the single-row form without GROUP BY
// (with the min()/max() shortcut) and the grouped form.
//
// Grouped rows arrive in group order, either straight from the loops (when
// an index delivers the GROUP BY order) or from a sorter filled with the
// GROUP BY values, a sequence number and the columns the aggregates need.
// The previous row's group values (A) are compared with the current row's
// (B); a change flushes the finished group through the output-row
// subroutine, which delivers it unless HAVING rejects it.
#include <cstring>

#include "api/connection.h"
#include "api/registry.h"
#include "compile/select.h"
#include "compile/where.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/vdbe.h"

// ---- Accumulators -----------------------------------------------------------------------------

void brimla3AggReset(ParseContext *pParse, AggInfo *pAggInfo) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  for (int i = 0; i < pAggInfo->nColumn; i++) {
    brimla3VdbeAddOp2(v, OP_Null, 0, pAggInfo->aCol[i].iMem);
  }
  for (int i = 0; i < pAggInfo->nFunc; i++) {
    AggInfoFunc *pF = &pAggInfo->aFunc[i];
    brimla3VdbeAddOp2(v, OP_Null, 0, pF->iMem);
    if (pF->iDistinct < 0) continue;
    ExprList *pList = pF->pExpr ? pF->pExpr->pList : nullptr;
    if (!pList || pList->nExpr != 1) {
      brimla3ReportCompileError(pParse, "DISTINCT in aggregate must be followed by an expression");
      return;
    }
    const int addr = brimla3VdbeAddOp2(v, OP_OpenEphemeral, pF->iDistinct, 0);
    KeyInfo *pInfo = brimla3KeyInfoFromList(pParse, pList);
    if (pInfo) brimla3VdbeChangeP4(v, addr, (const char *)pInfo, P4_KEYINFO_HANDOFF);
  }
}

// The collating sequence an aggregate call compares with: that of the first
// argument that has one, BINARY by default.
static CollSeq *aggCallCollSeq(ParseContext *pParse, const ExprList *pList) {
  for (int j = 0; pList && j < pList->nExpr; j++) {
    CollSeq *pColl = brimla3ExprCollSeqOf(pParse, pList->a[j].pExpr);
    if (pColl) return pColl;
  }
  return pParse->db->pDfltColl;
}

void brimla3AggStep(ParseContext *pParse, AggInfo *pAggInfo, int nAccumulator) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  pAggInfo->directMode = 1;
  for (int i = 0; i < pAggInfo->nFunc; i++) {
    AggInfoFunc *pF = &pAggInfo->aFunc[i];
    ExprList *pList = pF->pExpr ? pF->pExpr->pList : nullptr;
    const int nArg = pList ? pList->nExpr : 0;
    int regArgs = 0;
    if (nArg > 0) {
      regArgs = pParse->nMem + 1;
      pParse->nMem += nArg;
      brimla3CodeExprList(pParse, pList, regArgs);
    }
    int addrSkip = 0;
    if (pF->iDistinct >= 0 && nArg > 0) {
      // This function sees each distinct argument value once.
      addrSkip = brimla3VdbeMakeLabel(v);
      const int regKey = brimla3TempRegTake(pParse);
      brimla3VdbeAddOp3(v, OP_MakeRecord, regArgs, 1, regKey);
      brimla3VdbeAddOp3(v, OP_Found, pF->iDistinct, addrSkip, regKey);
      brimla3VdbeAddOp2(v, OP_IdxInsert, pF->iDistinct, regKey);
      brimla3TempRegGive(pParse, regKey);
    }
    if (pF->pFunc && pF->pFunc->needCollSeq) {
      CollSeq *pColl = aggCallCollSeq(pParse, pList);
      brimla3VdbeAddOp4(v, OP_CollSeq, 0, 0, 0, (const char *)pColl, P4_COLLSEQ);
    }
    brimla3VdbeAddOp4(v, OP_AggStep, 0, regArgs, pF->iMem, (const char *)pF->pFunc, P4_FUNCDEF);
    brimla3VdbeChangeP5(v, (uint8_t)nArg);
    if (addrSkip) brimla3VdbeResolveLabel(v, addrSkip);
  }
  for (int i = 0; i < nAccumulator && i < pAggInfo->nColumn; i++) {
    AggInfoColumn *pC = &pAggInfo->aCol[i];
    if (pC->pExpr) brimla3CodeExprInto(pParse, pC->pExpr, pC->iMem);
  }
  pAggInfo->directMode = 0;
}

void brimla3AggFinal(ParseContext *pParse, AggInfo *pAggInfo) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  for (int i = 0; i < pAggInfo->nFunc; i++) {
    AggInfoFunc *pF = &pAggInfo->aFunc[i];
    const ExprList *pList = pF->pExpr ? pF->pExpr->pList : nullptr;
    brimla3VdbeAddOp4(v, OP_AggFinal, pF->iMem, pList ? pList->nExpr : 0, 0,
                      (const char *)pF->pFunc, P4_FUNCDEF);
  }
}

// ---- Collecting ------------------------------------------------------------------------------------

// Fills pAggInfo from the result list, ORDER BY and HAVING, then from the
// arguments of every aggregate call. Answers the number of columns found
// before the arguments (those the accumulator step keeps in registers), or
// -1 when memory ran out.
static int aggCollect(ParseContext *pParse, SelectStmt *p, AggInfo *pAggInfo, ExprList *pOrderBy) {
  NameContext sNC{};
  sNC.pParse = pParse;
  sNC.pSrcList = p->pSrc;
  sNC.pAggInfo = pAggInfo;
  pAggInfo->pGroupBy = p->pGroupBy;
  pAggInfo->nSortingColumn = p->pGroupBy ? p->pGroupBy->nExpr + 1 : 0;
  if (brimla3CollectAggregatesList(&sNC, p->pEList)) return -1;
  if (brimla3CollectAggregatesList(&sNC, pOrderBy)) return -1;
  if (brimla3CollectAggregates(&sNC, p->pHaving)) return -1;
  const int nAccumulator = pAggInfo->nColumn;
  for (int i = 0; i < pAggInfo->nFunc; i++) {
    ExprNode *pCall = pAggInfo->aFunc[i].pExpr;
    if (pCall && brimla3CollectAggregatesList(&sNC, pCall->pList)) return -1;
  }
  return pParse->db->mallocFailed ? -1 : nAccumulator;
}

// For "SELECT min(x)" or "SELECT max(x)" alone: a one-term ORDER BY on a
// copy of x (ascending for min, descending for max) and the planner flag
// (1 min, 2 max); 0 and no list otherwise.
static int aggMinMaxOrderBy(ParseContext *pParse, const ExprList *pEList, ExprList **ppOrderBy) {
  *ppOrderBy = nullptr;
  if (!pEList || pEList->nExpr != 1) return 0;
  const ExprNode *pE = pEList->a[0].pExpr;
  if (!pE || pE->op != TK_AGG_FUNCTION || !pE->pList || pE->pList->nExpr != 1) return 0;
  if (pE->token.n != 3 || !pE->token.z) return 0;
  int flag;
  if (brimla3StrNICmp(pE->token.z, "min", 3) == 0) {
    flag = 1;
  } else if (brimla3StrNICmp(pE->token.z, "max", 3) == 0) {
    flag = 2;
  } else {
    return 0;
  }
  const ExprNode *pArg = pE->pList->a[0].pExpr;
  if (!pArg || pArg->op != TK_AGG_COLUMN) return 0;
  ExprNode *pCopy = brimla3ExprCopy(pParse->db, pArg);
  if (!pCopy) return 0;
  pCopy->op = TK_COLUMN_REF;
  pCopy->pAggInfo = nullptr;
  pCopy->iAgg = -1;
  ExprList *pList = brimla3ExprListAdd(pParse, nullptr, pCopy, nullptr);
  if (!pList) return 0;
  pList->a[0].sortOrder = flag == 2 ? 1 : 0;
  *ppOrderBy = pList;
  return flag;
}

// ---- Without GROUP BY ---------------------------------------------------------------------------

static int aggCompileSingleRow(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                               AggInfo *pAggInfo, int nAccumulator, int iEnd) {
  Connection *db = pParse->db;
  Statement *v = pParse->pVdbe;
  ExprList *pMinMax = nullptr;
  const int flag = aggMinMaxOrderBy(pParse, p->pEList, &pMinMax);
  ExprList *pWanted = pMinMax;

  brimla3AggReset(pParse, pAggInfo);
  if (pParse->nErr) {
    brimla3ExprListFree(db, pMinMax);
    return 1;
  }
  LoopSet *pLoops = brimla3WhereBegin(pParse, p->pSrc, p->pWhere, pMinMax ? &pWanted : nullptr,
                                      (uint8_t)flag);
  if (!pLoops) {
    brimla3ExprListFree(db, pMinMax);
    return 1;
  }
  brimla3AggStep(pParse, pAggInfo, nAccumulator);
  // The loops deliver the order: the first row holds the answer.
  if (pMinMax && !pWanted) brimla3VdbeAddOp2(v, OP_Goto, 0, pLoops->iBreak);
  brimla3WhereEnd(pLoops);
  brimla3ExprListFree(db, pMinMax);
  brimla3AggFinal(pParse, pAggInfo);
  if (p->pHaving) brimla3CodeJumpIfFalse(pParse, p->pHaving, iEnd, JUMP_IF_NULL);
  brimla3EmitRow(pParse, p, p->pEList, -1, 0, nullptr, -1, pDest, iEnd, iEnd, nullptr);
  return pParse->nErr ? 1 : 0;
}

// ---- With GROUP BY --------------------------------------------------------------------------------

static int aggCompileGrouped(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                             SelectSort *pSort, int distinctCursor, AggInfo *pAggInfo,
                             int nAccumulator) {
  Statement *v = pParse->pVdbe;
  ExprList *pGroupBy = p->pGroupBy;
  const int nGroupBy = pGroupBy->nExpr;
  const int addrEnd = brimla3VdbeMakeLabel(v);

  pAggInfo->sortingIdx = pParse->nTab++;
  const int addrSortingIdx =
      brimla3VdbeAddOp2(v, OP_OpenEphemeral, pAggInfo->sortingIdx, pAggInfo->nSortingColumn);
  KeyInfo *pInfo = brimla3KeyInfoFromList(pParse, pGroupBy);
  if (pInfo) brimla3VdbeChangeP4(v, addrSortingIdx, (const char *)pInfo, P4_KEYINFO_HANDOFF);

  const int iUseFlag = ++pParse->nMem;   // a group has rows
  const int iAbortFlag = ++pParse->nMem; // LIMIT reached: stop
  const int iAMem = pParse->nMem + 1;    // the previous row's group values
  pParse->nMem += nGroupBy;
  const int iBMem = pParse->nMem + 1;    // the current row's group values
  pParse->nMem += nGroupBy;
  brimla3VdbeAddOp2(v, OP_Integer, 0, iAbortFlag);
  brimla3VdbeAddOp2(v, OP_Integer, 0, iUseFlag);
  const int addrInit = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp2(v, OP_Goto, 0, addrInit);

  // Subroutine set-abort.
  const int addrSetAbort = brimla3VdbeCurrentAddr(v);
  brimla3VdbeAddOp2(v, OP_Integer, 1, iAbortFlag);
  brimla3VdbeAddOp0(v, OP_Return);

  // Subroutine output-row: deliver the finished group.
  const int addrOutputRow = brimla3VdbeCurrentAddr(v);
  brimla3VdbeAddOp2(v, OP_IfPos, iUseFlag, addrOutputRow + 2);
  brimla3VdbeAddOp0(v, OP_Return);
  brimla3AggFinal(pParse, pAggInfo);
  if (p->pHaving) brimla3CodeJumpIfFalse(pParse, p->pHaving, addrOutputRow + 1, JUMP_IF_NULL);
  brimla3EmitRow(pParse, p, p->pEList, -1, 0, pSort, distinctCursor, pDest, addrOutputRow + 1,
                 addrSetAbort, nullptr);
  brimla3VdbeAddOp0(v, OP_Return);

  // Subroutine reset.
  const int addrReset = brimla3VdbeCurrentAddr(v);
  brimla3AggReset(pParse, pAggInfo);
  brimla3VdbeAddOp0(v, OP_Return);
  if (pParse->nErr) return 1;

  brimla3VdbeResolveLabel(v, addrInit);
  brimla3VdbeAddOp2(v, OP_Gosub, 0, addrReset);
  ExprList *pWanted = pGroupBy;
  LoopSet *pLoops = brimla3WhereBegin(pParse, p->pSrc, p->pWhere, &pWanted, 0);
  if (!pLoops) return 1;
  const int groupBySort = pWanted != nullptr;
  if (groupBySort) {
    // Rows go through the sorter: GROUP BY values, sequence, needed columns.
    const int nCol = pAggInfo->nSortingColumn;
    const int regBase = pParse->nMem + 1;
    pParse->nMem += nCol;
    brimla3CodeExprList(pParse, pGroupBy, regBase);
    brimla3VdbeAddOp2(v, OP_Sequence, pAggInfo->sortingIdx, regBase + nGroupBy);
    for (int i = 0; i < pAggInfo->nColumn; i++) {
      const AggInfoColumn *pC = &pAggInfo->aCol[i];
      if (pC->iSorterColumn > nGroupBy && pC->iSorterColumn < nCol) {
        brimla3CodeColumnRead(pParse, pC->pTab, pC->iColumn, pC->iTable,
                              regBase + pC->iSorterColumn);
      }
    }
    const int regRecord = brimla3TempRegTake(pParse);
    brimla3VdbeAddOp3(v, OP_MakeRecord, regBase, nCol, regRecord);
    brimla3VdbeAddOp2(v, OP_IdxInsert, pAggInfo->sortingIdx, regRecord);
    brimla3TempRegGive(pParse, regRecord);
    brimla3WhereEnd(pLoops);
    pLoops = nullptr;
    brimla3VdbeAddOp2(v, OP_Sort, pAggInfo->sortingIdx, addrEnd);
    pAggInfo->useSortingIdx = 1;
  } else {
    brimla3VdbeChangeToNoop(v, addrSortingIdx, 1);
  }

  // Top of the group loop: this row's group values into B.
  const int addrTop = brimla3VdbeCurrentAddr(v);
  if (groupBySort) {
    for (int j = 0; j < nGroupBy; j++) {
      brimla3VdbeAddOp3(v, OP_Column, pAggInfo->sortingIdx, j, iBMem + j);
    }
  } else {
    pAggInfo->directMode = 1;
    for (int j = 0; j < nGroupBy; j++) brimla3CodeExprInto(pParse, pGroupBy->a[j].pExpr, iBMem + j);
    pAggInfo->directMode = 0;
  }
  const int addrGroupChanged = brimla3VdbeMakeLabel(v);
  const int addrSameGroup = brimla3VdbeMakeLabel(v);
  for (int j = nGroupBy - 1; j >= 0; j--) {
    CollSeq *pColl = brimla3ExprCollSeqOf(pParse, pGroupBy->a[j].pExpr);
    const int op = j == 0 ? OP_Eq : OP_Ne;
    const int target = j == 0 ? addrSameGroup : addrGroupChanged;
    if (pColl) {
      brimla3VdbeAddOp4(v, op, iBMem + j, target, iAMem + j, (const char *)pColl, P4_COLLSEQ);
    } else {
      brimla3VdbeAddOp3(v, op, iBMem + j, target, iAMem + j);
    }
    brimla3VdbeChangeP5(v, NULLS_EQUAL);
  }

  // The group changed: flush the previous one and start afresh.
  brimla3VdbeResolveLabel(v, addrGroupChanged);
  for (int j = 0; j < nGroupBy; j++) brimla3VdbeAddOp2(v, OP_Move, iBMem + j, iAMem + j);
  brimla3VdbeAddOp2(v, OP_Gosub, 0, addrOutputRow);
  brimla3VdbeAddOp2(v, OP_IfPos, iAbortFlag, addrEnd);
  brimla3VdbeAddOp2(v, OP_Gosub, 0, addrReset);

  brimla3VdbeResolveLabel(v, addrSameGroup);
  brimla3AggStep(pParse, pAggInfo, nAccumulator);
  brimla3VdbeAddOp2(v, OP_Integer, 1, iUseFlag);
  if (groupBySort) {
    brimla3VdbeAddOp2(v, OP_Next, pAggInfo->sortingIdx, addrTop);
  } else {
    brimla3WhereEnd(pLoops);
  }

  // The last group.
  brimla3VdbeAddOp2(v, OP_Gosub, 0, addrOutputRow);
  brimla3VdbeResolveLabel(v, addrEnd);
  return pParse->nErr ? 1 : 0;
}

// ---- Entry ----------------------------------------------------------------------------------------

int brimla3AggregateCompile(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                            SelectSort *pSort, int distinctCursor, int iEnd) {
  Connection *db = pParse->db;
  Statement *v = pParse->pVdbe;
  AggInfo *pAggInfo = (AggInfo *)brimla3DbMallocZero(db, (int)sizeof(AggInfo));
  if (!pAggInfo) return 1;
  const int nAccumulator = aggCollect(pParse, p, pAggInfo, pSort ? pSort->pOrderBy : nullptr);
  int rc = 1;
  if (nAccumulator >= 0 && !pParse->nErr) {
    if (p->pGroupBy) {
      rc = aggCompileGrouped(pParse, p, pDest, pSort, distinctCursor, pAggInfo, nAccumulator);
    } else {
      // One row: ORDER BY has nothing to order.
      if (pSort) {
        brimla3VdbeChangeToNoop(v, pSort->addrOpen, 1);
        pSort->pOrderBy = nullptr;
      }
      rc = aggCompileSingleRow(pParse, p, pDest, pAggInfo, nAccumulator, iEnd);
    }
  }
  brimla3AggInfoFree(db, pAggInfo);
  return rc;
}
