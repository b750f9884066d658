// WHERE analysis: splitting a clause into AND-ed terms, table masks, and the
// derived terms that let one index serve more shapes of condition
// (commuted comparisons, BETWEEN, OR of equalities, LIKE/GLOB prefixes,
// MATCH for virtual tables).
//
// Terms point into the caller's WHERE tree; only derived terms own their
// expression (TERM_DYNAMIC). Commuting a term rewrites the caller's tree in
// place (x > 5 for 5 < x), which keeps its meaning.
#include <cstring>

#include "api/connection.h"
#include "api/registry.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/where.h"
#include "func/func.h"
#include "util/mem.h"
#include "vm/value.h"

// ---- Masks ----------------------------------------------------------------------

void brimla3MaskSetAdd(CursorMaskSet *pMaskSet, int iCursor) {
  if (pMaskSet->n < MAX_JOIN_TABLES) pMaskSet->ix[pMaskSet->n++] = iCursor;
}

TableMask brimla3MaskOfCursor(const CursorMaskSet *pMaskSet, int iCursor) {
  for (int i = 0; i < pMaskSet->n; i++) {
    if (pMaskSet->ix[i] == iCursor) return (TableMask)1 << i;
  }
  return 0;
}

static TableMask whereMaskOfList(const CursorMaskSet *pMaskSet, const ExprList *pList);

static TableMask whereMaskOfSelect(const CursorMaskSet *pMaskSet, const SelectStmt *p) {
  TableMask m = 0;
  for (; p; p = p->pPrior) {
    m |= whereMaskOfList(pMaskSet, p->pEList);
    m |= whereMaskOfList(pMaskSet, p->pGroupBy);
    m |= whereMaskOfList(pMaskSet, p->pOrderBy);
    m |= brimla3MaskOfExpr(pMaskSet, p->pWhere);
    m |= brimla3MaskOfExpr(pMaskSet, p->pHaving);
    if (p->pSrc) {
      for (int i = 0; i < p->pSrc->nSrc; i++) {
        m |= whereMaskOfSelect(pMaskSet, p->pSrc->a[i].pSelect);
        m |= brimla3MaskOfExpr(pMaskSet, p->pSrc->a[i].pOn);
      }
    }
  }
  return m;
}

static TableMask whereMaskOfList(const CursorMaskSet *pMaskSet, const ExprList *pList) {
  TableMask m = 0;
  if (pList) {
    for (int i = 0; i < pList->nExpr; i++) m |= brimla3MaskOfExpr(pMaskSet, pList->a[i].pExpr);
  }
  return m;
}

TableMask brimla3MaskOfExpr(const CursorMaskSet *pMaskSet, const ExprNode *p) {
  TableMask m = 0;
  while (p) {
    if (p->op == TK_COLUMN_REF || p->op == TK_AGG_COLUMN) {
      return m | brimla3MaskOfCursor(pMaskSet, p->iTable);
    }
    m |= whereMaskOfList(pMaskSet, p->pList);
    m |= whereMaskOfSelect(pMaskSet, p->pSelect);
    m |= brimla3MaskOfExpr(pMaskSet, p->pRight);
    p = p->pLeft;
  }
  return m;
}

// ---- The clause -------------------------------------------------------------------

void brimla3WhereClauseInit(WhereClause *pWC, ParseContext *pParse, CursorMaskSet *pMaskSet) {
  pWC->pParse = pParse;
  pWC->pMaskSet = pMaskSet;
  pWC->nTerm = 0;
  pWC->outerJoinMask = 0;
  pWC->nSlot = (int)(sizeof(pWC->aStatic) / sizeof(pWC->aStatic[0]));
  pWC->a = pWC->aStatic;
}

void brimla3WhereClauseClear(WhereClause *pWC) {
  Connection *db = pWC->pParse->db;
  for (int i = 0; i < pWC->nTerm; i++) {
    if (pWC->a[i].flags & TERM_DYNAMIC) brimla3ExprFree(db, pWC->a[i].pExpr);
  }
  if (pWC->a != pWC->aStatic) brimla3_free(pWC->a);
  pWC->a = pWC->aStatic;
  pWC->nTerm = 0;
}

