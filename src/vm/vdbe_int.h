// The Statement record and the run-time state of the register machine.
//
// Private to the vm module, except that the library interface's statement
// code may read the fields documented as such below. Everything here is
// plain data: a Statement is allocated zero-filled with the connection's
// allocator and freed by brimla3VdbeDelete.
#pragma once

#include <cstdint>
#include "brimla3.h"
#include "api/connection.h"
#include "vm/value.h"
#include "vm/vdbe.h"

struct Btree;
struct BtreeCursor;
struct KeyInfo;

// A cursor slot of a running program: a B-tree cursor over a table or an
// index, a one-row pseudo table, or an ephemeral table with its own private
// B-tree. Allocated zeroed by the open instructions, freed by
// brimla3VdbeFreeCursor (Close, re-open of the slot, halt).
//
// Row-header cache: aType/aOffset describe the current row while
// cacheStatus equals the Statement's cacheCtr (always odd, so 0 is never
// valid). Every instruction that moves or changes the cursor sets
// cacheStatus to 0, and every ResultRow advances cacheCtr.
struct VmCursor {
  BtreeCursor *pCursor;     // null: pseudo table, or no tree yet (empty file)
  int iDb;                  // database index, -1 for pseudo and ephemeral cursors
  int64_t lastRowid;        // rowid of the current row when rowidIsValid
  int64_t nextRowid;        // candidate for the next new rowid (nextRowidValid)
  uint8_t rowidIsValid;
  uint8_t atFirst;          // positioned by Rewind on a non-empty tree
  uint8_t useRandomRowid;   // largest rowid reached: pick new rowids at random
  uint8_t nullRow;          // on no row: columns read as NULL
  uint8_t nextRowidValid;
  uint8_t pseudoTable;
  uint8_t deferredMoveto;   // a seek to movetoTarget is pending
  uint8_t isTable;          // integer keys with data
  uint8_t isIndex;          // record keys, no data
  uint8_t bogusIncrKey;     // pIncrKey target when there is no KeyInfo
  int64_t movetoTarget;
  Btree *pBt;               // ephemeral cursors: the private database
  // Pseudo table row: nData bytes (owned, two zero bytes after them).
  int nData;
  char *pData;
  int64_t iKey;
  uint8_t *pIncrKey;        // into pKeyInfo->incrKey, or at bogusIncrKey
  KeyInfo *pKeyInfo;        // index cursors (owned by the instruction's P4)
  int nField;               // columns Column decodes
  int64_t seqCount;         // Sequence counter
  void *pVtabCursor;        // virtual-table framework (not built yet)
  const void *pModule;
  uint32_t cacheStatus;     // cacheCtr value when the header cache was filled
  int payloadSize;          // bytes of the cached row
  int nFieldAlloc;          // entries of aType and aOffset
  uint32_t *aType;          // serial type per column of the cached row
  uint32_t *aOffset;        // body offset per column (0: absent)
  const uint8_t *aRow;      // the whole row when the page holds it, else null
};

// Free one cursor slot's cursor (closing whatever it holds).
void brimla3VdbeFreeCursor(Statement *v, VmCursor *pCx);
// Carries out a pending seek of the cursor (see MoveGe with P2 = 0).
int brimla3VdbeCursorMoveto(VmCursor *pC);

// ---- Instruction families ---------------------------------------------------
//
// The interpreter loop dispatches the cursor, record, transaction and schema
// instructions to these handlers. Each answers BRIMLA_OK to go on, or the
// code the run fails with (the message, if any, already on the Statement;
// BRIMLA_BUSY: the instruction is retried by the next step). A handler that
// jumps sets *pPc to P2 - 1 (the loop increments it).
int brimla3VdbeOpOpen(Statement *v, Instruction *pOp);          // OpenRead, OpenWrite
int brimla3VdbeOpOpenEphemeral(Statement *v, Instruction *pOp);
int brimla3VdbeOpOpenPseudo(Statement *v, Instruction *pOp);
int brimla3VdbeOpClose(Statement *v, Instruction *pOp);
int brimla3VdbeOpRewind(Statement *v, Instruction *pOp, int *pPc);  // Rewind, Sort
int brimla3VdbeOpLast(Statement *v, Instruction *pOp, int *pPc);
int brimla3VdbeOpNext(Statement *v, Instruction *pOp, int *pPc);    // Next, Prev
int brimla3VdbeOpMove(Statement *v, Instruction *pOp, int *pPc);    // MoveGe/Gt/Le/Lt
int brimla3VdbeOpNotExists(Statement *v, Instruction *pOp, int *pPc);
int brimla3VdbeOpFound(Statement *v, Instruction *pOp, int *pPc);   // Found, NotFound
int brimla3VdbeOpIsUnique(Statement *v, Instruction *pOp, int *pPc);
int brimla3VdbeOpIdxCompare(Statement *v, Instruction *pOp, int *pPc);  // IdxGE, IdxLT

