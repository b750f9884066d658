// Values: conversions between representations, numbers in text, affinity.
//
// This file owns reading a Value as integer, real or text; converting it in
// place (to integer, real, number, text, another encoding); the five
// affinities; and the parsing and rendering of numbers:
// - integers are rendered with "%lld", reals with "%!.15g" (at most 15
//   significant digits, and always a point or an exponent, so that a real
//   never reads back as an integer);
// - a real beyond the 64-bit range converts to an integer by saturating at
//   the nearest end, and a run of digits too large for 64 bits is a real
//   when it becomes a number, never a wrapped integer.
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#include "api/connection.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/utf.h"
#include "vm/value.h"

static constexpr uint8_t kValueConvNativeUtf16 =
    std::endian::native == std::endian::big ? BRIMLA_UTF16BE : BRIMLA_UTF16LE;

// 2^63 as a double: the first real beyond the positive integer range.
static constexpr double kValueConvTwoPow63 = 9223372036854775808.0;

// ---- Numbers in text ---------------------------------------------------------

// Compares a run of exactly 19 digits with the largest magnitude a 64-bit
// integer holds (2^63 - 1, or 2^63 when negative). Answers 1 when it fits.
static int valueConvNineteenDigitsFit(const char *zDigits, int negative) {
  static const char kMax18[] = "922337203685477580";
  int c = memcmp(zDigits, kMax18, 18);
  if (c != 0) return c < 0;
  return negative ? zDigits[18] <= '8' : zDigits[18] < '8';
}

// Leading white space and an optional sign; answers where the digits start.
static int valueConvSkipSpaceAndSign(const char *z, int n, int *pNegative) {
  int i = 0;
  while (i < n && brimla3Isspace((unsigned char)z[i])) i++;
  if (i < n && (z[i] == '-' || z[i] == '+')) {
    *pNegative = z[i] == '-';
    i++;
  }
  return i;
}

int brimla3Atoi64N(const char *z, int n, int64_t *pValue) {
  int negative = 0;
  int i = valueConvSkipSpaceAndSign(z, n, &negative);
  // Leading zeros are part of the number (so '0' and '-00' are integers)
  // but take no digit places.
  int sawZero = 0;
  while (i < n && z[i] == '0') {
    sawZero = 1;
    i++;
  }
  int start = i;
  uint64_t u = 0;
  while (i < n && brimla3Isdigit((unsigned char)z[i])) {
    u = u * 10 + (uint64_t)(z[i] - '0');
    i++;
  }
  int nDigit = i - start;
  int fits = nDigit < 19 || (nDigit == 19 && valueConvNineteenDigitsFit(z + start, negative));
  if (!fits) {
    // Saturate instead of wrapping: the nearest integer to the true value.
    *pValue = negative ? INT64_MIN : INT64_MAX;
  } else if (negative) {
    *pValue = (int64_t)(0 - u);
  } else {
    *pValue = (int64_t)u;
  }
  int atEnd = i == n || z[i] == 0;
  return fits && atEnd && (nDigit > 0 || sawZero);
}

int brimla3Atoi64(const char *z, int64_t *pValue) {
  return brimla3Atoi64N(z, (int)strnlen(z, (size_t)MAX_LENGTH + 1), pValue);
}

int brimla3FitsIn64Bits(const char *z, int negFlag) {
  int negative = negFlag;
  if (*z == '-' || *z == '+') {
    if (*z == '-') negative = !negative;
    z++;
  }
  while (*z == '0') z++;
  int nDigit = 0;
  while (brimla3Isdigit((unsigned char)z[nDigit])) nDigit++;
  if (nDigit < 19) return 1;
  if (nDigit > 19) return 0;
  return valueConvNineteenDigitsFit(z, negative);
}

