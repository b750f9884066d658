// The code that INSERT, UPDATE and DELETE emit alike after their write loop.
#include "compile/dml.h"
#include "vm/vdbe.h"

void brimla3TableCursorsClose(Statement *v, int iCur, int nIdx) {
  brimla3VdbeAddOp1(v, OP_Close, iCur);
  for (int i = 1; i <= nIdx; i++) brimla3VdbeAddOp1(v, OP_Close, iCur + i);
}

void brimla3ChangeCountRow(Statement *v, int regRowCount, const char *zName) {
  brimla3VdbeAddOp2(v, OP_ResultRow, regRowCount, 1);
  brimla3VdbeSetNumCols(v, 1);
  brimla3VdbeSetColName(v, 0, COLNAME_NAME, zName, P4_STATIC);
}
