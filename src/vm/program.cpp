// Building programs and the life cycle of a Statement.
//
// The compiler appends instructions, uses forward labels and patches
// operands (state INIT); brimla3VdbeMakeReady resolves the labels and
// allocates the run-time block (state RUN); the halt procedure ends a run
// (state HALT); reset returns to INIT and straight to RUN again; finalise
// frees everything (state DEAD).
//
// Ownership: the Statement owns its instructions and each P4 of an owned
// kind, its registers, parameters, column names, error message and SQL text.

#include <cstdarg>
#include <cstring>

#include "api/registry.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/record.h"
#include "vm/vdbe_int.h"

// Conflict-resolution codes as Halt uses them in P2.
static constexpr uint8_t kProgramOnErrorAbort = 2;

// ---- Creating -------------------------------------------------------------

Statement *brimla3VdbeCreate(Connection *db) {
  // The record comes back zeroed, so pointers and counters not set below start as null or 0.
  // CloseAllCursors and Delete rely on this when a Statement is dropped before MakeReady has run.
  Statement *v = (Statement *)brimla3DbMallocZero(db, (int)sizeof(Statement));
  if (!v) return nullptr;
  v->db = db;
  v->pc = -1;
  v->errorAction = kProgramOnErrorAbort;
  v->cacheCtr = 1;
  v->minWriteFileFormat = 255;
  v->magic = VDBE_STATE_INIT;
  brimla3RowQueueInit(&v->sFifo);
  // New statements go in at the head of the connection's list. pPrev stays null from the zeroed
  // allocation, and Delete takes a null pPrev to mean there is no predecessor to relink.
  v->pNext = db->statements;
  if (db->statements) db->statements->pPrev = v;
  db->statements = v;
  return v;
}

void brimla3VdbeSetSql(Statement *v, const char *zSql, int n) {
  if (!v) return;
  // The old text is freed before the new one is copied, so zSql must not point into v->zSql.
  brimla3_free(v->zSql);
  v->zSql = brimla3DbStrNDup(v->db, zSql, n);
}

// ---- Appending --------------------------------------------------------------

// Makes room for one more instruction. Returns 0 when out of memory.
static int programGrowOps(Statement *v) {
  if (v->nOp < v->nOpAlloc) return 1;
  // Grows in widening steps: 0 becomes 100, 100 becomes 300, 300 becomes 700. The array may move,
  // so an Instruction pointer must not be kept across an append.
  int nNew = (v->nOpAlloc + 50) * 2;
  Instruction *aNew =
      (Instruction *)brimla3DbRealloc(v->db, v->aOp, nNew * (int)sizeof(Instruction));
  if (!aNew) return 0;
  v->aOp = aNew;
  v->nOpAlloc = nNew;
  return 1;
}

int brimla3VdbeAddOp3(Statement *v, int op, int p1, int p2, int p3) {
  int addr = v->nOp;
  // A failed append returns the address the instruction would have had, which equals nOp. AddOp4
  // recognises the failure by that, and the range checks in the Change functions drop a patch made
  // to it.
  if (!programGrowOps(v)) return addr;
  Instruction *pOp = &v->aOp[v->nOp++];
  pOp->opcode = (uint8_t)op;
  pOp->p4type = P4_NOTUSED;
  pOp->spare = 0;
  pOp->p5 = 0;
  pOp->p1 = p1;
  pOp->p2 = p2;
  pOp->p3 = p3;
  pOp->p4.p = nullptr;
  return addr;
}

int brimla3VdbeAddOp0(Statement *v, int op) { return brimla3VdbeAddOp3(v, op, 0, 0, 0); }
int brimla3VdbeAddOp1(Statement *v, int op, int p1) { return brimla3VdbeAddOp3(v, op, p1, 0, 0); }
int brimla3VdbeAddOp2(Statement *v, int op, int p1, int p2) {
  return brimla3VdbeAddOp3(v, op, p1, p2, 0);
}