int brimla3VdbeOpColumn(Statement *v, Instruction *pOp);
int brimla3VdbeOpMakeRecord(Statement *v, Instruction *pOp);
int brimla3VdbeOpRowid(Statement *v, Instruction *pOp);
int brimla3VdbeOpRowData(Statement *v, Instruction *pOp);       // RowKey, RowData
int brimla3VdbeOpIdxRowid(Statement *v, Instruction *pOp);
int brimla3VdbeOpNewRowid(Statement *v, Instruction *pOp);
int brimla3VdbeOpInsert(Statement *v, Instruction *pOp);
int brimla3VdbeOpDelete(Statement *v, Instruction *pOp);
int brimla3VdbeOpIdxInsert(Statement *v, Instruction *pOp);
int brimla3VdbeOpIdxDelete(Statement *v, Instruction *pOp);

int brimla3VdbeOpTransaction(Statement *v, Instruction *pOp);
int brimla3VdbeOpStatement(Statement *v, Instruction *pOp);
int brimla3VdbeOpVerifyCookie(Statement *v, Instruction *pOp);
int brimla3VdbeOpReadCookie(Statement *v, Instruction *pOp);
int brimla3VdbeOpSetCookie(Statement *v, Instruction *pOp);
int brimla3VdbeOpTableLock(Statement *v, Instruction *pOp);
// AutoCommit ends the step on success: *pDone is set and the step answers
// BRIMLA_DONE or BRIMLA_ERROR by v->rc.
int brimla3VdbeOpAutoCommit(Statement *v, Instruction *pOp, int pc, int *pDone);

int brimla3VdbeOpCreateTree(Statement *v, Instruction *pOp);    // CreateTable, CreateIndex
int brimla3VdbeOpDestroy(Statement *v, Instruction *pOp);
int brimla3VdbeOpClear(Statement *v, Instruction *pOp);
int brimla3VdbeOpDropObject(Statement *v, Instruction *pOp);    // DropTable/Index/Trigger
int brimla3VdbeOpParseSchema(Statement *v, Instruction *pOp);
int brimla3VdbeOpLoadAnalysis(Statement *v, Instruction *pOp);
int brimla3VdbeOpIntegrityCk(Statement *v, Instruction *pOp);
int brimla3VdbeOpVacuum(Statement *v, Instruction *pOp);
int brimla3VdbeOpIncrVacuum(Statement *v, Instruction *pOp, int *pPc);

// ---- Calls into the connection and schema layers ----------------------------
//
// Weak references, as record_error above: the register machine links, and
// its tests run hand-built programs on bare connections, without those
// layers. Every caller checks for a null function and has a fallback.
struct SchemaCatalog;
void rollback_all(Connection *db) __attribute__((weak));
int open_btree_for_slot(Connection *db, const char *zFilename, int omitJournal, int nCache,
                        int vfsFlags, Btree **ppBtree) __attribute__((weak));
void brimla3SchemaReset(Connection *db, int iDb) __attribute__((weak));
void brimla3SchemaCommit(Connection *db) __attribute__((weak));
void brimla3UnlinkAndDeleteTable(Connection *db, int iDb, const char *zName) __attribute__((weak));
void brimla3UnlinkAndDeleteIndex(Connection *db, int iDb, const char *zName) __attribute__((weak));
void brimla3RootPageMoved(Connection *db, int iDb, int iFrom, int iTo) __attribute__((weak));
int brimla3SchemaRowCallback(void *pInit, int nCol, char **azValue, char **azColName)
    __attribute__((weak));
// Not declared by their layers yet (triggers, ANALYZE, VACUUM, virtual tables).
void brimla3UnlinkAndDeleteTrigger(Connection *db, int iDb, const char *zName)
    __attribute__((weak));
int brimla3AnalysisLoad(Connection *db, int iDb) __attribute__((weak));
int brimla3RunVacuum(char **pzErrMsg, Connection *db) __attribute__((weak));
int brimla3VtabSync(Connection *db, char **pzErrMsg) __attribute__((weak));
void brimla3VtabCommit(Connection *db) __attribute__((weak));

// Rolls back the transaction of every database (through rollback_all when
// the connection layer is linked) and leaves any explicit transaction.
void brimla3VdbeRollbackAll(Connection *db);
// Discards the in-memory schema of slot iDb (0: every slot).
void brimla3VdbeSchemaReset(Connection *db, int iDb);

// The commit of every database of the connection (two-phase, through a
// master journal when several files are written). BRIMLA_BUSY: nothing
// committed, retry later.
int brimla3VdbeCommit(Connection *db);

