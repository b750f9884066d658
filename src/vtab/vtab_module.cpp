// Module registration, the schema declaration of a module's constructor,
// construction (create and connect), destruction and the reference-counted
// lifecycle of instances.
//
// Ownership: a VtabModule belongs to db->modules until it is replaced or
// the connection closes; its method table and client data belong to the
// registrant. An instance belongs to its module; the engine holds counted
// references on it (the TableDef one, one per transaction-list entry, one
// during a write call) and the last release disconnects it.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/schema.h"
#include "parse/parse.h"
#include "util/ctype.h"
#include "util/hash.h"
#include "util/mem.h"
#include "util/mutex.h"
#include "util/printf.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

// ---- Registration -------------------------------------------------------------

int brimla3_create_module(brimla3 *db, const char *zName, const brimla3_module *pModule,
                          void *pClientData, void (*xDestroy)(void *)) {
  if (!brimla3SafetyCheckOk(db) || zName == nullptr) return BRIMLA_MISUSE;
  brimla3MutexEnter(db->mutex);
  const int nName = (int)strlen(zName);
  auto *pMod = (VtabModule *)brimla3DbMallocRaw(db, (int)sizeof(VtabModule) + nName + 1);
  if (pMod) {
    char *zCopy = (char *)&pMod[1];
    memcpy(zCopy, zName, (size_t)nName + 1);
    pMod->pModule = pModule;
    pMod->zName = zCopy;
    pMod->pAux = pClientData;
    pMod->xDestroy = xDestroy;
    auto *pOld = (VtabModule *)brimla3HashInsert(&db->modules, zCopy, nName, pMod);
    if (pOld == pMod) {
      db->mallocFailed = 1;
      brimla3_free(pMod);
    } else if (pOld) {
      if (pOld->xDestroy) pOld->xDestroy(pOld->pAux);
      brimla3_free(pOld);
    }
  }
  // Tables already in memory may refer to the replaced registration.
  brimla3SchemaReset(db, 0);
  const int rc = api_exit(db, BRIMLA_OK);
  brimla3MutexLeave(db->mutex);
  return rc;
}

// Closing a connection: every module's destructor runs once.
void brimla3FreeModules(Connection *db) {
  for (HashElem *e = brimla3HashFirst(&db->modules); e; e = brimla3HashNext(e)) {
    auto *pMod = (VtabModule *)brimla3HashData(e);
    if (pMod->xDestroy) pMod->xDestroy(pMod->pAux);
    brimla3_free(pMod);
  }
  brimla3HashClear(&db->modules);
}

// The transaction list is rolled back whenever the connection rolls back
// its files.
void brimla3VtabRollbackAll(Connection *db) { brimla3VtabRollback(db); }

static VtabModule *vtabFindModule(Connection *db, const TableDef *pTab) {
  if (pTab->nModuleArg < 1) return nullptr;
  return (VtabModule *)brimla3HashFind(&db->modules, pTab->azModuleArg[0], 0);
}

// ---- Instances ----------------------------------------------------------------

void brimla3VtabLock(brimla3_vtab *pVtab) { pVtab->nRef++; }

void brimla3VtabUnlock(Connection *db, brimla3_vtab *pVtab) {
  (void)db;
  if (--pVtab->nRef == 0) pVtab->pModule->disconnect(pVtab);
}

void brimla3VtabClear(Connection *db, TableDef *pTab) {
  if (!pTab->isVirtual || pTab->pVtab == nullptr) return;
  brimla3VtabUnlock(db, (brimla3_vtab *)pTab->pVtab);
  pTab->pVtab = nullptr;
}

int brimla3VtabHiddenType(char *zType) {
  const int nType = (int)strlen(zType);
  for (int j = 0; j + 6 <= nType; j++) {
    if (brimla3StrNICmp("hidden", &zType[j], 6) != 0) continue;
    if (j > 0 && zType[j - 1] != ' ') continue;
    if (zType[j + 6] != 0 && zType[j + 6] != ' ') continue;
    // Remove the word and one space after it; a trailing word takes the
    // space before it instead.
    const int nDel = 6 + (zType[j + 6] ? 1 : 0);
    memmove(&zType[j], &zType[j + nDel], (size_t)(nType - j - nDel) + 1);
    if (zType[j] == 0 && j > 0) zType[j - 1] = 0;
    return 1;
  }
  return 0;
}

// Runs the module's create or connect method for pTab. On failure *pzErr
// receives the message (engine allocator).
static int vtabCallConstructor(Connection *db, TableDef *pTab, VtabModule *pMod,
                               decltype(brimla3_module::create) xConstruct, char **pzErr) {
  TableDef *pSaved = db->pVtabDeclaring;
  db->pVtabDeclaring = pTab;
  brimla3_vtab *pVtab = nullptr;
  char *zModErr = nullptr;
  int rc = xConstruct(db, pMod->pAux, pTab->nModuleArg, (const char *const *)pTab->azModuleArg,
                      &pVtab, &zModErr);
  if (db->mallocFailed) rc = BRIMLA_NOMEM;
  const int declared = db->pVtabDeclaring == nullptr;
  db->pVtabDeclaring = pSaved;
  if (rc != BRIMLA_OK) {
    // An instance made before memory ran out is let go again.
    if (pVtab) pMod->pModule->disconnect(pVtab);
    *pzErr = zModErr ? brimla3MPrintf(db, "%s", zModErr)
                     : brimla3MPrintf(db, "vtable constructor failed: %s", pTab->zName);
    brimla3_free(zModErr);
    return rc;
  }
  brimla3_free(zModErr);
  if (pVtab == nullptr) {
    *pzErr = brimla3MPrintf(db, "vtable constructor failed: %s", pTab->zName);
    return BRIMLA_ERROR;
  }
  pVtab->pModule = pMod->pModule;
  pVtab->nRef = 1;
  if (!declared) {
    // A table without columns must not look connected: the instance goes.
    brimla3VtabUnlock(db, pVtab);
    *pzErr = brimla3MPrintf(db, "vtable constructor did not declare schema: %s", pTab->zName);
    return BRIMLA_ERROR;
  }
  pTab->pVtab = pVtab;
  pTab->pMod = pMod;
  for (int i = 0; i < pTab->nCol; i++) {
    char *zType = pTab->aCol[i].zType;
    if (zType && brimla3VtabHiddenType(zType)) pTab->aCol[i].isHidden = 1;
  }
  return BRIMLA_OK;
}