int brimla3VdbeAddOp4(Statement *v, int op, int p1, int p2, int p3, const char *zP4,
                      int p4type) {
  int addr = brimla3VdbeAddOp3(v, op, p1, p2, p3);
  // ChangeP4 with a negative address targets the last instruction; if the
  // append failed, it frees an owned P4 instead (memory is exhausted).
  brimla3VdbeChangeP4(v, addr < v->nOp ? addr : v->nOp, zP4, p4type);
  return addr;
}

int brimla3VdbeAddOpList(Statement *v, int nOp, const VdbeOpList *aOp) {
  int addr = v->nOp;
  for (int i = 0; i < nOp; i++) {
    int p2 = aOp[i].p2;
    // In a list, a negative P2 on a jump names an entry of the same list, not a label: -1 - k
    // means entry k. With the list starting at address 10, P2 = -3 becomes 10 + 2 = 12. A negative
    // P2 on an opcode that is not a jump is passed through unchanged.
    if (p2 < 0 && (brimla3OpcodeProps(aOp[i].opcode) & OPFLG_JUMP)) p2 = addr + (-1 - p2);
    brimla3VdbeAddOp3(v, aOp[i].opcode, aOp[i].p1, p2, aOp[i].p3);
  }
  return addr;
}

// ---- Labels -------------------------------------------------------------------

int brimla3VdbeMakeLabel(Statement *v) {
  // Label k is handed out as -1 - k, so label 0 is -1 and label 2 is -3. Real addresses are never
  // negative, which lets programResolve tell a label from an address that is already final.
  int k = v->nLabel;
  if (k >= v->nLabelAlloc) {
    int nNew = v->nLabelAlloc * 2 + 10;
    int *aNew = (int *)brimla3DbRealloc(v->db, v->aLabel, nNew * (int)sizeof(int));
    // Out of memory: hand out the label anyway; it stays unresolved and the
    // compiler fails on mallocFailed.
    if (!aNew) return -1 - k;
    v->aLabel = aNew;
    v->nLabelAlloc = nNew;
  }
  // -1 marks a label without an address yet. nLabel rises only here, so ResolveLabel ignores a
  // number handed out after a failed allocation.
  v->aLabel[v->nLabel++] = -1;
  return -1 - k;
}

void brimla3VdbeResolveLabel(Statement *v, int label) {
  int j = -1 - label;
  // Binds the label to the next instruction to be appended, so call this just before adding the
  // jump target.
  if (j >= 0 && j < v->nLabel) v->aLabel[j] = v->nOp;
}

// ---- Patching -------------------------------------------------------------------

void brimla3VdbeChangeP1(Statement *v, int addr, int val) {
  // An address out of range is ignored without a report, as in the other patch functions.
  if (v && addr >= 0 && addr < v->nOp) v->aOp[addr].p1 = val;
}
void brimla3VdbeChangeP2(Statement *v, int addr, int val) {
  if (v && addr >= 0 && addr < v->nOp) v->aOp[addr].p2 = val;
}
void brimla3VdbeChangeP3(Statement *v, int addr, int val) {
  if (v && addr >= 0 && addr < v->nOp) v->aOp[addr].p3 = val;
}
void brimla3VdbeChangeP5(Statement *v, uint8_t val) {
  // Works on the last instruction only, so it must directly follow the append it belongs to.
  if (v && v->nOp > 0) v->aOp[v->nOp - 1].p5 = val;
}
// Writes a real address, not a label, so programResolve leaves it alone.
void brimla3VdbeJumpHere(Statement *v, int addr) { brimla3VdbeChangeP2(v, addr, v->nOp); }