int brimla3GetInt32(const char *z, int *pValue) {
  int negative = 0;
  if (*z == '-' || *z == '+') {
    negative = *z == '-';
    z++;
  }
  while (*z == '0') z++;
  int64_t v = 0;
  int nDigit = 0;
  while (brimla3Isdigit((unsigned char)z[nDigit]) && nDigit < 11) {
    v = v * 10 + (z[nDigit] - '0');
    nDigit++;
  }
  if (nDigit >= 11 || v > 2147483647 + (int64_t)negative) return 0;
  *pValue = (int)(negative ? -v : v);
  return 1;
}

// The scan and the fallback arithmetic of text to real: skip blanks, an
// optional sign, integer digits, a '.' and fraction digits, then 'e' or 'E'
// with an optional sign (consumed even without digits) and exponent digits.
// Answers the characters consumed; *pNumEnd is where the number's own text
// ends (a dangling exponent letter excluded) and *pNumStart where it starts
// (after the sign).
static int valueConvScanReal(const char *z, int n, double *pValue, int *pNumStart, int *pNumEnd,
                           int *pNegative) {
  int negative = 0;
  int i = valueConvSkipSpaceAndSign(z, n, &negative);
  *pNumStart = i;
  double v = 0.0;
  while (i < n && brimla3Isdigit((unsigned char)z[i])) {
    v = v * 10.0 + (z[i] - '0');
    i++;
  }
  if (i < n && z[i] == '.') {
    double divisor = 1.0;
    i++;
    while (i < n && brimla3Isdigit((unsigned char)z[i])) {
      v = v * 10.0 + (z[i] - '0');
      divisor *= 10.0;
      i++;
    }
    // Infinity over infinity would be NaN: a mantissa that overflowed
    // stays infinite.
    if (!(v > 1.7976931348623157e308)) v /= divisor;
  }
  *pNumEnd = i;
  if (i < n && (z[i] == 'e' || z[i] == 'E')) {
    int expNegative = 0;
    i++;
    if (i < n && (z[i] == '-' || z[i] == '+')) {
      expNegative = z[i] == '-';
      i++;
    }
    int e = 0;
    int nExpDigit = 0;
    while (i < n && brimla3Isdigit((unsigned char)z[i])) {
      if (e < 100000) e = e * 10 + (z[i] - '0');  // beyond this every scale is infinite
      nExpDigit++;
      i++;
    }
    if (nExpDigit > 0) *pNumEnd = i;
    double scale = 1.0;
    while (e >= 64) {
      scale *= 1.0e64;
      e -= 64;
    }
    while (e >= 16) {
      scale *= 1.0e16;
      e -= 16;
    }
    while (e >= 4) {
      scale *= 1.0e4;
      e -= 4;
    }
    while (e >= 1) {
      scale *= 10.0;
      e -= 1;
    }
    // Zero times an infinite scale would be NaN; zero stays zero.
    if (v != 0.0) {
      if (expNegative) {
        if (!(v > 1.7976931348623157e308)) v /= scale;
      } else {
        v *= scale;
      }
    }
  }
  *pValue = v;
  *pNegative = negative;
  return i;
}

int brimla3AtoFN(const char *z, int n, double *pValue) {
  double v;
  int numStart, numEnd, negative;
  int consumed = valueConvScanReal(z, n, &v, &numStart, &numEnd, &negative);
  // The digits are converted with correct rounding, so that every text
  // names the double nearest to it (the running arithmetic of the scan
  // drifts in the last bits for long mantissas and large exponents). The
  // scan's value serves where that conversion declines: overflow to
  // infinity and underflow to zero.
  if (numEnd > numStart) {
    double exact;
    std::from_chars_result res =
        std::from_chars(z + numStart, z + numEnd, exact, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == z + numEnd) v = exact;
  }
  *pValue = negative ? -v : v;
  return consumed;
}

int brimla3AtoF(const char *z, double *pValue) {
  return brimla3AtoFN(z, (int)strnlen(z, (size_t)MAX_LENGTH + 1), pValue);
}

