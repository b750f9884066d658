// The in-memory schema catalogue: creating and emptying a SchemaCatalog,
// finding tables, indices and databases by name, taking objects out of a
// catalogue, and discarding whole schemas.
//
// Ownership: a catalogue owns its TableDefs (one reference each, held by the
// table hash) and, through them, their IndexDefs and ForeignKeyDefs. The
// index hash and the foreign-key hash only point into those. Triggers are
// owned by the trigger hash.
#include <cstring>

#include "api/btree_guard.h"
#include "api/api.h"
#include "btree/btree.h"
#include "compile/build.h"
#include "compile/schema.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vtab/vtab.h"

// ---- Catalogue records -------------------------------------------------------

// A zero-filled record (as the B-tree hands it out) becomes an empty
// catalogue. The table hash's key class says whether that happened.
static void schemaInitRecord(SchemaCatalog *p) {
  if (p->tableHash.keyClass != 0) return;
  brimla3HashInit(&p->tableHash, HASH_STRING, 0);
  brimla3HashInit(&p->indexHash, HASH_STRING, 0);
  brimla3HashInit(&p->triggerHash, HASH_STRING, 0);
  // Foreign-key chains change their head: the key must not point into one.
  brimla3HashInit(&p->fkeyHash, HASH_STRING, 1);
  p->enc = BRIMLA_UTF8;
}

SchemaCatalog *brimla3SchemaGet(Connection *db, Btree *pBt) {
  SchemaCatalog *p;
  if (pBt) {
    p = (SchemaCatalog *)btree_schema(pBt, (int)sizeof(SchemaCatalog), brimla3SchemaClear);
  } else {
    p = (SchemaCatalog *)brimla3MallocZero((int)sizeof(SchemaCatalog));
  }
  if (p == nullptr) {
    if (db) db->mallocFailed = 1;
    return nullptr;
  }
  schemaInitRecord(p);
  return p;
}

void brimla3SchemaClear(void *pArg) {
  SchemaCatalog *p = (SchemaCatalog *)pArg;
  if (p == nullptr || p->tableHash.keyClass == 0) return;
  // Indices are freed with their tables: empty the index hash first so that
  // freeing a table finds nothing to unlink.
  brimla3HashClear(&p->indexHash);
  for (HashElem *e = brimla3HashFirst(&p->triggerHash); e; e = brimla3HashNext(e)) {
    brimla3TriggerDefFree(nullptr, (TriggerDef *)brimla3HashData(e));
  }
  brimla3HashClear(&p->triggerHash);
  brimla3HashClear(&p->fkeyHash);
  HashTable temp = p->tableHash;
  brimla3HashInit(&p->tableHash, HASH_STRING, 0);
  for (HashElem *e = brimla3HashFirst(&temp); e; e = brimla3HashNext(e)) {
    TableDef *pTab = (TableDef *)brimla3HashData(e);
    // The foreign keys were chained in the hash just emptied.
    for (ForeignKeyDef *pFKey = pTab->pFKey; pFKey; pFKey = pFKey->pNextFrom) {
      pFKey->pNextTo = nullptr;
    }
    brimla3TableDefFree(nullptr, pTab);
  }
  brimla3HashClear(&temp);
  p->pSeqTab = nullptr;
  p->flags &= ~(SCHEMA_LOADED | SCHEMA_UNRESET_VIEWS | SCHEMA_EMPTY | SCHEMA_TRIGGERS_LEFT_OUT);
}

void brimla3SchemaFree(SchemaCatalog *p) {
  if (p == nullptr) return;
  brimla3SchemaClear(p);
  brimla3_free(p);
}

// ---- Objects ---------------------------------------------------------------------

void brimla3IndexDefFree(IndexDef *p) {
  if (p == nullptr) return;
  brimla3_free(p->zColAff);
  brimla3_free(p);
}

void brimla3ColumnDefaultFree(Connection *db, ExprNode *pDflt) {
  if (pDflt == nullptr) return;
  if (pDflt->span.dyn) brimla3_free((void *)pDflt->span.z);
  brimla3ExprFree(db, pDflt);
}

void brimla3ColumnDefClear(Connection *db, ColumnDef *pCol) {
  brimla3_free(pCol->zName);
  brimla3ColumnDefaultFree(db, pCol->pDflt);
  brimla3_free(pCol->zType);
  brimla3_free(pCol->zColl);
  pCol->zName = pCol->zType = pCol->zColl = nullptr;
  pCol->pDflt = nullptr;
}

// Takes one foreign key out of the chain of its referenced name.
static void fkeyUnchain(SchemaCatalog *pSchema, ForeignKeyDef *pFKey) {
  if (pSchema == nullptr) return;
  const char *zTo = pFKey->zTo;
  int nTo = (int)strlen(zTo);
  ForeignKeyDef *pHead = (ForeignKeyDef *)brimla3HashFind(&pSchema->fkeyHash, zTo, nTo);
  if (pHead == pFKey) {
    // Removing the key (null data) never allocates; replacing never fails.
    brimla3HashInsert(&pSchema->fkeyHash, zTo, nTo, pFKey->pNextTo);
  } else {
    for (ForeignKeyDef *p = pHead; p; p = p->pNextTo) {
      if (p->pNextTo == pFKey) {
        p->pNextTo = pFKey->pNextTo;
        break;
      }
    }
  }
  pFKey->pNextTo = nullptr;
}

