// The core scalar SQL functions: min/max over arguments, typeof, length,
// substr, abs, round, upper/lower, coalesce/ifnull, hex, random,
// randomblob, nullif, brimla_version, quote, the change counters, replace,
// ltrim/rtrim/trim, zeroblob and load_extension.
//
// Conventions of every callback: returning without setting a result gives
// NULL; text arguments are read as UTF-8; a result text or blob is copied
// (BRIMLA_TRANSIENT) or handed over with brimla3_free as its destructor.
// Nothing builds a text or blob beyond MAX_LENGTH bytes: such a result is
// "too big" (brimla3_result_error_toobig), checked before allocating.
#include <cstring>

#include "api/connection.h"
#include "api/registry.h"
#include "func/func_int.h"
#include "util/random.h"
#include "util/utf.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// The collating sequence the compiler attached to this call (min, max,
// nullif, ifnull), or null for the byte comparison.
static inline const CollSeq *funcCollSeq(brimla3_context *ctx) { return ctx->pColl; }

static const char kFuncHexDigits[] = "0123456789ABCDEF";

// min(X, Y, ...) and max(X, Y, ...): user data 0 is min, 1 is max. Any NULL
// argument gives NULL. Of equal values min keeps the last, max the first.
void brimla3FuncMinMax(brimla3_context *ctx, int argc, brimla3_value **argv) {
  if (argc < 1) return;
  const bool isMax = brimla3_user_data(ctx) != nullptr;
  const CollSeq *pColl = funcCollSeq(ctx);
  if (brimla3_value_type(argv[0]) == BRIMLA_NULL) return;
  int iBest = 0;
  for (int i = 1; i < argc; i++) {
    if (brimla3_value_type(argv[i]) == BRIMLA_NULL) return;
    int cmp = brimla3ValueCompare(argv[iBest], argv[i], pColl);
    if (isMax ? cmp < 0 : cmp >= 0) iBest = i;
  }
  brimla3_result_value(ctx, argv[iBest]);
}

void brimla3FuncTypeof(brimla3_context *ctx, int, brimla3_value **argv) {
  const char *z;
  switch (brimla3_value_type(argv[0])) {
    case BRIMLA_INTEGER: z = "integer"; break;
    case BRIMLA_FLOAT: z = "real"; break;
    case BRIMLA_TEXT: z = "text"; break;
    case BRIMLA_BLOB: z = "blob"; break;
    default: z = "null"; break;
  }
  brimla3_result_text(ctx, z, -1, BRIMLA_STATIC);
}

// Characters of a text (counted on all of its bytes), bytes of anything else.
void brimla3FuncLength(brimla3_context *ctx, int, brimla3_value **argv) {
  switch (brimla3_value_type(argv[0])) {
    case BRIMLA_BLOB:
    case BRIMLA_INTEGER:
    case BRIMLA_FLOAT:
      brimla3_result_int(ctx, brimla3_value_bytes(argv[0]));
      break;
    case BRIMLA_TEXT: {
      const char *z = (const char *)brimla3_value_text(argv[0]);
      if (!z) return;
      brimla3_result_int(ctx, brimla3Utf8CharLen(z, brimla3_value_bytes(argv[0])));
      break;
    }
    default:
      break;
  }
}

// Skips one UTF-8 character without passing zEnd: a byte and the
// continuation bytes 0x80-0xBF behind it. Characters are thereby counted as
// length() counts them, also in invalid text (a stray continuation byte
// belongs to the character before it).
static inline const unsigned char *funcSkipUtf8(const unsigned char *z, const unsigned char *zEnd) {
  z++;
  while (z < zEnd && (*z & 0xC0) == 0x80) z++;
  return z;
}

