// Loading a database's schema into memory: the schema table is read and every
// stored CREATE text is compiled again with the connection's loading flag
// set, which builds the catalogue objects without generating code.
//
// Also the read-back of changed schema rows (the ParseSchema instruction) and
// the cookie check that tells whether an in-memory schema is stale.
#include <cstdlib>
#include <cstring>

#include "api/api.h"
#include "btree/btree.h"
#include "compile/analyze.h"
#include "compile/build.h"
#include "compile/schema.h"
#include "util/mem.h"
#include "util/printf.h"

// The made-up definitions of the schema tables themselves.
static const char kMasterSchema[] =
    "CREATE TABLE brimla_master(\n  type text,\n  name text,\n  tbl_name text,\n"
    "  rootpage integer,\n  sql text\n)";
// Chosen for slot 1 alone; it has the same five columns as the other text, so one SELECT and one
// callback serve both.
static const char kTempMasterSchema[] =
    "CREATE TEMP TABLE brimla_temp_master(\n  type text,\n  name text,\n  tbl_name text,\n"
    "  rootpage integer,\n  sql text\n)";

// Page-cache size when the file does not say.
static constexpr int kDefaultCacheSize = 2000;
// Highest file format number this engine reads.
static constexpr uint32_t kMaxFileFormat = 4;
// The I/O error "out of memory" sub-code.
static constexpr int kIoErrNoMem = BRIMLA_IOERR | (12 << 8);

// Marks the load as corrupt through pData->rc. The message, with zExtra after " - " when it isn't
// empty, is written only if the caller gave a place for it and memory hasn't run out.
static void schemaCorrupt(SchemaInitData *pData, const char *zExtra) {
  Connection *db = pData->db;
  if (!db->mallocFailed && pData->pzErrMsg) {
    if (zExtra && zExtra[0]) {
      brimla3SetString(pData->pzErrMsg, nullptr, "malformed database schema", " - ", zExtra,
                       (char *)nullptr);
    } else {
      brimla3SetString(pData->pzErrMsg, nullptr, "malformed database schema", (char *)nullptr);
    }
  }
  pData->rc = BRIMLA_CORRUPT;
}

// Takes one row as name, root page, CREATE text. A non-zero return stops the running query; the
// cause is left in pData->rc for the caller to pick up.
int brimla3SchemaRowCallback(void *pInit, int nCol, char **azValue, char ** /*azColName*/) {
  SchemaInitData *pData = (SchemaInitData *)pInit;
  Connection *db = pData->db;
  int iDb = pData->iDb;
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (pSchema) pSchema->flags &= ~SCHEMA_EMPTY;
  if (db->mallocFailed) {
    schemaCorrupt(pData, nullptr);
    return BRIMLA_NOMEM;
  }
  if (azValue == nullptr || nCol < 3) return 0;  // the empty-result call
  if (azValue[1] == nullptr) {
    schemaCorrupt(pData, nullptr);
    return 1;
  }
  if (azValue[2] && azValue[2][0]) {
    // The nested compile learns its database and root page from these two connection fields, so
    // the old values are put back whether it succeeds or fails. A row ("t", "5", "CREATE TABLE
    // t(a)") runs with initRoot 5.
    int savedDb = db->initDb;
    int savedRoot = db->initRoot;
    db->initDb = iDb;
    db->initRoot = atoi(azValue[1]);
    char *zErrMsg = nullptr;
    int rc = brimla3_exec(db, azValue[2], nullptr, nullptr, &zErrMsg);
    db->initDb = savedDb;
    db->initRoot = savedRoot;
    if (rc != BRIMLA_OK) {
      pData->rc = rc;
      if (rc == BRIMLA_NOMEM) {
        db->mallocFailed = 1;
      } else if (rc != BRIMLA_INTERRUPT) {
        // This replaces the rc stored above: any failure other than exhausted memory or an
        // interrupt ends up as BRIMLA_CORRUPT, with the compiler's message as the extra text.
        schemaCorrupt(pData, zErrMsg);
      }
      brimla3_free(zErrMsg);
      return 1;
    }
    brimla3_free(zErrMsg);
  } else if (azValue[0] == nullptr) {
    // The scan goes on after this, since 0 is returned below; the error survives only in
    // pData->rc.
    schemaCorrupt(pData, nullptr);
  } else {
    // An index made for a UNIQUE or PRIMARY KEY constraint: its table's
    // CREATE text made it, this row gives its root page. An index of the
    // same name in another database may have been found instead; then its
    // root page is already set and nothing changes.
    IndexDef *pIdx = brimla3IndexFind(db, azValue[0], db->dbSlots[iDb].zName);
    if (pIdx && pIdx->tnum == 0) pIdx->tnum = atoi(azValue[1]);
  }
  return 0;
}

