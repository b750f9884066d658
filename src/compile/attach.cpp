// ATTACH DATABASE and DETACH DATABASE.
//
// Both statements compile into one call of an internal SQL function, so the
// slot array of the connection changes while the statement runs, inside the
// interpreter, and errors travel back as the statement's error. Slots 0
// ("main") and 1 ("temp") are built in; attached databases follow them. The
// array lives in Connection::aDbStatic until the first ATTACH moves it to
// an allocation; the schema reset compacts detached slots away and moves
// the array back once only the built-in slots remain.
#include <cstring>

#include "api/api.h"
#include "api/btree_guard.h"
#include "api/connection.h"
#include "btree/btree.h"
#include "compile/attach.h"
#include "compile/build.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "os/os.h"
#include "pager/pager.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/vdbe.h"

// Page-cache size of a newly attached file, in pages.
static constexpr int kAttachCacheSize = 2000;
// Authorizer action codes.
static constexpr int kAuthAttach = 24;
static constexpr int kAuthDetach = 25;

// ---- Run time: the slot array ------------------------------------------------

// Appends one zeroed slot. Answers it, or null when memory ran out (the
// connection's mallocFailed is then set).
static DbSlot *attachSlotAppend(Connection *db) {
  DbSlot *aNew;
  if (db->dbSlots == db->aDbStatic) {
    aNew = (DbSlot *)brimla3DbMallocRaw(db, 3 * (int)sizeof(DbSlot));
    if (!aNew) return nullptr;
    memcpy(aNew, db->dbSlots, 2 * sizeof(DbSlot));
  } else {
    aNew = (DbSlot *)brimla3DbRealloc(db, db->dbSlots, (db->dbCount + 1) * (int)sizeof(DbSlot));
    if (!aNew) return nullptr;
  }
  db->dbSlots = aNew;
  DbSlot *pSlot = &aNew[db->dbCount++];
  *pSlot = DbSlot{};
  return pSlot;
}

// Loads the schema of every database with all B-trees entered.
static int attachLoadSchemas(Connection *db, char **pzErrMsg) {
  BtreeMutexGuard guard(db, ~(uint32_t)0);
  return brimla3SchemaInit(db, pzErrMsg);
}

// Steps 5 to 8 of an ATTACH: opens zFile into the new slot and loads every
// schema. On failure *pzErrMsg may hold the loader's message.
static int attachOpen(Connection *db, DbSlot *pSlot, const char *zFile, const char *zName,
                      char **pzErrMsg) {
  int rc = open_btree_for_slot(db, zFile, 0, kAttachCacheSize, db->openFlags | OPEN_MAIN_DB,
                               &pSlot->pBt);
  if (rc != BRIMLA_OK) return rc;
  pSlot->pSchema = brimla3SchemaGet(db, pSlot->pBt);
  if (!pSlot->pSchema) return BRIMLA_NOMEM;
  if ((pSlot->pSchema->flags & SCHEMA_LOADED) && pSlot->pSchema->enc != db->enc) {
    brimla3SetString(pzErrMsg, nullptr,
                     "attached databases must use the same text encoding as main database",
                     (char *)nullptr);
    return BRIMLA_ERROR;
  }
  pager_locking_mode(btree_pager(pSlot->pBt), db->dfltLockMode);
  pSlot->zName = brimla3DbStrDup(db, zName);
  if (!pSlot->zName) return BRIMLA_NOMEM;
  pSlot->safetyLevel = 3;
  // Temp triggers on tables of a database that was detached were left out
  // when temp was read without it. Every schema is read again, temp after
  // the new database, so that those on its tables take effect again. (Not
  // temp alone: the tables of other databases list the temp triggers on
  // them.) Statements compiled against the old objects are expired, as on
  // DETACH.
  SchemaCatalog *pTemp = db->dbSlots[1].pSchema;
  if (pTemp && (pTemp->flags & SCHEMA_TRIGGERS_LEFT_OUT)) {
    brimla3SchemaReset(db, 0);
    brimla3VdbeExpireAll(db);
  }
  return attachLoadSchemas(db, pzErrMsg);
}

// Undoes a failed attachOpen: the new (last) slot is closed and cleared, and
// the schema reset drops it from the array.
static void attachAbandon(Connection *db, DbSlot *pSlot) {
  if (pSlot->pBt) btree_close(pSlot->pBt);
  pSlot->pBt = nullptr;
  pSlot->pSchema = nullptr;
  brimla3SchemaReset(db, 0);
}

