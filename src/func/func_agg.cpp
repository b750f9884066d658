// The built-in aggregates: sum, total, avg, count, min, max, group_concat.
//
// Each keeps its running state in the aggregate context, a zero-filled block
// allocated on the first step that counts (brimla3_aggregate_context) and
// owned by the accumulator Value; failing to get it is out of memory. A final callback may run without any step (empty
// input): then the context is absent and each final says what an empty set
// gives. NULL inputs are ignored by every aggregate except count().
#include <cstring>

#include "api/registry.h"
#include "func/func_int.h"
#include "util/printf.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// ---- sum, total, avg ------------------------------------------------------

struct SumCtx {
  double rSum;      // every input, added as a double
  int64_t iSum;     // integer inputs, exact while neither flag is set
  int64_t cnt;      // non-NULL inputs
  uint8_t overflow; // the integer sum left the 64-bit range
  uint8_t approx;   // a non-integer was added
};

// Texts are classified with numeric affinity: '12' counts as the integer
// 12, '1.5' as a real. Numbers keep their own type (the real 2.0 stays a
// real, so that sum(1, 2.0) is the real 3.0).
void brimla3AggSumStep(brimla3_context *ctx, int, brimla3_value **argv) {
  int type = brimla3_value_type(argv[0]);
  if (type == BRIMLA_TEXT) type = brimla3_value_numeric_type(argv[0]);
  if (type == BRIMLA_NULL) return;
  SumCtx *p = (SumCtx *)brimla3_aggregate_context(ctx, (int)sizeof *p);
  if (!p) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  p->cnt++;
  if (type == BRIMLA_INTEGER) {
    const int64_t v = brimla3_value_int64(argv[0]);
    p->rSum += (double)v;
    if (!p->approx && !p->overflow) {
      int64_t iNew;
      if (__builtin_add_overflow(p->iSum, v, &iNew)) {
        p->overflow = 1;
      } else {
        p->iSum = iNew;
      }
    }
  } else {
    p->rSum += brimla3_value_double(argv[0]);
    p->approx = 1;
  }
}

void brimla3AggSumFinal(brimla3_context *ctx) {
  SumCtx *p = (SumCtx *)brimla3_aggregate_context(ctx, 0);
  if (!p || p->cnt == 0) return;
  if (p->overflow) {
    brimla3_result_error(ctx, "integer overflow", -1);
  } else if (p->approx) {
    brimla3_result_double(ctx, p->rSum);
  } else {
    brimla3_result_int64(ctx, p->iSum);
  }
}

void brimla3AggTotalFinal(brimla3_context *ctx) {
  SumCtx *p = (SumCtx *)brimla3_aggregate_context(ctx, 0);
  brimla3_result_double(ctx, p ? p->rSum : 0.0);
}

void brimla3AggAvgFinal(brimla3_context *ctx) {
  SumCtx *p = (SumCtx *)brimla3_aggregate_context(ctx, 0);
  if (p && p->cnt > 0) brimla3_result_double(ctx, p->rSum / (double)p->cnt);
}

// ---- count ------------------------------------------------------------------

struct CountCtx {
  int64_t n;
};

// count() counts rows; count(X) counts rows where X is not NULL.
void brimla3AggCountStep(brimla3_context *ctx, int argc, brimla3_value **argv) {
  if (argc > 0 && brimla3_value_type(argv[0]) == BRIMLA_NULL) return;
  CountCtx *p = (CountCtx *)brimla3_aggregate_context(ctx, (int)sizeof *p);
  if (!p) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  p->n++;
}

void brimla3AggCountFinal(brimla3_context *ctx) {
  CountCtx *p = (CountCtx *)brimla3_aggregate_context(ctx, 0);
  brimla3_result_int64(ctx, p ? p->n : 0);
}

// ---- min, max -----------------------------------------------------------------

// The context is one Value, empty (flags 0) until the first non-NULL input.
// User data 0 is min, 1 is max. Of equal values the first one is kept.
void brimla3AggMinMaxStep(brimla3_context *ctx, int, brimla3_value **argv) {
  Value *pArg = argv[0];
  if (brimla3_value_type(pArg) == BRIMLA_NULL) return;
  Value *pBest = (Value *)brimla3_aggregate_context(ctx, (int)sizeof *pBest);
  if (!pBest) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  if (pBest->flags) {
    const bool isMax = brimla3_user_data(ctx) != nullptr;
    int cmp = brimla3ValueCompare(pBest, pArg, ctx->pColl);
    if (isMax ? cmp >= 0 : cmp <= 0) return;
  }
  if (brimla3ValueCopy(pBest, pArg) != BRIMLA_OK) brimla3_result_error_nomem(ctx);
}

void brimla3AggMinMaxFinal(brimla3_context *ctx) {
  Value *pRes = (Value *)brimla3_aggregate_context(ctx, 0);
  if (!pRes) return;
  if (pRes->flags) brimla3_result_value(ctx, pRes);
  brimla3ValueRelease(pRes);
  pRes->flags = 0;
}

// ---- group_concat ----------------------------------------------------------------

struct GroupConcatCtx {
  TextBuilder acc;  // heap-only builder (no base buffer), limit MAX_LENGTH
  uint8_t started;  // acc has been initialised
};

// group_concat(X [, SEP]): the texts of the non-NULL X, separated by SEP
// (default ","; a NULL SEP adds nothing). No separator is added while the
// accumulated text is still empty.
void brimla3AggGroupConcatStep(brimla3_context *ctx, int argc, brimla3_value **argv) {
  if (brimla3_value_type(argv[0]) == BRIMLA_NULL) return;
  GroupConcatCtx *p = (GroupConcatCtx *)brimla3_aggregate_context(ctx, (int)sizeof *p);
  if (!p) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  if (!p->started) {
    brimla3TextInit(&p->acc, nullptr, 0, 1);
    p->started = 1;
  }
  if (p->acc.length > 0) {
    if (argc == 2) {
      const char *zSep = (const char *)brimla3_value_text(argv[1]);
      if (zSep) brimla3TextAppend(&p->acc, zSep, brimla3_value_bytes(argv[1]));
    } else {
      brimla3TextAppend(&p->acc, ",", 1);
    }
  }
  const char *zVal = (const char *)brimla3_value_text(argv[0]);
  if (zVal) brimla3TextAppend(&p->acc, zVal, brimla3_value_bytes(argv[0]));
}

void brimla3AggGroupConcatFinal(brimla3_context *ctx) {
  GroupConcatCtx *p = (GroupConcatCtx *)brimla3_aggregate_context(ctx, 0);
  if (!p || !p->started) return;
  if (p->acc.tooBig) {
    brimla3TextReset(&p->acc);
    brimla3_result_error_toobig(ctx);
    return;
  }
  if (p->acc.mallocFailed) {
    brimla3TextReset(&p->acc);
    brimla3_result_error_nomem(ctx);
    return;
  }
  if (p->acc.length == 0) {
    // Only empty texts were seen: the result is the empty text.
    brimla3TextReset(&p->acc);
    brimla3_result_text(ctx, "", 0, BRIMLA_STATIC);
    return;
  }
  // The heap buffer moves to the result; the builder no longer owns it.
  const int n = p->acc.length;
  char *z = brimla3TextFinish(&p->acc);
  memset(&p->acc, 0, sizeof p->acc);
  p->started = 0;
  if (!z) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  brimla3_result_text(ctx, z, n, brimla3_free);
}
