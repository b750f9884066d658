// The compiler: what other modules may call.
//
// - ParseContext: the state of one compilation (one call of the parse
//   driver, possibly nested for generated statements).
// - The parse trees: ExprNode, ExprList, FromList, NameList, SelectStmt and
//   trigger steps, with their constructors, deep copies and destructors.
//   Every constructor accepts null inputs and tolerates exhausted memory: it
//   releases what it was handed, returns null and leaves the Connection's
//   mallocFailed flag set, so the parser's reductions can run on regardless.
// - The entry points the parser's reductions call, one per statement kind.
//   Ownership: an entry point takes over the trees and lists handed to it
//   and frees them, except where its comment says the caller keeps them.
//
// Tokens handed in are slices of the SQL text; the trees copy whatever
// must outlive the text.
#pragma once

#include <cstdint>
#include "brimla3.h"
#include "parse/token.h"
#include "parse/tokens.h"

struct Connection;
struct Statement;
struct CollSeq;
struct AggInfo;
struct IndexDef;
struct ForeignKeyDef;
struct SchemaCatalog;
struct TriggerDef;
struct TriggerStep;
struct ExprList;
struct FromList;
struct NameList;
struct SelectStmt;
struct TableDef;

// ---- Conflict-resolution codes (shared with the interpreter) --------------
enum : int {
  ON_ERROR_NONE = 0,
  ON_ERROR_ROLLBACK = 1,
  ON_ERROR_ABORT = 2,
  ON_ERROR_FAIL = 3,
  ON_ERROR_IGNORE = 4,
  ON_ERROR_REPLACE = 5,
  ON_ERROR_RESTRICT = 6,
  ON_ERROR_SET_NULL = 7,
  ON_ERROR_SET_DEFAULT = 8,
  ON_ERROR_CASCADE = 9,
  ON_ERROR_DEFAULT = 99,  // no clause given
};

// Compile-time limits.
constexpr int MAX_COLUMNS = 2000;
constexpr int MAX_EXPR_DEPTH = 1000;
constexpr int MAX_VARIABLE_NUMBER = 999;
constexpr int MAX_FUNCTION_ARG = 100;
constexpr int MAX_COMPOUND_SELECT = 500;

// ---- ExprNode --------------------------------------------------------------
// Flag bits of ExprNode::flags.
enum : uint16_t {
  EP_FromJoin = 0x01,           // the term comes from an ON clause
  EP_HasAggregate = 0x02,
  EP_Resolved = 0x04,
  EP_ErrorSeen = 0x08,
  EP_Distinct = 0x10,           // DISTINCT before a function's arguments
  EP_Correlated = 0x20,         // subquery refers to an enclosing query
  EP_Unquoted = 0x40,
  EP_Infix = 0x80,              // call written as LIKE, GLOB, REGEXP or MATCH
  EP_ExplicitCollation = 0x100,
};

// One node of an expression tree. `op` is a token class for literals and
// operators, or one of the TK_FUNCTION_CALL .. TK_CONST_FUNCTION kinds.
// A node owns its operands, list, subquery and (when token.dyn is set) its
// token text; brimla3ExprFree releases all of them.
struct ExprNode {
  uint8_t op;             // node kind
  char affinity;          // affinity letter or 0
  uint16_t flags;         // EP_* bits
  CollSeq *pColl;         // collating sequence, or null
  ExprNode *pLeft;
  ExprNode *pRight;
  ExprList *pList;        // arguments, IN values, BETWEEN bounds, CASE pairs
  Token token;            // literal text, name, function name, CAST type, RAISE message
  Token span;             // whole source text of the node (may be empty)
  int iTable;             // cursor; parameter number; register; IN cursor; -1
  int iColumn;            // column (-1 rowid); subquery result register; RAISE action
  AggInfo *pAggInfo;
  int iAgg;               // index into pAggInfo, -1 otherwise
  int iRightJoinTable;    // for terms of outer joins
  SelectStmt *pSelect;    // subquery of SELECT, EXISTS and IN
  TableDef *pTab;         // table of a resolved column
  int nHeight;            // 1 + the tallest operand, list entry or subquery expression
};

