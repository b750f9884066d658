// CREATE [UNIQUE] INDEX and the implicit indices of UNIQUE and PRIMARY KEY
// constraints, and the code that fills an index from its table's rows.
//
// An IndexDef is one allocation: the record, then the column numbers, the
// row estimates, the collation-name pointers, the sort-order bytes, the
// name, and the names of collations written with COLLATE in the column list
// (the other collation pointers refer to the table column's name, which
// lives as long as the table). Only the affinity string is separate.
//
// Outside schema loading, CREATE INDEX builds no lasting IndexDef: the
// program creates the B-tree, writes the schema row, fills the index and
// reloads the object from its schema row at run time. While loading (and
// for the implicit indices of a table under construction) the IndexDef is
// linked into its table at once.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "api/registry.h"
#include "vm/vdbe.h"

namespace {

constexpr const char *kBinaryName = "BINARY";

// What the statement says about one index column.
struct IndexColumnSpec {
  int iCol;               // table column
  const char *zCollIn;    // collation written after the column, or null
};

// A new IndexDef with room for everything it owns. Null when memory ran out.
IndexDef *indexAlloc(Connection *db, const char *zName, int nCol, int nCollText) {
  const int nName = (int)strlen(zName) + 1;
  const int nByte = (int)sizeof(IndexDef) + (int)sizeof(int) * nCol +
                    (int)sizeof(unsigned) * (nCol + 1) + (int)sizeof(char *) * nCol + nCol +
                    nName + nCollText;
  // The pointer array first after the record keeps every part aligned.
  uint8_t *p = (uint8_t *)brimla3DbMallocZero(db, nByte + 8);
  if (!p) return nullptr;
  IndexDef *pIdx = (IndexDef *)p;
  p += sizeof(IndexDef);
  pIdx->azColl = (char **)p;
  p += sizeof(char *) * nCol;
  pIdx->aiColumn = (int *)p;
  p += sizeof(int) * nCol;
  pIdx->aiRowEst = (unsigned *)p;
  p += sizeof(unsigned) * (nCol + 1);
  pIdx->aSortOrder = p;
  p += nCol;
  pIdx->zName = (char *)p;
  memcpy(pIdx->zName, zName, (size_t)nName);
  pIdx->nColumn = nCol;
  return pIdx;
}

// The same columns, orders and collations in the same order.
int sameIndexShape(const IndexDef *pA, const IndexDef *pB) {
  if (pA->nColumn != pB->nColumn) return 0;
  for (int k = 0; k < pA->nColumn; k++) {
    if (pA->aiColumn[k] != pB->aiColumn[k]) return 0;
    if (pA->aSortOrder[k] != pB->aSortOrder[k]) return 0;
    const char *z1 = pA->azColl[k], *z2 = pB->azColl[k];
    if (z1 != z2 && (!z1 || !z2 || brimla3StrICmp(z1, z2) != 0)) return 0;
  }
  return 1;
}

// Links pIndex into its table's list: at the front, except that a REPLACE
// index goes after every other kind (the constraint checks rely on it).
void linkIndex(TableDef *pTab, IndexDef *pIndex) {
  if (pIndex->onError != ON_ERROR_REPLACE || !pTab->pIndex ||
      pTab->pIndex->onError == ON_ERROR_REPLACE) {
    pIndex->pNext = pTab->pIndex;
    pTab->pIndex = pIndex;
    return;
  }
  IndexDef *pOther = pTab->pIndex;
  while (pOther->pNext && pOther->pNext->onError != ON_ERROR_REPLACE) pOther = pOther->pNext;
  pIndex->pNext = pOther->pNext;
  pOther->pNext = pIndex;
}

// The table an explicit CREATE INDEX names, with *piDb its database (which
// may become the temp database). Null after an error.
TableDef *indexTable(ParseContext *pParse, const Token *pName1, const Token *pName2,
                     FromList *pTblName, const Token **ppName, int *piDb) {
  Connection *db = pParse->db;
  int iDb = brimla3TwoPartName(pParse, pName1, pName2, ppName);
  if (iDb < 0) return nullptr;
  FromItem *pItem = &pTblName->a[0];
  if (!db->loadingSchema && (!pName2 || pName2->n == 0)) {
    TableDef *pTab = brimla3TableFind(db, pItem->zName, pItem->zDatabase);
    if (pTab && db->dbCount > 1 && pTab->pSchema == db->dbSlots[1].pSchema) iDb = 1;
  }
  // The table must live in the index's database.
  const char *zDb = db->dbSlots[iDb].zName;
  if (iDb != 1 && pItem->zDatabase && brimla3StrICmp(pItem->zDatabase, zDb) != 0) {
    brimla3ReportCompileError(pParse, "%s %T cannot reference objects in database %s", "index",
                              *ppName, pItem->zDatabase);
    return nullptr;
  }
  TableDef *pTab = brimla3TableLocate(pParse, 0, pItem->zName, zDb);
  if (pTab && pTab->pSchema != db->dbSlots[iDb].pSchema) return nullptr;
  *piDb = iDb;
  return pTab;
}

// Emits the schema row and, for CREATE INDEX, the filling of the index and
// the reload of its definition.
void codeCreateIndex(ParseContext *pParse, IndexDef *pIndex, int iDb, const Token *pName,
                     int isUnique, const Token *pStart, const Token *pEnd) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  const int regRoot = ++pParse->nMem;
  brimla3BeginWrite(pParse, 1, iDb);
  brimla3VdbeAddOp2(v, OP_CreateIndex, iDb, regRoot);
  char *zStmt = nullptr;
  if (pStart && pEnd) {
    const int n = (int)(pEnd->z - pName->z) + (int)pEnd->n;
    zStmt = brimla3MPrintf(db, "CREATE%s INDEX %.*s", isUnique ? " UNIQUE" : "", n, pName->z);
    if (!zStmt) return;
  }
  brimla3NestedParse(pParse, "INSERT INTO %Q.%s VALUES('index',%Q,%Q,#%d,%Q);",
                     db->dbSlots[iDb].zName, brimla3SchemaTableName(iDb), pIndex->zName,
                     pIndex->pTable->zName, regRoot, zStmt);
  brimla3_free(zStmt);
  if (!pStart) return;  // an implicit index is read back with its table
  brimla3IndexRefill(pParse, pIndex, regRoot);
  brimla3ChangeCookie(pParse, iDb);
  brimla3VdbeAddOp4(v, OP_ParseSchema, iDb, 0, 0,
                    brimla3MPrintf(db, "name='%q'", pIndex->zName), P4_DYNAMIC);
  brimla3VdbeAddOp1(v, OP_Expire, 0);
}

}  // namespace

