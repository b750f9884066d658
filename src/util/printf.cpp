// The formatting engine, the TextBuilder and the printing entry points.
//
// brimla3FormatInto walks a format once, converting each directive into a
// work buffer in its own frame (or appending straight to the builder for the
// string kinds) and padding it to its width. After a builder failure
// (allocation, or the text reaching its limit) every append is a no-op, but
// the walk goes on so that each %z argument is still freed and %n stored.
#include "util/printf.h"

#include <cmath>
#include <cstring>

#include "api/connection.h"
#include "brimla3.h"
#include "parse/token.h"
#include "util/mem.h"

namespace {

// Kinds of conversion.
enum : uint8_t {
  FMT_RADIX,       // integers: d i u o x X
  FMT_ORDINAL,     // r
  FMT_POINTER,     // p
  FMT_FIXED,       // f
  FMT_EXP,         // e E
  FMT_GENERIC,     // g G
  FMT_STRING,      // s
  FMT_DYNSTRING,   // z
  FMT_SQLESCAPE,   // q
  FMT_SQLESCAPE2,  // Q
  FMT_SQLESCAPE3,  // w
  FMT_CHARX,       // c
  FMT_SIZE,        // n
  FMT_PERCENT,     // %
  FMT_TOKEN,       // T
  FMT_SRCLIST,     // S
};

// Flag bits of a directive.
enum : uint8_t { FMTF_SIGNED = 1, FMTF_INTERN = 2, FMTF_STRING = 4 };

struct FmtDirective {
  char fmttype;     // the conversion character
  uint8_t base;     // radix of integer kinds
  uint8_t flags;    // FMTF_*
  uint8_t type;     // FMT_*
  uint8_t charset;  // offset into fmtDigits: digits, or the exponent letter
  uint8_t prefix;   // offset into fmtPrefix of the "#" prefix; 0 = none
};

constexpr char fmtDigits[] = "0123456789ABCDEF0123456789abcdef";
// "#" prefixes: offset 1 "0", offset 3 "0x", offset 6 "0X". Offset 0 is none.
constexpr char fmtPrefix[] = "\0" "0\0" "0x\0" "0X\0";

// Searched in this order; the first match wins.
constexpr FmtDirective fmtInfo[] = {
    {'d', 10, FMTF_SIGNED, FMT_RADIX, 0, 0},
    {'s', 0, FMTF_STRING, FMT_STRING, 0, 0},
    {'g', 0, FMTF_SIGNED, FMT_GENERIC, 30, 0},
    {'z', 0, FMTF_STRING, FMT_DYNSTRING, 0, 0},
    {'q', 0, FMTF_STRING, FMT_SQLESCAPE, 0, 0},
    {'Q', 0, FMTF_STRING, FMT_SQLESCAPE2, 0, 0},
    {'w', 0, FMTF_STRING, FMT_SQLESCAPE3, 0, 0},
    {'c', 0, 0, FMT_CHARX, 0, 0},
    {'o', 8, 0, FMT_RADIX, 0, 1},
    {'u', 10, 0, FMT_RADIX, 0, 0},
    {'x', 16, 0, FMT_RADIX, 16, 3},
    {'X', 16, 0, FMT_RADIX, 0, 6},
    {'f', 0, FMTF_SIGNED, FMT_FIXED, 0, 0},
    {'e', 0, FMTF_SIGNED, FMT_EXP, 30, 0},
    {'E', 0, FMTF_SIGNED, FMT_EXP, 14, 0},
    {'G', 0, FMTF_SIGNED, FMT_GENERIC, 14, 0},
    {'i', 10, FMTF_SIGNED, FMT_RADIX, 0, 0},
    {'n', 0, 0, FMT_SIZE, 0, 0},
    {'%', 0, 0, FMT_PERCENT, 0, 0},
    {'p', 16, 0, FMT_POINTER, 0, 3},
    {'T', 0, FMTF_INTERN, FMT_TOKEN, 0, 0},
    {'S', 0, FMTF_INTERN, FMT_SRCLIST, 0, 0},
    {'r', 10, FMTF_SIGNED | FMTF_INTERN, FMT_ORDINAL, 0, 0},
};

constexpr int kFmtMaxWidth = 340;
constexpr int kFmtMaxPrecision = 310;
constexpr int kFmtMaxFloatPrecision = 165;
constexpr int kFmtEscapeInFrame = 350;
// Work buffer: large enough for the longest conversion. Integers: at most
// 341 digits (precision raised to the width), a sign or a 2-byte "#" prefix
// and an ordinal suffix. Floats: a sign, 309 integer digits (the largest
// double has 309), a point, 165 fraction digits and an exponent, or zero
// padding to the width of 340.
constexpr int kFmtWorkBufSize = 512;

constexpr char fmtSpaces[] = "                             ";  // 29 blanks
constexpr int kFmtSpaceRun = (int)sizeof(fmtSpaces) - 1;

}  // namespace

