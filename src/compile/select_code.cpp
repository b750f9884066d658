// Code generation for a query: the entry point brimla3SelectCompile, the
// LIMIT / OFFSET counters, delivering a row to its destination, and the
// ORDER BY sorter (filling it, trimming it to LIMIT + OFFSET rows, reading
// it back). Aggregate queries continue in select_agg.cpp, compounds in
// select_compound.cpp.
//
// Sorter records hold the ORDER BY values, a sequence number (so that equal
// keys keep their arrival order and every key is unique), then the whole
// result row as one record.
#include <cstring>

#include "api/connection.h"
#include "api/registry.h"
#include "compile/build.h"
#include "compile/select.h"
#include "compile/where.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/vdbe.h"

// Insert P5: the new row id is larger than any existing one.
static constexpr uint8_t APPEND_HINT = 8;
// Authorizer action code of a SELECT.
static constexpr int AUTH_SELECT = 21;

// ---- Key descriptions -------------------------------------------------------------------

KeyInfo *brimla3KeyInfoFromList(ParseContext *pParse, const ExprList *pList) {
  Connection *db = pParse->db;
  const int n = pList ? pList->nExpr : 0;
  KeyInfo *pInfo = brimla3KeyInfoAlloc(db, n);
  if (!pInfo) return nullptr;
  pInfo->encoding = db->enc;
  for (int i = 0; i < n; i++) {
    CollSeq *pColl = brimla3ExprCollSeqOf(pParse, pList->a[i].pExpr);
    pInfo->aColl[i] = pColl ? pColl : db->pDfltColl;
    pInfo->aSortOrder[i] = pList->a[i].sortOrder;
  }
  return pInfo;
}

// OpenEphemeral of an index on iCursor with nField fields described by
// pInfo (handed over). Returns the instruction's address.
static int codeOpenEphemeralIndex(Statement *v, int iCursor, int nField, KeyInfo *pInfo) {
  const int addr = brimla3VdbeAddOp2(v, OP_OpenEphemeral, iCursor, nField);
  if (pInfo) brimla3VdbeChangeP4(v, addr, (const char *)pInfo, P4_KEYINFO_HANDOFF);
  return addr;
}

// ---- LIMIT and OFFSET -----------------------------------------------------------------------

void brimla3LimitRegisters(ParseContext *pParse, SelectStmt *p, int iBreak) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  int iLimit = -1;
  if (p->pLimit) {
    p->iLimit = iLimit = ++pParse->nMem;
    brimla3CodeExprInto(pParse, p->pLimit, iLimit);
    brimla3VdbeAddOp2(v, OP_MustBeInt, iLimit, 0);
    brimla3VdbeAddOp2(v, OP_IfZero, iLimit, iBreak);
  }
  if (p->pOffset) {
    const int iOffset = ++pParse->nMem;
    p->iOffset = iOffset;
    if (p->pLimit) pParse->nMem++;  // iOffset + 1: LIMIT + OFFSET, the sorter's bound
    brimla3CodeExprInto(pParse, p->pOffset, iOffset);
    brimla3VdbeAddOp2(v, OP_MustBeInt, iOffset, 0);
    const int addrPos = brimla3VdbeAddOp2(v, OP_IfPos, iOffset, 0);
    brimla3VdbeAddOp2(v, OP_Integer, 0, iOffset);
    brimla3VdbeJumpHere(v, addrPos);
    if (p->pLimit) {
      const int addrLimitPos = brimla3VdbeAddOp2(v, OP_IfPos, iLimit, 0);
      brimla3VdbeAddOp2(v, OP_Integer, -1, iOffset + 1);
      const int addrDone = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);
      brimla3VdbeJumpHere(v, addrLimitPos);
      brimla3VdbeAddOp3(v, OP_Add, iLimit, iOffset, iOffset + 1);
      brimla3VdbeJumpHere(v, addrDone);
    }
  }
}

// Skips the row (jumps to iContinue) while the OFFSET counter is not used up.
static void codeOffset(Statement *v, const SelectStmt *p, int iContinue) {
  if (p->iOffset < 0 || iContinue == 0) return;
  brimla3VdbeAddOp2(v, OP_AddImm, p->iOffset, -1);
  const int addr = brimla3VdbeAddOp2(v, OP_IfNeg, p->iOffset, 0);
  brimla3VdbeAddOp2(v, OP_Goto, 0, iContinue);
  brimla3VdbeJumpHere(v, addr);
}