// ---- ExprList --------------------------------------------------------------
struct ExprListItem {
  ExprNode *pExpr;
  char *zName;            // owned, unquoted: result alias, SET column, index column
  uint8_t sortOrder;      // 0 ascending, 1 descending
  uint8_t isAgg;          // working flags of the SELECT compiler
  uint8_t done;
};
struct ExprList {
  int nExpr;
  int nAlloc;             // grows to (nAlloc + 2) * 2 when full
  ExprListItem *a;
};

// ---- FromList --------------------------------------------------------------
// Join-type bits of FromItem::jointype.
enum : uint8_t {
  JOIN_INNER = 0x01,
  JOIN_CROSS = 0x02,
  JOIN_NATURAL = 0x04,
  JOIN_LEFT = 0x08,
  JOIN_RIGHT = 0x10,
  JOIN_OUTER = 0x20,
  JOIN_ERROR = 0x40,
};

struct FromItem {
  char *zDatabase;        // owned, unquoted; null when not given
  char *zName;            // owned, unquoted table name; null for a subquery
  char *zAlias;           // owned, unquoted; null when not given
  TableDef *pTab;         // counted reference, once prepared
  SelectStmt *pSelect;    // subquery, owned
  uint8_t isPopulated;    // the subquery's rows are already in its table
  uint8_t jointype;       // join with the item before this one (JOIN_*)
  int iCursor;            // -1 until assigned
  ExprNode *pOn;          // ON expression, owned
  NameList *pUsing;       // USING list, owned
  uint64_t colUsed;       // bit i: column i used; bit 63: column 63 or above
};
struct FromList {
  int16_t nSrc;
  int16_t nAlloc;         // starts at 1, doubles when full
  FromItem *a;
};

// ---- NameList --------------------------------------------------------------
struct NameListItem {
  char *zName;            // owned, unquoted
  int idx;
};
struct NameList {
  int nId;
  int nAlloc;             // starts at 5
  NameListItem *a;
};

// ---- SelectStmt ------------------------------------------------------------
// One arm of a possibly compound query; a compound is represented by its
// rightmost arm, the others hang off pPrior.
struct SelectStmt {
  ExprList *pEList;       // result columns
  uint8_t op;             // TK_UNION, TK_ALL, TK_EXCEPT, TK_INTERSECT or TK_SELECT
  uint8_t isDistinct;
  uint8_t isResolved;
  uint8_t isAgg;
  uint8_t usesEphemeral;
  uint8_t disallowOrderBy;
  FromList *pSrc;
  ExprNode *pWhere;
  ExprList *pGroupBy;
  ExprNode *pHaving;
  ExprList *pOrderBy;
  SelectStmt *pPrior;     // arm to the left, owned
  SelectStmt *pNext;      // arm to the right (set while compiling), not owned
  SelectStmt *pRightmost;
  ExprNode *pLimit;
  ExprNode *pOffset;
  int iLimit;             // counter registers, -1 when none
  int iOffset;
  int addrOpenEphm[3];    // ephemeral-table openings patched later, -1 when none
};

// Where a compiled query sends its rows.
enum : uint8_t {
  DEST_UNION = 1,
  DEST_EXCEPT = 2,
  DEST_EXISTS = 3,
  DEST_DISCARD = 4,
  DEST_CALLBACK = 5,
  DEST_MEM = 6,
  DEST_SET = 7,
  DEST_TABLE = 8,
  DEST_EPHEMERAL_TABLE = 9,
  DEST_SUBROUTINE = 10,
};
struct SelectDest {
  uint8_t kind;           // DEST_*
  char affinity;          // for DEST_SET
  int iParm;              // a cursor or a register
  int iMem;               // first register of the result row (0 until chosen)
};

// ---- Triggers --------------------------------------------------------------
// One statement of a trigger body. Everything it holds is owned (deep copies
// made when the step was built), so a step outlives the SQL text.
struct TriggerStep {
  uint8_t op;             // TK_SELECT, TK_INSERT, TK_UPDATE or TK_DELETE
  uint8_t orconf;         // conflict action, ON_ERROR_DEFAULT to use the statement's
  TriggerDef *pTrig;      // owning trigger (set by brimla3TriggerEnd)
  SelectStmt *pSelect;    // SELECT steps and INSERT ... SELECT
  Token target;           // target table name, owned text
  ExprNode *pWhere;       // UPDATE, DELETE
  ExprList *pExprList;    // UPDATE SET list, INSERT VALUES list
  NameList *pIdList;      // INSERT column list
  TriggerStep *pNext;
  TriggerStep *pLast;     // on the first step of a list: its last step
};