// Appends a term; answers its index, or -1 when memory ran out (a dynamic
// expression is then freed, so the caller never leaks it).
static int whereTermAppend(WhereClause *pWC, ExprNode *p, uint8_t flags) {
  Connection *db = pWC->pParse->db;
  if (pWC->nTerm >= pWC->nSlot) {
    const int nNew = pWC->nSlot * 2;
    ClauseTerm *aNew = (ClauseTerm *)brimla3DbMallocRaw(db, nNew * (int)sizeof(ClauseTerm));
    if (!aNew) {
      if (flags & TERM_DYNAMIC) brimla3ExprFree(db, p);
      return -1;
    }
    memcpy(aNew, pWC->a, pWC->nTerm * sizeof(ClauseTerm));
    if (pWC->a != pWC->aStatic) brimla3_free(pWC->a);
    pWC->a = aNew;
    pWC->nSlot = nNew;
  }
  const int idx = pWC->nTerm++;
  ClauseTerm *pTerm = &pWC->a[idx];
  memset(pTerm, 0, sizeof *pTerm);
  pTerm->pExpr = p;
  pTerm->flags = flags;
  pTerm->pWC = pWC;
  pTerm->iParent = -1;
  pTerm->leftCursor = -1;
  return idx;
}

static int whereSplitOn(WhereClause *pWC, ExprNode *pExpr, int op) {
  if (!pExpr) return BRIMLA_OK;
  if (pExpr->op != op) {
    return whereTermAppend(pWC, pExpr, 0) < 0 ? BRIMLA_NOMEM : BRIMLA_OK;
  }
  int rc = whereSplitOn(pWC, pExpr->pLeft, op);
  if (rc == BRIMLA_OK) rc = whereSplitOn(pWC, pExpr->pRight, op);
  return rc;
}

int brimla3WhereSplit(WhereClause *pWC, ExprNode *pExpr) {
  return whereSplitOn(pWC, pExpr, TK_AND);
}

// ---- Term analysis ----------------------------------------------------------------

static bool whereAllowedOp(int op) {
  return (op >= TK_EQ && op <= TK_GE) || op == TK_IN || op == TK_ISNULL;
}

static uint16_t whereOperatorMask(int op) {
  if (op >= TK_EQ && op <= TK_GE) return (uint16_t)(WO_EQ << (op - TK_EQ));
  if (op == TK_IN) return WO_IN;
  if (op == TK_ISNULL) return WO_ISNULL;
  return 0;
}

// x < y becomes y > x: operands swap together with their collating
// sequences, so the comparison keeps the collation it had.
static void whereCommute(ParseContext *pParse, ExprNode *p) {
  ExprNode *pL = p->pLeft;
  ExprNode *pR = p->pRight;
  // The comparison's collating sequence comes from its operands in order
  // (the left one's first); the swapped comparison must keep it, also when
  // the old left operand only passes its column's sequence through (+x,
  // CAST(x AS ...)).
  CollSeq *pCompareColl = brimla3CollSeqForCompare(pParse, pL, pR);
  CollSeq *pColl = pL->pColl;
  pL->pColl = pR->pColl;
  pR->pColl = pColl;
  const uint16_t explicitL = pL->flags & EP_ExplicitCollation;
  const uint16_t explicitR = pR->flags & EP_ExplicitCollation;
  pL->flags = (uint16_t)((pL->flags & ~EP_ExplicitCollation) | explicitR);
  pR->flags = (uint16_t)((pR->flags & ~EP_ExplicitCollation) | explicitL);
  p->pLeft = pR;
  p->pRight = pL;
  if (p->op >= TK_GT) p->op = (uint8_t)(((p->op - TK_GT) ^ 2) + TK_GT);
  if (pCompareColl && brimla3CollSeqForCompare(pParse, pR, pL) != pCompareColl) {
    pR->pColl = pCompareColl;
    pR->flags |= EP_ExplicitCollation;
  }
}

static void whereAnalyzeTerm(WhereClause *pWC, int idx);

