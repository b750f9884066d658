// CREATE TABLE: the TableDef under construction, its columns and
// constraints, and the code that writes its schema row.
//
// The parser calls brimla3TableDefBegin, then one call per column and
// constraint, then brimla3TableDefEnd. Outside schema loading, Begin emits a
// placeholder schema row (so the new table's row id and root page exist
// before anything else is written) and End fills it in with a nested UPDATE,
// bumps the schema cookie and has the new rows read back into memory at run
// time. While the schema loads, no code is generated: End puts the TableDef
// into its catalogue.
//
// Outside loading, the TableDef under construction never enters a catalogue
// and its root page is not known at compile time: its tnum field holds the
// register of the schema row's row id, and the root-page register follows it.
#include <cstring>

#include "api/api.h"
#include "compile/build.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/select.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "util/utf.h"
#include "vm/vdbe.h"

// Insert P5 bit: the key is larger than every key of the tree.
static constexpr uint8_t kInsertAppendHint = 0x08;

// Slot index of a catalogue (0 when not found: the main database).
static int tableSchemaToIndex(Connection *db, const SchemaCatalog *pSchema) {
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pSchema) return i;
  }
  return 0;
}

CollSeq *brimla3CollSeqLocate(ParseContext *pParse, const char *zName, int nName) {
  Connection *db = pParse->db;
  int isLoading = db->loadingSchema;
  CollSeq *pColl = brimla3CollSeqFind(db, db->enc, zName, nName, isLoading);
  if (!isLoading && (pColl == nullptr || pColl->xCmp == nullptr)) {
    pColl = brimla3CollSeqReady(db, pColl, zName, nName);
    if (pColl == nullptr) {
      if (nName < 0) nName = (int)strlen(zName);
      brimla3ReportCompileError(pParse, "no such collation sequence: %.*s", nName, zName);
    }
  }
  return pColl;
}

// ---- Begin ---------------------------------------------------------------------

// The placeholder schema row of a new table or view, and a new database's
// file format and text encoding.
static void tableCodeBegin(ParseContext *pParse, TableDef *pTab, int iDb, int isView) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  brimla3BeginWrite(pParse, 0, iDb);
  int regRowid = ++pParse->nMem;
  int regRoot = ++pParse->nMem;
  int regScratch = ++pParse->nMem;
  pTab->tnum = regRowid;

  brimla3VdbeAddOp3(v, OP_ReadCookie, iDb, regScratch, 1);
  int addrSkip = brimla3VdbeAddOp2(v, OP_If, regScratch, 0);
  int fileFormat = (db->flags & CONN_LEGACY_FILE_FMT) ? 1 : 4;
  brimla3VdbeAddOp2(v, OP_Integer, fileFormat, regScratch);
  brimla3VdbeAddOp3(v, OP_SetCookie, iDb, 1, regScratch);
  brimla3VdbeAddOp2(v, OP_Integer, db->enc, regScratch);
  brimla3VdbeAddOp3(v, OP_SetCookie, iDb, 4, regScratch);
  brimla3VdbeJumpHere(v, addrSkip);

  if (isView) {
    brimla3VdbeAddOp2(v, OP_Integer, 0, regRoot);
  } else {
    brimla3VdbeAddOp2(v, OP_CreateTable, iDb, regRoot);
  }
  brimla3OpenMaster(pParse, iDb);
  brimla3VdbeAddOp2(v, OP_NewRowid, 0, regRowid);
  brimla3VdbeAddOp2(v, OP_Null, 0, regScratch);
  brimla3VdbeAddOp3(v, OP_Insert, 0, regScratch, regRowid);
  brimla3VdbeChangeP5(v, kInsertAppendHint);
  brimla3VdbeAddOp0(v, OP_Close);
}