// ---- The sorter ------------------------------------------------------------------------------

// Adds the row whose data is in regData to the sorter. With a LIMIT the
// sorter keeps at most LIMIT + OFFSET rows: once full, each new row is added
// and the one that sorts last is removed. The counter is then used up here,
// so rows read back from the sorter need no limit test.
static void codePushOntoSorter(ParseContext *pParse, SelectSort *pSort, SelectStmt *p,
                               int regData) {
  Statement *v = pParse->pVdbe;
  ExprList *pOrderBy = pSort->pOrderBy;
  const int nExpr = pOrderBy->nExpr;
  const int regBase = pParse->nMem + 1;
  pParse->nMem += nExpr + 2;
  brimla3CodeExprList(pParse, pOrderBy, regBase);
  brimla3VdbeAddOp2(v, OP_Sequence, pSort->iCursor, regBase + nExpr);
  brimla3VdbeAddOp2(v, OP_Move, regData, regBase + nExpr + 1);
  const int regRecord = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp3(v, OP_MakeRecord, regBase, nExpr + 2, regRecord);
  brimla3VdbeAddOp2(v, OP_IdxInsert, pSort->iCursor, regRecord);
  brimla3TempRegGive(pParse, regRecord);
  if (p->iLimit >= 0) {
    const int iBound = p->iOffset >= 0 ? p->iOffset + 1 : p->iLimit;
    const int addrFull = brimla3VdbeAddOp2(v, OP_IfZero, iBound, 0);
    brimla3VdbeAddOp2(v, OP_AddImm, iBound, -1);
    const int addrDone = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);
    brimla3VdbeJumpHere(v, addrFull);
    brimla3VdbeAddOp2(v, OP_Last, pSort->iCursor, 0);
    brimla3VdbeAddOp1(v, OP_Delete, pSort->iCursor);
    brimla3VdbeJumpHere(v, addrDone);
    p->iLimit = -1;
  }
}

void brimla3SortTail(ParseContext *pParse, SelectStmt *p, SelectSort *pSort, int nColumn,
                     SelectDest *pDest) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  const int iBreak = brimla3VdbeMakeLabel(v);
  const int iContinue = brimla3VdbeMakeLabel(v);
  const int kind = pDest->kind;
  const int iParm = pDest->iParm;
  int pseudoTab = -1;
  if (kind == DEST_CALLBACK || kind == DEST_SUBROUTINE) {
    pseudoTab = pParse->nTab++;
    brimla3VdbeAddOp1(v, OP_OpenPseudo, pseudoTab);
    brimla3VdbeAddOp2(v, OP_SetNumColumns, pseudoTab, nColumn);
  }
  const int addrTop = 1 + brimla3VdbeAddOp2(v, OP_Sort, pSort->iCursor, iBreak);
  codeOffset(v, p, iContinue);
  const int regRow = ++pParse->nMem;
  brimla3VdbeAddOp3(v, OP_Column, pSort->iCursor, pSort->pOrderBy->nExpr + 1, regRow);
  switch (kind) {
    case DEST_TABLE:
    case DEST_EPHEMERAL_TABLE: {
      const int regRowid = brimla3TempRegTake(pParse);
      brimla3VdbeAddOp2(v, OP_NewRowid, iParm, regRowid);
      brimla3VdbeAddOp3(v, OP_Insert, iParm, regRow, regRowid);
      brimla3VdbeChangeP5(v, APPEND_HINT);
      brimla3TempRegGive(pParse, regRowid);
      break;
    }
    case DEST_SET: {
      const int addrNull = brimla3VdbeAddOp1(v, OP_IsNull, regRow);
      const int regKey = brimla3TempRegTake(pParse);
      char zAff[2] = {pDest->affinity, 0};
      brimla3VdbeAddOp4(v, OP_MakeRecord, regRow, 1, regKey, zAff, 0);
      brimla3VdbeAddOp2(v, OP_IdxInsert, iParm, regKey);
      brimla3TempRegGive(pParse, regKey);
      brimla3VdbeJumpHere(v, addrNull);
      break;
    }
    case DEST_MEM:
      brimla3VdbeAddOp2(v, OP_Move, regRow, iParm);
      break;
    case DEST_CALLBACK:
    case DEST_SUBROUTINE: {
      const int regRowid = brimla3TempRegTake(pParse);
      brimla3VdbeAddOp2(v, OP_Integer, 1, regRowid);
      brimla3VdbeAddOp3(v, OP_Insert, pseudoTab, regRow, regRowid);
      brimla3TempRegGive(pParse, regRowid);
      if (pDest->iMem == 0) {
        pDest->iMem = pParse->nMem + 1;
        pParse->nMem += nColumn;
      }
      for (int i = 0; i < nColumn; i++) {
        brimla3VdbeAddOp3(v, OP_Column, pseudoTab, i, pDest->iMem + i);
      }
      if (kind == DEST_CALLBACK) {
        brimla3VdbeAddOp2(v, OP_ResultRow, pDest->iMem, nColumn);
      } else {
        brimla3VdbeAddOp2(v, OP_Gosub, 0, iParm);
      }
      break;
    }
    default:
      break;
  }
  if (p->iLimit >= 0) {
    brimla3VdbeAddOp2(v, OP_AddImm, p->iLimit, -1);
    brimla3VdbeAddOp2(v, OP_IfZero, p->iLimit, iBreak);
  }
  brimla3VdbeResolveLabel(v, iContinue);
  brimla3VdbeAddOp2(v, OP_Next, pSort->iCursor, addrTop);
  brimla3VdbeResolveLabel(v, iBreak);
  if (pseudoTab >= 0) brimla3VdbeAddOp1(v, OP_Close, pseudoTab);
}