// Appends a derived term over a new expression and analyses it. Answers its
// index or -1.
static int whereDerive(WhereClause *pWC, ExprNode *pNew, int iParent) {
  if (!pNew) return -1;
  // A copy cut short by exhausted memory is not a term to plan with.
  Connection *db = pWC->pParse->db;
  if (db && db->mallocFailed) {
    brimla3ExprFree(db, pNew);
    return -1;
  }
  // A term derived from an ON clause belongs to that join as its parent does.
  const ExprNode *pParentExpr = iParent >= 0 ? pWC->a[iParent].pExpr : nullptr;
  if (pParentExpr && (pParentExpr->flags & EP_FromJoin) && !(pNew->flags & EP_FromJoin)) {
    pNew->flags |= EP_FromJoin;
    pNew->iRightJoinTable = pParentExpr->iRightJoinTable;
  }
  const int idxNew = whereTermAppend(pWC, pNew, TERM_VIRTUAL | TERM_DYNAMIC);
  if (idxNew < 0) return -1;
  whereAnalyzeTerm(pWC, idxNew);
  pWC->a[idxNew].iParent = iParent;
  return idxNew;
}

// A comparison whose right side is a column gets a commuted twin (or is
// commuted itself when its left side is not a column).
static void whereAnalyzeComparison(WhereClause *pWC, int idx, TableMask prereqLeft) {
  ClauseTerm *pTerm = &pWC->a[idx];
  ExprNode *pExpr = pTerm->pExpr;
  ExprNode *pLeft = pExpr->pLeft;
  if (pLeft->op == TK_COLUMN_REF) {
    pTerm->leftCursor = pLeft->iTable;
    pTerm->leftColumn = pLeft->iColumn;
    pTerm->eOperator = whereOperatorMask(pExpr->op);
  }
  ExprNode *pRight = pExpr->pRight;
  if (!pRight || pRight->op != TK_COLUMN_REF) return;
  int idxNew = idx;
  ExprNode *pDup = pExpr;
  if (pTerm->leftCursor >= 0) {
    Connection *db = pWC->pParse->db;
    pDup = brimla3ExprCopy(db, pExpr);
    if (!pDup || !pDup->pLeft || !pDup->pRight || (db && db->mallocFailed)) {
      brimla3ExprFree(db, pDup);
      return;
    }
    idxNew = whereTermAppend(pWC, pDup, TERM_VIRTUAL | TERM_DYNAMIC);
    if (idxNew < 0) return;
    pWC->a[idxNew].iParent = idx;
    pWC->a[idx].nChild = 1;
    pWC->a[idx].flags |= TERM_COPIED;
  }
  whereCommute(pWC->pParse, pDup);
  ClauseTerm *pNew = &pWC->a[idxNew];
  pNew->leftCursor = pDup->pLeft->iTable;
  pNew->leftColumn = pDup->pLeft->iColumn;
  pNew->prereqRight = prereqLeft;
  pNew->prereqAll = pWC->a[idx].prereqAll;
  pNew->eOperator = whereOperatorMask(pDup->op);
}

// x BETWEEN a AND b: x >= a and x <= b, both children of the BETWEEN.
static void whereAnalyzeBetween(WhereClause *pWC, int idx) {
  Connection *db = pWC->pParse->db;
  ExprNode *pExpr = pWC->a[idx].pExpr;
  if (!pExpr->pList || pExpr->pList->nExpr != 2) return;
  static const int aOp[2] = {TK_GE, TK_LE};
  for (int i = 0; i < 2; i++) {
    pExpr = pWC->a[idx].pExpr;
    ExprNode *pNew = brimla3ExprNew(pWC->pParse, aOp[i], brimla3ExprCopy(db, pExpr->pLeft),
                                    brimla3ExprCopy(db, pExpr->pList->a[i].pExpr), nullptr);
    if (pNew) pNew->flags |= (uint16_t)(pExpr->flags & EP_FromJoin);
    if (pNew) pNew->iRightJoinTable = pExpr->iRightJoinTable;
    if (whereDerive(pWC, pNew, idx) < 0) return;
  }
  pWC->a[idx].nChild = 2;
}