void brimla3VdbeFreeP4(Connection *db, int p4type, void *p4) {
  (void)db;
  if (!p4) return;
  switch (p4type) {
    case P4_DYNAMIC:
    case P4_MPRINTF:
    case P4_REAL:
    case P4_INT64:
    case P4_KEYINFO:
    case P4_KEYINFO_HANDOFF:
      // A KeyInfo is a single block with its collation pointers and sort-order bytes inside, so
      // one free releases it all. The CollSeq objects it points to are not touched.
      brimla3_free(p4);
      break;
    case P4_FUNCDEF: {
      FunctionDef *pFunc = (FunctionDef *)p4;
      // Only an ephemeral definition belongs to the instruction; others are left alone.
      if (pFunc->ephemeral) brimla3_free(pFunc);
      break;
    }
    case P4_FUNCAUX: {
      FunctionAux *pAux = (FunctionAux *)p4;
      // The order matters: pFunc is read from pAux, so the record itself goes last.
      brimla3FunctionAuxDelete(pAux, 0);
      if (pAux->pFunc && pAux->pFunc->ephemeral) brimla3_free(pAux->pFunc);
      brimla3_free(pAux);
      break;
    }
    case P4_MEM:
      brimla3ValueFree((Value *)p4);
      break;
    default:
      // Kinds not listed, such as P4_STATIC and P4_INT32, own nothing here. For P4_INT32 the
      // pointer is really the integer's union slot and must never be freed.
      break;
  }
}

void brimla3VdbeChangeP4(Statement *v, int addr, const char *zP4, int n) {
  Connection *db = v->db;
  if (addr < 0) addr = v->nOp - 1;
  if (db->mallocFailed || addr < 0 || addr >= v->nOp) {
    // The caller handed P4 over; nothing can hold it now. A KeyInfo to be
    // copied is still the caller's.
    if (n != P4_KEYINFO) brimla3VdbeFreeP4(db, n, (void *)zP4);
    return;
  }
  Instruction *pOp = &v->aOp[addr];
  // The old operand is released and the slot marked unused first, so a copy that fails below
  // leaves an instruction without P4 rather than one with a stale pointer.
  brimla3VdbeFreeP4(db, pOp->p4type, pOp->p4.p);
  pOp->p4.p = nullptr;
  pOp->p4type = P4_NOTUSED;
  // The integer travels inside the pointer argument. This test must come before the null test, or
  // the value 0 would be taken for "nothing to attach".
  if (n == P4_INT32) {
    pOp->p4.i = (int)(intptr_t)zP4;
    pOp->p4type = P4_INT32;
  } else if (!zP4) {
    // Nothing to attach.
  } else if (n == P4_KEYINFO) {
    KeyInfo *pCopy = brimla3KeyInfoCopy((const KeyInfo *)zP4);
    if (!pCopy) {
      db->mallocFailed = 1;
      return;
    }
    pOp->p4.pKeyInfo = pCopy;
    pOp->p4type = P4_KEYINFO;
  } else if (n == P4_KEYINFO_HANDOFF) {
    pOp->p4.p = (void *)zP4;
    // Handing over skips the copy, but the result is owned just like a copied KeyInfo, so both are
    // stored under the same kind.
    pOp->p4type = P4_KEYINFO;
  } else if (n < 0) {
    // Other negative values of n are P4 kinds: the pointer is stored as it is, and FreeP4 later
    // decides by kind whether to free it.
    pOp->p4.p = (void *)zP4;
    pOp->p4type = (int8_t)n;
  } else {
    // From here n is a byte count, with 0 meaning the whole terminated string. The text is copied,
    // so the caller keeps its own.
    int nByte = n == 0 ? (int)strlen(zP4) : n;
    pOp->p4.z = brimla3DbStrNDup(db, zP4, nByte);
    if (pOp->p4.z) pOp->p4type = P4_DYNAMIC;
  }
}

void brimla3VdbeChangeToNoop(Statement *v, int addr, int N) {
  if (addr < 0) return;
  // The instructions stay in place as no-ops, so the addresses of all others, and jumps to them,
  // remain valid. The range is cut off at the end of the program.
  for (int i = addr; i < addr + N && i < v->nOp; i++) {
    Instruction *pOp = &v->aOp[i];
    brimla3VdbeFreeP4(v->db, pOp->p4type, pOp->p4.p);
    pOp->opcode = OP_Noop;
    pOp->p4type = P4_NOTUSED;
    pOp->p4.p = nullptr;
  }
}

