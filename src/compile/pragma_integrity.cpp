// PRAGMA integrity_check and quick_check.
//
// Register 1 counts the errors that may still be reported; every report is
// one result row and the run stops once the budget is spent. For each
// database the B-tree check runs over every table and index root; then
// (integrity_check only, and only when the B-tree check of that database
// found nothing) every row of every indexed table is looked up in each of
// its indices and each index's entry count is compared with the table's row
// count.
#include <cstdlib>

#include "compile/build.h"
#include "compile/dml.h"
#include "compile/pragma.h"
#include "compile/schema.h"
#include "util/ctype.h"
#include "util/hash.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/opcodes.h"
#include "vm/vdbe.h"

namespace {

constexpr int kDefaultErrorBudget = 100;
constexpr int regBudget = 1;

// Halts the run when no error may be reported any more.
void haltWhenBudgetSpent(Statement *v) {
  int addr = brimla3VdbeCurrentAddr(v);
  brimla3VdbeAddOp2(v, OP_IfPos, regBudget, addr + 2);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
}

// The B-tree check over every root page of slot iDb: one report row that
// starts with the database's name when problems are found. Answers the
// address of the jump taken after that report, for the caller to aim past
// the slot's index checks: those walk the trees with ordinary cursors, which
// stop the whole run at the first damaged page instead of reporting it.
int checkTrees(PragmaRun &run, int iDb, SchemaCatalog *pSchema) {
  ParseContext *pParse = run.pParse;
  Statement *v = run.v;
  int nRoot = 0;
  for (HashElem *p = brimla3HashFirst(&pSchema->tableHash); p; p = brimla3HashNext(p)) {
    TableDef *pTab = (TableDef *)brimla3HashData(p);
    brimla3VdbeAddOp2(v, OP_Integer, pTab->tnum, 2 + nRoot++);
    for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
      brimla3VdbeAddOp2(v, OP_Integer, pIdx->tnum, 2 + nRoot++);
    }
  }
  if (pParse->nMem < 2 + nRoot) pParse->nMem = 2 + nRoot;
  brimla3VdbeAddOp3(v, OP_IntegrityCk, 2, nRoot, regBudget);
  brimla3VdbeChangeP5(v, (uint8_t)iDb);
  int addr = brimla3VdbeAddOp1(v, OP_IsNull, 2);
  brimla3VdbeAddOp4(v, OP_String8, 0, 3, 0,
                    brimla3MPrintf(run.db, "*** in database %s ***\n", run.db->dbSlots[iDb].zName),
                    P4_DYNAMIC);
  brimla3VdbeAddOp3(v, OP_Concat, 2, 3, 2);
  brimla3VdbeAddOp2(v, OP_ResultRow, 2, 1);
  int skip = brimla3VdbeAddOp0(v, OP_Goto);
  brimla3VdbeJumpHere(v, addr);
  return skip;
}

// Emits r[dest] = r[dest] followed by the constant text z.
void appendText(Statement *v, int dest, int scratch, const char *z) {
  brimla3VdbeAddOp4(v, OP_String8, 0, scratch, 0, z, 0);
  brimla3VdbeAddOp3(v, OP_Concat, scratch, dest, dest);
}

