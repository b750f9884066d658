// Values: representation and ownership of bytes.
//
// This file owns setting, copying, moving and releasing Values and the
// operations that change who owns the bytes (make writable, terminate, make
// dynamic, materialise a zero tail, grow). Conversions between
// representations live in value_convert.cpp, ordering in value_compare.cpp.
//
// Invariants kept by every function here:
// - non-empty bytes carry exactly one ownership bit of Value::OwnerMask;
// - a Short Value's bytes point at its own shortBuf and are terminated;
// - copies made by the Value itself are followed by two zero bytes, so a
//   text in any encoding is terminated.
#include <bit>
#include <cstring>

#include "api/connection.h"
#include "api/registry.h"
#include "util/mem.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// BRIMLA_UTF16 in the machine's own byte order.
static constexpr uint8_t kValueNativeUtf16 =
    std::endian::native == std::endian::big ? BRIMLA_UTF16BE : BRIMLA_UTF16LE;

static char *valueAllocBytes(Value *p, int64_t n) {
  if (n > MAX_LENGTH + 2 || n > 0x7fffffff) return nullptr;
  return (char *)brimla3DbMallocRaw(p->connection, (int)n);
}

// Frees the bytes a Value owns (Dynamic only); does not touch the flags.
static void valueFreeOwnedBytes(Value *p) {
  if ((p->flags & Value::Dynamic) && p->bytes) {
    if (p->destructor) {
      p->destructor(p->bytes);
    } else {
      brimla3_free(p->bytes);
    }
  }
}

void brimla3ValueInit(Value *p, Connection *db) {
  memset(p, 0, sizeof *p);
  p->flags = Value::Null;
  p->type = BRIMLA_NULL;
  p->encoding = BRIMLA_UTF8;
  p->connection = db;
}

void brimla3ValueInitArray(Value *a, int count, Connection *db) {
  for (int i = 0; i < count; i++) brimla3ValueInit(&a[i], db);
}

Value *brimla3ValueNew(Connection *db) {
  Value *p = (Value *)brimla3DbMallocRaw(db, (int)sizeof(Value));
  if (p) brimla3ValueInit(p, db);
  return p;
}

void brimla3ValueFree(Value *p) {
  if (!p) return;
  brimla3ValueRelease(p);
  brimla3_free(p);
}

void brimla3ValueReleaseArray(Value *a, int count) {
  for (int i = 0; i < count; i++) {
    brimla3ValueRelease(&a[i]);
    a[i].flags = Value::Null;
  }
}

void brimla3ValueRelease(Value *p) {
  if (p->flags & Value::AggContext) {
    // An unfinished aggregate is finalised first, which frees its context
    // block; the result it leaves is then released like any other.
    brimla3ValueFinalize(p, p->pFunc);
  }
  valueFreeOwnedBytes(p);
  p->bytes = nullptr;
  p->n = 0;
  p->destructor = nullptr;
}

// Drops every representation and ownership bit and leaves `keep`.
static void valueSetFlags(Value *p, uint16_t keep) {
  p->flags = keep;
}

void brimla3ValueSetNull(Value *p) {
  brimla3ValueRelease(p);
  valueSetFlags(p, Value::Null);
  p->type = BRIMLA_NULL;
}

void brimla3ValueSetInt64(Value *p, int64_t i) {
  brimla3ValueRelease(p);
  p->integer = i;
  valueSetFlags(p, Value::Int);
  p->type = BRIMLA_INTEGER;
}

void brimla3ValueSetDouble(Value *p, double r) {
  if (r != r) {  // NaN is never stored
    brimla3ValueSetNull(p);
    return;
  }
  brimla3ValueRelease(p);
  p->real = r;
  valueSetFlags(p, Value::Real);
  p->type = BRIMLA_FLOAT;
}

void brimla3ValueSetZeroBlob(Value *p, int n) {
  brimla3ValueRelease(p);
  p->flags = Value::Blob | Value::ZeroTail | Value::Short;
  p->type = BRIMLA_BLOB;
  p->n = 0;
  p->integer = n < 0 ? 0 : n;
  p->encoding = BRIMLA_UTF8;
  p->bytes = p->shortBuf;
  p->shortBuf[0] = p->shortBuf[1] = 0;
}