// Does every term of the OR's sub-clause compare one column (that of term
// j) with = ? Marks the qualifying terms TERM_OR_OK.
static bool whereOrColumnFits(WhereClause *pOr, int j) {
  const int iCursor = pOr->a[j].leftCursor;
  const int iColumn = pOr->a[j].leftColumn;
  if (iCursor < 0) return false;
  for (int i = 0; i < pOr->nTerm; i++) pOr->a[i].flags &= (uint8_t)~TERM_OR_OK;
  for (int i = 0; i < pOr->nTerm; i++) {
    ClauseTerm *pT = &pOr->a[i];
    const ExprNode *p = pT->pExpr;
    if (pT->leftCursor == iCursor && pT->leftColumn == iColumn) {
      const char affRight = brimla3ExprAffinityOf(p->pRight);
      if (affRight == 0 || affRight == brimla3ExprAffinityOf(p->pLeft)) {
        pT->flags |= TERM_OR_OK;
        continue;
      }
    }
    if (pT->flags & TERM_COPIED) continue;
    if (pT->iParent >= 0 && (pOr->a[pT->iParent].flags & TERM_OR_OK)) continue;
    return false;
  }
  return true;
}

// x = a OR x = b OR ... becomes a derived x IN (a, b, ...).
static void whereAnalyzeOr(WhereClause *pWC, int idx) {
  ParseContext *pParse = pWC->pParse;
  Connection *db = pParse->db;
  WhereClause *pOr = (WhereClause *)brimla3DbMallocRaw(db, (int)sizeof(WhereClause));
  if (!pOr) return;
  brimla3WhereClauseInit(pOr, pParse, pWC->pMaskSet);
  pOr->outerJoinMask = pWC->outerJoinMask;
  if (whereSplitOn(pOr, pWC->a[idx].pExpr, TK_OR) == BRIMLA_OK) {
    brimla3WhereAnalyzeAll(pOr);
    bool allEq = pOr->nTerm > 0;
    for (int i = 0; i < pOr->nTerm; i++) {
      if (pOr->a[i].eOperator != WO_EQ) allEq = false;
    }
    bool ok = false;
    for (int j = 0; allEq && !ok && j < 2 && j < pOr->nTerm; j++) {
      ok = whereOrColumnFits(pOr, j);
      if (!(pOr->a[j].flags & TERM_COPIED)) break;
    }
    ExprList *pList = nullptr;
    const ExprNode *pColumn = nullptr;
    for (int i = 0; ok && i < pOr->nTerm; i++) {
      if (!(pOr->a[i].flags & TERM_OR_OK)) continue;
      ExprNode *pValue = brimla3ExprCopy(db, pOr->a[i].pExpr->pRight);
      pList = brimla3ExprListAdd(pParse, pList, pValue, nullptr);
      pColumn = pOr->a[i].pExpr->pLeft;
    }
    if (ok && pList && pColumn) {
      ExprNode *pOrExpr = pWC->a[idx].pExpr;
      ExprNode *pNew = brimla3ExprNew(pParse, TK_IN, brimla3ExprCopy(db, pColumn), nullptr, nullptr);
      if (pNew) {
        pNew->pList = pList;
        pList = nullptr;
        pNew->flags |= (uint16_t)(pOrExpr->flags & EP_FromJoin);
        pNew->iRightJoinTable = pOrExpr->iRightJoinTable;
        brimla3ExprUpdateHeight(pNew);
        if (whereDerive(pWC, pNew, idx) >= 0) pWC->a[idx].nChild = 1;
      }
    }
    brimla3ExprListFree(db, pList);
  }
  brimla3WhereClauseClear(pOr);
  brimla3_free(pOr);
}

// The literal prefix of a LIKE or GLOB pattern that an index range can
// serve. Answers the prefix length (0: not usable) and sets *pComplete when
// the pattern is the prefix followed by one final match-all wildcard.
static int whereLikePrefix(const char *z, const char *aWc, bool *pComplete) {
  int n = 0;
  for (unsigned char c; (c = (unsigned char)z[n]) != 0; n++) {
    if (c == (unsigned char)aWc[0] || c == (unsigned char)aWc[1]) break;
    if (aWc[2] && c == (unsigned char)aWc[2]) break;
  }
  if (n == 0 || (unsigned char)z[n - 1] == 0xFF) return 0;
  *pComplete = z[n] == aWc[0] && z[n] != 0 && z[n + 1] == 0;
  return n;
}