void brimla3TableDefBegin(ParseContext *pParse, const Token *pName1, const Token *pName2,
                          int isTemp, int isView, int isVirtual, int ifNotExists) {
  Connection *db = pParse->db;
  const Token *pName = nullptr;
  int iDb = brimla3TwoPartName(pParse, pName1, pName2, &pName);
  if (iDb < 0) return;
  if (isTemp && iDb > 1) {
    brimla3ReportCompileError(pParse, "temporary table name must be unqualified");
    return;
  }
  if (isTemp) iDb = 1;
  pParse->nameToken = *pName;
  char *zName = brimla3TokenToName(db, pName);
  if (zName == nullptr) return;
  if (brimla3CheckObjectName(pParse, zName) != BRIMLA_OK) {
    brimla3_free(zName);
    return;
  }
  if (db->loadingSchema && db->initDb == 1) isTemp = 1;
  // Authorization point: inserting into the schema table, then creating.
  if (brimla3AuthCheck(pParse, 18, brimla3SchemaTableName(iDb), nullptr,
                       db->dbSlots[iDb].zName) != BRIMLA_OK) {
    brimla3_free(zName);
    return;
  }
  // A virtual table is authorized by its own action once its module is known.
  const int createAction = isView ? (iDb == 1 ? 6 : 8) : (iDb == 1 ? 4 : 2);
  if (!isVirtual &&
      brimla3AuthCheck(pParse, createAction, zName, nullptr, db->dbSlots[iDb].zName) != BRIMLA_OK) {
    brimla3_free(zName);
    return;
  }

  if (!pParse->declareVtab) {
    if (brimla3ReadSchema(pParse) != BRIMLA_OK) {
      brimla3_free(zName);
      return;
    }
    if (brimla3TableFind(db, zName, db->dbSlots[iDb].zName)) {
      // The name may come from a schema another connection has changed
      // since: prepare then checks the cookies and compiles again.
      pParse->checkSchema = 1;
      if (!ifNotExists) brimla3ReportCompileError(pParse, "table %T already exists", pName);
      brimla3_free(zName);
      return;
    }
    if (brimla3IndexFind(db, zName, nullptr) && (iDb == 0 || !db->loadingSchema)) {
      pParse->checkSchema = 1;
      brimla3ReportCompileError(pParse, "there is already an index named %s", zName);
      brimla3_free(zName);
      return;
    }
  }

  TableDef *pTab = (TableDef *)brimla3DbMallocZero(db, (int)sizeof(TableDef));
  if (pTab == nullptr) {
    brimla3_free(zName);
    pParse->rc = BRIMLA_NOMEM;
    pParse->nErr++;
    return;
  }
  pTab->zName = zName;
  pTab->iPKey = -1;
  pTab->nRef = 1;
  pTab->pSchema = db->dbSlots[iDb].pSchema;
  brimla3TableDefFree(db, pParse->pNewTable);
  pParse->pNewTable = pTab;
  // A table named "brimla_sequence" becomes the sequence table when it
  // enters the catalogue (brimla3SchemaAddTable), not here: a table under
  // construction may still be freed.
  if (!db->loadingSchema) tableCodeBegin(pParse, pTab, iDb, isView || isVirtual);
}

// ---- Columns -------------------------------------------------------------------------

// The last column of the table under construction, or null.
static ColumnDef *tableLastColumn(ParseContext *pParse) {
  TableDef *p = pParse->pNewTable;
  if (p == nullptr || p->nCol < 1) return nullptr;
  return &p->aCol[p->nCol - 1];
}

void brimla3TableDefAddColumn(ParseContext *pParse, const Token *pName) {
  Connection *db = pParse->db;
  TableDef *p = pParse->pNewTable;
  if (p == nullptr) return;
  if (p->nCol >= MAX_COLUMNS) {
    brimla3ReportCompileError(pParse, "too many columns on %s", p->zName);
    return;
  }
  char *z = brimla3TokenToName(db, pName);
  if (z == nullptr) return;
  for (int i = 0; i < p->nCol; i++) {
    if (brimla3StrICmp(z, p->aCol[i].zName) == 0) {
      brimla3ReportCompileError(pParse, "duplicate column name: %s", z);
      brimla3_free(z);
      return;
    }
  }
  if ((p->nCol & 7) == 0) {
    int nBytes = (p->nCol + 8) * (int)sizeof(ColumnDef);
    ColumnDef *aNew = (ColumnDef *)brimla3DbRealloc(db, p->aCol, nBytes);
    if (aNew == nullptr) {
      brimla3_free(z);
      return;
    }
    p->aCol = aNew;
  }
  ColumnDef *pCol = &p->aCol[p->nCol];
  memset(pCol, 0, sizeof(*pCol));
  pCol->zName = z;
  pCol->affinity = 'b';
  p->nCol++;
}

