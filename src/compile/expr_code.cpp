// Code generation for resolved expression trees: a value into a register,
// or a conditional jump on the truth of the expression; temporary
// registers; subqueries (EXISTS, scalar, the right side of IN); RAISE.
//
// Register discipline. brimla3CodeExpr may answer a register other than the
// target when the value already lives somewhere (a REGISTER_REF, a column of
// the row tested by a constraint, a subquery result, an aggregate's
// register). Such a register is lent, not given: code here never changes
// it. Comparisons and record building apply affinities to their inputs in
// place, so their operands are always brought into registers of their own
// first (codeOperand).
//
// IN follows three-valued logic: 1 when the value is found; otherwise NULL
// when the right side holds a NULL, else 0; a NULL tested value gives NULL
// against a non-empty right side and 0 against an empty one. The right side
// is read in place (a table by row id, an index of the column) when a
// subquery only lists one column of one table; otherwise it is gathered
// into an ephemeral index that keeps its NULLs (they sort first, which is
// where brimla3CodeInNotFound looks).
//
// Depth. Trees reach code generation resolved, so within the depth limit;
// one that skipped resolution (a stored DEFAULT value) is refused at the top
// before any recursion.
#include <cstring>

#include "api/api.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/value.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

// Lists up to this length are tested by a chain of comparisons; longer ones
// go into an ephemeral index (built once when the list is constant), whose
// cost only pays off for longer lists.
static constexpr int kInListChainMax = 6;

static Connection *codeDb(ParseContext *pParse) { return pParse->db; }

// ---- Temporary registers ------------------------------------------------------

int brimla3TempRegTake(ParseContext *pParse) {
  if (pParse->nTempReg > 0) return pParse->aTempReg[--pParse->nTempReg];
  return ++pParse->nMem;
}

void brimla3TempRegGive(ParseContext *pParse, int iReg) {
  if (iReg && pParse->nTempReg < (int)(sizeof(pParse->aTempReg) / sizeof(pParse->aTempReg[0]))) {
    pParse->aTempReg[pParse->nTempReg++] = iReg;
  }
}

int brimla3TempRangeTake(ParseContext *pParse, int nReg) {
  if (nReg <= 0) return 0;
  if (pParse->nRangeReg >= nReg) {
    int iReg = pParse->iRangeReg;
    pParse->iRangeReg += nReg;
    pParse->nRangeReg -= nReg;
    return iReg;
  }
  int iReg = pParse->nMem + 1;
  pParse->nMem += nReg;
  return iReg;
}

void brimla3TempRangeGive(ParseContext *pParse, int iReg, int nReg) {
  if (nReg > pParse->nRangeReg) {
    pParse->nRangeReg = nReg;
    pParse->iRangeReg = iReg;
  }
}

// ---- Literals --------------------------------------------------------------------

// Emits an integer literal (digits only, from the token) or its negation.
static void codeInteger(ParseContext *pParse, const ExprNode *p, int negate, int target) {
  Statement *v = pParse->pVdbe;
  const char *z = p->token.z;
  int n = (int)p->token.n;
  // Accumulate as unsigned: 2^63 is representable only when negated.
  uint64_t u = 0;
  bool overflow = false;
  for (int i = 0; i < n; i++) {
    if (z[i] < '0' || z[i] > '9') break;
    unsigned d = (unsigned)(z[i] - '0');
    if (u > (UINT64_MAX - d) / 10) {
      overflow = true;
      break;
    }
    u = u * 10 + d;
  }
  const uint64_t limit = negate ? (uint64_t)1 << 63 : (uint64_t)INT64_MAX;
  if (!overflow && u <= limit) {
    int64_t value = negate ? (int64_t)(0 - u) : (int64_t)u;
    if (value >= INT32_MIN && value <= INT32_MAX) {
      brimla3VdbeAddOp2(v, OP_Integer, (int)value, target);
    } else {
      int64_t *pValue = (int64_t *)brimla3DbMallocRaw(codeDb(pParse), (int)sizeof(int64_t));
      if (pValue) *pValue = value;
      brimla3VdbeAddOp4(v, OP_Int64, 0, target, 0, (const char *)pValue, P4_INT64);
    }
    return;
  }
  // Too large for 64 bits: the value read as a double.
  double r = 0;
  brimla3AtoFN(z, n, &r);
  double *pReal = (double *)brimla3DbMallocRaw(codeDb(pParse), (int)sizeof(double));
  if (pReal) *pReal = negate ? -r : r;
  brimla3VdbeAddOp4(v, OP_Real, 0, target, 0, (const char *)pReal, P4_REAL);
}

static void codeReal(ParseContext *pParse, const ExprNode *p, int negate, int target) {
  double r = 0;
  brimla3AtoFN(p->token.z, (int)p->token.n, &r);
  double *pReal = (double *)brimla3DbMallocRaw(codeDb(pParse), (int)sizeof(double));
  if (pReal) *pReal = negate ? -r : r;
  brimla3VdbeAddOp4(pParse->pVdbe, OP_Real, 0, target, 0, (const char *)pReal, P4_REAL);
}

static int codeHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// x'4142': the digits between the quotes, two per byte. The tokenizer only
// accepts an even number of hexadecimal digits.
static void codeBlob(ParseContext *pParse, const ExprNode *p, int target) {
  const char *z = p->token.z + 2;
  int nDigit = (int)p->token.n - 3;
  if (nDigit < 0) nDigit = 0;
  int nByte = nDigit / 2;
  char *zBlob = (char *)brimla3DbMallocRaw(codeDb(pParse), nByte + 1);
  if (zBlob) {
    for (int i = 0; i < nByte; i++) {
      zBlob[i] = (char)((codeHexDigit(z[2 * i]) << 4) | codeHexDigit(z[2 * i + 1]));
    }
    zBlob[nByte] = 0;
  }
  brimla3VdbeAddOp4(pParse->pVdbe, OP_Blob, nByte, target, 0, zBlob, P4_DYNAMIC);
}

// ---- Operands ----------------------------------------------------------------------