static const char *attachArgText(brimla3_value *pArg) {
  const char *z = (const char *)brimla3_value_text(pArg);
  return z ? z : "";
}

// brimla_attach(file, name, key): the key is accepted and ignored.
static void attachFunc(brimla3_context *ctx, int, brimla3_value **argv) {
  Connection *db = (Connection *)brimla3_user_data(ctx);
  const char *zFile = attachArgText(argv[0]);
  const char *zName = attachArgText(argv[1]);
  char zErr[128];
  zErr[0] = 0;

  if (db->dbCount >= MAX_ATTACHED + 2) {
    brimla3_snprintf(sizeof zErr, zErr, "too many attached databases - max %d", MAX_ATTACHED);
    brimla3_result_error(ctx, zErr, -1);
    return;
  }
  if (!db->autoCommit) {
    brimla3_result_error(ctx, "cannot ATTACH database within transaction", -1);
    return;
  }
  for (int i = 0; i < db->dbCount; i++) {
    const char *z = db->dbSlots[i].zName;
    if (z && brimla3StrICmp(z, zName) == 0) {
      brimla3_snprintf(sizeof zErr, zErr, "database %s is already in use", zName);
      brimla3_result_error(ctx, zErr, -1);
      return;
    }
  }
  DbSlot *pSlot = attachSlotAppend(db);
  if (!pSlot) return;  // mallocFailed is set: the step answers BRIMLA_NOMEM
  const int iNew = db->dbCount - 1;

  char *zLoadErr = nullptr;
  int rc = attachOpen(db, pSlot, zFile, zName, &zLoadErr);
  if (rc == BRIMLA_OK) return;
  // The loader's schema resets may have moved the array: find the slot anew.
  attachAbandon(db, &db->dbSlots[iNew]);
  if (rc == BRIMLA_NOMEM || rc == BRIMLA_IOERR_NOMEM) {
    db->mallocFailed = 1;
    brimla3_free(zLoadErr);
    brimla3_snprintf(sizeof zErr, zErr, "out of memory");
    rc = BRIMLA_NOMEM;
  } else if (zLoadErr) {
    brimla3_snprintf(sizeof zErr, zErr, "%s", zLoadErr);
    brimla3_free(zLoadErr);
  } else {
    brimla3_snprintf(sizeof zErr, zErr, "unable to open database: %s", zFile);
  }
  brimla3_result_error(ctx, zErr, -1);
  brimla3_result_error_code(ctx, rc);
}

// True when the file of slot iDb has a transaction open, or when a later
// slot has one: the schema reset compacts the array, and a statement still
// running on a later slot would find its databases renumbered.
static bool detachSlotBusy(Connection *db, int iDb) {
  for (int i = iDb; i < db->dbCount; i++) {
    Btree *pBt = db->dbSlots[i].pBt;
    if (pBt && btree_is_in_read_trans(pBt)) return true;
  }
  return false;
}

// brimla_detach(name).
static void detachFunc(brimla3_context *ctx, int, brimla3_value **argv) {
  Connection *db = (Connection *)brimla3_user_data(ctx);
  const char *zName = attachArgText(argv[0]);
  char zErr[128];

  int iDb = -1;
  for (int i = 0; i < db->dbCount; i++) {
    const DbSlot *pSlot = &db->dbSlots[i];
    // main and temp are matched even before their files are opened, so
    // that they are refused as built-in rather than reported missing.
    if ((pSlot->pBt || i < 2) && pSlot->zName && brimla3StrICmp(pSlot->zName, zName) == 0) {
      iDb = i;
      break;
    }
  }
  if (iDb < 0) {
    brimla3_snprintf(sizeof zErr, zErr, "no such database: %s", zName);
  } else if (iDb < 2) {
    brimla3_snprintf(sizeof zErr, zErr, "cannot detach database %s", zName);
  } else if (!db->autoCommit) {
    brimla3_snprintf(sizeof zErr, zErr, "cannot DETACH database within transaction");
  } else if (detachSlotBusy(db, iDb)) {
    brimla3_snprintf(sizeof zErr, zErr, "database %s is locked", zName);
  } else {
    DbSlot *pSlot = &db->dbSlots[iDb];
    btree_close(pSlot->pBt);
    pSlot->pBt = nullptr;
    pSlot->pSchema = nullptr;
    brimla3SchemaReset(db, 0);
    return;
  }
  brimla3_result_error(ctx, zErr, -1);
}

