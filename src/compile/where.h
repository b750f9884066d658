// The WHERE planner: what other compiler files may call.
//
// A statement that reads rows through a FROM list asks for its nested loops
// with brimla3WhereBegin, places its per-row code, and closes the loops with
// brimla3WhereEnd. Between the two calls the LoopSet's iContinue label skips
// to the next row of the innermost loop and iBreak leaves all loops.
//
// Files: where_analyze.cpp (terms and derived terms), where_cost.cpp (the
// cost model, index choice and join order), where_code.cpp (loop heads and
// tails, EXPLAIN QUERY PLAN rows).
#pragma once

#include <cstdint>

#include "compile/compile.h"

struct Connection;
struct IndexDef;

// A FROM list may join at most this many tables: cursor masks are 64 bits.
constexpr int MAX_JOIN_TABLES = 64;

using TableMask = uint64_t;

// Operator bits of a ClauseTerm. The comparison bits are WO_EQ shifted left
// by (token code - TK_EQ); the token codes of = > <= < >= are consecutive.
enum : uint16_t {
  WO_IN = 0x01,
  WO_EQ = 0x02,
  WO_GT = 0x04,
  WO_LE = 0x08,
  WO_LT = 0x10,
  WO_GE = 0x20,
  WO_MATCH = 0x40,
  WO_ISNULL = 0x80,
};

// ClauseTerm::flags
enum : uint8_t {
  TERM_DYNAMIC = 0x01,   // the expression is owned and freed with the clause
  TERM_VIRTUAL = 0x02,   // derived; never coded as a test
  TERM_CODED = 0x04,     // already used by a plan or emitted as a test
  TERM_COPIED = 0x08,    // a commuted copy of this term exists
  TERM_OR_OK = 0x10,     // usable inside an OR rewrite
  TERM_LIKE = 0x20,      // a bound derived from a LIKE or GLOB prefix
};

struct WhereClause;

// One AND-ed term of a WHERE clause.
struct ClauseTerm {
  ExprNode *pExpr;
  int iParent;           // the term this one was derived from, or -1
  int leftCursor;        // cursor of the left column, -1 when not usable
  int leftColumn;        // its column, -1 for the rowid
  uint16_t eOperator;    // one WO_* bit, 0 when not usable
  uint8_t flags;         // TERM_*
  uint8_t nChild;        // derived terms that must all be coded before this one counts as coded
  WhereClause *pWC;      // the clause holding this term
  TableMask prereqRight; // tables used by the right operand (IN: its list and subquery)
  TableMask prereqAll;   // tables used by the whole term
};

// Cursor numbers in order of registration; bit i of a TableMask stands for ix[i].
struct CursorMaskSet {
  int n;
  int ix[MAX_JOIN_TABLES];
};

// The terms of one clause (the WHERE, or the sub-clause of an OR).
struct WhereClause {
  ParseContext *pParse;
  CursorMaskSet *pMaskSet;
  int nTerm;
  int nSlot;
  // The right tables of LEFT JOINs. A term of such a join's ON clause decides
  // only which of that table's rows match: it never selects rows of the
  // tables on the left, which must each appear at least once.
  TableMask outerJoinMask;
  ClauseTerm *a;         // aStatic until it outgrows it, then owned
  ClauseTerm aStatic[10];
};

// Plan flags of a LoopLevel (the low byte carries the equality-operator mask).
enum : uint32_t {
  WHERE_ROWID_EQ = 0x000100,
  WHERE_ROWID_RANGE = 0x000200,
  WHERE_COLUMN_EQ = 0x001000,
  WHERE_COLUMN_RANGE = 0x002000,
  WHERE_COLUMN_IN = 0x004000,
  WHERE_TOP_LIMIT = 0x010000,     // upper bound
  WHERE_BTM_LIMIT = 0x020000,     // lower bound
  WHERE_IDX_ONLY = 0x080000,
  WHERE_ORDERBY = 0x100000,
  WHERE_REVERSE = 0x200000,
  WHERE_UNIQUE = 0x400000,        // at most one row
  WHERE_VIRTUALTABLE = 0x800000,
};

