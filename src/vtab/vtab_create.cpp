// CREATE VIRTUAL TABLE name USING module(arguments): the parser's hooks.
//
// The table starts as CREATE TABLE starts it (placeholder schema row with
// root page 0), collects its module arguments token by token, and at the
// end either joins the catalogue (while the schema loads: the instance is
// connected on first use) or writes its schema row and emits VCreate, which
// runs the module's create method when the statement runs.
#include <cstring>

#include "api/api.h"
#include "btree/btree.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/schema.h"
#include "util/hash.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

// Not offered by the B-tree's door yet: whether a file of that name is
// opened in shared-cache mode by the connection.
int brimla3BtreeMayShare(const char *zFilename, Connection *db);

// Appends an owned argument to the table's module arguments; on exhausted
// memory the text is freed and mallocFailed is set.
static void vtabAddArgument(Connection *db, TableDef *pTab, char *zArg) {
  const int n = pTab->nModuleArg;
  auto **azNew =
      (char **)brimla3DbRealloc(db, pTab->azModuleArg, (int)sizeof(char *) * (n + 2));
  if (azNew == nullptr || zArg == nullptr) {
    brimla3_free(zArg);
    if (azNew) pTab->azModuleArg = azNew;
    db->mallocFailed = 1;
    return;
  }
  azNew[n] = zArg;
  azNew[n + 1] = nullptr;
  pTab->azModuleArg = azNew;
  pTab->nModuleArg = n + 1;
}

// The argument collected so far (if any) joins the table's arguments.
static void vtabFinishArgument(ParseContext *pParse) {
  TableDef *pTab = pParse->pNewTable;
  if (pParse->vtabArg.z && pTab) {
    Connection *db = pParse->db;
    vtabAddArgument(db, pTab, brimla3DbStrNDup(db, pParse->vtabArg.z, (int)pParse->vtabArg.n));
  }
  pParse->vtabArg.z = nullptr;
  pParse->vtabArg.n = 0;
}

void brimla3VirtualTableBegin(ParseContext *pParse, const Token *pName1, const Token *pName2,
                              const Token *pModuleName) {
  Connection *db = pParse->db;
  // Instances belong to one connection; a shared cache would let another
  // connection's statements reach them.
  Btree *pMain = db->dbSlots[0].pBt;
  if (pMain && brimla3BtreeMayShare(btree_get_filename(pMain), db)) {
    brimla3ReportCompileError(pParse, "Cannot use virtual tables in shared-cache mode");
    return;
  }
  // Where the placeholder row's code starts, so that a refused table can
  // take it back.
  const int addrStart = pParse->pVdbe ? brimla3VdbeCurrentAddr(pParse->pVdbe) : 0;
  brimla3TableDefBegin(pParse, pName1, pName2, 0, 0, 1, 0);
  TableDef *pTab = pParse->pNewTable;
  if (pTab == nullptr || pParse->nErr) return;
  pTab->isVirtual = 1;
  const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
  vtabAddArgument(db, pTab, brimla3TokenToName(db, pModuleName));
  vtabAddArgument(db, pTab, brimla3DbStrDup(db, db->dbSlots[iDb].zName));
  vtabAddArgument(db, pTab, brimla3DbStrDup(db, pTab->zName));
  // The stored text runs from the table name; without an argument list it
  // ends with the module name.
  pParse->nameToken.n = (unsigned)(pModuleName->z + pModuleName->n - pParse->nameToken.z);
  pParse->vtabArg.z = nullptr;
  pParse->vtabArg.n = 0;
  if (pTab->nModuleArg >= 1 &&
      brimla3AuthCheck(pParse, 29, pTab->zName, pTab->azModuleArg[0], db->dbSlots[iDb].zName) !=
          BRIMLA_OK) {
    // Refused or ignored: no table, and no placeholder row left behind in
    // the schema table (ignoring makes the statement a silent no-op).
    Statement *v = pParse->pVdbe;
    if (v) brimla3VdbeChangeToNoop(v, addrStart, brimla3VdbeCurrentAddr(v) - addrStart);
    brimla3TableDefFree(db, pTab);
    pParse->pNewTable = nullptr;
  }
}

void brimla3VirtualTableArgStart(ParseContext *pParse) {
  vtabFinishArgument(pParse);
}

void brimla3VirtualTableArgAdd(ParseContext *pParse, const Token *pToken) {
  Token *pArg = &pParse->vtabArg;
  if (pArg->z == nullptr) {
    pArg->z = pToken->z;
    pArg->n = pToken->n;
  } else {
    pArg->n = (unsigned)(pToken->z + pToken->n - pArg->z);
  }
}

void brimla3VirtualTableEnd(ParseContext *pParse, const Token *pEnd) {
  Connection *db = pParse->db;
  TableDef *pTab = pParse->pNewTable;
  if (pTab == nullptr || pParse->nErr || db->mallocFailed) return;
  vtabFinishArgument(pParse);
  // A declaration must be a plain table; the caller refuses this one.
  if (pParse->declareVtab) return;
  if (db->mallocFailed || pTab->nModuleArg < 3) return;
  pTab->pMod = brimla3HashFind(&db->modules, pTab->azModuleArg[0], 0);
  const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);

  if (db->loadingSchema) {
    // Connected on first use, when the module may have been registered.
    pTab->tnum = 0;
    brimla3SchemaAddTable(db, pTab);
    if (db->mallocFailed) return;
    pParse->pNewTable = nullptr;
    return;
  }

  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  if (pEnd) pParse->nameToken.n = (unsigned)(pEnd->z + pEnd->n - pParse->nameToken.z);
  char *zStmt = brimla3MPrintf(db, "CREATE VIRTUAL TABLE %T", &pParse->nameToken);
  if (zStmt == nullptr) {
    db->mallocFailed = 1;
    return;
  }
  // tnum holds the register of the placeholder row's rowid (see the start
  // of CREATE TABLE).
  brimla3NestedParse(pParse,
                     "UPDATE %Q.%s SET type='table', name=%Q, tbl_name=%Q, rootpage=0, sql=%Q "
                     "WHERE rowid=#%d",
                     db->dbSlots[iDb].zName, brimla3SchemaTableName(iDb), pTab->zName,
                     pTab->zName, zStmt, pTab->tnum);
  brimla3_free(zStmt);
  brimla3ChangeCookie(pParse, iDb);
  brimla3VdbeAddOp2(v, OP_Expire, 0, 0);
  char *zWhere = brimla3MPrintf(db, "name='%q'", pTab->zName);
  if (zWhere == nullptr) {
    db->mallocFailed = 1;
    return;
  }
  brimla3VdbeAddOp4(v, OP_ParseSchema, iDb, 0, 0, zWhere, P4_DYNAMIC);
  char *zName = brimla3DbStrDup(db, pTab->zName);
  if (zName == nullptr) return;
  brimla3VdbeAddOp4(v, OP_VCreate, iDb, 0, 0, zName, P4_DYNAMIC);
}
