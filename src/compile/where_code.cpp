// The loops themselves: brimla3WhereBegin analyses the clause, chooses the
// plan (where_cost.cpp), opens the cursors and emits each loop head with the
// tests that become computable at that level; brimla3WhereEnd emits the
// tails in reverse order, closes the cursors and, for levels that read only
// an index, redirects the table reads emitted in between to the index.
//
// Label discipline per level: addrCont is the next iteration, addrNxt the
// next combination of IN values (the same label as addrBrk when the level
// has no IN), addrBrk leaves the level. A term used by a plan is marked
// coded so that it is not tested a second time; a derived term's parent
// counts as coded once all its children are.
#include <cstring>

#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/where.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// ---- Marking terms used -------------------------------------------------------------

// A term the plan has used need not be tested again, except that on the
// right side of a LEFT JOIN only a term of that join's own ON clause may be
// dropped: a WHERE term, or the ON term of a later join, must still see the
// NULL row.
static bool whereTermOfOwnOnClause(const LoopLevel *pLevel, const ClauseTerm *pTerm) {
  const ExprNode *pExpr = pTerm->pExpr;
  return (pExpr->flags & EP_FromJoin) && pExpr->iRightJoinTable == pLevel->iTabCur;
}

static void whereDisableTerm(const LoopLevel *pLevel, ClauseTerm *pTerm) {
  while (pTerm && !(pTerm->flags & TERM_CODED) &&
         (pLevel->iLeftJoin == 0 || whereTermOfOwnOnClause(pLevel, pTerm))) {
    pTerm->flags |= TERM_CODED;
    if (pTerm->iParent < 0) return;
    ClauseTerm *pParent = &pTerm->pWC->a[pTerm->iParent];
    if (pParent->nChild == 0 || --pParent->nChild != 0) return;
    pTerm = pParent;
  }
}

// ---- Equality terms ----------------------------------------------------------------

// Codes the right side of an = , IS NULL or IN term for index column (or
// rowid) lookups; answers the register that holds the value. An IN opens a
// loop over its values, closed by brimla3WhereEnd.
static int whereCodeEqualityTerm(ParseContext *pParse, ClauseTerm *pTerm, LoopLevel *pLevel,
                                 int iTarget) {
  Statement *v = pParse->pVdbe;
  ExprNode *pX = pTerm->pExpr;
  int iReg = iTarget;
  if (pX->op == TK_EQ) {
    iReg = brimla3CodeExpr(pParse, pX->pRight, iTarget);
  } else if (pX->op == TK_ISNULL) {
    brimla3VdbeAddOp2(v, OP_Null, 0, iTarget);
  } else {
    // Only the values of the list (or subquery) that are not NULL drive the
    // lookups: a NULL never equals a stored value, so under three-valued
    // logic it cannot make x IN (...) true for any row.
    const int eType = brimla3ChooseInSource(pParse, pX, 1);
    const int iTab = pX->iTable;
    const int addrRewind = brimla3VdbeAddOp2(v, OP_Rewind, iTab, 0);
    if (pLevel->nIn == 0) pLevel->addrNxt = brimla3VdbeMakeLabel(v);
    Connection *db = pParse->db;
    InLoop *aNew = (InLoop *)brimla3DbReallocOrFree(db, pLevel->aInLoop,
                                                    (pLevel->nIn + 1) * (int)sizeof(InLoop));
    pLevel->aInLoop = aNew;
    if (!aNew) {
      pLevel->nIn = 0;
      return iReg;
    }
    InLoop *pIn = &aNew[pLevel->nIn++];
    pIn->iCur = iTab;
    pIn->rewindAddr = addrRewind;
    if (eType == IN_BY_ROWID) {
      pIn->topAddr = brimla3VdbeAddOp2(v, OP_Rowid, iTab, iReg);
    } else {
      pIn->topAddr = brimla3VdbeAddOp3(v, OP_Column, iTab, 0, iReg);
    }
    pIn->nullAddr = brimla3VdbeAddOp1(v, OP_IsNull, iReg);
  }
  whereDisableTerm(pLevel, pTerm);
  return iReg;
}

// The lookup key of index column j takes the affinity of pTerm's
// comparison: the column's own, or none when the comparison converts
// nothing (a TEXT column against a column without affinity), so that the
// lookup finds exactly the entries the comparison would accept.
static void whereProbeAffinitySet(const LoopLevel *pLevel, int j, const ClauseTerm *pTerm) {
  if (!pLevel->zProbeAff || pTerm->eOperator == WO_ISNULL) return;
  if (brimla3AffinityOfComparison(pTerm->pExpr) == AFF_NONE) {
    pLevel->zProbeAff[j] = (char)AFF_NONE;
  } else {
    pLevel->zProbeAff[j] = pLevel->pIdx->zColAff[j];
  }
}