// A trigger. Timing 1 = BEFORE (also INSTEAD OF), 2 = AFTER.
struct TriggerDef {
  char *zName;            // owned
  char *zTable;           // owned name of the table it is attached to
  uint8_t op;             // TK_INSERT, TK_UPDATE or TK_DELETE
  uint8_t timing;
  ExprNode *pWhen;        // owned, may be null
  NameList *pColumns;     // UPDATE OF list, owned, may be null
  Token nameToken;        // owned copy of the name token
  SchemaCatalog *pSchema;
  SchemaCatalog *pTabSchema;
  TriggerStep *stepList;
  TriggerDef *pNext;      // next trigger of the same table
};

// ---- Tables (the records only; the schema code builds them) ----------------
struct ColumnDef {
  char *zName;
  ExprNode *pDflt;        // DEFAULT expression, keeping its own source text
  char *zType;            // declared type text
  char *zColl;            // collating-sequence name
  uint8_t notNull;        // NOT NULL conflict code, 0 = nullable
  uint8_t isPrimKey;
  char affinity;          // 'b' (NONE) for a new column
  uint8_t isHidden;       // virtual tables
};

struct TableDef {
  char *zName;
  int nCol;               // -1 while a view's columns are being computed
  ColumnDef *aCol;
  int iPKey;              // INTEGER PRIMARY KEY column, -1 when none
  IndexDef *pIndex;
  int tnum;               // root page
  SelectStmt *pSelect;    // a view's query, null for a table
  int nRef;
  TriggerDef *pTrigger;
  ForeignKeyDef *pFKey;   // most recent first
  char *zColAff;          // column affinities, made on demand
  ExprNode *pCheck;       // all CHECK constraints ANDed
  int addColOffset;       // ALTER TABLE ADD COLUMN offset
  uint8_t readOnly;
  uint8_t isEphemeral;
  uint8_t hasPrimKey;
  uint8_t keyConf;        // conflict code of the INTEGER PRIMARY KEY
  uint8_t autoInc;
  uint8_t isVirtual;
  int nModuleArg;
  char **azModuleArg;     // module name, database name, table name, arguments
  void *pMod;             // module registration (vtab module)
  void *pVtab;            // module instance (vtab module)
  SchemaCatalog *pSchema;
};

// ---- ParseContext ----------------------------------------------------------
struct TableLockEntry {
  int iDb;
  int iTab;               // root page
  uint8_t isWriteLock;
  const char *zName;
};

// A named parameter seen in the statement (":a", "@b", "$c", "#d"). The
// text is a slice of the SQL being parsed, which outlives the parse; the
// nodes that carry the name may be freed earlier (a DEFAULT expression is
// copied and released), so the table keeps the text, not the node.
struct VarName {
  const char *z;
  int n;
  int iVar;               // the number given to the name
};

struct ParseContext {
  Connection *db;         // may be null for parse-only use (tests, tools)
  int rc;                 // BRIMLA_OK, BRIMLA_DONE after a statement, or an error
  char *zErrMsg;          // latest compile error message (only the latest survives)
  Statement *pVdbe;       // program under construction
  int nErr;               // compile errors counted
  uint8_t parseErrorSeen; // a syntax error or stack overflow was reported
  uint8_t nested;         // >0 while compiling a generated nested statement
  uint8_t explain;        // 0, 1 EXPLAIN, 2 EXPLAIN QUERY PLAN
  uint8_t declareVtab;    // parsing a virtual table's declared schema
  uint8_t checkSchema;    // a lookup failed; the caller verifies the schema
  uint8_t colNamesSet;
  uint8_t nameClash;
  int nTab;               // cursors handed out
  int nMem;               // registers handed out
  int nSet;
  int ckBase;             // base register of a row tested by constraints
  uint8_t nTempReg;       // cache of released single registers
  int aTempReg[8];
  int nRangeReg;          // one cached run of consecutive registers
  int iRangeReg;
  uint32_t cookieMask;    // databases used by the statement
  uint32_t writeMask;     // databases written by the statement
  int cookieGoto;         // address of the prologue placeholder, 0 when none
  int cookieValue[12];    // schema cookies of the used databases
  int nTableLock;
  TableLockEntry *aTableLock;
  int nHeight;            // running expression-height total during resolution
  const char *zAuthContext;
  void *pTriggerStack;    // innermost trigger frame being compiled

