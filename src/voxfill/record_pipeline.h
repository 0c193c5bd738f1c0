// Record loop of a measurement file on every core. The calling thread reads
// the lines and copies them into chunks; worker threads evaluate the chunks
// (each with its own library state and set-up memo, and with what the
// libraries print captured per record), and so does the calling thread while
// it waits for one; the calling thread commits the outcomes in file order. Counters, messages, the Kp carry-over and every
// float sum therefore come out exactly as from the serial loop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "fortio/line_reader.h"
#include "voxfill/progress.h"
#include "voxfill/record.h"
#include "voxfill/run_hooks.h"
#include "voxfill/run_state.h"
#include "voxfill/thread_start.h"

namespace voxfill {

// Threads that evaluate records: hooks.workers when set, else one per core
// the process may run on. With one, the run takes the serial path.
int record_workers(const run_hooks& hooks = no_hooks);

class record_pipeline {
 public:
  // `workers` threads evaluate records: the calling thread and workers - 1
  // it starts (at least one asked for); the system may give fewer (see
  // workers()), which is said unless `report` says the run said it already.
  // Chunks of hooks.chunk_lines lines.
  explicit record_pipeline(int workers, const run_hooks& hooks = no_hooks, shortage_report* report = nullptr);
  // Stops and joins them.
  ~record_pipeline();
  record_pipeline(const record_pipeline&) = delete;
  record_pipeline& operator=(const record_pipeline&) = delete;

  // The record loop of one open file, from its first line to its end, its
  // first unreadable record or a read error: the same counters, messages and
  // grid sums as the serial loop. Returns once the file is read; its records
  // are committed while the next files are read, or by finish. `start` runs
  // in the commit's turn before the file's first record, `end` after its
  // last; meanwhile what this thread prints waits for the records before it.
  // A fatal stop met while evaluating a record ends the run at that record's
  // turn, after the output of the records before it and its own library
  // output; a stop met on this thread meanwhile first commits what was read.
  void read_file(run_state& st, fortio::line_reader& reader, progress_line& progress, std::function<void()> start,
                 std::function<void()> end);

  // The records of a host's arrays, rows 0 .. n-1 in order, evaluated on the
  // workers and committed before it returns (the arrays are the caller's).
  // A row a record file could not hold counts as a read error and is
  // skipped; the rows after it are binned.
  void add_rows(run_state& st, const record_rows& rows, std::size_t n, progress_line& progress);

  // Commits every record read so far; this thread prints directly again.
  void finish();

  // Threads the system gave beside the calling one; with none the caller
  // takes the serial path.
  int workers() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The pipeline of a run with `workers` evaluating threads, or nullptr when
// the run takes the serial path: one worker, or none the system would give
// beside the calling thread (the pipeline would only add a queue).
std::unique_ptr<record_pipeline> make_record_pipeline(run_state& st, int workers);

}  // namespace voxfill
