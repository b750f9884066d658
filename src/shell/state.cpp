// The shell's process-wide settings and the initial ShellState.
#include <cstring>

#include "shell/shell.h"

const char *programName = "brimla";
char mainPrompt[20] = "brimla> ";
char continuePrompt[20] = "   ...> ";
int bailOnError = 0;
int interactive = 1;
brimla3 *shellConnection = nullptr;
const char *shellStaticValue = nullptr;

void shell_state_init(ShellState *p) {
  // Zeroing leaves db null, so shell_open_database opens the file on first use, and destTable
  // null, so shell_main can free it unset.
  memset(p, 0, sizeof(*p));
  p->mode = MODE_LIST;
  strcpy(p->separator, "|");
  p->showHeader = 0;
  p->out = stdout;
}