// Reads the header values of database iDb and its schema rows.
// REQUIRES: the loading flag is set.
static int schemaInitOne(Connection *db, int iDb, char **pzErrMsg) {
  DbSlot *pSlot = &db->dbSlots[iDb];
  SchemaCatalog *pSchema = pSlot->pSchema;
  if (pSchema == nullptr) return BRIMLA_NOMEM;
  const char *zMasterName = brimla3SchemaTableName(iDb);

  SchemaInitData initData = {db, iDb, pzErrMsg, BRIMLA_OK};
  // A made-up row describes the schema table itself, rooted at page 1. It must go in first,
  // because the SELECT further down needs that table in the catalogue.
  char *azArg[4] = {(char *)zMasterName, (char *)"1",
                    (char *)(iDb == 1 ? kTempMasterSchema : kMasterSchema), nullptr};
  brimla3SchemaRowCallback(&initData, 3, azArg, nullptr);
  if (initData.rc != BRIMLA_OK) return initData.rc;
  TableDef *pMaster = brimla3TableFind(db, zMasterName, pSlot->zName);
  if (pMaster) pMaster->readOnly = 1;

  Btree *pBt = pSlot->pBt;
  if (pBt == nullptr) {
    // A temp database with no btree yet has no stored rows, so it counts as loaded at once.
    if (iDb == 1) pSchema->flags |= SCHEMA_LOADED;
    return BRIMLA_OK;
  }

  // From here on, each way out must leave the btree again: the failed open does so itself, the
  // rest go through done.
  brimla3BtreeEnter(pBt);
  BtreeCursor *pCur = nullptr;
  int rc = btree_cursor_open(pBt, 1, 0, nullptr, nullptr, &pCur);
  if (rc != BRIMLA_OK && rc != BRIMLA_EMPTY) {
    brimla3SetString(pzErrMsg, nullptr, brimla3ErrStr(rc), (char *)nullptr);
    if (rc == BRIMLA_NOMEM || rc == kIoErrNoMem) db->mallocFailed = 1;
    brimla3BtreeLeave(pBt);
    return rc;
  }
  const bool isEmptyFile = rc == BRIMLA_EMPTY;
  // Entry i holds meta value i + 1. For an empty file all stay zero, which gives cookie 0, file
  // format 1 and the default cache size below.
  uint32_t meta[10] = {0};
  if (!isEmptyFile) {
    for (int i = 0; i < 10 && rc == BRIMLA_OK; i++) rc = btree_get_meta(pBt, i + 1, &meta[i]);
    if (rc != BRIMLA_OK) {
      brimla3SetString(pzErrMsg, nullptr, brimla3ErrStr(rc), (char *)nullptr);
      goto done;
    }
  }
  // Drops BRIMLA_EMPTY, which isn't an error here.
  rc = BRIMLA_OK;
  pSchema->schemaCookie = (int)meta[0];

  // Slot 0 sets the connection's encoding and the others must match it, so it has to be loaded
  // before them. A zero means none is recorded yet and is accepted for any slot.
  if (meta[4]) {
    if (iDb == 0) {
      brimla3SetTextEncoding(db, (uint8_t)meta[4]);
    } else if (meta[4] != db->enc) {
      brimla3SetString(pzErrMsg, nullptr,
                       "attached databases must use the same text encoding as main database",
                       (char *)nullptr);
      rc = BRIMLA_ERROR;
      goto done;
    }
  } else {
    // The made-up row above cleared this flag, so it is set again here; a real schema row would
    // clear it once more.
    pSchema->flags |= SCHEMA_EMPTY;
  }
  pSchema->enc = db->enc;

  {
    // Only the magnitude counts: -500 gives 500, and 0 gives 2000.
    int cacheSize = (int)meta[2];
    if (cacheSize < 0) cacheSize = -cacheSize;
    if (cacheSize == 0) cacheSize = kDefaultCacheSize;
    pSchema->cacheSize = cacheSize;
    btree_set_cache_size(pBt, cacheSize);
  }

  {
    // 0 is read as format 1, and 5 is refused. The limit also keeps the value within the uint8_t
    // field.
    uint32_t fileFormat = meta[1] ? meta[1] : 1;
    if (fileFormat > kMaxFileFormat) {
      brimla3SetString(pzErrMsg, nullptr, "unsupported file format", (char *)nullptr);
      rc = BRIMLA_ERROR;
      goto done;
    }
    pSchema->fileFormat = (uint8_t)fileFormat;
    if (iDb == 0 && fileFormat > 3) db->flags &= ~CONN_LEGACY_FILE_FMT;
  }

  if (!isEmptyFile) {
    // The column order must match azValue[0] to azValue[2] in the callback. %q doubles any quote
    // in the database name.
    char *zSql = brimla3MPrintf(db, "SELECT name, rootpage, sql FROM '%q'.%s", pSlot->zName,
                                zMasterName);
    if (zSql == nullptr) {
      rc = BRIMLA_NOMEM;
    } else {
      // The authorizer is switched off while the schema is read.
      auto xAuth = db->xAuth;
      db->xAuth = nullptr;
      rc = brimla3_exec(db, zSql, brimla3SchemaRowCallback, &initData, nullptr);
      db->xAuth = xAuth;
      // BRIMLA_ABORT only says that the callback stopped the query; the real cause is in
      // initData.rc. The next line covers a callback that recorded an error yet returned 0.
      if (rc == BRIMLA_ABORT) rc = initData.rc;
      if (rc == BRIMLA_OK) rc = initData.rc;
      brimla3_free(zSql);
    }
    // Keeps a more precise message already written by the callback.
    if (rc != BRIMLA_OK && pzErrMsg && *pzErrMsg == nullptr && !db->mallocFailed) {
      brimla3SetString(pzErrMsg, nullptr, brimla3_errmsg(db), (char *)nullptr);
    }
    if (rc == BRIMLA_OK) rc = brimla3AnalysisLoad(db, iDb);
  }

done:
  if (pCur) btree_cursor_close(pCur);
  brimla3BtreeLeave(pBt);
  if (db->mallocFailed) {
    rc = BRIMLA_NOMEM;
    brimla3SchemaReset(db, 0);
  }
  // In recovery mode an error that reaches this point becomes success, and whatever was read stays
  // usable. The slot's pSchema is fetched again because a reset may have come in between.
  if (rc == BRIMLA_OK || (db->flags & CONN_RECOVERY_MODE)) {
    if (db->dbSlots[iDb].pSchema) db->dbSlots[iDb].pSchema->flags |= SCHEMA_LOADED;
    rc = BRIMLA_OK;
  }
  if (rc == BRIMLA_NOMEM || rc == kIoErrNoMem) db->mallocFailed = 1;
  return rc;
}

