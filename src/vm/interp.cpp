// The interpreter loop: runs a ready program one instruction at a time until
// it produces a result row, halts, fails or meets a busy lock.
//
// One switch over the opcode per instruction. Before the switch the loop
// fetches the operand registers named by the opcode's property byte
// (pIn1/pIn2/pIn3 inputs, pOut output), so the cases do not repeat that
// work. Registers are Values in one array (aMem[1..nMem]); integer and real
// work touches only their numeric fields, and no instruction allocates
// unless it produces text or a blob.
//
// The cursor, record, transaction and schema instructions are handlers in
// interp_cursor.cpp, interp_record.cpp, interp_txn.cpp and interp_schema.cpp
// (declared in vdbe_int.h); their cases here only dispatch and route a
// failure to the common exits.
//
// Exits: a result row returns BRIMLA_ROW with the program counter on the
// next instruction; Halt returns BRIMLA_DONE or BRIMLA_ERROR; every failure
// leaves through one error halt (record the code, run the halt procedure,
// return BRIMLA_ERROR); a refused lock returns BRIMLA_BUSY with the program
// counter left on the instruction so that the next step retries it.

#include <cmath>
#include <initializer_list>
#include <cstring>

#include "api/registry.h"
#include "util/mem.h"
#include "vm/vdbe_int.h"
#include "vtab/vtab.h"

namespace {

// The property bytes alone, so the loop reads one small array.
struct OpcodeProps {
  uint8_t props[OP_MAX + 1];
  constexpr OpcodeProps() : props() {
    for (int i = 0; i <= OP_MAX; i++) props[i] = kOpcodeInfo[i].props;
  }
};
constexpr OpcodeProps kInterpProps;

}  // namespace

// Sets a register to NULL, freeing what it owns. n is cleared too: an
// aggregate accumulator starts from a NULL register and counts its steps in n.
static inline void interpSetNull(Value *p) {
  if (p->flags & (Value::Dynamic | Value::AggContext)) {
    brimla3ValueSetNull(p);
  } else {
    p->flags = Value::Null;
    p->n = 0;
  }
}

static inline void interpSetInt(Value *p, int64_t i) {
  if (p->flags & (Value::Dynamic | Value::AggContext)) {
    brimla3ValueSetInt64(p, i);
  } else {
    p->integer = i;
    p->flags = Value::Int;
  }
}

// A real result; NaN becomes NULL.
static inline void interpSetReal(Value *p, double r) {
  if (std::isnan(r)) {
    interpSetNull(p);
    return;
  }
  if (p->flags & (Value::Dynamic | Value::AggContext)) {
    brimla3ValueSetDouble(p, r);
  } else {
    p->real = r;
    p->flags = Value::Real;
  }
}

// Integer arithmetic of Add, Subtract, Multiply, Divide, Remainder on two
// Int operands. Answers 1 with *pR set, 0 for a NULL result (division by
// zero) and 2 when the exact result does not fit 64 bits (the caller then
// computes in double precision).
static inline int interpIntArith(int op, int64_t a, int64_t b, int64_t *pR) {
  switch (op) {
    case OP_Add:
      return __builtin_add_overflow(a, b, pR) ? 2 : 1;
    case OP_Subtract:
      return __builtin_sub_overflow(a, b, pR) ? 2 : 1;
    case OP_Multiply:
      return __builtin_mul_overflow(a, b, pR) ? 2 : 1;
    case OP_Divide:
      if (b == 0) return 0;
      if (b == -1 && a == INT64_MIN) return 2;
      *pR = a / b;
      return 1;
    default:  // OP_Remainder
      if (b == 0) return 0;
      if (b == -1) b = 1;
      *pR = a % b;
      return 1;
  }
}

// Real arithmetic; answers 0 for a NULL result.
static inline int interpRealArith(int op, double a, double b, double *pR) {
  switch (op) {
    case OP_Add:
      *pR = a + b;
      break;
    case OP_Subtract:
      *pR = a - b;
      break;
    case OP_Multiply:
      *pR = a * b;
      break;
    case OP_Divide:
      if (b == 0.0) return 0;
      *pR = a / b;
      break;
    default: {  // OP_Remainder works on the integer parts
      int64_t ia = brimla3RealToInt64(a);
      int64_t ib = brimla3RealToInt64(b);
      if (ib == 0) return 0;
      if (ib == -1) ib = 1;
      *pR = (double)(ia % ib);
      break;
    }
  }
  return !std::isnan(*pR);
}

// Shifts with defined results for every count: a negative count shifts the
// other way; left by 64 or more gives 0; right by 64 or more gives the sign.
static int64_t interpShift(int64_t a, int64_t n, int left) {
  if (n < 0) {
    left = !left;
    n = n == INT64_MIN ? 64 : -n;
  }
  if (left) return n >= 64 ? 0 : (int64_t)((uint64_t)a << n);
  if (n >= 64) return a < 0 ? -1 : 0;
  return a >> n;
}

