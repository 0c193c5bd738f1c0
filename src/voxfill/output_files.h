// What every writer of the run's output files shares: the signal handling
// while a file is written, the directory helpers and the sync of a
// directory after its new names.
#pragma once

#include <string>

namespace voxfill {

// While an output file is written: SIGINT and SIGTERM remove its named
// temporary (see arm_signal_cleanup) before they end the run (unless the
// operator's shell ignores them), and SIGXFSZ is ignored so that a file-size
// limit fails the write ("File too large") instead of killing the process
// silently.
class output_signals {
 public:
  output_signals();
  ~output_signals();
  output_signals(const output_signals&) = delete;
  output_signals& operator=(const output_signals&) = delete;

 private:
  struct saved;
  saved* saved_;
};

// The named temporary `tmp` is removed if SIGINT or SIGTERM ends the run
// before disarm_signal_cleanup (a path too long to keep is not armed).
void arm_signal_cleanup(const std::string& tmp);
void disarm_signal_cleanup();

// Directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path);

// `name` in directory `dir`; a bare name when dir is empty.
std::string path_in(const std::string& dir, const std::string& name);

// Makes the renames in a directory durable; ends the run with an error
// naming it when it cannot be synced.
void sync_directory(const std::string& dir);

// Creates a directory unless it is there; ends the run with an error naming
// it when it cannot be made or a file of that name is in the way.
void make_grid_dir(const std::string& dir);

// Syncs an open descriptor's data to disk (counted in detail::sync_calls);
// returns errno or 0.
int sync_file(int fd);

}  // namespace voxfill