// ---- Delivering a row ---------------------------------------------------------------------

// MakeRecord of nCol registers from iFrom into iTo, with an optional
// affinity string.
static void codeMakeRecord(Statement *v, int iFrom, int nCol, int iTo, const char *aff) {
  if (aff && aff[0]) {
    brimla3VdbeAddOp4(v, OP_MakeRecord, iFrom, nCol, iTo, aff, 0);
  } else {
    brimla3VdbeAddOp3(v, OP_MakeRecord, iFrom, nCol, iTo);
  }
}

void brimla3EmitRow(ParseContext *pParse, SelectStmt *p, ExprList *pEList, int srcTab,
                    int nColumn, SelectSort *pSort, int distinctCursor, SelectDest *pDest,
                    int iContinue, int iBreak, const char *aff) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  const int kind = pDest->kind;
  const int iParm = pDest->iParm;
  const int hasDistinct = distinctCursor >= 0;
  if (!pSort && !hasDistinct) codeOffset(v, p, iContinue);

  const int nResultCol = srcTab >= 0 ? nColumn : (pEList ? pEList->nExpr : 0);
  if (pDest->iMem == 0) {
    pDest->iMem = pParse->nMem + 1;
    pParse->nMem += nResultCol;
  }
  const int regResult = pDest->iMem;
  if (srcTab >= 0) {
    for (int i = 0; i < nResultCol; i++) brimla3VdbeAddOp3(v, OP_Column, srcTab, i, regResult + i);
  } else if (kind != DEST_EXISTS) {
    brimla3CodeExprList(pParse, pEList, regResult);
  }

  if (hasDistinct && nResultCol > 0) {
    const int regKey = brimla3TempRegTake(pParse);
    brimla3VdbeAddOp3(v, OP_MakeRecord, regResult, nResultCol, regKey);
    brimla3VdbeAddOp3(v, OP_Found, distinctCursor, iContinue, regKey);
    brimla3VdbeAddOp2(v, OP_IdxInsert, distinctCursor, regKey);
    brimla3TempRegGive(pParse, regKey);
    if (!pSort) codeOffset(v, p, iContinue);
  }

  if ((kind == DEST_MEM || kind == DEST_SET) && nResultCol > 1) {
    brimla3ReportCompileError(pParse,
                              "only a single result allowed for a SELECT that is part of an "
                              "expression");
    return;
  }

  switch (kind) {
    case DEST_UNION:
    case DEST_EXCEPT: {
      const int regKey = brimla3TempRegTake(pParse);
      codeMakeRecord(v, regResult, nResultCol, regKey, aff);
      brimla3VdbeAddOp2(v, kind == DEST_UNION ? OP_IdxInsert : OP_IdxDelete, iParm, regKey);
      brimla3TempRegGive(pParse, regKey);
      break;
    }
    case DEST_EXISTS:
      brimla3VdbeAddOp2(v, OP_Integer, 1, iParm);
      break;
    case DEST_DISCARD:
      break;
    case DEST_CALLBACK:
    case DEST_SUBROUTINE:
      if (pSort) {
        const int regRecord = brimla3TempRegTake(pParse);
        brimla3VdbeAddOp3(v, OP_MakeRecord, regResult, nResultCol, regRecord);
        codePushOntoSorter(pParse, pSort, p, regRecord);
        brimla3TempRegGive(pParse, regRecord);
      } else if (kind == DEST_CALLBACK) {
        brimla3VdbeAddOp2(v, OP_ResultRow, regResult, nResultCol);
      } else {
        brimla3VdbeAddOp2(v, OP_Gosub, 0, iParm);
      }
      break;
    case DEST_MEM:
      if (pSort) {
        codePushOntoSorter(pParse, pSort, p, regResult);
      } else {
        brimla3VdbeAddOp2(v, OP_Move, regResult, iParm);
      }
      break;
    case DEST_SET: {
      const int addrNull = brimla3VdbeAddOp1(v, OP_IsNull, regResult);
      // Remembered for the sorter's read-back as well.
      pDest->affinity =
          brimla3AffinityForCompare(pEList ? pEList->a[0].pExpr : nullptr, pDest->affinity);
      if (pSort) {
        codePushOntoSorter(pParse, pSort, p, regResult);
      } else {
        const int regKey = brimla3TempRegTake(pParse);
        char zAff[2] = {pDest->affinity, 0};
        brimla3VdbeAddOp4(v, OP_MakeRecord, regResult, 1, regKey, zAff, 0);
        brimla3VdbeAddOp2(v, OP_IdxInsert, iParm, regKey);
        brimla3TempRegGive(pParse, regKey);
      }
      brimla3VdbeJumpHere(v, addrNull);
      break;
    }
    case DEST_TABLE:
    case DEST_EPHEMERAL_TABLE: {
      const int regRecord = brimla3TempRegTake(pParse);
      brimla3VdbeAddOp3(v, OP_MakeRecord, regResult, nResultCol, regRecord);
      if (pSort) {
        codePushOntoSorter(pParse, pSort, p, regRecord);
      } else {
        const int regRowid = brimla3TempRegTake(pParse);
        brimla3VdbeAddOp2(v, OP_NewRowid, iParm, regRowid);
        brimla3VdbeAddOp3(v, OP_Insert, iParm, regRecord, regRowid);
        brimla3VdbeChangeP5(v, APPEND_HINT);
        brimla3TempRegGive(pParse, regRowid);
      }
      brimla3TempRegGive(pParse, regRecord);
      break;
    }
    default:
      break;
  }

  if (p->iLimit >= 0 && !pSort) {
    brimla3VdbeAddOp2(v, OP_AddImm, p->iLimit, -1);
    brimla3VdbeAddOp2(v, OP_IfZero, p->iLimit, iBreak);
  }
}

