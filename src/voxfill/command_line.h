// The command-line front end: voxfill [OPTIONS] [FILE...].
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "voxfill/engine.h"

namespace voxfill {

// The engine's options, but a flag run writes the netCDF file unless told
// otherwise: the text grids take gigabytes (2.25 GB, 4.74 GB with Kp classes).
inline run_config command_line_defaults() {
  run_config c;
  c.format = output_format::netcdf;
  return c;
}

struct command_line {
  run_config config = command_line_defaults();
  std::vector<std::string> files;  // measurement files named as arguments
  std::string files_from;          // list of names, one per line ("-": standard input); empty: none
  bool keep_going = false;         // skip inputs that cannot be opened instead of refusing the run
  // Driver class axes (--class-by), read into config.drivers before the run.
  std::vector<driver_spec> class_by;
  double driver_max_age_s = default_driver_max_age_s;  // s
  std::optional<double> driver_fill;                   // value meaning "no data"
  bool help = false;
  bool show_version = false;
};

// Parses the arguments after the program name. Returns an empty string, or
// the one-line reason the command line is refused.
std::string parse_command_line(const std::vector<std::string>& args, command_line& cl);

// The text of --help.
std::string usage_text();

// Runs the program as the command line says. Never returns: exit status 0
// when done, 1 when done with skipped inputs (--keep-going), 2 when the
// command line or an input is refused, or when no record could be read
// (nothing is written then: an earlier run's outputs stay).
[[noreturn]] void run_command_line(int argc, char** argv);

}  // namespace voxfill
