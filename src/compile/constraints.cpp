// Constraint checks for a row about to be written, and the check that a
// table may be changed at all.
//
// The checks run in a fixed order: NOT NULL, CHECK, rowid uniqueness, then
// UNIQUE index by index (which also builds every index key the insertion
// needs). The conflict algorithm of each check is the statement's when it
// gives one (OR ...), else the schema's, ABORT when neither says. ROLLBACK,
// ABORT and FAIL become the error action of a Halt with BRIMLA_CONSTRAINT;
// IGNORE jumps to the end of the row; REPLACE makes room for the row.
//
// A replace removes rows with their index entries, so once one has happened
// a later UNIQUE conflict cannot be ignored or failed alone: IGNORE becomes
// REPLACE and FAIL becomes ABORT (the rows already removed must come back).
#include <cstdint>
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/vdbe.h"

namespace {

// The algorithm a check uses: the statement's when given, else the schema's,
// ABORT when the schema says default too.
int conflictAlgorithm(int overrideError, int schemaError) {
  if (overrideError != ON_ERROR_DEFAULT) return overrideError;
  return schemaError == ON_ERROR_DEFAULT ? ON_ERROR_ABORT : schemaError;
}

void haltConstraint(Statement *v, int onError, const char *zMsg, int p4type) {
  brimla3VdbeAddOp4(v, OP_Halt, BRIMLA_CONSTRAINT, onError, 0, zMsg, p4type);
}

void notNullChecks(ParseContext *pParse, TableDef *pTab, int regData, int overrideError,
                   int ignoreDest) {
  Statement *v = pParse->pVdbe;
  for (int i = 0; i < pTab->nCol; i++) {
    ColumnDef *pCol = &pTab->aCol[i];
    if (i == pTab->iPKey || pCol->notNull == ON_ERROR_NONE) continue;
    int onError = conflictAlgorithm(overrideError, pCol->notNull);
    if (onError == ON_ERROR_REPLACE && !pCol->pDflt) onError = ON_ERROR_ABORT;
    const int addr = brimla3VdbeAddOp1(v, OP_NotNull, regData + i);
    switch (onError) {
      case ON_ERROR_IGNORE:
        brimla3VdbeAddOp2(v, OP_Goto, 0, ignoreDest);
        break;
      case ON_ERROR_REPLACE:
        brimla3CodeExprInto(pParse, pCol->pDflt, regData + i);
        break;
      default:  // ROLLBACK, ABORT, FAIL
        haltConstraint(v, onError,
                       brimla3MPrintf(pParse->db, "%s.%s may not be NULL", pTab->zName,
                                      pCol->zName),
                       P4_DYNAMIC);
        break;
    }
    brimla3VdbeJumpHere(v, addr);
  }
}

// The INTEGER PRIMARY KEY column's register holds NULL (the value is the
// rowid and takes no space in the record); a CHECK that names the column
// must see the rowid, so it is put there for the duration of the test.
void checkConstraints(ParseContext *pParse, TableDef *pTab, int regRowid, int overrideError,
                      int ignoreDest) {
  Connection *db = pParse->db;
  if (!pTab->pCheck || (db && (db->flags & CONN_IGNORE_CHECKS))) return;
  Statement *v = pParse->pVdbe;
  const int regData = regRowid + 1;
  if (pTab->iPKey >= 0) brimla3VdbeAddOp2(v, OP_SCopy, regRowid, regData + pTab->iPKey);
  const int allOk = brimla3VdbeMakeLabel(v);
  const int savedBase = pParse->ckBase;
  pParse->ckBase = regData;
  brimla3CodeJumpIfTrue(pParse, pTab->pCheck, allOk, JUMP_IF_NULL);
  pParse->ckBase = savedBase;
  const int onError = overrideError != ON_ERROR_DEFAULT ? overrideError : ON_ERROR_ABORT;
  if (onError == ON_ERROR_IGNORE) {
    brimla3VdbeAddOp2(v, OP_Goto, 0, ignoreDest);
  } else {
    haltConstraint(v, onError == ON_ERROR_REPLACE ? ON_ERROR_ABORT : onError, nullptr, 0);
  }
  brimla3VdbeResolveLabel(v, allOk);
  if (pTab->iPKey >= 0) brimla3VdbeAddOp2(v, OP_Null, 0, regData + pTab->iPKey);
}

// Answers 1 when a replace was coded.
int rowidCheck(ParseContext *pParse, TableDef *pTab, int baseCur, int regRowid, int isUpdate,
               int overrideError, int ignoreDest) {
  int onError = conflictAlgorithm(overrideError, pTab->keyConf);
  if (onError == ON_ERROR_REPLACE && !pTab->pIndex) return 0;  // the write replaces the row
  Statement *v = pParse->pVdbe;
  int addrSame = -1;
  if (isUpdate) addrSame = brimla3VdbeAddOp3(v, OP_Eq, regRowid - 1, 0, regRowid);
  const int addrFree = brimla3VdbeAddOp3(v, OP_NotExists, baseCur, 0, regRowid);
  int seenReplace = 0;
  switch (onError) {
    case ON_ERROR_REPLACE:
      brimla3RowIndexDeleteCode(pParse, pTab, baseCur, nullptr);
      seenReplace = 1;
      break;
    case ON_ERROR_IGNORE:
      brimla3VdbeAddOp2(v, OP_Goto, 0, ignoreDest);
      break;
    case ON_ERROR_ROLLBACK:
    case ON_ERROR_FAIL:
      haltConstraint(v, onError, "PRIMARY KEY must be unique", P4_STATIC);
      break;
    default:
      haltConstraint(v, ON_ERROR_ABORT, "PRIMARY KEY must be unique", P4_STATIC);
      break;
  }
  brimla3VdbeJumpHere(v, addrFree);
  if (addrSame >= 0) brimla3VdbeJumpHere(v, addrSame);
  return seenReplace;
}

// "column a is not unique", "columns a, b, c are not unique"; a long list
// ends with "..." so that the message stays within 200 bytes.
void uniqueMessage(const IndexDef *pIdx, char *zOut, int nOut) {
  const TableDef *pTab = pIdx->pTable;
  const int nLimit = nOut - 30;
  int n = 0;
  auto put = [&](const char *z) {
    int len = (int)strlen(z);
    if (n + len >= nOut) len = nOut - 1 - n;
    memcpy(zOut + n, z, (size_t)len);
    n += len;
  };
  put(pIdx->nColumn > 1 ? "columns " : "column ");
  for (int j = 0; j < pIdx->nColumn && n < nLimit; j++) {
    const char *zCol = pTab->aCol[pIdx->aiColumn[j]].zName;
    if (j > 0) put(", ");
    if (n + (int)strlen(zCol) > nLimit) {
      put("...");
      break;
    }
    put(zCol);
  }
  put(pIdx->nColumn > 1 ? " are not unique" : " is not unique");
  zOut[n] = 0;
}

// Builds the new key of index iIdx into aRegIdx[iIdx] and, for a UNIQUE
// index, checks it. Answers 1 when a replace was coded.
int uniqueCheck(ParseContext *pParse, TableDef *pTab, IndexDef *pIdx, int iIdx, int baseCur,
                int regRowid, int regKey, int isUpdate, int overrideError, int ignoreDest,
                int seenReplace) {
  Statement *v = pParse->pVdbe;
  const int nCol = pIdx->nColumn;
  const int regData = regRowid + 1;
  const int regIdx = brimla3TempRangeTake(pParse, nCol + 1);
  for (int i = 0; i < nCol; i++) {
    const int idx = pIdx->aiColumn[i];
    brimla3VdbeAddOp2(v, OP_SCopy, idx == pTab->iPKey ? regRowid : regData + idx, regIdx + i);
  }
  brimla3VdbeAddOp2(v, OP_SCopy, regRowid, regIdx + nCol);
  brimla3VdbeAddOp3(v, OP_MakeRecord, regIdx, nCol + 1, regKey);
  brimla3IndexAffinityAttach(v, pIdx);
  if (pIdx->onError == ON_ERROR_NONE) {
    brimla3TempRangeGive(pParse, regIdx, nCol + 1);
    return 0;
  }
  int onError = conflictAlgorithm(overrideError, pIdx->onError);
  if (seenReplace) {
    if (onError == ON_ERROR_IGNORE) onError = ON_ERROR_REPLACE;
    else if (onError == ON_ERROR_FAIL) onError = ON_ERROR_ABORT;
  }
  // A key with a NULL never conflicts.
  const int addrNull = brimla3VdbeAddOp3(v, OP_IsNull, regIdx, 0, nCol);
  const int regR = brimla3TempRegTake(pParse);
  brimla3VdbeAddOp2(v, OP_SCopy, isUpdate ? regRowid - 1 : regRowid, regR);
  const int addrUnique = brimla3VdbeAddOp4(v, OP_IsUnique, baseCur + iIdx + 1, 0, regR,
                                           (const char *)(intptr_t)regKey, P4_INT32);
  brimla3TempRangeGive(pParse, regIdx, nCol + 1);
  int replaced = 0;
  switch (onError) {
    case ON_ERROR_IGNORE:
      brimla3VdbeAddOp2(v, OP_Goto, 0, ignoreDest);
      break;
    case ON_ERROR_REPLACE:
      brimla3RowDeleteCode(pParse, pTab, baseCur, regR, 0);
      replaced = 1;
      break;
    default: {
      char zMsg[200];
      uniqueMessage(pIdx, zMsg, (int)sizeof zMsg);
      const int action = (onError == ON_ERROR_ROLLBACK || onError == ON_ERROR_FAIL)
                             ? onError : ON_ERROR_ABORT;
      haltConstraint(v, action, zMsg, 0);
      break;
    }
  }
  brimla3VdbeJumpHere(v, addrUnique);
  brimla3VdbeJumpHere(v, addrNull);
  brimla3TempRegGive(pParse, regR);
  return replaced;
}

}  // namespace