// ---- Rowid queue -----------------------------------------------------------
//
// FIFO of 64-bit integers kept as a chain of pages. Invariant: pFirst is null
// exactly when nEntry is 0; entries are read from pFirst at iRead and written
// to pLast at nUsed.
struct RowQueuePage {
  int nAlloc;              // capacity of aRowid
  int nUsed;               // entries written
  int iRead;               // next entry to read
  RowQueuePage *pNext;
  int64_t aRowid[1];       // nAlloc entries
};
struct RowQueue {
  int64_t nEntry;          // entries queued and not yet read
  RowQueuePage *pFirst;
  RowQueuePage *pLast;
};
constexpr int ROWQUEUE_FIRST_PAGE = 20;    // capacity of the first page
constexpr int ROWQUEUE_MAX_PAGE = 32767;   // largest capacity of any page

void brimla3RowQueueInit(RowQueue *q);
// BRIMLA_OK or BRIMLA_NOMEM (the queue is unchanged then).
int brimla3RowQueuePush(RowQueue *q, int64_t rowid);
// BRIMLA_OK with the oldest entry in *pRowid, or BRIMLA_DONE when empty.
int brimla3RowQueuePop(RowQueue *q, int64_t *pRowid);
void brimla3RowQueueClear(RowQueue *q);

// ---- Context stack ---------------------------------------------------------
// One saved context of ContextPush (triggers): the connection's last rowid,
// the change counter and the rowid queue (moved, not copied).
struct VdbeContext {
  int64_t lastRowid;
  int nChange;
  RowQueue sFifo;
};

constexpr int VDBE_RETURN_STACK = 25;   // depth of the Gosub return stack

struct Statement {
  Connection *db;
  Statement *pPrev, *pNext;     // links in db->statements (newest first)

  // The program.
  Instruction *aOp;
  int nOp, nOpAlloc;
  int *aLabel;                  // address of each label, -1 while unresolved
  int nLabel, nLabelAlloc;

  // Registers aMem[1..nMem] (aMem[0] is never used), parameters
  // aVar[0..nVar-1] for parameter numbers 1..nVar with their names azVar
  // (built lazily by the library interface), the argument-pointer array of
  // function calls (nArgMax entries) and the cursor slots.
  // All five live in the one block pointed to by aMem.
  Value *aMem;
  int nMem;
  Value *aVar;
  int nVar;
  const char **azVar;           // point into Variable P4 texts (not owned)
  uint8_t okVar;                // azVar has been filled
  Value **apArg;
  int nArgMax;
  VmCursor **apCsr;
  int nCursor;

  // Result columns: 2 * nResColumn Values, names first, then declared types.
  Value *aColName;
  int nResColumn;

  // Run state.
  int pc;                       // program counter, -1 before the first step
  int rc;                       // result code of the run
  uint8_t errorAction;          // ON_ERROR_ABORT unless Halt says otherwise
  char *zErrMsg;                // error message of the run (owned), or null
  Value *pResultSet;            // first register of the current row, or null
  int nResultCols;              // values in the current row (ResultRow's P2)
  RowQueue sFifo;
  VdbeContext *contextStack;
  int contextStackTop, contextStackDepth;
  int returnStack[VDBE_RETURN_STACK];
  int returnDepth;

  // Counters and flags.
  int nChange;                  // rows changed by this statement
  uint8_t changeCntOn;          // count changes (set by the compiler)
  uint32_t cacheCtr;            // row-cache counter, odd, starts at 1
  uint8_t explain;              // 0 none, 1 EXPLAIN, 2 EXPLAIN QUERY PLAN
  uint8_t expired;              // recompile before the next run
  uint8_t openedStatement;      // this run opened a statement journal
  uint8_t usesStmtJournal;      // the program contains a Statement instruction
  uint8_t minWriteFileFormat;   // lowest file format among written databases
  uint8_t inVtabMethod;         // 1 in a cursor method, 2 in VDestroy
  uint8_t tripped;              // a rollback pulled pages from under its cursors:
                                // the next step fails with BRIMLA_ABORT
  int64_t nRowReturned;
  int64_t startTime;            // start of the run for the profile hook (ns)
  char *zSql;                   // kept SQL text, or null
  uint32_t btreeMask;           // databases (up to 32) the program uses

  uint32_t magic;               // VDBE_STATE_INIT / RUN / HALT / DEAD
};

// Records an error on the connection (code, and a message formatted with
// the engine's formatter, or none when zFormat is null). Defined by the
// connection layer; weak so that the vm module links without it (then only
// the code is recorded).
void record_error(Connection *db, int code, const char *zFormat, ...) __attribute__((weak));

// Error halts and the run's message live here so that the opcode families
// in several files share them.
// Release all registers, cursors, queue and contexts of a run.
void brimla3VdbeCleanupRun(Statement *v);
// Close every cursor slot.
void brimla3VdbeCloseAllCursors(Statement *v);
// Pop every context and free the queue.
void brimla3VdbeFreeContexts(Statement *v);
// Puts the run state back to "never stepped" (state RUN).
void brimla3VdbeRewind(Statement *v);
// Free P4 of kind p4type.
void brimla3VdbeFreeP4(Connection *db, int p4type, void *p4);
