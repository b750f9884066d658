// AUTOINCREMENT bookkeeping: the table "brimla_sequence" (name, seq) of each
// database holds, per AUTOINCREMENT table, the largest rowid ever used, so
// that rowids keep increasing after the largest row is deleted.
//
// Registers (allocated by brimla3AutoincBegin, memId is the middle one):
//   memId - 1  the table name
//   memId      the largest rowid ever used (NULL when the table has no row
//              in brimla_sequence yet); INSERT raises it with MemMax
//   memId + 1  the rowid of the bookkeeping row, NULL when there is none
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "vm/vdbe.h"

namespace {

TableDef *sequenceTable(TableDef *pTab) {
  return pTab->pSchema ? pTab->pSchema->pSeqTab : nullptr;
}

}  // namespace

int brimla3AutoincBegin(ParseContext *pParse, int iDb, TableDef *pTab, int iCur) {
  if (!pTab->autoInc) return 0;
  TableDef *pSeq = sequenceTable(pTab);
  Statement *v = pParse->pVdbe;
  if (!pSeq || !v) return 0;
  pParse->nMem += 3;
  const int memId = pParse->nMem - 1;
  brimla3TableOpen(pParse, iCur, iDb, pSeq, OP_OpenRead);
  const int regName = brimla3TempRegTake(pParse);
  const int labelEnd = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp4(v, OP_String8, 0, memId - 1, 0, pTab->zName, 0);
  brimla3VdbeAddOp2(v, OP_Rewind, iCur, labelEnd);
  const int addrTop = brimla3VdbeAddOp3(v, OP_Column, iCur, 0, regName);
  const int addrNe = brimla3VdbeAddOp3(v, OP_Ne, memId - 1, 0, regName);
  brimla3VdbeChangeP5(v, JUMP_IF_NULL);
  brimla3VdbeAddOp2(v, OP_Rowid, iCur, memId + 1);
  brimla3VdbeAddOp3(v, OP_Column, iCur, 1, memId);
  brimla3VdbeAddOp2(v, OP_Goto, 0, labelEnd);
  brimla3VdbeJumpHere(v, addrNe);
  brimla3VdbeAddOp2(v, OP_Next, iCur, addrTop);
  brimla3VdbeResolveLabel(v, labelEnd);
  brimla3VdbeAddOp1(v, OP_Close, iCur);
  brimla3TempRegGive(pParse, regName);
  return memId;
}

void brimla3AutoincEnd(ParseContext *pParse, int iDb, TableDef *pTab, int iCur, int memId) {
  if (!pTab->autoInc || memId == 0) return;
  TableDef *pSeq = sequenceTable(pTab);
  Statement *v = pParse->pVdbe;
  if (!pSeq || !v) return;
  brimla3TableOpen(pParse, iCur, iDb, pSeq, OP_OpenWrite);
  // The bookkeeping row is looked up again: trigger bodies run by this
  // statement may have inserted into the same table and created or raised
  // the row since brimla3AutoincBegin read it. Writing the larger value into
  // that one row keeps the table free of duplicates and the value from ever
  // going down.
  const int regName = brimla3TempRegTake(pParse);
  const int regSeq = brimla3TempRegTake(pParse);
  const int labelScanned = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp2(v, OP_Null, 0, memId + 1);
  brimla3VdbeAddOp2(v, OP_Rewind, iCur, labelScanned);
  const int addrTop = brimla3VdbeAddOp3(v, OP_Column, iCur, 0, regName);
  const int addrNe = brimla3VdbeAddOp3(v, OP_Ne, memId - 1, 0, regName);
  brimla3VdbeChangeP5(v, JUMP_IF_NULL);
  brimla3VdbeAddOp2(v, OP_Rowid, iCur, memId + 1);
  brimla3VdbeAddOp3(v, OP_Column, iCur, 1, regSeq);
  brimla3VdbeAddOp2(v, OP_MemMax, memId, regSeq);
  brimla3VdbeAddOp2(v, OP_Goto, 0, labelScanned);
  brimla3VdbeJumpHere(v, addrNe);
  brimla3VdbeAddOp2(v, OP_Next, iCur, addrTop);
  brimla3VdbeResolveLabel(v, labelScanned);
  brimla3TempRegGive(pParse, regSeq);
  brimla3TempRegGive(pParse, regName);
  const int addr = brimla3VdbeAddOp1(v, OP_NotNull, memId + 1);
  brimla3VdbeAddOp2(v, OP_NewRowid, iCur, memId + 1);
  brimla3VdbeJumpHere(v, addr);
  const int regRec = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp3(v, OP_MakeRecord, memId - 1, 2, regRec);
  brimla3VdbeAddOp3(v, OP_Insert, iCur, regRec, memId + 1);
  brimla3VdbeChangeP5(v, APPEND_HINT);
  brimla3VdbeAddOp1(v, OP_Close, iCur);
  brimla3TempRegGive(pParse, regRec);
}
