// The connection's registry of SQL functions: registration (the public
// create functions and the common brimla3CreateFunc), lookup by name,
// argument count and text encoding, and freeing at close.
//
// Layout: db->functions maps a name (ASCII case ignored, key not copied) to
// the first FunctionDef registered under that name; the others follow
// through pNext in registration order. Every FunctionDef is one allocation
// with its name behind it, and the table's key points at the name inside the
// head of the list. Definitions are never freed one by one (a replaced
// callback is overwritten in place), so the key stays valid until
// brimla3FreeFunctions frees every list at close.
#include <cstring>

#include "api/api.h"
#include "util/hash.h"
#include "util/mem.h"
#include "util/mutex.h"
#include "util/utf.h"
#include "vm/vdbe.h"

// Longest function name accepted, in bytes (terminator not counted).
static constexpr int kFunctionNameMax = 255;

// Definitions of the name, in registration order.
static FunctionDef *functionList(Connection *db, const char *zName, int nName) {
  return (FunctionDef *)brimla3HashFind(&db->functions, zName, nName);
}

// The definition of exactly this count and encoding, or null.
static FunctionDef *functionExact(Connection *db, const char *zName, int nName, int nArg,
                                  uint8_t enc) {
  for (FunctionDef *p = functionList(db, zName, nName); p; p = p->pNext) {
    if (p->nArg == nArg && p->prefEnc == enc) return p;
  }
  return nullptr;
}

// How well a definition fits the request; 0 when it cannot serve it at all.
// 4 for a matching count (or any count requested), 1 for a variable-count
// definition; +2 for the same encoding, +1 for the other UTF-16 byte order.
static int functionScore(const FunctionDef *p, int nArg, uint8_t enc) {
  if (nArg >= 0 && p->nArg != nArg && p->nArg != -1) return 0;
  int score = (p->nArg == nArg || nArg < 0) ? 4 : 1;
  if (p->prefEnc == enc) {
    score += 2;
  } else if ((enc == BRIMLA_UTF16LE && p->prefEnc == BRIMLA_UTF16BE) ||
             (enc == BRIMLA_UTF16BE && p->prefEnc == BRIMLA_UTF16LE)) {
    score += 1;
  }
  return score;
}

FunctionDef *brimla3FindFunction(Connection *db, const char *zName, int nName, int nArg,
                                 uint8_t enc, int createFlag) {
  if (zName == nullptr) return nullptr;
  if (nName < 0) nName = (int)strlen(zName);
  FunctionDef *pHead = functionList(db, zName, nName);
  FunctionDef *pBest = nullptr;
  int bestScore = 0;
  for (FunctionDef *p = pHead; p; p = p->pNext) {
    int score = functionScore(p, nArg, enc);
    if (score > bestScore) {  // strictly greater: the first of equal scores wins
      pBest = p;
      bestScore = score;
    }
  }
  // Creating asks for exactly this count: a definition for any count (-1)
  // scores 6 against a fixed-count one but must not take its place.
  if (createFlag && (bestScore < 6 || pBest->nArg != nArg)) {
    FunctionDef *pNew =
        (FunctionDef *)brimla3DbMallocZero(db, (int)sizeof(FunctionDef) + nName + 1);
    if (pNew == nullptr) return nullptr;
    pNew->zName = (char *)&pNew[1];
    memcpy(pNew->zName, zName, (size_t)nName);
    pNew->zName[nName] = 0;
    pNew->nArg = (int16_t)nArg;
    pNew->prefEnc = enc;
    if (pHead == nullptr) {
      if (brimla3HashInsert(&db->functions, pNew->zName, nName, pNew) == pNew) {
        brimla3_free(pNew);
        db->mallocFailed = 1;
        return nullptr;
      }
    } else {
      // Appended: definitions of a name stay in registration order, which
      // decides between candidates of equal score.
      FunctionDef *pLast = pHead;
      while (pLast->pNext) pLast = pLast->pNext;
      pLast->pNext = pNew;
    }
    pBest = pNew;
  }
  if (pBest && (pBest->xFunc || pBest->xStep || createFlag)) return pBest;
  return nullptr;
}

FunctionDef *brimla3FunctionFind(Connection *db, const char *zName, int nName, int nArg,
                                 uint8_t enc, int createFlag) {
  return brimla3FindFunction(db, zName, nName, nArg, enc, createFlag);
}

void brimla3FreeFunctions(Connection *db) {
  for (HashElem *e = brimla3HashFirst(&db->functions); e; e = brimla3HashNext(e)) {
    FunctionDef *p = (FunctionDef *)brimla3HashData(e);
    while (p) {
      FunctionDef *pNext = p->pNext;
      brimla3_free(p);
      p = pNext;
    }
  }
  brimla3HashClear(&db->functions);
}

void brimla3ExpirePreparedStatements(Connection *db) { brimla3VdbeExpireAll(db); }

// Registration for one concrete encoding (1, 2 or 3); parameters checked.
static int createFuncOne(Connection *db, const char *zName, int nName, int nArg, uint8_t enc,
                         void *pUserData,
                         void (*xFunc)(brimla3_context *, int, brimla3_value **),
                         void (*xStep)(brimla3_context *, int, brimla3_value **),
                         void (*xFinal)(brimla3_context *)) {
  if (functionExact(db, zName, nName, nArg, enc)) {
    if (db->activeStatements) {
      record_error(db, BRIMLA_BUSY,
                   "Unable to delete/modify user-function due to active statements");
      return BRIMLA_BUSY;
    }
    brimla3ExpirePreparedStatements(db);
  }
  FunctionDef *p = brimla3FindFunction(db, zName, nName, nArg, enc, 1);
  if (p == nullptr) return BRIMLA_NOMEM;
  p->likeFlags = 0;
  p->xFunc = xFunc;
  p->xStep = xStep;
  p->xFinal = xFinal;
  p->pUserData = pUserData;
  p->nArg = (int16_t)nArg;
  return BRIMLA_OK;
}