void brimla3TableDefSetNotNull(ParseContext *pParse, int onError) {
  ColumnDef *pCol = tableLastColumn(pParse);
  if (pCol) pCol->notNull = (uint8_t)onError;
}

void brimla3TableDefSetColumnType(ParseContext *pParse, const Token *pType) {
  ColumnDef *pCol = tableLastColumn(pParse);
  if (pCol == nullptr) return;
  char *z = brimla3TokenToName(pParse->db, pType);
  if (z == nullptr) return;
  brimla3_free(pCol->zType);
  pCol->zType = z;
  pCol->affinity = brimla3AffinityOfTypeName(pType->z, (int)pType->n);
}

// "DEFAULT (expr)" hands over the expression inside the parentheses; the
// text as written includes them. [*pzFirst, *pzLast) grows over the
// enclosing pair when the statement text shows one.
static void tableDefaultParens(ParseContext *pParse, const char **pzFirst, const char **pzLast) {
  const char *zStart = pParse->zSqlStart;
  if (zStart == nullptr || *pzFirst <= zStart || *pzFirst > *pzLast) return;
  const char *zOpen = *pzFirst - 1;
  while (zOpen > zStart && brimla3Isspace((unsigned char)*zOpen)) zOpen--;
  if (*zOpen != '(') return;
  const char *zClose = *pzLast;
  while (*zClose && brimla3Isspace((unsigned char)*zClose)) zClose++;
  if (*zClose != ')') return;
  *pzFirst = zOpen;
  *pzLast = zClose + 1;
}

void brimla3TableDefSetDefault(ParseContext *pParse, ExprNode *pExpr) {
  Connection *db = pParse->db;
  ColumnDef *pCol = tableLastColumn(pParse);
  if (pCol && pExpr) {
    if (!brimla3ExprConstantTest(pExpr, CONST_TEST_OR_FUNCTION)) {
      brimla3ReportCompileError(pParse, "default value of column [%s] is not constant",
                                pCol->zName);
    } else {
      brimla3ColumnDefaultFree(db, pCol->pDflt);
      pCol->pDflt = brimla3ExprCopy(db, pExpr);
      // The copy keeps the text as written (a literal's span may be empty:
      // then its token is the text).
      // "DEFAULT -5" arrives as a negation of the literal, without text.
      const ExprNode *pSrc = pExpr;
      const char *zSign = "";
      if (pSrc->op == TK_NEGATE && !pSrc->span.z && !pSrc->token.z && pSrc->pLeft) {
        pSrc = pSrc->pLeft;
        zSign = "-";
      }
      const Token *pText = pSrc->span.z ? &pSrc->span : &pSrc->token;
      if (pCol->pDflt && pText->z) {
        const char *zFirst = pText->z;
        const char *zLast = pText->z + pText->n;
        tableDefaultParens(pParse, &zFirst, &zLast);
        char *zSpan = brimla3MPrintf(db, "%s%.*s", zSign, (int)(zLast - zFirst), zFirst);
        if (zSpan) {
          pCol->pDflt->span.z = zSpan;
          pCol->pDflt->span.n = (unsigned)strlen(zSpan);
          pCol->pDflt->span.dyn = 1;
        }
      }
    }
  }
  brimla3ExprFree(db, pExpr);
}