// ---- The query ---------------------------------------------------------------------------------

// The tallest expression of the query (its clauses and its earlier arms).
static int codeSelectHeight(const SelectStmt *p) {
  int h = 0;
  auto consider = [&h](const ExprNode *pE) {
    if (pE && pE->nHeight > h) h = pE->nHeight;
  };
  auto considerList = [&consider](const ExprList *pList) {
    for (int i = 0; pList && i < pList->nExpr; i++) consider(pList->a[i].pExpr);
  };
  for (; p; p = p->pPrior) {
    considerList(p->pEList);
    consider(p->pWhere);
    considerList(p->pGroupBy);
    consider(p->pHaving);
    considerList(p->pOrderBy);
    consider(p->pLimit);
    consider(p->pOffset);
  }
  return h;
}

// Compiles (or flattens) the subqueries in the FROM list of p. Returns 0, or
// non-zero after an error. *pIsAgg becomes 1 when a flattened aggregate
// subquery made p an aggregate.
static int codeFromSubqueries(ParseContext *pParse, SelectStmt *p, int *pIsAgg) {
  Connection *db = pParse->db;
  for (int i = 0; p->pSrc && i < p->pSrc->nSrc; i++) {
    FromItem *pItem = &p->pSrc->a[i];
    if (!pItem->pSelect || pItem->isPopulated) continue;
    const char *zSavedAuth = pParse->zAuthContext;
    if (pItem->zName) pParse->zAuthContext = pItem->zName;
    const int nHeight = codeSelectHeight(p);
    pParse->nHeight += nHeight;
    SelectDest dest{};
    dest.kind = DEST_EPHEMERAL_TABLE;
    dest.iParm = pItem->iCursor;
    brimla3SelectCompile(pParse, pItem->pSelect, &dest, p, i, pIsAgg, nullptr);
    pParse->nHeight -= nHeight;
    pParse->zAuthContext = zSavedAuth;
    if (pParse->nErr || db->mallocFailed) return 1;
  }
  return 0;
}