// Codes p into a fresh temporary that belongs to the caller (a lent
// register is copied into it), so the caller's instruction may change it.
static int codeOperand(ParseContext *pParse, ExprNode *p) {
  int r = brimla3TempRegTake(pParse);
  brimla3CodeExprInto(pParse, p, r);
  return r;
}

// Emits comparison op between registers rLeft and rRight of the operands
// pLeft and pRight: P2 is a jump destination, or with STORE_IN_P2 in flags
// the result register.
static void codeCompare(ParseContext *pParse, const ExprNode *pLeft, const ExprNode *pRight,
                        int op, int rLeft, int rRight, int dest, int flags) {
  CollSeq *pColl = brimla3CollSeqForCompare(pParse, pLeft, pRight);
  char aff = brimla3AffinityForCompare(pRight, brimla3ExprAffinityOf(pLeft));
  brimla3VdbeAddOp4(pParse->pVdbe, op, rRight, dest, rLeft, (const char *)pColl, P4_COLLSEQ);
  brimla3VdbeChangeP5(pParse->pVdbe, (uint8_t)((uint8_t)aff | (uint8_t)flags));
}

// A REGISTER_REF standing for a value already coded into iReg, carrying the
// affinity and collating sequence of the expression it came from.
static void codeRegisterStandIn(ParseContext *pParse, ExprNode *pStandIn, const ExprNode *pFrom,
                                int iReg) {
  memset(pStandIn, 0, sizeof *pStandIn);
  pStandIn->op = TK_REGISTER_REF;
  pStandIn->iTable = iReg;
  pStandIn->iAgg = -1;
  pStandIn->affinity = brimla3ExprAffinityOf(pFrom);
  pStandIn->pColl = brimla3ExprCollSeqOf(pParse, pFrom);
  if (pFrom && (pFrom->flags & EP_ExplicitCollation)) pStandIn->flags |= EP_ExplicitCollation;
  pStandIn->nHeight = 1;
}

static bool codeIsComparison(int op) { return op >= TK_NE && op <= TK_GE; }

// EQ <-> NE, LT <-> GE, GT <-> LE, ISNULL <-> NOTNULL.
static int codeInverse(int op) { return ((op + 1) ^ 1) - 1; }

// ---- Column reads --------------------------------------------------------------

void brimla3CodeColumnRead(ParseContext *pParse, TableDef *pTab, int iCol, int iCursor,
                           int target) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  const bool isVirtual = pTab && pTab->isVirtual;
  if (iCol < 0 || (pTab && iCol == pTab->iPKey)) {
    brimla3VdbeAddOp2(v, isVirtual ? OP_VRowid : OP_Rowid, iCursor, target);
    return;
  }
  if (isVirtual) {
    brimla3VdbeAddOp3(v, OP_VColumn, iCursor, iCol, target);
    return;
  }
  brimla3VdbeAddOp3(v, OP_Column, iCursor, iCol, target);
  if (!pTab || iCol >= pTab->nCol) return;
  const ColumnDef *pCol = &pTab->aCol[iCol];
  // Rows written before the column was added do not hold it; they read the
  // declared default instead.
  if (pCol->pDflt) {
    Value *pValue = nullptr;
    brimla3ValueFromExpr(codeDb(pParse), pCol->pDflt, codeDb(pParse) ? codeDb(pParse)->enc
                                                                        : (uint8_t)BRIMLA_UTF8,
                         pCol->affinity, &pValue);
    if (pValue) brimla3VdbeChangeP4(v, -1, (const char *)pValue, P4_MEM);
  }
  if (pCol->affinity == AFF_REAL) brimla3VdbeAddOp1(v, OP_RealAffinity, target);
}

// ---- Subqueries ------------------------------------------------------------------

static ExprNode *codeLimitOne(ParseContext *pParse) {
  static const char kOne[] = "1";
  Token t{};
  t.z = kOne;
  t.n = 1;
  return brimla3ExprNew(pParse, TK_INTEGER_LIT, nullptr, nullptr, &t);
}

// Fills the ephemeral index iCursor with the rows of an IN's subquery.
// NULL rows are kept: a value that is not found is NULL, not false, when
// the subquery produced a NULL (brimla3CodeInNotFound looks for one). The
// query delivers its rows, in its own order and under its own LIMIT, into a
// table of their own; each is then made a key with the comparison's
// affinity. Answers non-zero after an error.
static int codeInSubquerySet(ParseContext *pParse, ExprNode *p, int iCursor) {
  Statement *v = pParse->pVdbe;
  SelectStmt *pSel = p->pSelect;
  SelectDest dest{};
  dest.kind = DEST_EPHEMERAL_TABLE;
  dest.iParm = pParse->nTab++;
  // Without a LIMIT or OFFSET the order of the rows cannot change the set.
  ExprList *pOrderBy = nullptr;
  if (!pSel->pLimit && !pSel->pOffset && !pSel->pPrior) {
    pOrderBy = pSel->pOrderBy;
    pSel->pOrderBy = nullptr;
  }
  const int rc = brimla3SelectCompile(pParse, pSel, &dest, nullptr, 0, nullptr, nullptr);
  if (pOrderBy) pSel->pOrderBy = pOrderBy;
  if (rc) return 1;
  if (pSel->pEList && pSel->pEList->nExpr > 1) {
    brimla3ReportCompileError(pParse,
                              "only a single result allowed for a SELECT that is part of an "
                              "expression");
    return 1;
  }
  const char zAff[2] = {brimla3AffinityOfComparison(p), 0};
  const int lDone = brimla3VdbeMakeLabel(v);
  const int rValue = brimla3TempRegTake(pParse);
  const int rKey = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp2(v, OP_Rewind, dest.iParm, lDone);
  const int addrLoop = brimla3VdbeAddOp3(v, OP_Column, dest.iParm, 0, rValue);
  brimla3VdbeAddOp4(v, OP_MakeRecord, rValue, 1, rKey, zAff, 1);
  brimla3VdbeAddOp2(v, OP_IdxInsert, iCursor, rKey);
  brimla3VdbeAddOp2(v, OP_Next, dest.iParm, addrLoop);
  brimla3VdbeResolveLabel(v, lDone);
  brimla3VdbeAddOp1(v, OP_Close, dest.iParm);
  brimla3TempRegGive(pParse, rKey);
  brimla3TempRegGive(pParse, rValue);
  return 0;
}