// Codes the nEq equality terms of an index level into consecutive
// registers after the level's key register; answers the first of them.
static int whereCodeAllEqualityTerms(ParseContext *pParse, LoopLevel *pLevel, WhereClause *pWC,
                                     TableMask notReady, int nExtraReg) {
  Statement *v = pParse->pVdbe;
  const int nEq = pLevel->nEq;
  IndexDef *pIdx = pLevel->pIdx;
  pLevel->iMem = pParse->nMem + 1;
  const int regBase = pParse->nMem + 2;
  pParse->nMem += nEq + 2 + nExtraReg;
  const char *zIdxAff = brimla3IndexAffinity(pParse->db, pIdx);
  if (zIdxAff) pLevel->zProbeAff = brimla3DbStrDup(pParse->db, zIdxAff);
  for (int j = 0; j < nEq; j++) {
    ClauseTerm *pTerm = brimla3WhereFindTerm(pWC, pLevel->iTabCur, pIdx->aiColumn[j], notReady,
                                             (uint16_t)(pLevel->flags & 0xff), pIdx);
    if (!pTerm) break;
    whereProbeAffinitySet(pLevel, j, pTerm);
    const int r1 = whereCodeEqualityTerm(pParse, pTerm, pLevel, regBase + j);
    if (r1 != regBase + j) brimla3VdbeAddOp2(v, OP_SCopy, r1, regBase + j);
    if (!(pTerm->eOperator & (WO_ISNULL | WO_IN))) {
      brimla3VdbeAddOp2(v, OP_IsNull, regBase + j, pLevel->addrBrk);
    }
  }
  return regBase;
}

// MakeRecord of nCol values from regSrc into regDest with the level's
// lookup affinities.
static void whereBuildIndexProbe(Statement *v, int nCol, const LoopLevel *pLevel, int regSrc,
                                 int regDest) {
  brimla3VdbeAddOp3(v, OP_MakeRecord, regSrc, nCol, regDest);
  if (pLevel->zProbeAff) brimla3VdbeChangeP4(v, -1, pLevel->zProbeAff, 0);
}

// ---- One loop head per plan -----------------------------------------------------------

struct WhereCodeState {
  ParseContext *pParse;
  LoopSet *pSet;
  TableMask notReady;
  ExprList *pOrderBy;   // the ORDER BY as given (before the plan cleared it)
  uint8_t minMax;
};

static void whereCodeRowidEq(WhereCodeState *s, LoopLevel *pLevel) {
  ParseContext *pParse = s->pParse;
  Statement *v = pParse->pVdbe;
  ClauseTerm *pTerm = brimla3WhereFindTerm(s->pSet->pWC, pLevel->iTabCur, -1, s->notReady,
                                           WO_EQ | WO_IN, nullptr);
  const int rTemp = brimla3TempRegTake(pParse);
  const int r1 = pTerm ? whereCodeEqualityTerm(pParse, pTerm, pLevel, rTemp) : rTemp;
  if (!pTerm) brimla3VdbeAddOp2(v, OP_Null, 0, rTemp);
  brimla3VdbeAddOp2(v, OP_MustBeInt, r1, pLevel->addrNxt);
  brimla3VdbeAddOp3(v, OP_NotExists, pLevel->iTabCur, pLevel->addrNxt, r1);
  brimla3TempRegGive(pParse, rTemp);
  pLevel->op = OP_Noop;
}

static void whereCodeRowidRange(WhereCodeState *s, LoopLevel *pLevel) {
  ParseContext *pParse = s->pParse;
  Statement *v = pParse->pVdbe;
  WhereClause *pWC = s->pSet->pWC;
  const int iCur = pLevel->iTabCur;
  const bool bRev = (pLevel->flags & WHERE_REVERSE) != 0;
  const int brk = pLevel->addrBrk;
  ClauseTerm *pStart = nullptr;
  ClauseTerm *pEnd = nullptr;
  if (pLevel->flags & WHERE_TOP_LIMIT) {
    pEnd = brimla3WhereFindTerm(pWC, iCur, -1, s->notReady, WO_LT | WO_LE, nullptr);
  }
  if (pLevel->flags & WHERE_BTM_LIMIT) {
    pStart = brimla3WhereFindTerm(pWC, iCur, -1, s->notReady, WO_GT | WO_GE, nullptr);
  }
  if (bRev) {
    ClauseTerm *pT = pStart;
    pStart = pEnd;
    pEnd = pT;
  }
  if (pStart) {
    ExprNode *pX = pStart->pExpr;
    int rTemp;
    const int r1 = brimla3CodeExprTemp(pParse, pX->pRight, &rTemp);
    brimla3VdbeAddOp3(v, OP_ForceInt, r1, brk, pX->op == TK_LE || pX->op == TK_GT);
    brimla3VdbeAddOp3(v, bRev ? OP_MoveLt : OP_MoveGe, iCur, brk, r1);
    brimla3TempRegGive(pParse, rTemp);
    whereDisableTerm(pLevel, pStart);
  } else {
    brimla3VdbeAddOp2(v, bRev ? OP_Last : OP_Rewind, iCur, brk);
  }
  int testOp = OP_Noop;
  if (pEnd) {
    ExprNode *pX = pEnd->pExpr;
    pLevel->iMem = ++pParse->nMem;
    brimla3CodeExprInto(pParse, pX->pRight, pLevel->iMem);
    if (pX->op == TK_LT || pX->op == TK_GT) {
      testOp = bRev ? OP_Le : OP_Ge;
    } else {
      testOp = bRev ? OP_Lt : OP_Gt;
    }
    whereDisableTerm(pLevel, pEnd);
  }
  const int start = brimla3VdbeCurrentAddr(v);
  pLevel->op = bRev ? OP_Prev : OP_Next;
  pLevel->p1 = iCur;
  pLevel->p2 = start;
  if (testOp != OP_Noop) {
    const int r1 = brimla3TempRegTake(pParse);
    brimla3VdbeAddOp2(v, OP_Rowid, iCur, r1);
    brimla3VdbeAddOp3(v, testOp, pLevel->iMem, brk, r1);
    brimla3VdbeChangeP5(v, (uint8_t)(AFF_NUMERIC | JUMP_IF_NULL));
    brimla3TempRegGive(pParse, r1);
  }
}