// The loop of a query without aggregates.
static int codePlainQuery(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                          SelectSort *pSort, int distinctCursor) {
  Statement *v = pParse->pVdbe;
  ExprList *pOrderBy = pSort ? pSort->pOrderBy : nullptr;
  LoopSet *pLoops = brimla3WhereBegin(pParse, p->pSrc, p->pWhere, pOrderBy ? &pOrderBy : nullptr,
                                      0);
  if (!pLoops) return 1;
  if (pSort && !pOrderBy) {
    // The loops deliver the order: no sorting.
    brimla3VdbeChangeToNoop(v, pSort->addrOpen, 1);
    pSort->pOrderBy = nullptr;
  }
  brimla3EmitRow(pParse, p, p->pEList, -1, 0, pSort && pSort->pOrderBy ? pSort : nullptr,
                 distinctCursor, pDest, pLoops->iContinue, pLoops->iBreak, nullptr);
  brimla3WhereEnd(pLoops);
  return 0;
}

// The numbered steps of compiling one simple query, after resolution.
static int codeSimpleQuery(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                           SelectStmt *pParent, int parentTab, int *pParentAgg,
                           int ignoreOrderBy) {
  Connection *db = pParse->db;
  Statement *v = pParse->pVdbe;

  if ((pDest->kind == DEST_MEM || pDest->kind == DEST_SET) && p->pEList &&
      p->pEList->nExpr > 1) {
    brimla3ReportCompileError(pParse,
                              "only a single result allowed for a SELECT that is part of an "
                              "expression");
    return 1;
  }

  int isAgg = p->isAgg;
  if (codeFromSubqueries(pParse, p, &isAgg)) return 1;
  if (isAgg) p->isAgg = 1;
  // A flattened subquery may have brought its ORDER BY along.
  if (ignoreOrderBy && p->pOrderBy) {
    brimla3ExprListFree(db, p->pOrderBy);
    p->pOrderBy = nullptr;
  }

  // Merged into the parent: nothing to generate here. The merge frees p.
  if (pParent && pParentAgg) {
    const int subqueryIsAgg = p->isAgg;
    if (brimla3FlattenSubquery(pParse, pParent, parentTab, *pParentAgg, subqueryIsAgg)) {
      if (subqueryIsAgg) *pParentAgg = 1;
      return pParse->nErr ? 1 : 0;
    }
  }

  // DISTINCT of plain rows is a grouping by the whole row.
  if (p->isDistinct && !p->isAgg && !p->pGroupBy) {
    p->pGroupBy = brimla3ExprListCopy(db, p->pEList);
    if (!p->pGroupBy) return 1;
    p->isDistinct = 0;
    p->isAgg = 1;
  }

  SelectSort sort{};
  SelectSort *pSort = nullptr;
  if (p->pOrderBy) {
    sort.pOrderBy = p->pOrderBy;
    sort.iCursor = pParse->nTab++;
    sort.addrOpen = codeOpenEphemeralIndex(v, sort.iCursor, p->pOrderBy->nExpr + 2,
                                           brimla3KeyInfoFromList(pParse, p->pOrderBy));
    pSort = &sort;
  }
  const int nResult = p->pEList ? p->pEList->nExpr : 0;
  if (pDest->kind == DEST_EPHEMERAL_TABLE) {
    brimla3VdbeAddOp2(v, OP_OpenEphemeral, pDest->iParm, nResult);
  }

  const int iEnd = brimla3VdbeMakeLabel(v);
  brimla3LimitRegisters(pParse, p, iEnd);

  int distinctCursor = -1;
  if (p->isDistinct) {
    distinctCursor = pParse->nTab++;
    codeOpenEphemeralIndex(v, distinctCursor, 0, brimla3KeyInfoFromList(pParse, p->pEList));
  }

  int rc;
  if (!p->isAgg) {
    rc = codePlainQuery(pParse, p, pDest, pSort, distinctCursor);
  } else {
    rc = brimla3AggregateCompile(pParse, p, pDest, pSort, distinctCursor, iEnd);
  }
  if (rc || pParse->nErr) return 1;

  if (pSort && pSort->pOrderBy) brimla3SortTail(pParse, p, pSort, nResult, pDest);

  if (pParent) pParent->pSrc->a[parentTab].isPopulated = 1;
  brimla3VdbeResolveLabel(v, iEnd);
  if (pDest->kind == DEST_CALLBACK) brimla3ColumnNames(pParse, p->pSrc, p->pEList);
  return db->mallocFailed ? 1 : 0;
}