static bool schemaIsLoaded(const DbSlot *pSlot) {
  return pSlot->pSchema && (pSlot->pSchema->flags & SCHEMA_LOADED);
}

// Loads each slot not yet loaded: main first, as it fixes the encoding, then the attached ones,
// and temp last. The flag test lets statements compiled during a load pass straight through
// instead of starting another.
int brimla3SchemaInit(Connection *db, char **pzErrMsg) {
  if (db->loadingSchema) return BRIMLA_OK;
  // Sampled before loading: if schema changes were already pending, they aren't committed along
  // with the load.
  const bool commitAfter = (db->flags & CONN_INTERN_CHANGES) == 0;
  db->loadingSchema = 1;
  int rc = BRIMLA_OK;
  for (int i = 0; rc == BRIMLA_OK && i < db->dbCount; i++) {
    if (i == 1 || schemaIsLoaded(&db->dbSlots[i])) continue;
    rc = schemaInitOne(db, i, pzErrMsg);
    if (rc != BRIMLA_OK) brimla3SchemaReset(db, i);
  }
  if (rc == BRIMLA_OK && db->dbCount > 1 && !schemaIsLoaded(&db->dbSlots[1])) {
    rc = schemaInitOne(db, 1, pzErrMsg);
    if (rc != BRIMLA_OK) brimla3SchemaReset(db, 1);
  }
  db->loadingSchema = 0;
  if (rc == BRIMLA_OK && commitAfter) brimla3SchemaCommit(db);
  return rc;
}