// Bytes before the terminator of a text in enc (blob and UTF-8: one zero
// byte; UTF-16: a zero unit at an even offset).
static int valueMeasure(const char *z, uint8_t enc) {
  if (enc == BRIMLA_UTF16LE || enc == BRIMLA_UTF16BE) {
    int n = 0;
    while (z[n] || z[n + 1]) {
      n += 2;
      if (n > MAX_LENGTH) break;
    }
    return n;
  }
  size_t n = strlen(z);
  return n > (size_t)MAX_LENGTH + 1 ? (int)MAX_LENGTH + 1 : (int)n;
}

// Drops a UTF-16 byte-order mark at the start of a text, switching the
// encoding to the one the mark names.
static int valueHandleBom(Value *p) {
  if (p->n < 2) return BRIMLA_OK;
  uint8_t b0 = (uint8_t)p->bytes[0];
  uint8_t b1 = (uint8_t)p->bytes[1];
  uint8_t bomEnc = 0;
  if (b0 == 0xFF && b1 == 0xFE) bomEnc = BRIMLA_UTF16LE;
  if (b0 == 0xFE && b1 == 0xFF) bomEnc = BRIMLA_UTF16BE;
  if (!bomEnc) return BRIMLA_OK;
  // Store a copy of the rest; the old bytes go back to their owner.
  int n = p->n - 2;
  char *zNew;
  uint16_t owner;
  if (n + 2 <= Value::ShortSize && p->bytes != p->shortBuf) {
    zNew = nullptr;
    owner = Value::Short;
  } else {
    zNew = valueAllocBytes(p, (int64_t)n + 2);
    if (!zNew) return BRIMLA_NOMEM;
    owner = Value::Dynamic;
  }
  char *zDst = owner == Value::Short ? p->shortBuf : zNew;
  memmove(zDst, p->bytes + 2, (size_t)n);
  zDst[n] = zDst[n + 1] = 0;
  uint16_t keep = p->flags & ~(Value::OwnerMask);
  valueFreeOwnedBytes(p);
  p->bytes = zDst;
  p->n = n;
  p->destructor = nullptr;
  p->flags = keep | owner | Value::Terminated;
  p->encoding = bomEnc;
  return BRIMLA_OK;
}

int brimla3ValueSetStr(Value *p, int n, const char *z, uint8_t enc, void (*xDel)(void *)) {
  if (xDel == BRIMLA_TRANSIENT && z && p->bytes && z >= p->bytes &&
      z <= p->bytes + p->n + 1) {
    // The bytes to copy are the Value's own: copy them before releasing.
    Value tmp;
    brimla3ValueInit(&tmp, p->connection);
    int rc = brimla3ValueSetStr(&tmp, n, z, enc, xDel);
    brimla3ValueMove(p, &tmp);
    return rc;
  }
  brimla3ValueSetNull(p);
  if (!z) return BRIMLA_OK;
  if (enc == BRIMLA_UTF16) enc = kValueNativeUtf16;
  uint16_t flags = enc == 0 ? Value::Blob : Value::Text;
  if (n < 0) {
    n = valueMeasure(z, enc);
    if (enc != 0) flags |= Value::Terminated;
  }
  if (enc == BRIMLA_UTF16LE || enc == BRIMLA_UTF16BE) n &= ~1;  // whole units only
  p->bytes = const_cast<char *>(z);
  p->n = n;
  p->encoding = enc == 0 ? BRIMLA_UTF8 : enc;
  p->type = enc == 0 ? BRIMLA_BLOB : BRIMLA_TEXT;
  if (xDel == BRIMLA_STATIC) {
    p->flags = flags | Value::Static;
  } else if (xDel == BRIMLA_TRANSIENT) {
    p->flags = flags | Value::Ephemeral;
    int rc = brimla3ValueMakeWriteable(p);
    if (rc != BRIMLA_OK) {
      brimla3ValueSetNull(p);
      return rc;
    }
  } else {
    p->flags = flags | Value::Dynamic;
    p->destructor = xDel;
  }
  if (enc == BRIMLA_UTF16LE || enc == BRIMLA_UTF16BE) {
    int rc = valueHandleBom(p);
    if (rc != BRIMLA_OK) {
      brimla3ValueSetNull(p);
      return rc;
    }
  }
  return BRIMLA_OK;
}

