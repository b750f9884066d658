// The input loop: reads lines, tells dot-commands from SQL, gathers SQL lines
// until the completeness test accepts them, runs each complete text and
// reports errors with the line number where the statement began.
//
// Interactive input on a terminal is read with libedit when it is available
// (history in $HOME/.brimla_history); any other input is read with fgets.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "shell/shell.h"

#if BRIMLA_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

int shell_text_is_blank(const char *z) {
  while (*z) {
    if (isspace((unsigned char)*z)) {
      z++;
    } else if (z[0] == '/' && z[1] == '*') {
      const char *end = strstr(z + 2, "*/");
      if (!end) return 0;
      z = end + 2;
    } else if (z[0] == '-' && z[1] == '-') {
      const char *nl = strchr(z, '\n');
      if (!nl) return 1;
      z = nl + 1;
    } else {
      return 0;
    }
  }
  return 1;
}

char *shell_read_line(const char *zPrompt, FILE *in) {
  if (zPrompt && *zPrompt) {
    fputs(zPrompt, stdout);
    fflush(stdout);
  }
  int nAlloc = 100;
  int n = 0;
  char *zLine = (char *)malloc(nAlloc);
  if (!zLine) return nullptr;
  for (;;) {
    if (nAlloc - n < 100) {
      nAlloc = (nAlloc + 50) * 2;
      char *zNew = (char *)realloc(zLine, nAlloc);
      if (!zNew) {
        free(zLine);
        return nullptr;
      }
      zLine = zNew;
    }
    if (fgets(&zLine[n], nAlloc - n, in) == nullptr) {
      if (n == 0) {
        free(zLine);
        return nullptr;
      }
      zLine[n] = 0;
      break;
    }
    n += (int)strlen(&zLine[n]);
    if (n > 0 && zLine[n - 1] == '\n') {
      zLine[--n] = 0;
      break;
    }
  }
  char *zShrunk = (char *)realloc(zLine, n + 1);
  return zShrunk ? zShrunk : zLine;
}

#if BRIMLA_HAVE_LIBEDIT
// Line editing is used only when a person is at a terminal; the history file
// lives in the home directory.
static char shellHistoryFile[4096];
static bool shellUseLineEditing = false;

static void shellLineEditingBegin() {
  static bool started = false;
  if (started) return;
  started = true;
  shellUseLineEditing = isatty(0) && isatty(1);
  if (!shellUseLineEditing) return;
  using_history();
  const char *zHome = getenv("HOME");
  if (zHome && *zHome) {
    snprintf(shellHistoryFile, sizeof(shellHistoryFile), "%s/.brimla_history", zHome);
    read_history(shellHistoryFile);
  }
}

static void shellLineEditingSave(const char *zLine) {
  if (!*zLine) return;
  add_history(zLine);
  if (shellHistoryFile[0]) write_history(shellHistoryFile);
}
#endif

// One line of interactive input, with the prompt.
static char *shellReadInteractive(const char *zPrompt) {
#if BRIMLA_HAVE_LIBEDIT
  shellLineEditingBegin();
  if (shellUseLineEditing) {
    char *zLine = readline(zPrompt);
    if (zLine) shellLineEditingSave(zLine);
    return zLine;
  }
#endif
  return shell_read_line(zPrompt, stdin);
}

// True when the line, less leading white space, is "/" or "go" (any case)
// followed only by blanks and comments: such a line ends a statement like ";".
static bool shellIsTerminatorLine(const char *zLine) {
  while (isspace((unsigned char)*zLine)) zLine++;
  if (zLine[0] == '/' && shell_text_is_blank(&zLine[1])) return true;
  if (tolower((unsigned char)zLine[0]) == 'g' && tolower((unsigned char)zLine[1]) == 'o' &&
      shell_text_is_blank(&zLine[2])) {
    return true;
  }
  return false;
}

static bool shellIsAllSpace(const char *z) {
  while (*z) {
    if (!isspace((unsigned char)*z)) return false;
    z++;
  }
  return true;
}

static void shellOutOfMemory() {
  fprintf(stderr, "%s: out of memory!\n", programName);
  exit(1);
}