// ---- TextBuilder -------------------------------------------------------------

void brimla3TextInit(TextBuilder *p, char *zBase, int nBase, int growable) {
  if (!zBase || nBase < 0) nBase = 0;
  p->base = zBase;
  p->text = zBase;
  p->length = 0;
  p->capacity = nBase;
  p->mallocFailed = 0;
  p->growable = (uint8_t)(growable != 0);
  p->tooBig = 0;
  p->baseCapacity = nBase;
}

// A growable builder whose text would pass TEXT_MAX_LENGTH drops it.
static void fmtMarkTooBig(TextBuilder *p) {
  if (p->tooBig || p->mallocFailed) return;
  if (p->text != p->base) brimla3_free(p->text);
  p->text = nullptr;
  p->tooBig = 1;
}

void brimla3TextAppend(TextBuilder *p, const char *z, int n) {
  if (p->tooBig || p->mallocFailed) return;
  if (n < 0) n = z ? (int)std::strlen(z) : 0;
  if (n == 0) return;
  if ((long long)p->length + n >= p->capacity) {
    if (p->growable) {
      long long nNew = 2LL * p->capacity + n + 1;
      if (nNew > TEXT_MAX_LENGTH) nNew = TEXT_MAX_LENGTH;
      if ((long long)p->length + n >= TEXT_MAX_LENGTH) {
        fmtMarkTooBig(p);
        return;
      }
      char *zNew;
      if (p->text != p->base) {
        zNew = (char *)brimla3_realloc(p->text, (int)nNew);
        if (!zNew) brimla3_free(p->text);
      } else {
        zNew = (char *)brimla3_malloc((int)nNew);
        if (zNew && p->length > 0) std::memcpy(zNew, p->text, (size_t)p->length);
      }
      if (!zNew) {
        p->text = nullptr;
        p->mallocFailed = 1;
        return;
      }
      p->text = zNew;
      p->capacity = (int)nNew;
    } else {
      p->tooBig = 1;
      n = p->capacity - p->length - 1;
      if (n <= 0) return;
    }
  }
  std::memcpy(p->text + p->length, z, (size_t)n);
  p->length += n;
}

// Appends n blanks in runs from a constant text.
static void fmtAppendSpaces(TextBuilder *p, int n) {
  while (n > 0) {
    int k = n < kFmtSpaceRun ? n : kFmtSpaceRun;
    brimla3TextAppend(p, fmtSpaces, k);
    n -= k;
  }
}

char *brimla3TextFinish(TextBuilder *p) {
  if (!p->growable) {
    if (p->text && p->capacity > 0) p->text[p->length] = 0;
    return p->text;
  }
  if (p->tooBig || p->mallocFailed) return nullptr;  // the text was dropped
  if (p->text == p->base) {
    // Still in the base buffer (or none, for an empty text without one):
    // the caller gets its own heap copy.
    char *zNew = (char *)brimla3_malloc(p->length + 1);
    if (!zNew) {
      p->mallocFailed = 1;
      p->text = nullptr;
      return nullptr;
    }
    if (p->length > 0) std::memcpy(zNew, p->text, (size_t)p->length);
    p->text = zNew;
  }
  p->text[p->length] = 0;
  return p->text;
}

void brimla3TextReset(TextBuilder *p) {
  if (p->text && p->text != p->base) brimla3_free(p->text);
  p->text = p->base;
  p->length = 0;
  p->capacity = p->baseCapacity;
  p->mallocFailed = 0;
  p->tooBig = 0;
}

// ---- Number conversion ---------------------------------------------------------

// The next digit of a value normalised to 1 <= v < 10 (or 0). After 16
// significant digits every further digit is '0': a double holds no more.
// The work is done in extended precision, so that scaling and digit
// extraction do not add errors of their own to the 16 digits (2451545.25
// prints as itself, not as 2451545.250000001).
static char fmtGetDigit(long double *pVal, int *pCount) {
  if (*pCount >= 16) return '0';
  (*pCount)++;
  int digit = (int)*pVal;
  *pVal = (*pVal - (long double)digit) * 10.0L;
  return (char)('0' + digit);
}

