// Index keys: the key description of index cursors, the affinity strings of
// rows and keys, the code that builds the key of a stored row, and the
// default row estimates of a new index.
//
// An index entry is a record of the indexed columns followed by the rowid;
// its affinity string has one letter per indexed column and 'b' (NONE) for
// the rowid.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// Turns an index definition into what the program needs to compare, build and look up its keys.
// brimla3IndexKeyCode emits the reads for one row and, when a record is wanted, has the affinity
// string attached to it. The attach functions act on the instruction added last, so each call must
// directly follow its instruction. Affinity strings are built on first use and cached in the
// definition. The schema lookup answers 0 for an unknown schema too, which callers cannot tell
// from database 0.
int brimla3SchemaDbIndex(Connection *db, const SchemaCatalog *pSchema) {
  if (!db) return 0;
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pSchema) return i;
  }
  return 0;
}

KeyInfo *brimla3IndexKeyInfo(ParseContext *pParse, IndexDef *pIdx) {
  Connection *db = pParse->db;
  const int nCol = pIdx->nColumn;
  KeyInfo *pKey = brimla3KeyInfoAlloc(db, nCol);
  if (!pKey) return nullptr;
  pKey->encoding = db ? db->enc : (uint8_t)BRIMLA_UTF8;
  for (int i = 0; i < nCol; i++) {
    const char *zColl = pIdx->azColl ? pIdx->azColl[i] : nullptr;
    if (zColl) {
      pKey->aColl[i] = brimla3CollSeqLocate(pParse, zColl, (int)strlen(zColl));
    } else {
      pKey->aColl[i] = db ? db->pDfltColl : nullptr;
    }
    pKey->aSortOrder[i] = pIdx->aSortOrder ? pIdx->aSortOrder[i] : 0;
  }
  // Any error counted in pParse discards the key, even one raised before this call, so callers
  // must expect null.
  if (pParse->nErr) {
    brimla3_free(pKey);
    return nullptr;
  }
  return pKey;
}

void brimla3IndexDefaultStats(IndexDef *pIdx) {
  unsigned *a = pIdx->aiRowEst;
  if (!a) return;
  a[0] = 1000000;
  // A unique index on three columns gets 1000000, 10, 9, 1: the last entry, first set to 8, is
  // overwritten below because a full key matches one row.
  for (int i = 1; i <= pIdx->nColumn; i++) a[i] = i <= 4 ? 11u - (unsigned)i : 5u;
  if (pIdx->onError != ON_ERROR_NONE) a[pIdx->nColumn] = 1;
}

// ---- Affinity strings -----------------------------------------------------------

void brimla3TableAffinityAttach(Statement *v, TableDef *pTab) {
  if (!pTab->zColAff) {
    Connection *db = brimla3VdbeDb(v);
    char *z = (char *)brimla3DbMallocRaw(db, pTab->nCol + 1);
    if (!z) return;
    for (int i = 0; i < pTab->nCol; i++) z[i] = pTab->aCol[i].affinity;
    z[pTab->nCol] = 0;
    pTab->zColAff = z;
  }
  brimla3VdbeChangeP4(v, -1, pTab->zColAff, 0);
}

void brimla3IndexAffinityAttach(Statement *v, IndexDef *pIdx) {
  const char *zAff = brimla3IndexAffinity(brimla3VdbeDb(v), pIdx);
  if (zAff) brimla3VdbeChangeP4(v, -1, zAff, 0);
}

const char *brimla3IndexAffinity(Connection *db, IndexDef *pIdx) {
  if (!pIdx->zColAff) {
    const int n = pIdx->nColumn;
    // Two indexed columns take four bytes: two letters, the rowid's letter and the terminator.
    char *z = (char *)brimla3DbMallocRaw(db, n + 2);
    if (!z) return nullptr;
    const TableDef *pTab = pIdx->pTable;
    for (int i = 0; i < n; i++) {
      const int iCol = pIdx->aiColumn[i];
      z[i] = (iCol >= 0 && iCol < pTab->nCol) ? pTab->aCol[iCol].affinity : (char)AFF_NONE;
    }
    z[n] = (char)AFF_NONE;
    z[n + 1] = 0;
    pIdx->zColAff = z;
  }
  return pIdx->zColAff;
}

void brimla3ColumnDefaultAttach(Statement *v, TableDef *pTab, int iCol) {
  // Views and out-of-range columns, including a negative rowid index, leave the instruction
  // unchanged.
  if (!pTab || pTab->pSelect || iCol < 0 || iCol >= pTab->nCol) return;
  const ColumnDef *pCol = &pTab->aCol[iCol];
  if (!pCol->pDflt) return;
  Connection *db = brimla3VdbeDb(v);
  Value *pValue = nullptr;
  brimla3ValueFromExpr(db, pCol->pDflt, db ? db->enc : (uint8_t)BRIMLA_UTF8, pCol->affinity,
                       &pValue);
  if (pValue) brimla3VdbeChangeP4(v, -1, (const char *)pValue, P4_MEM);
}

// ---- Key of a stored row --------------------------------------------------------

int brimla3IndexKeyCode(ParseContext *pParse, IndexDef *pIdx, int iCur, int regOut,
                        int doMakeRec) {
  Statement *v = pParse->pVdbe;
  TableDef *pTab = pIdx->pTable;
  const int nCol = pIdx->nColumn;
  const int regBase = brimla3TempRangeTake(pParse, nCol + 1);
  // The rowid is read first, into the register after the columns, because an indexed iPKey column
  // is copied from it below.
  brimla3VdbeAddOp2(v, OP_Rowid, iCur, regBase + nCol);
  for (int j = 0; j < nCol; j++) {
    const int idx = pIdx->aiColumn[j];
    if (idx == pTab->iPKey) {
      brimla3VdbeAddOp2(v, OP_SCopy, regBase + nCol, regBase + j);
    } else {
      brimla3VdbeAddOp3(v, OP_Column, iCur, idx, regBase + j);
      brimla3ColumnDefaultAttach(v, pTab, idx);
    }
  }
  if (doMakeRec) {
    brimla3VdbeAddOp3(v, OP_MakeRecord, regBase, nCol + 1, regOut);
    brimla3IndexAffinityAttach(v, pIdx);
  }
  // The range is released before its base is returned, so a caller may read the key registers only
  // until other code takes temporaries. brimla3IndexRefill uses them at once for its uniqueness
  // test.
  brimla3TempRangeGive(pParse, regBase, nCol + 1);
  return regBase;
}