// Is this a min() query whose answer is the first row with a non-NULL value
// in the index column right after the equalities?
static bool whereIsMinQuery(const WhereCodeState *s, const LoopLevel *pLevel) {
  const IndexDef *pIdx = pLevel->pIdx;
  return s->minMax == 1 && (pLevel->flags & WHERE_ORDERBY) && s->pOrderBy &&
         pIdx->nColumn > pLevel->nEq &&
         s->pOrderBy->a[0].pExpr->iColumn == pIdx->aiColumn[pLevel->nEq];
}

// Deferred seek of the table to the rowid of the current index entry.
static void whereCodeTableSeek(ParseContext *pParse, const LoopLevel *pLevel) {
  if (pLevel->flags & WHERE_IDX_ONLY) return;
  Statement *v = pParse->pVdbe;
  const int r1 = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp2(v, OP_IdxRowid, pLevel->iIdxCur, r1);
  brimla3VdbeAddOp3(v, OP_MoveGe, pLevel->iTabCur, 0, r1);
  brimla3TempRegGive(pParse, r1);
}

// A bound register of a LIKE range holds text; on the blob pass it is
// turned into a blob of the same bytes. The blob pass is the second one,
// or the first when the scan meets blobs first (descending order).
static void whereLikeBoundCode(Statement *v, int regPass, int reg, bool blobFirst) {
  brimla3VdbeAddOp2(v, blobFirst ? OP_If : OP_IfNot, regPass, brimla3VdbeCurrentAddr(v) + 2);
  brimla3VdbeAddOp1(v, OP_ToBlob, reg);
}