Instruction *brimla3VdbeGetOp(Statement *v, int addr) {
  // The pointer is good only until the next append or MakeReady, since both may reallocate the
  // array.
  if (!v || addr < 0 || addr >= v->nOp) return nullptr;
  return &v->aOp[addr];
}

int brimla3VdbeCurrentAddr(Statement *v) { return v->nOp; }

// ---- Result-column names ------------------------------------------------------

static void programFreeColNames(Statement *v) {
  if (!v->aColName) return;
  // nResColumn gives the number of Values to release, so it is reset only afterwards.
  brimla3ValueReleaseArray(v->aColName, v->nResColumn * COLNAME_N);
  brimla3_free(v->aColName);
  v->aColName = nullptr;
  v->nResColumn = 0;
}

int brimla3VdbeSetNumCols(Statement *v, int nCol) {
  programFreeColNames(v);
  if (nCol <= 0) return BRIMLA_OK;
  Value *a = (Value *)brimla3DbMallocRaw(v->db, nCol * COLNAME_N * (int)sizeof(Value));
  if (!a) return BRIMLA_NOMEM;
  // The block comes from a raw allocation, so its Values must be initialised before anything sets
  // or releases them.
  brimla3ValueInitArray(a, nCol * COLNAME_N, v->db);
  v->aColName = a;
  v->nResColumn = nCol;
  return BRIMLA_OK;
}

int brimla3VdbeSetColName(Statement *v, int idx, int var, const char *zName, int n) {
  if (idx < 0 || idx >= v->nResColumn || var < 0 || var >= COLNAME_N || !v->aColName) {
    // With P4_DYNAMIC the caller has given the name away, so each early return has to free it.
    if (n == P4_DYNAMIC) brimla3_free((void *)zName);
    return BRIMLA_OK;
  }
  if (v->db->mallocFailed) {
    if (n == P4_DYNAMIC) brimla3_free((void *)zName);
    return BRIMLA_NOMEM;
  }
  // Names are grouped by kind: all columns of kind 0, then all of kind 1. With 3 columns, kind 1
  // of column 2 is at 1 * 3 + 2 = 5. ColName uses the same formula.
  Value *p = &v->aColName[var * v->nResColumn + idx];
  int rc;
  if (n == P4_STATIC) {
    rc = brimla3ValueSetStr(p, -1, zName, BRIMLA_UTF8, BRIMLA_STATIC);
  } else if (n == P4_DYNAMIC) {
    rc = brimla3ValueSetStr(p, -1, zName, BRIMLA_UTF8, brimla3_free);
  } else {
    rc = brimla3ValueSetStr(p, n <= 0 ? -1 : n, zName, BRIMLA_UTF8, BRIMLA_TRANSIENT);
  }
  if (rc == BRIMLA_NOMEM) v->db->mallocFailed = 1;
  return rc;
}

void brimla3VdbeUsesBtree(Statement *v, int iDb) {
  // One bit per database, so index 3 sets 8. The unsigned cast keeps the shift valid for bit 31.
  if (iDb >= 0 && iDb < 32) v->btreeMask |= (uint32_t)1 << iDb;
}

void brimla3VdbeCountChanges(Statement *v) { v->changeCntOn = 1; }

// ---- Recompilation ------------------------------------------------------------------

void brimla3VdbeSwap(Statement *a, Statement *b) {
  Statement tmp = *a;
  *a = *b;
  *b = tmp;
  // Put back what stays with each record: list links and SQL text.
  Statement *pNext = a->pNext, *pPrev = a->pPrev;
  // The links belong to the address, because neighbours in the list point at the records
  // themselves. Everything not put back changes sides, including instructions, registers and
  // parameter values.
  a->pNext = b->pNext;
  a->pPrev = b->pPrev;
  b->pNext = pNext;
  b->pPrev = pPrev;
  char *zSql = a->zSql;
  a->zSql = b->zSql;
  b->zSql = zSql;
}

