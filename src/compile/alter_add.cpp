// ALTER TABLE ... ADD COLUMN.
//
// The parser calls brimla3AlterAddColumnBegin with the table, then the
// column-definition reductions of CREATE TABLE, which add the new column to
// pParse->pNewTable, then brimla3AlterAddColumnEnd. pNewTable is a scratch
// copy of the table's column list that never enters a catalogue: it exists
// so that the CREATE TABLE code can check and record the new column (a
// duplicate name, its type, NOT NULL, DEFAULT, constraints) exactly as it
// would in a CREATE TABLE. The parse context frees it at its end.
//
// No row is rewritten. The table's CREATE text gets the definition inserted
// before its closing parenthesis (or before its table constraints), and rows
// stored earlier, which lack the field, read the column's DEFAULT: the
// Column instruction supplies its P4 value for a missing field.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/alter.h"
#include "compile/alter_int.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/schema.h"
#include "parse/parse.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// ---- Begin ---------------------------------------------------------------------

// The scratch copy of pTab: same name and columns, column texts and defaults
// cleared (the copy owns only its names), room for the column to come.
// Null when memory ran out (mallocFailed is set).
static TableDef *addColumnScratchTable(Connection *db, const TableDef *pTab) {
  TableDef *pNew = (TableDef *)brimla3DbMallocZero(db, (int)sizeof(TableDef));
  if (pNew == nullptr) return nullptr;
  pNew->nRef = 1;
  pNew->iPKey = -1;
  pNew->pSchema = pTab->pSchema;
  pNew->addColOffset = pTab->addColOffset;
  pNew->zName = brimla3DbStrDup(db, pTab->zName);
  // brimla3TableDefAddColumn grows the array whenever the count is a
  // multiple of 8, so the copy's array holds the count rounded up to one.
  const int nAlloc = ((pTab->nCol + 7) / 8) * 8;
  if (nAlloc > 0) {
    pNew->aCol = (ColumnDef *)brimla3DbMallocZero(db, nAlloc * (int)sizeof(ColumnDef));
  }
  if (pNew->zName == nullptr || (nAlloc > 0 && pNew->aCol == nullptr)) {
    brimla3TableDefFree(db, pNew);
    return nullptr;
  }
  for (int i = 0; i < pTab->nCol; i++) {
    ColumnDef *pCol = &pNew->aCol[i];
    *pCol = pTab->aCol[i];
    pCol->pDflt = nullptr;
    pCol->zType = nullptr;
    pCol->zColl = nullptr;
    pCol->zName = nullptr;
    pNew->nCol = i + 1;  // from here on the copy frees this column's name
    pCol->zName = brimla3DbStrDup(db, pTab->aCol[i].zName);
    if (pCol->zName == nullptr) {
      brimla3TableDefFree(db, pNew);
      return nullptr;
    }
  }
  return pNew;
}

void brimla3AlterAddColumnBegin(ParseContext *pParse, FromList *pSrc) {
  Connection *db = pParse->db;
  if (db->mallocFailed || pParse->nErr > 0 || pSrc == nullptr || pSrc->nSrc < 1) goto done;
  {
    TableDef *pTab = brimla3TableLocate(pParse, 0, pSrc->a[0].zName, pSrc->a[0].zDatabase);
    if (pTab == nullptr) goto done;
    if (pTab->isVirtual) {
      brimla3ReportCompileError(pParse, "virtual tables may not be altered");
      goto done;
    }
    if (pTab->pSelect) {
      brimla3ReportCompileError(pParse, "Cannot add a column to a view");
      goto done;
    }
    // The schema tables have no CREATE text of their own to extend; and the
    // engine's other tables keep the layout it expects.
    if (brimla3AlterIsInternalName(pTab->zName)) {
      brimla3ReportCompileError(pParse, "table %s may not be altered", pTab->zName);
      goto done;
    }
    TableDef *pNew = addColumnScratchTable(db, pTab);
    if (pNew == nullptr) {
      db->mallocFailed = 1;
      goto done;
    }
    brimla3TableDefFree(db, pParse->pNewTable);
    pParse->pNewTable = pNew;
    const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
    brimla3BeginWrite(pParse, 0, iDb);
    brimla3ChangeCookie(pParse, iDb);
  }
done:
  brimla3FromListFree(db, pSrc);
}

// ---- End -----------------------------------------------------------------------