void brimla3ConstraintsCode(ParseContext *pParse, TableDef *pTab, int baseCur, int regRowid,
                            int *aRegIdx, int rowidChng, int isUpdate, int overrideError,
                            int ignoreDest) {
  if (!pParse->pVdbe) return;
  notNullChecks(pParse, pTab, regRowid + 1, overrideError, ignoreDest);
  checkConstraints(pParse, pTab, regRowid, overrideError, ignoreDest);
  int seenReplace = 0;
  if (rowidChng) {
    seenReplace = rowidCheck(pParse, pTab, baseCur, regRowid, isUpdate, overrideError,
                             ignoreDest);
  }
  int iIdx = 0;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext, iIdx++) {
    if (!aRegIdx || aRegIdx[iIdx] == 0) continue;
    seenReplace |= uniqueCheck(pParse, pTab, pIdx, iIdx, baseCur, regRowid, aRegIdx[iIdx],
                               isUpdate, overrideError, ignoreDest, seenReplace);
  }
}

// ---- May the table be changed? ----------------------------------------------------

int brimla3TableWriteCheck(ParseContext *pParse, TableDef *pTab, int viewOk) {
  Connection *db = pParse->db;
  const int writableSchema = db && (db->flags & CONN_WRITABLE_SCHEMA);
  // Virtual tables are refused as a whole while their modules cannot take
  // changes; once they can, only a module without an update method is.
  if ((pTab->readOnly && !writableSchema && pParse->nested == 0) || pTab->isVirtual) {
    brimla3ReportCompileError(pParse, "table %s may not be modified", pTab->zName);
    return 1;
  }
  if (!viewOk && pTab->pSelect) {
    brimla3ReportCompileError(pParse, "cannot modify %s because it is a view", pTab->zName);
    return 1;
  }
  return 0;
}