void brimla3ValueShallowCopy(Value *to, const Value *from, uint16_t srcType) {
  if (to == from) return;
  brimla3ValueRelease(to);
  memcpy((void *)to, (const void *)from, offsetof(Value, shortBuf));
  to->destructor = nullptr;
  if (from->flags & Value::Short) {
    // Point at the source's short buffer; the copy borrows it.
    to->bytes = const_cast<char *>(from->shortBuf);
  }
  if (to->flags & (Value::Dynamic | Value::Short | Value::Static | Value::Ephemeral)) {
    to->flags &= ~(Value::Dynamic | Value::Short | Value::Static | Value::Ephemeral);
    to->flags |= srcType;
  }
  // An aggregate context is never shared: the copy sees NULL.
  if (to->flags & Value::AggContext) {
    to->flags = Value::Null;
    to->bytes = nullptr;
    to->n = 0;
  }
}

int brimla3ValueCopy(Value *to, const Value *from) {
  if (to == from) return BRIMLA_OK;
  brimla3ValueShallowCopy(to, from, Value::Ephemeral);
  if ((to->flags & Value::ZeroTail) && to->n == 0) {
    // A pure zero-filled blob stays a count: nothing to copy.
    to->bytes = to->shortBuf;
    to->shortBuf[0] = to->shortBuf[1] = 0;
    to->flags = (to->flags & ~Value::OwnerMask) | Value::Short;
    return BRIMLA_OK;
  }
  if (to->flags & (Value::Ephemeral | Value::ZeroTail)) {
    int rc = brimla3ValueMakeWriteable(to);
    if (rc != BRIMLA_OK) {
      brimla3ValueSetNull(to);
      return rc;
    }
  }
  return BRIMLA_OK;
}

void brimla3ValueMove(Value *to, Value *from) {
  if (to == from) return;
  brimla3ValueRelease(to);
  memcpy((void *)to, (const void *)from, sizeof *to);
  if (from->flags & Value::Short) to->bytes = to->shortBuf;
  from->flags = Value::Null;
  from->type = BRIMLA_NULL;
  from->bytes = nullptr;
  from->n = 0;
  from->destructor = nullptr;
}

int brimla3ValueExpandBlob(Value *p) {
  if (!(p->flags & Value::ZeroTail)) return BRIMLA_OK;
  int64_t nByte = (int64_t)p->n + p->integer;
  if (nByte > MAX_LENGTH) return BRIMLA_TOOBIG;
  if (nByte <= 0) nByte = 1;
  char *z = valueAllocBytes(p, nByte + 2);
  if (!z) return BRIMLA_NOMEM;
  if (p->n > 0) memcpy(z, p->bytes, (size_t)p->n);
  memset(z + p->n, 0, (size_t)(nByte + 2 - p->n));
  int nNew = p->n + (int)p->integer;
  uint16_t keep = p->flags & ~(Value::ZeroTail | Value::OwnerMask);
  valueFreeOwnedBytes(p);
  p->bytes = z;
  p->n = nNew;
  p->destructor = nullptr;
  p->flags = keep | Value::Dynamic;
  return BRIMLA_OK;
}

int brimla3ValueMakeWriteable(Value *p) {
  if (p->flags & Value::ZeroTail) {
    int rc = brimla3ValueExpandBlob(p);
    if (rc != BRIMLA_OK) return rc;
  }
  if (!(p->flags & (Value::Static | Value::Ephemeral))) return BRIMLA_OK;
  int n = p->n;
  char *z;
  uint16_t owner;
  if (n + 2 < Value::ShortSize) {
    z = p->shortBuf;
    owner = Value::Short;
  } else {
    z = valueAllocBytes(p, (int64_t)n + 2);
    if (!z) return BRIMLA_NOMEM;
    owner = Value::Dynamic;
  }
  if (n > 0) memmove(z, p->bytes, (size_t)n);
  z[n] = z[n + 1] = 0;
  p->bytes = z;
  p->destructor = nullptr;
  p->flags = (p->flags & ~(Value::Static | Value::Ephemeral)) | owner | Value::Terminated;
  return BRIMLA_OK;
}

int brimla3ValueNulTerminate(Value *p) {
  if (!(p->flags & Value::Text) || (p->flags & Value::Terminated)) return BRIMLA_OK;
  if (p->flags & (Value::Static | Value::Ephemeral)) return brimla3ValueMakeWriteable(p);
  if (p->flags & Value::ZeroTail) {
    int rc = brimla3ValueExpandBlob(p);
    if (rc != BRIMLA_OK) return rc;
  }
  // Owned bytes without room for a terminator: copy into n + 2 new bytes.
  char *z = valueAllocBytes(p, (int64_t)p->n + 2);
  if (!z) return BRIMLA_NOMEM;
  if (p->n > 0) memcpy(z, p->bytes, (size_t)p->n);
  z[p->n] = z[p->n + 1] = 0;
  uint16_t keep = p->flags & ~Value::OwnerMask;
  valueFreeOwnedBytes(p);
  p->bytes = z;
  p->destructor = nullptr;
  p->flags = keep | Value::Dynamic | Value::Terminated;
  return BRIMLA_OK;
}