// substr(X, Y [, Z]): characters of a text, bytes of a blob. Y counts from
// 1; a negative Y counts from the end; Y = 0 is treated as 1 but still
// shortens Z by one. A negative Z takes the rest of a text and nothing of a
// blob.
void brimla3FuncSubstr(brimla3_context *ctx, int argc, brimla3_value **argv) {
  const int type0 = brimla3_value_type(argv[0]);
  const unsigned char *z;
  int64_t len;
  int nByte;
  if (type0 == BRIMLA_BLOB) {
    z = (const unsigned char *)brimla3_value_blob(argv[0]);
    nByte = brimla3_value_bytes(argv[0]);
    if (!z && nByte > 0) return;
    len = nByte;
  } else {
    z = brimla3_value_text(argv[0]);
    if (!z) return;
    nByte = brimla3_value_bytes(argv[0]);
    len = brimla3Utf8CharLen((const char *)z, nByte);
  }
  // Positions are read as 64-bit integers: read as 32 bits, a huge position
  // wrapped to a small one and picked characters the caller never asked for.
  // The window arithmetic is done in 128 bits so that it cannot overflow;
  // the results are within the text's length.
  __int128 p1 = brimla3_value_int64(argv[1]);
  __int128 p2 = argc == 3 ? brimla3_value_int64(argv[2]) : MAX_LENGTH;
  if (p1 < 0) {
    p1 += len;
    if (p1 < 0) {
      // The window starts before the text: it keeps only its part inside.
      // (A window that ends before the text is empty; it must not turn into
      // a negative length, which would take the whole text.)
      p2 += p1;
      if (p2 < 0) p2 = 0;
      p1 = 0;
    }
  } else if (p1 > 0) {
    p1--;
  }
  if (p1 + p2 > len) p2 = len - p1;
  if (type0 == BRIMLA_BLOB) {
    if (p2 < 0) p2 = 0;
    brimla3_result_blob(ctx, p2 > 0 ? (const char *)z + p1 : "", (int)p2, BRIMLA_TRANSIENT);
    return;
  }
  const unsigned char *zEnd = z + nByte;
  const unsigned char *zStart = z;
  for (; zStart < zEnd && p1 > 0; p1--) zStart = funcSkipUtf8(zStart, zEnd);
  const unsigned char *zStop = zStart;
  for (; zStop < zEnd && p2 != 0; p2--) zStop = funcSkipUtf8(zStop, zEnd);
  brimla3_result_text(ctx, (const char *)zStart, (int)(zStop - zStart), BRIMLA_TRANSIENT);
}

void brimla3FuncAbs(brimla3_context *ctx, int, brimla3_value **argv) {
  switch (brimla3_value_type(argv[0])) {
    case BRIMLA_INTEGER: {
      int64_t i = brimla3_value_int64(argv[0]);
      if (i < 0) {
        if (i == INT64_MIN) {
          brimla3_result_error(ctx, "integer overflow", -1);
          return;
        }
        i = -i;
      }
      brimla3_result_int64(ctx, i);
      break;
    }
    case BRIMLA_NULL:
      break;
    default: {
      double r = brimla3_value_double(argv[0]);
      brimla3_result_double(ctx, r < 0 ? -r : r);
      break;
    }
  }
}

// round(X [, N]): X printed with N (0..30) decimals by the engine's own
// formatter and read back, so the rounding is the formatter's.
void brimla3FuncRound(brimla3_context *ctx, int argc, brimla3_value **argv) {
  int n = 0;
  if (argc == 2) {
    if (brimla3_value_type(argv[1]) == BRIMLA_NULL) return;
    n = brimla3_value_int(argv[1]);
    if (n > 30) n = 30;
    if (n < 0) n = 0;
  }
  if (brimla3_value_type(argv[0]) == BRIMLA_NULL) return;
  double r = brimla3_value_double(argv[0]);
  char zBuf[500];
  brimla3_snprintf((int)sizeof zBuf, zBuf, "%.*f", n, r);
  brimla3AtoF(zBuf, &r);
  brimla3_result_double(ctx, r);
}

