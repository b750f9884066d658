// Data changes and indices: what other compiler parts may call.
//
// - The code generators shared by INSERT, UPDATE, DELETE and the statements
//   that write rows for themselves (triggers, ALTER TABLE, ANALYZE, REINDEX,
//   CREATE INDEX): opening a table with its indices, the constraint checks,
//   completing an insertion, deleting a row with its index entries, index
//   keys and affinity strings.
// - Indices: their key description for cursors, default statistics and
//   (re)filling their B-tree from the table's rows.
//
// The entry points the parser calls (brimla3InsertCompile, ...,
// brimla3IndexCreate, brimla3IndexDrop, brimla3ReindexCompile) are declared
// in compile/compile.h.
//
// Register block of a row being written: one register with the rowid, then
// one per table column in declaration order (the INTEGER PRIMARY KEY
// column's register holds NULL). For UPDATE the register before the rowid
// holds the old rowid. aRegIdx arrays have one entry per index of the table
// in list order: the register of the index's new key, or 0 when the index is
// not touched. Index cursors are numbered right after the table cursor.
#pragma once

#include "compile/compile.h"
#include "vm/vdbe.h"

struct KeyInfo;
struct Statement;

// P5 bits of Insert, as the interpreter reads them. Macros, so that they
// keep working should the interpreter's header (included above, hence read
// first) come to declare the same names.
#ifndef COUNT_CHANGE
#define COUNT_CHANGE 0x01    // count the change
#define SET_LAST_ROWID 0x02  // the key becomes the last-inserted rowid
#define IS_UPDATE 0x04       // the update hook sees an UPDATE
#define APPEND_HINT 0x08     // the key is larger than every key in the tree
#endif

// The slot of the database whose catalogue is pSchema (0 when not found).
int brimla3SchemaDbIndex(Connection *db, const SchemaCatalog *pSchema);

// ---- Tables and their cursors ------------------------------------------------

// TableLock for read (OP_OpenRead) or write (OP_OpenWrite), then the open
// with the table's root page in database iDb and SetNumColumns. Nothing for
// a virtual table.
void brimla3TableOpen(ParseContext *pParse, int iCur, int iDb, TableDef *pTab, int opcode);
// The table on cursor baseCur and each index on baseCur + 1 + position, with
// its KeyInfo handed over. Raises pParse->nTab as needed; answers the number
// of indices.
int brimla3TableOpenWithIndices(ParseContext *pParse, TableDef *pTab, int baseCur, int opcode);

// 1 (after reporting the error) when the statement must not change pTab:
// "table %s may not be modified" for the schema tables (unless the schema is
// writable or the statement is generated) and for read-only virtual tables;
// "cannot modify %s because it is a view" for a view unless viewOk.
int brimla3TableWriteCheck(ParseContext *pParse, TableDef *pTab, int viewOk);

// ---- Rows ------------------------------------------------------------------------

// The checks of NOT NULL, CHECK, rowid uniqueness and UNIQUE for the row in
// the register block at regRowid (table on baseCur, indices after it), under
// the statement's conflict algorithm overrideError (ON_ERROR_DEFAULT: the
// schema's). Builds every index key of aRegIdx. rowidChng: the rowid may
// collide with an existing row. ignoreDest: where IGNORE jumps.
void brimla3ConstraintsCode(ParseContext *pParse, TableDef *pTab, int baseCur, int regRowid,
                            int *aRegIdx, int rowidChng, int isUpdate, int overrideError,
                            int ignoreDest);
// Writes the index keys of aRegIdx and the row itself. newIdx: the NEW
// pseudo-table cursor for AFTER triggers, or -1. appendBias: the rowid is
// likely larger than every existing one.
void brimla3RowInsertFinish(ParseContext *pParse, TableDef *pTab, int baseCur, int regRowid,
                            int *aRegIdx, int isUpdate, int newIdx, int appendBias);
// Deletes the row whose rowid is in register iRowid from cursor iCur, and
// its entries in every index (cursors after iCur). count: count the change.
void brimla3RowDeleteCode(ParseContext *pParse, TableDef *pTab, int iCur, int iRowid,
                          int count);