int brimla3ValueDynamicify(Value *p) {
  int rc = brimla3ValueExpandBlob(p);
  if (rc != BRIMLA_OK) return rc;
  if (!(p->flags & (Value::Static | Value::Ephemeral | Value::Short))) return BRIMLA_OK;
  int n = p->n;
  char *z = valueAllocBytes(p, (int64_t)n + 2);
  if (!z) return BRIMLA_NOMEM;
  if (n > 0) memcpy(z, p->bytes, (size_t)n);
  z[n] = z[n + 1] = 0;
  p->bytes = z;
  p->destructor = nullptr;
  p->flags = (p->flags & ~(Value::Static | Value::Ephemeral | Value::Short)) | Value::Dynamic |
             Value::Terminated;
  return BRIMLA_OK;
}

int brimla3ValueGrow(Value *p, int nByte, int preserve) {
  int nKeep = preserve ? (p->n < nByte ? p->n : nByte) : 0;
  if (nKeep < 0) nKeep = 0;
  if (nByte <= Value::ShortSize) {
    if (p->bytes != p->shortBuf) {
      if (nKeep > 0) memmove(p->shortBuf, p->bytes, (size_t)nKeep);
      valueFreeOwnedBytes(p);
      p->bytes = p->shortBuf;
      p->destructor = nullptr;
    }
    p->flags = (p->flags & ~Value::OwnerMask) | Value::Short;
    return BRIMLA_OK;
  }
  if ((p->flags & Value::Dynamic) && !p->destructor && p->bytes &&
      brimla3MallocSize(p->bytes) >= nByte) {
    return BRIMLA_OK;  // our own block is large enough already
  }
  char *z = valueAllocBytes(p, nByte);
  if (!z) {
    brimla3ValueSetNull(p);
    return BRIMLA_NOMEM;
  }
  if (nKeep > 0) memcpy(z, p->bytes, (size_t)nKeep);
  valueFreeOwnedBytes(p);
  p->bytes = z;
  p->destructor = nullptr;
  p->flags = (p->flags & ~Value::OwnerMask) | Value::Dynamic;
  return BRIMLA_OK;
}

int brimla3ValueStoreType(Value *p) {
  uint16_t f = p->flags;
  if (f & Value::Null) {
    p->type = BRIMLA_NULL;
  } else if (f & Value::Int) {
    p->type = BRIMLA_INTEGER;
  } else if (f & Value::Real) {
    p->type = BRIMLA_FLOAT;
  } else if ((f & Value::Text) && !(f & Value::Blob)) {
    p->type = BRIMLA_TEXT;
  } else {
    // A blob whose bytes were read as text keeps both marks; it is a blob.
    p->type = BRIMLA_BLOB;
  }
  return p->type;
}

int brimla3ValueTooBig(const Value *p) {
  if (!(p->flags & (Value::Text | Value::Blob))) return 0;
  int64_t n = p->n;
  if (p->flags & Value::ZeroTail) n += p->integer;
  return n > MAX_LENGTH;
}

int brimla3ValueFinalize(Value *p, FunctionDef *pFunc) {
  if (!pFunc || !pFunc->xFinal) {
    if (p->flags & Value::AggContext) {
      // No callback to hand the block to: free it here.
      if (p->bytes != p->shortBuf) brimla3_free(p->bytes);
      p->bytes = nullptr;
      p->n = 0;
      p->flags = Value::Null;
    }
    return BRIMLA_OK;
  }
  Value result;
  brimla3ValueInit(&result, p->connection);
  result.encoding = p->connection ? p->connection->enc : BRIMLA_UTF8;
  FunctionContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.pFunc = pFunc;
  ctx.pOut = &result;
  ctx.pMem = p;
  pFunc->xFinal(&ctx);
  // The context block belongs to the Value (brimla3_aggregate_context
  // allocated it); the callback is done with it now.
  if (p->flags & Value::AggContext) {
    if (p->bytes && p->bytes != p->shortBuf) brimla3_free(p->bytes);
  } else {
    valueFreeOwnedBytes(p);
  }
  p->bytes = nullptr;
  p->n = 0;
  p->flags = Value::Null;
  p->destructor = nullptr;
  brimla3ValueMove(p, &result);
  return ctx.isError;
}