void brimla3CodeSubquery(ParseContext *pParse, ExprNode *p) {
  Statement *v = pParse->pVdbe;
  if (!v || !p) return;
  Connection *db = codeDb(pParse);

  // An uncorrelated subquery outside a trigger program is computed once per
  // run: register m says it has been.
  int testAddr = -1;
  if (!(p->flags & EP_Correlated) && !pParse->pTriggerStack) {
    int m = ++pParse->nMem;
    testAddr = brimla3VdbeAddOp1(v, OP_If, m);
    brimla3VdbeAddOp2(v, OP_Integer, 1, m);
  }

  if (p->op == TK_IN) {
    if (p->iTable < 0) p->iTable = pParse->nTab++;
    const int iCursor = p->iTable;
    const int addrOpen = brimla3VdbeAddOp2(v, OP_OpenEphemeral, iCursor, 0);
    brimla3VdbeAddOp2(v, OP_SetNumColumns, iCursor, 1);
    KeyInfo *pKeyInfo = brimla3KeyInfoAlloc(db, 1);
    char aff = brimla3ExprAffinityOf(p->pLeft);
    if (p->pSelect) {
      if (codeInSubquerySet(pParse, p, iCursor)) {
        brimla3_free(pKeyInfo);
        return;
      }
      const ExprList *pEList = p->pSelect->pEList;
      if (pKeyInfo && pEList && pEList->nExpr > 0) {
        pKeyInfo->aColl[0] = brimla3CollSeqForCompare(pParse, p->pLeft, pEList->a[0].pExpr);
      }
    } else {
      if (!aff) aff = AFF_NONE;
      char zAff[2] = {aff, 0};
      if (pKeyInfo) pKeyInfo->aColl[0] = brimla3ExprCollSeqOf(pParse, p->pLeft);
      const ExprList *pList = p->pList;
      const int rKey = brimla3TempRegTake(pParse);
      for (int i = 0; pList && i < pList->nExpr; i++) {
        ExprNode *pValue = pList->a[i].pExpr;
        // A value that can change from one evaluation to the next makes the
        // set be rebuilt every time.
        if (testAddr >= 0 && !brimla3ExprConstantTest(pValue, CONST_TEST_CONSTANT)) {
          brimla3VdbeChangeToNoop(v, testAddr, 2);
          testAddr = -1;
        }
        const int r = codeOperand(pParse, pValue);
        brimla3VdbeAddOp4(v, OP_MakeRecord, r, 1, rKey, zAff, 1);
        brimla3VdbeAddOp2(v, OP_IdxInsert, iCursor, rKey);
        brimla3TempRegGive(pParse, r);
      }
      brimla3TempRegGive(pParse, rKey);
    }
    if (pKeyInfo) {
      pKeyInfo->encoding = db ? db->enc : (uint8_t)BRIMLA_UTF8;
      brimla3VdbeChangeP4(v, addrOpen, (const char *)pKeyInfo, P4_KEYINFO_HANDOFF);
    }
  } else if (p->op == TK_EXISTS || p->op == TK_SELECT) {
    SelectStmt *pSel = p->pSelect;
    if (!pSel) return;
    const int iMem = ++pParse->nMem;
    SelectDest dest{};
    if (p->op == TK_EXISTS) {
      brimla3VdbeAddOp2(v, OP_Integer, 0, iMem);
      dest.kind = DEST_EXISTS;
    } else {
      brimla3VdbeAddOp2(v, OP_Null, 0, iMem);
      dest.kind = DEST_MEM;
    }
    dest.iParm = iMem;
    // One row is all either form looks at.
    brimla3ExprFree(db, pSel->pLimit);
    pSel->pLimit = codeLimitOne(pParse);
    if (brimla3SelectCompile(pParse, pSel, &dest, nullptr, 0, nullptr, nullptr)) return;
    p->iColumn = iMem;
  }

  if (testAddr >= 0) brimla3VdbeJumpHere(v, testAddr);
}

// The database slot whose catalogue holds pTab, or -1.
static int codeTableDb(Connection *db, const TableDef *pTab) {
  if (!db) return -1;
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pTab->pSchema) return i;
  }
  return -1;
}

// The right side of an IN that can be read in place: a simple, prepared
// SELECT of one plain column of one real table, with nothing that filters,
// limits or combines its rows. Answers the column's expression, or null.
static ExprNode *codeInPlaceColumn(const SelectStmt *pSel) {
  if (!pSel || pSel->pPrior || pSel->isDistinct || pSel->isAgg || pSel->pGroupBy ||
      pSel->pHaving || pSel->pWhere || pSel->pLimit || pSel->pOffset) {
    return nullptr;
  }
  const FromList *pSrc = pSel->pSrc;
  const ExprList *pEList = pSel->pEList;
  if (!pSrc || pSrc->nSrc != 1 || !pEList || pEList->nExpr != 1) return nullptr;
  const FromItem *pItem = &pSrc->a[0];
  const TableDef *pTab = pItem->pTab;
  if (pItem->pSelect || !pTab || pTab->isVirtual || pTab->pSelect) return nullptr;
  ExprNode *pCol = pEList->a[0].pExpr;
  if (!pCol || pCol->op != TK_COLUMN_REF || pCol->iTable != pItem->iCursor) return nullptr;
  return pCol;
}

// Once per run of the program (outside trigger programs): a guard register
// tested and set; answers the address of the test, to be pointed past the
// guarded code, or -1 when there is no guard.
static int codeOnceBegin(ParseContext *pParse) {
  if (pParse->pTriggerStack) return -1;
  Statement *v = pParse->pVdbe;
  const int m = ++pParse->nMem;
  const int addr = brimla3VdbeAddOp1(v, OP_If, m);
  brimla3VdbeAddOp2(v, OP_Integer, 1, m);
  return addr;
}