  // Parse-state fields: saved and restored around a nested parse.
  int nVar;               // highest parameter number so far
  int nVarExpr;           // named parameters seen (entries of aVarName in use)
  int nVarExprAlloc;
  VarName *aVarName;      // named parameters of the statement, owned array
  const char *tail;       // where the next statement begins
  Token lastToken;        // most recent token read by the driver
  Token nameToken;        // name of the object under construction
  TableDef *pNewTable;    // CREATE TABLE under construction (owned)
  TriggerDef *pNewTrigger;// CREATE TRIGGER under construction (owned)
  const char *zSqlStart;  // first byte of the current statement
  Token vtabArg;          // argument being collected for CREATE VIRTUAL TABLE
  int vtabArgDepth;       // parenthesis depth inside the argument

  // Observer of every top-level SELECT statement as parsed, called before
  // the query is compiled (inspection tools and tests); normally null.
  void (*xSelectParsed)(void *pArg, const SelectStmt *pSelect);
  void *pSelectParsedArg;
};

// Reports a compile error: counts it, replaces any earlier message with the
// formatted one (internal directives such as %T allowed) and sets rc to
// BRIMLA_ERROR if it was BRIMLA_OK.
void brimla3ReportCompileError(ParseContext *pParse, const char *zFormat, ...);

// Frees the parse-state resources the driver releases at its end: the
// program under construction after errors (outside nested parses), the table
// locks (outside nested parses), the table and trigger under construction
// and the named-parameter array.
void brimla3ParseContextCleanup(ParseContext *pParse);

// ---- Tree constructors, copies and destructors ----------------------------
// All accept null inputs. Allocation goes through db (may be null).
ExprNode *brimla3ExprNew(ParseContext *pParse, int op, ExprNode *pLeft, ExprNode *pRight,
                         const Token *pToken);
ExprNode *brimla3ExprFunctionCall(ParseContext *pParse, ExprList *pList, const Token *pName);
ExprNode *brimla3ExprRegisterRef(ParseContext *pParse, const Token *pToken);
ExprNode *brimla3ExprJoinAnd(ParseContext *pParse, ExprNode *pLeft, ExprNode *pRight);
void brimla3ExprSetSpan(ExprNode *pExpr, const Token *pFirst, const Token *pLast);
ExprNode *brimla3ExprSetCollation(ParseContext *pParse, ExprNode *pExpr, const Token *pName);
void brimla3ExprNumberVariable(ParseContext *pParse, ExprNode *pExpr);
void brimla3ExprUpdateHeight(ExprNode *pExpr);
void brimla3ExprFree(Connection *db, ExprNode *p);
ExprNode *brimla3ExprCopy(Connection *db, const ExprNode *p);
void brimla3ExprUnquote(Connection *db, ExprNode *p);

ExprList *brimla3ExprListAdd(ParseContext *pParse, ExprList *pList, ExprNode *pExpr,
                             const Token *pName);
void brimla3ExprListLimit(ParseContext *pParse, ExprList *pList, int limit, const char *zWord);
void brimla3ExprListFree(Connection *db, ExprList *p);
ExprList *brimla3ExprListCopy(Connection *db, const ExprList *p);

FromList *brimla3FromListAdd(ParseContext *pParse, FromList *pList, const Token *pFirst,
                             const Token *pSecond);
FromList *brimla3FromListAddTerm(ParseContext *pParse, FromList *pList, const Token *pFirst,
                                 const Token *pSecond, const Token *pAlias,
                                 SelectStmt *pSubquery, ExprNode *pOn, NameList *pUsing);