// ---- Making ready ------------------------------------------------------------------

// Resolves labels, finds the largest argument count and notes whether the
// program opens statement journals. Statement instructions are always kept:
// nearly any writing program can fail after its first write with an error
// that is not a constraint (a function's error, a datatype mismatch, a text
// too big, a damaged page), and that failure must undo the statement alone.
static void programResolve(Statement *v) {
  int nMaxArgs = 0;
  int hasStatement = 0;
  for (int i = 0; i < v->nOp; i++) {
    Instruction *pOp = &v->aOp[i];
    switch (pOp->opcode) {
      case OP_Function:
      case OP_AggStep:
        if (pOp->p5 > nMaxArgs) nMaxArgs = pOp->p5;
        break;
      case OP_VUpdate:
        if (pOp->p2 > nMaxArgs) nMaxArgs = pOp->p2;
        break;
      case OP_VFilter:
        // The argument count of a VFilter is P1 of the instruction just before it, so nothing may
        // be inserted between the two.
        if (i > 0 && v->aOp[i - 1].p1 > nMaxArgs) nMaxArgs = v->aOp[i - 1].p1;
        break;
      case OP_Statement:
        hasStatement = 1;
        break;
      default:
        break;
    }
    // Only jumps are translated, as a negative P2 in another opcode is an ordinary operand. A P2
    // of -2 gives j = 1 and takes the address in aLabel[1].
    if (pOp->p2 < 0 && (brimla3OpcodeProps(pOp->opcode) & OPFLG_JUMP)) {
      int j = -1 - pOp->p2;
      if (j < v->nLabel) pOp->p2 = v->aLabel[j];
    }
  }
  v->usesStmtJournal = (uint8_t)hasStatement;
  v->nArgMax = nMaxArgs;
  brimla3_free(v->aLabel);
  v->aLabel = nullptr;
  v->nLabel = v->nLabelAlloc = 0;
  // Gives back the unused room. If this fails, the larger array simply stays in use.
  if (v->nOp > 0 && v->nOp < v->nOpAlloc) {
    Instruction *aNew =
        (Instruction *)brimla3_realloc(v->aOp, v->nOp * (int)sizeof(Instruction));
    if (aNew) {
      v->aOp = aNew;
      v->nOpAlloc = v->nOp;
    }
  }
}

// Puts the run state back to "never stepped".
void brimla3VdbeRewind(Statement *v) {
  // Registers, cursors and queues are not touched here; CleanupRun releases those. Parameter
  // values and the expired mark also survive.
  v->pc = -1;
  v->rc = BRIMLA_OK;
  v->errorAction = kProgramOnErrorAbort;
  v->nChange = 0;
  v->cacheCtr = 1;
  v->minWriteFileFormat = 255;
  v->returnDepth = 0;
  v->pResultSet = nullptr;
  v->nResultCols = 0;
  v->openedStatement = 0;
  v->tripped = 0;
  brimla3_free(v->zErrMsg);
  v->zErrMsg = nullptr;
  v->magic = VDBE_STATE_RUN;
}

