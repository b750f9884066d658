// Dot-commands: splitting a command line into words, matching the command by
// prefix, and the commands that change settings or list the schema. The dump
// and the import have files of their own.
//
// A command answers 0 when done, 1 when it failed (the input loop counts it
// as an error, so scripts with a failing step end with a non-zero status and
// stop under -bail) and 2 to leave the input loop.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

// Carries out one command line that starts with a dot: it changes a setting, lists part of the
// schema, or hands over to import, dump or another input file. shell_dot_command cuts the line
// into words in place and picks a branch by prefix; where a helper can fail, its 0 or 1 becomes
// the answer. Commands that use p->db call shell_open_database first. A name used in a query
// travels through the global shellStaticValue to the SQL function shellstatic(), and the global is
// set back to null afterwards. Words point into the caller's line, so settings that outlive the
// command are copied.
int shell_import(ShellState *p, const char *zFile, const char *zTable);
int shell_dump(ShellState *p, int nArg, char **azArg);

static const char kShellHelp[] =
    ".bail ON|OFF           Stop after hitting an error.  Default OFF\n"
    ".databases             List names and files of attached databases\n"
    ".dump ?TABLE? ...      Dump the database in an SQL text format\n"
    ".echo ON|OFF           Turn command echo on or off\n"
    ".exit                  Exit this program\n"
    ".explain ON|OFF        Turn output mode suitable for EXPLAIN on or off.\n"
    ".header(s) ON|OFF      Turn display of headers on or off\n"
    ".help                  Show this message\n"
    ".import FILE TABLE     Import data from FILE into TABLE\n"
    ".indices TABLE         Show names of all indices on TABLE\n"
    ".load FILE ?ENTRY?     Load an extension library\n"
    ".mode MODE ?TABLE?     Set output mode where MODE is one of:\n"
    "                         csv      Comma-separated values\n"
    "                         column   Left-aligned columns.  (See .width)\n"
    "                         html     HTML <table> code\n"
    "                         insert   SQL insert statements for TABLE\n"
    "                         line     One value per line\n"
    "                         list     Values delimited by .separator string\n"
    "                         tabs     Tab-separated values\n"
    "                         tcl      TCL list elements\n"
    ".nullvalue STRING      Print STRING in place of NULL values\n"
    ".output FILENAME       Send output to FILENAME\n"
    ".output stdout         Send output to the screen\n"
    ".prompt MAIN CONTINUE  Replace the standard prompts\n"
    ".quit                  Exit this program\n"
    ".read FILENAME         Execute SQL in FILENAME\n"
    ".schema ?TABLE?        Show the CREATE statements\n"
    ".separator STRING      Change separator used by output mode and .import\n"
    ".show                  Show the current values for various settings\n"
    ".tables ?PATTERN?      List names of tables matching a LIKE pattern\n"
    ".timeout MS            Try opening locked tables for MS milliseconds\n"
    ".width NUM NUM ...     Set column widths for \"column\" mode\n";

// Indexed by the MODE_ value in shellShow, so the order must match those constants, with MODE_CSV
// last.
static const char *const kModeNames[] = {"line", "column", "list", "semi",
                                         "html", "insert", "tcl",  "csv"};

// Decodes backslash escapes in place. The write index j never passes the read index i, because an
// escape is at least as long as the byte it yields. A backslash before any character without a
// meaning of its own yields that character.
void shell_unescape(char *z) {
  int j = 0;
  for (int i = 0; z[i]; i++, j++) {
    char c = z[i];
    if (c == '\\') {
      c = z[++i];
      if (c == 0) break;  // a backslash at the very end is dropped
      if (c == 'n') {
        c = '\n';
      } else if (c == 't') {
        c = '\t';
      } else if (c == 'r') {
        c = '\r';
      } else if (c >= '0' && c <= '7') {
        // Takes one to three octal digits: for \101, v goes 1, then 1*8+0 = 8, then 8*8+1 = 65,
        // the letter A.
        int v = c - '0';
        if (z[i + 1] >= '0' && z[i + 1] <= '7') {
          v = v * 8 + (z[++i] - '0');
          if (z[i + 1] >= '0' && z[i + 1] <= '7') v = v * 8 + (z[++i] - '0');
        }
        c = (char)(v & 0xff);
      }
    }
    z[j] = c;
  }
  z[j] = 0;
}