static void whereCodeColumnRange(WhereCodeState *s, LoopLevel *pLevel) {
  ParseContext *pParse = s->pParse;
  Statement *v = pParse->pVdbe;
  WhereClause *pWC = s->pSet->pWC;
  IndexDef *pIdx = pLevel->pIdx;
  const int iCur = pLevel->iTabCur;
  const int iIdxCur = pLevel->iIdxCur;
  const int nEq = pLevel->nEq;
  const bool bRev = (pLevel->flags & WHERE_REVERSE) != 0;
  const int brk = pLevel->addrBrk;
  int topLimit = (pLevel->flags & WHERE_TOP_LIMIT) != 0;
  int btmLimit = (pLevel->flags & WHERE_BTM_LIMIT) != 0;

  const int regBase = whereCodeAllEqualityTerms(pParse, pLevel, pWC, s->notReady, 2);
  uint16_t topOp = WO_LT | WO_LE;
  uint16_t btmOp = WO_GT | WO_GE;
  // A descending column stores large values first: the bounds trade places.
  const bool descColumn = nEq < pIdx->nColumn && pIdx->aSortOrder && pIdx->aSortOrder[nEq];
  if (descColumn) {
    topOp = WO_GT | WO_GE;
    btmOp = WO_LT | WO_LE;
    const int t = topLimit;
    topLimit = btmLimit;
    btmLimit = t;
  }
  const bool isMinQuery = whereIsMinQuery(s, pLevel);
  const int k = nEq < pIdx->nColumn ? pIdx->aiColumn[nEq] : -2;
  ClauseTerm *pTop =
      topLimit ? brimla3WhereFindRangeBound(pWC, iCur, k, s->notReady, topOp, pIdx) : nullptr;
  ClauseTerm *pBtm =
      btmLimit ? brimla3WhereFindRangeBound(pWC, iCur, k, s->notReady, btmOp, pIdx) : nullptr;

  // Bounds from LIKE prefixes hold only the texts of the range: the scan
  // runs again over the blobs of the same bytes, which a TEXT column may
  // also hold and LIKE matches as text. Both bounds must come from
  // prefixes, or the second pass would see rows of the first again.
  const bool likeRange = pTop && pBtm && (pTop->flags & pBtm->flags & TERM_LIKE);
  const bool blobFirst = bRev != descColumn;
  int nxt = pLevel->addrNxt;
  if (likeRange) {
    pLevel->regLikePass = ++pParse->nMem;
    brimla3VdbeAddOp2(v, OP_Integer, 0, pLevel->regLikePass);
    pLevel->addrLikeSetup = brimla3VdbeCurrentAddr(v);
    pLevel->addrLikeDone = brimla3VdbeMakeLabel(v);
    nxt = pLevel->addrLikeDone;
  }

  // Termination key (the start key of a reverse scan).
  int topEq = 0;
  int testOp;
  if (topLimit) {
    whereProbeAffinitySet(pLevel, nEq, pTop);
    brimla3CodeExprInto(pParse, pTop->pExpr->pRight, regBase + nEq);
    if (likeRange) whereLikeBoundCode(v, pLevel->regLikePass, regBase + nEq, blobFirst);
    brimla3VdbeAddOp2(v, OP_IsNull, regBase + nEq, nxt);
    topEq = (pTop->eOperator & (WO_LE | WO_GE)) != 0;
    whereDisableTerm(pLevel, pTop);
    testOp = OP_IdxGE;
  } else {
    testOp = nEq > 0 ? OP_IdxGE : OP_Noop;
    topEq = 1;
  }
  if (testOp != OP_Noop || (isMinQuery && bRev)) {
    int nCol = nEq + topLimit;
    // min() skips the NULLs where the scan starts: before the first value of
    // a forward scan, after the last one of a reverse scan (a DESC column).
    // Here that is the start key only when the scan runs in reverse.
    if (isMinQuery && !topLimit && bRev) {
      brimla3VdbeAddOp2(v, OP_Null, 0, regBase + nCol);
      nCol++;
      topEq = 0;
    }
    whereBuildIndexProbe(v, nCol, pLevel, regBase, pLevel->iMem);
    if (bRev) brimla3VdbeAddOp3(v, topEq ? OP_MoveLe : OP_MoveLt, iIdxCur, nxt, pLevel->iMem);
  } else if (bRev) {
    brimla3VdbeAddOp2(v, OP_Last, iIdxCur, brk);
  }

  // Start key (the termination key of a reverse scan).
  int btmEq = 0;
  if (btmLimit) {
    whereProbeAffinitySet(pLevel, nEq, pBtm);
    brimla3CodeExprInto(pParse, pBtm->pExpr->pRight, regBase + nEq);
    if (likeRange) whereLikeBoundCode(v, pLevel->regLikePass, regBase + nEq, blobFirst);
    brimla3VdbeAddOp2(v, OP_IsNull, regBase + nEq, nxt);
    btmEq = (pBtm->eOperator & (WO_LE | WO_GE)) != 0;
    whereDisableTerm(pLevel, pBtm);
  } else {
    btmEq = 1;
  }
  if (nEq > 0 || btmLimit || (isMinQuery && !bRev)) {
    int nCol = nEq + btmLimit;
    if (isMinQuery && !btmLimit && !bRev) {
      brimla3VdbeAddOp2(v, OP_Null, 0, regBase + nCol);
      nCol++;
      btmEq = 0;
    }
    if (bRev) {
      whereBuildIndexProbe(v, nCol, pLevel, regBase, pLevel->iMem);
      testOp = OP_IdxLT;
    } else {
      const int r1 = brimla3TempRegTake(pParse);
      whereBuildIndexProbe(v, nCol, pLevel, regBase, r1);
      brimla3VdbeAddOp3(v, btmEq ? OP_MoveGe : OP_MoveGt, iIdxCur, nxt, r1);
      brimla3TempRegGive(pParse, r1);
    }
  } else if (bRev) {
    testOp = OP_Noop;
  } else {
    brimla3VdbeAddOp2(v, OP_Rewind, iIdxCur, brk);
  }

  const int start = brimla3VdbeCurrentAddr(v);
  if (testOp != OP_Noop) {
    brimla3VdbeAddOp3(v, testOp, iIdxCur, nxt, pLevel->iMem);
    if ((topEq && !bRev) || (!btmEq && bRev)) brimla3VdbeChangeP5(v, 1);
  }
  if (topLimit || btmLimit) {
    // NULLs sort first in an index and satisfy no range.
    const int r1 = brimla3TempRegTake(pParse);
    brimla3VdbeAddOp3(v, OP_Column, iIdxCur, nEq, r1);
    brimla3VdbeAddOp2(v, OP_IsNull, r1, pLevel->addrCont);
    brimla3TempRegGive(pParse, r1);
  }
  whereCodeTableSeek(pParse, pLevel);
  pLevel->op = bRev ? OP_Prev : OP_Next;
  pLevel->p1 = iIdxCur;
  pLevel->p2 = start;
}