// Integer kinds into the tail of zBuf. Returns the start of the text and
// sets *pLen.
static char *fmtConvertInteger(char *zBuf, const FmtDirective *pInfo, uint64_t value, char prefix,
                               int precision, int altForm, int *pLen) {
  char *zEnd = zBuf + kFmtWorkBufSize - 1;
  char *z = zEnd;
  if (pInfo->type == FMT_ORDINAL) {
    static constexpr char zOrd[] = "thstndrd";
    int x = (int)(value % 10);
    if (x >= 4 || (value / 10) % 10 == 1) x = 0;
    *(--z) = zOrd[x * 2 + 1];
    *(--z) = zOrd[x * 2];
  }
  char *zDigitsEnd = z;
  const char *cset = &fmtDigits[pInfo->charset];
  unsigned base = pInfo->base;
  do {
    *(--z) = cset[value % base];
    value /= base;
  } while (value > 0);
  for (int nZero = precision - (int)(zDigitsEnd - z); nZero > 0; nZero--) *(--z) = '0';
  if (prefix) *(--z) = prefix;
  if (altForm && pInfo->prefix) {
    const char *pre = &fmtPrefix[pInfo->prefix];
    if (*z != pre[0]) {
      int n = (int)std::strlen(pre);
      for (int i = n - 1; i >= 0; i--) *(--z) = pre[i];
    }
  }
  *pLen = (int)(zEnd - z);
  return z;
}

struct FmtFloatSpec {
  uint8_t type;        // FMT_FIXED, FMT_EXP or FMT_GENERIC
  char expLetter;      // 'e' or 'E'
  char prefix;         // '-', '+', ' ' or 0
  int precision;       // -1 unspecified
  int width;
  bool altForm;        // '#'
  bool altForm2;       // '!'
  bool zeroPad;
  bool leftJustify;
};

// Float kinds into zBuf (kFmtWorkBufSize bytes). Returns the text and sets *pLen.
static const char *fmtConvertFloat(char *zBuf, double realValue, const FmtFloatSpec &fs,
                                   int *pLen) {
  long double value = realValue;
  int precision = fs.precision;
  if (precision < 0) precision = 6;
  if (precision > kFmtMaxFloatPrecision) precision = kFmtMaxFloatPrecision;
  char prefix = fs.prefix;
  if (value < 0) {
    value = -value;
    prefix = '-';
  }
  uint8_t xtype = fs.type;
  if (xtype == FMT_GENERIC && precision > 0) precision--;
  // The rounding term is a double, as the digits it rounds are those of a
  // double: -0.125 with two decimals rounds away from zero to -0.13.
  double rounder = 0.5;
  for (int i = precision; i > 0; i--) rounder *= 0.1;
  if (xtype == FMT_FIXED) value += rounder;
  if (std::isnan(value)) {
    *pLen = 3;
    return "NaN";
  }
  int exp = 0;
  if (value > 0.0L) {
    while (value >= 1e32L && exp <= 350) { value *= 1e-32L; exp += 32; }
    while (value >= 1e8L && exp <= 350) { value *= 1e-8L; exp += 8; }
    while (value >= 10.0L && exp <= 350) { value *= 0.1L; exp++; }
    while (value < 1e-8L && exp >= -350) { value *= 1e8L; exp -= 8; }
    while (value < 1.0L && exp >= -350) { value *= 10.0L; exp--; }
    if (exp > 350 || exp < -350) {
      const char *z = prefix == '-' ? "-Inf" : prefix == '+' ? "+Inf" : "Inf";
      *pLen = (int)std::strlen(z);
      return z;
    }
  }
  char *z = zBuf;
  if (xtype != FMT_FIXED) {
    value += rounder;
    if (value >= 10.0L) {
      value *= 0.1L;
      exp++;
    }
  }
  bool removeTrailingZeros = false;
  bool showExp = xtype == FMT_EXP;
  if (xtype == FMT_GENERIC) {
    removeTrailingZeros = !fs.altForm;
    if (exp < -4 || exp > precision) {
      xtype = FMT_EXP;
      showExp = exp != 0;
    } else {
      precision = precision - exp;
      xtype = FMT_FIXED;
    }
  }
  int e2 = xtype == FMT_EXP ? 0 : exp;
  int nSignificant = 0;
  bool showPoint = precision > 0 || fs.altForm || fs.altForm2;
  if (prefix) *z++ = prefix;
  // Integer part.
  if (e2 < 0) {
    *z++ = '0';
  } else {
    for (; e2 >= 0; e2--) *z++ = fmtGetDigit(&value, &nSignificant);
  }
  if (showPoint) *z++ = '.';
  // Leading zeros of the fraction of a fixed-form value below 1.
  for (e2++; e2 < 0 && precision > 0; precision--, e2++) *z++ = '0';
  while (precision-- > 0) *z++ = fmtGetDigit(&value, &nSignificant);
  if (removeTrailingZeros && showPoint) {
    while (z[-1] == '0') z--;
    if (z[-1] == '.') {
      if (fs.altForm2) *z++ = '0';
      else z--;
    }
  }
  if (showExp) {
    *z++ = fs.expLetter;
    if (exp < 0) {
      *z++ = '-';
      exp = -exp;
    } else {
      *z++ = '+';
    }
    if (exp >= 100) {
      *z++ = (char)('0' + exp / 100);
      exp %= 100;
    }
    *z++ = (char)('0' + exp / 10);
    *z++ = (char)('0' + exp % 10);
  }
  int length = (int)(z - zBuf);
  if (fs.zeroPad && !fs.leftJustify && length < fs.width) {
    int nPad = fs.width - length;
    int at = prefix != 0;
    std::memmove(zBuf + at + nPad, zBuf + at, (size_t)(length - at));
    std::memset(zBuf + at, '0', (size_t)nPad);
    length = fs.width;
  }
  *pLen = length;
  return zBuf;
}