static void codeOnceEnd(ParseContext *pParse, int addr) {
  if (addr >= 0) brimla3VdbeJumpHere(pParse->pVdbe, addr);
}

static int codeNamesEqual(const char *zA, const char *zB) {
  return brimla3StrICmp(zA ? zA : "BINARY", zB ? zB : "BINARY") == 0;
}

// An index of pTab whose first column is iCol with the collation zColl, and
// (mustBeUnique) that is a one-column UNIQUE index; null when none.
static IndexDef *codeInIndex(TableDef *pTab, int iCol, const char *zColl, int mustBeUnique) {
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
    if (pIdx->nColumn < 1 || pIdx->aiColumn[0] != iCol) continue;
    if (!codeNamesEqual(pIdx->azColl ? pIdx->azColl[0] : nullptr, zColl)) continue;
    if (mustBeUnique && (pIdx->nColumn != 1 || pIdx->onError == ON_ERROR_NONE)) continue;
    return pIdx;
  }
  return nullptr;
}

int brimla3ChooseInSource(ParseContext *pParse, ExprNode *p, int mustBeUnique) {
  Statement *v = pParse->pVdbe;
  Connection *db = codeDb(pParse);
  p->iTable = pParse->nTab++;
  ExprNode *pCol = v ? codeInPlaceColumn(p->pSelect) : nullptr;
  TableDef *pTab = pCol ? p->pSelect->pSrc->a[0].pTab : nullptr;
  const int iDb = pTab ? codeTableDb(db, pTab) : -1;
  if (iDb >= 0 && (pCol->iColumn < 0 || pCol->iColumn == pTab->iPKey)) {
    // The table itself, probed by row id.
    brimla3VerifySchema(pParse, iDb);
    const int addr = codeOnceBegin(pParse);
    brimla3TableLock(pParse, iDb, pTab->tnum, 0, pTab->zName);
    brimla3VdbeAddOp3(v, OP_OpenRead, p->iTable, pTab->tnum, iDb);
    brimla3VdbeAddOp2(v, OP_SetNumColumns, p->iTable, pTab->nCol);
    codeOnceEnd(pParse, addr);
    return IN_BY_ROWID;
  }
  if (iDb >= 0 && pCol->iColumn < pTab->nCol) {
    const char aff = brimla3AffinityOfComparison(p);
    const char colAff = pTab->aCol[pCol->iColumn].affinity;
    CollSeq *pColl = brimla3CollSeqForCompare(pParse, p->pLeft, pCol);
    IndexDef *pIdx = (aff == colAff || aff == AFF_NONE)
                         ? codeInIndex(pTab, pCol->iColumn, pColl ? pColl->zName : nullptr,
                                       mustBeUnique)
                         : nullptr;
    KeyInfo *pKey = pIdx ? brimla3IndexKeyInfo(pParse, pIdx) : nullptr;
    if (pKey) {
      brimla3VerifySchema(pParse, iDb);
      const int addr = codeOnceBegin(pParse);
      brimla3TableLock(pParse, iDb, pTab->tnum, 0, pTab->zName);
      brimla3VdbeAddOp4(v, OP_OpenRead, p->iTable, pIdx->tnum, iDb, (const char *)pKey,
                        P4_KEYINFO_HANDOFF);
      brimla3VdbeAddOp2(v, OP_SetNumColumns, p->iTable, pIdx->nColumn + 1);
      codeOnceEnd(pParse, addr);
      return IN_BY_INDEX;
    }
  }
  brimla3CodeSubquery(pParse, p);
  return IN_BY_EPHEMERAL;
}

void brimla3CodeInNotFound(ParseContext *pParse, ExprNode *p, int inKind, int target) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  brimla3VdbeAddOp2(v, OP_Integer, 0, target);
  if (inKind == IN_BY_ROWID) return;  // row ids are never NULL
  // NULL sorts before every other key, so a set that holds one has it first.
  const int lDone = brimla3VdbeMakeLabel(v);
  const int r = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp2(v, OP_Rewind, p->iTable, lDone);
  brimla3VdbeAddOp3(v, OP_Column, p->iTable, 0, r);
  brimla3VdbeAddOp2(v, OP_NotNull, r, lDone);
  brimla3VdbeAddOp2(v, OP_Null, 0, target);
  brimla3VdbeResolveLabel(v, lDone);
  brimla3TempRegGive(pParse, r);
}

// IN over a short list: one comparison per value.
static void codeInChain(ParseContext *pParse, ExprNode *p, int target) {
  Statement *v = pParse->pVdbe;
  const ExprList *pList = p->pList;
  const int lFound = brimla3VdbeMakeLabel(v);
  const int lNull = brimla3VdbeMakeLabel(v);
  const int lEnd = brimla3VdbeMakeLabel(v);
  const int rLeft = codeOperand(pParse, p->pLeft);
  brimla3VdbeAddOp2(v, OP_Integer, 0, target);
  brimla3VdbeAddOp2(v, OP_IsNull, rLeft, lNull);
  // Every comparison uses the tested expression's affinity and collating
  // sequence, as the values of an ephemeral index would.
  ExprNode standIn;
  codeRegisterStandIn(pParse, &standIn, p->pLeft, rLeft);
  char aff = brimla3ExprAffinityOf(p->pLeft);
  if (!aff) aff = AFF_NONE;
  CollSeq *pColl = standIn.pColl;
  for (int i = 0; i < pList->nExpr; i++) {
    const int r = codeOperand(pParse, pList->a[i].pExpr);
    brimla3VdbeAddOp4(v, OP_Eq, r, lFound, rLeft, (const char *)pColl, P4_COLLSEQ);
    brimla3VdbeChangeP5(v, (uint8_t)aff);
    // A NULL among the values turns "not found" into NULL.
    const int addrNotNull = brimla3VdbeAddOp1(v, OP_NotNull, r);
    brimla3VdbeAddOp2(v, OP_Null, 0, target);
    brimla3VdbeJumpHere(v, addrNotNull);
    brimla3TempRegGive(pParse, r);
  }
  brimla3VdbeAddOp2(v, OP_Goto, 0, lEnd);
  brimla3VdbeResolveLabel(v, lNull);
  brimla3VdbeAddOp2(v, OP_Null, 0, target);
  brimla3VdbeAddOp2(v, OP_Goto, 0, lEnd);
  brimla3VdbeResolveLabel(v, lFound);
  brimla3VdbeAddOp2(v, OP_Integer, 1, target);
  brimla3VdbeResolveLabel(v, lEnd);
  brimla3TempRegGive(pParse, rLeft);
}