// upper() and lower(): ASCII letters change, every other byte is kept.
static void funcCaseMap(brimla3_context *ctx, brimla3_value *pArg, bool toUpper) {
  const char *z = (const char *)brimla3_value_text(pArg);
  if (!z) return;
  int n = brimla3_value_bytes(pArg);
  char *zOut = (char *)brimla3_malloc(n + 1);
  if (!zOut) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  for (int i = 0; i < n; i++) {
    char c = z[i];
    if (toUpper) {
      if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    } else {
      if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    zOut[i] = c;
  }
  zOut[n] = 0;
  brimla3_result_text(ctx, zOut, n, brimla3_free);
}

void brimla3FuncUpper(brimla3_context *ctx, int, brimla3_value **argv) {
  funcCaseMap(ctx, argv[0], true);
}

void brimla3FuncLower(brimla3_context *ctx, int, brimla3_value **argv) {
  funcCaseMap(ctx, argv[0], false);
}

// coalesce(X, Y, ...) and ifnull(X, Y): the first argument that is not NULL.
void brimla3FuncIfnull(brimla3_context *ctx, int argc, brimla3_value **argv) {
  for (int i = 0; i < argc; i++) {
    if (brimla3_value_type(argv[i]) != BRIMLA_NULL) {
      brimla3_result_value(ctx, argv[i]);
      return;
    }
  }
}

// Writes n bytes as 2n upper-case hexadecimal digits.
static void funcHexInto(char *zOut, const unsigned char *p, int n) {
  for (int i = 0; i < n; i++) {
    zOut[2 * i] = kFuncHexDigits[p[i] >> 4];
    zOut[2 * i + 1] = kFuncHexDigits[p[i] & 0x0F];
  }
}

// The size checks of hex() and quote() come before the argument's bytes are
// read, so that a huge zero-filled blob is refused without materialising it.
void brimla3FuncHex(brimla3_context *ctx, int, brimla3_value **argv) {
  int n = brimla3_value_bytes(argv[0]);
  if (2 * (int64_t)n + 1 > MAX_LENGTH) {
    brimla3_result_error_toobig(ctx);
    return;
  }
  const unsigned char *p = (const unsigned char *)brimla3_value_blob(argv[0]);
  n = brimla3_value_bytes(argv[0]);
  char *zOut = (char *)brimla3_malloc(2 * n + 1);
  if (!zOut) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  if (p) funcHexInto(zOut, p, n);
  zOut[2 * n] = 0;
  brimla3_result_text(ctx, zOut, 2 * n, brimla3_free);
}

// random(): never the smallest 64-bit integer, which has no positive twin.
void brimla3FuncRandom(brimla3_context *ctx, int, brimla3_value **) {
  uint64_t u = 0;
  brimla3Randomness((int)sizeof u, &u);
  if ((u << 1) == 0) u = 0;
  brimla3_result_int64(ctx, (int64_t)u);
}

void brimla3FuncRandomBlob(brimla3_context *ctx, int, brimla3_value **argv) {
  int n = brimla3_value_int(argv[0]);
  if (n < 1) n = 1;
  if (n > MAX_LENGTH) {
    brimla3_result_error_toobig(ctx);
    return;
  }
  unsigned char *p = (unsigned char *)brimla3_malloc(n);
  if (!p) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  brimla3Randomness(n, p);
  brimla3_result_blob(ctx, p, n, brimla3_free);
}

void brimla3FuncNullif(brimla3_context *ctx, int, brimla3_value **argv) {
  if (brimla3ValueCompare(argv[0], argv[1], funcCollSeq(ctx)) != 0) {
    brimla3_result_value(ctx, argv[0]);
  }
}

void brimla3FuncVersion(brimla3_context *ctx, int, brimla3_value **) {
  brimla3_result_text(ctx, BRIMLA_VERSION, -1, BRIMLA_STATIC);
}

// quote(X): X as an SQL literal. Numbers stay numbers; texts are quoted with
// embedded quotes doubled; blobs become X'...'.
void brimla3FuncQuote(brimla3_context *ctx, int, brimla3_value **argv) {
  switch (brimla3_value_type(argv[0])) {
    case BRIMLA_NULL:
      brimla3_result_text(ctx, "NULL", 4, BRIMLA_STATIC);
      break;
    case BRIMLA_INTEGER:
    case BRIMLA_FLOAT:
      brimla3_result_value(ctx, argv[0]);
      break;
    case BRIMLA_BLOB: {
      int n = brimla3_value_bytes(argv[0]);
      if (2 * (int64_t)n + 4 > MAX_LENGTH) {
        brimla3_result_error_toobig(ctx);
        return;
      }
      const unsigned char *p = (const unsigned char *)brimla3_value_blob(argv[0]);
      char *zOut = (char *)brimla3_malloc(2 * n + 4);
      if (!zOut) {
        brimla3_result_error_nomem(ctx);
        return;
      }
      zOut[0] = 'X';
      zOut[1] = '\'';
      if (p) funcHexInto(&zOut[2], p, n);
      zOut[2 * n + 2] = '\'';
      zOut[2 * n + 3] = 0;
      brimla3_result_text(ctx, zOut, 2 * n + 3, brimla3_free);
      break;
    }
    default: {
      const char *z = (const char *)brimla3_value_text(argv[0]);
      if (!z) return;
      int n = brimla3_value_bytes(argv[0]);
      int64_t nQuote = 0;
      for (int i = 0; i < n; i++) {
        if (z[i] == '\'') nQuote++;
      }
      if ((int64_t)n + nQuote + 3 > MAX_LENGTH) {
        brimla3_result_error_toobig(ctx);
        return;
      }
      char *zOut = (char *)brimla3_malloc((int)(n + nQuote + 3));
      if (!zOut) {
        brimla3_result_error_nomem(ctx);
        return;
      }
      int j = 0;
      zOut[j++] = '\'';
      for (int i = 0; i < n; i++) {
        zOut[j++] = z[i];
        if (z[i] == '\'') zOut[j++] = '\'';
      }
      zOut[j++] = '\'';
      zOut[j] = 0;
      brimla3_result_text(ctx, zOut, j, brimla3_free);
      break;
    }
  }
}

void brimla3FuncLastInsertRowid(brimla3_context *ctx, int, brimla3_value **) {
  Connection *db = (Connection *)brimla3_user_data(ctx);
  brimla3_result_int64(ctx, db->lastRowid);
}

void brimla3FuncChanges(brimla3_context *ctx, int, brimla3_value **) {
  Connection *db = (Connection *)brimla3_user_data(ctx);
  brimla3_result_int(ctx, db->changes);
}

void brimla3FuncTotalChanges(brimla3_context *ctx, int, brimla3_value **) {
  Connection *db = (Connection *)brimla3_user_data(ctx);
  brimla3_result_int(ctx, db->totalChanges);
}

// replace(X, Y, Z): every non-overlapping occurrence of Y in X, scanning
// from the left, becomes Z. An empty Y gives NULL.
void brimla3FuncReplace(brimla3_context *ctx, int, brimla3_value **argv) {
  const unsigned char *zStr = brimla3_value_text(argv[0]);
  if (!zStr) return;
  const int nStr = brimla3_value_bytes(argv[0]);
  const unsigned char *zPattern = brimla3_value_text(argv[1]);
  if (!zPattern) return;
  const int nPattern = brimla3_value_bytes(argv[1]);
  if (nPattern == 0) return;
  const unsigned char *zRep = brimla3_value_text(argv[2]);
  if (!zRep) return;
  const int nRep = brimla3_value_bytes(argv[2]);

  // A first pass counts the occurrences, so that an output that would reach
  // MAX_LENGTH (text and terminator) is refused before anything is
  // allocated, and the output is allocated once at its exact size.
  int64_t nMatch = 0;
  for (int i = 0; i <= nStr - nPattern; i++) {
    if (zStr[i] == zPattern[0] && memcmp(&zStr[i], zPattern, (size_t)nPattern) == 0) {
      nMatch++;
      i += nPattern - 1;
    }
  }
  const int64_t nOut = (int64_t)nStr + nMatch * ((int64_t)nRep - nPattern) + 1;
  if (nOut >= MAX_LENGTH) {
    brimla3_result_error_toobig(ctx);
    return;
  }
  unsigned char *zOut = (unsigned char *)brimla3_malloc((int)nOut);
  if (!zOut) {
    brimla3_result_error_nomem(ctx);
    return;
  }
  int64_t j = 0;
  int i;
  for (i = 0; i <= nStr - nPattern; i++) {
    if (zStr[i] != zPattern[0] || memcmp(&zStr[i], zPattern, (size_t)nPattern) != 0) {
      zOut[j++] = zStr[i];
      continue;
    }
    memcpy(&zOut[j], zRep, (size_t)nRep);
    j += nRep;
    i += nPattern - 1;
  }
  memcpy(&zOut[j], &zStr[i], (size_t)(nStr - i));
  j += nStr - i;
  zOut[j] = 0;
  brimla3_result_text(ctx, (const char *)zOut, (int)j, brimla3_free);
}

// ltrim/rtrim/trim(X [, Y]): user data 1 trims the left end, 2 the right
// end, 3 both. The characters removed are a space, or the UTF-8 characters
// of Y.
void brimla3FuncTrim(brimla3_context *ctx, int argc, brimla3_value **argv) {
  if (brimla3_value_type(argv[0]) == BRIMLA_NULL) return;
  const unsigned char *zIn = brimla3_value_text(argv[0]);
  if (!zIn) return;
  int nIn = brimla3_value_bytes(argv[0]);

  static const unsigned char kSpace[] = " ";
  static const unsigned char *const kSpaceSet[] = {kSpace};
  static const int kSpaceLen[] = {1};
  const unsigned char *const *azChar = kSpaceSet;
  const int *aLen = kSpaceLen;
  int nChar = 1;
  void *pOwned = nullptr;  // the character table built for Y

  if (argc == 2) {
    const unsigned char *zSet = brimla3_value_text(argv[1]);
    if (!zSet) return;
    const int nSet = brimla3_value_bytes(argv[1]);
    const unsigned char *zSetEnd = zSet + nSet;
    nChar = 0;
    for (const unsigned char *z = zSet; z < zSetEnd; z = funcSkipUtf8(z, zSetEnd)) nChar++;
    if (nChar > 0) {
      // One block: nChar pointers, then nChar lengths.
      pOwned = brimla3_malloc(nChar * (int)(sizeof(unsigned char *) + sizeof(int)));
      if (!pOwned) {
        brimla3_result_error_nomem(ctx);
        return;
      }
      const unsigned char **az = (const unsigned char **)pOwned;
      int *an = (int *)&az[nChar];
      int k = 0;
      for (const unsigned char *z = zSet; z < zSetEnd; k++) {
        const unsigned char *zNext = funcSkipUtf8(z, zSetEnd);
        az[k] = z;
        an[k] = (int)(zNext - z);
        z = zNext;
      }
      azChar = az;
      aLen = an;
    }
  }
  if (nChar > 0) {
    const int flags = (int)(intptr_t)brimla3_user_data(ctx);
    if (flags & 1) {
      while (nIn > 0) {
        int k;
        for (k = 0; k < nChar; k++) {
          int len = aLen[k];
          if (len <= nIn && memcmp(zIn, azChar[k], (size_t)len) == 0) break;
        }
        if (k >= nChar) break;
        zIn += aLen[k];
        nIn -= aLen[k];
      }
    }
    if (flags & 2) {
      while (nIn > 0) {
        int k;
        for (k = 0; k < nChar; k++) {
          int len = aLen[k];
          if (len <= nIn && memcmp(&zIn[nIn - len], azChar[k], (size_t)len) == 0) break;
        }
        if (k >= nChar) break;
        nIn -= aLen[k];
      }
    }
  }
  brimla3_free(pOwned);
  brimla3_result_text(ctx, (const char *)zIn, nIn, BRIMLA_TRANSIENT);
}

// zeroblob(N): N zero bytes, kept as a count until someone reads them.
void brimla3FuncZeroBlob(brimla3_context *ctx, int, brimla3_value **argv) {
  int64_t n = brimla3_value_int64(argv[0]);
  if (n > MAX_LENGTH) {
    brimla3_result_error_toobig(ctx);
    return;
  }
  brimla3_result_zeroblob(ctx, n < 0 ? 0 : (int)n);
}

// load_extension(X [, Y]): loads library X with entry point Y (default when
// absent) on the calling connection.
void brimla3FuncLoadExtension(brimla3_context *ctx, int argc, brimla3_value **argv) {
  const char *zFile = (const char *)brimla3_value_text(argv[0]);
  if (!zFile) return;
  const char *zProc = argc == 2 ? (const char *)brimla3_value_text(argv[1]) : nullptr;
  Connection *db = (Connection *)brimla3_user_data(ctx);
  char *zErrMsg = nullptr;
  int rc = brimla3_load_extension(db, zFile, zProc, &zErrMsg);
  if (rc != BRIMLA_OK) {
    if (rc == BRIMLA_NOMEM && !zErrMsg) {
      brimla3_result_error_nomem(ctx);
    } else {
      brimla3_result_error(ctx, zErrMsg ? zErrMsg : "unable to load extension", -1);
    }
    brimla3_free(zErrMsg);
  }
}