void brimla3FromListShiftJoins(FromList *p);
int brimla3JoinTypeFromWords(ParseContext *pParse, const Token *pA, const Token *pB,
                             const Token *pC);
void brimla3FromListFree(Connection *db, FromList *p);
FromList *brimla3FromListCopy(Connection *db, const FromList *p);

NameList *brimla3NameListAdd(ParseContext *pParse, NameList *pList, const Token *pName);
void brimla3NameListFree(Connection *db, NameList *p);
NameList *brimla3NameListCopy(Connection *db, const NameList *p);

SelectStmt *brimla3SelectStmtNew(ParseContext *pParse, ExprList *pEList, FromList *pSrc,
                                 ExprNode *pWhere, ExprList *pGroupBy, ExprNode *pHaving,
                                 ExprList *pOrderBy, int isDistinct, ExprNode *pLimit,
                                 ExprNode *pOffset);
void brimla3SelectStmtFree(Connection *db, SelectStmt *p);
SelectStmt *brimla3SelectStmtCopy(Connection *db, const SelectStmt *p);

// Unquotes z in place ('...', "...", `...`, [...]); other texts unchanged.
void brimla3Unquote(char *z);
// A new zero-terminated, unquoted copy of the token's text (null for null).
char *brimla3TokenToName(Connection *db, const Token *pName);

// Trigger steps: each takes ownership of its arguments and stores deep
// copies of everything that refers to the SQL text.
TriggerStep *brimla3TriggerStepSelect(Connection *db, SelectStmt *pSelect);
TriggerStep *brimla3TriggerStepInsert(Connection *db, const Token *pTableName,
                                      NameList *pColumn, ExprList *pValues,
                                      SelectStmt *pSelect, int orconf);
TriggerStep *brimla3TriggerStepUpdate(Connection *db, const Token *pTableName,
                                      ExprList *pSet, ExprNode *pWhere, int orconf);
TriggerStep *brimla3TriggerStepDelete(Connection *db, const Token *pTableName,
                                      ExprNode *pWhere);
void brimla3TriggerStepFree(Connection *db, TriggerStep *p);  // the whole list
void brimla3TriggerDefFree(Connection *db, TriggerDef *p);

// Drops one reference; at zero frees the table and everything it owns.
void brimla3TableDefFree(Connection *db, TableDef *p);

// ---- Entry points called by the parser's reductions ------------------------
// Statement framing.
void brimla3StatementBegin(ParseContext *pParse, int explainMode);
void brimla3StatementFinish(ParseContext *pParse);

// Transactions. kind: TK_DEFERRED, TK_IMMEDIATE or TK_EXCLUSIVE.
void brimla3CodeBeginTxn(ParseContext *pParse, int kind);
void brimla3CodeCommitTxn(ParseContext *pParse);
void brimla3CodeRollbackTxn(ParseContext *pParse);

// CREATE TABLE, CREATE VIEW, DROP TABLE / VIEW.
void brimla3TableDefBegin(ParseContext *pParse, const Token *pName, const Token *pQualifier,
                          int isTemp, int isView, int isVirtual, int ifNotExists);
void brimla3TableDefAddColumn(ParseContext *pParse, const Token *pName);
void brimla3TableDefSetColumnType(ParseContext *pParse, const Token *pType);
void brimla3TableDefSetNotNull(ParseContext *pParse, int onError);
void brimla3TableDefSetDefault(ParseContext *pParse, ExprNode *pExpr);
void brimla3TableDefSetPrimaryKey(ParseContext *pParse, ExprList *pColumns, int onError,
                                  int autoInc, int sortOrder);
void brimla3TableDefAddCheck(ParseContext *pParse, ExprNode *pCheck);
// actions: delete code in bits 0-7, update in 8-15, insert in 16-23.
void brimla3TableDefAddForeignKey(ParseContext *pParse, ExprList *pFromCol, const Token *pTo,
                                  ExprList *pToCol, int actions);
void brimla3TableDefSetFkDeferred(ParseContext *pParse, int isDeferred);
void brimla3TableDefSetCollation(ParseContext *pParse, const Token *pName);
// The caller keeps pSelect and releases it afterwards.
void brimla3TableDefEnd(ParseContext *pParse, const Token *pCons, const Token *pEnd,
                        SelectStmt *pSelect);