// Lowers the word in place, so the caller's text changes. Words other than "on" and "yes" go
// through atoi: "off" gives 0, but "2" gives 2, so the result is not limited to 0 and 1.
int shell_boolean(char *z) {
  for (int i = 0; z[i]; i++) z[i] = (char)tolower((unsigned char)z[i]);
  if (strcmp(z, "on") == 0 || strcmp(z, "yes") == 0) return 1;
  return atoi(z);
}

// Replaces the table name used by INSERT output; null clears it. The old name is freed before
// zName is read, so zName must not point at p->destTable. A name that is empty, starts with a
// digit or holds anything but letters, digits and '_' is put in single quotes.
void shell_set_table_name(ShellState *p, const char *zName) {
  free(p->destTable);
  p->destTable = nullptr;
  if (zName == nullptr) return;
  bool needQuote = !isalpha((unsigned char)zName[0]) && zName[0] != '_';
  int nQuote = 0;
  for (int i = 0; zName[i]; i++) {
    if (!isalnum((unsigned char)zName[i]) && zName[i] != '_') needQuote = true;
    if (zName[i] == '\'') nQuote++;
  }
  size_t n = strlen(zName);
  // Quoting needs two outer quotes, the terminator and one extra byte per inner quote: it's takes
  // 4 + 1 + 3 = 8 bytes.
  p->destTable = (char *)malloc(n + (needQuote ? nQuote + 3 : 1));
  if (!p->destTable) {
    fprintf(stderr, "Out of memory!\n");
    exit(1);
  }
  if (!needQuote) {
    memcpy(p->destTable, zName, n + 1);
    return;
  }
  char *d = p->destTable;
  *d++ = '\'';
  for (const char *s = zName; *s; s++) {
    if (*s == '\'') *d++ = '\'';
    *d++ = *s;
  }
  *d++ = '\'';
  *d = 0;
}

// Appends zAppend to zIn, wrapped in quote with inner quotes doubled when quote is not 0. zIn must
// be null or come from malloc, and it belongs to this function from the call on: it may move, and
// it is freed when memory runs out. Callers must go on with the returned pointer only, which is
// null on failure.
char *shell_append_text(char *zIn, const char *zAppend, char quote) {
  int nIn = zIn ? (int)strlen(zIn) : 0;
  int nAppend = (int)strlen(zAppend);
  int nNew = nIn + nAppend + 1;
  if (quote) {
    // Two bytes for the outer quotes, then one for each inner quote: appending a"b in double
    // quotes needs 3 + 1 + 2 + 1 = 7 bytes beyond zIn.
    nNew += 2;
    for (const char *s = zAppend; *s; s++) {
      if (*s == quote) nNew++;
    }
  }
  char *zOut = (char *)realloc(zIn, nNew);
  if (!zOut) {
    free(zIn);
    return nullptr;
  }
  char *d = &zOut[nIn];
  if (quote) {
    *d++ = quote;
    for (const char *s = zAppend; *s; s++) {
      if (*s == quote) *d++ = quote;
      *d++ = *s;
    }
    *d++ = quote;
    *d = 0;
  } else {
    memcpy(d, zAppend, nAppend + 1);
  }
  return zOut;
}

// Splits the line (after its leading ".") into at most 50 words, in place.
static int shellSplitWords(char *zLine, char **azArg) {
  int nArg = 0;
  // Index 0 holds the dot, which is not part of the first word.
  int i = 1;
  while (zLine[i] && nArg < 50) {
    while (isspace((unsigned char)zLine[i])) i++;
    if (zLine[i] == 0) break;
    if (zLine[i] == '\'' || zLine[i] == '"') {
      // The word ends at the next matching quote; a backslash does not hide it, since escapes are
      // decoded only after the cut. Single-quoted words are left undecoded, so backslashes in them
      // stay.
      char delim = zLine[i++];
      azArg[nArg++] = &zLine[i];
      while (zLine[i] && zLine[i] != delim) i++;
      if (zLine[i] == delim) zLine[i++] = 0;
      if (delim == '"') shell_unescape(azArg[nArg - 1]);
    } else {
      azArg[nArg++] = &zLine[i];
      while (zLine[i] && !isspace((unsigned char)zLine[i])) i++;
      // The terminator overwrites the space and i moves past it; at the end of the line there is
      // nothing to overwrite, and i must stay on the zero for the loop to stop.
      if (zLine[i]) zLine[i++] = 0;
      shell_unescape(azArg[nArg - 1]);
    }
  }
  return nArg;
}