// A string literal node owning z (already unquoted); z is freed on failure.
static ExprNode *whereStringNode(ParseContext *pParse, char *z, int n) {
  if (!z) return nullptr;
  Token t = {z, (unsigned)n, 0};
  ExprNode *p = brimla3ExprNew(pParse, TK_STRING_LIT, nullptr, nullptr, &t);
  if (!p) {
    brimla3_free(z);
    return nullptr;
  }
  p->token.dyn = 1;
  p->span.z = nullptr;
  p->span.n = 0;
  p->flags |= EP_Unquoted;
  return p;
}

// column LIKE 'abc%' (or GLOB 'abc*'): column >= 'abc' AND column < 'abd'.
// The range misses values that are not text (an integer 10 is below every
// text, yet 10 LIKE '1%' holds), so it is derived only for TEXT columns,
// whose stored numbers are text. Blobs keep their type in a TEXT column and
// sort after every text: the loop that uses the bounds runs a second time
// with them as blobs (TERM_LIKE, see whereCodeColumnRange). Only UTF-8 texts
// sort by code point under BINARY, which the raised last character needs:
// in UTF-16LE "ab" + U+0163 lies between "abc" and "abd".
static void whereAnalyzeLike(WhereClause *pWC, int idx) {
  ParseContext *pParse = pWC->pParse;
  Connection *db = pParse->db;
  ExprNode *pExpr = pWC->a[idx].pExpr;
  int isNocase = 0;
  char aWc[3];
  if (!db || db->enc != BRIMLA_UTF8 || !brimla3IsLikeFunction(db, pExpr, &isNocase, aWc)) return;
  ExprNode *pPattern = pExpr->pList->a[0].pExpr;
  ExprNode *pSubject = pExpr->pList->a[1].pExpr;
  if (pSubject->op != TK_COLUMN_REF || pPattern->op != TK_STRING_LIT) return;
  if (pSubject->affinity != AFF_TEXT) return;
  const CollSeq *pColl = brimla3ExprCollSeqOf(pParse, pSubject);
  const uint8_t collType = pColl ? pColl->type : (uint8_t)COLL_BINARY;
  if (isNocase ? collType != COLL_NOCASE : collType != COLL_BINARY) return;
  char *z = brimla3DbStrNDup(db, pPattern->token.z, (int)pPattern->token.n);
  if (!z) return;
  if (!(pPattern->flags & EP_Unquoted)) brimla3Unquote(z);
  bool complete = false;
  const int n = whereLikePrefix(z, aWc, &complete);
  if (n == 0) {
    brimla3_free(z);
    return;
  }
  z[n] = 0;
  char *zHigh = brimla3DbStrNDup(db, z, n);
  if (isNocase && zHigh) {
    // NOCASE compares lower-cased bytes: the upper bound must be lower case,
    // or a prefix ending in 'Z' would give the empty range ['Z', '['. The
    // lower bound is upper case, which NOCASE reads the same; as blobs
    // (compared byte by byte) the two then enclose every spelling of the
    // prefix. The blob range also holds other blobs, and '@' + 1 is 'A',
    // which NOCASE reads as 'a', so the LIKE itself is still tested.
    for (int i = 0; i < n; i++) {
      if (z[i] >= 'a' && z[i] <= 'z') z[i] = (char)(z[i] - ('a' - 'A'));
      if (zHigh[i] >= 'A' && zHigh[i] <= 'Z') zHigh[i] = (char)(zHigh[i] + ('a' - 'A'));
    }
    complete = false;
  }
  if (zHigh) zHigh[n - 1] = (char)((unsigned char)zHigh[n - 1] + 1);
  ExprNode *pLow = whereStringNode(pParse, z, n);
  ExprNode *pHigh = whereStringNode(pParse, zHigh, n);
  ExprNode *pGe = brimla3ExprNew(pParse, TK_GE, brimla3ExprCopy(db, pSubject), pLow, nullptr);
  ExprNode *pLt = brimla3ExprNew(pParse, TK_LT, brimla3ExprCopy(db, pSubject), pHigh, nullptr);
  const int idxGe = whereDerive(pWC, pGe, idx);
  const int idxLt = whereDerive(pWC, pLt, idx);
  if (idxGe < 0 || idxLt < 0) {
    // Half a range is still a valid narrowing; the LIKE stays a test.
    if (idxGe >= 0) pWC->a[idxGe].iParent = -1;
    if (idxLt >= 0) pWC->a[idxLt].iParent = -1;
    return;
  }
  pWC->a[idxGe].flags |= TERM_LIKE;
  pWC->a[idxLt].flags |= TERM_LIKE;
  if (complete) {
    pWC->a[idx].nChild = 2;
  } else {
    // Ranges only narrow the scan; the LIKE is still tested on each row.
    pWC->a[idxGe].iParent = -1;
    pWC->a[idxLt].iParent = -1;
  }
}