// Add, Subtract, Multiply, Divide, Remainder: r[P3] = r[P2] op r[P1].
// NULL in, NULL out; two integers compute exactly, and a result that does
// not fit 64 bits becomes the real computed in double precision; otherwise
// both are read as reals, and when neither was a real the result is made an
// integer if it is one exactly (so 5 + '3' gives 8).
static void interpArith(int op, Value *pIn1, Value *pIn2, Value *pOut) {
  const uint16_t f1 = pIn1->flags, f2 = pIn2->flags;
  if ((f1 | f2) & Value::Null) {
    interpSetNull(pOut);
    return;
  }
  if (f1 & f2 & Value::Int) {
    int64_t r;
    int ok = interpIntArith(op, pIn2->integer, pIn1->integer, &r);
    if (ok == 1) {
      interpSetInt(pOut, r);
      return;
    }
    if (ok == 0) {
      interpSetNull(pOut);
      return;
    }
    // Overflow: the exact result does not fit, give the real.
    double rr;
    if (interpRealArith(op, (double)pIn2->integer, (double)pIn1->integer, &rr)) {
      interpSetReal(pOut, rr);
    } else {
      interpSetNull(pOut);
    }
    return;
  }
  double a = brimla3ValueRealValue(pIn2);
  double b = brimla3ValueRealValue(pIn1);
  double r;
  if (!interpRealArith(op, a, b, &r)) {
    interpSetNull(pOut);
    return;
  }
  interpSetReal(pOut, r);
  // Neither operand was a real (e.g. 5 + '3'): the result is an integer
  // when it is one exactly and inside the integer range.
  if (!((f1 | f2) & Value::Real) && r >= -9223372036854775808.0 &&
      r < 9223372036854775808.0) {
    brimla3ValueIntegerAffinity(pOut);
  }
}

// The common case of Add, Subtract and Multiply, inline: two integers whose
// exact result fits. checked(a, b, &r) answers true on overflow.
template <typename Checked>
static inline void interpIntOrArith(int op, Value *pIn1, Value *pIn2, Value *pOut,
                                    Checked checked) {
  int64_t r;
  if ((pIn1->flags & pIn2->flags & Value::Int) && !checked(pIn2->integer, pIn1->integer, &r)) {
    interpSetInt(pOut, r);
  } else {
    interpArith(op, pIn1, pIn2, pOut);
  }
}

// Truth value for And/Or: 0 false, 1 true, 2 NULL (integer value decides).
static inline int interpLogicState(Value *p) {
  if (p->flags & Value::Null) return 2;
  return brimla3ValueIntValue(p) != 0;
}

// Truth value for If/IfNot: the real value decides, so 0.5 is true.
static inline int interpIsTrue(Value *p) {
  if (p->flags & Value::Int) return p->integer != 0;
  if (p->flags & Value::Real) return p->real != 0.0;
  return brimla3ValueRealValue(p) != 0.0;
}

static inline int interpIsNumberish(const Value *p) {
  return (p->flags & (Value::Int | Value::Real)) != 0;
}

// Builds the concatenation of pLeft and pRight into pOut (which may be one of
// them). REQUIRES: neither is NULL; both are text or blob by now. Answers
// BRIMLA_OK, BRIMLA_NOMEM or BRIMLA_TOOBIG.
static int interpConcat(Connection *db, Value *pLeft, Value *pRight, Value *pOut) {
  int64_t nTotal = (int64_t)pLeft->n + pRight->n;
  if (nTotal > MAX_LENGTH) return BRIMLA_TOOBIG;
  int n = (int)nTotal;
  int nRight = pRight->n;
  if (pOut == pLeft && pOut != pRight && (pOut->flags & Value::Dynamic) && !pOut->destructor &&
      (pOut->flags & Value::Text)) {
    // Appending to a text the register already owns: grow it in place.
    if (brimla3MallocSize(pOut->bytes) < n + 2) {
      int nAlloc = n + 2 + n / 2;
      if (nAlloc > (int)MAX_LENGTH + 2) nAlloc = n + 2;
      char *zNew = (char *)brimla3DbRealloc(db, pOut->bytes, nAlloc);
      if (!zNew) return BRIMLA_NOMEM;
      pOut->bytes = zNew;
    }
    memcpy(pOut->bytes + pOut->n, pRight->bytes, (size_t)nRight);
  } else if (n + 2 <= Value::ShortSize) {
    char zBuf[Value::ShortSize];
    memcpy(zBuf, pLeft->bytes, (size_t)pLeft->n);
    memcpy(zBuf + pLeft->n, pRight->bytes, (size_t)nRight);
    interpSetNull(pOut);
    memcpy(pOut->shortBuf, zBuf, (size_t)n);
    pOut->bytes = pOut->shortBuf;
    pOut->flags = Value::Text | Value::Short | Value::Terminated;
  } else {
    char *z = (char *)brimla3DbMallocRaw(db, n + 2);
    if (!z) return BRIMLA_NOMEM;
    memcpy(z, pLeft->bytes, (size_t)pLeft->n);
    memcpy(z + pLeft->n, pRight->bytes, (size_t)nRight);
    interpSetNull(pOut);
    pOut->bytes = z;
    pOut->destructor = nullptr;
    pOut->flags = Value::Text | Value::Dynamic | Value::Terminated;
  }
  pOut->bytes[n] = 0;
  pOut->bytes[n + 1] = 0;
  pOut->n = n;
  pOut->flags = (uint16_t)((pOut->flags & ~(Value::Null | Value::Int | Value::Real | Value::Blob)) |
                           Value::Text | Value::Terminated);
  pOut->encoding = db->enc;
  return BRIMLA_OK;
}

// Stores a function's error message (the text of its result) on the
// Statement.
static void interpFunctionError(Statement *v, Value *pResult) {
  const char *z = (const char *)brimla3ValueText(pResult, BRIMLA_UTF8);
  brimla3VdbeSetErrMsg(v, "%s", z ? z : "");
}