void brimla3IndexCreate(ParseContext *pParse, const Token *pName1, const Token *pName2,
                        FromList *pTblName, ExprList *pList, int onError, const Token *pStart,
                        const Token *pEnd, int sortOrder, int ifNotExists) {
  Connection *db = pParse->db;
  char *zName = nullptr;
  IndexDef *pIndex = nullptr;
  IndexColumnSpec *aSpec = nullptr;
  if (pParse->nErr || !db || db->mallocFailed || pParse->declareVtab) goto exit_create_index;
  {
    TableDef *pTab = nullptr;
    int iDb = 0;
    const Token *pName = nullptr;
    if (pTblName) {
      pTab = indexTable(pParse, pName1, pName2, pTblName, &pName, &iDb);
    } else {
      pTab = pParse->pNewTable;
      if (pTab) iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
    }
    if (!pTab || pParse->nErr) goto exit_create_index;
    if (pTab->readOnly) {
      brimla3ReportCompileError(pParse, "table %s may not be indexed", pTab->zName);
      goto exit_create_index;
    }
    if (pTab->pSelect) {
      brimla3ReportCompileError(pParse, "views may not be indexed");
      goto exit_create_index;
    }
    if (pTab->isVirtual) {
      brimla3ReportCompileError(pParse, "virtual tables may not be indexed");
      goto exit_create_index;
    }

    // ---- The name ----
    if (pName) {
      zName = brimla3TokenToName(db, pName);
      if (!zName || brimla3CheckObjectName(pParse, zName)) goto exit_create_index;
      if (!db->loadingSchema) {
        if (brimla3TableFind(db, zName, nullptr)) {
          brimla3ReportCompileError(pParse, "there is already a table named %s", zName);
          goto exit_create_index;
        }
        if (brimla3IndexFind(db, zName, db->dbSlots[iDb].zName)) {
          pParse->checkSchema = 1;  // the schema may be stale
          if (!ifNotExists) brimla3ReportCompileError(pParse, "index %s already exists", zName);
          goto exit_create_index;
        }
      }
    } else {
      int n = 1;
      for (IndexDef *p = pTab->pIndex; p; p = p->pNext) n++;
      zName = brimla3MPrintf(db, "brimla_autoindex_%s_%d", pTab->zName, n);
      if (!zName) goto exit_create_index;
    }
    const char *zDb = db->dbSlots[iDb].zName;
    if (brimla3AuthCheck(pParse, 18, brimla3SchemaTableName(iDb), nullptr, zDb) ||
        brimla3AuthCheck(pParse, iDb == 1 ? 3 : 1, zName, pTab->zName, zDb)) {
      goto exit_create_index;
    }

    // ---- The columns ----
    if (!pList) {
      // A column constraint: the column just added.
      if (pTab->nCol < 1) goto exit_create_index;
      pList = (ExprList *)brimla3DbMallocZero(db, (int)sizeof(ExprList));
      if (!pList) goto exit_create_index;
      pList->a = (ExprListItem *)brimla3DbMallocZero(db, (int)sizeof(ExprListItem));
      if (!pList->a) goto exit_create_index;
      pList->nAlloc = 1;
      pList->nExpr = 1;
      pList->a[0].zName = brimla3DbStrDup(db, pTab->aCol[pTab->nCol - 1].zName);
      pList->a[0].sortOrder = (uint8_t)sortOrder;
      if (!pList->a[0].zName) goto exit_create_index;
    }
    const int nCol = pList->nExpr;
    aSpec = (IndexColumnSpec *)brimla3DbMallocZero(db, (int)sizeof(IndexColumnSpec) * nCol);
    if (!aSpec) goto exit_create_index;
    int nCollText = 0;
    for (int i = 0; i < nCol; i++) {
      const ExprListItem *pItem = &pList->a[i];
      int j = 0;
      while (j < pTab->nCol && brimla3StrICmp(pItem->zName, pTab->aCol[j].zName) != 0) j++;
      if (j >= pTab->nCol) {
        brimla3ReportCompileError(pParse, "table %s has no column named %s", pTab->zName,
                                  pItem->zName);
        goto exit_create_index;
      }
      aSpec[i].iCol = j;
      // COLLATE after the column arrives as an expression carrying the
      // collating sequence (already checked when the statement was parsed).
      const ExprNode *pExpr = pItem->pExpr;
      if (pExpr && (pExpr->flags & EP_ExplicitCollation) && pExpr->pColl &&
          pExpr->pColl->zName) {
        aSpec[i].zCollIn = pExpr->pColl->zName;
        nCollText += (int)strlen(aSpec[i].zCollIn) + 1;
      }
    }
    pIndex = indexAlloc(db, zName, nCol, nCollText);
    if (!pIndex) goto exit_create_index;
    pIndex->pTable = pTab;
    pIndex->onError = (uint8_t)onError;
    pIndex->autoIndex = pName == nullptr;
    pIndex->pSchema = pTab->pSchema;
    char *zCollSpace = pIndex->zName + strlen(pIndex->zName) + 1;
    const int ascendingOnly = pTab->pSchema && pTab->pSchema->fileFormat < 4;
    for (int i = 0; i < nCol; i++) {
      const int j = aSpec[i].iCol;
      pIndex->aiColumn[i] = j;
      const char *zColl = pTab->aCol[j].zColl;
      if (aSpec[i].zCollIn) {
        const size_t n = strlen(aSpec[i].zCollIn) + 1;
        memcpy(zCollSpace, aSpec[i].zCollIn, n);
        zColl = zCollSpace;
        zCollSpace += n;
      }
      // One shared name object for the default, so that indices compare
      // their collations by pointer where that suffices.
      if (!zColl) zColl = kBinaryName;
      if (!db->loadingSchema && !brimla3CollSeqLocate(pParse, zColl, (int)strlen(zColl))) {
        goto exit_create_index;
      }
      pIndex->azColl[i] = (char *)zColl;
      pIndex->aSortOrder[i] = ascendingOnly ? 0 : pList->a[i].sortOrder;
    }
    brimla3IndexDefaultStats(pIndex);

    // ---- A constraint repeating an existing index adds nothing ----
    if (pTab == pParse->pNewTable) {
      for (IndexDef *pOther = pTab->pIndex; pOther; pOther = pOther->pNext) {
        if (!sameIndexShape(pOther, pIndex)) continue;
        if (pOther->onError != pIndex->onError) {
          if (pOther->onError != ON_ERROR_DEFAULT && pIndex->onError != ON_ERROR_DEFAULT) {
            brimla3ReportCompileError(pParse, "conflicting ON CONFLICT clauses specified");
          } else if (pOther->onError == ON_ERROR_DEFAULT) {
            pOther->onError = pIndex->onError;
          }
        }
        goto exit_create_index;
      }
    }

    if (db->loadingSchema) {
      IndexDef *pOld = (IndexDef *)brimla3HashInsert(&pIndex->pSchema->indexHash, pIndex->zName,
                                                     (int)strlen(pIndex->zName), pIndex);
      if (pOld) {
        // The insertion failed (memory): the hash gave the record back.
        db->mallocFailed = 1;
        goto exit_create_index;
      }
      if (pTblName) pIndex->tnum = db->initRoot;
      db->flags |= CONN_INTERN_CHANGES;
    } else {
      codeCreateIndex(pParse, pIndex, iDb, pName, onError != ON_ERROR_NONE, pStart, pEnd);
    }
    if (db->loadingSchema || !pTblName) {
      linkIndex(pTab, pIndex);
      pIndex = nullptr;  // the table owns it now
    }
  }

exit_create_index:
  if (pIndex) brimla3IndexDefFree(pIndex);
  brimla3_free(aSpec);
  brimla3_free(zName);
  brimla3ExprListFree(db, pList);
  brimla3FromListFree(db, pTblName);
}
