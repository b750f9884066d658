// The transfer shortcut of INSERT INTO t1 SELECT * FROM t2: when the two
// tables have the same shape and t1's constraints cannot be broken by rows
// that satisfied t2's, the rows and the index keys are copied as stored
// records, without decoding, re-checking or re-encoding them.
//
// A UNIQUE index of t1 (or indices on a t1 without INTEGER PRIMARY KEY,
// whose rowids would collide) can only take t2's keys as they are when t1 is
// empty; that is tested at run time, and a non-empty t1 falls through to
// the ordinary insertion code.
#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "util/ctype.h"
#include "vm/vdbe.h"

namespace {

int sameCollName(const char *zA, const char *zB) {
  if (!zA || !zB) return zA == zB;
  return brimla3StrICmp(zA, zB) == 0;
}

// pSrc can serve as the source of pDest's keys.
int indicesMatch(const IndexDef *pDest, const IndexDef *pSrc) {
  if (pDest->nColumn != pSrc->nColumn || pDest->onError != pSrc->onError) return 0;
  for (int i = 0; i < pSrc->nColumn; i++) {
    if (pSrc->aiColumn[i] != pDest->aiColumn[i]) return 0;
    if (pSrc->aSortOrder[i] != pDest->aSortOrder[i]) return 0;
    if (pSrc->azColl[i] != pDest->azColl[i]) return 0;  // the same name object
  }
  return 1;
}

// The source table of a SELECT that qualifies, or null.
TableDef *transferSource(ParseContext *pParse, TableDef *pDest, SelectStmt *pSelect,
                         int onError) {
  Connection *db = pParse->db;
  if (!pSelect || pDest->isVirtual || pDest->pTrigger) return nullptr;
  if (onError != ON_ERROR_DEFAULT && onError != ON_ERROR_ABORT && onError != ON_ERROR_ROLLBACK) {
    return nullptr;
  }
  // The count_changes row is produced by the ordinary code only.
  if (db->flags & CONN_COUNT_ROWS) return nullptr;
  if (!pSelect->pSrc || pSelect->pSrc->nSrc != 1 || pSelect->pSrc->a[0].pSelect) return nullptr;
  if (pSelect->pWhere || pSelect->pOrderBy || pSelect->pGroupBy || pSelect->pHaving ||
      pSelect->pLimit || pSelect->pPrior || pSelect->isDistinct) {
    return nullptr;
  }
  ExprList *pEList = pSelect->pEList;
  if (!pEList || pEList->nExpr != 1 || !pEList->a[0].pExpr || pEList->a[0].pExpr->op != TK_ALL) {
    return nullptr;
  }
  const FromItem *pItem = &pSelect->pSrc->a[0];
  TableDef *pSrc = brimla3TableFind(db, pItem->zName, pItem->zDatabase);
  if (!pSrc || pSrc == pDest || pSrc->isVirtual || pSrc->pSelect) return nullptr;
  if (pSrc->nCol != pDest->nCol || pSrc->iPKey != pDest->iPKey) return nullptr;
  for (int i = 0; i < pDest->nCol; i++) {
    const ColumnDef &d = pDest->aCol[i], &s = pSrc->aCol[i];
    if (d.affinity != s.affinity || !sameCollName(d.zColl, s.zColl)) return nullptr;
    if (d.notNull && !s.notNull) return nullptr;
  }
  for (IndexDef *pDestIdx = pDest->pIndex; pDestIdx; pDestIdx = pDestIdx->pNext) {
    IndexDef *pSrcIdx = pSrc->pIndex;
    while (pSrcIdx && !indicesMatch(pDestIdx, pSrcIdx)) pSrcIdx = pSrcIdx->pNext;
    if (!pSrcIdx) return nullptr;
  }
  if (pDest->pCheck && !brimla3ExprSame(pSrc->pCheck, pDest->pCheck)) return nullptr;
  return pSrc;
}

IndexDef *matchingIndex(TableDef *pSrc, const IndexDef *pDestIdx) {
  IndexDef *pSrcIdx = pSrc->pIndex;
  while (pSrcIdx && !indicesMatch(pDestIdx, pSrcIdx)) pSrcIdx = pSrcIdx->pNext;
  return pSrcIdx;
}

}  // namespace