int brimla3VtabConnect(ParseContext *pParse, TableDef *pTab) {
  Connection *db = pParse->db;
  if (!pTab || !pTab->isVirtual || pTab->pVtab) return BRIMLA_OK;
  VtabModule *pMod = vtabFindModule(db, pTab);
  if (pMod == nullptr) {
    brimla3ReportCompileError(pParse, "no such module: %s",
                              pTab->nModuleArg > 0 ? pTab->azModuleArg[0] : "");
    return BRIMLA_ERROR;
  }
  char *zErr = nullptr;
  const int rc = vtabCallConstructor(db, pTab, pMod, pMod->pModule->connect, &zErr);
  if (rc != BRIMLA_OK) brimla3ReportCompileError(pParse, "%s", zErr ? zErr : "");
  brimla3_free(zErr);
  return rc;
}

int brimla3VtabCallCreate(Connection *db, int iDb, const char *zTab, char **pzErr) {
  TableDef *pTab = brimla3TableFind(db, zTab, db->dbSlots[iDb].zName);
  if (pTab == nullptr || !pTab->isVirtual) {
    *pzErr = brimla3MPrintf(db, "no such table: %s", zTab);
    return BRIMLA_ERROR;
  }
  VtabModule *pMod = vtabFindModule(db, pTab);
  if (pMod == nullptr) {
    *pzErr = brimla3MPrintf(db, "no such module: %s", pTab->azModuleArg[0]);
    return BRIMLA_ERROR;
  }
  int rc = vtabCallConstructor(db, pTab, pMod, pMod->pModule->create, pzErr);
  if (rc == BRIMLA_OK) rc = brimla3VtabBegin(db, (brimla3_vtab *)pTab->pVtab);
  return rc;
}

// Takes every transaction-list entry of pVtab out of the list, dropping its
// references without a commit or rollback: the instance is being destroyed.
static void vtabForgetInTransaction(Connection *db, brimla3_vtab *pVtab) {
  if (db->aVTrans == nullptr) return;
  int j = 0;
  for (int i = 0; i < db->nVTrans; i++) {
    if (db->aVTrans[i] == pVtab) {
      pVtab->nRef--;
    } else {
      db->aVTrans[j++] = db->aVTrans[i];
    }
  }
  db->nVTrans = j;
}

int brimla3VtabCallDestroy(Connection *db, int iDb, const char *zTab) {
  TableDef *pTab = brimla3TableFind(db, zTab, db->dbSlots[iDb].zName);
  if (pTab == nullptr || pTab->pVtab == nullptr) return BRIMLA_OK;
  auto *pVtab = (brimla3_vtab *)pTab->pVtab;
  vtabForgetInTransaction(db, pVtab);
  const int rc = pVtab->pModule->destroy(pVtab);
  if (rc == BRIMLA_OK) pTab->pVtab = nullptr;
  return rc;
}

// ---- Declaration --------------------------------------------------------------

int brimla3_declare_vtab(brimla3 *db, const char *zCreateTable) {
  if (!brimla3SafetyCheckOk(db) || zCreateTable == nullptr) return BRIMLA_MISUSE;
  brimla3MutexEnter(db->mutex);
  TableDef *pTab = db->pVtabDeclaring;
  if (pTab == nullptr) {
    record_error(db, BRIMLA_MISUSE, nullptr);
    brimla3MutexLeave(db->mutex);
    return BRIMLA_MISUSE;
  }
  ParseContext sParse;
  memset(&sParse, 0, sizeof(sParse));
  sParse.db = db;
  sParse.declareVtab = 1;
  char *zErr = nullptr;
  int rc = BRIMLA_OK;
  const int nErr = brimla3ParseSqlText(&sParse, zCreateTable, &zErr);
  TableDef *pNew = sParse.pNewTable;
  if (nErr == 0 && !db->mallocFailed && pNew && !pNew->pSelect && !pNew->isVirtual) {
    if (pTab->aCol == nullptr) {
      pTab->aCol = pNew->aCol;
      pTab->nCol = pNew->nCol;
      pNew->aCol = nullptr;
      pNew->nCol = 0;
    }
    db->pVtabDeclaring = nullptr;
    record_error(db, BRIMLA_OK, nullptr);
  } else {
    rc = db->mallocFailed ? BRIMLA_NOMEM : BRIMLA_ERROR;
    if (zErr) {
      record_error(db, rc, "%s", zErr);
    } else {
      record_error(db, rc, nullptr);
    }
  }
  brimla3_free(zErr);
  // The declaration compiled a throw-away program; only its table counts.
  if (sParse.pVdbe) brimla3VdbeDelete(sParse.pVdbe);
  brimla3TableDefFree(db, pNew);
  rc = api_exit(db, rc);
  brimla3MutexLeave(db->mutex);
  return rc;
}