// The ASCII character at unit i of a text, or 0 past the end or for a
// character outside ASCII (a UTF-16 unit whose high byte is set).
static unsigned char valueConvAsciiAt(const char *z, int n, int i, int step, int bigEndian) {
  int off = i * step;
  if (off + step > n) return 0;
  if (step == 1) return (unsigned char)z[off];
  unsigned char lo = (unsigned char)z[off + (bigEndian ? 1 : 0)];
  unsigned char hi = (unsigned char)z[off + (bigEndian ? 0 : 1)];
  return hi ? 0x80 : lo;  // 0x80: not a digit, sign, point or letter e
}

int brimla3IsNumberN(const char *z, int n, int *pRealnum, uint8_t enc) {
  int step = (enc == BRIMLA_UTF16LE || enc == BRIMLA_UTF16BE) ? 2 : 1;
  int bigEndian = enc == BRIMLA_UTF16BE;
  int nUnit = n / step;
  int i = 0;
  int realnum = 0;
  auto at = [&](int k) { return valueConvAsciiAt(z, n, k, step, bigEndian); };
  if (at(i) == '-' || at(i) == '+') i++;
  if (!brimla3Isdigit(at(i))) return 0;
  while (brimla3Isdigit(at(i))) i++;
  if (at(i) == '.') {
    i++;
    if (!brimla3Isdigit(at(i))) return 0;
    while (brimla3Isdigit(at(i))) i++;
    realnum = 1;
  }
  if (at(i) == 'e' || at(i) == 'E') {
    i++;
    if (at(i) == '+' || at(i) == '-') i++;
    if (!brimla3Isdigit(at(i))) return 0;
    while (brimla3Isdigit(at(i))) i++;
    realnum = 1;
  }
  if (i != nUnit) return 0;  // the whole text: an embedded zero ends nothing
  if (pRealnum) *pRealnum = realnum;
  return 1;
}

int brimla3IsNumber(const char *z, int *pRealnum, uint8_t enc) {
  int n;
  if (enc == BRIMLA_UTF16LE || enc == BRIMLA_UTF16BE) {
    n = 0;
    while (z[n] || z[n + 1]) n += 2;
  } else {
    n = (int)strlen(z);
  }
  return brimla3IsNumberN(z, n, pRealnum, enc);
}

int brimla3RealToText(double r, char *zBuf, int nBuf) {
  brimla3_snprintf(nBuf, zBuf, "%!.15g", r);
  return (int)strlen(zBuf);
}