// zDest must have room for 20 bytes: 19 of text and the terminator. Longer text is cut.
static void shellCut19(char *zDest, const char *zSrc) {
  snprintf(zDest, 20, "%.*s", 19, zSrc);
}

// Runs a listing query with a temporary copy of the state whose display
// settings differ, so the user's own settings stay untouched. A failing query
// is reported and fails the command (answers 1).
static int shellListingQuery(ShellState *p, const char *zSql, int mode, int header,
                             const int *widths, int nWidths) {
  // The copy is shallow: out and destTable are shared with p, so neither may be closed or freed
  // through data.
  ShellState data = *p;
  data.mode = mode;
  data.showHeader = header;
  data.rowCount = 0;
  if (widths) {
    // Clearing first leaves columns beyond nWidths at 0, which the column printer sizes by itself.
    // With null widths the user's own widths stay in the copy.
    memset(data.colWidth, 0, sizeof(data.colWidth));
    for (int i = 0; i < nWidths; i++) data.colWidth[i] = widths[i];
  }
  char *zErrMsg = nullptr;
  brimla3_exec(p->db, zSql, shell_row_callback, &data, &zErrMsg);
  if (!zErrMsg) return 0;
  fprintf(stderr, "Error: %s\n", zErrMsg);
  brimla3_free(zErrMsg);
  return 1;
}

// Only the value 1 switches on; any other value restores the saved settings, or does nothing if
// none are saved.
static void shellExplain(ShellState *p, int on) {
  if (on == 1) {
    // Saving only once keeps the user's settings when the command is given twice; a second save
    // would store the EXPLAIN layout over them.
    if (!p->explainSaved.valid) {
      p->explainSaved.valid = 1;
      p->explainSaved.mode = p->mode;
      p->explainSaved.showHeader = p->showHeader;
      memcpy(p->explainSaved.colWidth, p->colWidth, sizeof(p->colWidth));
    }
    p->mode = MODE_EXPLAIN;
    p->showHeader = 1;
    memset(p->colWidth, 0, sizeof(p->colWidth));
    static const int kExplainWidths[] = {4, 13, 4, 4, 4, 13, 2, 13};
    memcpy(p->colWidth, kExplainWidths, sizeof(kExplainWidths));
  } else if (p->explainSaved.valid) {
    p->mode = p->explainSaved.mode;
    p->showHeader = p->explainSaved.showHeader;
    memcpy(p->colWidth, p->explainSaved.colWidth, sizeof(p->colWidth));
    p->explainSaved.valid = 0;
  }
}

// Accepts any prefix of a mode name, and the first match in the chain wins: "l" is line and "lis"
// is list, "c" is column and "cs" is csv, "t" is tcl and "ta" is tabs. Reordering the tests
// changes what the short forms mean.
static int shellSetMode(ShellState *p, int nArg, char **azArg) {
  const char *z = azArg[1];
  size_t n = strlen(z);
  auto is = [&](const char *name) { return strncmp(z, name, n) == 0; };
  if (is("line") || is("lines")) {
    p->mode = MODE_LINE;
  } else if (is("column") || is("columns")) {
    p->mode = MODE_COLUMN;
  } else if (is("list")) {
    p->mode = MODE_LIST;
  } else if (is("html")) {
    p->mode = MODE_HTML;
  } else if (is("tcl")) {
    p->mode = MODE_TCL;
  } else if (is("csv")) {
    p->mode = MODE_CSV;
    // The separator is a shared setting, so this comma stays in force after a later switch to
    // another mode.
    strcpy(p->separator, ",");
  } else if (is("tabs")) {
    p->mode = MODE_LIST;
    strcpy(p->separator, "\t");
  } else if (is("insert")) {
    p->mode = MODE_INSERT;
    shell_set_table_name(p, nArg >= 3 ? azArg[2] : "table");
  } else {
    fprintf(stderr, "mode should be one of: column csv html insert line list tabs tcl\n");
    return 1;
  }
  return 0;
}

static int shellOutput(ShellState *p, const char *zFile) {
  // A stream other than stdout belongs to the shell and is closed before the next one opens, which
  // also flushes its pending output.
  if (p->out != stdout) fclose(p->out);
  if (strcmp(zFile, "stdout") == 0) {
    p->out = stdout;
    strcpy(p->outFile, "stdout");
    return 0;
  }
  p->out = fopen(zFile, "wb");
  if (p->out == nullptr) {
    fprintf(stderr, "can't write to \"%s\"\n", zFile);
    // p->out was closed above, so it must point to a live stream again before anything else
    // prints.
    p->out = stdout;
    return 1;
  }
  snprintf(p->outFile, sizeof(p->outFile), "%s", zFile);
  return 0;
}