void brimla3AttachFunctions(Connection *db) {
  brimla3CreateFunc(db, "brimla_attach", 3, BRIMLA_UTF8, db, attachFunc, nullptr, nullptr);
  brimla3CreateFunc(db, "brimla_detach", 1, BRIMLA_UTF8, db, detachFunc, nullptr, nullptr);
}

// ---- Code generation -----------------------------------------------------------

// A bare word names the database or file itself; anything else must be a
// constant expression. Answers non-zero after reporting an error.
static int attachResolveArg(NameContext *pNC, ExprNode *pExpr) {
  if (!pExpr) return 0;
  if (pExpr->op == TK_IDENT) {
    pExpr->op = TK_STRING_LIT;
    return 0;
  }
  if (brimla3ResolveExpr(pNC, pExpr)) return 1;
  if (!brimla3ExprConstantTest(pExpr, CONST_TEST_CONSTANT)) {
    const Token *pText = pExpr->span.z ? &pExpr->span : &pExpr->token;
    brimla3ReportCompileError(pNC->pParse, "invalid name: \"%T\"", pText);
    return 1;
  }
  return 0;
}

// The authorizer's argument: the source text of the expression, unquoted.
static char *attachAuthText(Connection *db, const ExprNode *pExpr) {
  const Token *pText = pExpr->span.z ? &pExpr->span : &pExpr->token;
  if (!pText->z) return brimla3DbStrDup(db, "");
  return brimla3TokenToName(db, pText);
}

// The common code of ATTACH and DETACH: the arguments (apArg[0..3), null
// where absent) are evaluated into three consecutive registers, of which the
// function reads the last nArg. Frees the expressions.
static void attachCodeCall(ParseContext *pParse, int action, const char *zFunc, int nArg,
                           ExprNode *pAuthArg, ExprNode *apArg[3]) {
  Connection *db = pParse->db;
  NameContext sName = {};
  sName.pParse = pParse;
  if (db->mallocFailed) return;
  for (int i = 0; i < 3; i++) {
    if (attachResolveArg(&sName, apArg[i])) return;
  }
  if (pAuthArg) {
    char *zAuthArg = attachAuthText(db, pAuthArg);
    if (!zAuthArg) return;
    int rc = brimla3AuthCheck(pParse, action, zAuthArg, nullptr, nullptr);
    brimla3_free(zAuthArg);
    if (rc != BRIMLA_OK) return;
  }
  FunctionDef *pDef = brimla3FindFunction(db, zFunc, (int)strlen(zFunc), nArg, BRIMLA_UTF8, 0);
  if (!pDef) {
    brimla3ReportCompileError(pParse, "no such function: %s", zFunc);
    return;
  }
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  const int regArgs = pParse->nMem + 1;
  const int regResult = regArgs + 3;
  pParse->nMem += 4;
  for (int i = 0; i < 3; i++) {
    if (apArg[i]) brimla3CodeExprInto(pParse, apArg[i], regArgs + i);
    else brimla3VdbeAddOp2(v, OP_Null, 0, regArgs + i);
  }
  brimla3VdbeAddOp4(v, OP_Function, 0, regArgs + 3 - nArg, regResult, (const char *)pDef,
                    P4_FUNCDEF);
  brimla3VdbeChangeP5(v, (uint8_t)nArg);
  // ATTACH: this statement is recompiled before it runs again; DETACH: every
  // prepared statement is, as they may name the database that went away.
  brimla3VdbeAddOp1(v, OP_Expire, action == kAuthAttach ? 1 : 0);
}

void brimla3AttachCompile(ParseContext *pParse, ExprNode *pFilename, ExprNode *pDbname,
                          ExprNode *pKey) {
  ExprNode *apArg[3] = {pFilename, pDbname, pKey};
  attachCodeCall(pParse, kAuthAttach, "brimla_attach", 3, pFilename, apArg);
  for (ExprNode *p : apArg) brimla3ExprFree(pParse->db, p);
}

void brimla3DetachCompile(ParseContext *pParse, ExprNode *pDbname) {
  ExprNode *apArg[3] = {nullptr, nullptr, pDbname};
  attachCodeCall(pParse, kAuthDetach, "brimla_detach", 1, pDbname, apArg);
  brimla3ExprFree(pParse->db, pDbname);
}