static void codeIn(ParseContext *pParse, ExprNode *p, int target) {
  Statement *v = pParse->pVdbe;
  if (!p->pSelect && (!p->pList || p->pList->nExpr == 0)) {
    // Nothing is in an empty list, not even NULL. The tested expression is
    // still evaluated for its effects (a RAISE, a function with side effects).
    int rTemp;
    brimla3CodeExprTemp(pParse, p->pLeft, &rTemp);
    brimla3TempRegGive(pParse, rTemp);
    brimla3VdbeAddOp2(v, OP_Integer, 0, target);
    return;
  }
  if (!p->pSelect && p->pList->nExpr <= kInListChainMax) {
    codeInChain(pParse, p, target);
    return;
  }
  const int inKind = brimla3ChooseInSource(pParse, p, 0);
  const char aff = brimla3AffinityOfComparison(p);
  const int lFound = brimla3VdbeMakeLabel(v);
  const int lNotFound = brimla3VdbeMakeLabel(v);
  const int lNull = brimla3VdbeMakeLabel(v);
  const int lEmpty = brimla3VdbeMakeLabel(v);
  const int lEnd = brimla3VdbeMakeLabel(v);
  const int r = codeOperand(pParse, p->pLeft);
  brimla3VdbeAddOp2(v, OP_IsNull, r, lNull);
  if (inKind == IN_BY_ROWID) {
    brimla3VdbeAddOp2(v, OP_MustBeInt, r, lNotFound);
    brimla3VdbeAddOp3(v, OP_NotExists, p->iTable, lNotFound, r);
    brimla3VdbeAddOp2(v, OP_Goto, 0, lFound);
  } else {
    const int rKey = brimla3TempRegTake(pParse);
    char zAff[2] = {aff, 0};
    brimla3VdbeAddOp4(v, OP_MakeRecord, r, 1, rKey, zAff, 1);
    brimla3VdbeAddOp3(v, OP_Found, p->iTable, lFound, rKey);
    brimla3TempRegGive(pParse, rKey);
  }
  brimla3VdbeResolveLabel(v, lNotFound);
  brimla3CodeInNotFound(pParse, p, inKind, target);
  brimla3VdbeAddOp2(v, OP_Goto, 0, lEnd);
  // A NULL tested value: NULL, unless the right side is empty.
  brimla3VdbeResolveLabel(v, lNull);
  brimla3VdbeAddOp2(v, OP_Null, 0, target);
  brimla3VdbeAddOp2(v, OP_Rewind, p->iTable, lEmpty);
  brimla3VdbeAddOp2(v, OP_Goto, 0, lEnd);
  brimla3VdbeResolveLabel(v, lEmpty);
  brimla3VdbeAddOp2(v, OP_Integer, 0, target);
  brimla3VdbeAddOp2(v, OP_Goto, 0, lEnd);
  brimla3VdbeResolveLabel(v, lFound);
  brimla3VdbeAddOp2(v, OP_Integer, 1, target);
  brimla3VdbeResolveLabel(v, lEnd);
  brimla3TempRegGive(pParse, r);
}

// ---- Functions, CASE, RAISE --------------------------------------------------------

static void codeFunction(ParseContext *pParse, ExprNode *p, int target) {
  Statement *v = pParse->pVdbe;
  Connection *db = codeDb(pParse);
  ExprList *pList = p->pList;
  const int nArg = pList ? pList->nExpr : 0;
  const uint8_t enc = db ? db->enc : (uint8_t)BRIMLA_UTF8;
  FunctionDef *pDef =
      db ? brimla3FunctionFind(db, p->token.z, (int)p->token.n, nArg, enc, 0) : nullptr;
  if (!pDef) {
    brimla3ReportCompileError(pParse, "no such function: %.*s", (int)p->token.n, p->token.z);
    return;
  }
  if (nArg > 0) {
    // A virtual table's module may take over a function whose first
    // argument (the second of an infix call such as MATCH) is its column.
    ExprNode *pFirst = pList->a[(p->flags & EP_Infix) && nArg >= 2 ? 1 : 0].pExpr;
    pDef = brimla3VtabOverloadFunction(db, pDef, nArg, pFirst);
  }
  const int rFirst = brimla3TempRangeTake(pParse, nArg);
  uint32_t constMask = 0;
  CollSeq *pColl = nullptr;
  for (int i = 0; i < nArg; i++) {
    ExprNode *pArg = pList->a[i].pExpr;
    brimla3CodeExprInto(pParse, pArg, rFirst + i);
    if (i < 32) {
      if (brimla3ExprConstantTest(pArg, CONST_TEST_CONSTANT)) constMask |= (uint32_t)1 << i;
      if (pDef->needCollSeq && !pColl) pColl = brimla3ExprCollSeqOf(pParse, pArg);
    }
  }
  if (pDef->needCollSeq) {
    if (!pColl && db) pColl = db->pDfltColl;
    brimla3VdbeAddOp4(v, OP_CollSeq, 0, 0, 0, (const char *)pColl, P4_COLLSEQ);
  }
  brimla3VdbeAddOp4(v, OP_Function, (int)constMask, rFirst, target, (const char *)pDef,
                    P4_FUNCDEF);
  brimla3VdbeChangeP5(v, (uint8_t)nArg);
  brimla3TempRangeGive(pParse, rFirst, nArg);
}

