// Process entry of the shell program: hands argv to shell_main.
#include "shell/shell.h"

int main(int argc, char **argv) { return shell_main(argc, argv); }