// zWhere is inserted as it stands, so it must be a complete SQL condition. Without force, a schema
// not in memory is left alone, since a later full load reads those rows anyway.
int brimla3SchemaParseRows(Connection *db, int iDb, const char *zWhere, int force,
                           char **pzErrMsg) {
  DbSlot *pSlot = &db->dbSlots[iDb];
  if (!force && !schemaIsLoaded(pSlot)) return BRIMLA_OK;
  char *zSql = brimla3MPrintf(db, "SELECT name, rootpage, sql FROM '%q'.%s WHERE %s",
                              pSlot->zName, brimla3SchemaTableName(iDb), zWhere);
  if (zSql == nullptr) return BRIMLA_NOMEM;
  SchemaInitData initData = {db, iDb, pzErrMsg, BRIMLA_OK};
  // Restored rather than cleared, as this may run inside another load.
  uint8_t wasLoading = db->loadingSchema;
  db->loadingSchema = 1;
  int rc = brimla3_exec(db, zSql, brimla3SchemaRowCallback, &initData, nullptr);
  db->loadingSchema = wasLoading;
  brimla3_free(zSql);
  if (rc == BRIMLA_ABORT || rc == BRIMLA_OK) rc = initData.rc;
  if (db->mallocFailed) rc = BRIMLA_NOMEM;
  return rc;
}

// Stops at the first slot whose stored cookie differs from the one kept by schemaInitOne, and
// answers BRIMLA_SCHEMA. The reset then makes way for a fresh load.
int brimla3SchemaCookiesCheck(Connection *db) {
  int rc = BRIMLA_OK;
  for (int i = 0; i < db->dbCount && rc == BRIMLA_OK; i++) {
    DbSlot *pSlot = &db->dbSlots[i];
    if (pSlot->pBt == nullptr || pSlot->pSchema == nullptr) continue;
    BtreeCursor *pCur = nullptr;
    int rcOpen = btree_cursor_open(pSlot->pBt, 1, 0, nullptr, nullptr, &pCur);
    uint32_t cookie = 0;
    if (rcOpen == BRIMLA_OK) {
      if (btree_get_meta(pSlot->pBt, BTREE_META_SCHEMA_COOKIE, &cookie) == BRIMLA_OK &&
          (int)cookie != pSlot->pSchema->schemaCookie) {
        rc = BRIMLA_SCHEMA;
      }
      btree_cursor_close(pCur);
    } else if (rcOpen == BRIMLA_EMPTY && pSlot->pSchema->schemaCookie != 0) {
      rc = BRIMLA_SCHEMA;
    }
  }
  if (rc == BRIMLA_SCHEMA) brimla3SchemaReset(db, 0);
  return rc;
}