// match(x, column): a MATCH constraint that a virtual table may serve.
static void whereAnalyzeMatch(WhereClause *pWC, int idx) {
  ExprNode *pExpr = pWC->a[idx].pExpr;
  if (pExpr->op != TK_FUNCTION_CALL || !pExpr->pList || pExpr->pList->nExpr != 2) return;
  if (pExpr->token.n != 5 || strncasecmp(pExpr->token.z, "match", 5) != 0) return;
  ExprNode *pValue = pExpr->pList->a[0].pExpr;
  ExprNode *pColumn = pExpr->pList->a[1].pExpr;
  if (pColumn->op != TK_COLUMN_REF) return;
  const TableMask m = brimla3MaskOfExpr(pWC->pMaskSet, pValue);
  if (m & brimla3MaskOfCursor(pWC->pMaskSet, pColumn->iTable)) return;
  ParseContext *pParse = pWC->pParse;
  ExprNode *pNew = brimla3ExprNew(pParse, TK_MATCH, nullptr,
                                  brimla3ExprCopy(pParse->db, pValue), nullptr);
  if (!pNew) return;
  if (pParse->db && pParse->db->mallocFailed) {
    brimla3ExprFree(pParse->db, pNew);
    return;
  }
  const int idxNew = whereTermAppend(pWC, pNew, TERM_VIRTUAL | TERM_DYNAMIC);
  if (idxNew < 0) return;
  ClauseTerm *pNewTerm = &pWC->a[idxNew];
  pNewTerm->leftCursor = pColumn->iTable;
  pNewTerm->leftColumn = pColumn->iColumn;
  pNewTerm->prereqRight = m;
  pNewTerm->prereqAll = pWC->a[idx].prereqAll;
  pNewTerm->eOperator = WO_MATCH;
  pNewTerm->iParent = idx;
  pWC->a[idx].nChild = 1;
  pWC->a[idx].flags |= TERM_COPIED;
}

static void whereAnalyzeTerm(WhereClause *pWC, int idx) {
  const CursorMaskSet *pMaskSet = pWC->pMaskSet;
  ClauseTerm *pTerm = &pWC->a[idx];
  ExprNode *pExpr = pTerm->pExpr;
  if (!pExpr || (pWC->pParse->db && pWC->pParse->db->mallocFailed)) return;
  const TableMask prereqLeft = brimla3MaskOfExpr(pMaskSet, pExpr->pLeft);
  if (pExpr->op == TK_IN) {
    pTerm->prereqRight = whereMaskOfList(pMaskSet, pExpr->pList) |
                         whereMaskOfSelect(pMaskSet, pExpr->pSelect);
  } else if (pExpr->op == TK_ISNULL) {
    pTerm->prereqRight = 0;
  } else {
    pTerm->prereqRight = brimla3MaskOfExpr(pMaskSet, pExpr->pRight);
  }
  TableMask prereqAll = brimla3MaskOfExpr(pMaskSet, pExpr);
  if (pExpr->flags & EP_FromJoin) prereqAll |= brimla3MaskOfCursor(pMaskSet, pExpr->iRightJoinTable);
  pTerm->prereqAll = prereqAll;
  pTerm->leftCursor = -1;
  pTerm->iParent = -1;
  pTerm->eOperator = 0;

  if (whereAllowedOp(pExpr->op) && pExpr->pLeft && (pTerm->prereqRight & prereqLeft) == 0) {
    whereAnalyzeComparison(pWC, idx, prereqLeft);
  } else if (pExpr->op == TK_BETWEEN) {
    whereAnalyzeBetween(pWC, idx);
  } else if (pExpr->op == TK_OR) {
    whereAnalyzeOr(pWC, idx);
  } else if (pExpr->op == TK_FUNCTION_CALL) {
    whereAnalyzeLike(pWC, idx);
    whereAnalyzeMatch(pWC, idx);
  }
}