// "%lld" without the formatter: this is on every integer's way to text.
static int valueConvIntToText(int64_t v, char *zBuf) {
  char tmp[24];
  int k = 0;
  uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  do {
    tmp[k++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  int n = 0;
  if (v < 0) zBuf[n++] = '-';
  while (k > 0) zBuf[n++] = tmp[--k];
  zBuf[n] = 0;
  return n;
}

int64_t brimla3RealToInt64(double r) {
  if (r != r) return 0;
  if (r <= -kValueConvTwoPow63) return INT64_MIN;
  if (r >= kValueConvTwoPow63) return INT64_MAX;
  return (int64_t)r;
}

// True when r is an integral value inside the 64-bit range, so that it and
// the integer *pI name the same number.
static int valueConvRealIsExactInt(double r, int64_t *pI) {
  if (!(r >= -kValueConvTwoPow63 && r < kValueConvTwoPow63)) return 0;
  int64_t i = (int64_t)r;
  if ((double)i != r) return 0;
  *pI = i;
  return 1;
}

// ---- Encodings -----------------------------------------------------------------

static uint8_t valueConvPlainEncoding(uint8_t enc) {
  enc &= ~BRIMLA_UTF16_ALIGNED;
  if (enc == BRIMLA_UTF16) enc = kValueConvNativeUtf16;
  return enc;
}

int brimla3ValueChangeEncoding(Value *p, uint8_t enc) {
  enc = valueConvPlainEncoding(enc);
  if (!(p->flags & Value::Text) || p->encoding == enc) return BRIMLA_OK;
  if (enc != BRIMLA_UTF8 && enc != BRIMLA_UTF16LE && enc != BRIMLA_UTF16BE) return BRIMLA_OK;
  if (p->encoding != BRIMLA_UTF8 && enc != BRIMLA_UTF8) {
    // UTF-16LE <-> UTF-16BE: swap each pair of bytes in place.
    int rc = brimla3ValueMakeWriteable(p);
    if (rc != BRIMLA_OK) return rc;
    unsigned char *z = (unsigned char *)p->bytes;
    for (int i = 0; i + 1 < p->n; i += 2) {
      unsigned char t = z[i];
      z[i] = z[i + 1];
      z[i + 1] = t;
    }
    p->encoding = enc;
    return BRIMLA_OK;
  }
  int rc = brimla3ValueExpandBlob(p);
  if (rc != BRIMLA_OK) return rc;
  int n = p->n;
  int64_t nOut;
  int64_t nNeed;
  if (enc == BRIMLA_UTF8) {
    nOut = (int64_t)n * 2 + 1;
    nNeed = brimla3Utf16ToUtf8MaxBytes(n);
  } else {
    nOut = (int64_t)n * 2 + 2;
    nNeed = (int64_t)n * 2 + 2;
  }
  if (nNeed > nOut) nOut = nNeed;
  char scratch[Value::ShortSize];
  char *zOut;
  if (nOut <= Value::ShortSize) {
    zOut = scratch;
  } else {
    if (nOut > 2 * MAX_LENGTH + 2 || nOut > 0x7fffffff) return BRIMLA_TOOBIG;
    zOut = (char *)brimla3DbMallocRaw(p->connection, (int)nOut);
    if (!zOut) return BRIMLA_NOMEM;
  }
  int nNew;
  if (enc == BRIMLA_UTF8) {
    nNew = brimla3Utf16ToUtf8(p->bytes, n, zOut, p->encoding);
  } else {
    nNew = brimla3Utf8ToUtf16(p->bytes, n, zOut, enc);
    zOut[nNew] = zOut[nNew + 1] = 0;
  }
  // Release the old bytes and take the new ones.
  uint16_t keep = p->flags & ~Value::OwnerMask;
  if ((p->flags & Value::Dynamic) && p->bytes) {
    if (p->destructor) {
      p->destructor(p->bytes);
    } else {
      brimla3_free(p->bytes);
    }
  }
  p->destructor = nullptr;
  if (zOut == scratch) {
    int nTerm = enc == BRIMLA_UTF8 ? 1 : 2;
    memcpy(p->shortBuf, scratch, (size_t)(nNew + nTerm));
    if (nNew + 1 < Value::ShortSize) p->shortBuf[nNew + 1] = 0;
    p->bytes = p->shortBuf;
    p->flags = keep | Value::Short | Value::Terminated;
  } else {
    p->bytes = zOut;
    p->flags = keep | Value::Dynamic | Value::Terminated;
  }
  p->n = nNew;
  p->encoding = enc;
  return BRIMLA_OK;
}

// ---- Reading -------------------------------------------------------------------

// Runs fn(z, n) on the Value's bytes as UTF-8 text without changing the
// Value: UTF-8 bytes are read in place, UTF-16 is translated into a
// temporary. Answers false when the translation ran out of memory.
template <typename Fn>
static bool valueConvWithUtf8Bytes(Value *p, Fn fn) {
  if (p->encoding == BRIMLA_UTF8 || !(p->flags & Value::Text) || (p->flags & Value::Blob)) {
    fn((const char *)p->bytes, p->bytes ? p->n : 0);
    return true;
  }
  Value tmp;
  brimla3ValueInit(&tmp, p->connection);
  brimla3ValueShallowCopy(&tmp, p, Value::Ephemeral);
  tmp.flags &= ~Value::ZeroTail;
  bool ok = brimla3ValueChangeEncoding(&tmp, BRIMLA_UTF8) == BRIMLA_OK;
  if (ok) fn((const char *)tmp.bytes, tmp.bytes ? tmp.n : 0);
  brimla3ValueRelease(&tmp);
  return ok;
}

int64_t brimla3ValueIntValue(Value *p) {
  uint16_t f = p->flags;
  if (f & Value::Int) return p->integer;
  if (f & Value::Real) return brimla3RealToInt64(p->real);
  if (f & (Value::Text | Value::Blob)) {
    int64_t v = 0;
    if (!valueConvWithUtf8Bytes(p, [&](const char *z, int n) { brimla3Atoi64N(z, n, &v); })) {
      return 0;
    }
    return v;
  }
  return 0;
}

double brimla3ValueRealValue(Value *p) {
  uint16_t f = p->flags;
  if (f & Value::Real) return p->real;
  if (f & Value::Int) return (double)p->integer;
  if (f & (Value::Text | Value::Blob)) {
    double r = 0.0;
    if (!valueConvWithUtf8Bytes(p, [&](const char *z, int n) { brimla3AtoFN(z, n, &r); })) {
      return 0.0;
    }
    return r;
  }
  return 0.0;
}

int brimla3ValueStringify(Value *p, uint8_t enc) {
  enc = valueConvPlainEncoding(enc);
  if (!(p->flags & (Value::Int | Value::Real))) return BRIMLA_OK;
  char zBuf[Value::ShortSize];
  int n;
  if (p->flags & Value::Int) {
    n = valueConvIntToText(p->integer, zBuf);
  } else {
    n = brimla3RealToText(p->real, zBuf, Value::ShortSize);
  }
  // A number has no bytes of its own; drop any left over.
  brimla3ValueRelease(p);
  memcpy(p->shortBuf, zBuf, (size_t)n + 1);
  p->shortBuf[n + 1] = 0;
  p->bytes = p->shortBuf;
  p->n = n;
  p->encoding = BRIMLA_UTF8;
  p->flags = (p->flags & ~(Value::OwnerMask | Value::ZeroTail)) | Value::Text |
             Value::Terminated | Value::Short;
  if (enc != BRIMLA_UTF8) return brimla3ValueChangeEncoding(p, enc);
  return BRIMLA_OK;
}

const void *brimla3ValueText(Value *p, uint8_t enc) {
  uint8_t aligned = enc & BRIMLA_UTF16_ALIGNED;
  enc = valueConvPlainEncoding(enc);
  if (p->flags & Value::Null) return nullptr;
  // A blob's bytes are taken as UTF-8 text.
  p->flags |= (uint16_t)((p->flags & Value::Blob) >> 3);
  if (brimla3ValueExpandBlob(p) != BRIMLA_OK) return nullptr;
  if (p->flags & Value::Text) {
    if (brimla3ValueChangeEncoding(p, enc) != BRIMLA_OK) return nullptr;
    if (aligned && ((uintptr_t)p->bytes & 1)) {
      if (brimla3ValueMakeWriteable(p) != BRIMLA_OK) return nullptr;
    }
    if (!p->bytes) {
      // An empty text without storage: give it a terminated empty buffer.
      p->shortBuf[0] = p->shortBuf[1] = 0;
      p->bytes = p->shortBuf;
      p->n = 0;
      p->flags = (p->flags & ~Value::OwnerMask) | Value::Short | Value::Terminated;
    }
    if (brimla3ValueNulTerminate(p) != BRIMLA_OK) return nullptr;
  } else if (p->flags & (Value::Int | Value::Real)) {
    if (brimla3ValueStringify(p, enc) != BRIMLA_OK) return nullptr;
  } else {
    return nullptr;
  }
  return p->encoding == enc ? p->bytes : nullptr;
}

int brimla3ValueBytes(Value *p, uint8_t enc) {
  if (p->flags & Value::Blob) {
    int64_t n = p->n;
    if (p->flags & Value::ZeroTail) n += p->integer;
    return (int)n;
  }
  if (brimla3ValueText(p, enc)) return p->n;
  return 0;
}

// ---- Converting in place ---------------------------------------------------------

int brimla3ValueIntegerify(Value *p) {
  int64_t v = brimla3ValueIntValue(p);
  brimla3ValueRelease(p);
  p->integer = v;
  p->flags = Value::Int;
  return BRIMLA_OK;
}

int brimla3ValueRealify(Value *p) {
  double r = brimla3ValueRealValue(p);
  brimla3ValueRelease(p);
  p->real = r;
  p->flags = Value::Real;
  return BRIMLA_OK;
}

void brimla3ValueIntegerAffinity(Value *p) {
  if (!(p->flags & Value::Real)) return;
  int64_t i;
  if (valueConvRealIsExactInt(p->real, &i)) {
    p->integer = i;
    p->flags |= Value::Int;
  }
}

int brimla3ValueNumerify(Value *p) {
  if (!(p->flags & (Value::Text | Value::Blob))) return BRIMLA_OK;
  // An exact integer first: going through a double would lose digits of
  // integers beyond 2^53.
  int64_t iExact = 0;
  int isInt = 0;
  double r = 0.0;
  if (!valueConvWithUtf8Bytes(p, [&](const char *z, int n) {
        isInt = brimla3Atoi64N(z, n, &iExact);
        if (!isInt) brimla3AtoFN(z, n, &r);
      })) {
    return BRIMLA_NOMEM;
  }
  brimla3ValueRelease(p);
  int64_t i;
  if (isInt) {
    p->integer = iExact;
    p->flags = Value::Int;
  } else if (valueConvRealIsExactInt(r, &i)) {
    p->integer = i;
    p->flags = Value::Int;
  } else if (r != r) {
    p->flags = Value::Null;
  } else {
    p->real = r;
    p->flags = Value::Real;
  }
  return BRIMLA_OK;
}

// NUMERIC coercion of a text that is not yet a number.
static int valueConvApplyNumeric(Value *p) {
  if (p->flags & (Value::Int | Value::Real)) {
    brimla3ValueIntegerAffinity(p);
    return BRIMLA_OK;
  }
  if (!(p->flags & Value::Text) || (p->flags & Value::Blob)) return BRIMLA_OK;
  int realnum = 0;
  if (!brimla3IsNumberN(p->bytes, p->bytes ? p->n : 0, &realnum, p->encoding)) return BRIMLA_OK;
  int64_t iValue = 0;
  int isInt = 0;
  double r = 0.0;
  if (!valueConvWithUtf8Bytes(p, [&](const char *z, int n) {
        isInt = !realnum && brimla3Atoi64N(z, n, &iValue);
        if (!isInt) brimla3AtoFN(z, n, &r);
      })) {
    return BRIMLA_NOMEM;
  }
  brimla3ValueRelease(p);
  if (isInt) {
    p->integer = iValue;
    p->flags = Value::Int;
  } else if (r != r) {
    p->flags = Value::Null;
  } else {
    p->real = r;
    p->flags = Value::Real;
    brimla3ValueIntegerAffinity(p);
  }
  return BRIMLA_OK;
}

int brimla3ValueApplyAffinity(Value *p, char aff, uint8_t enc) {
  switch (aff) {
    case AFF_TEXT: {
      if (!(p->flags & Value::Text) && (p->flags & (Value::Int | Value::Real))) {
        int rc = brimla3ValueStringify(p, enc);
        if (rc != BRIMLA_OK) return rc;
      }
      p->flags &= ~(Value::Int | Value::Real);
      return BRIMLA_OK;
    }
    case AFF_NUMERIC:
    case AFF_INTEGER:
    case AFF_REAL:
      return valueConvApplyNumeric(p);
    default:
      return BRIMLA_OK;
  }
}

int brimla3ValueNumericType(Value *p) {
  valueConvApplyNumeric(p);
  return brimla3ValueStoreType(p);
}
