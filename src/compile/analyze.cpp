// ANALYZE: gathering index statistics into "brimla_stat1".
//
// For every index the program counts the entries K and, for each prefix of
// i columns, the number D_i of distinct prefixes (a NULL differs from
// everything, also from another NULL), then writes one row
//   (table name, index name, "K q_1 ... q_N")   with q_i = ceil(K / D_i),
// the average number of rows an equality on the first i columns selects.
// Indices with no entries get no row. The statistics are read back into
// each IndexDef by brimla3AnalysisLoad, at the end of this file (kept here:
// the interpreter refers to it only weakly, so it must travel with the
// compiler's strongly referenced code).
#include "compile/analyze.h"

#include <cstdint>
#include <cstring>

#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "util/hash.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

static constexpr int kAuthAnalyze = 28;
static constexpr uint8_t kInsertAppend = 0x08;
static constexpr const char *kStatTable = "brimla_stat1";

// What one ANALYZE run covers in a database.
struct AnalyzeTarget {
  TableDef *pTab;   // one table, or null for the whole database
  IndexDef *pIdx;   // one index of pTab, or null for all of them
};

// Opens cursor iStatCur for writing on database iDb's statistics table,
// creating the table or removing the rows about to be replaced.
static void analyzeOpenStatTable(ParseContext *pParse, int iDb, int iStatCur,
                                 const AnalyzeTarget &target) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  const char *zDb = db->dbSlots[iDb].zName;
  TableDef *pStat = brimla3TableFind(db, kStatTable, zDb);
  int iRoot;
  int rootInRegister = 0;
  if (!pStat) {
    const int addrFrom = brimla3VdbeCurrentAddr(v);
    brimla3NestedParse(pParse, "CREATE TABLE %Q.brimla_stat1(tbl,idx,stat)", zDb);
    if (pParse->nErr) return;
    // The nested CREATE TABLE leaves the new root page in the register its
    // CreateTable instruction wrote.
    iRoot = 0;
    const int addrTo = brimla3VdbeCurrentAddr(v);
    for (int addr = addrFrom; addr < addrTo; addr++) {
      const Instruction *pOp = brimla3VdbeGetOp(v, addr);
      if (pOp && pOp->opcode == OP_CreateTable && pOp->p1 == iDb) iRoot = pOp->p2;
    }
    if (iRoot == 0) {
      brimla3ReportCompileError(pParse, "unable to create %s", kStatTable);
      return;
    }
    rootInRegister = 1;
  } else {
    iRoot = pStat->tnum;
    if (target.pIdx) {
      brimla3NestedParse(pParse, "DELETE FROM %Q.brimla_stat1 WHERE idx=%Q", zDb,
                         target.pIdx->zName);
    } else if (target.pTab) {
      brimla3NestedParse(pParse, "DELETE FROM %Q.brimla_stat1 WHERE tbl=%Q", zDb,
                         target.pTab->zName);
    } else {
      brimla3VdbeAddOp2(v, OP_Clear, iRoot, iDb);
    }
  }
  if (!rootInRegister) brimla3TableLock(pParse, iDb, iRoot, 1, kStatTable);
  brimla3VdbeAddOp3(v, OP_OpenWrite, iStatCur, iRoot, iDb);
  brimla3VdbeChangeP5(v, (uint8_t)rootInRegister);
  brimla3VdbeAddOp2(v, OP_SetNumColumns, iStatCur, 3);
}