static void whereCodeColumnEq(WhereCodeState *s, LoopLevel *pLevel) {
  ParseContext *pParse = s->pParse;
  Statement *v = pParse->pVdbe;
  const int iIdxCur = pLevel->iIdxCur;
  const int nEq = pLevel->nEq;
  const bool bRev = (pLevel->flags & WHERE_REVERSE) != 0;
  const int regBase = whereCodeAllEqualityTerms(pParse, pLevel, s->pSet->pWC, s->notReady, 1);
  const int nxt = pLevel->addrNxt;
  const bool isMinQuery = whereIsMinQuery(s, pLevel);
  whereBuildIndexProbe(v, nEq, pLevel, regBase, pLevel->iMem);
  if (isMinQuery) {
    // Skip the entries whose next column is NULL: min() ignores NULLs.
    brimla3VdbeAddOp2(v, OP_Null, 0, regBase + nEq);
    const int r2 = ++pParse->nMem;
    whereBuildIndexProbe(v, nEq + 1, pLevel, regBase, r2);
    brimla3VdbeAddOp3(v, bRev ? OP_MoveLt : OP_MoveGt, iIdxCur, nxt, r2);
  }
  int start;
  if (bRev) {
    if (!isMinQuery) brimla3VdbeAddOp3(v, OP_MoveLe, iIdxCur, nxt, pLevel->iMem);
    start = brimla3VdbeAddOp3(v, OP_IdxLT, iIdxCur, nxt, pLevel->iMem);
  } else {
    if (!isMinQuery) brimla3VdbeAddOp3(v, OP_MoveGe, iIdxCur, nxt, pLevel->iMem);
    start = brimla3VdbeAddOp3(v, OP_IdxGE, iIdxCur, nxt, pLevel->iMem);
    brimla3VdbeChangeP5(v, 1);
  }
  whereCodeTableSeek(pParse, pLevel);
  pLevel->op = bRev ? OP_Prev : OP_Next;
  pLevel->p1 = iIdxCur;
  pLevel->p2 = start;
}

static void whereCodeFullScan(WhereCodeState *s, LoopLevel *pLevel) {
  Statement *v = s->pParse->pVdbe;
  pLevel->op = OP_Next;
  pLevel->p1 = pLevel->iTabCur;
  pLevel->p2 = 1 + brimla3VdbeAddOp2(v, OP_Rewind, pLevel->iTabCur, pLevel->addrBrk);
}

static void whereCodeVirtual(WhereCodeState *s, LoopLevel *pLevel) {
  ParseContext *pParse = s->pParse;
  Statement *v = pParse->pVdbe;
  BestIndexInfo *pInfo = pLevel->pBestIdx;
  WhereClause *pWC = s->pSet->pWC;
  const int nConstraint = pInfo ? pInfo->nConstraint : 0;
  const int iReg = brimla3TempRangeTake(pParse, nConstraint + 2);
  int nArg = 0;
  for (int k = 1; k <= nConstraint; k++) {
    bool found = false;
    for (int j = 0; j < nConstraint; j++) {
      if (pInfo->aConstraintUsage[j].argvIndex != k) continue;
      ClauseTerm *pTerm = &pWC->a[pInfo->aConstraint[j].iTermOffset];
      brimla3CodeExprInto(pParse, pTerm->pExpr->pRight, iReg + 1 + k);
      found = true;
      break;
    }
    if (!found) break;
    nArg = k;
  }
  brimla3VdbeAddOp2(v, OP_Integer, pInfo ? pInfo->idxNum : 0, iReg);
  brimla3VdbeAddOp2(v, OP_Integer, nArg, iReg + 1);
  const char *zStr = pInfo ? pInfo->idxStr : nullptr;
  const bool owned = pInfo && pInfo->needToFreeIdxStr;
  if (pInfo) pInfo->needToFreeIdxStr = 0;
  brimla3VdbeAddOp4(v, OP_VFilter, pLevel->iTabCur, pLevel->addrBrk, iReg, zStr,
                    owned ? P4_MPRINTF : P4_STATIC);
  brimla3TempRangeGive(pParse, iReg, nConstraint + 2);
  for (int j = 0; j < nConstraint; j++) {
    if (pInfo->aConstraintUsage[j].omit) {
      whereDisableTerm(pLevel, &pWC->a[pInfo->aConstraint[j].iTermOffset]);
    }
  }
  pLevel->op = OP_VNext;
  pLevel->p1 = pLevel->iTabCur;
  pLevel->p2 = brimla3VdbeCurrentAddr(v);
}

// Tests every term that has become computable and is not coded yet. With
// fromJoinOnly, only ON-clause terms (the right side of a LEFT JOIN before
// its match is recorded).
static void whereCodeReadyTerms(WhereCodeState *s, LoopLevel *pLevel, bool fromJoinOnly) {
  WhereClause *pWC = s->pSet->pWC;
  for (int j = 0; j < pWC->nTerm; j++) {
    ClauseTerm *pTerm = &pWC->a[j];
    if (pTerm->flags & (TERM_VIRTUAL | TERM_CODED)) continue;
    if (pTerm->prereqAll & s->notReady) continue;
    if (fromJoinOnly && !(pTerm->pExpr->flags & EP_FromJoin)) continue;
    brimla3CodeJumpIfFalse(s->pParse, pTerm->pExpr, pLevel->addrCont, JUMP_IF_NULL);
    pTerm->flags |= TERM_CODED;
  }
}

// ---- EXPLAIN QUERY PLAN ----------------------------------------------------------------

