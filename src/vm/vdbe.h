// The register machine: what other modules may call.
//
// Two audiences use this door. The compiler builds a program into a Statement
// (append instructions, forward labels, instruction lists, patching) and makes
// it ready; the library interface steps it (brimla3VdbeExec, or
// brimla3VdbeList for EXPLAIN), resets and finalises it, and reads the result
// row, parameters and column names through the accessors at the end.
//
// The Statement record itself lives in vm/vdbe_int.h.
#pragma once

#include <cstdint>
#include "brimla3.h"
#include "vm/opcodes.h"

struct Connection;
struct Statement;
struct FunctionDef;
struct CollSeq;
struct KeyInfo;
struct Value;

// Kinds of P4 operand. The program frees P4 with the instruction for the kinds
// it owns (see brimla3VdbeChangeP4).
enum : int8_t {
  P4_NOTUSED = 0,          // nothing
  P4_DYNAMIC = -1,         // text copied by the compiler (owned)
  P4_STATIC = -2,          // constant text (not owned)
  P4_COLLSEQ = -4,         // a CollSeq (not owned)
  P4_FUNCDEF = -5,         // a FunctionDef (owned only if marked ephemeral)
  P4_KEYINFO = -6,         // a KeyInfo (owned; copied when attached)
  P4_FUNCAUX = -7,         // FunctionAux: definition + auxiliary-data slots (owned)
  P4_MEM = -8,             // a Value (owned)
  P4_KEYINFO_HANDOFF = -9, // a KeyInfo handed over uncopied; stored as P4_KEYINFO
  P4_VTAB = -10,           // a virtual-table object (not owned)
  P4_MPRINTF = -11,        // text from the formatter (owned)
  P4_REAL = -12,           // pointer to a double (owned)
  P4_INT64 = -13,          // pointer to a 64-bit integer (owned)
  P4_INT32 = -14,          // a 32-bit integer stored in P4 itself
};

// P5 bits of the comparison opcodes (Eq, Ne, Lt, Le, Gt, Ge). The low bits
// masked with AFF_MASK are an affinity letter ('a'..'e') or 0.
constexpr uint8_t AFF_MASK = 0x67;
constexpr uint8_t JUMP_IF_NULL = 0x08;  // jump if either operand is NULL
constexpr uint8_t NULLS_EQUAL = 0x10;   // NULLs compare as values
constexpr uint8_t STORE_IN_P2 = 0x80;   // store the result in r[P2] instead of jumping

// Life-cycle states of a Statement.
enum : uint32_t {
  VDBE_STATE_INIT = 0x26bceaa5,  // being built, or reset
  VDBE_STATE_RUN = 0xbdf20da3,   // ready or running
  VDBE_STATE_HALT = 0x519c2973,  // halted
  VDBE_STATE_DEAD = 0xb606c3c8,  // being freed
};

// Which column-name Value SetColName writes.
enum : int { COLNAME_NAME = 0, COLNAME_DECLTYPE = 1, COLNAME_N = 2 };

// One instruction. Field order and widths are fixed: opcode, P4 kind, a spare
// byte, P5, then P1..P3 and P4.
struct FunctionAux;
struct Instruction {
  uint8_t opcode;
  int8_t p4type;
  uint8_t spare;
  uint8_t p5;
  int p1, p2, p3;
  union {
    void *p;
    char *z;
    int i;                 // P4_INT32
    FunctionDef *pFunc;    // P4_FUNCDEF
    FunctionAux *pAux;     // P4_FUNCAUX
    CollSeq *pColl;        // P4_COLLSEQ
    KeyInfo *pKeyInfo;     // P4_KEYINFO
    Value *pMem;           // P4_MEM
    double *pReal;         // P4_REAL
    int64_t *pI64;         // P4_INT64
  } p4;
};

// Auxiliary data of one Function call site: the definition plus one slot per
// argument (pointer + destructor). Attached to the instruction as P4_FUNCAUX
// once a call stored something, so later rows see the data of constant
// arguments. Allocated with room for nAux slots.
struct FunctionAuxSlot {
  void *pAux;
  void (*xDelete)(void *);
};
struct FunctionAux {
  FunctionDef *pFunc;
  int nAux;
  FunctionAuxSlot apAux[1];  // nAux entries
};
// Free the slots (running their destructors) except those whose bit is set
// in mask (argument i < 32 keeps its data when bit i is set).
void brimla3FunctionAuxDelete(FunctionAux *pAux, uint32_t mask);

