// Compound queries: UNION ALL, UNION, EXCEPT and INTERSECT, with the ORDER
// BY and LIMIT that follow the last arm.
//
// The arms are compiled from the left: the prior arm (itself possibly a
// compound) fills a temporary table, the right arm adds to it (UNION, UNION
// ALL), removes from it (EXCEPT) or fills a second table (INTERSECT), and a
// final pass reads the result to the destination, through a sorter when
// there is an ORDER BY. UNION ALL without ORDER BY needs no table at all.
//
// Every arm is resolved before any code is made, so the key descriptions
// of the temporary tables (the collating sequence of each column comes from
// the leftmost arm that has one there) are known when they are opened.
#include <cstring>

#include "api/connection.h"
#include "api/registry.h"
#include "compile/select.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/vdbe.h"

static const char *compoundOpName(int op) {
  switch (op) {
    case TK_ALL: return "UNION ALL";
    case TK_EXCEPT: return "EXCEPT";
    case TK_INTERSECT: return "INTERSECT";
    default: return "UNION";
  }
}

// The collating sequence of result column iCol: that of the leftmost arm at
// or left of p whose column iCol has one, or null.
static CollSeq *compoundColumnColl(ParseContext *pParse, const SelectStmt *p, int iCol) {
  // Walk to the leftmost arm first without recursion: compounds may have
  // hundreds of arms.
  const SelectStmt *aArm[MAX_COMPOUND_SELECT + 1];
  int nArm = 0;
  for (const SelectStmt *pLoop = p; pLoop && nArm <= MAX_COMPOUND_SELECT; pLoop = pLoop->pPrior) {
    aArm[nArm++] = pLoop;
  }
  for (int k = nArm - 1; k >= 0; k--) {
    const ExprList *pEList = aArm[k]->pEList;
    if (pEList && iCol < pEList->nExpr) {
      CollSeq *pColl = brimla3ExprCollSeqOf(pParse, pEList->a[iCol].pExpr);
      if (pColl) return pColl;
    }
  }
  return nullptr;
}

// Key description of a temporary table of the compound p (nCol columns).
static KeyInfo *compoundKeyInfo(ParseContext *pParse, const SelectStmt *p, int nCol) {
  Connection *db = pParse->db;
  KeyInfo *pInfo = brimla3KeyInfoAlloc(db, nCol);
  if (!pInfo) return nullptr;
  pInfo->encoding = db->enc;
  const SelectStmt *pAll = p->pRightmost ? p->pRightmost : p;
  for (int i = 0; i < nCol; i++) {
    CollSeq *pColl = compoundColumnColl(pParse, pAll, i);
    pInfo->aColl[i] = pColl ? pColl : db->pDfltColl;
  }
  return pInfo;
}

// Opens a temporary table of the compound on iCursor: an index keyed by the
// whole row when asIndex, else a table of rows.
static void compoundOpenTable(ParseContext *pParse, const SelectStmt *p, int iCursor, int nCol,
                              int asIndex) {
  Statement *v = pParse->pVdbe;
  const int addr = brimla3VdbeAddOp2(v, OP_OpenEphemeral, iCursor, nCol);
  if (asIndex) {
    KeyInfo *pInfo = compoundKeyInfo(pParse, p, nCol);
    if (pInfo) brimla3VdbeChangeP4(v, addr, (const char *)pInfo, P4_KEYINFO_HANDOFF);
  }
}

// Opens the ORDER BY sorter of p (whose terms are bound to result columns):
// each term sorts by its explicit collation, else by its column's.
static void compoundOpenSorter(ParseContext *pParse, SelectStmt *p, SelectSort *pSort) {
  Connection *db = pParse->db;
  Statement *v = pParse->pVdbe;
  ExprList *pOrderBy = p->pOrderBy;
  pSort->pOrderBy = pOrderBy;
  pSort->iCursor = pParse->nTab++;
  pSort->addrOpen = brimla3VdbeAddOp2(v, OP_OpenEphemeral, pSort->iCursor, pOrderBy->nExpr + 2);
  KeyInfo *pInfo = brimla3KeyInfoAlloc(db, pOrderBy->nExpr);
  if (!pInfo) return;
  pInfo->encoding = db->enc;
  for (int i = 0; i < pOrderBy->nExpr; i++) {
    const ExprNode *pTerm = pOrderBy->a[i].pExpr;
    CollSeq *pColl = nullptr;
    if (pTerm && (pTerm->flags & EP_ExplicitCollation)) {
      pColl = pTerm->pColl;
    } else if (pTerm) {
      pColl = compoundColumnColl(pParse, p, pTerm->iColumn);
    }
    pInfo->aColl[i] = pColl ? pColl : db->pDfltColl;
    pInfo->aSortOrder[i] = pOrderBy->a[i].sortOrder;
  }
  brimla3VdbeChangeP4(v, pSort->addrOpen, (const char *)pInfo, P4_KEYINFO_HANDOFF);
}