// Deletes the index entries of the row under cursor iCur: every index when
// aRegIdx is null, else only those with a key register.
void brimla3RowIndexDeleteCode(ParseContext *pParse, TableDef *pTab, int iCur, int *aRegIdx);

// After a write loop: closes the table cursor iCur and the nIdx index
// cursors after it.
void brimla3TableCursorsClose(Statement *v, int iCur, int nIdx);
// With count_changes on: the statement's one result row, the count in
// regRowCount under the column name zName (a static text).
void brimla3ChangeCountRow(Statement *v, int regRowCount, const char *zName);
// The key of pIdx for the row under cursor iCur into register regOut (the
// indexed columns, then the rowid); answers the first of the nColumn + 1
// registers holding the key's fields. With doMakeRec 0 no record is made.
int brimla3IndexKeyCode(ParseContext *pParse, IndexDef *pIdx, int iCur, int regOut,
                        int doMakeRec);

// ---- Affinity strings and defaults --------------------------------------------

// Attach the table's (one letter per column) or the index's (one per indexed
// column, then 'b' for the rowid) affinity string as owned P4 of the last
// instruction. The strings are made once and kept with the definitions.
void brimla3TableAffinityAttach(Statement *v, TableDef *pTab);
void brimla3IndexAffinityAttach(Statement *v, IndexDef *pIdx);
// The index's affinity string itself (null when it cannot be made).
const char *brimla3IndexAffinity(Connection *db, IndexDef *pIdx);
// Unless pTab is a view: the column's DEFAULT folded into a Value, attached
// as P4 of the Column instruction just emitted.
void brimla3ColumnDefaultAttach(Statement *v, TableDef *pTab, int iCol);

// ---- Indices ---------------------------------------------------------------------

// The key description of an index cursor (owned by the caller: hand it to an
// open instruction as P4_KEYINFO_HANDOFF). Null after an error.
KeyInfo *brimla3IndexKeyInfo(ParseContext *pParse, IndexDef *pIdx);
// Fills the row estimates of a new index.
void brimla3IndexDefaultStats(IndexDef *pIdx);
// Code that fills pIdx from its table's rows: into the new root page held
// in register memRootPage, or (memRootPage < 0) after clearing the existing
// root page. A unique index meeting duplicate keys halts with
// "indexed columns are not unique".
void brimla3IndexRefill(ParseContext *pParse, IndexDef *pIdx, int memRootPage);

// INSERT INTO pDest SELECT * FROM t2 copying rows and index keys as they
// are stored, when both tables agree on everything the checks depend on.
// Answers 1 when the code emitted does the whole insertion; 0 when the
// ordinary insertion code must follow (nothing emitted, or a run-time test
// that falls through to it when pDest is not empty).
int brimla3InsertTransfer(ParseContext *pParse, TableDef *pDest, SelectStmt *pSelect,
                          int onError, int iDbDest);

// ---- AUTOINCREMENT ---------------------------------------------------------------

// Before the rows of an INSERT into an AUTOINCREMENT table: reads the
// table's "brimla_sequence" row into three new registers (name, largest
// rowid, rowid of the bookkeeping row) and answers the second (0 when the
// table has no AUTOINCREMENT).
int brimla3AutoincBegin(ParseContext *pParse, int iDb, TableDef *pTab, int iCur);
// After the rows: writes the bookkeeping row back.
void brimla3AutoincEnd(ParseContext *pParse, int iDb, TableDef *pTab, int iCur, int memId);

// ---- Views changed through INSTEAD OF triggers ---------------------------------

// The rows of view pView into an ephemeral table opened on cursor iCur, with
// the result columns whose bit is clear in colMask replaced by NULL (bit j
// for column j < 32; columns above 32 are always kept).
void brimla3ViewMaterialize(ParseContext *pParse, TableDef *pView, uint32_t colMask, int iCur);
// The columns of cursor iCur that the resolved tree pExpr and the entries of
// pList read, as such a mask; every bit when one of them holds a subquery
// (which may read the cursor from inside).
uint32_t brimla3CursorColumnsUsed(ExprNode *pExpr, ExprList *pList, int iCur);