// The context handed to every SQL function callback (brimla3_context).
// Whoever calls a callback owns the record; it lives on the caller's stack.
struct FunctionContext {
  FunctionDef *pFunc;  // definition being called
  FunctionAux *pAux;   // auxiliary data of this call site, or null
  Value *pOut;         // the result; starts NULL, bound to the connection
  Value *pMem;         // aggregate accumulator (AggContext Value), or null
  int isError;         // 0, or the error code the callback reported
  CollSeq *pColl;      // collating sequence, for functions that need one
};

// One entry of a constant instruction list for brimla3VdbeAddOpList. A
// negative P2 of a jumping opcode addresses inside the list: -1 is the first
// entry, -2 the second, ...
struct VdbeOpList {
  uint8_t opcode;
  int8_t p1, p2, p3;
};

// ---- Building (Statement in state INIT) --------------------------------

// Create an empty program for db, linked at the head of db's statement list.
// Returns null when out of memory (db->mallocFailed is then set).
Statement *brimla3VdbeCreate(Connection *db);
// Keep a copy of the SQL text (n bytes, or up to the terminator if n < 0).
void brimla3VdbeSetSql(Statement *v, const char *zSql, int n);

// Append an instruction; returns its address. On allocation failure the
// instruction is dropped, db->mallocFailed is set and the return value is
// still a valid-looking address (the compiler checks mallocFailed at the end).
int brimla3VdbeAddOp0(Statement *v, int op);
int brimla3VdbeAddOp1(Statement *v, int op, int p1);
int brimla3VdbeAddOp2(Statement *v, int op, int p1, int p2);
int brimla3VdbeAddOp3(Statement *v, int op, int p1, int p2, int p3);
// Append, then attach P4 as brimla3VdbeChangeP4 does with (zP4, p4type).
int brimla3VdbeAddOp4(Statement *v, int op, int p1, int p2, int p3,
                      const char *zP4, int p4type);
// Append a list of nOp instructions; returns the address of the first.
int brimla3VdbeAddOpList(Statement *v, int nOp, const VdbeOpList *aOp);

// Forward labels: MakeLabel returns -1-k for the k-th label; use it as P2 of
// jumping opcodes; ResolveLabel binds it to the current address.
int brimla3VdbeMakeLabel(Statement *v);
void brimla3VdbeResolveLabel(Statement *v, int label);

// Patching. Addresses outside the program are ignored.
void brimla3VdbeChangeP1(Statement *v, int addr, int val);
void brimla3VdbeChangeP2(Statement *v, int addr, int val);
void brimla3VdbeChangeP3(Statement *v, int addr, int val);
void brimla3VdbeChangeP5(Statement *v, uint8_t val);  // the last instruction
void brimla3VdbeJumpHere(Statement *v, int addr);    // P2 of addr = current address
// Set P4 of the instruction at addr (negative: the last instruction). n is a
// P4 kind (< 0), or for text a byte count to copy (0: up to the terminator)
// into owned text. The old P4 is freed by its kind. If memory is already
// exhausted the passed P4 is freed instead (except P4_KEYINFO, which the
// caller still owns).
void brimla3VdbeChangeP4(Statement *v, int addr, const char *zP4, int n);
// Turn N instructions from addr into Noop, freeing their P4.
void brimla3VdbeChangeToNoop(Statement *v, int addr, int N);

// The instruction at addr, or null outside the program.
Instruction *brimla3VdbeGetOp(Statement *v, int addr);
// The address of the next instruction to be added.
int brimla3VdbeCurrentAddr(Statement *v);

// Result columns: SetNumCols allocates a NULL name and declared type per
// column (freeing previous ones); SetColName sets one of them. n is
// P4_STATIC (referenced), P4_DYNAMIC (the text, allocated with the engine
// allocator, is taken over), or a byte count to copy (0: up to the
// terminator), as for brimla3VdbeChangeP4.
// Both return BRIMLA_OK or BRIMLA_NOMEM.
int brimla3VdbeSetNumCols(Statement *v, int nCol);
int brimla3VdbeSetColName(Statement *v, int idx, int var, const char *zName, int n);

