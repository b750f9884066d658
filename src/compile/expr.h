// Expressions after parsing: what other compiler files may call.
//
// - Name resolution (resolve.cpp): binding the names of a tree to table
//   columns, result-column aliases, the NEW/OLD rows of a trigger, functions
//   and parameters, with the NameContext scopes below; collecting the
//   columns and aggregate calls of an aggregate query into an AggInfo.
// - Inspection helpers shared by the planner and the statement compilers
//   (constant test, small integers, structural equality).
// - Affinity and collating sequences of comparisons (affinity.cpp).
// - Code generation (expr_code.cpp): an expression into a register or into
//   a conditional jump, temporary registers, subqueries and the IN operator.
//
// Trees themselves (ExprNode, ExprList, constructors, copies) are declared
// in compile/compile.h.
#pragma once

#include <cstdint>

#include "compile/compile.h"

struct Connection;
struct CollSeq;
struct FunctionDef;

// ---- Scopes ------------------------------------------------------------------

// The scope in which names are resolved. Scopes chain outward through pNext
// for correlated subqueries.
struct NameContext {
  ParseContext *pParse;
  FromList *pSrcList;     // tables that supply columns, or null
  ExprList *pEList;       // result columns whose aliases may be used, or null
  int nRef;               // names resolved in or through this scope
  int nErr;               // errors counted in this scope
  uint8_t allowAgg;       // aggregate functions are allowed here
  uint8_t hasAgg;         // an aggregate function was seen
  uint8_t isCheck;        // resolving a CHECK constraint
  int nDepth;             // subquery depth while collecting aggregates
  AggInfo *pAggInfo;      // where aggregates are collected
  NameContext *pNext;     // enclosing scope, or null
};

// ---- Aggregate bookkeeping -----------------------------------------------------

struct AggInfoColumn {
  TableDef *pTab;         // table of the column
  int iTable;             // cursor of the table
  int iColumn;            // column number, -1 for the row id
  int iSorterColumn;      // column in the sorting index, -1 when none
  int iMem;               // register that holds the value
  ExprNode *pExpr;        // the (first) expression naming the column; not owned
};

struct AggInfoFunc {
  ExprNode *pExpr;        // the call; not owned
  FunctionDef *pFunc;
  int iMem;               // accumulator register
  int iDistinct;          // cursor of the DISTINCT ephemeral table, -1 when none
};

// Owned by the SELECT compiler: allocated zeroed (brimla3DbMallocZero) and
// released with brimla3AggInfoFree, which frees the arrays and the record.
// Trees keep pointing at it (AGG_COLUMN, AGG_FUNCTION) until code is made.
struct AggInfo {
  uint8_t directMode;     // read columns from their cursors, not from registers
  uint8_t useSortingIdx;  // in direct mode: read from the sorting index
  int sortingIdx;         // cursor of the sorting index
  ExprList *pGroupBy;     // not owned
  int nSortingColumn;     // columns of the sorting index
  AggInfoColumn *aCol;
  int nColumn;
  int nColumnAlloc;
  AggInfoFunc *aFunc;
  int nFunc;
  int nFuncAlloc;
};

void brimla3AggInfoFree(Connection *db, AggInfo *p);

// ---- Trigger programs --------------------------------------------------------

// The innermost trigger program being compiled; ParseContext::pTriggerStack
// points to one (null outside trigger programs). The trigger compiler owns
// the frames; the expression code reads them for NEW/OLD and RAISE.
struct TriggerFrame {
  TriggerDef *pTrigger;
  TableDef *pTab;         // the table the trigger is attached to
  int newIdx;             // pseudo-cursor of the NEW row, -1 when there is none
  int oldIdx;             // pseudo-cursor of the OLD row, -1 when there is none
  int orconf;             // conflict action of the statement
  int ignoreJump;         // label that RAISE(IGNORE) jumps to
  uint32_t newColMask;    // NEW columns used (bit j for column j < 32; all bits above)
  uint32_t oldColMask;
  TriggerFrame *pNext;    // enclosing trigger program
};

// ---- Walking -------------------------------------------------------------------

// Answers of a walker's visitor.
enum : int {
  WALK_CONTINUE = 0,  // go on into the node's children
  WALK_SKIP = 1,      // skip the node's children
  WALK_ABORT = 2,     // abandon the whole walk
};
// Pre-order walk: each node is visited before its left operand, right
// operand and list entries, in that order. Subqueries are not entered. The
// walk keeps its pending nodes on the heap, so trees far deeper than the
// stack allows are walked safely. The visitor may change the node it is
// given (and its children) but nothing else of the tree. Answers 1 when the
// walk was abandoned (by the visitor, or when memory ran out), else 0.
int brimla3ExprWalk(ExprNode *p, int (*xVisit)(void *pArg, ExprNode *pNode), void *pArg);
int brimla3ExprWalkList(ExprList *p, int (*xVisit)(void *pArg, ExprNode *pNode), void *pArg);

// ---- Inspection ----------------------------------------------------------------

// Modes of brimla3ExprConstantTest.
enum : int {
  CONST_TEST_CONSTANT = 1,      // literals and operators only
  CONST_TEST_OR_FUNCTION = 2,   // function calls allowed too
  CONST_TEST_NOT_JOIN = 3,      // as 1, and no node from an ON clause
};
// 1 when the tree is constant in the given mode, else 0. A null tree is constant.
int brimla3ExprConstantTest(const ExprNode *p, int mode);
// 1, with the value in *pValue, when the tree is an integer literal that fits
// in 32 bits, possibly under unary plus and minus.
int brimla3ExprSmallInteger(const ExprNode *p, int *pValue);
// 1 for "_ROWID_", "ROWID" and "OID" (ASCII case ignored).
int brimla3IsRowidAlias(const char *zName);
// 1 when the two trees are structurally equal (see the definition).
int brimla3ExprSame(const ExprNode *pA, const ExprNode *pB);

