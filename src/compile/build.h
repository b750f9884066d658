// Statement framing and the schema statements: what other compiler files may
// call.
//
// - Framing (framing.cpp): the program under construction, the prologue that
//   opens transactions, checks schema cookies and takes table locks, nested
//   statements generated from SQL text, cookie changes and the schema
//   table's cursor.
// - Tables and views (table_create.cpp, table_drop.cpp, view.cpp): lookups
//   that report what they cannot find, a view's column list, the generated
//   CREATE TABLE text and the destruction of root pages.
// - Authorization (auth.cpp): every place that asks whether an action is
//   allowed calls brimla3AuthCheck; name resolution asks about column reads
//   through brimla3AuthRead.
//
// The catalogue records and the plain lookups are in compile/schema.h.
#pragma once

#include <cstdint>

#include "api/api.h"
#include "brimla3.h"
#include "compile/compile.h"
#include "compile/schema.h"

struct Statement;

// ---- Authorization ----------------------------------------------------------

// Asks the connection's authorizer whether the action (an authorizer action
// code, BRIMLA_CREATE_INDEX ... BRIMLA_FUNCTION) on the named objects is
// allowed. Answers BRIMLA_OK (go on), BRIMLA_IGNORE (leave the operation out
// silently) or BRIMLA_DENY after reporting "not authorized" (or the
// illegal-answer message) on the ParseContext. Nothing is asked without a
// callback, while the schema loads or while a virtual table declares its
// schema. Callers stop compiling the operation on any non-zero answer.
int brimla3AuthCheck(ParseContext *pParse, int action, const char *zArg1, const char *zArg2,
                     const char *zDb);

// Asks about reading the column that the resolved column reference pExpr
// (TK_COLUMN) names; pSchema is the catalogue of the column's table and
// pSrc the FROM list the reference was resolved against (may be null). On
// BRIMLA_IGNORE the reference becomes a NULL literal; on a denial the error
// is reported on the ParseContext.
void brimla3AuthRead(ParseContext *pParse, ExprNode *pExpr, SchemaCatalog *pSchema,
                     FromList *pSrc);

// The authorization context: the name of the trigger, table or view whose
// code is being generated, handed to the callback as its last argument.
// Push saves the current one in *pSaved and installs zName; the matching
// pop restores it. A push with a null ParseContext records nothing and its
// pop does nothing.
struct AuthContext {
  const char *zAuthContext;
  ParseContext *pParse;
};
void brimla3AuthContextPush(ParseContext *pParse, AuthContext *pSaved, const char *zName);
void brimla3AuthContextPop(AuthContext *pSaved);

// ---- Statement framing ------------------------------------------------------

// The program under construction; created on first use with a leading Trace
// instruction. Null when memory ran out (mallocFailed is then set).
Statement *brimla3ProgramGet(ParseContext *pParse);

// The statement reads database iDb (nothing recorded when iDb < 0): the
// first call of a statement emits the placeholder Goto to the prologue; the
// prologue will start a transaction on iDb and check its schema cookie as it
// is now. Using database 1 opens the temporary database.
void brimla3VerifySchema(ParseContext *pParse, int iDb);

// The statement writes database iDb (and the temporary database, when it is
// open). withStatement: also open a statement journal (outside nested
// parses), so that a failing statement can be undone alone.
void brimla3BeginWrite(ParseContext *pParse, int withStatement, int iDb);

// Records a table lock for the prologue (one entry per table, write wins).
// zName must outlive the compilation (a TableDef's name, a constant).
void brimla3TableLock(ParseContext *pParse, int iDb, int iTab, int isWriteLock,
                      const char *zName);

// Formats SQL text (internal directives allowed) and compiles it into the
// current program as a nested statement. "#NNN" in the text reads register
// NNN of the enclosing program. Does nothing after errors.
void brimla3NestedParse(ParseContext *pParse, const char *zFormat, ...);

// Emits code that increments database iDb's schema cookie.
void brimla3ChangeCookie(ParseContext *pParse, int iDb);

// Emits a write lock on and an OpenWrite cursor 0 over database iDb's schema
// table (5 columns).
void brimla3OpenMaster(ParseContext *pParse, int iDb);

// Opens the temporary database's B-tree unless it is open or the statement
// is EXPLAIN. Answers 0, or 1 after reporting the failure.
int brimla3OpenTempDatabase(ParseContext *pParse);

// Loads the schema of every database if needed. Answers BRIMLA_OK, or the
// failure after reporting it (counted as a compile error).
int brimla3ReadSchema(ParseContext *pParse);

// ---- Tables and views -------------------------------------------------------

// Loads the schema, then finds the table (or view) zName in zDb (any
// database when null). When missing reports "no such table: ..." (or "no
// such view: ...") and sets checkSchema; null then.
TableDef *brimla3TableLocate(ParseContext *pParse, int isView, const char *zName,
                             const char *zDb);

// Makes sure pTab's column list is known (computing a view's from its
// SELECT). Answers 0, or non-zero after reporting the error.
int brimla3ViewColumns(ParseContext *pParse, TableDef *pTab);

// The text "CREATE [TEMP ]TABLE name(col type, ...)" describing pTab (used
// for CREATE TABLE ... AS SELECT). Allocated with db's allocator; null when
// memory ran out.
char *brimla3CreateTableText(Connection *db, TableDef *pTab, int isTemp);

// Appends identifier z to pOut, in double quotes (inner quotes doubled) when
// it is not a plain identifier; pOut must have room for
// brimla3QuoteIdentLength(z) + 1 bytes. Answers the number of bytes written
// (no terminator is written).
int brimla3QuoteIdent(char *pOut, const char *z);
// Length of z as brimla3QuoteIdent writes it, counted as if it were quoted.
int brimla3QuoteIdentLength(const char *z);

// Emits Destroy of root page iTable of database iDb and the schema-table
// update that follows a root page moved into its place (auto-vacuum).
void brimla3DestroyRootPage(ParseContext *pParse, int iTable, int iDb);