// Links the arms of the compound whose rightmost arm is p. Returns 0, or 1
// after reporting a compound of too many arms.
static int codeLinkArms(ParseContext *pParse, SelectStmt *p) {
  if (p->pRightmost) return 0;
  int nArm = 0;
  SelectStmt *pRight = nullptr;
  for (SelectStmt *pLoop = p; pLoop; pRight = pLoop, pLoop = pLoop->pPrior) {
    pLoop->pNext = pRight;
    pLoop->pRightmost = p;
    nArm++;
  }
  if (nArm > MAX_COMPOUND_SELECT) {
    brimla3ReportCompileError(pParse, "too many terms in compound SELECT");
    return 1;
  }
  return 0;
}

int brimla3SelectCompile(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                         SelectStmt *pParent, int parentTab, int *pParentAgg, char *aff) {
  Connection *db = pParse->db;
  if (!p || !db || db->mallocFailed || pParse->nErr > 0) return 1;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return 1;
  const int auth = brimla3AuthCheck(pParse, AUTH_SELECT, nullptr, nullptr, nullptr);
  if (auth != BRIMLA_OK) {
    // Only a statement's own query can be left out silently: leaving out
    // one whose rows a surrounding statement consumes (INSERT ... SELECT,
    // a subquery, a trigger step) would leave that program half-built.
    const bool isOwnQuery = pDest->kind == DEST_CALLBACK && !pParent && !pParse->nested &&
                            !pParse->pTriggerStack;
    if (auth == BRIMLA_IGNORE && !isOwnQuery) {
      brimla3ReportCompileError(pParse, "not authorized");
      pParse->rc = BRIMLA_AUTH;
    }
    return 1;
  }

  // These destinations want a set of rows: order and duplicates do not
  // matter. A compound keeps its ORDER BY for binding against its arms.
  const int wantsSet = pDest->kind <= DEST_DISCARD;
  ExprList *pSavedOrderBy = nullptr;
  if (wantsSet) {
    p->isDistinct = 0;
    pSavedOrderBy = p->pOrderBy;
    p->pOrderBy = nullptr;
  }
  int rc = brimla3SelectResolve(pParse, p, nullptr) ? 1 : 0;
  if (wantsSet && p->pPrior) {
    p->pOrderBy = pSavedOrderBy;
    pSavedOrderBy = nullptr;
  }

  if (rc == 0 && p->pPrior) {
    rc = codeLinkArms(pParse, p);
    if (rc == 0) rc = brimla3CompoundCompile(pParse, p, pDest, aff);
    if (rc == 0 && pParent) pParent->pSrc->a[parentTab].isPopulated = 1;
  } else if (rc == 0) {
    rc = codeSimpleQuery(pParse, p, pDest, pParent, parentTab, pParentAgg, wantsSet);
  }

  if (pSavedOrderBy) {
    // Give the caller back the tree it handed in.
    brimla3ExprListFree(db, p->pOrderBy);
    p->pOrderBy = pSavedOrderBy;
  }
  if (db->mallocFailed) return 1;
  return rc || pParse->nErr ? 1 : 0;
}