// ---- The engine ------------------------------------------------------------------

// Appends text padded to width with blanks (before it, or after it when
// left-justified).
static void fmtAppendPadded(TextBuilder *p, const char *z, int n, int width, bool leftJustify) {
  int nPad = width - n;
  if (nPad > 0 && !leftJustify) fmtAppendSpaces(p, nPad);
  brimla3TextAppend(p, z, n);
  if (nPad > 0 && leftJustify) fmtAppendSpaces(p, nPad);
}

// %q %Q %w: the text with every quote character doubled, %Q inside quotes.
// Built in the frame when short, otherwise appended in pieces straight into
// the builder (so no extra allocation can fail).
static void fmtAppendEscaped(TextBuilder *p, uint8_t type, const char *zArg, int width,
                             bool leftJustify) {
  const bool isNull = zArg == nullptr;
  const char *z = isNull ? (type == FMT_SQLESCAPE2 ? "NULL" : "(NULL)") : zArg;
  const char q = type == FMT_SQLESCAPE3 ? '"' : '\'';
  const bool quoted = type == FMT_SQLESCAPE2 && !isNull;
  long long nIn = 0, nQuote = 0;
  for (; z[nIn]; nIn++) {
    if (z[nIn] == q) nQuote++;
  }
  long long nOut = nIn + nQuote + (quoted ? 2 : 0);
  if (nOut + 1 <= kFmtEscapeInFrame) {
    char zBuf[kFmtEscapeInFrame];
    int j = 0;
    if (quoted) zBuf[j++] = q;
    for (long long i = 0; i < nIn; i++) {
      zBuf[j++] = z[i];
      if (z[i] == q) zBuf[j++] = q;
    }
    if (quoted) zBuf[j++] = q;
    fmtAppendPadded(p, zBuf, j, width, leftJustify);
    return;
  }
  if (p->growable && (long long)p->length + nOut >= TEXT_MAX_LENGTH) {
    fmtMarkTooBig(p);
    return;
  }
  int nPad = width - (int)nOut;
  if (nPad > 0 && !leftJustify) fmtAppendSpaces(p, nPad);
  if (quoted) brimla3TextAppend(p, &q, 1);
  long long iStart = 0;
  for (long long i = 0; i < nIn; i++) {
    if (z[i] == q) {
      // Copy the run through this quote, then the quote once more.
      brimla3TextAppend(p, z + iStart, (int)(i + 1 - iStart));
      brimla3TextAppend(p, &q, 1);
      iStart = i + 1;
    }
  }
  brimla3TextAppend(p, z + iStart, (int)(nIn - iStart));
  if (quoted) brimla3TextAppend(p, &q, 1);
  if (nPad > 0 && leftJustify) fmtAppendSpaces(p, nPad);
}

static const FmtDirective *fmtLookup(char c) {
  for (const FmtDirective &info : fmtInfo) {
    if (info.fmttype == c) return &info;
  }
  return nullptr;
}