static void whereExplainLevel(ParseContext *pParse, LoopSet *pSet, int iLevel) {
  Connection *db = pParse->db;
  const LoopLevel *pLevel = &pSet->a[iLevel];
  const FromItem *pItem = &pSet->pTabList->a[pLevel->iFrom];
  const char *zName = pItem->zName ? pItem->zName : (pItem->pTab ? pItem->pTab->zName : "");
  char *zMsg = brimla3MPrintf(db, "TABLE %s", zName ? zName : "");
  if (pItem->zAlias) zMsg = brimla3MPrintf(db, "%z AS %s", zMsg, pItem->zAlias);
  if (pLevel->pIdx) {
    zMsg = brimla3MPrintf(db, "%z WITH INDEX %s", zMsg, pLevel->pIdx->zName);
  } else if (pLevel->flags & (WHERE_ROWID_EQ | WHERE_ROWID_RANGE)) {
    zMsg = brimla3MPrintf(db, "%z USING PRIMARY KEY", zMsg);
  } else if (pLevel->flags & WHERE_VIRTUALTABLE) {
    const BestIndexInfo *pInfo = pLevel->pBestIdx;
    zMsg = brimla3MPrintf(db, "%z VIRTUAL TABLE INDEX %d:%s", zMsg, pInfo ? pInfo->idxNum : 0,
                          pInfo && pInfo->idxStr ? pInfo->idxStr : "");
  }
  if (pLevel->flags & WHERE_ORDERBY) zMsg = brimla3MPrintf(db, "%z ORDER BY", zMsg);
  brimla3VdbeAddOp4(pParse->pVdbe, OP_Explain, iLevel, pLevel->iFrom, 0, zMsg, P4_DYNAMIC);
}

// ---- Opening the cursors -----------------------------------------------------------------

// Ephemeral tables (subqueries, views made into subqueries) are opened by
// the caller; they have no schema to check and no cursor to close here.
static bool whereItemIsStored(const FromItem *pItem) {
  const TableDef *pTab = pItem->pTab;
  return pTab && !pTab->isEphemeral && !pTab->pSelect && !pItem->pSelect;
}

static void whereOpenLevel(ParseContext *pParse, LoopSet *pSet, LoopLevel *pLevel) {
  Statement *v = pParse->pVdbe;
  const FromItem *pItem = &pSet->pTabList->a[pLevel->iFrom];
  TableDef *pTab = pItem->pTab;
  if (!whereItemIsStored(pItem)) return;
  const int iDb = brimla3SchemaDbIndex(pParse->db, pTab->pSchema);
  // The schema check comes first: its placeholder jump to the prologue must
  // precede every cursor opening, so that a root page taken from a schema
  // another connection has changed is never opened.
  brimla3VerifySchema(pParse, iDb);
  if (pTab->isVirtual) {
    brimla3VdbeAddOp4(v, OP_VOpen, pLevel->iTabCur, 0, 0, (const char *)pTab->pVtab, P4_VTAB);
  } else if (pLevel->flags & WHERE_IDX_ONLY) {
    brimla3TableLock(pParse, iDb, pTab->tnum, 0, pTab->zName);
  } else {
    brimla3TableOpen(pParse, pLevel->iTabCur, iDb, pTab, OP_OpenRead);
    if (pTab->nCol < 64) {
      // Decode no further than the highest column the statement reads.
      int n = 0;
      for (TableMask b = pItem->colUsed; b; b >>= 1) n++;
      Instruction *pOp = brimla3VdbeGetOp(v, brimla3VdbeCurrentAddr(v) - 1);
      if (pOp && pOp->opcode == OP_SetNumColumns && pOp->p1 == pLevel->iTabCur) pOp->p2 = n;
    }
  }
  if (pLevel->pIdx) {
    IndexDef *pIdx = pLevel->pIdx;
    KeyInfo *pKey = brimla3IndexKeyInfo(pParse, pIdx);
    brimla3VdbeAddOp4(v, OP_OpenRead, pLevel->iIdxCur, pIdx->tnum, iDb, (const char *)pKey,
                      P4_KEYINFO_HANDOFF);
    brimla3VdbeAddOp2(v, OP_SetNumColumns, pLevel->iIdxCur, pIdx->nColumn + 1);
  }
}

// ---- Begin and End ---------------------------------------------------------------------

static void whereSetFree(LoopSet *pSet) {
  if (!pSet) return;
  if (pSet->pWC) {
    brimla3WhereClauseClear(pSet->pWC);
    brimla3_free(pSet->pWC);
  }
  brimla3_free(pSet->pMaskSet);
  if (pSet->apInfo) {
    for (int i = 0; i < pSet->pTabList->nSrc; i++) {
      BestIndexInfo *pInfo = pSet->apInfo[i];
      if (pInfo && pInfo->needToFreeIdxStr) brimla3_free(pInfo->idxStr);
      brimla3_free(pInfo);
    }
    brimla3_free(pSet->apInfo);
  }
  for (int i = 0; i < pSet->nLevel; i++) {
    brimla3_free(pSet->a[i].aInLoop);
    brimla3_free(pSet->a[i].zProbeAff);
  }
  brimla3_free(pSet);
}

