// The function-context interface: what an SQL function callback can do with
// its brimla3_context (set the result or an error, reach its user data, keep
// aggregate state and per-call-site auxiliary data).
//
// The context is a FunctionContext (vm/vdbe.h) on the caller's stack; the
// result Value and the aggregate Value belong to the caller. Allocation
// failures mark the connection of the result Value, so the interpreter ends
// the run with BRIMLA_NOMEM after the callback returns.

#include <cstring>

#include "api/connection.h"
#include "api/registry.h"
#include "util/mem.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// Marks the result's connection when a setter ran out of memory.
static void funcContextCheck(brimla3_context *ctx, int rc) {
  if (rc == BRIMLA_NOMEM && ctx->pOut->connection) ctx->pOut->connection->mallocFailed = 1;
}

void brimla3_result_blob(brimla3_context *ctx, const void *z, int n, void (*xDel)(void *)) {
  if (n < 0) n = 0;
  funcContextCheck(ctx, brimla3ValueSetStr(ctx->pOut, n, (const char *)z, 0, xDel));
}

void brimla3_result_double(brimla3_context *ctx, double r) {
  brimla3ValueSetDouble(ctx->pOut, r);
}

void brimla3_result_error(brimla3_context *ctx, const char *z, int n) {
  ctx->isError = BRIMLA_ERROR;
  funcContextCheck(ctx, brimla3ValueSetStr(ctx->pOut, n, z, BRIMLA_UTF8, BRIMLA_TRANSIENT));
}

void brimla3_result_error16(brimla3_context *ctx, const void *z, int n) {
  ctx->isError = BRIMLA_ERROR;
  funcContextCheck(ctx, brimla3ValueSetStr(ctx->pOut, n, (const char *)z, BRIMLA_UTF16,
                                           BRIMLA_TRANSIENT));
}

void brimla3_result_error_code(brimla3_context *ctx, int errCode) { ctx->isError = errCode; }

void brimla3_result_error_toobig(brimla3_context *ctx) {
  // Kept as a count only; the interpreter's size check rejects it.
  brimla3ValueSetZeroBlob(ctx->pOut, (int)MAX_LENGTH + 1);
}

void brimla3_result_error_nomem(brimla3_context *ctx) {
  brimla3ValueSetNull(ctx->pOut);
  ctx->isError = BRIMLA_NOMEM;
  if (ctx->pOut->connection) ctx->pOut->connection->mallocFailed = 1;
}

void brimla3_result_int(brimla3_context *ctx, int i) { brimla3ValueSetInt64(ctx->pOut, i); }

void brimla3_result_int64(brimla3_context *ctx, brimla3_int64 i) {
  brimla3ValueSetInt64(ctx->pOut, i);
}

void brimla3_result_null(brimla3_context *ctx) { brimla3ValueSetNull(ctx->pOut); }

void brimla3_result_text(brimla3_context *ctx, const char *z, int n, void (*xDel)(void *)) {
  funcContextCheck(ctx, brimla3ValueSetStr(ctx->pOut, n, z, BRIMLA_UTF8, xDel));
}

void brimla3_result_text16(brimla3_context *ctx, const void *z, int n, void (*xDel)(void *)) {
  funcContextCheck(ctx, brimla3ValueSetStr(ctx->pOut, n, (const char *)z, BRIMLA_UTF16, xDel));
}

void brimla3_result_text16le(brimla3_context *ctx, const void *z, int n, void (*xDel)(void *)) {
  funcContextCheck(ctx,
                   brimla3ValueSetStr(ctx->pOut, n, (const char *)z, BRIMLA_UTF16LE, xDel));
}

void brimla3_result_text16be(brimla3_context *ctx, const void *z, int n, void (*xDel)(void *)) {
  funcContextCheck(ctx,
                   brimla3ValueSetStr(ctx->pOut, n, (const char *)z, BRIMLA_UTF16BE, xDel));
}

void brimla3_result_value(brimla3_context *ctx, brimla3_value *pValue) {
  funcContextCheck(ctx, brimla3ValueCopy(ctx->pOut, pValue));
}

void brimla3_result_zeroblob(brimla3_context *ctx, int n) {
  brimla3ValueSetZeroBlob(ctx->pOut, n);
}

void *brimla3_user_data(brimla3_context *ctx) {
  return ctx->pFunc ? ctx->pFunc->pUserData : nullptr;
}

void *brimla3_aggregate_context(brimla3_context *ctx, int nBytes) {
  Value *pMem = ctx->pMem;
  if (!pMem) return nullptr;
  if (pMem->flags & Value::AggContext) return pMem->bytes;
  if (nBytes <= 0) return nullptr;
  void *pBlock = brimla3DbMallocZero(pMem->connection, nBytes);
  if (!pBlock) return nullptr;
  // The accumulator's n counts the steps; releasing whatever it held must
  // not lose that count.
  int nStep = pMem->n;
  brimla3ValueRelease(pMem);
  pMem->bytes = (char *)pBlock;
  pMem->n = nStep;
  pMem->flags = Value::AggContext;
  pMem->pFunc = ctx->pFunc;
  pMem->destructor = nullptr;
  return pBlock;
}

int brimla3_aggregate_count(brimla3_context *ctx) { return ctx->pMem ? ctx->pMem->n : 0; }

void *brimla3_get_auxdata(brimla3_context *ctx, int iArg) {
  FunctionAux *pAux = ctx->pAux;
  if (!pAux || iArg < 0 || iArg >= pAux->nAux) return nullptr;
  return pAux->apAux[iArg].pAux;
}

static void funcAuxRunDestructor(void (*xDel)(void *), void *p) {
  if (xDel && xDel != BRIMLA_TRANSIENT && p) xDel(p);
}

void brimla3_set_auxdata(brimla3_context *ctx, int iArg, void *pData, void (*xDel)(void *)) {
  if (iArg < 0) {
    funcAuxRunDestructor(xDel, pData);
    return;
  }
  FunctionAux *pAux = ctx->pAux;
  if (!pAux || pAux->nAux <= iArg) {
    int nOld = pAux ? pAux->nAux : 0;
    int nNew = iArg + 1;
    int nByte = (int)sizeof(FunctionAux) + (nNew - 1) * (int)sizeof(FunctionAuxSlot);
    // A plain allocation: failing to cache auxiliary data is not an error of
    // the statement, the data is simply dropped.
    FunctionAux *pNew = (FunctionAux *)brimla3_realloc(pAux, nByte);
    if (!pNew) {
      funcAuxRunDestructor(xDel, pData);
      return;
    }
    if (!pAux) pNew->pFunc = ctx->pFunc;
    memset(&pNew->apAux[nOld], 0, (size_t)(nNew - nOld) * sizeof(FunctionAuxSlot));
    pNew->nAux = nNew;
    ctx->pAux = pAux = pNew;
  }
  FunctionAuxSlot *pSlot = &pAux->apAux[iArg];
  if (pSlot->pAux != pData) funcAuxRunDestructor(pSlot->xDelete, pSlot->pAux);
  pSlot->pAux = pData;
  pSlot->xDelete = xDel;
}

void brimla3FunctionAuxDelete(FunctionAux *pAux, uint32_t mask) {
  if (!pAux) return;
  for (int i = 0; i < pAux->nAux; i++) {
    if (i < 32 && ((mask >> i) & 1)) continue;
    FunctionAuxSlot *pSlot = &pAux->apAux[i];
    funcAuxRunDestructor(pSlot->xDelete, pSlot->pAux);
    pSlot->pAux = nullptr;
    pSlot->xDelete = nullptr;
  }
}