static void codeCase(ParseContext *pParse, ExprNode *p, int target) {
  Statement *v = pParse->pVdbe;
  const int lEnd = brimla3VdbeMakeLabel(v);
  ExprList *pList = p->pList;
  ExprNode standIn;
  int rOperand = 0;
  if (p->pLeft) {
    // The operand is computed once; each WHEN compares against a stand-in
    // with the operand's affinity and collating sequence.
    rOperand = codeOperand(pParse, p->pLeft);
    codeRegisterStandIn(pParse, &standIn, p->pLeft, rOperand);
  }
  for (int i = 0; pList && i + 1 < pList->nExpr; i += 2) {
    const int lNext = brimla3VdbeMakeLabel(v);
    ExprNode *pWhen = pList->a[i].pExpr;
    if (p->pLeft) {
      ExprNode test;
      memset(&test, 0, sizeof test);
      test.op = TK_EQ;
      test.pLeft = &standIn;
      test.pRight = pWhen;
      test.iTable = -1;
      test.iAgg = -1;
      brimla3CodeJumpIfFalse(pParse, &test, lNext, JUMP_IF_NULL);
    } else {
      brimla3CodeJumpIfFalse(pParse, pWhen, lNext, JUMP_IF_NULL);
    }
    brimla3CodeExprInto(pParse, pList->a[i + 1].pExpr, target);
    brimla3VdbeAddOp2(v, OP_Goto, 0, lEnd);
    brimla3VdbeResolveLabel(v, lNext);
  }
  if (p->pRight) {
    brimla3CodeExprInto(pParse, p->pRight, target);
  } else {
    brimla3VdbeAddOp2(v, OP_Null, 0, target);
  }
  brimla3VdbeResolveLabel(v, lEnd);
  if (rOperand) brimla3TempRegGive(pParse, rOperand);
}

static void codeRaise(ParseContext *pParse, ExprNode *p) {
  Statement *v = pParse->pVdbe;
  const TriggerFrame *pFrame = (const TriggerFrame *)pParse->pTriggerStack;
  if (!pFrame) {
    brimla3ReportCompileError(pParse, "RAISE() may only be used within a trigger-program");
    return;
  }
  if (p->iColumn == ON_ERROR_IGNORE) {
    brimla3VdbeAddOp0(v, OP_ContextPop);
    brimla3VdbeAddOp2(v, OP_Goto, 0, pFrame->ignoreJump);
    return;
  }
  brimla3ExprUnquote(codeDb(pParse), p);
  const int addr = brimla3VdbeAddOp2(v, OP_Halt, BRIMLA_CONSTRAINT, p->iColumn);
  if (p->token.z) brimla3VdbeChangeP4(v, addr, p->token.z, (int)p->token.n);
}

// ---- Values ----------------------------------------------------------------------

// Trees taller than the resolver accepts are refused before any recursion:
// code may be asked for trees that were never resolved (a DEFAULT value).
static bool codeTooDeep(ParseContext *pParse, const ExprNode *p) {
  if (p->nHeight <= MAX_EXPR_DEPTH) return false;
  brimla3ReportCompileError(pParse, "Expression tree is too large (maximum depth %d)",
                            MAX_EXPR_DEPTH);
  return true;
}