void brimla3WhereAnalyzeAll(WhereClause *pWC) {
  for (int i = pWC->nTerm - 1; i >= 0; i--) whereAnalyzeTerm(pWC, i);
}

// ---- Finding a term ---------------------------------------------------------------

// 1 when the term's comparison may be answered by index column iColumn of
// pIdx (same affinity class, same collating sequence).
static bool whereTermSuitsIndex(ParseContext *pParse, const ClauseTerm *pTerm, IndexDef *pIdx,
                                int iColumn) {
  const TableDef *pTab = pIdx->pTable;
  const char idxAff = (iColumn >= 0 && pTab) ? pTab->aCol[iColumn].affinity : (char)AFF_INTEGER;
  if (!brimla3AffinityAcceptsIndex(pTerm->pExpr, idxAff)) return false;
  const CollSeq *pColl = brimla3CollSeqForCompare(pParse, pTerm->pExpr->pLeft, pTerm->pExpr->pRight);
  const char *zColl = pColl && pColl->zName ? pColl->zName : "BINARY";
  for (int j = 0; j < pIdx->nColumn; j++) {
    if (pIdx->aiColumn[j] != iColumn) continue;
    const char *zIdxColl = pIdx->azColl && pIdx->azColl[j] ? pIdx->azColl[j] : "BINARY";
    return strcasecmp(zColl, zIdxColl) == 0;
  }
  return false;
}

// 1 when pTerm comes from the ON clause of a LEFT JOIN whose right table is
// not iCur: it must not drive iCur's loop.
static bool whereTermOfOtherOuterJoin(const WhereClause *pWC, const ClauseTerm *pTerm, int iCur) {
  const ExprNode *pExpr = pTerm->pExpr;
  if (!(pExpr->flags & EP_FromJoin) || pExpr->iRightJoinTable == iCur) return false;
  return (brimla3MaskOfCursor(pWC->pMaskSet, pExpr->iRightJoinTable) & pWC->outerJoinMask) != 0;
}

static ClauseTerm *whereFindTermWith(WhereClause *pWC, int iCur, int iColumn,
                                     TableMask notReady, uint16_t opMask, IndexDef *pIdx,
                                     uint8_t flagMask) {
  for (int i = 0; i < pWC->nTerm; i++) {
    ClauseTerm *pTerm = &pWC->a[i];
    if ((pTerm->flags & flagMask) != flagMask) continue;
    if (pTerm->leftCursor != iCur || pTerm->leftColumn != iColumn) continue;
    if (whereTermOfOtherOuterJoin(pWC, pTerm, iCur)) continue;
    if (pTerm->prereqRight & notReady) continue;
    if (!(pTerm->eOperator & opMask)) continue;
    if (pIdx && pTerm->eOperator != WO_ISNULL &&
        !whereTermSuitsIndex(pWC->pParse, pTerm, pIdx, iColumn)) {
      continue;
    }
    return pTerm;
  }
  return nullptr;
}

ClauseTerm *brimla3WhereFindTerm(WhereClause *pWC, int iCur, int iColumn, TableMask notReady,
                                 uint16_t opMask, IndexDef *pIdx) {
  return whereFindTermWith(pWC, iCur, iColumn, notReady, opMask, pIdx, 0);
}

ClauseTerm *brimla3WhereFindRangeBound(WhereClause *pWC, int iCur, int iColumn,
                                       TableMask notReady, uint16_t opMask, IndexDef *pIdx) {
  ClauseTerm *pTerm = whereFindTermWith(pWC, iCur, iColumn, notReady, opMask, pIdx, TERM_LIKE);
  return pTerm ? pTerm : whereFindTermWith(pWC, iCur, iColumn, notReady, opMask, pIdx, 0);
}