// Every row of pTab must be found in each of its indices, and every index
// must hold as many entries as the table has rows.
void checkIndices(PragmaRun &run, TableDef *pTab) {
  ParseContext *pParse = run.pParse;
  Statement *v = run.v;
  haltWhenBudgetSpent(v);
  brimla3TableOpenWithIndices(pParse, pTab, 1, OP_OpenRead);
  brimla3VdbeAddOp2(v, OP_Integer, 0, 2);
  int loopTop = brimla3VdbeAddOp1(v, OP_Rewind, 1);
  brimla3VdbeAddOp2(v, OP_AddImm, 2, 1);
  int iCur = 2;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext, iCur++) {
    brimla3IndexKeyCode(pParse, pIdx, 1, 3, 1);
    int found = brimla3VdbeAddOp3(v, OP_Found, iCur, 0, 3);
    brimla3VdbeAddOp2(v, OP_AddImm, regBudget, -1);
    brimla3VdbeAddOp4(v, OP_String8, 0, 3, 0, "rowid ", P4_STATIC);
    brimla3VdbeAddOp2(v, OP_Rowid, 1, 4);
    brimla3VdbeAddOp3(v, OP_Concat, 4, 3, 3);
    appendText(v, 3, 5, " missing from index ");
    appendText(v, 3, 6, pIdx->zName);
    brimla3VdbeAddOp2(v, OP_ResultRow, 3, 1);
    brimla3VdbeJumpHere(v, found);
  }
  brimla3VdbeAddOp2(v, OP_Next, 1, loopTop + 1);
  brimla3VdbeJumpHere(v, loopTop);

  iCur = 2;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext, iCur++) {
    if (pIdx->tnum == 0) continue;
    haltWhenBudgetSpent(v);
    brimla3VdbeAddOp2(v, OP_Integer, 0, 3);
    int rewind = brimla3VdbeAddOp1(v, OP_Rewind, iCur);
    int count = brimla3VdbeAddOp2(v, OP_AddImm, 3, 1);
    brimla3VdbeAddOp2(v, OP_Next, iCur, count);
    brimla3VdbeJumpHere(v, rewind);
    int same = brimla3VdbeAddOp3(v, OP_Eq, 3, 0, 2);
    brimla3VdbeAddOp2(v, OP_AddImm, regBudget, -1);
    // The message goes to r4: r2 still holds the table's row count for the
    // indices after this one.
    brimla3VdbeAddOp4(v, OP_String8, 0, 4, 0, "wrong # of entries in index ", P4_STATIC);
    appendText(v, 4, 5, pIdx->zName);
    brimla3VdbeAddOp2(v, OP_ResultRow, 4, 1);
    brimla3VdbeJumpHere(v, same);
  }
}

}  // namespace

PragmaNext brimla3PragmaIntegrityCheck(PragmaRun &run) {
  ParseContext *pParse = run.pParse;
  Connection *db = run.db;
  Statement *v = run.v;
  bool quick = brimla3Tolower((unsigned char)run.zName[0]) == 'q';
  int budget = run.zValue ? std::atoi(run.zValue) : 0;
  if (budget <= 0) budget = kDefaultErrorBudget;

  static const char *const azCol[] = {"integrity_check"};
  brimla3PragmaColumns(run, 1, azCol);
  if (pParse->nMem < 6) pParse->nMem = 6;
  brimla3VdbeAddOp2(v, OP_Integer, budget, regBudget);

  for (int i = 0; i < db->dbCount; i++) {
    DbSlot *pSlot = &db->dbSlots[i];
    // An unopened temporary database holds nothing to check.
    if (!pSlot->pBt || !pSlot->pSchema) continue;
    brimla3VerifySchema(pParse, i);
    haltWhenBudgetSpent(v);
    SchemaCatalog *pSchema = pSlot->pSchema;
    if (brimla3HashCount(&pSchema->tableHash) == 0) continue;
    int skip = checkTrees(run, i, pSchema);
    if (!quick) {
      for (HashElem *p = brimla3HashFirst(&pSchema->tableHash); p; p = brimla3HashNext(p)) {
        TableDef *pTab = (TableDef *)brimla3HashData(p);
        if (pTab->pIndex) checkIndices(run, pTab);
      }
    }
    brimla3VdbeJumpHere(v, skip);
  }

  // r1 becomes minus the number of errors reported; none answers "ok".
  brimla3VdbeAddOp2(v, OP_AddImm, regBudget, -budget);
  int addr = brimla3VdbeAddOp1(v, OP_IfNeg, regBudget);
  brimla3VdbeAddOp4(v, OP_String8, 0, 3, 0, "ok", P4_STATIC);
  brimla3VdbeAddOp2(v, OP_ResultRow, 3, 1);
  brimla3VdbeJumpHere(v, addr);
  return PragmaNext::CommonEnd;
}