void brimla3TableDefSetPrimaryKey(ParseContext *pParse, ExprList *pList, int onError,
                                  int autoInc, int sortOrder) {
  Connection *db = pParse->db;
  TableDef *p = pParse->pNewTable;
  if (p == nullptr || pParse->nErr > 0) {
    brimla3ExprListFree(db, pList);
    return;
  }
  if (p->hasPrimKey) {
    brimla3ReportCompileError(pParse, "table \"%s\" has more than one primary key", p->zName);
    brimla3ExprListFree(db, pList);
    return;
  }
  p->hasPrimKey = 1;
  int iCol = -1;
  if (pList == nullptr) {
    iCol = p->nCol - 1;
    if (iCol >= 0) p->aCol[iCol].isPrimKey = 1;
  } else {
    for (int i = 0; i < pList->nExpr; i++) {
      const char *zKey = pList->a[i].zName;
      for (iCol = 0; iCol < p->nCol; iCol++) {
        if (zKey && brimla3StrICmp(zKey, p->aCol[iCol].zName) == 0) break;
      }
      if (iCol < p->nCol) p->aCol[iCol].isPrimKey = 1;
    }
    if (pList->nExpr > 1) iCol = -1;
    if (iCol >= p->nCol) iCol = -1;
    if (pList->nExpr == 1) sortOrder = pList->a[0].sortOrder;
  }
  const char *zType = iCol >= 0 ? p->aCol[iCol].zType : nullptr;
  if (zType && brimla3StrICmp(zType, "INTEGER") == 0 && sortOrder == 0) {
    p->iPKey = iCol;
    p->keyConf = (uint8_t)onError;
    p->autoInc = (uint8_t)autoInc;
    brimla3ExprListFree(db, pList);
  } else if (autoInc) {
    brimla3ReportCompileError(pParse,
                              "AUTOINCREMENT is only allowed on an INTEGER PRIMARY KEY");
    brimla3ExprListFree(db, pList);
  } else {
    // The index creator takes the list over.
    brimla3IndexCreate(pParse, nullptr, nullptr, nullptr, pList, onError, nullptr, nullptr,
                       sortOrder, 0);
  }
}

void brimla3TableDefAddCheck(ParseContext *pParse, ExprNode *pCheck) {
  Connection *db = pParse->db;
  TableDef *p = pParse->pNewTable;
  if (p && pCheck && !pParse->declareVtab) {
    p->pCheck = brimla3ExprJoinAnd(pParse, p->pCheck, brimla3ExprCopy(db, pCheck));
  }
  brimla3ExprFree(db, pCheck);
}

void brimla3TableDefAddForeignKey(ParseContext *pParse, ExprList *pFromCol, const Token *pTo,
                                  ExprList *pToCol, int actions) {
  Connection *db = pParse->db;
  TableDef *p = pParse->pNewTable;
  ForeignKeyDef *pFKey = nullptr;
  int nCol = 0;
  if (p == nullptr || pParse->nErr > 0 || pParse->declareVtab) goto done;
  if (pFromCol == nullptr) {
    if (p->nCol < 1) goto done;
    if (pToCol && pToCol->nExpr != 1) {
      brimla3ReportCompileError(pParse,
                                "foreign key on %s should reference only one column of table %T",
                                p->aCol[p->nCol - 1].zName, pTo);
      goto done;
    }
    nCol = 1;
  } else {
    if (pToCol && pToCol->nExpr != pFromCol->nExpr) {
      brimla3ReportCompileError(pParse, "number of columns in foreign key does not match the "
                                        "number of columns in the referenced table");
      goto done;
    }
    nCol = pFromCol->nExpr;
  }
  {
    // One block: the record, its column array, the referenced name and the
    // referenced column names.
    int nBytes = (int)sizeof(ForeignKeyDef) + nCol * (int)sizeof(ForeignKeyColumn) +
                 (int)pTo->n + 1;
    if (pToCol) {
      for (int i = 0; i < pToCol->nExpr; i++) {
        if (pToCol->a[i].zName) nBytes += (int)strlen(pToCol->a[i].zName) + 1;
      }
    }
    pFKey = (ForeignKeyDef *)brimla3DbMallocZero(db, nBytes);
    if (pFKey == nullptr) goto done;
    pFKey->pFrom = p;
    pFKey->aCol = (ForeignKeyColumn *)&pFKey[1];
    char *z = (char *)&pFKey->aCol[nCol];
    pFKey->zTo = z;
    memcpy(z, pTo->z, pTo->n);
    z[pTo->n] = 0;
    z += pTo->n + 1;
    pFKey->nCol = nCol;
    if (pFromCol == nullptr) {
      pFKey->aCol[0].iFrom = p->nCol - 1;
    } else {
      for (int i = 0; i < nCol; i++) {
        const char *zFrom = pFromCol->a[i].zName;
        int j;
        for (j = 0; j < p->nCol; j++) {
          if (zFrom && brimla3StrICmp(p->aCol[j].zName, zFrom) == 0) break;
        }
        if (j >= p->nCol) {
          brimla3ReportCompileError(pParse, "unknown column \"%s\" in foreign key definition",
                                    zFrom ? zFrom : "");
          brimla3_free(pFKey);
          pFKey = nullptr;
          goto done;
        }
        pFKey->aCol[i].iFrom = j;
      }
    }
    if (pToCol) {
      for (int i = 0; i < nCol; i++) {
        const char *zCol = pToCol->a[i].zName;
        if (zCol == nullptr) continue;
        int n = (int)strlen(zCol);
        memcpy(z, zCol, (size_t)n + 1);
        pFKey->aCol[i].zCol = z;
        z += n + 1;
      }
    }
    pFKey->isDeferred = 0;
    pFKey->deleteConf = (uint8_t)(actions & 0xff);
    pFKey->updateConf = (uint8_t)((actions >> 8) & 0xff);
    pFKey->insertConf = (uint8_t)((actions >> 16) & 0xff);
    pFKey->pNextFrom = p->pFKey;
    p->pFKey = pFKey;
  }
done:
  brimla3ExprListFree(db, pFromCol);
  brimla3ExprListFree(db, pToCol);
}