int brimla3CodeExpr(ParseContext *pParse, ExprNode *p, int target) {
  Statement *v = pParse->pVdbe;
  if (!v) return target;
  if (!p) {
    brimla3VdbeAddOp2(v, OP_Null, 0, target);
    return target;
  }
  if (codeTooDeep(pParse, p)) return target;
  int inReg = target;
  const int op = p->op;
  switch (op) {
    case TK_NULL:
      brimla3VdbeAddOp2(v, OP_Null, 0, target);
      break;
    case TK_INTEGER_LIT:
      codeInteger(pParse, p, 0, target);
      break;
    case TK_FLOAT_LIT:
      codeReal(pParse, p, 0, target);
      break;
    case TK_STRING_LIT:
      brimla3ExprUnquote(codeDb(pParse), p);
      if (p->token.z) {
        brimla3VdbeAddOp4(v, OP_String8, 0, target, 0, p->token.z, 0);
      } else {
        brimla3VdbeAddOp2(v, OP_Null, 0, target);
      }
      break;
    case TK_BLOB_LIT:
      codeBlob(pParse, p, target);
      break;
    case TK_PARAMETER: {
      const int addr = brimla3VdbeAddOp2(v, OP_Variable, p->iTable, target);
      if (p->token.n > 1) brimla3VdbeChangeP4(v, addr, p->token.z, (int)p->token.n);
      break;
    }
    case TK_REGISTER_REF:
      inReg = p->iTable;
      break;
    case TK_COLUMN_REF:
      if (p->iTable < 0) {
        // A column of the row that a constraint is checking.
        inReg = pParse->ckBase + p->iColumn;
      } else {
        brimla3CodeColumnRead(pParse, p->pTab, p->iColumn, p->iTable, target);
      }
      break;
    case TK_AGG_COLUMN: {
      AggInfo *pInfo = p->pAggInfo;
      if (!pInfo || p->iAgg < 0 || p->iAgg >= pInfo->nColumn) {
        brimla3CodeColumnRead(pParse, p->pTab, p->iColumn, p->iTable, target);
      } else if (!pInfo->directMode) {
        inReg = pInfo->aCol[p->iAgg].iMem;
      } else if (pInfo->useSortingIdx) {
        brimla3VdbeAddOp3(v, OP_Column, pInfo->sortingIdx, pInfo->aCol[p->iAgg].iSorterColumn,
                          target);
      } else if (p->iTable < 0) {
        inReg = pParse->ckBase + p->iColumn;
      } else {
        brimla3CodeColumnRead(pParse, p->pTab, p->iColumn, p->iTable, target);
      }
      break;
    }
    case TK_AGG_FUNCTION:
      if (!p->pAggInfo || p->iAgg < 0 || p->iAgg >= p->pAggInfo->nFunc) {
        brimla3ReportCompileError(pParse, "misuse of aggregate: %T", &p->span);
      } else {
        inReg = p->pAggInfo->aFunc[p->iAgg].iMem;
      }
      break;
    case TK_NOT:
    case TK_TILDE:
      brimla3CodeExprInto(pParse, p->pLeft, target);
      brimla3VdbeAddOp1(v, op, target);
      break;
    case TK_CAST: {
      const char aff = brimla3AffinityOfTypeName(p->token.z, (int)p->token.n);
      brimla3CodeExprInto(pParse, p->pLeft, target);
      // ToText .. ToReal follow the affinity letters 'a' .. 'e'.
      static_assert(OP_ToText == 41 + AFF_TEXT && OP_ToReal == 41 + AFF_REAL);
      brimla3VdbeAddOp1(v, 41 + aff, target);
      break;
    }
    case TK_AND:
    case TK_OR:
    case TK_BIT_AND:
    case TK_BIT_OR:
    case TK_SHL:
    case TK_SHR:
    case TK_PLUS:
    case TK_MINUS:
    case TK_STAR:
    case TK_SLASH:
    case TK_PERCENT:
    case TK_CONCAT: {
      int t1, t2;
      const int r1 = brimla3CodeExprTemp(pParse, p->pLeft, &t1);
      const int r2 = brimla3CodeExprTemp(pParse, p->pRight, &t2);
      brimla3VdbeAddOp3(v, op, r2, r1, target);
      brimla3TempRegGive(pParse, t1);
      brimla3TempRegGive(pParse, t2);
      break;
    }
    case TK_EQ:
    case TK_NE:
    case TK_LT:
    case TK_LE:
    case TK_GT:
    case TK_GE: {
      const int r1 = codeOperand(pParse, p->pLeft);
      const int r2 = codeOperand(pParse, p->pRight);
      codeCompare(pParse, p->pLeft, p->pRight, op, r1, r2, target, STORE_IN_P2);
      brimla3TempRegGive(pParse, r1);
      brimla3TempRegGive(pParse, r2);
      break;
    }
    case TK_NEGATE: {
      const ExprNode *pOperand = p->pLeft;
      if (pOperand && pOperand->op == TK_INTEGER_LIT) {
        codeInteger(pParse, pOperand, 1, target);
      } else if (pOperand && pOperand->op == TK_FLOAT_LIT) {
        codeReal(pParse, pOperand, 1, target);
      } else {
        const int rZero = brimla3TempRegTake(pParse);
        brimla3VdbeAddOp2(v, OP_Integer, 0, rZero);
        const int r = brimla3CodeExpr(pParse, p->pLeft, target);
        brimla3VdbeAddOp3(v, OP_Subtract, r, rZero, target);
        brimla3TempRegGive(pParse, rZero);
      }
      break;
    }
    case TK_POSITIVE:
      inReg = brimla3CodeExpr(pParse, p->pLeft, target);
      break;
    case TK_ISNULL:
    case TK_NOTNULL: {
      brimla3VdbeAddOp2(v, OP_Integer, 1, target);
      int t;
      const int r = brimla3CodeExprTemp(pParse, p->pLeft, &t);
      const int addr = brimla3VdbeAddOp1(v, op, r);
      brimla3VdbeAddOp2(v, OP_AddImm, target, -1);
      brimla3VdbeJumpHere(v, addr);
      brimla3TempRegGive(pParse, t);
      break;
    }
    case TK_BETWEEN: {
      const ExprList *pList = p->pList;
      if (!pList || pList->nExpr < 2) break;
      ExprNode *pLower = pList->a[0].pExpr;
      ExprNode *pUpper = pList->a[1].pExpr;
      const int r1 = codeOperand(pParse, p->pLeft);
      const int r1b = brimla3TempRegTake(pParse);
      // Each comparison may convert its inputs in place (the first one could
      // free r1's text), so the second one gets a deep copy of the value.
      brimla3VdbeAddOp2(v, OP_Copy, r1, r1b);
      int r2 = codeOperand(pParse, pLower);
      const int r3 = brimla3TempRegTake(pParse);
      codeCompare(pParse, p->pLeft, pLower, OP_Ge, r1, r2, r3, STORE_IN_P2);
      brimla3TempRegGive(pParse, r2);
      r2 = codeOperand(pParse, pUpper);
      const int r4 = brimla3TempRegTake(pParse);
      codeCompare(pParse, p->pLeft, pUpper, OP_Le, r1b, r2, r4, STORE_IN_P2);
      brimla3VdbeAddOp3(v, OP_And, r3, r4, target);
      brimla3TempRegGive(pParse, r2);
      brimla3TempRegGive(pParse, r3);
      brimla3TempRegGive(pParse, r4);
      brimla3TempRegGive(pParse, r1b);
      brimla3TempRegGive(pParse, r1);
      break;
    }
    case TK_IN:
      codeIn(pParse, p, target);
      break;
    case TK_EXISTS:
    case TK_SELECT:
      if (p->iColumn <= 0) brimla3CodeSubquery(pParse, p);
      inReg = p->iColumn > 0 ? p->iColumn : target;
      if (p->iColumn <= 0) brimla3VdbeAddOp2(v, OP_Null, 0, target);
      break;
    case TK_CASE:
      codeCase(pParse, p, target);
      break;
    case TK_FUNCTION_CALL:
    case TK_CONST_FUNCTION:
      codeFunction(pParse, p, target);
      break;
    case TK_RAISE:
      codeRaise(pParse, p);
      break;
    default:
      break;
  }
  return inReg;
}

int brimla3CodeExprInto(ParseContext *pParse, ExprNode *p, int target) {
  const int inReg = brimla3CodeExpr(pParse, p, target);
  if (inReg != target && pParse->pVdbe) {
    brimla3VdbeAddOp2(pParse->pVdbe, OP_SCopy, inReg, target);
  }
  return target;
}

int brimla3CodeExprTemp(ParseContext *pParse, ExprNode *p, int *pTempReg) {
  const int rTemp = brimla3TempRegTake(pParse);
  const int r = brimla3CodeExpr(pParse, p, rTemp);
  if (r == rTemp) {
    *pTempReg = rTemp;
  } else {
    brimla3TempRegGive(pParse, rTemp);
    *pTempReg = 0;
  }
  return r;
}