void brimla3VdbeMakeReady(Statement *v, int nReg, int nCursor, int nVar, int explainMode) {
  Connection *db = v->db;
  // Must come first, because it computes nArgMax, which sizes the argument array below.
  programResolve(v);
  if (explainMode && nReg < 10) nReg = 10;
  if (nReg < 0) nReg = 0;
  if (nCursor < 0) nCursor = 0;
  if (nVar < 0) nVar = 0;

  // One block: registers (with the unused register 0), parameters, then the
  // pointer arrays (parameter names, arguments, cursor slots).
  brimla3_free(v->aMem);
  int64_t nByte = (int64_t)(nReg + 1 + nVar) * (int64_t)sizeof(Value) +
                  (int64_t)(nVar + v->nArgMax + nCursor) * (int64_t)sizeof(void *);
  // The size is summed in 64 bits and one beyond the int range is treated like a failed
  // allocation. Zeroed memory matters: CloseAllCursors takes a null slot as closed, and ParamName
  // returns null for a parameter without a name.
  char *pBlock = nByte <= 0x7fffffff ? (char *)brimla3DbMallocZero(db, (int)nByte) : nullptr;
  if (!pBlock) {
    db->mallocFailed = 1;
    v->aMem = nullptr;
    v->nMem = v->nVar = v->nCursor = 0;
    v->aVar = nullptr;
    v->azVar = nullptr;
    v->apArg = nullptr;
    v->apCsr = nullptr;
  } else {
    // Only aMem is ever freed; the other pointers lie inside its block. With 5 registers and 2
    // parameters there are 8 Values: index 0 unused, 1 to 5 registers, 6 and 7 parameters, so aVar
    // is aMem + 6.
    v->aMem = (Value *)pBlock;
    v->nMem = nReg;
    v->aVar = v->aMem + nReg + 1;
    v->nVar = nVar;
    v->azVar = (const char **)(v->aVar + nVar);
    v->okVar = 0;
    v->apArg = (Value **)(v->azVar + nVar);
    v->apCsr = (VmCursor **)(v->apArg + v->nArgMax);
    v->nCursor = nCursor;
    brimla3ValueInitArray(v->aMem, nReg + 1 + nVar, db);
  }
  v->explain = (uint8_t)explainMode;
  brimla3VdbeRewind(v);
  // Set after Rewind, which would otherwise reset it to BRIMLA_OK.
  if (!pBlock) v->rc = BRIMLA_NOMEM;
}

// ---- Ending a run -----------------------------------------------------------------

void brimla3VdbeCloseAllCursors(Statement *v) {
  for (int i = 0; i < v->nCursor; i++) {
    if (v->apCsr[i]) {
      brimla3VdbeFreeCursor(v, v->apCsr[i]);
      // Clearing the slot lets this run again, as when Delete follows an earlier clean-up.
      v->apCsr[i] = nullptr;
    }
  }
}

void brimla3VdbeFreeContexts(Statement *v) {
  // The saved queues live inside the stack's memory, so they are cleared before it is freed.
  for (int i = 0; i < v->contextStackTop; i++) brimla3RowQueueClear(&v->contextStack[i].sFifo);
  brimla3_free(v->contextStack);
  v->contextStack = nullptr;
  v->contextStackTop = v->contextStackDepth = 0;
  brimla3RowQueueClear(&v->sFifo);
}

void brimla3VdbeCleanupRun(Statement *v) {
  brimla3VdbeCloseAllCursors(v);
  brimla3VdbeFreeContexts(v);
  // Starts at register 1 and stops before the parameters, so bound values last from run to run
  // until Delete releases them.
  if (v->aMem) brimla3ValueReleaseArray(v->aMem + 1, v->nMem);
  v->pResultSet = nullptr;
  v->nResultCols = 0;
  brimla3_free(v->zErrMsg);
  v->zErrMsg = nullptr;
}

void brimla3VdbeSetChanges(Connection *db, int nChange) {
  // changes holds the latest count while totalChanges adds up: 3 and then 2 leave 2 and a sum 5
  // higher.
  db->changes = nChange;
  db->totalChanges += nChange;
}

void brimla3VdbeExpireAll(Connection *db) {
  // Only sets a mark; no statement is stopped or freed here.
  for (Statement *p = db->statements; p; p = p->pNext) p->expired = 1;
}

void brimla3VdbeDelete(Statement *v) {
  if (!v) return;
  Connection *db = v->db;
  // Has to precede the freeing of aMem, whose block holds both the cursor slots and the registers
  // this releases.
  brimla3VdbeCleanupRun(v);
  for (int i = 0; i < v->nOp; i++) {
    brimla3VdbeFreeP4(db, v->aOp[i].p4type, v->aOp[i].p4.p);
  }
  brimla3_free(v->aOp);
  brimla3_free(v->aLabel);
  if (v->aMem) brimla3ValueReleaseArray(v->aVar, v->nVar);
  brimla3_free(v->aMem);
  programFreeColNames(v);
  brimla3_free(v->zSql);
  if (v->pPrev) {
    v->pPrev->pNext = v->pNext;
  } else if (db->statements == v) {
    db->statements = v->pNext;
  }
  if (v->pNext) v->pNext->pPrev = v->pPrev;
  v->magic = VDBE_STATE_DEAD;
  brimla3_free(v);
}

