// Test seams of the grid builder: what a test sets so that a run meets what
// it cannot easily arrange otherwise (a thread the system refuses, a full
// file system, a library that prints or stops, small chunks). The defaults
// are the behaviour of every real run. A configuration carries them
// (run_config::hooks) and the run's state holds a copy that every stage reads
// from the state it is handed, so that no worker thread reads a global a
// test may be changing. Not installed: a host has no use for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace voxfill {

struct record_time;

struct run_hooks {
  // Threads that evaluate records and format grid files (0: one per core;
  // 1: the serial path).
  int workers = 0;
  // Lines per chunk of the record pipeline.
  std::size_t chunk_lines = 4096;
  // The system refuses every thread beyond this many (-1: none refused).
  int thread_limit = -1;
  // Whether output temporaries may be unnamed (false: the named scheme of
  // file systems without O_TMPFILE).
  bool unnamed_temporaries = true;
  // Bytes of the blocks a grid file is formatted and written in (at least
  // one x plane each): the grid text runs to gigabytes, and a block this
  // small stays in cache while the kernel copies it (8 MiB blocks measured
  // slower).
  std::size_t block_bytes = std::size_t{1} << 20;
  // The caller's counter of the fsync calls of the output stage (files and
  // directories), or nullptr. Atomic: files may be synced on several threads.
  std::atomic<std::size_t>* sync_calls = nullptr;
  // Free space the output stage sees, bytes (-1: the file system's).
  std::intmax_t free_space = -1;
  // Called inside the step that puts a run's files in place, after each
  // file, with the number placed so far.
  void (*after_placing)(std::size_t placed) = nullptr;
  // Called on the evaluating thread right after each set-up of a record (the
  // coordinate library's, then with the IGRF option the field library's,
  // with field_library true), so that a test can make a record print, stop
  // or meet a library state the way a library would. While set, records are
  // evaluated one by one (no IGRF batches, no running ahead of the commit).
  void (*setup_hook)(const record_time& t, bool field_library) = nullptr;
};

// A run without test seams.
inline constexpr run_hooks no_hooks{};

}  // namespace voxfill
