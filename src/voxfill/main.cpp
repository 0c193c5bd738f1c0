#include <csignal>
#include <cstdio>

#include "voxfill/command_line.h"
#include "voxfill/engine.h"
#include "voxfill/run.h"

// Without arguments the operator dialogue on standard input, as always;
// with any, the command line.
int main(int argc, char** argv) {
  // A reader of the log that went away (voxfill ... | head) must not cost the
  // binned data: the failed write is noted and the run ends with status 2
  // after its grids are written.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupted run keeps its log up to the signal.
  voxfill::handle_ending_signals();
  if (argc <= 1) voxfill::run(stdin);
  voxfill::run_command_line(argc, argv);
}