// ---- Messages and accessors --------------------------------------------------------

void brimla3VdbeSetErrMsg(Statement *v, const char *zFormat, ...) {
  va_list ap;
  va_start(ap, zFormat);
  // The new text is formatted before the old one is freed, so the current message may itself be an
  // argument.
  char *z = brimla3VMPrintf(v->db, zFormat, ap);
  va_end(ap);
  brimla3_free(v->zErrMsg);
  v->zErrMsg = z;
}

Connection *brimla3VdbeDb(Statement *v) { return v ? v->db : nullptr; }
Statement *brimla3VdbeNext(Statement *v) { return v ? v->pNext : nullptr; }
uint32_t brimla3VdbeState(Statement *v) { return v ? v->magic : 0; }
int brimla3VdbeProgramCounter(Statement *v) { return v->pc; }
int brimla3VdbeResultCode(Statement *v) { return v->rc; }
const char *brimla3VdbeErrMsg(Statement *v) { return v->zErrMsg; }
int brimla3VdbeExplainMode(Statement *v) { return v->explain; }
// A null statement counts as expired.
int brimla3VdbeExpired(Statement *v) { return v ? v->expired : 1; }
void brimla3VdbeSetExpired(Statement *v, int expired) { v->expired = (uint8_t)expired; }
const char *brimla3VdbeSql(Statement *v) { return v ? v->zSql : nullptr; }
int brimla3VdbeNumCols(Statement *v) { return v ? v->nResColumn : 0; }

Value *brimla3VdbeColName(Statement *v, int idx, int var) {
  if (!v || !v->aColName || idx < 0 || idx >= v->nResColumn || var < 0 || var >= COLNAME_N) {
    return nullptr;
  }
  return &v->aColName[var * v->nResColumn + idx];
}

int brimla3VdbeDataCount(Statement *v) {
  // Zero unless a result row is current, since Rewind and CleanupRun clear pResultSet. NumCols
  // gives the column count regardless.
  return (v && v->pResultSet) ? v->nResultCols : 0;
}

Value *brimla3VdbeResultValue(Statement *v, int i) {
  if (!v || !v->pResultSet || i < 0 || i >= v->nResultCols) return nullptr;
  return &v->pResultSet[i];
}

int brimla3VdbeParamCount(Statement *v) { return v ? v->nVar : 0; }

Value *brimla3VdbeParam(Statement *v, int i) {
  // Parameters count from 1, while aVar starts at 0.
  if (!v || i < 1 || i > v->nVar) return nullptr;
  return &v->aVar[i - 1];
}

const char *brimla3VdbeParamName(Statement *v, int i) {
  if (!v || i < 1 || i > v->nVar) return nullptr;
  // The names are collected once, on the first request, by scanning for OP_Variable instructions;
  // if several name the same parameter, the last one wins. The pointers are borrowed from P4, so
  // those operands must not be replaced afterwards. MakeReady clears okVar along with the array.
  if (!v->okVar) {
    for (int j = 0; j < v->nOp; j++) {
      const Instruction *pOp = &v->aOp[j];
      if (pOp->opcode == OP_Variable && pOp->p1 >= 1 && pOp->p1 <= v->nVar &&
          (pOp->p4type == P4_DYNAMIC || pOp->p4type == P4_STATIC)) {
        v->azVar[pOp->p1 - 1] = pOp->p4.z;
      }
    }
    v->okVar = 1;
  }
  return v->azVar[i - 1];
}

Instruction *brimla3VdbeOps(Statement *v, int *pnOp) {
  *pnOp = v->nOp;
  return v->aOp;
}
