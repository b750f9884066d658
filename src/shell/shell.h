// The shell's state and the routines its parts share.
//
// The shell is an ordinary client of the library: it reaches the database only
// through include/brimla3.h. It is single-threaded; ShellState is owned by
// shell_main for the whole run and passed by pointer everywhere else.
#pragma once

#include <cstdio>
#include "brimla3.h"

// Display modes (numbers are shown nowhere but kept stable; 8 is unused).
enum ShellMode {
  MODE_LINE = 0,
  MODE_COLUMN = 1,
  MODE_LIST = 2,
  MODE_SEMI = 3,
  MODE_HTML = 4,
  MODE_INSERT = 5,
  MODE_TCL = 6,
  MODE_CSV = 7,
  MODE_EXPLAIN = 9,
};

constexpr int SHELL_MAX_WIDTHS = 100;  // entries of colWidth / actualWidth

struct ShellExplainSaved {
  int valid;                        // 1 while explain mode holds saved settings
  int mode;                         // mode before explain mode
  int showHeader;                   // header setting before explain mode
  int colWidth[SHELL_MAX_WIDTHS];   // widths before explain mode
};

struct ShellState {
  brimla3 *db;                      // open database; null until opened
  int echo;                         // print each input line before processing it
  int rowCount;                     // display-callback calls since the last reset
  FILE *out;                        // where results go
  int mode;                         // a ShellMode
  int writableSchemaOn;             // .dump has switched writable_schema on
  int dumpFailed;                   // .dump could not read something
  int showHeader;                   // print column names
  char *destTable;                  // insert-mode table name, quoted when needed
  char separator[20];               // field separator, at most 19 characters
  int colWidth[SHELL_MAX_WIDTHS];   // widths from .width; 0 = automatic
  int actualWidth[SHELL_MAX_WIDTHS];  // widths chosen for the current result
  char nullValue[20];               // text shown for NULL, at most 19 characters
  ShellExplainSaved explainSaved;   // settings saved by .explain
  char outFile[260];                // name of the output file; empty = stdout
  const char *dbFilename;           // database file name
};

// Process-wide shell settings.
extern const char *programName;
extern char mainPrompt[20];
extern char continuePrompt[20];
extern int bailOnError;
extern int interactive;
extern brimla3 *shellConnection;
extern const char *shellStaticValue;

// Start-up and input loop.
int shell_main(int argc, char **argv);
void shell_state_init(ShellState *p);
int shell_run_input(ShellState *p, FILE *in);
char *shell_read_line(const char *zPrompt, FILE *in);
int shell_text_is_blank(const char *z);
void shell_open_database(ShellState *p);

// Display (row callback for brimla3_exec and the quoting routines).
int shell_row_callback(void *pArg, int nArg, char **azArg, char **azCol);
void shell_print_sql_string(FILE *out, const char *z);
void shell_print_escaped_string(FILE *out, const char *z);
void shell_print_csv_field(ShellState *p, const char *z, int separatorFollows);
int shell_text_is_number(const char *z, int *pIsReal);

// Dot-commands: 0 done, 1 failed (counts as an error), 2 leave the input loop.
int shell_dot_command(char *zLine, ShellState *p);
void shell_unescape(char *z);
int shell_boolean(char *z);
void shell_set_table_name(ShellState *p, const char *zName);
char *shell_append_text(char *zIn, const char *zAppend, char quote);

// Dump.
int shell_dump_table_rows(FILE *out, brimla3 *db, const char *zQuery);
int shell_dump_schema_query(ShellState *p, const char *zQuery, char **pzErrMsg);
int shell_dump_callback(void *pArg, int nArg, char **azArg, char **azCol);
