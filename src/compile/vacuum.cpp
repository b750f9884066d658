// VACUUM: rebuilding the main database.
//
// The rebuild attaches a private temporary database as "vacuum_db", gives
// it the main file's page size, reserve and auto-vacuum mode (or the mode a
// pending PRAGMA auto_vacuum asks for), recreates every table and index in
// it from the main schema's CREATE texts, copies the rows, the schema rows
// of views, triggers and virtual tables and four meta values, and finally
// copies the new file over the main one page by page inside the main file's
// write transaction. Until that copy the main file is only read, so a
// failure before it leaves the main database unchanged.
//
// The SQL-level transaction opened by "BEGIN EXCLUSIVE" is never committed:
// the B-trees are committed directly and auto-commit mode is restored by
// hand, so that nothing of the temporary database survives.
#include <cstdint>
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "btree/btree.h"
#include "compile/build.h"
#include "util/mem.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

void brimla3VacuumCompile(ParseContext *pParse) {
  Statement *v = brimla3ProgramGet(pParse);
  if (v) brimla3VdbeAddOp2(v, OP_Vacuum, 0, 0);
}

// Meta values carried over to the rebuilt file: (index, increment). The
// schema cookie grows so that other connections reread the schema.
static constexpr uint8_t kVacuumMetaCopy[][2] = {
    {BTREE_META_SCHEMA_COOKIE, 1},
    {BTREE_META_DEFAULT_CACHE, 0},
    {BTREE_META_TEXT_ENCODING, 0},
    {BTREE_META_USER_VERSION, 0},
};

// Runs one statement to its end. On failure the connection's message is
// copied into *pzErrMsg.
static int vacuumExec(Connection *db, char **pzErrMsg, const char *zSql) {
  brimla3_stmt *pStmt = nullptr;
  int rc = brimla3_prepare(db, zSql, -1, &pStmt, nullptr);
  if (rc == BRIMLA_OK && pStmt) {
    while (brimla3_step(pStmt) == BRIMLA_ROW) {
    }
    rc = brimla3_finalize(pStmt);
  }
  if (rc != BRIMLA_OK) {
    if (db->mallocFailed) rc = BRIMLA_NOMEM;
    brimla3SetString(pzErrMsg, nullptr, brimla3_errmsg(db), (char *)nullptr);
  }
  return rc;
}

// Runs zSql and executes, as a statement, every non-NULL text of the first
// column of its rows.
static int vacuumExecRows(Connection *db, char **pzErrMsg, const char *zSql) {
  brimla3_stmt *pStmt = nullptr;
  int rc = brimla3_prepare(db, zSql, -1, &pStmt, nullptr);
  if (rc != BRIMLA_OK || !pStmt) {
    if (rc != BRIMLA_OK) {
      if (db->mallocFailed) rc = BRIMLA_NOMEM;
      brimla3SetString(pzErrMsg, nullptr, brimla3_errmsg(db), (char *)nullptr);
    }
    return rc;
  }
  while (brimla3_step(pStmt) == BRIMLA_ROW) {
    const char *zRow = (const char *)brimla3_column_text(pStmt, 0);
    if (!zRow) continue;
    rc = vacuumExec(db, pzErrMsg, zRow);
    if (rc != BRIMLA_OK) {
      brimla3_finalize(pStmt);
      return rc;
    }
  }
  rc = brimla3_finalize(pStmt);
  if (rc != BRIMLA_OK) {
    if (db->mallocFailed) rc = BRIMLA_NOMEM;
    brimla3SetString(pzErrMsg, nullptr, brimla3_errmsg(db), (char *)nullptr);
  }
  return rc;
}

// The queries whose rows are the statements that rebuild the database, in
// order: the tables, the indices, the rows, the AUTOINCREMENT counters. The
// rows are read from main explicitly: a temp table of the same name would
// otherwise win the name lookup and replace the main table's rows.
static const char *const kVacuumRebuild[] = {
    "SELECT 'CREATE TABLE vacuum_db.' || substr(sql,14)   FROM brimla_master WHERE "
    "type='table' AND name!='brimla_sequence'   AND rootpage>0",
    "SELECT 'CREATE INDEX vacuum_db.' || substr(sql,14)  FROM brimla_master WHERE sql LIKE "
    "'CREATE INDEX %' ",
    "SELECT 'CREATE UNIQUE INDEX vacuum_db.' || substr(sql,21)   FROM brimla_master WHERE sql "
    "LIKE 'CREATE UNIQUE INDEX %'",
    "SELECT 'INSERT INTO vacuum_db.' || quote(name) || ' SELECT * FROM main.' || quote(name) || "
    "';'FROM brimla_master WHERE type = 'table' AND name!='brimla_sequence'   AND rootpage>0",
    "SELECT 'DELETE FROM vacuum_db.' || quote(name) || ';' FROM vacuum_db.brimla_master WHERE "
    "name='brimla_sequence' ",
    "SELECT 'INSERT INTO vacuum_db.' || quote(name) || ' SELECT * FROM main.' || quote(name) || ';' "
    "FROM vacuum_db.brimla_master WHERE name=='brimla_sequence';",
};