void brimla3ForeignKeyFreeAll(ForeignKeyDef *p) {
  while (p) {
    ForeignKeyDef *pNext = p->pNextFrom;
    brimla3_free(p);  // zTo and the column names live in the same block
    p = pNext;
  }
}

void brimla3TableDefFree(Connection *db, TableDef *p) {
  if (p == nullptr || --p->nRef > 0) return;
  brimla3VtabClear(db, p);
  for (IndexDef *pIdx = p->pIndex, *pNext; pIdx; pIdx = pNext) {
    pNext = pIdx->pNext;
    if (pIdx->pSchema) {
      HashTable *pHash = &pIdx->pSchema->indexHash;
      int nName = (int)strlen(pIdx->zName);
      if (brimla3HashFind(pHash, pIdx->zName, nName) == pIdx) {
        brimla3HashInsert(pHash, pIdx->zName, nName, nullptr);
      }
    }
    brimla3IndexDefFree(pIdx);
  }
  for (ForeignKeyDef *pFKey = p->pFKey; pFKey; pFKey = pFKey->pNextFrom) {
    fkeyUnchain(p->pSchema, pFKey);
  }
  brimla3ForeignKeyFreeAll(p->pFKey);
  for (int i = 0; i < p->nCol; i++) brimla3ColumnDefClear(db, &p->aCol[i]);
  brimla3_free(p->aCol);
  brimla3_free(p->zName);
  brimla3_free(p->zColAff);
  brimla3SelectStmtFree(db, p->pSelect);
  brimla3ExprFree(db, p->pCheck);
  for (int i = 0; i < p->nModuleArg; i++) brimla3_free(p->azModuleArg[i]);
  brimla3_free(p->azModuleArg);
  brimla3_free(p);
}

// ---- Lookup ------------------------------------------------------------------------

// Slot search order without a qualifier: temp, main, then the attached ones.
static inline int lookupSlot(int k) { return k < 2 ? (k ^ 1) : k; }

// The first object named zName in the given hash of each catalogue, in
// lookup order (only database zDb when given).
static void *schemaObjectFind(Connection *db, const char *zName, const char *zDb,
                              HashTable SchemaCatalog::*pHash) {
  int nName = (int)strlen(zName);
  for (int k = 0; k < db->dbCount; k++) {
    DbSlot *pSlot = &db->dbSlots[lookupSlot(k)];
    if (zDb && (pSlot->zName == nullptr || brimla3StrICmp(zDb, pSlot->zName) != 0)) continue;
    if (pSlot->pSchema == nullptr) continue;
    void *p = brimla3HashFind(&(pSlot->pSchema->*pHash), zName, nName);
    if (p) return p;
  }
  return nullptr;
}

TableDef *brimla3TableFind(Connection *db, const char *zName, const char *zDb) {
  return (TableDef *)schemaObjectFind(db, zName, zDb, &SchemaCatalog::tableHash);
}

IndexDef *brimla3IndexFind(Connection *db, const char *zName, const char *zDb) {
  return (IndexDef *)schemaObjectFind(db, zName, zDb, &SchemaCatalog::indexHash);
}

int brimla3DbFindName(Connection *db, const char *zName, int n) {
  if (zName == nullptr) return -1;
  for (int i = db->dbCount - 1; i >= 0; i--) {
    const char *z = db->dbSlots[i].zName;
    if (z && (int)strlen(z) == n && brimla3StrNICmp(z, zName, n) == 0) return i;
  }
  return -1;
}

int brimla3DbFind(Connection *db, const Token *pName) {
  char *zName = brimla3TokenToName(db, pName);
  if (zName == nullptr) return -1;
  int i = brimla3DbFindName(db, zName, (int)strlen(zName));
  brimla3_free(zName);
  return i;
}

int brimla3TwoPartName(ParseContext *pParse, const Token *pName1, const Token *pName2,
                       const Token **ppUnqual) {
  Connection *db = pParse->db;
  if (pName2 && pName2->n > 0) {
    int iDb = brimla3DbFind(db, pName1);
    if (iDb < 0) {
      brimla3ReportCompileError(pParse, "unknown database %T", pName1);
      return -1;
    }
    *ppUnqual = pName2;
    return iDb;
  }
  *ppUnqual = pName1;
  return db->loadingSchema ? db->initDb : 0;
}

int brimla3CheckObjectName(ParseContext *pParse, const char *zName) {
  Connection *db = pParse->db;
  if (!db->loadingSchema && !pParse->nested && (db->flags & CONN_WRITABLE_SCHEMA) == 0 &&
      brimla3StrNICmp(zName, "brimla_", 7) == 0) {
    brimla3ReportCompileError(pParse, "object name reserved for internal use: %s", zName);
    return BRIMLA_ERROR;
  }
  return BRIMLA_OK;
}

