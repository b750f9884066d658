// The LIKE and GLOB pattern matcher and the like() / glob() SQL functions.
//
// One matcher serves both languages; a PatternInfo names the wildcards:
//   GLOB  "*" any run, "?" one character, "[...]" a set (ranges, "^" inverts),
//         case-sensitive, no escape;
//   LIKE  "%" any run, "_" one character, no sets, ASCII letters folded
//         unless LIKE was made case-sensitive, optional ESCAPE character.
// Both the pattern and the string are read as UTF-8 code points. Folding
// touches code points below 128 only.
//
// Apart from the match-all wildcard, every pattern item (a literal, an
// escaped character, match-one, a set) matches exactly one character. For
// such patterns trying each start position for the most recent match-all
// only (and never revisiting earlier ones) finds a match whenever one
// exists: whatever an earlier match-all could still absorb, the later one
// can absorb as well. So the matcher runs in a loop with one backtracking
// point, in O(pattern x string) time and constant stack, whatever the
// pattern; it gives exactly the answers of the step-by-step definition,
// including its corner cases (an unterminated set never matches; an
// escape character that ends the pattern right after a match-all never
// matches).
#include <cstring>

#include "api/registry.h"
#include "func/func.h"
#include "func/func_int.h"
#include "util/ctype.h"
#include "util/utf.h"

const PatternInfo brimla3GlobInfo = {'*', '?', '[', 0};
const PatternInfo brimla3LikeInfoNorm = {'%', '_', 0, 1};
const PatternInfo brimla3LikeInfoAlt = {'%', '_', 0, 0};

// Next code point. REQUIRES: *pz < zEnd.
static inline uint32_t likeRead(const uint8_t **pz, const uint8_t *zEnd) {
  uint8_t c = **pz;
  if (c < 0x80) {
    (*pz)++;
    return c;
  }
  return brimla3Utf8Read(pz, zEnd);
}

static inline uint32_t likeFold(uint32_t c) {
  return c < 128 ? brimla3UpperToLower[c] : c;
}

// Reads a set from *pzPat (just behind its opener) up to and including its
// closing "]" and answers whether s matches it: 1 or 0, or -1 when the
// pattern ends inside the set.
static int likeMatchSet(const uint8_t **pzPat, const uint8_t *zPatEnd, uint32_t s) {
  const uint8_t *zPat = *pzPat;
  bool seen = false;
  bool invert = false;
  bool havePrior = false;
  uint32_t prior = 0;
  if (zPat == zPatEnd) return -1;
  uint32_t c2 = likeRead(&zPat, zPatEnd);
  if (c2 == '^') {
    invert = true;
    if (zPat == zPatEnd) return -1;
    c2 = likeRead(&zPat, zPatEnd);
  }
  if (c2 == ']') {
    // A "]" first in the set is a member, not the end.
    if (s == ']') seen = true;
    if (zPat == zPatEnd) return -1;
    c2 = likeRead(&zPat, zPatEnd);
  }
  while (c2 != ']') {
    if (c2 == '-' && havePrior && zPat < zPatEnd && *zPat != ']') {
      c2 = likeRead(&zPat, zPatEnd);
      if (s >= prior && s <= c2) seen = true;
      havePrior = false;  // "a-c-e": the second "-" is a member
    } else {
      if (s == c2) seen = true;
      prior = c2;
      havePrior = true;
    }
    if (zPat == zPatEnd) return -1;
    c2 = likeRead(&zPat, zPatEnd);
  }
  *pzPat = zPat;
  return seen != invert;
}

// Kinds of pattern items other than match-all.
enum { LIKE_ITEM_ONE, LIKE_ITEM_SET, LIKE_ITEM_LITERAL, LIKE_ITEM_EMPTY };

