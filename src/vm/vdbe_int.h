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

// A cursor slot of a running program. The cursor instructions own its
// contents; until they exist a slot is only ever empty.
struct VmCursor {
  int iDb;  // database index, -1 for pseudo and ephemeral cursors
};

// Free one cursor slot's cursor (closing whatever it holds).
void brimla3VdbeFreeCursor(Statement *v, VmCursor *pCx);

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
// Free P4 of kind p4type.
void brimla3VdbeFreeP4(Connection *db, int p4type, void *p4);