// ---- The planning record handed to a virtual table module -----------------
// Layout is part of the module interface: do not reorder.
struct BestIndexConstraint {
  int iColumn;           // -1 = rowid
  unsigned char op;      // WO_EQ .. WO_MATCH
  unsigned char usable;  // the right operand can be computed at this level
  int iTermOffset;       // the ClauseTerm it stands for
};
struct BestIndexOrderBy {
  int iColumn;
  unsigned char desc;
};
struct BestIndexUsage {
  int argvIndex;         // 0 = not needed; k >= 1: k-th argument of filter
  unsigned char omit;    // the statement need not test the constraint
};
struct BestIndexInfo {
  int nConstraint;
  BestIndexConstraint *aConstraint;
  int nOrderBy;
  BestIndexOrderBy *aOrderBy;
  BestIndexUsage *aConstraintUsage;
  int idxNum;            // output
  char *idxStr;          // output
  int needToFreeIdxStr;  // output: idxStr came from the engine allocator
  int orderByConsumed;   // output
  double estimatedCost;  // output
};

// Calls the bestIndex method of the module of virtual table pTab with the
// record; answers the module's result code. Implemented by the virtual-table
// framework (the planner refers to it weakly).
int brimla3VtabBestIndex(TableDef *pTab, BestIndexInfo *pInfo);

// ---- Loops ------------------------------------------------------------------

// One IN loop of a level: the IN's cursor and the address that reads it.
struct InLoop {
  int iCur;
  int topAddr;           // the instruction that reads the current value
  int nullAddr;          // its IsNull, patched to the level's IN tail
  int rewindAddr;        // its Rewind, patched past the IN tail
};

// One nested loop, outermost first.
struct LoopLevel {
  uint32_t flags;        // WHERE_* plan flags | equality-operator mask
  int iFrom;             // FROM index of the table this level scans
  IndexDef *pIdx;        // the index used, or null
  int iIdxCur;           // its cursor, -1 when none
  int nEq;               // leading index columns constrained by = or IN
  int iTabCur;           // the table's cursor
  int addrCont;          // label: next iteration
  int addrNxt;           // label: next IN combination (= addrBrk without IN)
  int addrBrk;           // label: leave this loop
  int iMem;              // register holding the end key or bound
  int iLeftJoin;         // LEFT JOIN "matched" register, 0 when none
  int addrFirst;         // address of the code that records a match
  int op, p1, p2;        // the instruction that advances the loop (OP_Noop: none)
  int nIn;
  InLoop *aInLoop;       // owned
  // A range from LIKE/GLOB bounds runs twice, over text keys and over blob
  // keys: the pass register (0, then 1), where a pass begins, and the label
  // its exits lead to. regLikePass is 0 for every other loop.
  char *zProbeAff;       // owned: the affinities of the index lookup keys
  int regLikePass;
  int addrLikeSetup;
  int addrLikeDone;
  BestIndexInfo *pBestIdx;  // virtual-table plan (owned by the LoopSet's records)
};

// The loops of one statement. Owned by the caller between Begin and End.
struct LoopSet {
  ParseContext *pParse;
  FromList *pTabList;
  int iBreak;            // label: leave every loop
  int iTop;              // address of the first loop instruction
  int iContinue;         // label: next row of the innermost loop
  WhereClause *pWC;      // the analysed clause, freed by End
  CursorMaskSet *pMaskSet;
  BestIndexInfo **apInfo;  // one per FROM item (virtual tables only), owned
  int nLevel;
  LoopLevel a[1];        // nLevel entries
};

