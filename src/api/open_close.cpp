// Opening and closing connections: the three open functions, close, the
// B-tree of a database slot, rolling back every database, file control on a
// database's file, and the small process-wide switches.
//
// A connection is one zero-filled Connection record plus its recursive
// mutex. Open leaves it *open*, or *sick* when something failed after the
// record existed (so the caller can read the message and must close it); an
// out-of-memory failure closes it again and hands back null. Close refuses
// while statements remain and otherwise frees everything the connection owns.
#include <cstring>
#include <new>

#include "api/api.h"
#include "btree/btree.h"
#include "func/func.h"
#include "os/os.h"
#include "pager/pager.h"
#include "util/hash.h"
#include "util/mem.h"
#include "util/mutex.h"
#include "vm/value.h"

// Names of the two built-in slots (never freed: only attached names are owned).
static char kMainDbName[] = "main";
static char kTempDbName[] = "temp";

// Default page-cache size of a database, in pages.
static constexpr int kDefaultCacheSize = 2000;

// The B-tree's busy callback: the connection's busy handler decides.
static int openBtreeBusy(void *pArg) { return invoke_busy_handler((Connection *)pArg); }

int open_btree_for_slot(Connection *db, const char *zFilename, int omitJournal, int nCache,
                        int vfsFlags, Btree **ppBtree) {
  *ppBtree = nullptr;
  int btFlags = omitJournal ? BTREE_OMIT_JOURNAL : 0;
  if (db->flags & CONN_NO_READLOCK) btFlags |= BTREE_NO_READLOCK;
  if (zFilename == nullptr && db->tempStore == 2) zFilename = ":memory:";
  if ((vfsFlags & OPEN_MAIN_DB) && (zFilename == nullptr || zFilename[0] == 0)) {
    vfsFlags = (vfsFlags & ~OPEN_MAIN_DB) | OPEN_TEMP_DB;
  }
  int rc = btree_open(zFilename, db, ppBtree, btFlags, vfsFlags);
  if (rc == BRIMLA_OK) {
    btree_set_busy_handler(*ppBtree, openBtreeBusy, db);
    btree_set_cache_size(*ppBtree, nCache);
  }
  return rc;
}

void rollback_all(Connection *db) {
  int wasWriting = 0;
  for (int i = 0; i < db->dbCount; i++) {
    Btree *pBt = db->dbSlots[i].pBt;
    if (pBt == nullptr) continue;
    if (btree_is_in_trans(pBt)) wasWriting = 1;
    btree_rollback(pBt);
  }
  brimla3VtabRollbackAll(db);
  if (db->flags & CONN_INTERN_CHANGES) {
    brimla3ExpirePreparedStatements(db);
    brimla3SchemaReset(db, 0);
  }
  if (db->xRollbackCallback && (wasWriting || !db->autoCommit)) {
    db->xRollbackCallback(db->pRollbackArg);
  }
}

// Everything open does after the record and its mutex exist. REQUIRES: the
// mutex is held. Leaves the state word *open* or *sick*; the result is read
// back through brimla3_errcode.
static void openConnectionBody(Connection *db, const char *zFilename, int flags,
                               const char *zVfs) {
  db->flags |= CONN_SHORT_COLNAMES | CONN_LEGACY_FILE_FMT;
  db->errMask = 0xff;
  db->stateWord = CONNECTION_STATE_BUSY;
  db->dbCount = 2;
  db->dbSlots = db->aDbStatic;
  db->autoCommit = 1;
  db->nextAutovac = -1;
  brimla3HashInit(&db->functions, HASH_STRING, 0);
  brimla3HashInit(&db->collations, HASH_STRING, 0);
  brimla3HashInit(&db->modules, HASH_STRING, 0);

  db->pVfs = brimla3_vfs_find(zVfs);
  if (db->pVfs == nullptr) {
    db->stateWord = CONNECTION_STATE_SICK;
    record_error(db, BRIMLA_ERROR, "no such vfs: %s", zVfs ? zVfs : "(null)");
    return;
  }
  if (brimla3RegisterBuiltinCollations(db) != BRIMLA_OK) {
    db->stateWord = CONNECTION_STATE_SICK;
    return;
  }

  db->openFlags = flags;
  DbSlot *aDb = db->dbSlots;
  int rc = open_btree_for_slot(db, zFilename, 0, kDefaultCacheSize, flags | OPEN_MAIN_DB,
                               &aDb[0].pBt);
  if (rc != BRIMLA_OK) {
    if (rc == BRIMLA_IOERR_NOMEM) rc = BRIMLA_NOMEM;
    if (rc == BRIMLA_NOMEM) db->mallocFailed = 1;
    record_error(db, rc, nullptr);
    db->stateWord = CONNECTION_STATE_SICK;
    return;
  }
  aDb[0].pSchema = brimla3SchemaGet(db, aDb[0].pBt);
  aDb[1].pSchema = brimla3SchemaGet(db, nullptr);
  aDb[0].zName = kMainDbName;
  aDb[0].safetyLevel = 3;
  aDb[1].zName = kTempDbName;
  aDb[1].safetyLevel = 1;
  db->stateWord = CONNECTION_STATE_OPEN;
  if (db->mallocFailed) return;

  // Registration problems show up as mallocFailed or a recorded error; a
  // clean run drops any message the registrations left behind.
  record_error(db, BRIMLA_OK, nullptr);
  brimla3RegisterBuiltinFunctions(db);
  if (db->errCode == BRIMLA_OK) record_error(db, BRIMLA_OK, nullptr);
}

