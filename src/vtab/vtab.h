// The virtual-table framework: what other modules may call.
//
// A virtual table's rows come from a module registered on the connection
// (brimla3_create_module). Its TableDef carries the module arguments
// (module name, database name, table name, then each argument as written),
// the registration found for the module name (pMod) and, once connected,
// the module's instance (pVtab, a brimla3_vtab with a reference count).
//
// Files: vtab_module.cpp (registration, declaration, construction and the
// instance lifecycle), vtab_create.cpp (CREATE VIRTUAL TABLE), vtab_update.cpp
// (UPDATE of a virtual table), vtab_txn.cpp (the transaction list, planning,
// function overloading and small code generators); the interpreter's
// instructions are in vm/interp_vtab.cpp. README.md tells the lifecycle.
#pragma once

#include "brimla3.h"
#include "compile/compile.h"

struct Connection;
struct FunctionDef;
struct Statement;
struct Instruction;
struct BestIndexInfo;

// One registration: the record is followed by its name in one allocation.
struct VtabModule {
  const brimla3_module *pModule;
  const char *zName;
  void *pAux;                 // client data
  void (*xDestroy)(void *);   // client-data destructor, or null
};

// ---- Instances ------------------------------------------------------------

// Takes one more reference on an instance.
void brimla3VtabLock(brimla3_vtab *pVtab);
// Drops one reference; the last one disconnects the instance.
void brimla3VtabUnlock(Connection *db, brimla3_vtab *pVtab);
// Releases the instance of a virtual TableDef about to be freed (called
// when the TableDef is freed; nothing for other tables).
void brimla3VtabClear(Connection *db, TableDef *pTab);

// Makes sure the virtual table pTab is connected to its module (nothing for
// other tables or a connected one). Answers BRIMLA_OK, or an error after
// reporting it on the ParseContext ("no such module: %s", constructor
// errors).
int brimla3VtabConnect(ParseContext *pParse, TableDef *pTab);
// VCreate: constructs the instance of table zTab of database iDb with the
// module's create method and enters it in the transaction. *pzErr receives
// a message (engine allocator) on failure.
int brimla3VtabCallCreate(Connection *db, int iDb, const char *zTab, char **pzErr);
// VDestroy: calls the module's destroy method on the table's instance; on
// success the instance is forgotten.
int brimla3VtabCallDestroy(Connection *db, int iDb, const char *zTab);

// The hidden-column rule on one declared type, in place: a type that holds
// the word "hidden" (first, or after a space, followed by a space or the
// end) loses it and the column is hidden. Answers 1 when the word was found.
int brimla3VtabHiddenType(char *zType);

// ---- Transactions -----------------------------------------------------------

// Enters the instance in the current transaction, calling its begin method
// once per transaction. BRIMLA_LOCKED while the instances are syncing.
int brimla3VtabBegin(Connection *db, brimla3_vtab *pVtab);
// Calls sync on every instance of the transaction, stopping at the first
// error (its message, when the module left one, into *pzErrMsg if given).
int brimla3VtabSync(Connection *db, char **pzErrMsg);
// Commits, or rolls back, every instance of the transaction and empties it.
void brimla3VtabCommit(Connection *db);
void brimla3VtabRollback(Connection *db);

// ---- Compiler hooks ---------------------------------------------------------

// bestIndex of pTab's module on the planning record (layout shared with
// brimla3_index_info).
int brimla3VtabBestIndex(TableDef *pTab, BestIndexInfo *pInfo);
// A function call whose first argument pExpr is a column of a virtual table
// may be taken over by its module (findFunction). Answers pDef, or a new
// ephemeral copy calling the module's function (freed with the program).
FunctionDef *brimla3VtabOverloadFunction(Connection *db, FunctionDef *pDef, int nArg,
                                         ExprNode *pExpr);
// Emits VBegin for pTab's instance (writes to a virtual table begin the
// module's transaction before the first change).
void brimla3VtabCodeBegin(ParseContext *pParse, TableDef *pTab);
// UPDATE of virtual table pTab (the FROM list's only item, written by the
// statement); the caller keeps and frees the lists and the WHERE.
void brimla3VtabUpdateCompile(ParseContext *pParse, FromList *pTabList, TableDef *pTab,
                              ExprList *pChanges, ExprNode *pWhere);
// 1 when the statement must not change virtual table pTab (its module has
// no update method: "table %s may not be modified"), else 0.
int brimla3VtabWriteCheck(ParseContext *pParse, TableDef *pTab);

// ---- Interpreter --------------------------------------------------------------

// Every virtual-table instruction (VOpen ... VUpdate). Answers BRIMLA_OK or
// the code the run fails with (message already on the Statement). A jump
// sets *pPc to P2 - 1.
int brimla3VdbeOpVtab(Statement *v, Instruction *pOp, int *pPc);
// Closes the module cursor of a virtual-table VmCursor.
void brimla3VdbeVtabCursorClose(Statement *v, void *pVtabCursor);
