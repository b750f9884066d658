// ALTER TABLE: what other modules may call.
//
// The statement entry points the parser calls (brimla3AlterRename,
// brimla3AlterAddColumnBegin, brimla3AlterAddColumnEnd) are declared in
// compile/compile.h. Both forms only rewrite the CREATE texts kept in the
// schema table and reload them; no row is touched. Rows stored before ADD
// COLUMN read the new column's DEFAULT (the Column instruction's P4).
//
// The two SQL functions below edit stored CREATE texts token by token for
// RENAME TO; they are registered on every connection and called by the
// UPDATE statements that RENAME TO generates.
#pragma once

#include "brimla3.h"

struct Connection;

// Registers "brimla_rename_table" and "brimla_rename_trigger" (two
// arguments each, UTF-8) on db. Sets db->mallocFailed when memory runs out.
void brimla3AlterFunctions(Connection *db);

// brimla_rename_table(sql, newName): the CREATE TABLE, CREATE INDEX or
// CREATE VIRTUAL TABLE text with the name before its first "(" or USING
// replaced by newName as a quoted SQL string. NULL when sql is NULL or has
// no such name.
void brimla3AlterRenameTableFunc(brimla3_context *pCtx, int nArg, brimla3_value **apArg);

// brimla_rename_trigger(sql, newName): the CREATE TRIGGER text with the
// table name after ON (and after a database qualifier) replaced by newName as
// a quoted SQL string. NULL when sql is NULL or no table name is found.
void brimla3AlterRenameTriggerFunc(brimla3_context *pCtx, int nArg, brimla3_value **apArg);
