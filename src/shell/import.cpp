// .import FILE TABLE: loads delimited text into an existing table, one row per
// line, inside one transaction that is rolled back when any line is bad.
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

// Splits one line in place at every occurrence of the separator text, up to
// nCol fields; answers the number of fields found (separators + 1), which may
// exceed nCol.
static int shellSplitFields(char *zLine, const char *zSep, int nCol, char **azCol) {
  int nSep = (int)strlen(zSep);
  int i = 0;
  azCol[0] = zLine;
  char *z = zLine;
  // shell_read_line strips the newline but leaves the carriage return of a CRLF ending; stopping
  // there keeps it out of the last field.
  for (; *z && *z != '\n' && *z != '\r'; z++) {
    if (*z == zSep[0] && strncmp(z, zSep, nSep) == 0) {
      *z = 0;
      i++;
      // Past nCol, separators are counted but not stored, so azCol is not overrun: with nCol 2,
      // "a|b|c" stores "a" and "b" and returns 3.
      if (i < nCol) {
        azCol[i] = z + nSep;
        // The loop's own z++ supplies the last step past a longer separator.
        z += nSep - 1;
      }
    }
  }
  *z = 0;
  return i + 1;
}

int shell_import(ShellState *p, const char *zFile, const char *zTable) {
  shell_open_database(p);
  if (p->separator[0] == 0) {
    fprintf(stderr, "non-null separator required for import\n");
    return 1;
  }
  // This query is prepared but never stepped; it serves to check the table and to get its column
  // count.
  char *zSql = brimla3_mprintf("SELECT * FROM '%q'", zTable);
  if (zSql == nullptr) return 1;
  int nByte = (int)strlen(zSql);
  brimla3_stmt *pStmt = nullptr;
  int rc = brimla3_prepare(p->db, zSql, -1, &pStmt, nullptr);
  brimla3_free(zSql);
  if (rc != BRIMLA_OK) fprintf(stderr, "Error: %s\n", brimla3_errmsg(p->db));
  int nCol = rc == BRIMLA_OK ? brimla3_column_count(pStmt) : 0;
  brimla3_finalize(pStmt);
  pStmt = nullptr;
  if (nCol == 0) return 1;

  // The INSERT head is 7 bytes longer than the SELECT text, within the 20 allowed; the other
  // placeholders, the closing parenthesis and the terminator take 2 * nCol.
  char *zInsert = (char *)malloc(nByte + 20 + nCol * 2);
  if (zInsert == nullptr) return 1;
  brimla3_snprintf(nByte + 20, zInsert, "INSERT INTO '%q' VALUES(?", zTable);
  int j = (int)strlen(zInsert);
  for (int i = 1; i < nCol; i++) {
    zInsert[j++] = ',';
    zInsert[j++] = '?';
  }
  zInsert[j++] = ')';
  zInsert[j] = 0;
  rc = brimla3_prepare(p->db, zInsert, -1, &pStmt, nullptr);
  free(zInsert);
  if (rc != BRIMLA_OK) {
    fprintf(stderr, "Error: %s\n", brimla3_errmsg(p->db));
    brimla3_finalize(pStmt);
    return 1;
  }

  FILE *in = fopen(zFile, "rb");
  if (in == nullptr) {
    fprintf(stderr, "cannot open file: %s\n", zFile);
    brimla3_finalize(pStmt);
    return 1;
  }
  char **azCol = (char **)malloc(sizeof(azCol[0]) * (nCol + 1));
  if (azCol == nullptr) {
    fclose(in);
    brimla3_finalize(pStmt);
    return 1;
  }
  // Earlier failures return with no transaction open; from here every exit from the loop reaches
  // the zCommit statement below.
  brimla3_exec(p->db, "BEGIN", nullptr, nullptr, nullptr);
  const char *zCommit = "COMMIT";
  int lineno = 0;
  char *zLine;
  while ((zLine = shell_read_line(nullptr, in)) != nullptr) {
    lineno++;
    int nField = shellSplitFields(zLine, p->separator, nCol, azCol);
    if (nField != nCol) {
      fprintf(stderr, "%s line %d: expected %d columns of data but found %d\n", zFile, lineno,
              nCol, nField);
      zCommit = "ROLLBACK";
      free(zLine);
      break;
    }
    // The bound pointers lead into zLine, so the line must outlive both the step and the reset.
    for (int i = 0; i < nCol; i++) brimla3_bind_text(pStmt, i + 1, azCol[i], -1, BRIMLA_STATIC);
    brimla3_step(pStmt);
    // The step's result is dropped; the code from the reset decides whether the import goes on.
    rc = brimla3_reset(pStmt);
    free(zLine);
    if (rc != BRIMLA_OK) {
      fprintf(stderr, "Error: %s\n", brimla3_errmsg(p->db));
      zCommit = "ROLLBACK";
      break;
    }
  }
  free(azCol);
  fclose(in);
  brimla3_finalize(pStmt);
  brimla3_exec(p->db, zCommit, nullptr, nullptr, nullptr);
  return strcmp(zCommit, "COMMIT") == 0 ? 0 : 1;
}