// The counting loop and the statistics row of one index.
static void analyzeOneIndex(ParseContext *pParse, TableDef *pTab, IndexDef *pIdx, int iDb,
                            int iStatCur, int iIdxCur) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  const int nCol = pIdx->nColumn;
  KeyInfo *pKey = brimla3IndexKeyInfo(pParse, pIdx);
  if (!pKey) return;
  int *aAddrNe = (int *)brimla3DbMallocRaw(db, nCol * (int)sizeof(int) + 1);
  if (!aAddrNe) {
    brimla3_free(pKey);
    return;
  }
  // Registers: K, D_1..D_N, previous values 1..N, one column, the three
  // fields of the row, its record and its rowid, one scratch.
  const int regK = pParse->nMem + 1;
  const int regPrev = regK + nCol + 1;
  const int regCol = regPrev + nCol;
  const int regFields = regCol + 1;
  const int regRec = regFields + 3;
  const int regRowid = regRec + 1;
  const int regTemp = regRowid + 1;
  pParse->nMem = regTemp;

  brimla3VdbeAddOp4(v, OP_OpenRead, iIdxCur, pIdx->tnum, iDb, (const char *)pKey,
                    P4_KEYINFO_HANDOFF);
  brimla3VdbeAddOp2(v, OP_SetNumColumns, iIdxCur, nCol + 1);
  for (int i = 0; i <= nCol; i++) brimla3VdbeAddOp2(v, OP_Integer, 0, regK + i);
  for (int i = 0; i < nCol; i++) brimla3VdbeAddOp2(v, OP_Null, 0, regPrev + i);

  // Loop invariant: regPrev holds the columns of the previous entry.
  const int endOfLoop = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp2(v, OP_Rewind, iIdxCur, endOfLoop);
  const int topOfLoop = brimla3VdbeAddOp2(v, OP_AddImm, regK, 1);
  for (int i = 0; i < nCol; i++) {
    brimla3VdbeAddOp3(v, OP_Column, iIdxCur, i, regCol);
    aAddrNe[i] = brimla3VdbeAddOp3(v, OP_Ne, regCol, 0, regPrev + i);
    brimla3VdbeChangeP5(v, JUMP_IF_NULL);
  }
  brimla3VdbeAddOp2(v, OP_Goto, 0, endOfLoop);
  // The first differing column i jumps in at step i and falls through the
  // later ones: every prefix from i + 1 columns on is new.
  for (int i = 0; i < nCol; i++) {
    brimla3VdbeJumpHere(v, aAddrNe[i]);
    brimla3VdbeAddOp2(v, OP_AddImm, regK + i + 1, 1);
    brimla3VdbeAddOp3(v, OP_Column, iIdxCur, i, regPrev + i);
  }
  brimla3VdbeResolveLabel(v, endOfLoop);
  brimla3VdbeAddOp2(v, OP_Next, iIdxCur, topOfLoop);
  brimla3VdbeAddOp1(v, OP_Close, iIdxCur);
  brimla3_free(aAddrNe);

  const int addrEmpty = brimla3VdbeAddOp1(v, OP_IfNot, regK);
  brimla3VdbeAddOp4(v, OP_String8, 0, regFields, 0, pTab->zName, 0);
  brimla3VdbeAddOp4(v, OP_String8, 0, regFields + 1, 0, pIdx->zName, 0);
  const int regStat = regFields + 2;
  brimla3VdbeAddOp2(v, OP_Copy, regK, regStat);
  brimla3VdbeAddOp1(v, OP_ToText, regStat);
  for (int i = 0; i < nCol; i++) {
    const int regD = regK + i + 1;
    brimla3VdbeAddOp4(v, OP_String8, 0, regTemp, 0, " ", 0);
    brimla3VdbeAddOp3(v, OP_Concat, regTemp, regStat, regStat);
    brimla3VdbeAddOp3(v, OP_Add, regK, regD, regTemp);
    brimla3VdbeAddOp2(v, OP_AddImm, regTemp, -1);
    brimla3VdbeAddOp3(v, OP_Divide, regD, regTemp, regTemp);
    brimla3VdbeAddOp1(v, OP_ToInt, regTemp);
    brimla3VdbeAddOp3(v, OP_Concat, regTemp, regStat, regStat);
  }
  brimla3VdbeAddOp4(v, OP_MakeRecord, regFields, 3, regRec, "aaa", 0);
  brimla3VdbeAddOp2(v, OP_NewRowid, iStatCur, regRowid);
  brimla3VdbeAddOp3(v, OP_Insert, iStatCur, regRec, regRowid);
  brimla3VdbeChangeP5(v, kInsertAppend);
  brimla3VdbeJumpHere(v, addrEmpty);
}

// The indices of one table (only pOnly when given).
static void analyzeOneTable(ParseContext *pParse, TableDef *pTab, IndexDef *pOnly,
                            int iStatCur) {
  if (!pTab || !pTab->pIndex) return;
  Connection *db = pParse->db;
  const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
  if (brimla3AuthCheck(pParse, kAuthAnalyze, pTab->zName, nullptr, db->dbSlots[iDb].zName)) {
    return;
  }
  brimla3TableLock(pParse, iDb, pTab->tnum, 0, pTab->zName);
  const int iIdxCur = pParse->nTab++;
  for (IndexDef *pIdx = pTab->pIndex; pIdx && pParse->nErr == 0; pIdx = pIdx->pNext) {
    if (pOnly && pIdx != pOnly) continue;
    analyzeOneIndex(pParse, pTab, pIdx, iDb, iStatCur, iIdxCur);
  }
}

// Statistics of database iDb (all of it, one table or one index), read back
// into memory when the statement has run.
static void analyzeDatabase(ParseContext *pParse, int iDb, const AnalyzeTarget &target) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  brimla3BeginWrite(pParse, 0, iDb);
  const int iStatCur = pParse->nTab++;
  analyzeOpenStatTable(pParse, iDb, iStatCur, target);
  if (pParse->nErr) return;
  if (target.pTab) {
    analyzeOneTable(pParse, target.pTab, target.pIdx, iStatCur);
  } else {
    SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
    for (HashElem *e = brimla3HashFirst(&pSchema->tableHash); e && pParse->nErr == 0;
         e = brimla3HashNext(e)) {
      analyzeOneTable(pParse, (TableDef *)brimla3HashData(e), nullptr, iStatCur);
    }
  }
  brimla3VdbeAddOp1(v, OP_Close, iStatCur);
  brimla3VdbeAddOp1(v, OP_LoadAnalysis, iDb);
}