static int likeCompare(const uint8_t *zPat, const uint8_t *zPatEnd, const uint8_t *zStr,
                       const uint8_t *zStrEnd, const PatternInfo *pInfo, uint32_t esc) {
  const uint32_t matchAll = pInfo->matchAll;
  const uint32_t matchOne = pInfo->matchOne;
  const uint32_t matchSet = pInfo->matchSet;
  const bool noCase = pInfo->noCase != 0;

  // The backtracking point: the pattern behind the latest match-all, and the
  // string position its current attempt starts at. Invariant: the pattern
  // before starP matched the string before starS.
  const uint8_t *starP = nullptr;
  const uint8_t *starS = nullptr;
  // True while only match-one items follow the latest match-all.
  bool inStarRun = false;
  const uint8_t *p = zPat;
  const uint8_t *s = zStr;

  for (;;) {
    bool ok;
    if (p == zPatEnd) {
      ok = s == zStrEnd;
      if (ok) return 1;
    } else {
      uint32_t c = likeRead(&p, zPatEnd);
      if (c == matchAll) {
        starP = p;
        starS = s;
        inStarRun = true;
        continue;
      }
      int kind;
      if (c == matchOne) {
        kind = LIKE_ITEM_ONE;
      } else if (matchSet && c == matchSet) {
        kind = LIKE_ITEM_SET;
      } else if (esc && c == esc) {
        if (p == zPatEnd) {
          // An escape with nothing to escape matches nothing after a run of
          // wildcards, and the empty string anywhere else.
          if (inStarRun) return 0;
          kind = LIKE_ITEM_EMPTY;
        } else {
          c = likeRead(&p, zPatEnd);
          kind = (matchSet && c == matchSet) ? LIKE_ITEM_SET : LIKE_ITEM_LITERAL;
        }
      } else {
        kind = LIKE_ITEM_LITERAL;
      }
      if (kind != LIKE_ITEM_ONE) inStarRun = false;
      if (kind == LIKE_ITEM_EMPTY) continue;
      if (s == zStrEnd) {
        ok = false;
      } else {
        uint32_t sc = likeRead(&s, zStrEnd);
        if (kind == LIKE_ITEM_ONE) {
          ok = true;
        } else if (kind == LIKE_ITEM_LITERAL) {
          ok = noCase ? likeFold(c) == likeFold(sc) : c == sc;
        } else {
          int r = likeMatchSet(&p, zPatEnd, sc);
          if (r < 0) return 0;  // an unterminated set never matches
          ok = r != 0;
        }
      }
      if (ok) continue;
    }
    // Mismatch: the latest match-all takes one more character.
    if (!starP || starS == zStrEnd) return 0;
    likeRead(&starS, zStrEnd);
    s = starS;
    p = starP;
    inStarRun = true;
  }
}

int brimla3PatternCompareN(const uint8_t *zPattern, int nPattern, const uint8_t *zString,
                           int nString, const PatternInfo *pInfo, uint32_t esc) {
  return likeCompare(zPattern, zPattern + nPattern, zString, zString + nString, pInfo, esc);
}

int brimla3PatternCompare(const uint8_t *zPattern, const uint8_t *zString,
                          const PatternInfo *pInfo, uint32_t esc) {
  return brimla3PatternCompareN(zPattern, (int)strlen((const char *)zPattern), zString,
                                (int)strlen((const char *)zString), pInfo, esc);
}

// like(P, S [, E]) and glob(P, S): the pattern comes first, because
// "S LIKE P ESCAPE E" compiles into like(P, S, E).
void brimla3FuncLike(brimla3_context *ctx, int argc, brimla3_value **argv) {
  const uint8_t *zPattern = brimla3_value_text(argv[0]);
  const uint8_t *zString = brimla3_value_text(argv[1]);
  int nPattern = brimla3_value_bytes(argv[0]);
  if (nPattern > FUNC_LIKE_PATTERN_MAX) {
    brimla3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  uint32_t esc = 0;
  if (argc == 3) {
    const uint8_t *zEsc = brimla3_value_text(argv[2]);
    if (!zEsc) return;
    int nEsc = brimla3_value_bytes(argv[2]);
    if (brimla3Utf8CharLen((const char *)zEsc, nEsc) != 1) {
      brimla3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    esc = likeRead(&zEsc, zEsc + nEsc);
  }
  if (!zPattern || !zString) return;
  int nString = brimla3_value_bytes(argv[1]);
  const PatternInfo *pInfo = (const PatternInfo *)brimla3_user_data(ctx);
  brimla3_result_int(ctx, brimla3PatternCompareN(zPattern, nPattern, zString, nString, pInfo, esc));
}

int brimla3LikeFunctionInfo(const FunctionDef *pDef, int *pIsNocase, char *aWc) {
  if (!pDef || pDef->nArg != 2 || !(pDef->likeFlags & 1) || !pDef->pUserData) return 0;
  const PatternInfo *pInfo = (const PatternInfo *)pDef->pUserData;
  aWc[0] = (char)pInfo->matchAll;
  aWc[1] = (char)pInfo->matchOne;
  aWc[2] = (char)pInfo->matchSet;
  *pIsNocase = (pDef->likeFlags & 2) == 0;
  return 1;
}