// Runs the file through the input loop with the same ShellState. The stream is opened and closed
// here, so the loop must leave it open.
static int shellRead(ShellState *p, const char *zFile) {
  FILE *in = fopen(zFile, "rb");
  if (in == nullptr) {
    fprintf(stderr, "can't open \"%s\"\n", zFile);
    return 1;
  }
  shell_run_input(p, in);
  fclose(in);
  return 0;
}

// Without a name it lists the whole schema; with one it matches tbl_name, so indices of the table
// come along. Sorting by the second letter of type puts table (a) before view (i) before index
// (n), which lets the output be run from top to bottom.
static int shellSchema(ShellState *p, int nArg, char **azArg) {
  static const char kMasterSchema[] =
      "CREATE TABLE brimla_master (\n  type text,\n  name text,\n  tbl_name text,\n"
      "  rootpage integer,\n  sql text\n)";
  static const char kTempMasterSchema[] =
      "CREATE TEMP TABLE brimla_temp_master (\n  type text,\n  name text,\n  tbl_name text,\n"
      "  rootpage integer,\n  sql text\n)";
  shell_open_database(p);
  if (nArg < 2) {
    return shellListingQuery(
        p,
        "SELECT sql FROM "
        "  (SELECT * FROM brimla_master UNION ALL"
        "   SELECT * FROM brimla_temp_master) "
        "WHERE type!='meta' AND sql NOTNULL AND name NOT LIKE 'brimla_%'"
        "ORDER BY substr(type,2,1), name",
        MODE_SEMI, 0, nullptr, 0);
  }
  char *zTable = azArg[1];
  for (int i = 0; zTable[i]; i++) zTable[i] = (char)tolower((unsigned char)zTable[i]);
  // The two master tables get a fixed text instead of a query. The comparison is exact, which is
  // why the name was lowered first.
  const char *zFixed = nullptr;
  if (strcmp(zTable, "brimla_master") == 0) zFixed = kMasterSchema;
  if (strcmp(zTable, "brimla_temp_master") == 0) zFixed = kTempMasterSchema;
  if (zFixed) {
    // Prints the text as a one-column row through the normal callback, on a copy so that mode and
    // header of p survive. rowCount needs no reset, as MODE_SEMI uses it only to decide on the
    // header.
    ShellState data = *p;
    data.mode = MODE_SEMI;
    data.showHeader = 0;
    char *azVal[] = {(char *)zFixed};
    char *azCol[] = {(char *)"sql"};
    shell_row_callback(&data, 1, azVal, azCol);
    return 0;
  }
  // shellstatic() hands the name to the query as a value, so quotes in it cannot change the
  // statement. The pointer leads into the command line and must not stay set once the query is
  // done.
  shellStaticValue = zTable;
  int rc = shellListingQuery(
      p,
      "SELECT sql FROM "
      "  (SELECT * FROM brimla_master UNION ALL"
      "   SELECT * FROM brimla_temp_master) "
      "WHERE tbl_name LIKE shellstatic() AND type!='meta' AND sql NOTNULL "
      "ORDER BY substr(type,2,1), name",
      MODE_SEMI, 0, nullptr, 0);
  shellStaticValue = nullptr;
  return rc;
}

static void shellShow(ShellState *p) {
  FILE *out = p->out;
  // The format right-aligns a label in 9 columns and would cut a longer one.
  fprintf(out, "%9.9s: %s\n", "echo", p->echo ? "on" : "off");
  fprintf(out, "%9.9s: %s\n", "explain", p->explainSaved.valid ? "on" : "off");
  fprintf(out, "%9.9s: %s\n", "headers", p->showHeader ? "on" : "off");
  // Explain mode has no name of its own: it shows as the column layout it is.
  int mode = p->mode == MODE_EXPLAIN ? MODE_COLUMN : p->mode;
  // The range check keeps a mode outside the name table from indexing past it.
  fprintf(out, "%9.9s: %s\n", "mode", mode >= 0 && mode <= MODE_CSV ? kModeNames[mode] : "");
  fprintf(out, "%9.9s: ", "nullvalue");
  shell_print_escaped_string(out, p->nullValue);
  fputc('\n', out);
  fprintf(out, "%9.9s: %s\n", "output", p->outFile[0] ? p->outFile : "stdout");
  fprintf(out, "%9.9s: ", "separator");
  shell_print_escaped_string(out, p->separator);
  fputc('\n', out);
  fprintf(out, "%9.9s: ", "width");
  for (int i = 0; i < SHELL_MAX_WIDTHS && p->colWidth[i] != 0; i++) {
    fprintf(out, "%d ", p->colWidth[i]);
  }
  fputc('\n', out);
}

