// Writing one row: opening a table with its indices for the statement, and
// completing an insertion once the constraint checks have passed (index
// entries first, then the row).
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "vm/record.h"
#include "vm/vdbe.h"

void brimla3TableOpen(ParseContext *pParse, int iCur, int iDb, TableDef *pTab, int opcode) {
  if (pTab->isVirtual) return;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  brimla3TableLock(pParse, iDb, pTab->tnum, opcode == OP_OpenWrite, pTab->zName);
  brimla3VdbeAddOp3(v, opcode, iCur, pTab->tnum, iDb);
  brimla3VdbeAddOp2(v, OP_SetNumColumns, iCur, pTab->nCol);
}

int brimla3TableOpenWithIndices(ParseContext *pParse, TableDef *pTab, int baseCur, int opcode) {
  if (pTab->isVirtual) return 0;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return 0;
  const int iDb = brimla3SchemaDbIndex(pParse->db, pTab->pSchema);
  brimla3TableOpen(pParse, baseCur, iDb, pTab, opcode);
  int i = 1;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext, i++) {
    KeyInfo *pKey = brimla3IndexKeyInfo(pParse, pIdx);
    brimla3VdbeAddOp4(v, opcode, baseCur + i, pIdx->tnum, iDb, (const char *)pKey,
                      P4_KEYINFO_HANDOFF);
  }
  if (pParse->nTab < baseCur + i) pParse->nTab = baseCur + i;
  return i - 1;
}

void brimla3RowInsertFinish(ParseContext *pParse, TableDef *pTab, int baseCur, int regRowid,
                            int *aRegIdx, int isUpdate, int newIdx, int appendBias) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  int nIdx = 0;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) nIdx++;
  // Last index first: REPLACE indices sit at the end of the list and their
  // keys were checked last.
  for (int i = nIdx - 1; i >= 0; i--) {
    if (aRegIdx && aRegIdx[i]) brimla3VdbeAddOp2(v, OP_IdxInsert, baseCur + i + 1, aRegIdx[i]);
  }
  const int regRec = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp3(v, OP_MakeRecord, regRowid + 1, pTab->nCol, regRec);
  brimla3TableAffinityAttach(v, pTab);
  if (newIdx >= 0) brimla3VdbeAddOp3(v, OP_Insert, newIdx, regRec, regRowid);
  uint8_t flags = 0;
  if (!pParse->nested) flags = COUNT_CHANGE | (isUpdate ? IS_UPDATE : SET_LAST_ROWID);
  if (appendBias) flags |= APPEND_HINT;
  brimla3VdbeAddOp3(v, OP_Insert, baseCur, regRec, regRowid);
  if (!pParse->nested) brimla3VdbeChangeP4(v, -1, pTab->zName, P4_STATIC);
  brimla3VdbeChangeP5(v, flags);
  brimla3TempRegGive(pParse, regRec);
}