// A table (or, failing that, an index) named zName in zDb (any database when
// null); reports "no such table" when neither exists.
static void analyzeNamed(ParseContext *pParse, const char *zName, const char *zDb) {
  Connection *db = pParse->db;
  AnalyzeTarget target = {brimla3TableFind(db, zName, zDb), nullptr};
  if (!target.pTab) {
    IndexDef *pIdx = brimla3IndexFind(db, zName, zDb);
    if (pIdx) target = {pIdx->pTable, pIdx};
  }
  if (!target.pTab) target.pTab = brimla3TableLocate(pParse, 0, zName, zDb);
  if (!target.pTab) return;
  if (target.pTab->pSelect || target.pTab->isVirtual) return;  // nothing to measure
  analyzeDatabase(pParse, brimla3SchemaDbIndex(db, target.pTab->pSchema), target);
}

void brimla3AnalyzeCompile(ParseContext *pParse, const Token *pName1, const Token *pName2) {
  Connection *db = pParse->db;
  if (brimla3ReadSchema(pParse) != BRIMLA_OK) return;
  if (!pName1 || !pName1->z) {
    for (int i = 0; i < db->dbCount && pParse->nErr == 0; i++) {
      if (i == 1 || !db->dbSlots[i].pBt) continue;  // temp is never analysed
      analyzeDatabase(pParse, i, AnalyzeTarget{nullptr, nullptr});
    }
    return;
  }
  if (!pName2 || pName2->n == 0) {
    const int iDb = brimla3DbFind(db, pName1);
    if (iDb >= 0) {
      analyzeDatabase(pParse, iDb, AnalyzeTarget{nullptr, nullptr});
      return;
    }
    char *zName = brimla3TokenToName(db, pName1);
    if (!zName) return;
    analyzeNamed(pParse, zName, nullptr);
    brimla3_free(zName);
    return;
  }
  const Token *pTableName = nullptr;
  const int iDb = brimla3TwoPartName(pParse, pName1, pName2, &pTableName);
  if (iDb < 0) return;
  char *zName = brimla3TokenToName(db, pTableName);
  if (!zName) return;
  analyzeNamed(pParse, zName, db->dbSlots[iDb].zName);
  brimla3_free(zName);
}

// ---- Loading the statistics ------------------------------------------------------
//
// The statistics text is "K q_1 ... q_N" in decimal; missing numbers keep
// their defaults. The text is user-writable, so it is read defensively:
// reading stops at the first character that does not continue the list,
// values are clamped to [1, 2^31) (the planner divides by them), and
// extra numbers are ignored.

namespace {
struct AnalysisLoadState {
  Connection *db;
  const char *zDb;
};
}  // namespace

// Parses the statistics text z into a[0..n).
static void analysisParseStat(const char *z, unsigned *a, int n) {
  for (int i = 0; i < n; i++) {
    if (*z < '0' || *z > '9') return;
    uint64_t v = 0;
    while (*z >= '0' && *z <= '9') {
      if (v < 0x7fffffff) v = v * 10 + (uint64_t)(*z - '0');
      z++;
    }
    if (v > 0x7fffffff) v = 0x7fffffff;
    a[i] = v ? (unsigned)v : 1u;
    if (*z != ' ') return;
    z++;
  }
}

// brimla3_exec callback over (idx, stat).
static int analysisLoadRow(void *pArg, int, char **azValue, char **) {
  const AnalysisLoadState *pState = (const AnalysisLoadState *)pArg;
  if (!azValue || !azValue[0] || !azValue[1]) return 0;
  IndexDef *pIdx = brimla3IndexFind(pState->db, azValue[0], pState->zDb);
  if (!pIdx || !pIdx->aiRowEst) return 0;
  analysisParseStat(azValue[1], pIdx->aiRowEst, pIdx->nColumn + 1);
  return 0;
}

int brimla3AnalysisLoad(Connection *db, int iDb) {
  if (iDb < 0 || iDb >= db->dbCount) return BRIMLA_OK;
  DbSlot *pSlot = &db->dbSlots[iDb];
  if (!pSlot->pSchema) return BRIMLA_OK;
  for (HashElem *e = brimla3HashFirst(&pSlot->pSchema->indexHash); e; e = brimla3HashNext(e)) {
    brimla3IndexDefaultStats((IndexDef *)brimla3HashData(e));
  }
  if (!brimla3TableFind(db, "brimla_stat1", pSlot->zName)) return BRIMLA_OK;
  char *zSql = brimla3MPrintf(db, "SELECT idx, stat FROM %Q.brimla_stat1", pSlot->zName);
  if (!zSql) return BRIMLA_NOMEM;
  AnalysisLoadState state = {db, pSlot->zName};
  // An internal read, like the schema's: not put to the authorizer.
  auto xAuth = db->xAuth;
  db->xAuth = nullptr;
  int rc = brimla3_exec(db, zSql, analysisLoadRow, &state, nullptr);
  db->xAuth = xAuth;
  brimla3_free(zSql);
  // Statistics only steer the planner: a table that cannot be read leaves
  // the defaults in place rather than failing the statement that loads it.
  if (db->mallocFailed) return BRIMLA_NOMEM;
  (void)rc;
  return BRIMLA_OK;
}
