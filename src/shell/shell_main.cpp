// Shell start-up: the two passes over the options, the resource file, the
// optional first command, and the choice between the interactive and the
// batch input loop.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell.h"

static const char kShellOptions[] =
    "   -init filename       read/process named file\n"
    "   -echo                print commands before execution\n"
    "   -[no]header          turn headers on or off\n"
    "   -bail                stop after hitting an error\n"
    "   -interactive         force interactive I/O\n"
    "   -batch               force batch I/O\n"
    "   -column              set output mode to 'column'\n"
    "   -csv                 set output mode to 'csv'\n"
    "   -html                set output mode to HTML\n"
    "   -line                set output mode to 'line'\n"
    "   -list                set output mode to 'list'\n"
    "   -separator 'x'       set output field separator (|)\n"
    "   -nullvalue 'text'    set text string for NULL values\n"
    "   -version             show Brimla version\n";

static void shellUsage() {
  fprintf(stderr,
          "Usage: %s [OPTIONS] FILENAME [SQL]\n"
          "FILENAME is the name of an Brimla database. A new database is created\n"
          "if the file does not previously exist.\n",
          programName);
  fprintf(stderr, "OPTIONS include:\n%s", kShellOptions);
}

// Reads the resource file: -init FILE, else $HOME/.brimlarc. A file that
// cannot be opened is skipped silently.
static void shellProcessResourceFile(ShellState *p, const char *zInitFile) {
  char zPath[4096];
  if (zInitFile) {
    snprintf(zPath, sizeof(zPath), "%s", zInitFile);
  } else {
    const char *zHome = getenv("HOME");
    if (!zHome || !*zHome) {
      fprintf(stderr, "%s: cannot locate your home directory!\n", programName);
      return;
    }
    snprintf(zPath, sizeof(zPath), "%s/.brimlarc", zHome);
  }
  FILE *in = fopen(zPath, "rb");
  if (!in) return;
  if (interactive) printf("-- Loading resources from %s\n", zPath);
  shell_run_input(p, in);
  fclose(in);
}

static void shellCopyCut19(char *zDest, const char *zSrc) {
  snprintf(zDest, 20, "%.*s", 19, zSrc);
}

int shell_main(int argc, char **argv) {
  ShellState data;
  shell_state_init(&data);
  programName = argv[0];
  // A person at a terminal gets prompts and the banner; -batch and
  // -interactive override the guess.
  interactive = isatty(0);

  // First pass: find the database name and the -init file. The last
  // argument is never examined here.
  const char *zInitFile = nullptr;
  int i;
  for (i = 1; i < argc - 1; i++) {
    if (argv[i][0] != '-') break;
    if (strcmp(argv[i], "-separator") == 0 || strcmp(argv[i], "-nullvalue") == 0) {
      i++;
    } else if (strcmp(argv[i], "-init") == 0) {
      i++;
      zInitFile = argv[i];
    }
  }
  const char *zFirstCmd = nullptr;
  if (i < argc) {
    data.dbFilename = argv[i++];
  } else {
    data.dbFilename = ":memory:";
  }
  if (i < argc) zFirstCmd = argv[i];
  data.out = stdout;

  // Opening at once only when the file exists, so that merely starting the
  // shell creates no file.
  struct stat st;
  if (stat(data.dbFilename, &st) == 0) shell_open_database(&data);

  shellProcessResourceFile(&data, zInitFile);

  // Second pass: the options proper.
  for (i = 1; i < argc && argv[i][0] == '-'; i++) {
    const char *z = argv[i];
    if (z[1] == '-') z++;
    if (strcmp(z, "-init") == 0) {
      i++;
    } else if (strcmp(z, "-html") == 0) {
      data.mode = MODE_HTML;
    } else if (strcmp(z, "-list") == 0) {
      data.mode = MODE_LIST;
    } else if (strcmp(z, "-line") == 0) {
      data.mode = MODE_LINE;
    } else if (strcmp(z, "-column") == 0) {
      data.mode = MODE_COLUMN;
    } else if (strcmp(z, "-csv") == 0) {
      data.mode = MODE_CSV;
      strcpy(data.separator, ",");
    } else if (strcmp(z, "-separator") == 0) {
      i++;
      if (i < argc) shellCopyCut19(data.separator, argv[i]);
    } else if (strcmp(z, "-nullvalue") == 0) {
      i++;
      if (i < argc) shellCopyCut19(data.nullValue, argv[i]);
    } else if (strcmp(z, "-header") == 0) {
      data.showHeader = 1;
    } else if (strcmp(z, "-noheader") == 0) {
      data.showHeader = 0;
    } else if (strcmp(z, "-echo") == 0) {
      data.echo = 1;
    } else if (strcmp(z, "-bail") == 0) {
      bailOnError = 1;
    } else if (strcmp(z, "-version") == 0) {
      printf("%s\n", brimla3_libversion());
      return 0;
    } else if (strcmp(z, "-interactive") == 0) {
      interactive = 1;
    } else if (strcmp(z, "-batch") == 0) {
      interactive = 0;
    } else if (strcmp(z, "-help") == 0) {
      shellUsage();
      exit(1);
    } else {
      fprintf(stderr, "%s: unknown option: %s\n", programName, z);
      fprintf(stderr, "Use -help for a list of options.\n");
      return 1;
    }
  }

  int rc = 0;
  if (zFirstCmd) {
    if (zFirstCmd[0] == '.') {
      // The command line is split in place: work on a copy.
      char *zCmd = strdup(zFirstCmd);
      if (zCmd == nullptr) return 1;
      int rcCmd = shell_dot_command(zCmd, &data);
      free(zCmd);
      return rcCmd == 1 ? 1 : 0;
    }
    shell_open_database(&data);
    char *zErrMsg = nullptr;
    rc = brimla3_exec(data.db, zFirstCmd, shell_row_callback, &data, &zErrMsg);
    if (rc != BRIMLA_OK && zErrMsg) {
      fprintf(stderr, "SQL error: %s\n", zErrMsg);
      exit(1);
    }
    rc = 0;
  } else if (interactive) {
    printf("Brimla version %s\nEnter \".help\" for instructions\n", brimla3_libversion());
    rc = shell_run_input(&data, nullptr);
  } else {
    rc = shell_run_input(&data, stdin);
  }

  free(data.destTable);
  if (shellConnection && brimla3_close(shellConnection) != BRIMLA_OK) {
    fprintf(stderr, "error closing database: %s\n", brimla3_errmsg(shellConnection));
  }
  return rc;
}