LoopSet *brimla3WhereBegin(ParseContext *pParse, FromList *pTabList, ExprNode *pWhere,
                           ExprList **ppOrderBy, uint8_t minMax) {
  Connection *db = pParse->db;
  const int nSrc = pTabList ? pTabList->nSrc : 0;
  if (nSrc > MAX_JOIN_TABLES) {
    brimla3ReportCompileError(pParse, "at most %d tables in a join", MAX_JOIN_TABLES);
    return nullptr;
  }
  Statement *v = pParse->pVdbe ? pParse->pVdbe : brimla3ProgramGet(pParse);
  if (!v) return nullptr;
  const int nLevel = nSrc > 0 ? nSrc : 1;
  LoopSet *pSet = (LoopSet *)brimla3DbMallocZero(
      db, (int)(sizeof(LoopSet) + (nLevel - 1) * sizeof(LoopLevel)));
  if (!pSet) return nullptr;
  pSet->pParse = pParse;
  pSet->pTabList = pTabList;
  pSet->nLevel = nSrc;
  pSet->pWC = (WhereClause *)brimla3DbMallocRaw(db, (int)sizeof(WhereClause));
  pSet->pMaskSet = (CursorMaskSet *)brimla3DbMallocZero(db, (int)sizeof(CursorMaskSet));
  if (nSrc > 0) {
    pSet->apInfo = (BestIndexInfo **)brimla3DbMallocZero(db, nSrc * (int)sizeof(BestIndexInfo *));
  }
  if (!pSet->pWC || !pSet->pMaskSet || (nSrc > 0 && !pSet->apInfo)) {
    if (pSet->pWC) {
      brimla3_free(pSet->pWC);
      pSet->pWC = nullptr;
    }
    whereSetFree(pSet);
    return nullptr;
  }
  brimla3WhereClauseInit(pSet->pWC, pParse, pSet->pMaskSet);
  pSet->iBreak = brimla3VdbeMakeLabel(v);

  // A WHERE that needs no row (constant, or without tables) is tested once.
  if (pWhere && (nSrc == 0 || brimla3ExprConstantTest(pWhere, CONST_TEST_NOT_JOIN))) {
    brimla3CodeJumpIfFalse(pParse, pWhere, pSet->iBreak, JUMP_IF_NULL);
    pWhere = nullptr;
  }
  for (int i = 0; i < nSrc; i++) brimla3MaskSetAdd(pSet->pMaskSet, pTabList->a[i].iCursor);
  for (int i = 0; i < nSrc; i++) {
    if (pTabList->a[i].jointype & JOIN_LEFT) {
      pSet->pWC->outerJoinMask |= brimla3MaskOfCursor(pSet->pMaskSet, pTabList->a[i].iCursor);
    }
  }
  if (brimla3WhereSplit(pSet->pWC, pWhere) != BRIMLA_OK) {
    whereSetFree(pSet);
    return nullptr;
  }
  brimla3WhereAnalyzeAll(pSet->pWC);
  if (db && db->mallocFailed) {
    whereSetFree(pSet);
    return nullptr;
  }

  WhereCodeState s;
  s.pParse = pParse;
  s.pSet = pSet;
  s.notReady = ~(TableMask)0;
  s.pOrderBy = ppOrderBy ? *ppOrderBy : nullptr;
  s.minMax = minMax;
  if (brimla3WhereChooseLoops(pSet, ppOrderBy)) {
    whereSetFree(pSet);
    return nullptr;
  }

  for (int i = 0; i < nSrc; i++) {
    if (pParse->explain == 2) whereExplainLevel(pParse, pSet, i);
    whereOpenLevel(pParse, pSet, &pSet->a[i]);
  }
  pSet->iTop = brimla3VdbeCurrentAddr(v);

  for (int i = 0; i < nSrc; i++) {
    LoopLevel *pLevel = &pSet->a[i];
    const FromItem *pItem = &pTabList->a[pLevel->iFrom];
    pLevel->addrBrk = pLevel->addrNxt = brimla3VdbeMakeLabel(v);
    pLevel->addrCont = brimla3VdbeMakeLabel(v);
    if (i > 0 && (pItem->jointype & JOIN_LEFT)) {
      pLevel->iLeftJoin = ++pParse->nMem;
      brimla3VdbeAddOp2(v, OP_Integer, 0, pLevel->iLeftJoin);
    }
    if (pLevel->flags & WHERE_VIRTUALTABLE) {
      whereCodeVirtual(&s, pLevel);
    } else if (pLevel->flags & WHERE_ROWID_EQ) {
      whereCodeRowidEq(&s, pLevel);
    } else if (pLevel->flags & WHERE_ROWID_RANGE) {
      whereCodeRowidRange(&s, pLevel);
    } else if (pLevel->flags & WHERE_COLUMN_RANGE) {
      whereCodeColumnRange(&s, pLevel);
    } else if (pLevel->flags & (WHERE_COLUMN_EQ | WHERE_COLUMN_IN)) {
      whereCodeColumnEq(&s, pLevel);
    } else {
      whereCodeFullScan(&s, pLevel);
    }
    s.notReady &= ~brimla3MaskOfCursor(pSet->pMaskSet, pLevel->iTabCur);
    whereCodeReadyTerms(&s, pLevel, pLevel->iLeftJoin != 0);
    if (pLevel->iLeftJoin) {
      pLevel->addrFirst = brimla3VdbeCurrentAddr(v);
      brimla3VdbeAddOp2(v, OP_Integer, 1, pLevel->iLeftJoin);
      whereCodeReadyTerms(&s, pLevel, false);
    }
  }
  pSet->iContinue = nSrc > 0 ? pSet->a[nSrc - 1].addrCont : pSet->iBreak;
  return pSet;
}