static int compoundCheckWidth(ParseContext *pParse, const SelectStmt *p) {
  const int nLeft = p->pPrior && p->pPrior->pEList ? p->pPrior->pEList->nExpr : 0;
  const int nRight = p->pEList ? p->pEList->nExpr : 0;
  if (nLeft == nRight) return 0;
  brimla3ReportCompileError(pParse,
                            "SELECTs to the left and right of %s do not have the same number of "
                            "result columns",
                            compoundOpName(p->op));
  return 1;
}

// Compiles the right arm p alone (prior arm, ORDER BY, LIMIT and OFFSET
// removed for the time) into pDest.
static int compoundCompileRightArm(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                                   const char *aff) {
  SelectStmt *pPrior = p->pPrior;
  ExprList *pOrderBy = p->pOrderBy;
  ExprNode *pLimit = p->pLimit;
  ExprNode *pOffset = p->pOffset;
  const uint8_t disallow = p->disallowOrderBy;
  p->pPrior = nullptr;
  p->pOrderBy = nullptr;
  p->pLimit = nullptr;
  p->pOffset = nullptr;
  p->disallowOrderBy = 1;
  const int rc = brimla3SelectCompile(pParse, p, pDest, nullptr, 0, nullptr, (char *)aff);
  p->pPrior = pPrior;
  p->pOrderBy = pOrderBy;
  p->pLimit = pLimit;
  p->pOffset = pOffset;
  p->disallowOrderBy = disallow;
  return rc;
}

// The leftmost arm of the compound p.
static SelectStmt *compoundLeftmost(SelectStmt *p) {
  while (p->pPrior) p = p->pPrior;
  return p;
}

// UNION ALL without ORDER BY: both arms straight into the destination,
// sharing the LIMIT and OFFSET counters.
static int compoundUnionAll(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                            const char *aff) {
  Statement *v = pParse->pVdbe;
  SelectStmt *pPrior = p->pPrior;
  ExprNode *pLimit = p->pLimit;
  ExprNode *pOffset = p->pOffset;
  // The prior arm counts the rows of both; the clauses move back afterwards
  // so that the tree can be compiled again.
  pPrior->pLimit = pLimit;
  pPrior->pOffset = pOffset;
  p->pLimit = nullptr;
  p->pOffset = nullptr;
  int rc = brimla3SelectCompile(pParse, pPrior, pDest, nullptr, 0, nullptr, (char *)aff);
  int addrSkip = -1;
  if (rc == 0) {
    p->iLimit = pPrior->iLimit;
    p->iOffset = pPrior->iOffset;
    if (p->iLimit >= 0) addrSkip = brimla3VdbeAddOp2(v, OP_IfZero, p->iLimit, 0);
    p->pPrior = nullptr;
    rc = brimla3SelectCompile(pParse, p, pDest, nullptr, 0, nullptr, (char *)aff);
    p->pPrior = pPrior;
  }
  pPrior->pLimit = nullptr;
  pPrior->pOffset = nullptr;
  p->pLimit = pLimit;
  p->pOffset = pOffset;
  if (rc) return 1;
  if (addrSkip >= 0) brimla3VdbeJumpHere(v, addrSkip);
  return compoundCheckWidth(pParse, p);
}

// Reads table iTab back into the destination (through the sorter when there
// is one). With iFilter >= 0 only rows also present in that index pass.
static void compoundReadBack(ParseContext *pParse, SelectStmt *p, int iTab, int iFilter,
                             SelectSort *pSort, SelectDest *pDest) {
  Statement *v = pParse->pVdbe;
  SelectStmt *pLeftmost = compoundLeftmost(p);
  if (pDest->kind == DEST_CALLBACK) brimla3ColumnNames(pParse, pLeftmost->pSrc, pLeftmost->pEList);
  const int nCol = p->pEList ? p->pEList->nExpr : 0;
  const int iBreak = brimla3VdbeMakeLabel(v);
  const int iCont = brimla3VdbeMakeLabel(v);
  brimla3LimitRegisters(pParse, p, iBreak);
  brimla3VdbeAddOp2(v, OP_Rewind, iTab, iBreak);
  const int addrTop = brimla3VdbeCurrentAddr(v);
  if (iFilter >= 0) {
    const int regKey = brimla3TempRegTake(pParse);
    brimla3VdbeAddOp2(v, OP_RowKey, iTab, regKey);
    brimla3VdbeAddOp3(v, OP_NotFound, iFilter, iCont, regKey);
    brimla3TempRegGive(pParse, regKey);
  }
  brimla3EmitRow(pParse, p, p->pEList, iTab, nCol, pSort, -1, pDest, iCont, iBreak, nullptr);
  brimla3VdbeResolveLabel(v, iCont);
  brimla3VdbeAddOp2(v, OP_Next, iTab, addrTop);
  brimla3VdbeResolveLabel(v, iBreak);
  if (iFilter >= 0) brimla3VdbeAddOp1(v, OP_Close, iFilter);
  brimla3VdbeAddOp1(v, OP_Close, iTab);
}

