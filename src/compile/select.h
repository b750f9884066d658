// Queries: what other compiler files may call.
//
// - Preparing and resolving a SELECT (select_prepare.cpp, select_resolve.cpp):
//   cursors and TableDefs for the FROM items, views and subqueries read as
//   subqueries in FROM, joins turned into WHERE terms, "*" expanded, names
//   bound, ORDER BY / GROUP BY bound to result columns.
// - Describing a result (select_names.cpp): the column names and declared
//   types users see, and a TableDef for a subquery, a view or CREATE TABLE
//   ... AS SELECT.
// - Merging a subquery in FROM into its parent (select_flatten.cpp).
// - Code generation (select_code.cpp, select_agg.cpp, select_compound.cpp):
//   loops, row delivery, sorting, limits, aggregates and compounds.
//
// The trees (SelectStmt, FromList, SelectDest...) and the entry point
// brimla3SelectCompile are declared in compile/compile.h; the subquery
// resolver brimla3SelectResolve in compile/expr.h.
#pragma once

#include <cstdint>

#include "compile/compile.h"
#include "compile/expr.h"

struct KeyInfo;

// ---- Preparation and binding ------------------------------------------------

// Gives each FROM item, in order, the next cursor of the ParseContext,
// stopping at the first item that already has one; the FROM lists of
// subqueries are numbered right after their item.
void brimla3FromListAssignCursors(ParseContext *pParse, FromList *pList);

// Done once per arm before resolution: cursors, TableDefs (views and
// subqueries become subqueries in FROM), join terms into WHERE, "*" and
// "T.*" expanded. Returns 0, or non-zero after an error (reported).
int brimla3SelectPrepare(ParseContext *pParse, SelectStmt *p);

// Turns NATURAL, ON and USING of the FROM list of p into WHERE terms marked
// EP_FromJoin. Returns 0, or 1 after an error (reported).
int brimla3JoinTermsToWhere(ParseContext *pParse, SelectStmt *p);

// 1-based result column that the sort term pTerm names, 0 when it names
// none, -1 after an error (reported unless isCompound).
int brimla3MatchSortTerm(ParseContext *pParse, SelectStmt *p, ExprNode *pTerm, int isCompound);

// Binds the ORDER BY (zType "ORDER") or GROUP BY ("GROUP") terms of a simple
// arm to its result columns. Returns 0, or 1 after an error.
int brimla3BindOrderGroup(ParseContext *pParse, SelectStmt *p, ExprList *pList,
                          const char *zType);

// Binds the ORDER BY of a compound (held by its rightmost arm p) to columns
// of the compound's result table on cursor iTable. Returns 0, or 1.
int brimla3BindCompoundOrder(ParseContext *pParse, SelectStmt *p, int iTable);

// ---- Describing the result ----------------------------------------------------

// Names the result columns of the statement (and records their declared
// types) for a query whose rows go to the caller.
void brimla3ColumnNames(ParseContext *pParse, FromList *pTabList, ExprList *pEList);

// Declared type of the column a result expression comes from, or null for
// computed values; *pzDb, *pzTab, *pzCol (each may be null) receive the
// database, table and column names, or null. Texts belong to the schema.
const char *brimla3ColumnOrigin(NameContext *pNC, const ExprNode *pExpr, const char **pzDb,
                                const char **pzTab, const char **pzCol);

// A TableDef (one reference, no INTEGER PRIMARY KEY) with one column per
// result expression of the leftmost arm of pSelect, named zName (may be
// null). Null after an error or exhausted memory. pSelect is prepared and
// resolved on the way.
TableDef *brimla3ResultTableDef(ParseContext *pParse, const char *zName, SelectStmt *pSelect);

// Replaces by NULL every one of the first 32 result expressions of a simple,
// non-DISTINCT query whose bit in mask is clear (mask -1 keeps all).
void brimla3SelectMask(ParseContext *pParse, SelectStmt *p, uint32_t mask);

// Merges the subquery of FROM item iFrom of p into p when that cannot change
// the result. Returns 1 when merged, 0 when refused (nothing changed).
int brimla3FlattenSubquery(ParseContext *pParse, SelectStmt *p, int iFrom, int isAgg,
                           int subqueryIsAgg);

// ---- Code generation steps ------------------------------------------------------

// The ORDER BY sorter of one query: its terms, its cursor and the address of
// the instruction that opens it (turned into a no-op when the loops deliver
// the order themselves).
struct SelectSort {
  ExprList *pOrderBy;
  int iCursor;
  int addrOpen;
};

// Sets up the LIMIT and OFFSET counter registers of p; jumps to iBreak when
// no row may be produced. Nothing when p has no LIMIT / OFFSET expression
// (counters set by a compound stay).
void brimla3LimitRegisters(ParseContext *pParse, SelectStmt *p, int iBreak);

// Delivers the current row of p to pDest. srcTab >= 0: the row is columns
// 0..nColumn-1 of that cursor; else the result expressions of pEList.
// pSort non-null: rows go through its sorter. distinctCursor >= 0: rows
// already seen are skipped. aff: affinity string for DEST_UNION/EXCEPT.
void brimla3EmitRow(ParseContext *pParse, SelectStmt *p, ExprList *pEList, int srcTab,
                    int nColumn, SelectSort *pSort, int distinctCursor, SelectDest *pDest,
                    int iContinue, int iBreak, const char *aff);

// Reads back the sorter of p and delivers its rows (nColumn columns each).
void brimla3SortTail(ParseContext *pParse, SelectStmt *p, SelectSort *pSort, int nColumn,
                     SelectDest *pDest);

// A key description for the terms of pList: each term's collating sequence
// (BINARY by default) and sort order. Null when memory ran out.
KeyInfo *brimla3KeyInfoFromList(ParseContext *pParse, const ExprList *pList);

// Compiles the compound whose rightmost arm is p. Returns 0, or non-zero.
int brimla3CompoundCompile(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                           const char *aff);

// Compiles the aggregate query p (its AggInfo collected here): with or
// without GROUP BY. pSort: the ORDER BY sorter or null; distinctCursor as for
// brimla3EmitRow; iEnd: label after the query. Returns 0, or non-zero.
int brimla3AggregateCompile(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                            SelectSort *pSort, int distinctCursor, int iEnd);

// Aggregate accumulators: reset all, accumulate one row (functions, then
// the first nAccumulator columns into their registers), finish.
void brimla3AggReset(ParseContext *pParse, AggInfo *pAggInfo);
void brimla3AggStep(ParseContext *pParse, AggInfo *pAggInfo, int nAccumulator);
void brimla3AggFinal(ParseContext *pParse, AggInfo *pAggInfo);
