// Output sink. Everything the libraries print goes through write_out, which
// hands the text to this thread's sink: standard output unless a host (a
// worker thread replaying its lines in order, a Python session collecting
// message lines) has installed its own.
#pragma once

#include <string_view>

namespace fortio {

// Receives text exactly as printed, line feeds included.
using output_sink_fn = void (*)(void* context, std::string_view text);

struct output_sink {
  output_sink_fn write = nullptr;  // nullptr: standard output
  void* context = nullptr;         // handed back to write unchanged
};

// Installs this thread's sink and returns the one it replaces; a default
// output_sink{} restores standard output.
output_sink set_thread_output_sink(output_sink sink);

// Writes text unchanged to this thread's sink.
void write_out(std::string_view text);

// Writes a line exactly as given (explicit layouts) and a line feed to the
// output sink.
void put_line(std::string_view text);

// Flushes standard output (the one flush of it a program should make) and
// returns 0 when everything written to it so far reached the system, else
// the error number of the first failure. A failed write does not end the
// run (its binned data is worth more than its log); the end of the run
// reports it.
int flush_standard_output();

// For a handler of a signal that ends the run: writes what standard output's
// buffer holds of the text written through write_out and put_line with
// write(2) and nothing else (async-signal-safe), so that the log is whole up
// to the signal. fortio keeps its own copy of that text since the buffer was
// last flushed (it flushes before stdio would); text written to standard
// output with stdio directly is not in it, and a flush of stdout made
// outside fortio (rather than flush_standard_output) would make it write
// that text a second time. Writes nothing when a thread is in the middle of
// a write to standard output; standard output must not be used afterwards:
// the caller ends the process.
void write_pending_standard_output_from_signal();

}  // namespace fortio