void brimla3TableDefSetFkDeferred(ParseContext *pParse, int isDeferred) {
  TableDef *p = pParse->pNewTable;
  if (p == nullptr || p->pFKey == nullptr) return;
  p->pFKey->isDeferred = (uint8_t)isDeferred;
}

void brimla3TableDefSetCollation(ParseContext *pParse, const Token *pName) {
  Connection *db = pParse->db;
  TableDef *p = pParse->pNewTable;
  if (p == nullptr || p->nCol < 1) return;
  int iCol = p->nCol - 1;
  char *zColl = brimla3TokenToName(db, pName);
  if (zColl == nullptr) return;
  if (brimla3CollSeqLocate(pParse, zColl, (int)strlen(zColl)) == nullptr) {
    brimla3_free(zColl);
    return;
  }
  brimla3_free(p->aCol[iCol].zColl);
  p->aCol[iCol].zColl = zColl;
  // An implicit index already made over this column (UNIQUE before COLLATE)
  // compares with the column's collation.
  for (IndexDef *pIdx = p->pIndex; pIdx; pIdx = pIdx->pNext) {
    if (pIdx->nColumn > 0 && pIdx->aiColumn[0] == iCol && pIdx->azColl) {
      pIdx->azColl[0] = zColl;
    }
  }
}

// ---- End -------------------------------------------------------------------------------

// Resolves the CHECK expression against the table's own row.
static int tableResolveCheck(ParseContext *pParse, TableDef *p) {
  FromItem item;
  memset(&item, 0, sizeof(item));
  item.zName = p->zName;
  item.pTab = p;
  item.iCursor = -1;
  FromList sSrc;
  memset(&sSrc, 0, sizeof(sSrc));
  sSrc.nSrc = 1;
  sSrc.nAlloc = 1;
  sSrc.a = &item;
  NameContext sNC;
  memset(&sNC, 0, sizeof(sNC));
  sNC.pParse = pParse;
  sNC.pSrcList = &sSrc;
  sNC.isCheck = 1;
  return brimla3ResolveExpr(&sNC, p->pCheck);
}

// Puts a table built while loading into its catalogue.
void brimla3SchemaAddTable(Connection *db, TableDef *p) {
  SchemaCatalog *pSchema = p->pSchema;
  if (pSchema == nullptr) return;
  TableDef *pOld =
      (TableDef *)brimla3HashInsert(&pSchema->tableHash, p->zName, (int)strlen(p->zName), p);
  if (pOld == p) {
    db->mallocFailed = 1;
    return;
  }
  // A name loaded twice (a damaged schema table): the newer row wins.
  if (pOld) {
    if (pSchema->pSeqTab == pOld) pSchema->pSeqTab = nullptr;
    brimla3TableDefFree(db, pOld);
  }
  if (strcmp(p->zName, "brimla_sequence") == 0) pSchema->pSeqTab = p;
  for (ForeignKeyDef *pFKey = p->pFKey; pFKey; pFKey = pFKey->pNextFrom) {
    void *pNext = brimla3HashInsert(&pSchema->fkeyHash, pFKey->zTo, (int)strlen(pFKey->zTo),
                                    pFKey);
    if (pNext == pFKey) {
      db->mallocFailed = 1;
      pNext = nullptr;
    }
    pFKey->pNextTo = (ForeignKeyDef *)pNext;
  }
}