void brimla3FormatInto(TextBuilder *p, int useInternal, const char *zFormat, va_list apIn) {
  va_list ap;
  va_copy(ap, apIn);
  char zBuf[kFmtWorkBufSize];
  const char *fmt = zFormat ? zFormat : "";
  for (;;) {
    // 1. Literal text up to the next '%'.
    const char *zStart = fmt;
    while (*fmt && *fmt != '%') fmt++;
    if (fmt > zStart) brimla3TextAppend(p, zStart, (int)(fmt - zStart));
    if (*fmt == 0) break;
    fmt++;  // past '%'
    // 2. A lone '%' at the end.
    if (*fmt == 0) {
      brimla3TextAppend(p, "%", 1);
      break;
    }
    // 3. Flags.
    bool leftJustify = false, plusSign = false, blankSign = false, altForm = false,
         altForm2 = false, zeroPad = false;
    for (bool more = true; more;) {
      switch (*fmt) {
        case '-': leftJustify = true; fmt++; break;
        case '+': plusSign = true; fmt++; break;
        case ' ': blankSign = true; fmt++; break;
        case '#': altForm = true; fmt++; break;
        case '!': altForm2 = true; fmt++; break;
        case '0': zeroPad = true; fmt++; break;
        default: more = false; break;
      }
    }
    // 4. Width.
    int width = 0;
    if (*fmt == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        leftJustify = true;
        width = width == (-2147483647 - 1) ? kFmtMaxWidth : -width;
      }
      fmt++;
    } else {
      while (*fmt >= '0' && *fmt <= '9') {
        if (width <= kFmtMaxWidth) width = width * 10 + (*fmt - '0');
        fmt++;
      }
    }
    if (width > kFmtMaxWidth) width = kFmtMaxWidth;
    // 5. Precision.
    int precision = -1;
    if (*fmt == '.') {
      fmt++;
      if (*fmt == '*') {
        precision = va_arg(ap, int);
        if (precision < 0) precision = precision == (-2147483647 - 1) ? 2147483647 : -precision;
        fmt++;
      } else {
        precision = 0;
        while (*fmt >= '0' && *fmt <= '9') {
          if (precision < 100000000) precision = precision * 10 + (*fmt - '0');
          fmt++;
        }
      }
    }
    // 6. Length.
    bool longLong = false;
    if (*fmt == 'l') {
      fmt++;
      if (*fmt == 'l') {
        longLong = true;
        fmt++;
      }
    }
    // 7. The conversion.
    const FmtDirective *pInfo = fmtLookup(*fmt);
    if (!pInfo) break;
    if ((pInfo->flags & FMTF_INTERN) && !useInternal) break;
    fmt++;
    if (!(pInfo->flags & FMTF_STRING) && precision > kFmtMaxPrecision) precision = kFmtMaxPrecision;

    const char *zOut = zBuf;
    int nOut = 0;
    switch (pInfo->type) {
      case FMT_RADIX:
      case FMT_ORDINAL:
      case FMT_POINTER: {
        uint64_t value;
        char prefix = 0;
        if (pInfo->type == FMT_POINTER) {
          value = (uint64_t)(uintptr_t)va_arg(ap, void *);
        } else if (pInfo->flags & FMTF_SIGNED) {
          int64_t v = longLong ? va_arg(ap, long long) : (int64_t)va_arg(ap, int);
          if (v < 0) {
            value = 0 - (uint64_t)v;
            prefix = '-';
          } else {
            value = (uint64_t)v;
            prefix = plusSign ? '+' : blankSign ? ' ' : 0;
          }
        } else {
          value = longLong ? (uint64_t)va_arg(ap, unsigned long long)
                           : (uint64_t)va_arg(ap, unsigned int);
        }
        bool alt = altForm && value != 0;
        if (zeroPad && precision < width - (prefix != 0)) precision = width - (prefix != 0);
        zOut = fmtConvertInteger(zBuf, pInfo, value, prefix, precision, alt, &nOut);
        fmtAppendPadded(p, zOut, nOut, width, leftJustify);
        break;
      }
      case FMT_FIXED:
      case FMT_EXP:
      case FMT_GENERIC: {
        FmtFloatSpec fs;
        fs.type = pInfo->type;
        fs.expLetter = fmtDigits[pInfo->charset];
        fs.prefix = plusSign ? '+' : blankSign ? ' ' : 0;
        fs.precision = precision;
        fs.width = width;
        fs.altForm = altForm;
        fs.altForm2 = altForm2;
        fs.zeroPad = zeroPad;
        fs.leftJustify = leftJustify;
        zOut = fmtConvertFloat(zBuf, va_arg(ap, double), fs, &nOut);
        fmtAppendPadded(p, zOut, nOut, width, leftJustify);
        break;
      }
      case FMT_SIZE: {
        int *pOut = va_arg(ap, int *);
        if (pOut) *pOut = p->length;
        break;
      }
      case FMT_PERCENT:
        fmtAppendPadded(p, "%", 1, width, leftJustify);
        break;
      case FMT_CHARX: {
        char c = (char)va_arg(ap, int);
        int n = precision >= 0 ? precision : 1;
        std::memset(zBuf, c, (size_t)n);
        fmtAppendPadded(p, zBuf, n, width, leftJustify);
        break;
      }
      case FMT_STRING:
      case FMT_DYNSTRING: {
        char *zArg = va_arg(ap, char *);
        const char *z = zArg ? zArg : "";
        int n = 0;
        if (precision >= 0) {
          while (n < precision && z[n]) n++;
        } else {
          size_t len = std::strlen(z);
          n = len > 0x7ffffffe ? 0x7ffffffe : (int)len;
        }
        fmtAppendPadded(p, z, n, width, leftJustify);
        if (pInfo->type == FMT_DYNSTRING) brimla3_free(zArg);
        break;
      }
      case FMT_SQLESCAPE:
      case FMT_SQLESCAPE2:
      case FMT_SQLESCAPE3:
        fmtAppendEscaped(p, pInfo->type, va_arg(ap, const char *), width, leftJustify);
        break;
      case FMT_TOKEN: {
        const Token *pToken = va_arg(ap, const Token *);
        if (pToken && pToken->z) brimla3TextAppend(p, pToken->z, (int)pToken->n);
        break;
      }
      case FMT_SRCLIST: {
        const void *pSrc = va_arg(ap, const void *);
        int k = va_arg(ap, int);
        if (pSrc && brimla3SrcItemName) {
          SrcItemName item = brimla3SrcItemName(pSrc, k);
          if (item.zDatabase && item.zDatabase[0]) {
            brimla3TextAppend(p, item.zDatabase, -1);
            brimla3TextAppend(p, ".", 1);
          }
          if (item.zName) brimla3TextAppend(p, item.zName, -1);
        }
        break;
      }
    }
  }
  va_end(ap);
}

