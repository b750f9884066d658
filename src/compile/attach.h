// ATTACH and DETACH, and the object-name fixer.
//
// ATTACH and DETACH compile into calls of the internal SQL functions
// "brimla_attach" and "brimla_detach" (registered on every connection by
// brimla3AttachFunctions), so the slot array changes while the statement
// runs. The compile entry points themselves are declared in compile.h.
//
// The fixer keeps a view or trigger stored in one database from naming
// objects of another: every unqualified table reference gets the object's
// database name, and a reference qualified with another database is an
// error ("%s %T cannot reference objects in database %s").
#pragma once

#include "compile/compile.h"

struct Connection;

// Most databases that may be attached; the slot array holds two more
// (main and temp).
constexpr int MAX_ATTACHED = 10;

// Registers "brimla_attach" (3 arguments) and "brimla_detach" (1 argument),
// UTF-8, on a new connection.
void brimla3AttachFunctions(Connection *db);

// State of one fixing walk.
struct DbFixer {
  ParseContext *pParse;
  const char *zDb;        // name of the database the object lives in (not owned)
  const char *zType;      // "view" or "trigger"
  const Token *pName;     // the object's name, for messages
};

// Prepares pFix for an object stored in database iDb. Returns 0 when no
// fixing is needed (iDb 1, the temp database, or a negative index; pFix is
// then unusable), 1 when pFix is ready.
int brimla3FixInit(DbFixer *pFix, ParseContext *pParse, int iDb, const char *zType,
                   const Token *pName);

// Each walks its tree filling in or checking database names; null inputs
// are fine. Returns non-zero after reporting an error on pFix->pParse.
int brimla3FixFromList(DbFixer *pFix, FromList *pList);
int brimla3FixSelect(DbFixer *pFix, SelectStmt *pSelect);
int brimla3FixExpr(DbFixer *pFix, ExprNode *pExpr);
int brimla3FixExprList(DbFixer *pFix, ExprList *pList);
int brimla3FixTriggerStep(DbFixer *pFix, TriggerStep *pStep);