int brimla3VdbeExec(Statement *v) {
  Connection *db = v->db;
  Instruction *aOp = v->aOp;
  Value *aMem = v->aMem;
  const uint8_t enc = db->enc;
  int pc = v->pc;
  int rc = BRIMLA_OK;
  int nProgress = 0;
  // The handler is read once per call: installing one from inside a running
  // statement takes effect at its next step.
  int (*const xProgress)(void *) = db->xProgress;
  Instruction *pOp;
  Value *pIn1 = nullptr, *pIn2 = nullptr, *pIn3 = nullptr, *pOut = nullptr;

  if (v->rc == BRIMLA_NOMEM || !aMem) goto no_mem;
  v->rc = BRIMLA_OK;
  v->pResultSet = nullptr;
  v->nResultCols = 0;
  db->busyCount = 0;
  if (db->interrupted) goto abort_due_to_interrupt;
  if (v->tripped) {
    // Another statement rolled back the transaction this one was reading.
    rc = BRIMLA_ABORT;
    goto vdbe_error_halt;
  }
  if (pc < 0) {
    // First step: the program starts at instruction 0.
    pc = 0;
  }

  for (;; pc++) {
    pOp = &aOp[pc];
    if (db->mallocFailed) goto no_mem;
    if (xProgress) {
      if (++nProgress >= db->nProgressOps) {
        nProgress = 0;
        if (xProgress(db->pProgressArg)) goto abort_due_to_interrupt;
      }
    }

    {
      const uint8_t props = kInterpProps.props[pOp->opcode];
      if (props & OPFLG_OUT2_PRERELEASE) {
        pOut = &aMem[pOp->p2];
        interpSetNull(pOut);
      } else if (props & OPFLG_IN1) {
        pIn1 = &aMem[pOp->p1];
        if (props & OPFLG_IN2) {
          pIn2 = &aMem[pOp->p2];
          if (props & OPFLG_OUT3) pOut = &aMem[pOp->p3];
        } else if (props & OPFLG_IN3) {
          pIn3 = &aMem[pOp->p3];
        }
      } else if (props & OPFLG_IN2) {
        pIn2 = &aMem[pOp->p2];
      } else if (props & OPFLG_IN3) {
        pIn3 = &aMem[pOp->p3];
      }
    }

    switch (pOp->opcode) {
      // ---- Control flow -------------------------------------------------
      case OP_Goto:
        if (db->interrupted) goto abort_due_to_interrupt;
        pc = pOp->p2 - 1;
        break;

      case OP_Gosub:
        if (v->returnDepth >= VDBE_RETURN_STACK) {
          rc = BRIMLA_INTERNAL;
          brimla3VdbeSetErrMsg(v, "return stack overflow");
          goto vdbe_error_halt;
        }
        v->returnStack[v->returnDepth++] = pc;
        pc = pOp->p2 - 1;
        break;

      case OP_Return:
        if (v->returnDepth <= 0) {
          rc = BRIMLA_INTERNAL;
          brimla3VdbeSetErrMsg(v, "return without gosub");
          goto vdbe_error_halt;
        }
        pc = v->returnStack[--v->returnDepth];
        break;

      case OP_If:
        if (pIn1->flags & Value::Null) {
          if (pOp->p3) pc = pOp->p2 - 1;
        } else if (interpIsTrue(pIn1)) {
          pc = pOp->p2 - 1;
        }
        break;

      case OP_IfNot:
        if (pIn1->flags & Value::Null) {
          if (pOp->p3) pc = pOp->p2 - 1;
        } else if (!interpIsTrue(pIn1)) {
          pc = pOp->p2 - 1;
        }
        break;

      case OP_IsNull: {
        int n = pOp->p3 > 1 ? pOp->p3 : 1;
        for (int i = 0; i < n; i++) {
          if (pIn1[i].flags & Value::Null) {
            pc = pOp->p2 - 1;
            break;
          }
        }
        break;
      }

      case OP_NotNull:
        if (!(pIn1->flags & Value::Null)) pc = pOp->p2 - 1;
        break;

      case OP_IfPos:
        if (pIn1->integer > 0) pc = pOp->p2 - 1;
        break;

      case OP_IfNeg:
        if (pIn1->integer < 0) pc = pOp->p2 - 1;
        break;

      case OP_IfZero:
        if (pIn1->integer == 0) pc = pOp->p2 - 1;
        break;

      case OP_MustBeInt:
        if (!(pIn1->flags & Value::Int)) brimla3ValueApplyAffinity(pIn1, AFF_NUMERIC, enc);
        if (pIn1->flags & Value::Int) {
          if (pIn1->flags != Value::Int) interpSetInt(pIn1, pIn1->integer);
        } else if (pOp->p2 == 0) {
          rc = BRIMLA_MISMATCH;
          brimla3VdbeSetErrMsg(v, "datatype mismatch");
          goto vdbe_error_halt;
        } else {
          pc = pOp->p2 - 1;
        }
        break;

      case OP_ForceInt: {
        brimla3ValueApplyAffinity(pIn1, AFF_NUMERIC, enc);
        if (!interpIsNumberish(pIn1)) {
          pc = pOp->p2 - 1;
          break;
        }
        int64_t i;
        if (pIn1->flags & Value::Int) {
          i = pIn1->integer;
          if (pOp->p3 && i < INT64_MAX) i++;
        } else {
          double r = pIn1->real;
          i = brimla3RealToInt64(r);
          if (r > (double)i && i < INT64_MAX) i++;
          if (pOp->p3 && (double)i == r && i < INT64_MAX) i++;
        }
        interpSetInt(pIn1, i);
        break;
      }

      case OP_Halt:
        v->rc = pOp->p1;
        v->errorAction = (uint8_t)pOp->p2;
        v->pc = pc;
        if (pOp->p4.z && (pOp->p4type == P4_DYNAMIC || pOp->p4type == P4_STATIC ||
                          pOp->p4type == P4_MPRINTF)) {
          brimla3VdbeSetErrMsg(v, "%s", pOp->p4.z);
        }
        if (brimla3VdbeHalt(v) == BRIMLA_BUSY) {
          v->rc = BRIMLA_BUSY;
          return BRIMLA_BUSY;
        }
        return v->rc ? BRIMLA_ERROR : BRIMLA_DONE;

      // ---- Constants and registers ---------------------------------------
      case OP_Integer:
        pOut->integer = pOp->p1;
        pOut->flags = Value::Int;
        break;

      case OP_Int64:
        pOut->integer = *pOp->p4.pI64;
        pOut->flags = Value::Int;
        break;

      case OP_Real:
        interpSetReal(pOut, *pOp->p4.pReal);
        break;

      case OP_String8: {
        // Rewrite into String once: measure, translate if needed.
        int64_t nByte = pOp->p4.z ? (int64_t)strlen(pOp->p4.z) : 0;
        if (nByte > MAX_LENGTH) goto too_big;
        if (enc != BRIMLA_UTF8 && pOp->p4.z) {
          Value tmp;
          brimla3ValueInit(&tmp, db);
          if (brimla3ValueSetStr(&tmp, (int)nByte, pOp->p4.z, BRIMLA_UTF8, BRIMLA_STATIC) ||
              brimla3ValueChangeEncoding(&tmp, enc) || brimla3ValueDynamicify(&tmp)) {
            brimla3ValueRelease(&tmp);
            goto no_mem;
          }
          brimla3VdbeFreeP4(db, pOp->p4type, pOp->p4.p);
          pOp->p4.z = tmp.bytes;
          pOp->p4type = P4_DYNAMIC;
          nByte = tmp.n;
          // The instruction owns the translation now.
          tmp.bytes = nullptr;
          tmp.flags = Value::Null;
        }
        pOp->p1 = (int)nByte;
        pOp->opcode = OP_String;
        [[fallthrough]];
      }
      case OP_String:
        if (pOp->p4.z) {
          pOut->bytes = pOp->p4.z;
          pOut->n = pOp->p1;
          pOut->flags = Value::Text | Value::Static | Value::Terminated;
          pOut->encoding = enc;
        }
        break;

      case OP_Null:
        break;

      case OP_Blob:
        pOut->bytes = pOp->p4.z;
        pOut->n = pOp->p4.z ? pOp->p1 : 0;
        pOut->flags = Value::Blob | Value::Static;
        pOut->encoding = enc;
        break;

      case OP_Variable: {
        Value *pVar = &v->aVar[pOp->p1 - 1];
        if (brimla3ValueTooBig(pVar)) goto too_big;
        brimla3ValueShallowCopy(pOut, pVar, Value::Static);
        break;
      }

      case OP_Move:
        brimla3ValueMove(&aMem[pOp->p2], &aMem[pOp->p1]);
        break;

      case OP_Copy:
        if (brimla3ValueCopy(&aMem[pOp->p2], &aMem[pOp->p1])) goto no_mem;
        break;

      case OP_SCopy:
        brimla3ValueShallowCopy(&aMem[pOp->p2], &aMem[pOp->p1], Value::Ephemeral);
        break;

      case OP_AddImm:
        if (pIn1->flags != Value::Int) brimla3ValueIntegerify(pIn1);
        pIn1->integer = (int64_t)((uint64_t)pIn1->integer + (uint64_t)(int64_t)pOp->p2);
        break;

      case OP_MemMax:
        if (pIn1->flags != Value::Int) brimla3ValueIntegerify(pIn1);
        if (pIn2->flags != Value::Int) brimla3ValueIntegerify(pIn2);
        if (pIn1->integer < pIn2->integer) pIn1->integer = pIn2->integer;
        break;

      case OP_CollSeq:
      case OP_Noop:
      case OP_Explain:
        break;

      case OP_Trace:
        if (pOp->p4.z && db->xTrace) db->xTrace(db->pTraceArg, pOp->p4.z);
        break;

      // ---- Arithmetic ---------------------------------------------------------
      // The common case, two integers whose result fits, is handled inline;
      // everything else goes through interpArith.
      case OP_Add:
        interpIntOrArith(OP_Add, pIn1, pIn2, pOut, [](int64_t a, int64_t b, int64_t *r) {
          return __builtin_add_overflow(a, b, r);
        });
        break;
      case OP_Subtract:
        interpIntOrArith(OP_Subtract, pIn1, pIn2, pOut, [](int64_t a, int64_t b, int64_t *r) {
          return __builtin_sub_overflow(a, b, r);
        });
        break;
      case OP_Multiply:
        interpIntOrArith(OP_Multiply, pIn1, pIn2, pOut, [](int64_t a, int64_t b, int64_t *r) {
          return __builtin_mul_overflow(a, b, r);
        });
        break;
      case OP_Divide:
      case OP_Remainder:
        interpArith(pOp->opcode, pIn1, pIn2, pOut);
        break;

      case OP_BitAnd:
      case OP_BitOr:
      case OP_ShiftLeft:
      case OP_ShiftRight: {
        if ((pIn1->flags | pIn2->flags) & Value::Null) {
          interpSetNull(pOut);
          break;
        }
        int64_t a = brimla3ValueIntValue(pIn2);
        int64_t b = brimla3ValueIntValue(pIn1);
        int64_t r;
        if (pOp->opcode == OP_BitAnd) {
          r = a & b;
        } else if (pOp->opcode == OP_BitOr) {
          r = a | b;
        } else {
          r = interpShift(a, b, pOp->opcode == OP_ShiftLeft);
        }
        interpSetInt(pOut, r);
        break;
      }

      case OP_Concat: {
        if ((pIn1->flags | pIn2->flags) & Value::Null) {
          interpSetNull(pOut);
          break;
        }
        for (Value *p : {pIn2, pIn1}) {
          if (!(p->flags & (Value::Text | Value::Blob))) {
            if (brimla3ValueStringify(p, enc)) goto no_mem;
          }
          if (p->flags & Value::ZeroTail) {
            if (brimla3ValueTooBig(p)) goto too_big;
            if (brimla3ValueExpandBlob(p)) goto no_mem;
          }
          // A text read by a function may have been translated in place.
          if ((p->flags & Value::Text) && p->encoding != enc &&
              brimla3ValueChangeEncoding(p, enc)) {
            goto no_mem;
          }
        }
        rc = interpConcat(db, pIn2, pIn1, pOut);
        if (rc == BRIMLA_TOOBIG) goto too_big;
        if (rc) goto no_mem;
        break;
      }

      case OP_And:
      case OP_Or: {
        static constexpr uint8_t kAnd[9] = {0, 0, 0, 0, 1, 2, 0, 2, 2};
        static constexpr uint8_t kOr[9] = {0, 1, 2, 1, 1, 1, 2, 1, 2};
        int idx = interpLogicState(pIn1) * 3 + interpLogicState(pIn2);
        int r = pOp->opcode == OP_And ? kAnd[idx] : kOr[idx];
        if (r == 2) {
          interpSetNull(pOut);
        } else {
          interpSetInt(pOut, r);
        }
        break;
      }

      case OP_Not:
        if (!(pIn1->flags & Value::Null)) interpSetInt(pIn1, brimla3ValueIntValue(pIn1) == 0);
        break;

      case OP_BitNot:
        if (!(pIn1->flags & Value::Null)) interpSetInt(pIn1, ~brimla3ValueIntValue(pIn1));
        break;

      // ---- Comparison ---------------------------------------------------------
      case OP_Eq:
      case OP_Ne:
      case OP_Lt:
      case OP_Le:
      case OP_Gt:
      case OP_Ge: {
        const uint8_t p5 = pOp->p5;
        const char aff = (char)(p5 & AFF_MASK);
        int res;
        uint16_t f1 = pIn1->flags, f3 = pIn3->flags;
        if ((f1 | f3) & Value::Null) {
          if (p5 & NULLS_EQUAL) {
            // NULL equals NULL and is smaller than every other value.
            int left = !(f3 & Value::Null), right = !(f1 & Value::Null);
            res = left - right;
          } else {
            if (p5 & STORE_IN_P2) {
              interpSetNull(&aMem[pOp->p2]);
            } else if (p5 & JUMP_IF_NULL) {
              pc = pOp->p2 - 1;
            }
            break;
          }
        } else if ((f1 & f3 & Value::Int) && aff != AFF_TEXT) {
          // Both integers: no affinity changes them, compare directly.
          res = pIn3->integer < pIn1->integer ? -1 : (pIn3->integer > pIn1->integer);
        } else {
          if (aff) {
            brimla3ValueApplyAffinity(pIn1, aff, enc);
            brimla3ValueApplyAffinity(pIn3, aff, enc);
          }
          if ((pIn1->flags & Value::ZeroTail) && brimla3ValueExpandBlob(pIn1)) goto no_mem;
          if ((pIn3->flags & Value::ZeroTail) && brimla3ValueExpandBlob(pIn3)) goto no_mem;
          const CollSeq *pColl = pOp->p4type == P4_COLLSEQ ? pOp->p4.pColl : nullptr;
          res = brimla3ValueCompare(pIn3, pIn1, pColl);
        }
        // Bit 1: less, 2: equal, 4: greater; the table says which of
        // them make each opcode (Ne, Eq, Gt, Le, Lt, Ge) true.
        static constexpr uint8_t kCondMask[6] = {5, 2, 4, 3, 1, 6};
        static_assert(OP_Ne + 1 == OP_Eq && OP_Eq + 1 == OP_Gt && OP_Gt + 1 == OP_Le &&
                      OP_Le + 1 == OP_Lt && OP_Lt + 1 == OP_Ge);
        const int resBit = res < 0 ? 1 : (res == 0 ? 2 : 4);
        const int cond = (kCondMask[pOp->opcode - OP_Ne] & resBit) != 0;
        if (p5 & STORE_IN_P2) {
          interpSetInt(&aMem[pOp->p2], cond);
        } else if (cond) {
          pc = pOp->p2 - 1;
        }
        break;
      }

      // ---- Conversions ---------------------------------------------------------
      case OP_ToText:
        if (pIn1->flags & Value::Null) break;
        if (pIn1->flags & Value::Blob) {
          pIn1->flags = (uint16_t)((pIn1->flags & ~Value::Blob) | Value::Text);
          pIn1->encoding = enc;
        } else if (!(pIn1->flags & Value::Text)) {
          if (brimla3ValueStringify(pIn1, enc)) goto no_mem;
        }
        if ((pIn1->flags & Value::ZeroTail) && brimla3ValueExpandBlob(pIn1)) goto no_mem;
        pIn1->flags &= (uint16_t)~(Value::Int | Value::Real | Value::Blob);
        break;

      case OP_ToBlob:
        if (pIn1->flags & Value::Null) break;
        if (!(pIn1->flags & Value::Blob)) {
          if (!(pIn1->flags & Value::Text) && brimla3ValueStringify(pIn1, enc)) goto no_mem;
          pIn1->flags = (uint16_t)((pIn1->flags & ~Value::Text) | Value::Blob);
        }
        pIn1->flags &= (uint16_t)~(Value::Text | Value::Int | Value::Real);
        break;

      case OP_ToNumeric:
        if (!(pIn1->flags & (Value::Null | Value::Int | Value::Real))) {
          if (brimla3ValueNumerify(pIn1)) goto no_mem;
        }
        break;

      case OP_ToInt:
        if (!(pIn1->flags & Value::Null) && brimla3ValueIntegerify(pIn1)) goto no_mem;
        break;

      case OP_ToReal:
        if (!(pIn1->flags & Value::Null) && brimla3ValueRealify(pIn1)) goto no_mem;
        break;

      case OP_RealAffinity:
        if ((pIn1->flags & Value::Int) && !(pIn1->flags & Value::Real)) {
          interpSetReal(pIn1, (double)pIn1->integer);
        }
        break;

      // ---- Functions and aggregates --------------------------------------------
      case OP_Function: {
        const int n = pOp->p5;
        Value **apArg = v->apArg;
        Value *pArg = &aMem[pOp->p2];
        for (int i = 0; i < n; i++) {
          apArg[i] = &pArg[i];
          brimla3ValueStoreType(&pArg[i]);
        }
        Value result;
        brimla3ValueInit(&result, db);
        result.encoding = enc;
        FunctionContext ctx;
        ctx.pOut = &result;
        ctx.pMem = nullptr;
        ctx.isError = 0;
        ctx.pColl = nullptr;
        if (pOp->p4type == P4_FUNCAUX) {
          ctx.pAux = pOp->p4.pAux;
          ctx.pFunc = ctx.pAux->pFunc;
        } else {
          ctx.pAux = nullptr;
          ctx.pFunc = pOp->p4.pFunc;
        }
        if (ctx.pFunc->needCollSeq && pc > 0 && aOp[pc - 1].opcode == OP_CollSeq &&
            aOp[pc - 1].p4type == P4_COLLSEQ) {
          ctx.pColl = aOp[pc - 1].p4.pColl;
        }
        ctx.pFunc->xFunc(&ctx, n, apArg);
        if (ctx.pAux) {
          // Keep only the auxiliary data of constant arguments, and keep the
          // slots on the instruction for the next row.
          brimla3FunctionAuxDelete(ctx.pAux, (uint32_t)pOp->p1);
          pOp->p4.pAux = ctx.pAux;
          pOp->p4type = P4_FUNCAUX;
        }
        if (db->mallocFailed) {
          brimla3ValueRelease(&result);
          goto no_mem;
        }
        if (ctx.isError) {
          interpFunctionError(v, &result);
          rc = ctx.isError;
          brimla3ValueRelease(&result);
          goto vdbe_error_halt;
        }
        if ((result.flags & Value::Text) && result.encoding != enc &&
            brimla3ValueChangeEncoding(&result, enc)) {
          brimla3ValueRelease(&result);
          goto no_mem;
        }
        if (brimla3ValueTooBig(&result)) {
          brimla3ValueRelease(&result);
          goto too_big;
        }
        brimla3ValueMove(&aMem[pOp->p3], &result);
        break;
      }

      case OP_AggStep: {
        const int n = pOp->p5;
        Value **apArg = v->apArg;
        Value *pArg = &aMem[pOp->p2];
        for (int i = 0; i < n; i++) {
          apArg[i] = &pArg[i];
          brimla3ValueStoreType(&pArg[i]);
        }
        Value *pMem = &aMem[pOp->p3];
        pMem->n++;
        Value result;
        brimla3ValueInit(&result, db);
        result.encoding = enc;
        FunctionContext ctx;
        ctx.pFunc = pOp->p4.pFunc;
        ctx.pAux = nullptr;
        ctx.pOut = &result;
        ctx.pMem = pMem;
        ctx.isError = 0;
        ctx.pColl = nullptr;
        if (ctx.pFunc->needCollSeq && pc > 0 && aOp[pc - 1].opcode == OP_CollSeq &&
            aOp[pc - 1].p4type == P4_COLLSEQ) {
          ctx.pColl = aOp[pc - 1].p4.pColl;
        }
        ctx.pFunc->xStep(&ctx, n, apArg);
        if (ctx.isError) {
          interpFunctionError(v, &result);
          rc = ctx.isError;
        }
        brimla3ValueRelease(&result);
        if (rc) goto vdbe_error_halt;
        break;
      }

      case OP_AggFinal: {
        Value *pMem = &aMem[pOp->p1];
        FunctionDef *pFunc = pOp->p4.pFunc;
        int rcFinal;
        if (pMem->flags & Value::AggContext) {
          rcFinal = brimla3ValueFinalize(pMem, pFunc);
        } else {
          // No step allocated a context (no rows, or an aggregate that keeps
          // no state): the final callback still gives the result, e.g. 0
          // for count() of nothing.
          Value result;
          brimla3ValueInit(&result, db);
          result.encoding = enc;
          FunctionContext ctx;
          ctx.pFunc = pFunc;
          ctx.pAux = nullptr;
          ctx.pOut = &result;
          ctx.pMem = pMem;
          ctx.isError = 0;
          ctx.pColl = nullptr;
          pFunc->xFinal(&ctx);
          if (pMem->flags & Value::AggContext) {
            // The callback asked for a context after all: free it.
            brimla3_free(pMem->bytes);
            pMem->bytes = nullptr;
            pMem->flags = Value::Null;
          }
          brimla3ValueMove(pMem, &result);
          rcFinal = ctx.isError;
        }
        if (db->mallocFailed) goto no_mem;
        if (rcFinal) {
          interpFunctionError(v, pMem);
          rc = BRIMLA_ERROR;
          goto vdbe_error_halt;
        }
        if (brimla3ValueTooBig(pMem)) goto too_big;
        break;
      }

      // ---- Result rows ---------------------------------------------------------
      case OP_ResultRow: {
        Value *pRow = &aMem[pOp->p1];
        v->cacheCtr = (v->cacheCtr + 2) | 1;
        for (int i = 0; i < pOp->p2; i++) {
          if ((pRow[i].flags & Value::Text) && !(pRow[i].flags & Value::Terminated) &&
              brimla3ValueNulTerminate(&pRow[i])) {
            goto no_mem;
          }
          brimla3ValueStoreType(&pRow[i]);
        }
        if (db->mallocFailed) goto no_mem;
        v->pResultSet = pRow;
        v->nResultCols = pOp->p2;
        v->nRowReturned++;
        v->pc = pc + 1;
        return BRIMLA_ROW;
      }

      // ---- Rowid queue, contexts, change counting -----------------------------
      case OP_FifoWrite:
        if (brimla3RowQueuePush(&v->sFifo, brimla3ValueIntValue(pIn1))) goto no_mem;
        break;

      case OP_FifoRead: {
        if (db->interrupted) goto abort_due_to_interrupt;
        int64_t rowid;
        if (brimla3RowQueuePop(&v->sFifo, &rowid) == BRIMLA_DONE) {
          pc = pOp->p2 - 1;
        } else {
          interpSetInt(&aMem[pOp->p1], rowid);
        }
        break;
      }

      case OP_ContextPush: {
        if (v->contextStackTop >= v->contextStackDepth) {
          int nNew = v->contextStackDepth + 1;
          VdbeContext *aNew = (VdbeContext *)brimla3DbRealloc(
              db, v->contextStack, nNew * (int)sizeof(VdbeContext));
          if (!aNew) goto no_mem;
          v->contextStack = aNew;
          v->contextStackDepth = nNew;
        }
        VdbeContext *pCtx = &v->contextStack[v->contextStackTop++];
        pCtx->lastRowid = db->lastRowid;
        pCtx->nChange = v->nChange;
        pCtx->sFifo = v->sFifo;
        brimla3RowQueueInit(&v->sFifo);
        break;
      }

      case OP_ContextPop: {
        if (v->contextStackTop <= 0) {
          rc = BRIMLA_INTERNAL;
          brimla3VdbeSetErrMsg(v, "context stack underflow");
          goto vdbe_error_halt;
        }
        VdbeContext *pCtx = &v->contextStack[--v->contextStackTop];
        brimla3RowQueueClear(&v->sFifo);
        db->lastRowid = pCtx->lastRowid;
        v->nChange = pCtx->nChange;
        v->sFifo = pCtx->sFifo;
        break;
      }

      case OP_ResetCount:
        if (pOp->p1) brimla3VdbeSetChanges(db, v->nChange);
        v->nChange = 0;
        break;

      case OP_Expire:
        if (pOp->p1 == 0) {
          brimla3VdbeExpireAll(db);
        } else {
          v->expired = 1;
        }
        break;

      // ---- Cursor and record instructions (interp_cursor.cpp, interp_record.cpp)
      case OP_OpenRead:
      case OP_OpenWrite:
        rc = brimla3VdbeOpOpen(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_OpenEphemeral:
        rc = brimla3VdbeOpOpenEphemeral(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_OpenPseudo:
        rc = brimla3VdbeOpOpenPseudo(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Close:
        brimla3VdbeOpClose(v, pOp);
        break;
      case OP_SetNumColumns:
        if (v->apCsr[pOp->p1]) v->apCsr[pOp->p1]->nField = pOp->p2;
        break;
      case OP_Column:
        rc = brimla3VdbeOpColumn(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_MakeRecord:
        rc = brimla3VdbeOpMakeRecord(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_MoveGt:
      case OP_MoveGe:
      case OP_MoveLt:
      case OP_MoveLe:
        rc = brimla3VdbeOpMove(v, pOp, &pc);
        if (rc) goto op_failed;
        break;
      case OP_Found:
      case OP_NotFound:
        rc = brimla3VdbeOpFound(v, pOp, &pc);
        if (rc) goto op_failed;
        break;
      case OP_IsUnique:
        rc = brimla3VdbeOpIsUnique(v, pOp, &pc);
        if (rc) goto op_failed;
        break;
      case OP_NotExists:
        rc = brimla3VdbeOpNotExists(v, pOp, &pc);
        if (rc) goto op_failed;
        break;
      case OP_Sequence: {
        VmCursor *pC = v->apCsr[pOp->p1];
        if (pC) pOut->integer = pC->seqCount++;
        pOut->flags = Value::Int;
        break;
      }
      case OP_NewRowid:
        rc = brimla3VdbeOpNewRowid(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Insert:
        rc = brimla3VdbeOpInsert(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Delete:
        rc = brimla3VdbeOpDelete(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_RowKey:
      case OP_RowData:
        rc = brimla3VdbeOpRowData(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Rowid:
        rc = brimla3VdbeOpRowid(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_NullRow: {
        VmCursor *pC = v->apCsr[pOp->p1];
        if (pC) {
          pC->nullRow = 1;
          pC->rowidIsValid = 0;
          pC->cacheStatus = 0;
          // A seek still pending from the last index entry would bring a
          // row back: the unmatched side of a LEFT JOIN has none.
          pC->deferredMoveto = 0;
        }
        break;
      }
      case OP_Last:
        rc = brimla3VdbeOpLast(v, pOp, &pc);
        if (rc) goto op_failed;
        break;
      case OP_Rewind:
      case OP_Sort:
        rc = brimla3VdbeOpRewind(v, pOp, &pc);
        if (rc) goto op_failed;
        break;
      case OP_Next:
      case OP_Prev:
        rc = brimla3VdbeOpNext(v, pOp, &pc);
        if (rc) goto op_failed;
        break;
      case OP_IdxInsert:
        rc = brimla3VdbeOpIdxInsert(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_IdxDelete:
        rc = brimla3VdbeOpIdxDelete(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_IdxRowid:
        rc = brimla3VdbeOpIdxRowid(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_IdxLT:
      case OP_IdxGE:
        rc = brimla3VdbeOpIdxCompare(v, pOp, &pc);
        if (rc) goto op_failed;
        break;

      // ---- Transaction instructions (interp_txn.cpp) ---------------------------
      case OP_Transaction:
        rc = brimla3VdbeOpTransaction(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Statement:
        rc = brimla3VdbeOpStatement(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_AutoCommit: {
        int done = 0;
        rc = brimla3VdbeOpAutoCommit(v, pOp, pc, &done);
        if (rc) goto op_failed;
        if (done) return v->rc ? BRIMLA_ERROR : BRIMLA_DONE;
        break;
      }
      case OP_VerifyCookie:
        rc = brimla3VdbeOpVerifyCookie(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_ReadCookie:
        rc = brimla3VdbeOpReadCookie(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_SetCookie:
        rc = brimla3VdbeOpSetCookie(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_TableLock:
        rc = brimla3VdbeOpTableLock(v, pOp);
        if (rc) goto op_failed;
        break;

      // ---- Schema instructions (interp_schema.cpp) ------------------------------
      case OP_CreateTable:
      case OP_CreateIndex:
        rc = brimla3VdbeOpCreateTree(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Destroy:
        rc = brimla3VdbeOpDestroy(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Clear:
        rc = brimla3VdbeOpClear(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_DropTable:
      case OP_DropIndex:
      case OP_DropTrigger:
        brimla3VdbeOpDropObject(v, pOp);
        break;
      case OP_ParseSchema:
        rc = brimla3VdbeOpParseSchema(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_LoadAnalysis:
        rc = brimla3VdbeOpLoadAnalysis(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_IntegrityCk:
        rc = brimla3VdbeOpIntegrityCk(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_Vacuum:
        rc = brimla3VdbeOpVacuum(v, pOp);
        if (rc) goto op_failed;
        break;
      case OP_IncrVacuum:
        rc = brimla3VdbeOpIncrVacuum(v, pOp, &pc);
        if (rc) goto op_failed;
        break;

      // ---- Virtual-table instructions ------------------------------------------
      case OP_VBegin:
      case OP_VCreate:
      case OP_VDestroy:
      case OP_VOpen:
      case OP_VFilter:
      case OP_VColumn:
      case OP_VNext:
      case OP_VRowid:
      case OP_VRename:
      case OP_VUpdate:
        rc = brimla3VdbeOpVtab(v, pOp, &pc);
        if (rc) goto op_failed;
        break;

      default:
        rc = BRIMLA_INTERNAL;
        brimla3VdbeSetErrMsg(v, "opcode not available");
        goto vdbe_error_halt;
    }
  }

  // ---- Common exits ---------------------------------------------------------
  // A handler of the cursor, record, transaction or schema families failed
  // with rc (its message, if any, already set).
op_failed:
  if (rc == BRIMLA_BUSY) {
    // A refused lock: the next step retries this instruction.
    v->rc = BRIMLA_BUSY;
    v->pc = pc;
    return BRIMLA_BUSY;
  }
  if (rc == BRIMLA_NOMEM) goto no_mem;
  if (rc == BRIMLA_TOOBIG) goto too_big;
  if (rc == BRIMLA_INTERRUPT) goto abort_due_to_interrupt;
  goto vdbe_error_halt;

vdbe_error_halt:
  v->rc = rc;
  v->pc = pc;
  brimla3VdbeHalt(v);
  return BRIMLA_ERROR;

no_mem:
  db->mallocFailed = 1;
  brimla3VdbeSetErrMsg(v, "out of memory");
  rc = BRIMLA_NOMEM;
  goto vdbe_error_halt;

too_big:
  brimla3VdbeSetErrMsg(v, "string or blob too big");
  rc = BRIMLA_TOOBIG;
  goto vdbe_error_halt;

abort_due_to_interrupt:
  rc = BRIMLA_INTERRUPT;
  brimla3VdbeSetErrMsg(v, "interrupted");
  goto vdbe_error_halt;
}