// ---- Changes -------------------------------------------------------------------------

void brimla3UnlinkAndDeleteTable(Connection *db, int iDb, const char *zName) {
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (pSchema == nullptr) return;
  TableDef *p =
      (TableDef *)brimla3HashInsert(&pSchema->tableHash, zName, (int)strlen(zName), nullptr);
  if (p) {
    if (pSchema->pSeqTab == p) pSchema->pSeqTab = nullptr;
    brimla3TableDefFree(db, p);
  }
  // A view's computed column list may describe the table just unlinked (an
  // ALTER TABLE reloads its table this way); views of any database, temp
  // views over main tables included, compute theirs again when next used.
  for (int i = 0; i < db->dbCount; i++) brimla3ViewResetAll(db, i);
  db->flags |= CONN_INTERN_CHANGES;
}

void brimla3UnlinkAndDeleteIndex(Connection *db, int iDb, const char *zName) {
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (pSchema == nullptr) return;
  IndexDef *pIdx =
      (IndexDef *)brimla3HashInsert(&pSchema->indexHash, zName, (int)strlen(zName), nullptr);
  if (pIdx) {
    TableDef *pTab = pIdx->pTable;
    if (pTab && pTab->pIndex == pIdx) {
      pTab->pIndex = pIdx->pNext;
    } else if (pTab) {
      for (IndexDef *p = pTab->pIndex; p; p = p->pNext) {
        if (p->pNext == pIdx) {
          p->pNext = pIdx->pNext;
          break;
        }
      }
    }
    brimla3IndexDefFree(pIdx);
  }
  db->flags |= CONN_INTERN_CHANGES;
}

void brimla3RootPageMoved(Connection *db, int iDb, int iFrom, int iTo) {
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (pSchema == nullptr) return;
  for (HashElem *e = brimla3HashFirst(&pSchema->tableHash); e; e = brimla3HashNext(e)) {
    TableDef *pTab = (TableDef *)brimla3HashData(e);
    if (pTab->tnum == iFrom) pTab->tnum = iTo;
  }
  for (HashElem *e = brimla3HashFirst(&pSchema->indexHash); e; e = brimla3HashNext(e)) {
    IndexDef *pIdx = (IndexDef *)brimla3HashData(e);
    if (pIdx->tnum == iFrom) pIdx->tnum = iTo;
  }
}

void brimla3ViewResetAll(Connection *db, int iDb) {
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (pSchema == nullptr || (pSchema->flags & SCHEMA_UNRESET_VIEWS) == 0) return;
  for (HashElem *e = brimla3HashFirst(&pSchema->tableHash); e; e = brimla3HashNext(e)) {
    TableDef *pTab = (TableDef *)brimla3HashData(e);
    if (pTab->pSelect == nullptr) continue;
    for (int i = 0; i < pTab->nCol; i++) brimla3ColumnDefClear(db, &pTab->aCol[i]);
    brimla3_free(pTab->aCol);
    pTab->aCol = nullptr;
    pTab->nCol = 0;
    brimla3_free(pTab->zColAff);
    pTab->zColAff = nullptr;
  }
  pSchema->flags &= ~SCHEMA_UNRESET_VIEWS;
}

void brimla3SchemaReset(Connection *db, int iDb) {
  {
    // A catalogue on a shared cache is also other connections' (perhaps
    // compiling in another thread): it is cleared under the files' mutexes.
    BtreeMutexGuard guard(db, iDb > 0 ? (uint32_t)1 << iDb : ~(uint32_t)0);
    for (int i = iDb; i < db->dbCount; i++) {
      DbSlot *pSlot = &db->dbSlots[i];
      if (pSlot->pSchema) brimla3SchemaClear(pSlot->pSchema);
      if (iDb > 0) break;
    }
  }
  db->flags &= ~CONN_INTERN_CHANGES;
  // Detached databases leave the list; the list returns to its built-in
  // storage once only main and temp remain.
  int j = 2;
  for (int i = 2; i < db->dbCount; i++) {
    DbSlot *pSlot = &db->dbSlots[i];
    if (pSlot->pBt == nullptr) {
      brimla3_free(pSlot->zName);
      pSlot->zName = nullptr;
      continue;
    }
    if (j < i) db->dbSlots[j] = db->dbSlots[i];
    j++;
  }
  for (int i = j; i < db->dbCount; i++) db->dbSlots[i] = DbSlot{};
  db->dbCount = j;
  if (db->dbCount <= 2 && db->dbSlots != db->aDbStatic) {
    memcpy(db->aDbStatic, db->dbSlots, 2 * sizeof(DbSlot));
    brimla3_free(db->dbSlots);
    db->dbSlots = db->aDbStatic;
  }
}

void brimla3SchemaCommit(Connection *db) { db->flags &= ~CONN_INTERN_CHANGES; }
