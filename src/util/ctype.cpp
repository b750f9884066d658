// ASCII case folding: the table and the folded comparisons.
#include "util/ctype.h"

// Folds ASCII case through a table built at compile time, whose entries are copied into the
// exported array that both comparisons index by unsigned byte.
static constexpr struct CtypeFoldTable {
  unsigned char a[256];
  constexpr CtypeFoldTable() : a() {
    // 'A' (65) maps to 97; bytes 128 to 255 stay as they are.
    for (int i = 0; i < 256; i++) a[i] = (unsigned char)((i >= 'A' && i <= 'Z') ? i + 32 : i);
  }
} ctypeFold;

const unsigned char brimla3UpperToLower[256] = {
#define CTYPE_ROW(i) ctypeFold.a[i], ctypeFold.a[i + 1], ctypeFold.a[i + 2], ctypeFold.a[i + 3], \
    ctypeFold.a[i + 4], ctypeFold.a[i + 5], ctypeFold.a[i + 6], ctypeFold.a[i + 7]
    CTYPE_ROW(0),   CTYPE_ROW(8),   CTYPE_ROW(16),  CTYPE_ROW(24),  CTYPE_ROW(32),  CTYPE_ROW(40),
    CTYPE_ROW(48),  CTYPE_ROW(56),  CTYPE_ROW(64),  CTYPE_ROW(72),  CTYPE_ROW(80),  CTYPE_ROW(88),
    CTYPE_ROW(96),  CTYPE_ROW(104), CTYPE_ROW(112), CTYPE_ROW(120), CTYPE_ROW(128), CTYPE_ROW(136),
    CTYPE_ROW(144), CTYPE_ROW(152), CTYPE_ROW(160), CTYPE_ROW(168), CTYPE_ROW(176), CTYPE_ROW(184),
    CTYPE_ROW(192), CTYPE_ROW(200), CTYPE_ROW(208), CTYPE_ROW(216), CTYPE_ROW(224), CTYPE_ROW(232),
    CTYPE_ROW(240), CTYPE_ROW(248),
#undef CTYPE_ROW
};

int brimla3StrICmp(const char *zLeft, const char *zRight) {
  if (!zLeft) return zRight ? -1 : 0;
  if (!zRight) return 1;
  const unsigned char *a = (const unsigned char *)zLeft;
  const unsigned char *b = (const unsigned char *)zRight;
  // Testing *a alone is enough: if b ends first, its 0 differs from any nonzero folded byte and
  // stops the loop.
  while (*a && brimla3UpperToLower[*a] == brimla3UpperToLower[*b]) {
    a++;
    b++;
  }
  // "abc" against "ABD" gives 99 - 100 = -1.
  return (int)brimla3UpperToLower[*a] - (int)brimla3UpperToLower[*b];
}

int brimla3StrNICmp(const char *zLeft, const char *zRight, int n) {
  // Null checks precede the length, so null against a string gives -1 even when n is 0.
  if (!zLeft) return zRight ? -1 : 0;
  if (!zRight) return 1;
  const unsigned char *a = (const unsigned char *)zLeft;
  const unsigned char *b = (const unsigned char *)zRight;
  while (n > 0 && *a && brimla3UpperToLower[*a] == brimla3UpperToLower[*b]) {
    a++;
    b++;
    n--;
  }
  // With n used up, a and b may point past the readable bytes, so neither is read.
  return n <= 0 ? 0 : (int)brimla3UpperToLower[*a] - (int)brimla3UpperToLower[*b];
}
