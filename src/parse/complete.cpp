// brimla3_complete: does a text end with a complete SQL statement?
//
// One pass with a 7-state machine over lexical items reduced to 8 classes.
// Inside CREATE [TEMP] TRIGGER (optionally after EXPLAIN) semicolons do not
// end the statement; only ";", END and ";" with nothing but white space and
// comments between them do.
#include <cstdint>

#include "brimla3.h"
#include "parse/parse.h"
#include "util/ctype.h"
#include "util/utf.h"

namespace {

enum : uint8_t {
  CC_SEMI = 0,
  CC_SPACE = 1,
  CC_OTHER = 2,
  CC_EXPLAIN = 3,
  CC_CREATE = 4,
  CC_TEMP = 5,
  CC_TRIGGER = 6,
  CC_END = 7,
};

enum : uint8_t {
  CS_START = 0,
  CS_NORMAL = 1,
  CS_AFTER_EXPLAIN = 2,
  CS_AFTER_CREATE = 3,
  CS_IN_TRIGGER = 4,
  CS_TRIGGER_SEMI = 5,
  CS_TRIGGER_END = 6,
};

// Next state, by state and input class.
constexpr uint8_t kCompleteTransition[7][8] = {
    //  ;  sp oth EXP CRE TMP TRG END
    {0, 0, 1, 2, 3, 1, 1, 1},  // START
    {0, 1, 1, 1, 1, 1, 1, 1},  // NORMAL
    {0, 2, 1, 1, 3, 1, 1, 1},  // AFTER_EXPLAIN
    {0, 3, 1, 1, 1, 3, 4, 1},  // AFTER_CREATE
    {5, 4, 4, 4, 4, 4, 4, 4},  // IN_TRIGGER
    {5, 5, 4, 4, 4, 4, 4, 6},  // TRIGGER_SEMI
    {0, 6, 4, 4, 4, 4, 4, 4},  // TRIGGER_END
};

bool completeWordIs(const char *z, int n, const char *zWord) {
  int i = 0;
  for (; i < n && zWord[i]; i++) {
    if (brimla3UpperToLower[(unsigned char)z[i]] != brimla3UpperToLower[(unsigned char)zWord[i]]) {
      return false;
    }
  }
  return i == n && zWord[i] == 0;
}

uint8_t completeWordClass(const char *z, int n) {
  if (completeWordIs(z, n, "explain")) return CC_EXPLAIN;
  if (completeWordIs(z, n, "create")) return CC_CREATE;
  if (completeWordIs(z, n, "temp") || completeWordIs(z, n, "temporary")) return CC_TEMP;
  if (completeWordIs(z, n, "trigger")) return CC_TRIGGER;
  if (completeWordIs(z, n, "end")) return CC_END;
  return CC_OTHER;
}

}  // namespace

int brimla3_complete(const char *zSql) {
  uint8_t state = CS_START;
  const char *z = zSql;
  while (*z) {
    uint8_t cls;
    switch (*z) {
      case ';':
        cls = CC_SEMI;
        break;
      case ' ': case '\t': case '\n': case '\f': case '\r':
        cls = CC_SPACE;
        break;
      case '/':
        if (z[1] != '*') {
          cls = CC_OTHER;
          break;
        }
        z += 2;
        while (z[0] && !(z[0] == '*' && z[1] == '/')) z++;
        if (z[0] == 0) return 0;
        z++;  // at the '/', stepped over below
        cls = CC_SPACE;
        break;
      case '-':
        if (z[1] != '-') {
          cls = CC_OTHER;
          break;
        }
        while (*z && *z != '\n') z++;
        if (*z == 0) return state == CS_START;
        cls = CC_SPACE;
        break;
      case '[':
        z++;
        while (*z && *z != ']') z++;
        if (*z == 0) return 0;
        cls = CC_OTHER;
        break;
      case '`': case '"': case '\'': {
        char quote = *z;
        z++;
        while (*z && *z != quote) z++;
        if (*z == 0) return 0;
        cls = CC_OTHER;
        break;
      }
      default:
        if (brimla3IsIdChar((unsigned char)*z)) {
          int n = 1;
          while (brimla3IsIdChar((unsigned char)z[n])) n++;
          cls = completeWordClass(z, n);
          z += n - 1;
        } else {
          cls = CC_OTHER;
        }
        break;
    }
    state = kCompleteTransition[state][cls];
    z++;
  }
  return state == CS_START;
}

int brimla3_complete16(const void *zSql) {
  const uint16_t probe = 1;
  int bigEndian = *(const uint8_t *)&probe == 0;
  int nByte = brimla3Utf16ByteLen(zSql, -1, -1, bigEndian);
  char *z8 = (char *)brimla3_malloc(brimla3Utf16ToUtf8MaxBytes(nByte));
  if (!z8) return BRIMLA_NOMEM;
  brimla3Utf16ToUtf8(zSql, nByte, z8, bigEndian ? BRIMLA_UTF16BE : BRIMLA_UTF16LE);
  int rc = brimla3_complete(z8);
  brimla3_free(z8);
  return rc;
}