int brimla3CodeExprCached(ParseContext *pParse, ExprNode *p, int target) {
  brimla3CodeExprInto(pParse, p, target);
  if (p && p->op != TK_REGISTER_REF && pParse->pVdbe) {
    const int iMem = ++pParse->nMem;
    brimla3VdbeAddOp2(pParse->pVdbe, OP_Copy, target, iMem);
    // Later uses read the saved value; they still see the expression's
    // affinity.
    p->affinity = brimla3ExprAffinityOf(p);
    p->op = TK_REGISTER_REF;
    p->iTable = iMem;
  }
  return target;
}

int brimla3CodeExprList(ParseContext *pParse, ExprList *pList, int target) {
  if (!pList) return 0;
  for (int i = 0; i < pList->nExpr; i++) brimla3CodeExprInto(pParse, pList->a[i].pExpr, target + i);
  return pList->nExpr;
}

// ---- Jumps ---------------------------------------------------------------------

// BETWEEN as (x >= lower) AND (x <= upper) over x coded once; jumps by the
// AND rule of the caller's direction.
static void codeBetweenJump(ParseContext *pParse, ExprNode *p, int dest, int jumpIfNull,
                            bool jumpIfTrue) {
  const ExprList *pList = p->pList;
  if (!pList || pList->nExpr < 2) return;
  const int r = codeOperand(pParse, p->pLeft);
  ExprNode standIn, ge, le, both;
  codeRegisterStandIn(pParse, &standIn, p->pLeft, r);
  memset(&ge, 0, sizeof ge);
  ge.op = TK_GE;
  ge.pLeft = &standIn;
  ge.pRight = pList->a[0].pExpr;
  le = ge;
  le.op = TK_LE;
  le.pRight = pList->a[1].pExpr;
  memset(&both, 0, sizeof both);
  both.op = TK_AND;
  both.pLeft = &ge;
  both.pRight = &le;
  if (jumpIfTrue) {
    brimla3CodeJumpIfTrue(pParse, &both, dest, jumpIfNull);
  } else {
    brimla3CodeJumpIfFalse(pParse, &both, dest, jumpIfNull);
  }
  brimla3TempRegGive(pParse, r);
}

void brimla3CodeJumpIfTrue(ParseContext *pParse, ExprNode *p, int dest, int jumpIfNull) {
  Statement *v = pParse->pVdbe;
  if (!v || !p || codeTooDeep(pParse, p)) return;
  const int op = p->op;
  if (op == TK_NOT) {
    brimla3CodeJumpIfFalse(pParse, p->pLeft, dest, jumpIfNull);
  } else if (op == TK_AND) {
    const int d = brimla3VdbeMakeLabel(v);
    brimla3CodeJumpIfFalse(pParse, p->pLeft, d, jumpIfNull ^ JUMP_IF_NULL);
    brimla3CodeJumpIfTrue(pParse, p->pRight, dest, jumpIfNull);
    brimla3VdbeResolveLabel(v, d);
  } else if (op == TK_OR) {
    brimla3CodeJumpIfTrue(pParse, p->pLeft, dest, jumpIfNull);
    brimla3CodeJumpIfTrue(pParse, p->pRight, dest, jumpIfNull);
  } else if (codeIsComparison(op)) {
    const int r1 = codeOperand(pParse, p->pLeft);
    const int r2 = codeOperand(pParse, p->pRight);
    codeCompare(pParse, p->pLeft, p->pRight, op, r1, r2, dest, jumpIfNull);
    brimla3TempRegGive(pParse, r1);
    brimla3TempRegGive(pParse, r2);
  } else if (op == TK_ISNULL || op == TK_NOTNULL) {
    int t;
    const int r = brimla3CodeExprTemp(pParse, p->pLeft, &t);
    brimla3VdbeAddOp2(v, op, r, dest);
    brimla3TempRegGive(pParse, t);
  } else if (op == TK_BETWEEN) {
    codeBetweenJump(pParse, p, dest, jumpIfNull, true);
  } else {
    int t;
    const int r = brimla3CodeExprTemp(pParse, p, &t);
    brimla3VdbeAddOp3(v, OP_If, r, dest, jumpIfNull != 0);
    brimla3TempRegGive(pParse, t);
  }
}

void brimla3CodeJumpIfFalse(ParseContext *pParse, ExprNode *p, int dest, int jumpIfNull) {
  Statement *v = pParse->pVdbe;
  if (!v || !p || codeTooDeep(pParse, p)) return;
  const int op = p->op;
  if (op == TK_NOT) {
    brimla3CodeJumpIfTrue(pParse, p->pLeft, dest, jumpIfNull);
  } else if (op == TK_AND) {
    brimla3CodeJumpIfFalse(pParse, p->pLeft, dest, jumpIfNull);
    brimla3CodeJumpIfFalse(pParse, p->pRight, dest, jumpIfNull);
  } else if (op == TK_OR) {
    const int d = brimla3VdbeMakeLabel(v);
    brimla3CodeJumpIfTrue(pParse, p->pLeft, d, jumpIfNull ^ JUMP_IF_NULL);
    brimla3CodeJumpIfFalse(pParse, p->pRight, dest, jumpIfNull);
    brimla3VdbeResolveLabel(v, d);
  } else if (codeIsComparison(op)) {
    const int r1 = codeOperand(pParse, p->pLeft);
    const int r2 = codeOperand(pParse, p->pRight);
    codeCompare(pParse, p->pLeft, p->pRight, codeInverse(op), r1, r2, dest, jumpIfNull);
    brimla3TempRegGive(pParse, r1);
    brimla3TempRegGive(pParse, r2);
  } else if (op == TK_ISNULL || op == TK_NOTNULL) {
    int t;
    const int r = brimla3CodeExprTemp(pParse, p->pLeft, &t);
    brimla3VdbeAddOp2(v, codeInverse(op), r, dest);
    brimla3TempRegGive(pParse, t);
  } else if (op == TK_BETWEEN) {
    codeBetweenJump(pParse, p, dest, jumpIfNull, false);
  } else {
    int t;
    const int r = brimla3CodeExprTemp(pParse, p, &t);
    brimla3VdbeAddOp3(v, OP_IfNot, r, dest, jumpIfNull != 0);
    brimla3TempRegGive(pParse, t);
  }
}