// ---- Resolution ------------------------------------------------------------------

// Binds every name of the tree within pNC (and its enclosing scopes). The
// tree's height is added to the ParseContext's running total first; a total
// above MAX_EXPR_DEPTH reports "Expression tree is too large (maximum depth
// 1000)" before anything is walked.
// Returns 0 on success, 1 after an error (reported on the ParseContext).
// Does nothing (and answers 0) for a null tree or when memory has run out.
int brimla3ResolveExpr(NameContext *pNC, ExprNode *pExpr);
// The same over every entry of a list; stops at the first failure.
int brimla3ResolveExprList(NameContext *pNC, ExprList *pList);
// Records the columns and aggregate calls of a resolved tree in
// pNC->pAggInfo (allocating registers for them). Returns 0, or 1 when memory
// ran out.
int brimla3CollectAggregates(NameContext *pNC, ExprNode *pExpr);
int brimla3CollectAggregatesList(NameContext *pNC, ExprList *pList);

// The subquery resolver: resolves a SELECT with pOuter as its enclosing
// scope (the SELECT compiler defines it). Returns 0 on success.
int brimla3SelectResolve(ParseContext *pParse, SelectStmt *p, NameContext *pOuter);

// ---- Affinity and collating sequences --------------------------------------------

// The affinity of an expression's value (0 for computed values and literals).
char brimla3ExprAffinityOf(const ExprNode *p);
// The affinity for comparing p with a value of affinity aff2.
char brimla3AffinityForCompare(const ExprNode *p, char aff2);
// The affinity of a comparison, IN or BETWEEN node (never 0).
char brimla3AffinityOfComparison(const ExprNode *p);
// 1 when an index column of affinity idxAff may serve the comparison p.
int brimla3AffinityAcceptsIndex(const ExprNode *p, char idxAff);
// The affinity of a declared type or CAST type of n bytes.
char brimla3AffinityOfTypeName(const char *zType, int n);
// The collating sequence of an expression (through CAST and unary plus),
// checked for use; null means BINARY (or a failed check, reported).
CollSeq *brimla3ExprCollSeqOf(ParseContext *pParse, const ExprNode *p);
// The collating sequence comparing pLeft with pRight (null: BINARY).
CollSeq *brimla3CollSeqForCompare(ParseContext *pParse, const ExprNode *pLeft,
                                  const ExprNode *pRight);
// 0 when pColl is null or usable; otherwise reports
// "no such collation sequence: %s" (unless an error was already reported),
// counts an error and answers 1.
int brimla3CollSeqCheck(ParseContext *pParse, CollSeq *pColl);

// ---- Code generation -------------------------------------------------------------

// IN test kinds (how brimla3ChooseInSource arranged the right side).
enum : int { IN_BY_ROWID = 1, IN_BY_EPHEMERAL = 2, IN_BY_INDEX = 3 };

int brimla3TempRegTake(ParseContext *pParse);
void brimla3TempRegGive(ParseContext *pParse, int iReg);
int brimla3TempRangeTake(ParseContext *pParse, int nReg);
void brimla3TempRangeGive(ParseContext *pParse, int iReg, int nReg);

// Codes p; returns the register holding the value: usually target, but a
// register reference, a constraint-row column, a subquery result or an
// aggregate's register is returned as is. The caller must not change a
// returned register other than target.
int brimla3CodeExpr(ParseContext *pParse, ExprNode *p, int target);
// As brimla3CodeExpr, then SCopy into target when the value lives elsewhere.
int brimla3CodeExprInto(ParseContext *pParse, ExprNode *p, int target);
// Codes p into a temporary; returns the register holding the value and sets
// *pTempReg to the temporary to give back later (0 when none is held).
int brimla3CodeExprTemp(ParseContext *pParse, ExprNode *p, int *pTempReg);
// Codes p into target, then (unless p is a REGISTER_REF) copies the value
// into a new register and turns p into a REGISTER_REF to it.
int brimla3CodeExprCached(ParseContext *pParse, ExprNode *p, int target);
// Codes entry i of the list into target + i; returns the number of entries.
int brimla3CodeExprList(ParseContext *pParse, ExprList *pList, int target);
// Jumps to dest when p is true (false); jumpIfNull is 0 or JUMP_IF_NULL.
void brimla3CodeJumpIfTrue(ParseContext *pParse, ExprNode *p, int dest, int jumpIfNull);
void brimla3CodeJumpIfFalse(ParseContext *pParse, ExprNode *p, int dest, int jumpIfNull);
// Reads column iCol (-1: the row id) of cursor iCursor into target.
void brimla3CodeColumnRead(ParseContext *pParse, TableDef *pTab, int iCol, int iCursor,
                           int target);
// Codes the subquery (or the IN list) of an EXISTS, SELECT or IN node.
void brimla3CodeSubquery(ParseContext *pParse, ExprNode *p);
// Arranges the right side of an IN node on a cursor (p->iTable); returns
// IN_BY_ROWID, IN_BY_EPHEMERAL or IN_BY_INDEX.
int brimla3ChooseInSource(ParseContext *pParse, ExprNode *p, int mustBeUnique);
// After brimla3ChooseInSource: emits code that sets register target to NULL
// when the IN's right side holds a NULL and to 0 otherwise (an empty right
// side gives 0). Used where "not found" must become NULL under SQL's
// three-valued logic.
void brimla3CodeInNotFound(ParseContext *pParse, ExprNode *p, int inKind, int target);