// The program uses database iDb (0 main, 1 temp, 2+ attached; below 32):
// its B-tree mutex is entered for each step and its transaction ended at halt.
void brimla3VdbeUsesBtree(Statement *v, int iDb);
// The program counts the rows it changes (for changes() and count_changes).
void brimla3VdbeCountChanges(Statement *v);

// Exchange the programs of two Statements, keeping each one's list links and
// SQL text (used when a statement is recompiled).
void brimla3VdbeSwap(Statement *a, Statement *b);

// Make the built program ready: resolve labels, size the argument array,
// drop Statement instructions that can never be needed, allocate nReg
// registers, nCursor cursor slots and nVar parameters in one block, and reset
// the run state. explainMode: 0 none, 1 EXPLAIN, 2 EXPLAIN QUERY PLAN.
void brimla3VdbeMakeReady(Statement *v, int nReg, int nCursor, int nVar, int explainMode);

// ---- Running ------------------------------------------------------------

// Run the program from its program counter. Returns BRIMLA_ROW, BRIMLA_DONE,
// BRIMLA_BUSY (the failing instruction is retried by the next call) or
// BRIMLA_ERROR (the detailed code and message are on the Statement).
// REQUIRES: state RUN, not EXPLAIN mode.
int brimla3VdbeExec(Statement *v);
// One row of the EXPLAIN / EXPLAIN QUERY PLAN listing.
int brimla3VdbeList(Statement *v);

// The halt procedure: close cursors, end the statement's transaction work,
// state HALT. Returns BRIMLA_OK or BRIMLA_BUSY (the commit must be retried).
int brimla3VdbeHalt(Statement *v);
// Halt, hand the error to the connection, release everything of the run and
// return to INIT (then RUN again, parameters kept). Returns the run's result
// code masked by the connection's error mask.
int brimla3VdbeReset(Statement *v);
// Reset if needed and free the Statement. BRIMLA_MISUSE for a bad state.
int brimla3VdbeFinalize(Statement *v);
// Free a Statement and everything it owns, without resetting.
void brimla3VdbeDelete(Statement *v);

// Mark every Statement of db expired (they recompile before their next run).
void brimla3VdbeExpireAll(Connection *db);
// Set db's change counters after a statement changed nChange rows.
void brimla3VdbeSetChanges(Connection *db, int nChange);

// Set the Statement's error message (formatted, connection allocator).
void brimla3VdbeSetErrMsg(Statement *v, const char *zFormat, ...);

// ---- Accessors for the library interface ------------------------------

Connection *brimla3VdbeDb(Statement *v);
Statement *brimla3VdbeNext(Statement *v);   // next in the connection's list
uint32_t brimla3VdbeState(Statement *v);
int brimla3VdbeProgramCounter(Statement *v); // -1 before the first step
int brimla3VdbeResultCode(Statement *v);     // detailed code of the run
const char *brimla3VdbeErrMsg(Statement *v); // message of the run, or null
int brimla3VdbeExplainMode(Statement *v);
int brimla3VdbeExpired(Statement *v);
void brimla3VdbeSetExpired(Statement *v, int expired);
const char *brimla3VdbeSql(Statement *v);    // kept SQL text, or null
int brimla3VdbeNumCols(Statement *v);
// Column name (var COLNAME_NAME) or declared type (COLNAME_DECLTYPE) Value.
Value *brimla3VdbeColName(Statement *v, int idx, int var);
// Number of values in the current result row (0 when no row is ready).
int brimla3VdbeDataCount(Statement *v);
// Register of column i of the current row, or null (no row / out of range).
Value *brimla3VdbeResultValue(Statement *v, int i);
int brimla3VdbeParamCount(Statement *v);
Value *brimla3VdbeParam(Statement *v, int i);  // 1-based; null outside
// Name of parameter i (1-based) as written in the SQL text, taken from the
// text P4 of the Variable instructions on first use; null when unnamed or
// out of range. The text belongs to the program.
const char *brimla3VdbeParamName(Statement *v, int i);
// The instruction array (for building parameter names, tests and tools).
Instruction *brimla3VdbeOps(Statement *v, int *pnOp);