// Runs one complete statement text; answers 1 when it failed.
static int shellRunSql(ShellState *p, FILE *in, const char *zSql, int startline) {
  p->rowCount = 0;
  shell_open_database(p);
  char *zErrMsg = nullptr;
  int rc = brimla3_exec(p->db, zSql, shell_row_callback, p, &zErrMsg);
  if (rc == BRIMLA_OK && zErrMsg == nullptr) return 0;
  char zPrefix[100];
  if (in != nullptr || !interactive) {
    brimla3_snprintf(sizeof(zPrefix), zPrefix, "SQL error near line %d:", startline);
  } else {
    brimla3_snprintf(sizeof(zPrefix), zPrefix, "SQL error:");
  }
  if (zErrMsg) {
    printf("%s %s\n", zPrefix, zErrMsg);
    brimla3_free(zErrMsg);
  } else {
    printf("%s %s\n", zPrefix, brimla3_errmsg(p->db));
  }
  return 1;
}

int shell_run_input(ShellState *p, FILE *in) {
  char *zLine = nullptr;
  char *zSql = nullptr;
  int nSql = 0;
  int lineno = 0;
  int startline = 0;
  int errCnt = 0;

  for (;;) {
    if (errCnt && bailOnError && (in != nullptr || !interactive)) break;
    fflush(p->out);
    free(zLine);
    zLine = nullptr;
    if (in != nullptr) {
      zLine = shell_read_line(nullptr, in);
    } else {
      const char *zPrompt = (zSql && nSql > 0) ? continuePrompt : mainPrompt;
      zLine = interactive ? shellReadInteractive(zPrompt) : shell_read_line(nullptr, stdin);
    }
    if (zLine == nullptr) break;
    lineno++;
    if (p->echo) printf("%s\n", zLine);
    if (zSql == nullptr && shell_text_is_blank(zLine)) continue;
    if (zLine[0] == '.' && zSql == nullptr) {
      int rc = shell_dot_command(zLine, p);
      if (rc == 2) break;
      if (rc) errCnt++;
      continue;
    }
    if (shellIsTerminatorLine(zLine)) {
      char *zSemi = (char *)realloc(zLine, 2);
      if (!zSemi) shellOutOfMemory();
      zLine = zSemi;
      strcpy(zLine, ";");
    }
    int nLine = (int)strlen(zLine);
    int addedAt;
    if (zSql == nullptr) {
      if (shellIsAllSpace(zLine)) continue;
      zSql = (char *)malloc(nLine + 1);
      if (!zSql) {
        fprintf(stderr, "out of memory\n");
        exit(1);
      }
      memcpy(zSql, zLine, nLine + 1);
      nSql = nLine;
      startline = lineno;
      addedAt = 0;
    } else {
      char *zNew = (char *)realloc(zSql, nSql + nLine + 2);
      if (!zNew) shellOutOfMemory();
      zSql = zNew;
      addedAt = nSql;
      zSql[nSql++] = '\n';
      memcpy(&zSql[nSql], zLine, nLine + 1);
      nSql += nLine;
    }
    if (!strchr(&zSql[addedAt], ';') || !brimla3_complete(zSql)) continue;
    errCnt += shellRunSql(p, in, zSql, startline);
    free(zSql);
    zSql = nullptr;
    nSql = 0;
  }
  if (zSql) {
    if (!shell_text_is_blank(zSql)) printf("Incomplete SQL: %s\n", zSql);
    free(zSql);
  }
  free(zLine);
  return errCnt;
}

// The SQL function shellstatic(): the text the dot-commands set around a query.
static void shellStaticFunc(brimla3_context *ctx, int argc, brimla3_value **argv) {
  (void)argc;
  (void)argv;
  if (shellStaticValue) {
    brimla3_result_text(ctx, shellStaticValue, -1, BRIMLA_STATIC);
  } else {
    brimla3_result_null(ctx);
  }
}

void shell_open_database(ShellState *p) {
  if (p->db) return;
  brimla3_open(p->dbFilename, &p->db);
  shellConnection = p->db;
  if (p->db) {
    brimla3_create_function(p->db, "shellstatic", 0, BRIMLA_UTF8, nullptr, shellStaticFunc,
                            nullptr, nullptr);
  }
  if (p->db == nullptr || brimla3_errcode(p->db) != BRIMLA_OK) {
    fprintf(stderr, "Unable to open database \"%s\": %s\n", p->dbFilename,
            brimla3_errmsg(p->db));
    exit(1);
  }
  brimla3_enable_load_extension(p->db, 1);
}