// The schema row, cookie bump and read-back of a table or view being created.
static void tableCodeEnd(ParseContext *pParse, TableDef *p, int iDb, const Token *pEnd,
                         SelectStmt *pSelect) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  int regRowid = p->tnum;
  int regRoot = regRowid + 1;
  brimla3VdbeAddOp1(v, OP_Close, 0);
  const int isView = p->pSelect != nullptr;

  char *zStmt;
  if (pSelect) {
    brimla3VdbeAddOp3(v, OP_OpenWrite, 1, regRoot, iDb);
    brimla3VdbeChangeP5(v, 1);
    pParse->nTab = 2;
    SelectDest dest = {DEST_TABLE, 0, 1, 0};
    brimla3SelectCompile(pParse, pSelect, &dest, nullptr, 0, nullptr, nullptr);
    brimla3VdbeAddOp1(v, OP_Close, 1);
    if (pParse->nErr > 0) return;
    TableDef *pSelTab = brimla3ResultTableDef(pParse, nullptr, pSelect);
    if (pSelTab == nullptr) return;
    p->nCol = pSelTab->nCol;
    p->aCol = pSelTab->aCol;
    pSelTab->nCol = 0;
    pSelTab->aCol = nullptr;
    brimla3TableDefFree(db, pSelTab);
    zStmt = brimla3CreateTableText(db, p, iDb == 1);
  } else {
    int n = (int)(pEnd->z + pEnd->n - pParse->nameToken.z);
    zStmt = brimla3MPrintf(db, "CREATE %s %.*s", isView ? "VIEW" : "TABLE", n,
                           pParse->nameToken.z);
  }
  if (zStmt == nullptr) {
    db->mallocFailed = 1;
    return;
  }
  const char *zDb = db->dbSlots[iDb].zName;
  brimla3NestedParse(pParse,
                     "UPDATE %Q.%s SET type='%s', name=%Q, tbl_name=%Q, rootpage=#%d, sql=%Q "
                     "WHERE rowid=#%d",
                     zDb, brimla3SchemaTableName(iDb), isView ? "view" : "table", p->zName,
                     p->zName, regRoot, zStmt, regRowid);
  brimla3_free(zStmt);
  brimla3ChangeCookie(pParse, iDb);
  if (p->autoInc && p->pSchema && p->pSchema->pSeqTab == nullptr) {
    brimla3NestedParse(pParse, "CREATE TABLE %Q.brimla_sequence(name,seq)", zDb);
  }
  char *zWhere = brimla3MPrintf(db, "tbl_name='%q'", p->zName);
  if (zWhere == nullptr) {
    db->mallocFailed = 1;
    return;
  }
  brimla3VdbeAddOp4(v, OP_ParseSchema, iDb, 0, 0, zWhere, P4_DYNAMIC);
}

void brimla3TableDefEnd(ParseContext *pParse, const Token *pCons, const Token *pEnd,
                        SelectStmt *pSelect) {
  Connection *db = pParse->db;
  if ((pEnd == nullptr && pSelect == nullptr) || pParse->nErr > 0 || db->mallocFailed) return;
  TableDef *p = pParse->pNewTable;
  if (p == nullptr) return;
  int iDb = tableSchemaToIndex(db, p->pSchema);

  if (p->pCheck && tableResolveCheck(pParse, p) != 0) return;

  if (db->loadingSchema) {
    p->tnum = db->initRoot;
  } else {
    tableCodeEnd(pParse, p, iDb, pEnd, pSelect);
    return;
  }

  brimla3SchemaAddTable(db, p);
  if (db->mallocFailed) return;
  pParse->pNewTable = nullptr;
  db->flags |= CONN_INTERN_CHANGES;
  if (p->pSelect == nullptr && pEnd) {
    const Token *pStop = (pCons && pCons->z) ? pCons : pEnd;
    int nBytes = (int)(pStop->z - pParse->nameToken.z);
    p->addColOffset = 13 + brimla3Utf8CharLen(pParse->nameToken.z, nBytes);
  }
}
