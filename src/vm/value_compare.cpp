// Values: the ordering of two Values of any types.
//
// NULL < numbers < texts < blobs. Numbers compare by value, integers against
// reals exactly (no rounding of the integer through a double). Texts compare
// under a collating sequence when one is given, otherwise, like blobs, byte
// by byte with the shorter prefix first. Neither Value is changed: a
// collation that expects another encoding works on translated copies.
#include <cstring>

#include "api/registry.h"
#include "vm/value.h"

// Compares the integer i with the real r exactly.
static int valueCmpIntReal(int64_t i, double r) {
  double d = (double)i;
  if (d < r) return -1;
  if (d > r) return 1;
  // d == r: r is integral (an integer's rounding always is); compare in the
  // integer domain unless r lies beyond it.
  if (r >= 9223372036854775808.0) return -1;
  int64_t ri = (int64_t)r;
  return i < ri ? -1 : (i > ri ? 1 : 0);
}

static int valueCmpNumbers(const Value *p1, const Value *p2) {
  uint16_t f1 = p1->flags, f2 = p2->flags;
  if ((f1 & f2 & Value::Int) != 0) {
    return p1->integer < p2->integer ? -1 : (p1->integer > p2->integer ? 1 : 0);
  }
  if (f1 & Value::Int) return valueCmpIntReal(p1->integer, p2->real);
  if (f2 & Value::Int) return -valueCmpIntReal(p2->integer, p1->real);
  if (p1->real < p2->real) return -1;
  if (p1->real > p2->real) return 1;
  return 0;
}

// Byte comparison of two byte strings, each followed by a count of zero
// bytes that are not stored (a zero tail).
static int valueCmpBytes(const char *z1, int64_t n1, int64_t zero1, const char *z2, int64_t n2,
                        int64_t zero2) {
  int64_t common = n1 < n2 ? n1 : n2;
  if (common > 0) {
    int c = memcmp(z1, z2, (size_t)common);
    if (c) return c;
  }
  if (zero1 == 0 && zero2 == 0) {
    int64_t d = n1 - n2;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
  // Compare what is left of the longer explicit part against the other's
  // zeros, then the total lengths.
  const char *zRest = n1 > n2 ? z1 + common : z2 + common;
  int64_t nRest = n1 > n2 ? n1 - common : n2 - common;
  int64_t zerosOther = n1 > n2 ? zero2 : zero1;
  int64_t k = nRest < zerosOther ? nRest : zerosOther;
  for (int64_t j = 0; j < k; j++) {
    if (zRest[j] != 0) return n1 > n2 ? 1 : -1;
  }
  int64_t d = (n1 + zero1) - (n2 + zero2);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Calls the collation on both texts in its encoding, translating copies
// when a Value is in another encoding (or must start at an even address).
static int valueCmpWithCollation(const Value *p1, const Value *p2, const CollSeq *pColl) {
  uint8_t collEnc = pColl->enc & ~BRIMLA_UTF16_ALIGNED;
  int needAligned = (pColl->enc & BRIMLA_UTF16_ALIGNED) != 0;
  int oddAddress = needAligned && (((uintptr_t)p1->bytes & 1) || ((uintptr_t)p2->bytes & 1));
  if (p1->encoding == collEnc && p2->encoding == collEnc && !oddAddress &&
      !((p1->flags | p2->flags) & Value::ZeroTail)) {
    return pColl->xCmp(pColl->pUser, p1->n, p1->bytes, p2->n, p2->bytes);
  }
  Value t1, t2;
  brimla3ValueInit(&t1, p1->connection);
  brimla3ValueInit(&t2, p2->connection);
  brimla3ValueShallowCopy(&t1, p1, Value::Ephemeral);
  brimla3ValueShallowCopy(&t2, p2, Value::Ephemeral);
  // A side that yields no text is passed as the empty text.
  const void *z1 = brimla3ValueText(&t1, pColl->enc);
  const void *z2 = brimla3ValueText(&t2, pColl->enc);
  int rc = pColl->xCmp(pColl->pUser, z1 ? t1.n : 0, z1, z2 ? t2.n : 0, z2);
  brimla3ValueRelease(&t1);
  brimla3ValueRelease(&t2);
  return rc;
}

int brimla3ValueCompare(const Value *p1, const Value *p2, const CollSeq *pColl) {
  uint16_t f1 = p1->flags, f2 = p2->flags;
  uint16_t combined = f1 | f2;

  if (combined & Value::Null) {
    return (f2 & Value::Null) - (f1 & Value::Null);
  }
  if (combined & (Value::Int | Value::Real)) {
    if (!(f1 & (Value::Int | Value::Real))) return 1;
    if (!(f2 & (Value::Int | Value::Real))) return -1;
    return valueCmpNumbers(p1, p2);
  }
  if (combined & Value::Text) {
    if (!(f1 & Value::Text)) return 1;
    if (!(f2 & Value::Text)) return -1;
    if (pColl && pColl->xCmp) return valueCmpWithCollation(p1, p2, pColl);
  }
  int64_t zero1 = (f1 & Value::ZeroTail) ? p1->integer : 0;
  int64_t zero2 = (f2 & Value::ZeroTail) ? p2->integer : 0;
  return valueCmpBytes(p1->bytes, p1->n, zero1, p2->bytes, p2->n, zero2);
}
