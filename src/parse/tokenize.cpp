// The tokenizer and the keyword lookup.
//
// brimla3NextToken measures one token of zero-terminated text and classifies
// it; it never copies or allocates, and never reads past the terminating
// zero (every look-ahead stops at it). The keyword table is generated at
// build time by tools/mkkeywords.py from keywords.txt.
#include <cstdint>

#include "parse/parse.h"
#include "util/ctype.h"

#include "parse/keyword_table.h"

// Identifier characters among the bytes 0x20..0x7F: letters, digits, '_'
// and '$'. Bytes from 0x80 up are identifier characters by rule.
const unsigned char brimla3IdCharTable[96] = {
    // x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 xA xB xC xD xE xF
    0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 2x  ($)
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,  // 3x  (digits)
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,  // 5x  (_)
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  // 7x
};

int brimla3KeywordLookup(const char *z, int n) {
  if (n < 2 || n > 255) return TK_IDENT;
  const unsigned char *zw = (const unsigned char *)z;
  int h = ((brimla3UpperToLower[zw[0]] * 4) ^ (brimla3UpperToLower[zw[n - 1]] * 3) ^ n) %
          KEYWORD_BUCKETS;
  for (int i = kKeywordBucket[h]; i > 0; i = kKeywordNext[i - 1]) {
    if (kKeywordLength[i - 1] != n) continue;
    const char *zk = &kKeywordText[kKeywordOffset[i - 1]];
    int j = 0;
    // Keyword text is upper case; fold both sides to lower case.
    while (j < n && brimla3UpperToLower[(unsigned char)zk[j]] == brimla3UpperToLower[zw[j]]) j++;
    if (j == n) return kKeywordClass[i - 1];
  }
  return TK_IDENT;
}

// Parameter names: `$`, `:`, `@` or a `#` not followed by a digit, then
// identifier characters and `::` pairs, and after at least one identifier
// character an optional `(...)` suffix.
static int tokenizeParameter(const unsigned char *z, int *pClass) {
  int nId = 0;
  int i = 1;
  *pClass = TK_PARAMETER;
  for (;;) {
    unsigned char c = z[i];
    if (c == 0) break;
    if (brimla3IsIdChar(c)) {
      nId++;
      i++;
    } else if (c == '(' && nId > 0) {
      i++;
      while (z[i] != 0 && !brimla3Isspace(z[i]) && z[i] != ')') i++;
      if (z[i] == ')') {
        i++;
      } else {
        *pClass = TK_BAD_TOKEN;
      }
      break;
    } else if (c == ':' && z[i + 1] == ':') {
      i += 2;
    } else {
      break;
    }
  }
  if (nId == 0) *pClass = TK_BAD_TOKEN;
  return i;
}

static int tokenizeNumber(const unsigned char *z, int *pClass) {
  int i = 0;
  *pClass = TK_INTEGER_LIT;
  while (brimla3Isdigit(z[i])) i++;
  if (z[i] == '.') {
    i++;
    while (brimla3Isdigit(z[i])) i++;
    *pClass = TK_FLOAT_LIT;
  }
  if ((z[i] == 'e' || z[i] == 'E') &&
      (brimla3Isdigit(z[i + 1]) ||
       ((z[i + 1] == '+' || z[i + 1] == '-') && brimla3Isdigit(z[i + 2])))) {
    i += 2;
    while (brimla3Isdigit(z[i])) i++;
    *pClass = TK_FLOAT_LIT;
  }
  // Identifier characters glued to a number make the whole run bad ("12abc").
  while (z[i] != 0 && brimla3IsIdChar(z[i])) {
    *pClass = TK_BAD_TOKEN;
    i++;
  }
  return i;
}