// Prints the names of tables and views in columns that read downwards. With an argument, a name
// matches if it contains the pattern anywhere, since '%' is added on both sides.
static int shellTables(ShellState *p, int nArg, char **azArg) {
  shell_open_database(p);
  char **azResult = nullptr;
  int nRow = 0;
  char *zErrMsg = nullptr;
  int rc;
  if (nArg == 1) {
    rc = brimla3_get_table(p->db,
                           "SELECT name FROM brimla_master "
                           "WHERE type IN ('table','view') AND name NOT LIKE 'brimla_%'"
                           "UNION ALL "
                           "SELECT name FROM brimla_temp_master "
                           "WHERE type IN ('table','view') "
                           "ORDER BY 1",
                           &azResult, &nRow, nullptr, &zErrMsg);
  } else {
    shellStaticValue = azArg[1];
    rc = brimla3_get_table(p->db,
                           "SELECT name FROM brimla_master "
                           "WHERE type IN ('table','view') AND name LIKE '%'||shellstatic()||'%' "
                           "UNION ALL "
                           "SELECT name FROM brimla_temp_master "
                           "WHERE type IN ('table','view') AND name LIKE '%'||shellstatic()||'%' "
                           "ORDER BY 1",
                           &azResult, &nRow, nullptr, &zErrMsg);
    shellStaticValue = nullptr;
  }
  if (zErrMsg) {
    fprintf(stderr, "Error: %s\n", zErrMsg);
    brimla3_free(zErrMsg);
  }
  if (rc != BRIMLA_OK) {
    brimla3_free_table(azResult);
    return 1;
  }
  // azResult[0] is the column name; the names follow it.
  int maxlen = 0;
  for (int i = 1; i <= nRow; i++) {
    int len = azResult[i] ? (int)strlen(azResult[i]) : 0;
    if (len > maxlen) maxlen = len;
  }
  // Each column takes the longest name plus two spaces out of 80. With 10 names of at most 18
  // bytes that is 80 / 20 = 4 columns and (10 + 3) / 4 = 3 rows. A name of 79 bytes or more would
  // give 0 columns, and the next line keeps that from becoming a division by zero.
  int nPrintCol = 80 / (maxlen + 2);
  if (nPrintCol < 1) nPrintCol = 1;
  int nPrintRow = (nRow + nPrintCol - 1) / nPrintCol;
  for (int i = 0; i < nPrintRow; i++) {
    // Stepping by nPrintRow walks across the columns: with 10 names in 3 rows, the first row shows
    // entries 1, 4, 7 and 10, the second 2, 5 and 8.
    for (int j = i + 1; j <= nRow; j += nPrintRow) {
      const char *zSp = j <= nPrintRow ? "" : "  ";
      printf("%s%-*s", zSp, maxlen, azResult[j] ? azResult[j] : "");
    }
    printf("\n");
  }
  brimla3_free_table(azResult);
  return 0;
}

static int shellUnknownCommand(const char *zCmd) {
  fprintf(stderr, "unknown command or invalid arguments:  \"%s\". Enter \".help\" for help\n",
          zCmd);
  return 1;
}

