// What every writer of the run's output files shares: the signal handling
// while files are written, the temporaries that become the new files, the
// step that puts a run's files in place together, the directory helpers and
// the sync of a directory after its new names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voxfill/engine.h"
#include "voxfill/run_hooks.h"

namespace voxfill {

// handle_ending_signals (engine.h) sets the handling of the ending signals
// for a whole run of the program.

// While output files are written: the same handling of those signals (for
// a host that did not call handle_ending_signals), and SIGXFSZ ignored
// so that a file-size limit fails the write ("File too large") instead of
// killing the process silently. The previous handling comes back after.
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

// The named temporary `tmp` is removed if one of those signals ends the run,
// or the run ends on an error (exit), before disarm_signal_cleanup(slot). Returns the slot, or -1 when the path
// is too long to keep or every slot is taken (nothing is armed).
int arm_signal_cleanup(const std::string& tmp);
void disarm_signal_cleanup(int slot);

// A new output file, written whole to a temporary of its directory before it
// takes its name: unnamed where the file system allows it and the caller
// asks for it (not even kill -9 or a crash leaves part of it behind), else
// `path`.tmp<pid>, removed if an ending signal or an error ends the run. Discarded
// unless placed. A failure ends the run with an error naming the file
// ("cannot <what> <kind> <path>: <why>") after discarding it.
class staged_file {
 public:
  // Opens the temporary; kind names the file in messages ("grid file").
  // The sync is counted in hooks.sync_calls.
  staged_file(const std::string& path, const std::string& kind, bool unnamed, const run_hooks& hooks = no_hooks);
  // A named temporary that the caller creates and writes itself (a
  // library that opens files by name): only armed for removal.
  struct by_name {};
  staged_file(const std::string& path, const std::string& kind, by_name, const run_hooks& hooks = no_hooks);
  ~staged_file();
  staged_file(staged_file&& other) noexcept;
  staged_file& operator=(staged_file&&) = delete;
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  const std::string& path() const { return path_; }
  // Name of the named temporary (the unnamed one gets it just before it is placed).
  const std::string& temporary() const { return tmp_; }

  void write(const char* p, std::size_t n);

  // Syncs the data to disk: the new file must be whole on disk before it
  // replaces the old one. A named temporary is closed; an unnamed one stays
  // open, as it cannot be opened again.
  void finish();

  // Names an unnamed temporary (linkat cannot replace a file, so the name
  // is the temporary's) and closes it; nothing for a named one. Returns
  // errno or 0.
  int try_name();

  // Names the temporary and renames it over `path`; the caller syncs the
  // directory. Returns errno or 0; place() ends the run on a failure.
  int try_place();
  void place();

  [[noreturn]] void fail(const char* what, const std::string& why);
  // The failure of try_place with error err; `outcome` ("; ...") says how
  // the other files of the run were left.
  [[noreturn]] void fail_placing(int err, const std::string& outcome = "");

 private:
  void discard() noexcept;

  std::string path_, kind_, tmp_;
  const run_hooks* hooks_ = &no_hooks;
  int fd_ = -1;
  int slot_ = -1;         // signal-cleanup slot of tmp_
  bool unnamed_ = false;  // an O_TMPFILE file, without a name until try_name()
  bool named_ = false;    // tmp_ names the file and must go if the run ends
};

// The new files of one run. Each is written whole and synced under a
// temporary before any of them replaces its predecessor; replace_all then
// checks every target, removes the run's summary file and renames them all
// in one short step with the catchable signals held back, so that a run
// interrupted while writing leaves the previous run's files whole. Only a
// rename that fails inside the step (an I/O error) or kill -9 or a power cut
// there can leave a mix, then without a summary: the error names the files
// of the new run, and kill -9's temporaries go at the next run
// (remove_stale_temporaries). When the file
// system has no room for both runs' files at once, each file replaces its
// predecessor as soon as it is written instead, as plan() says.
class output_set {
 public:
  // summary: the file whose presence says the directory holds one whole
  // run, removed before the first file replaces its predecessor ("": none).
  // hooks.free_space stands for the file system's free space when set;
  // hooks.after_placing is called after each file is placed.
  explicit output_set(const std::string& summary, const run_hooks& hooks = no_hooks);
  ~output_set();
  output_set(const output_set&) = delete;
  output_set& operator=(const output_set&) = delete;

  // Before the files are written: `files` files of `bytes` in all in
  // directory `dir`. Returns false, and from then on places each file as
  // soon as it is added, when the file system of dir has less space free
  // (the caller warns, with the free space found in *free_bytes); decides
  // whether their temporaries may be unnamed, kept open until the end
  // (enough file descriptors).
  bool plan(const std::string& dir, std::uintmax_t bytes, std::size_t files, std::uintmax_t* free_bytes);

  // Whether the temporaries of the planned files may be unnamed.
  bool unnamed() const { return unnamed_; }

  // A finished file (see staged_file::finish) of directory `dir`.
  void add(staged_file&& file, const std::string& dir);

  // Puts every added file in place and syncs their directories.
  void replace_all();

 private:
  void remove_summary();

  output_signals signals_;  // first in, last out: the files go before it
  std::string summary_;
  const run_hooks* hooks_;
  bool each_at_once_ = false, unnamed_ = true, summary_removed_ = false;
  std::vector<staged_file> files_;
  std::vector<std::string> dirs_;
  std::vector<std::string> placed_;  // files placed one by one so far (without room for both runs)
};

// Removes from directory `dir` (empty: the working directory) the
// temporaries that runs of this program which ended without cleaning up
// (kill -9, a crash, a power cut) left there: `<name>.tmp<pid>` (see
// staged_file), regular files only, where own(name) says that name is one
// of the program's files and no process `pid` exists. Another program's files
// and those of a process still there are kept. Returns the paths removed.
std::vector<std::string> remove_stale_temporaries(const std::string& dir, bool (*own)(std::string_view name));

// Directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path);

// `name` in directory `dir`; a bare name when dir is empty.
std::string path_in(const std::string& dir, const std::string& name);

// Makes the renames in a directory durable; ends the run with an error
// naming it when it cannot be synced. Counted in hooks.sync_calls.
void sync_directory(const std::string& dir, const run_hooks& hooks = no_hooks);

// Creates a directory unless it is there; ends the run with an error naming
// it when it cannot be made or a file of that name is in the way.
void make_grid_dir(const std::string& dir);

// Syncs an open descriptor's data to disk (counted in hooks.sync_calls);
// returns errno or 0.
int sync_file(int fd, const run_hooks& hooks = no_hooks);

}  // namespace voxfill