int brimla3NextToken(const unsigned char *z, int *pClass) {
  int i;
  unsigned char c;
  switch (z[0]) {
    case ' ': case '\t': case '\n': case '\f': case '\r':
      for (i = 1; z[i] != 0 && brimla3Isspace(z[i]); i++) {
      }
      *pClass = TK_WHITESPACE;
      return i;
    case '-':
      if (z[1] == '-') {
        for (i = 2; z[i] != 0 && z[i] != '\n'; i++) {
        }
        *pClass = TK_COMMENT;
        return i;
      }
      *pClass = TK_MINUS;
      return 1;
    case '(': *pClass = TK_LPAREN; return 1;
    case ')': *pClass = TK_RPAREN; return 1;
    case ';': *pClass = TK_SEMICOLON; return 1;
    case '+': *pClass = TK_PLUS; return 1;
    case '*': *pClass = TK_STAR; return 1;
    case '%': *pClass = TK_PERCENT; return 1;
    case ',': *pClass = TK_COMMA; return 1;
    case '&': *pClass = TK_BIT_AND; return 1;
    case '~': *pClass = TK_TILDE; return 1;
    case '/':
      if (z[1] != '*' || z[2] == 0) {
        *pClass = TK_SLASH;
        return 1;
      }
      // The scan for the closing "*/" starts at the third byte, so "/*/"
      // does not close itself; an unclosed comment runs to the end.
      for (i = 2; z[i] != 0 && !(z[i] == '*' && z[i + 1] == '/'); i++) {
      }
      if (z[i] != 0) i += 2;
      *pClass = TK_COMMENT;
      return i;
    case '=':
      *pClass = TK_EQ;
      return z[1] == '=' ? 2 : 1;
    case '<':
      if (z[1] == '=') { *pClass = TK_LE; return 2; }
      if (z[1] == '>') { *pClass = TK_NE; return 2; }
      if (z[1] == '<') { *pClass = TK_SHL; return 2; }
      *pClass = TK_LT;
      return 1;
    case '>':
      if (z[1] == '=') { *pClass = TK_GE; return 2; }
      if (z[1] == '>') { *pClass = TK_SHR; return 2; }
      *pClass = TK_GT;
      return 1;
    case '!':
      if (z[1] == '=') {
        *pClass = TK_NE;
        return 2;
      }
      *pClass = TK_BAD_TOKEN;
      return z[1] == 0 ? 1 : 2;
    case '|':
      if (z[1] == '|') {
        *pClass = TK_CONCAT;
        return 2;
      }
      *pClass = TK_BIT_OR;
      return 1;
    case '\'': case '"': case '`': {
      unsigned char quote = z[0];
      // A doubled quote inside stands for one and does not close.
      for (i = 1; (c = z[i]) != 0; i++) {
        if (c == quote) {
          if (z[i + 1] == quote) {
            i++;
          } else {
            break;
          }
        }
      }
      if (c != 0) {
        *pClass = TK_STRING_LIT;
        return i + 1;
      }
      *pClass = TK_BAD_TOKEN;
      return i;
    }
    case '.':
      if (!brimla3Isdigit(z[1])) {
        *pClass = TK_DOT;
        return 1;
      }
      return tokenizeNumber(z, pClass);
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return tokenizeNumber(z, pClass);
    case '[':
      for (i = 1; z[i] != 0 && z[i] != ']'; i++) {
      }
      if (z[i] == ']') {
        *pClass = TK_IDENT;
        return i + 1;
      }
      *pClass = TK_BAD_TOKEN;
      return i;
    case '?':
      for (i = 1; brimla3Isdigit(z[i]); i++) {
      }
      *pClass = TK_PARAMETER;
      return i;
    case '#':
      if (brimla3Isdigit(z[1])) {
        for (i = 1; brimla3Isdigit(z[i]); i++) {
        }
        *pClass = TK_REGISTER_REF;
        return i;
      }
      return tokenizeParameter(z, pClass);
    case '$': case ':': case '@':
      return tokenizeParameter(z, pClass);
    case 'x': case 'X':
      if (z[1] == '\'') {
        *pClass = TK_BLOB_LIT;
        for (i = 2; (c = z[i]) != 0 && c != '\''; i++) {
          if (!brimla3Isxdigit(c)) *pClass = TK_BAD_TOKEN;
        }
        if (c == 0 || (i - 2) % 2 != 0) *pClass = TK_BAD_TOKEN;
        if (c != 0) i++;
        return i;
      }
      [[fallthrough]];
    default:
      if (!brimla3IsIdChar(z[0])) {
        *pClass = TK_BAD_TOKEN;
        return 1;
      }
      for (i = 1; z[i] != 0 && brimla3IsIdChar(z[i]); i++) {
      }
      *pClass = brimla3KeywordLookup((const char *)z, i);
      return i;
  }
}