int brimla3InsertTransfer(ParseContext *pParse, TableDef *pDest, SelectStmt *pSelect,
                          int onError, int iDbDest) {
  TableDef *pSrc = transferSource(pParse, pDest, pSelect, onError);
  if (!pSrc) return 0;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return 0;
  Connection *db = pParse->db;
  const int iDbSrc = brimla3SchemaDbIndex(db, pSrc->pSchema);
  brimla3VerifySchema(pParse, iDbSrc);
  const int iSrc = pParse->nTab++;
  const int iDest = pParse->nTab++;
  const int iSeq = pDest->autoInc ? pParse->nTab++ : -1;
  const int memAutoinc = brimla3AutoincBegin(pParse, iDbDest, pDest, iSeq);
  brimla3TableOpen(pParse, iDest, iDbDest, pDest, OP_OpenWrite);

  int destHasUnique = 0;
  for (IndexDef *p = pDest->pIndex; p; p = p->pNext) destHasUnique |= p->onError != ON_ERROR_NONE;
  int addrNotEmpty = -1;
  if ((pDest->iPKey < 0 && pDest->pIndex) || destHasUnique) {
    const int addrEmpty = brimla3VdbeAddOp2(v, OP_Rewind, iDest, 0);
    addrNotEmpty = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);
    brimla3VdbeJumpHere(v, addrEmpty);
  }

  brimla3TableOpen(pParse, iSrc, iDbSrc, pSrc, OP_OpenRead);
  const int addrSrcEmpty = brimla3VdbeAddOp2(v, OP_Rewind, iSrc, 0);
  const int regData = brimla3TempRegTake(pParse);
  const int regRowid = brimla3TempRegTake(pParse);
  int addrTop;
  if (pDest->iPKey >= 0) {
    addrTop = brimla3VdbeAddOp2(v, OP_Rowid, iSrc, regRowid);
    const int addrFree = brimla3VdbeAddOp3(v, OP_NotExists, iDest, 0, regRowid);
    const int action = onError == ON_ERROR_ROLLBACK ? ON_ERROR_ROLLBACK : ON_ERROR_ABORT;
    brimla3VdbeAddOp4(v, OP_Halt, BRIMLA_CONSTRAINT, action, 0, "PRIMARY KEY must be unique",
                      P4_STATIC);
    brimla3VdbeJumpHere(v, addrFree);
    if (memAutoinc) brimla3VdbeAddOp2(v, OP_MemMax, memAutoinc, regRowid);
  } else if (!pDest->pIndex) {
    addrTop = brimla3VdbeAddOp3(v, OP_NewRowid, iDest, regRowid, memAutoinc);
  } else {
    addrTop = brimla3VdbeAddOp2(v, OP_Rowid, iSrc, regRowid);
  }
  brimla3VdbeAddOp2(v, OP_RowData, iSrc, regData);
  brimla3VdbeAddOp3(v, OP_Insert, iDest, regData, regRowid);
  brimla3VdbeChangeP4(v, -1, pDest->zName, P4_STATIC);
  brimla3VdbeChangeP5(v, COUNT_CHANGE | SET_LAST_ROWID | APPEND_HINT);
  brimla3VdbeAddOp2(v, OP_Next, iSrc, addrTop);
  brimla3AutoincEnd(pParse, iDbDest, pDest, iSeq, memAutoinc);

  for (IndexDef *pDestIdx = pDest->pIndex; pDestIdx; pDestIdx = pDestIdx->pNext) {
    IndexDef *pSrcIdx = matchingIndex(pSrc, pDestIdx);
    brimla3VdbeAddOp1(v, OP_Close, iSrc);
    brimla3VdbeAddOp1(v, OP_Close, iDest);
    brimla3VdbeAddOp4(v, OP_OpenRead, iSrc, pSrcIdx->tnum, iDbSrc,
                      (const char *)brimla3IndexKeyInfo(pParse, pSrcIdx), P4_KEYINFO_HANDOFF);
    brimla3VdbeAddOp4(v, OP_OpenWrite, iDest, pDestIdx->tnum, iDbDest,
                      (const char *)brimla3IndexKeyInfo(pParse, pDestIdx), P4_KEYINFO_HANDOFF);
    const int addrIdxEmpty = brimla3VdbeAddOp2(v, OP_Rewind, iSrc, 0);
    const int addrKey = brimla3VdbeAddOp2(v, OP_RowKey, iSrc, regData);
    brimla3VdbeAddOp3(v, OP_IdxInsert, iDest, regData, 1);
    brimla3VdbeAddOp2(v, OP_Next, iSrc, addrKey);
    brimla3VdbeJumpHere(v, addrIdxEmpty);
  }
  brimla3VdbeJumpHere(v, addrSrcEmpty);
  brimla3TempRegGive(pParse, regRowid);
  brimla3TempRegGive(pParse, regData);
  brimla3VdbeAddOp1(v, OP_Close, iSrc);
  brimla3VdbeAddOp1(v, OP_Close, iDest);
  if (addrNotEmpty < 0) return 1;
  // t1 was not empty: the ordinary insertion code follows.
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  brimla3VdbeJumpHere(v, addrNotEmpty);
  brimla3VdbeAddOp1(v, OP_Close, iDest);
  return 0;
}
