// Filling an index from its table: every row's key is built and inserted;
// a unique index refuses a key that is already present (keys with a NULL
// never conflict). Used by CREATE INDEX (into a new root page) and REINDEX
// (after clearing the existing one).
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "vm/vdbe.h"

void brimla3IndexRefill(ParseContext *pParse, IndexDef *pIndex, int memRootPage) {
  Connection *db = pParse->db;
  TableDef *pTab = pIndex->pTable;
  const int iDb = brimla3SchemaDbIndex(db, pIndex->pSchema);
  // Ignore can leave out rebuilding an index that is already filled, never
  // filling a new one (an empty index on a full table is a damaged file).
  const int auth = brimla3AuthCheck(pParse, 27, pIndex->zName, nullptr, db->dbSlots[iDb].zName);
  if (auth == BRIMLA_DENY || (auth == BRIMLA_IGNORE && memRootPage < 0)) return;
  brimla3TableLock(pParse, iDb, pTab->tnum, 1, pTab->zName);
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  const int iTab = pParse->nTab;
  const int iIdx = pParse->nTab + 1;
  if (pParse->nTab < iIdx + 1) pParse->nTab = iIdx + 1;
  int tnum = memRootPage;
  if (memRootPage < 0) {
    tnum = pIndex->tnum;
    brimla3VdbeAddOp2(v, OP_Clear, tnum, iDb);
  }
  KeyInfo *pKey = brimla3IndexKeyInfo(pParse, pIndex);
  brimla3VdbeAddOp4(v, OP_OpenWrite, iIdx, tnum, iDb, (const char *)pKey, P4_KEYINFO_HANDOFF);
  if (memRootPage >= 0) brimla3VdbeChangeP5(v, 1);
  brimla3TableOpen(pParse, iTab, iDb, pTab, OP_OpenRead);
  const int addrEmpty = brimla3VdbeAddOp2(v, OP_Rewind, iTab, 0);
  const int regRecord = brimla3TempRegTake(pParse);
  const int addrTop = brimla3VdbeCurrentAddr(v);
  const int regKey = brimla3IndexKeyCode(pParse, pIndex, iTab, regRecord, 1);
  if (pIndex->onError != ON_ERROR_NONE) {
    const int nCol = pIndex->nColumn;
    const int addrNull = brimla3VdbeAddOp3(v, OP_IsNull, regKey, 0, nCol);
    const int addrNew = brimla3VdbeAddOp4(v, OP_IsUnique, iIdx, 0, regKey + nCol,
                                          (const char *)(intptr_t)regRecord, P4_INT32);
    brimla3VdbeAddOp4(v, OP_Halt, BRIMLA_CONSTRAINT, ON_ERROR_ABORT, 0,
                      "indexed columns are not unique", P4_STATIC);
    brimla3VdbeJumpHere(v, addrNull);
    brimla3VdbeJumpHere(v, addrNew);
  }
  brimla3VdbeAddOp2(v, OP_IdxInsert, iIdx, regRecord);
  brimla3VdbeAddOp2(v, OP_Next, iTab, addrTop);
  brimla3VdbeJumpHere(v, addrEmpty);
  brimla3TempRegGive(pParse, regRecord);
  brimla3VdbeAddOp1(v, OP_Close, iTab);
  brimla3VdbeAddOp1(v, OP_Close, iIdx);
}