// The checks of the new column; answers 0 when it may be added.
static int addColumnCheck(ParseContext *pParse, TableDef *pNew, const ColumnDef *pCol,
                          const ExprNode *pDflt) {
  Connection *db = pParse->db;
  if (pCol->isPrimKey) {
    brimla3ReportCompileError(pParse, "Cannot add a PRIMARY KEY column");
    return 1;
  }
  if (pNew->pIndex) {
    brimla3ReportCompileError(pParse, "Cannot add a UNIQUE column");
    return 1;
  }
  if (pCol->notNull && pDflt == nullptr) {
    brimla3ReportCompileError(pParse, "Cannot add a NOT NULL column with default value NULL");
    return 1;
  }
  if (pDflt) {
    // Old rows get the default without any program running, so it must fold
    // into a value here.
    Value *pVal = nullptr;
    if (brimla3ValueFromExpr(db, pDflt, BRIMLA_UTF8, AFF_NONE, &pVal) != BRIMLA_OK) {
      db->mallocFailed = 1;
      return 1;
    }
    if (pVal == nullptr) {
      brimla3ReportCompileError(pParse, "Cannot add a column with non-constant default");
      return 1;
    }
    brimla3ValueFree(pVal);
  }
  return 0;
}

// The definition's text without what follows its last real token (";",
// blanks, a trailing comment that would swallow the closing parenthesis of
// the CREATE text). Null when memory ran out.
static char *addColumnDefinitionText(Connection *db, const Token *pColDef) {
  char *zCol = brimla3DbStrNDup(db, pColDef->z, (int)pColDef->n);
  if (zCol == nullptr) return nullptr;
  const unsigned char *zEnd = (const unsigned char *)zCol;
  for (const unsigned char *z = zEnd; *z;) {
    int tokenClass = 0;
    int n = brimla3NextToken(z, &tokenClass);
    z += n;
    if (tokenClass != TK_WHITESPACE && tokenClass != TK_COMMENT &&
        tokenClass != TK_SEMICOLON) {
      zEnd = z;
    }
  }
  zCol[zEnd - (const unsigned char *)zCol] = 0;
  return zCol;
}

// Code that raises database iDb's file format number to at least minFormat.
static void addColumnMinimumFileFormat(ParseContext *pParse, int iDb, int minFormat) {
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  const int regFormat = ++pParse->nMem;
  const int regMin = ++pParse->nMem;
  brimla3VdbeAddOp3(v, OP_ReadCookie, iDb, regFormat, 1);
  brimla3VdbeAddOp2(v, OP_Integer, minFormat, regMin);
  const int addrSkip = brimla3VdbeAddOp3(v, OP_Ge, regMin, 0, regFormat);
  brimla3VdbeAddOp3(v, OP_SetCookie, iDb, 1, regMin);
  brimla3VdbeJumpHere(v, addrSkip);
}

void brimla3AlterAddColumnEnd(ParseContext *pParse, const Token *pColDef) {
  Connection *db = pParse->db;
  if (pParse->nErr > 0 || db->mallocFailed) return;
  TableDef *pNew = pParse->pNewTable;
  if (pNew == nullptr || pNew->nCol < 1 || pColDef == nullptr || pColDef->z == nullptr) return;
  const int iDb = brimla3SchemaDbIndex(db, pNew->pSchema);
  const char *zDb = db->dbSlots[iDb].zName;
  TableDef *pTab = brimla3TableFind(db, pNew->zName, zDb);
  if (pTab == nullptr) return;
  const ColumnDef *pCol = &pNew->aCol[pNew->nCol - 1];
  const ExprNode *pDflt = pCol->pDflt;
  if (pDflt && pDflt->op == TK_NULL) pDflt = nullptr;

  if (brimla3AuthCheck(pParse, BRIMLA_ALTER_TABLE_ACTION, zDb, pTab->zName, nullptr) !=
      BRIMLA_OK) {
    return;
  }
  if (addColumnCheck(pParse, pNew, pCol, pDflt) != 0) return;

  char *zCol = addColumnDefinitionText(db, pColDef);
  char *zTempWhere = nullptr;
  if (zCol) {
    const int offset = pNew->addColOffset;
    brimla3NestedParse(pParse,
                       "UPDATE %Q.%s SET sql = substr(sql,1,%d) || ', ' || %Q || "
                       "substr(sql,%d) WHERE type = 'table' AND name = %Q",
                       zDb, brimla3SchemaTableName(iDb), offset, zCol, offset + 1,
                       pNew->zName);
    brimla3_free(zCol);
    addColumnMinimumFileFormat(pParse, iDb, pDflt ? 3 : 2);
    zTempWhere = brimla3AlterTempTriggerCondition(pParse, pTab);
    if (!db->mallocFailed) brimla3AlterReloadCode(pParse, pTab, iDb, pNew->zName, zTempWhere);
  }
  brimla3_free(zTempWhere);
}
