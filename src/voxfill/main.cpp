#include <cstdio>

#include "voxfill/command_line.h"
#include "voxfill/run.h"

// Without arguments the operator dialogue on standard input, as always;
// with any, the command line.
int main(int argc, char** argv) {
  if (argc <= 1) voxfill::run(stdin);
  voxfill::run_command_line(argc, argv);
}