int brimla3CreateFunc(Connection *db, const char *zName, int nArg, int enc, void *pUserData,
                      void (*xFunc)(brimla3_context *, int, brimla3_value **),
                      void (*xStep)(brimla3_context *, int, brimla3_value **),
                      void (*xFinal)(brimla3_context *)) {
  // The accepted shapes: scalar only, aggregate (step and final), or none
  // (which leaves a definition no call can use, hiding an older one).
  bool shapeOk = (xFunc && !xStep && !xFinal) || (!xFunc && xStep && xFinal) ||
                 (!xFunc && !xStep && !xFinal);
  int nName = zName ? (int)strnlen(zName, kFunctionNameMax + 1) : 0;
  // An encoding outside 1..5 would leave prefEnc meaningless to every lookup.
  if (zName == nullptr || nArg < -1 || nArg > 127 || nName > kFunctionNameMax || !shapeOk ||
      enc < BRIMLA_UTF8 || enc > BRIMLA_ANY) {
    record_error(db, BRIMLA_ERROR, "bad parameters");
    return BRIMLA_ERROR;
  }
  if (enc == BRIMLA_UTF16) enc = BRIMLA_UTF16LE;
  if (enc == BRIMLA_ANY) {
    int rc = createFuncOne(db, zName, nName, nArg, BRIMLA_UTF8, pUserData, xFunc, xStep, xFinal);
    if (rc != BRIMLA_OK) return rc;
    rc = createFuncOne(db, zName, nName, nArg, BRIMLA_UTF16LE, pUserData, xFunc, xStep, xFinal);
    if (rc != BRIMLA_OK) return rc;
    enc = BRIMLA_UTF16BE;
  }
  return createFuncOne(db, zName, nName, nArg, (uint8_t)enc, pUserData, xFunc, xStep, xFinal);
}

char *brimla3ApiUtf16ToUtf8(Connection *db, const void *z16) {
  if (z16 == nullptr) return nullptr;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  constexpr int kNativeEnc = BRIMLA_UTF16BE;
#else
  constexpr int kNativeEnc = BRIMLA_UTF16LE;
#endif
  int nByte = brimla3Utf16ByteLen(z16, -1, -1, kNativeEnc == BRIMLA_UTF16BE);
  char *z8 = (char *)brimla3DbMallocRaw(db, brimla3Utf16ToUtf8MaxBytes(nByte));
  if (z8 == nullptr) return nullptr;
  brimla3Utf16ToUtf8(z16, nByte, z8, kNativeEnc);
  return z8;
}

void *brimla3ApiUtf8ToUtf16(Connection *db, const char *z8, int n8) {
  if (z8 == nullptr) return nullptr;
  if (n8 < 0) n8 = (int)strlen(z8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  constexpr int kNativeEnc = BRIMLA_UTF16BE;
#else
  constexpr int kNativeEnc = BRIMLA_UTF16LE;
#endif
  void *z16 = brimla3DbMallocRaw(db, brimla3Utf8ToUtf16MaxBytes(n8));
  if (z16 == nullptr) return nullptr;
  brimla3Utf8ToUtf16(z8, n8, z16, kNativeEnc);
  return z16;
}

// Scalar callback of an overloaded name that no virtual table took over.
static void functionOverloadedStub(brimla3_context *ctx, int, brimla3_value **) {
  const FunctionContext *pCtx = (const FunctionContext *)ctx;
  char *zMsg = brimla3_mprintf("unable to use function %s in the requested context",
                               pCtx->pFunc ? pCtx->pFunc->zName : "?");
  if (zMsg == nullptr) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  brimla3_result_error(ctx, zMsg, -1);
  brimla3_free(zMsg);
}

extern "C" {

int brimla3_create_function(brimla3 *db, const char *zFunctionName, int nArg, int eTextRep,
                            void *pUserData,
                            void (*xFunc)(brimla3_context *, int, brimla3_value **),
                            void (*xStep)(brimla3_context *, int, brimla3_value **),
                            void (*xFinal)(brimla3_context *)) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  int rc = brimla3CreateFunc(db, zFunctionName, nArg, eTextRep, pUserData, xFunc, xStep, xFinal);
  return api_exit(db, rc);
}

int brimla3_create_function16(brimla3 *db, const void *zFunctionName, int nArg, int eTextRep,
                              void *pUserData,
                              void (*xFunc)(brimla3_context *, int, brimla3_value **),
                              void (*xStep)(brimla3_context *, int, brimla3_value **),
                              void (*xFinal)(brimla3_context *)) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  char *zName8 = brimla3ApiUtf16ToUtf8(db, zFunctionName);
  int rc = BRIMLA_NOMEM;
  if (zName8 || zFunctionName == nullptr) {
    rc = brimla3CreateFunc(db, zName8, nArg, eTextRep, pUserData, xFunc, xStep, xFinal);
  }
  brimla3_free(zName8);
  return api_exit(db, rc);
}

int brimla3_overload_function(brimla3 *db, const char *zFuncName, int nArg) {
  if (!brimla3SafetyCheckOk(db) || zFuncName == nullptr) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  int nName = (int)strlen(zFuncName);
  int rc = BRIMLA_OK;
  if (functionExact(db, zFuncName, nName, nArg, BRIMLA_UTF8) == nullptr) {
    rc = brimla3CreateFunc(db, zFuncName, nArg, BRIMLA_UTF8, nullptr, functionOverloadedStub,
                           nullptr, nullptr);
  }
  return api_exit(db, rc);
}

}  // extern "C"