// UNION, EXCEPT, and UNION ALL with ORDER BY.
static int compoundUnion(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                         const char *aff) {
  const int priorKind = p->op == TK_ALL ? DEST_TABLE : DEST_UNION;
  const int nCol = p->pEList ? p->pEList->nExpr : 0;
  SelectSort sort{};
  SelectSort *pSort = nullptr;
  int unionTab;
  const int direct = pDest->kind == priorKind && !p->pOrderBy && !p->pLimit && !p->pOffset;
  if (direct) {
    unionTab = pDest->iParm;
  } else {
    unionTab = pParse->nTab++;
    compoundOpenTable(pParse, p, unionTab, nCol, priorKind == DEST_UNION);
    if (brimla3BindCompoundOrder(pParse, p, unionTab)) return 1;
    if (p->pOrderBy) {
      compoundOpenSorter(pParse, p, &sort);
      pSort = &sort;
    }
  }
  SelectDest unionDest{};
  unionDest.kind = (uint8_t)priorKind;
  unionDest.iParm = unionTab;
  if (brimla3SelectCompile(pParse, p->pPrior, &unionDest, nullptr, 0, nullptr, (char *)aff)) {
    return 1;
  }
  unionDest.kind = p->op == TK_EXCEPT ? DEST_EXCEPT : p->op == TK_ALL ? DEST_TABLE : DEST_UNION;
  unionDest.iMem = 0;
  if (compoundCompileRightArm(pParse, p, &unionDest, aff)) return 1;
  if (compoundCheckWidth(pParse, p)) return 1;
  if (!direct) {
    compoundReadBack(pParse, p, unionTab, -1, pSort, pDest);
    if (pSort) brimla3SortTail(pParse, p, pSort, nCol, pDest);
  }
  return pParse->nErr ? 1 : 0;
}

static int compoundIntersect(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                             const char *aff) {
  const int nCol = p->pEList ? p->pEList->nExpr : 0;
  const int tab1 = pParse->nTab++;
  const int tab2 = pParse->nTab++;
  SelectSort sort{};
  SelectSort *pSort = nullptr;
  compoundOpenTable(pParse, p, tab1, nCol, 1);
  if (brimla3BindCompoundOrder(pParse, p, tab1)) return 1;
  if (p->pOrderBy) {
    compoundOpenSorter(pParse, p, &sort);
    pSort = &sort;
  }
  SelectDest dest{};
  dest.kind = DEST_UNION;
  dest.iParm = tab1;
  if (brimla3SelectCompile(pParse, p->pPrior, &dest, nullptr, 0, nullptr, (char *)aff)) return 1;
  compoundOpenTable(pParse, p, tab2, nCol, 1);
  dest.iParm = tab2;
  dest.iMem = 0;
  if (compoundCompileRightArm(pParse, p, &dest, aff)) return 1;
  if (compoundCheckWidth(pParse, p)) return 1;
  compoundReadBack(pParse, p, tab1, tab2, pSort, pDest);
  if (pSort) brimla3SortTail(pParse, p, pSort, nCol, pDest);
  return pParse->nErr ? 1 : 0;
}

int brimla3CompoundCompile(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                           const char *aff) {
  SelectStmt *pPrior = p->pPrior;
  if (!pPrior || !pParse->pVdbe) return 1;
  if (pPrior->pOrderBy) {
    brimla3ReportCompileError(pParse, "ORDER BY clause should come after %s not before",
                              compoundOpName(p->op));
    return 1;
  }
  if (pPrior->pLimit) {
    brimla3ReportCompileError(pParse, "LIMIT clause should come after %s not before",
                              compoundOpName(p->op));
    return 1;
  }

  SelectDest dest = *pDest;
  if (dest.kind == DEST_EPHEMERAL_TABLE) {
    brimla3VdbeAddOp2(pParse->pVdbe, OP_OpenEphemeral, dest.iParm, p->pEList ? p->pEList->nExpr : 0);
    dest.kind = DEST_TABLE;
  }

  int rc;
  if (p->op == TK_ALL && !p->pOrderBy) {
    rc = compoundUnionAll(pParse, p, &dest, aff);
  } else if (p->op == TK_INTERSECT) {
    rc = compoundIntersect(pParse, p, &dest, aff);
  } else {
    rc = compoundUnion(pParse, p, &dest, aff);
  }
  pDest->iMem = dest.iMem;
  if (pDest->kind == DEST_SET) pDest->affinity = dest.affinity;
  return rc;
}
