// Deleting one row with its index entries (shared by DELETE, UPDATE and the
// REPLACE conflict algorithm).
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "vm/vdbe.h"

void brimla3RowDeleteCode(ParseContext *pParse, TableDef *pTab, int iCur, int iRowid,
                          int count) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  // The row may be gone already (deleted as a REPLACE victim, or by a trigger).
  const int addr = brimla3VdbeAddOp3(v, OP_NotExists, iCur, 0, iRowid);
  brimla3RowIndexDeleteCode(pParse, pTab, iCur, nullptr);
  brimla3VdbeAddOp2(v, OP_Delete, iCur, count ? 1 : 0);
  if (count) brimla3VdbeChangeP4(v, -1, pTab->zName, P4_STATIC);
  brimla3VdbeJumpHere(v, addr);
}

void brimla3RowIndexDeleteCode(ParseContext *pParse, TableDef *pTab, int iCur, int *aRegIdx) {
  Statement *v = pParse->pVdbe;
  if (!v) return;
  const int regKey = brimla3TempRegTake(pParse);
  int i = 1;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext, i++) {
    if (aRegIdx && aRegIdx[i - 1] == 0) continue;
    brimla3IndexKeyCode(pParse, pIdx, iCur, regKey, 1);
    brimla3VdbeAddOp2(v, OP_IdxDelete, iCur + i, regKey);
  }
  brimla3TempRegGive(pParse, regKey);
}