void brimla3TextAppendFormat(TextBuilder *p, const char *zFormat, ...) {
  va_list ap;
  va_start(ap, zFormat);
  brimla3FormatInto(p, 1, zFormat, ap);
  va_end(ap);
}

// ---- Entry points ------------------------------------------------------------------

static char *fmtToHeap(Connection *db, int useInternal, const char *zFormat, va_list ap) {
  char zBase[TEXT_BASE_SIZE];
  TextBuilder acc;
  brimla3TextInit(&acc, zBase, (int)sizeof zBase, 1);
  brimla3FormatInto(&acc, useInternal, zFormat, ap);
  char *z = brimla3TextFinish(&acc);
  if (acc.mallocFailed && db) db->mallocFailed = 1;
  return z;
}

char *brimla3VMPrintf(Connection *db, const char *zFormat, va_list ap) {
  return fmtToHeap(db, 1, zFormat, ap);
}

char *brimla3MPrintf(Connection *db, const char *zFormat, ...) {
  va_list ap;
  va_start(ap, zFormat);
  char *z = fmtToHeap(db, 1, zFormat, ap);
  va_end(ap);
  return z;
}

extern "C" BRIMLA_API char *brimla3_vmprintf(const char *zFormat, va_list ap) {
  return fmtToHeap(nullptr, 0, zFormat, ap);
}

extern "C" BRIMLA_API char *brimla3_mprintf(const char *zFormat, ...) {
  va_list ap;
  va_start(ap, zFormat);
  char *z = fmtToHeap(nullptr, 0, zFormat, ap);
  va_end(ap);
  return z;
}

extern "C" BRIMLA_API char *brimla3_snprintf(int n, char *zBuf, const char *zFormat, ...) {
  if (n <= 0) return zBuf;
  TextBuilder acc;
  brimla3TextInit(&acc, zBuf, n, 0);
  va_list ap;
  va_start(ap, zFormat);
  brimla3FormatInto(&acc, 0, zFormat, ap);
  va_end(ap);
  return brimla3TextFinish(&acc);
}