// Views, triggers and virtual tables have no rows: their schema rows are
// copied as they are.
static const char kVacuumCopySchemaRows[] =
    "INSERT INTO vacuum_db.brimla_master   SELECT type, name, tbl_name, rootpage, sql    FROM "
    "brimla_master   WHERE type='view' OR type='trigger'      OR (type='table' AND rootpage=0)";

// Steps after the attach: everything up to the copy over the main file.
static int vacuumRebuild(Connection *db, char **pzErrMsg, Btree *pMain, Btree *pTemp) {
  const int nRes = btree_get_reserve(pMain);
  int rc = btree_set_page_size(pTemp, btree_get_page_size(pMain), nRes);
  if (db->mallocFailed || rc == BRIMLA_NOMEM) return BRIMLA_NOMEM;
  if (btree_get_page_size(pTemp) != btree_get_page_size(pMain)) return BRIMLA_ERROR;
  rc = vacuumExec(db, pzErrMsg, "PRAGMA vacuum_db.synchronous=OFF");
  if (rc != BRIMLA_OK) return rc;
  btree_set_auto_vacuum(pTemp, db->nextAutovac >= 0 ? db->nextAutovac
                                                    : btree_get_auto_vacuum(pMain));
  rc = vacuumExec(db, pzErrMsg, "BEGIN EXCLUSIVE;");
  if (rc != BRIMLA_OK) return rc;
  for (const char *zSql : kVacuumRebuild) {
    rc = vacuumExecRows(db, pzErrMsg, zSql);
    if (rc != BRIMLA_OK) return rc;
  }
  rc = vacuumExec(db, pzErrMsg, kVacuumCopySchemaRows);
  if (rc != BRIMLA_OK) return rc;

  // An empty main database leaves no transaction behind the statements
  // above; the copy needs both files in write transactions.
  if (!btree_is_in_trans(pTemp)) rc = btree_begin(pTemp, 2);
  if (rc == BRIMLA_OK && !btree_is_in_trans(pMain)) rc = btree_begin(pMain, 2);
  for (const auto &meta : kVacuumMetaCopy) {
    if (rc != BRIMLA_OK) break;
    uint32_t value = 0;
    rc = btree_get_meta(pMain, meta[0], &value);
    if (rc == BRIMLA_OK) rc = btree_update_meta(pTemp, meta[0], value + meta[1]);
  }
  if (rc == BRIMLA_OK) rc = btree_copy_file(pMain, pTemp);
  if (rc == BRIMLA_OK) rc = btree_commit(pTemp);
  if (rc == BRIMLA_OK) rc = btree_commit(pMain);
  return rc;
}

// The slot of the vacuum database, found by its B-tree (the slot array may
// have moved since the attach).
static DbSlot *vacuumSlot(Connection *db, Btree *pTemp) {
  for (int i = 2; i < db->dbCount; i++) {
    if (db->dbSlots[i].pBt == pTemp) return &db->dbSlots[i];
  }
  return nullptr;
}

int brimla3RunVacuum(char **pzErrMsg, Connection *db) {
  if (!db->autoCommit) {
    brimla3SetString(pzErrMsg, nullptr, "cannot VACUUM from within a transaction",
                     (char *)nullptr);
    return BRIMLA_ERROR;
  }
  // Another statement of the connection in mid-run would have the files
  // rebuilt or unlocked under its cursors.
  if (db->activeStatements > 1) {
    brimla3SetString(pzErrMsg, nullptr, "cannot VACUUM - SQL statements in progress",
                     (char *)nullptr);
    return BRIMLA_ERROR;
  }
  const uint32_t savedFlags = db->flags;
  db->flags |= CONN_WRITABLE_SCHEMA | CONN_IGNORE_CHECKS;
  // The rebuild's own statements are not the application's to authorize:
  // one left out (an ignored ATTACH) would have it rebuild the wrong file.
  auto xSavedAuth = db->xAuth;
  db->xAuth = nullptr;
  Btree *pMain = db->dbSlots[0].pBt;
  Btree *pTemp = nullptr;

  int rc = vacuumExec(db, pzErrMsg, "ATTACH '' AS vacuum_db;");
  if (rc == BRIMLA_OK) {
    pTemp = db->dbSlots[db->dbCount - 1].pBt;
    rc = vacuumRebuild(db, pzErrMsg, pMain, pTemp);
  }

  // Whatever happened: back in auto-commit mode, the vacuum database gone
  // (closing it rolls back what it still holds), no other file left locked
  // by BEGIN EXCLUSIVE, and no schema cached from before the rebuild.
  db->autoCommit = 1;
  db->flags = savedFlags;
  db->xAuth = xSavedAuth;
  if (pTemp) {
    DbSlot *pSlot = vacuumSlot(db, pTemp);
    btree_close(pTemp);
    if (pSlot) {
      pSlot->pBt = nullptr;
      pSlot->pSchema = nullptr;
    }
  }
  for (int i = 0; i < db->dbCount; i++) {
    Btree *pBt = db->dbSlots[i].pBt;
    if (pBt && btree_is_in_read_trans(pBt)) btree_rollback(pBt);
  }
  brimla3SchemaReset(db, 0);
  brimla3VdbeExpireAll(db);
  if (rc == BRIMLA_OK) {
    brimla3_free(*pzErrMsg);
    *pzErrMsg = nullptr;
  }
  return rc;
}