// Plans and opens the loops over pTabList. pWhere is the WHERE expression
// (or null; the caller keeps it; comparisons in it may be commuted in place,
// x > 5 for 5 < x, and IN nodes get their cursor). *ppOrderBy (when given) is the desired
// order: it is set to null when the plan delivers it or when the query
// yields at most one row. minMax: 1 min(), 2 max(), 0 otherwise.
// Returns the LoopSet, or null after an error (reported on pParse) or when
// memory ran out.
LoopSet *brimla3WhereBegin(ParseContext *pParse, FromList *pTabList, ExprNode *pWhere,
                           ExprList **ppOrderBy, uint8_t minMax);
// Emits the loop tails, closes the cursors and frees pSet.
void brimla3WhereEnd(LoopSet *pSet);

// ---- Analysis, for the planner's own files and their tests -------------------

void brimla3WhereClauseInit(WhereClause *pWC, ParseContext *pParse, CursorMaskSet *pMaskSet);
// Frees the clause's owned expressions and its term array (not the record).
void brimla3WhereClauseClear(WhereClause *pWC);
// Splits pExpr on AND into terms of pWC. Returns 0, or BRIMLA_NOMEM.
int brimla3WhereSplit(WhereClause *pWC, ExprNode *pExpr);
// Analyses every term, last first, appending derived terms.
void brimla3WhereAnalyzeAll(WhereClause *pWC);
// Registers a cursor; bit i of later masks is the i-th cursor registered.
void brimla3MaskSetAdd(CursorMaskSet *pMaskSet, int iCursor);
TableMask brimla3MaskOfCursor(const CursorMaskSet *pMaskSet, int iCursor);
TableMask brimla3MaskOfExpr(const CursorMaskSet *pMaskSet, const ExprNode *p);

// The first term for (iCur, iColumn) whose right side needs none of notReady
// and whose operator is in opMask; with pIdx the comparison must also suit
// the index column (affinity and collating sequence).
ClauseTerm *brimla3WhereFindTerm(WhereClause *pWC, int iCur, int iColumn, TableMask notReady,
                                 uint16_t opMask, IndexDef *pIdx);
// The same, but a LIKE-derived bound (TERM_LIKE) wins over any other: an
// index range then takes both of its bounds from LIKE prefixes or neither.
ClauseTerm *brimla3WhereFindRangeBound(WhereClause *pWC, int iCur, int iColumn,
                                       TableMask notReady, uint16_t opMask, IndexDef *pIdx);
// 1 plus the number of powers of ten (10, 100, ...) that N exceeds.
double brimla3WhereLogEst(double N);

// ---- Cost model, for the planner's own files and their tests ------------------

// Cost of reading the table of pSrc with the tables in notReady not placed
// yet; pOrderBy only for the outermost level. Sets the chosen index (or
// null), the plan flags (with the equality-operator mask in the low byte)
// and the number of equality-constrained index columns.
double brimla3WhereTableCost(WhereClause *pWC, const FromItem *pSrc, TableMask notReady,
                             const ExprList *pOrderBy, IndexDef **ppIndex, uint32_t *pFlags,
                             int *pnEq);
// 1 when scanning pIdx (nEq leading columns fixed by =) on cursor base
// yields the rows in pOrderBy's order; *pRev: the scan must run backwards.
int brimla3WhereIndexDeliversOrder(ParseContext *pParse, const CursorMaskSet *pMaskSet,
                                   IndexDef *pIdx, int base, const ExprList *pOrderBy, int nEq,
                                   int *pRev);
// The planning record of a virtual-table item (one allocation; free with
// brimla3_free, after freeing an owned idxStr). Null after reporting
// "out of memory".
BestIndexInfo *brimla3WhereBuildIndexInfo(WhereClause *pWC, const FromItem *pSrc,
                                          const ExprList *pOrderBy);
// Resets the record's outputs and sets each constraint's usable flag for a
// level where the tables in notReady are not placed yet.
void brimla3WherePrepareIndexInfo(WhereClause *pWC, BestIndexInfo *pInfo, TableMask notReady);
// Chooses the table and access path of every level of pSet (join order);
// clears *ppOrderBy when the plan delivers it. Answers 0, or 1 after an
// error.
int brimla3WhereChooseLoops(LoopSet *pSet, ExprList **ppOrderBy);