void brimla3ViewCreate(ParseContext *pParse, const Token *pBegin, const Token *pName,
                       const Token *pQualifier, SelectStmt *pSelect, int isTemp,
                       int ifNotExists);
void brimla3TableDrop(ParseContext *pParse, FromList *pName, int isView, int ifExists);

// SELECT. The caller keeps p and releases it afterwards. Returns 0 on
// success, non-zero after an error.
int brimla3SelectCompile(ParseContext *pParse, SelectStmt *p, SelectDest *pDest,
                         SelectStmt *pParent, int parentTab, int *pParentAgg,
                         char *aff);

// INSERT, UPDATE, DELETE.
void brimla3InsertCompile(ParseContext *pParse, FromList *pTabList, ExprList *pValues,
                          SelectStmt *pSelect, NameList *pColumn, int onError);
void brimla3UpdateCompile(ParseContext *pParse, FromList *pTabList, ExprList *pChanges,
                          ExprNode *pWhere, int onError);
void brimla3DeleteCompile(ParseContext *pParse, FromList *pTabList, ExprNode *pWhere);

// Indices. pName1/pName2: index name and qualifier (null for the implicit
// index of a UNIQUE or PRIMARY KEY constraint); pTable null: the table
// under construction.
void brimla3IndexCreate(ParseContext *pParse, const Token *pName1, const Token *pName2,
                        FromList *pTable, ExprList *pColumns, int onError,
                        const Token *pStart, const Token *pEnd, int sortOrder,
                        int ifNotExists);
void brimla3IndexDrop(ParseContext *pParse, FromList *pName, int ifExists);
void brimla3ReindexCompile(ParseContext *pParse, const Token *pName1, const Token *pName2);

// PRAGMA name[.qualifier] [= value | (value)].
void brimla3PragmaCompile(ParseContext *pParse, const Token *pName1, const Token *pName2,
                          const Token *pValue, int minusFlag);

// Triggers. timing: TK_BEFORE, TK_AFTER or TK_INSTEAD; op: TK_DELETE,
// TK_INSERT or TK_UPDATE.
void brimla3TriggerBegin(ParseContext *pParse, const Token *pName1, const Token *pName2,
                         int timing, int op, NameList *pColumns, FromList *pTableName,
                         ExprNode *pWhen, int isTemp, int ifNotExists);
void brimla3TriggerEnd(ParseContext *pParse, TriggerStep *pStepList, const Token *pAll);
void brimla3TriggerDrop(ParseContext *pParse, FromList *pName, int ifExists);

// ATTACH, DETACH, ANALYZE, VACUUM.
void brimla3AttachCompile(ParseContext *pParse, ExprNode *pFilename, ExprNode *pDbname,
                          ExprNode *pKey);
void brimla3DetachCompile(ParseContext *pParse, ExprNode *pDbname);
void brimla3AnalyzeCompile(ParseContext *pParse, const Token *pName1, const Token *pName2);
void brimla3VacuumCompile(ParseContext *pParse);

// ALTER TABLE.
void brimla3AlterRename(ParseContext *pParse, FromList *pSrc, const Token *pNewName);
void brimla3AlterAddColumnBegin(ParseContext *pParse, FromList *pSrc);
void brimla3AlterAddColumnEnd(ParseContext *pParse, const Token *pColDef);

// CREATE VIRTUAL TABLE (the code lives with the virtual-table framework).
void brimla3VirtualTableBegin(ParseContext *pParse, const Token *pName1, const Token *pName2,
                              const Token *pModuleName);
void brimla3VirtualTableArgStart(ParseContext *pParse);
void brimla3VirtualTableArgAdd(ParseContext *pParse, const Token *pToken);
void brimla3VirtualTableEnd(ParseContext *pParse, const Token *pEnd);

// The collating sequence named zName (nName bytes) in the Connection's
// encoding, ready for use; null after reporting
// "no such collation sequence: %.*s".
CollSeq *brimla3CollSeqLocate(ParseContext *pParse, const char *zName, int nName);