static int openConnection(const char *zFilename, Connection **ppDb, int flags, const char *zVfs) {
  *ppDb = nullptr;
  void *pMem = brimla3MallocZero((int)sizeof(Connection));
  if (pMem == nullptr) return BRIMLA_NOMEM;
  Connection *db = new (pMem) Connection();
  db->mutex = brimla3MutexAlloc(MUTEX_RECURSIVE);
  if (db->mutex == nullptr) {
    brimla3_free(db);
    return BRIMLA_NOMEM;
  }
  brimla3MutexEnter(db->mutex);
  openConnectionBody(db, zFilename, flags, zVfs);
  brimla3MutexLeave(db->mutex);
  int rc = brimla3_errcode(db);
  if (rc == BRIMLA_NOMEM) {
    brimla3_close(db);
    return BRIMLA_NOMEM;
  }
  *ppDb = db;
  return rc & 0xff;
}

extern "C" {

int brimla3_open(const char *zFilename, brimla3 **ppDb) {
  if (ppDb == nullptr) return BRIMLA_MISUSE;
  return openConnection(zFilename, ppDb, OPEN_READWRITE | OPEN_CREATE, nullptr);
}

int brimla3_open_v2(const char *zFilename, brimla3 **ppDb, int flags, const char *zVfs) {
  if (ppDb == nullptr) return BRIMLA_MISUSE;
  return openConnection(zFilename, ppDb, flags, zVfs);
}

int brimla3_open16(const void *zFilename, brimla3 **ppDb) {
  if (ppDb == nullptr) return BRIMLA_MISUSE;
  *ppDb = nullptr;
  char *zName8 = nullptr;
  if (zFilename) {
    zName8 = brimla3ApiUtf16ToUtf8(nullptr, zFilename);
    if (zName8 == nullptr) return BRIMLA_NOMEM;
  }
  int rc = openConnection(zName8, ppDb, OPEN_READWRITE | OPEN_CREATE, nullptr);
  brimla3_free(zName8);
  if (rc == BRIMLA_OK) {
    rc = brimla3_exec(*ppDb, "PRAGMA encoding = 'UTF-16'", nullptr, nullptr, nullptr);
    if (rc != BRIMLA_OK) {
      brimla3_close(*ppDb);
      *ppDb = nullptr;
    }
  }
  return rc;
}

int brimla3_close(brimla3 *db) {
  if (db == nullptr) return BRIMLA_OK;
  if (!brimla3SafetyCheckSickOrOk(db)) return BRIMLA_MISUSE;
  brimla3MutexEnter(db->mutex);
  brimla3SchemaReset(db, 0);
  brimla3VtabRollbackAll(db);
  if (db->statements) {
    record_error(db, BRIMLA_BUSY, "Unable to close due to unfinalised statements");
    brimla3MutexLeave(db->mutex);
    return BRIMLA_BUSY;
  }

  for (int i = 0; i < db->dbCount; i++) {
    DbSlot *pSlot = &db->dbSlots[i];
    if (pSlot->pBt) {
      btree_close(pSlot->pBt);
      pSlot->pBt = nullptr;
      if (i != 1) pSlot->pSchema = nullptr;
    }
  }
  brimla3SchemaReset(db, 0);
  // Attached slots that the schema reset did not remove (it removes only
  // detached ones): their names are owned copies.
  for (int i = 2; i < db->dbCount; i++) brimla3_free(db->dbSlots[i].zName);
  if (db->dbSlots != db->aDbStatic) brimla3_free(db->dbSlots);
  db->dbSlots = db->aDbStatic;
  db->dbCount = 2;

  brimla3FreeFunctions(db);
  brimla3FreeCollations(db);
  brimla3FreeModules(db);

  record_error(db, BRIMLA_OK, nullptr);
  brimla3ValueFree(db->errValue);
  db->errValue = nullptr;
  brimla3CloseExtensions(db);
  db->stateWord = CONNECTION_STATE_ERROR;
  brimla3SchemaFree(db->aDbStatic[1].pSchema);
  db->aDbStatic[1].pSchema = nullptr;
  brimla3MutexLeave(db->mutex);
  db->stateWord = CONNECTION_STATE_CLOSED;
  brimla3MutexFree(db->mutex);
  brimla3_free(db);
  return BRIMLA_OK;
}

int brimla3_file_control(brimla3 *db, const char *zDbName, int op, void *pArg) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  if (zDbName == nullptr) zDbName = kMainDbName;
  for (int i = 0; i < db->dbCount; i++) {
    DbSlot *pSlot = &db->dbSlots[i];
    if (pSlot->zName == nullptr || strcmp(pSlot->zName, zDbName) != 0) continue;
    if (pSlot->pBt == nullptr) break;
    OsFile *pFile = pager_file(btree_pager(pSlot->pBt));
    if (pFile == nullptr || pFile->pMethods == nullptr) break;
    return brimla3OsFileControl(pFile, op, pArg);
  }
  return BRIMLA_ERROR;
}

const char *brimla3_errstr(int rc) { return brimla3ErrStr(rc); }

int brimla3_extended_result_codes(brimla3 *db, int onoff) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  db->errMask = onoff ? (int)0xffffffff : 0xff;
  return BRIMLA_OK;
}

int brimla3_enable_shared_cache(int enable) { return btree_enable_shared_cache(enable); }

int brimla3_threadsafe(void) { return 1; }

}  // extern "C"
