// Generated CREATE TABLE text: the stored definition of a table made by
// CREATE TABLE ... AS SELECT, with identifiers quoted where needed.
#include <cstring>

#include "compile/build.h"
#include "parse/parse.h"
#include "parse/tokens.h"
#include "util/mem.h"

// Below this many characters of names and types the columns share one line.
static constexpr int kOneLineLimit = 50;

// True when z must be quoted to read back as the same identifier.
static bool identNeedsQuotes(const char *z) {
  int n = 0;
  for (; z[n]; n++) {
    unsigned char c = (unsigned char)z[n];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9') || c == '_';
    // Bytes of 0x80 and above fail this test too, so a name with any non-ASCII character is
    // quoted.
    if (!plain) return true;
  }
  if (n == 0) return true;
  if (z[0] >= '0' && z[0] <= '9') return true;
  // A name spelled like a keyword is plain by its characters but would not read back as an
  // identifier.
  return brimla3KeywordLookup(z, n) != TK_IDENT;
}

// An upper bound for brimla3QuoteIdent: the two outer quotes are counted even when the name needs
// none. For a"b it gives 3 + 1 + 2 = 6, the length of "a""b".
int brimla3QuoteIdentLength(const char *z) {
  int n = 0;
  for (; *z; z++, n++) {
    if (*z == '"') n++;
  }
  return n + 2;
}

// Writes no terminating NUL and checks no bounds; the caller provides the room and advances by the
// returned count.
int brimla3QuoteIdent(char *pOut, const char *z) {
  if (!identNeedsQuotes(z)) {
    int n = (int)strlen(z);
    memcpy(pOut, z, (size_t)n);
    return n;
  }
  int i = 0;
  pOut[i++] = '"';
  for (; *z; z++) {
    if (*z == '"') pOut[i++] = '"';
    pOut[i++] = *z;
  }
  pOut[i++] = '"';
  return i;
}

// Measures first, then writes unchecked, so whatever the second pass emits must be covered by n.
// Returns nullptr when the allocation fails.
char *brimla3CreateTableText(Connection *db, TableDef *pTab, int isTemp) {
  int n = 0;
  for (int i = 0; i < pTab->nCol; i++) {
    const ColumnDef *pCol = &pTab->aCol[i];
    n += brimla3QuoteIdentLength(pCol->zName);
    if (pCol->zType) n += (int)strlen(pCol->zType) + 1;
  }
  n += brimla3QuoteIdentLength(pTab->zName);
  const bool multiLine = n >= kOneLineLimit;
  const char *zSep = multiLine ? ",\n  " : ",";
  const char *zFirst = multiLine ? "\n  " : "";
  const char *zEnd = multiLine ? "\n)" : ")";
  const char *zHead = isTemp ? "CREATE TEMP TABLE " : "CREATE TABLE ";
  // Six per column covers the longest separator, four characters; the 35 covers the parentheses,
  // the last newline and the NUL.
  n += 35 + 6 * pTab->nCol + (int)strlen(zHead);
  char *zStmt = (char *)brimla3DbMallocRaw(db, n);
  if (zStmt == nullptr) return nullptr;
  int k = (int)strlen(zHead);
  memcpy(zStmt, zHead, (size_t)k);
  k += brimla3QuoteIdent(&zStmt[k], pTab->zName);
  zStmt[k++] = '(';
  for (int i = 0; i < pTab->nCol; i++) {
    const ColumnDef *pCol = &pTab->aCol[i];
    const char *zLead = i == 0 ? zFirst : zSep;
    int nLead = (int)strlen(zLead);
    memcpy(&zStmt[k], zLead, (size_t)nLead);
    k += nLead;
    k += brimla3QuoteIdent(&zStmt[k], pCol->zName);
    if (pCol->zType) {
      zStmt[k++] = ' ';
      int nType = (int)strlen(pCol->zType);
      memcpy(&zStmt[k], pCol->zType, (size_t)nType);
      k += nType;
    }
  }
  int nEnd = (int)strlen(zEnd);
  // The extra byte copies the NUL, the only one that ends the text.
  memcpy(&zStmt[k], zEnd, (size_t)nEnd + 1);
  return zStmt;
}