// zLine must start with the dot and be writable, as its words are cut and decoded in place. A line
// with no words counts as done.
int shell_dot_command(char *zLine, ShellState *p) {
  char *azArg[50];
  int nArg = shellSplitWords(zLine, azArg);
  if (nArg == 0) return 0;
  const char *w = azArg[0];
  size_t n = strlen(w);
  // True when the typed word is a prefix of name. An empty word, as from a pair of quotes, would
  // match every name; the test on c in each branch turns it away.
  auto is = [&](const char *name) { return strncmp(w, name, n) == 0; };
  char c = w[0];

  // The branches are tried in order, and length and argument tests settle shared prefixes: "d"
  // means dump because databases needs two letters, "e" with an argument is echo and without one
  // exit, "s" is schema, "se" separator and "sh" show. A known command with missing arguments
  // falls through to the unknown-command message.
  if (c == 'b' && n >= 2 && is("bail") && nArg >= 2) {
    bailOnError = shell_boolean(azArg[1]);
  } else if (c == 'd' && n >= 2 && is("databases")) {
    shell_open_database(p);
    static const int kWidths[] = {3, 15, 58};
    return shellListingQuery(p, "PRAGMA database_list; ", MODE_COLUMN, 1, kWidths, 3);
  } else if (c == 'd' && is("dump")) {
    return shell_dump(p, nArg, azArg);
  } else if (c == 'e' && is("echo") && nArg >= 2) {
    p->echo = shell_boolean(azArg[1]);
  } else if (c == 'e' && is("exit")) {
    return 2;
  } else if (c == 'e' && is("explain")) {
    // Without an argument the command switches EXPLAIN layout on.
    shellExplain(p, nArg >= 2 ? shell_boolean(azArg[1]) : 1);
  } else if (c == 'h' && (is("header") || is("headers")) && nArg >= 2) {
    p->showHeader = shell_boolean(azArg[1]);
  } else if (c == 'h' && is("help")) {
    fputs(kShellHelp, stderr);
  } else if (c == 'i' && is("import") && nArg >= 3) {
    return shell_import(p, azArg[1], azArg[2]);
  } else if (c == 'i' && is("indices") && nArg >= 2) {
    shell_open_database(p);
    shellStaticValue = azArg[1];
    int rc = shellListingQuery(p,
                               "SELECT name FROM brimla_master "
                               "WHERE type='index' AND tbl_name LIKE shellstatic() "
                               "UNION ALL "
                               "SELECT name FROM brimla_temp_master "
                               "WHERE type='index' AND tbl_name LIKE shellstatic() "
                               "ORDER BY 1",
                               MODE_LIST, 0, nullptr, 0);
    shellStaticValue = nullptr;
    return rc;
  } else if (c == 'l' && is("load") && nArg >= 2) {
    shell_open_database(p);
    char *zErrMsg = nullptr;
    int rc = brimla3_load_extension(p->db, azArg[1], nArg >= 3 ? azArg[2] : nullptr, &zErrMsg);
    if (rc != BRIMLA_OK) {
      // The extension loader may fail without a message of its own; the connection's last error is
      // shown then.
      fprintf(stderr, "%s\n", zErrMsg ? zErrMsg : brimla3_errmsg(p->db));
      brimla3_free(zErrMsg);
      return 1;
    }
  } else if (c == 'm' && is("mode") && nArg >= 2) {
    return shellSetMode(p, nArg, azArg);
  } else if (c == 'n' && is("nullvalue") && nArg == 2) {
    shellCut19(p->nullValue, azArg[1]);
  } else if (c == 'o' && is("output") && nArg == 2) {
    return shellOutput(p, azArg[1]);
  } else if (c == 'p' && is("prompt") && (nArg == 2 || nArg == 3)) {
    shellCut19(mainPrompt, azArg[1]);
    // With one argument only the main prompt changes and the continuation prompt is kept.
    if (nArg == 3) shellCut19(continuePrompt, azArg[2]);
  } else if (c == 'q' && is("quit")) {
    return 2;
  } else if (c == 'r' && is("read") && nArg == 2) {
    return shellRead(p, azArg[1]);
  } else if (c == 's' && is("schema")) {
    return shellSchema(p, nArg, azArg);
  } else if (c == 's' && is("separator") && nArg == 2) {
    shellCut19(p->separator, azArg[1]);
  } else if (c == 's' && is("show")) {
    shellShow(p);
  } else if (c == 't' && n >= 2 && is("tables")) {
    return shellTables(p, nArg, azArg);
  } else if (c == 't' && n >= 5 && is("timeout") && nArg >= 2) {
    shell_open_database(p);
    brimla3_busy_timeout(p->db, atoi(azArg[1]));
  } else if (c == 'w' && is("width")) {
    // Word j sets column j - 1, since word 0 is the command. Columns not named keep their earlier
    // width, and 0 returns a column to automatic sizing.
    for (int j = 1; j < nArg && j < SHELL_MAX_WIDTHS; j++) p->colWidth[j - 1] = atoi(azArg[j]);
  } else {
    return shellUnknownCommand(w);
  }
  return 0;
}