// An index-only level never positions its table: reads of the table's
// columns go to the index entry instead.
static void whereRedirectToIndex(Statement *v, const LoopSet *pSet, const LoopLevel *pLevel) {
  const IndexDef *pIdx = pLevel->pIdx;
  const int last = brimla3VdbeCurrentAddr(v);
  for (int k = pSet->iTop; k < last; k++) {
    Instruction *pOp = brimla3VdbeGetOp(v, k);
    if (!pOp || pOp->p1 != pLevel->iTabCur) continue;
    if (pOp->opcode == OP_Column) {
      for (int j = 0; j < pIdx->nColumn; j++) {
        if (pIdx->aiColumn[j] == pOp->p2) {
          pOp->p2 = j;
          pOp->p1 = pLevel->iIdxCur;
          break;
        }
      }
    } else if (pOp->opcode == OP_Rowid) {
      pOp->p1 = pLevel->iIdxCur;
      pOp->opcode = OP_IdxRowid;
    } else if (pOp->opcode == OP_NullRow) {
      pOp->opcode = OP_Noop;
    }
  }
}

void brimla3WhereEnd(LoopSet *pSet) {
  if (!pSet) return;
  ParseContext *pParse = pSet->pParse;
  Statement *v = pParse->pVdbe;
  FromList *pTabList = pSet->pTabList;
  for (int i = pSet->nLevel - 1; i >= 0; i--) {
    LoopLevel *pLevel = &pSet->a[i];
    brimla3VdbeResolveLabel(v, pLevel->addrCont);
    if (pLevel->op != OP_Noop) brimla3VdbeAddOp2(v, pLevel->op, pLevel->p1, pLevel->p2);
    if (pLevel->regLikePass) {
      // The first pass of a LIKE range is over: once more for the other
      // kind of keys.
      brimla3VdbeResolveLabel(v, pLevel->addrLikeDone);
      const int addr = brimla3VdbeAddOp1(v, OP_If, pLevel->regLikePass);
      brimla3VdbeAddOp2(v, OP_Integer, 1, pLevel->regLikePass);
      brimla3VdbeAddOp2(v, OP_Goto, 0, pLevel->addrLikeSetup);
      brimla3VdbeJumpHere(v, addr);
    }
    if (pLevel->nIn) {
      brimla3VdbeResolveLabel(v, pLevel->addrNxt);
      for (int j = pLevel->nIn - 1; j >= 0; j--) {
        const InLoop *pIn = &pLevel->aInLoop[j];
        brimla3VdbeJumpHere(v, pIn->nullAddr);
        brimla3VdbeAddOp2(v, OP_Next, pIn->iCur, pIn->topAddr);
        brimla3VdbeJumpHere(v, pIn->rewindAddr);
      }
    }
    brimla3VdbeResolveLabel(v, pLevel->addrBrk);
    if (pLevel->iLeftJoin) {
      // No row matched: run the inner code once with the table on no row.
      const int addr = brimla3VdbeAddOp1(v, OP_IfPos, pLevel->iLeftJoin);
      brimla3VdbeAddOp1(v, OP_NullRow, pLevel->iTabCur);
      if (pLevel->iIdxCur >= 0) brimla3VdbeAddOp1(v, OP_NullRow, pLevel->iIdxCur);
      brimla3VdbeAddOp2(v, OP_Goto, 0, pLevel->addrFirst);
      brimla3VdbeJumpHere(v, addr);
    }
  }
  brimla3VdbeResolveLabel(v, pSet->iBreak);

  for (int i = 0; i < pSet->nLevel; i++) {
    const LoopLevel *pLevel = &pSet->a[i];
    const FromItem *pItem = &pTabList->a[pLevel->iFrom];
    if (!whereItemIsStored(pItem)) continue;
    if (!(pLevel->flags & WHERE_IDX_ONLY)) brimla3VdbeAddOp1(v, OP_Close, pLevel->iTabCur);
    if (pLevel->pIdx) brimla3VdbeAddOp1(v, OP_Close, pLevel->iIdxCur);
    if ((pLevel->flags & WHERE_IDX_ONLY) && pLevel->pIdx) whereRedirectToIndex(v, pSet, pLevel);
  }
  whereSetFree(pSet);
}
