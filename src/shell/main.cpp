// Process entry of the shell program: hands argv to shell_main.
#include <cstdio>
#include "brimla3.h"

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::printf("Brimla version %s\n", BRIMLA_VERSION);
  return 0;
}
