// The two ways a program ends on a problem (fatal stop, read/write error),
// and the handler a host installs to end them its own way.
#pragma once

#include <string_view>

namespace fortio {

// Fatal stop: flushes standard output, writes "STOP <text>" and a line feed
// on standard error, and ends the process with exit status 0. When standard
// output could not be written (a full device), says so on standard error
// and ends with status 2 instead: the log is lost and nobody must take the
// run for a clean one.
[[noreturn]] void stop(std::string_view text);

// The same, ending with exit status `status` instead of 0 (a command line
// that says "done, but some inputs were skipped" with 1); still 2 when
// standard output was lost.
[[noreturn]] void stop(std::string_view text, int status);

// Read or write error that no check covers: flushes standard output, writes
// the message and a line feed on standard error, and ends the process with
// exit status 2.
[[noreturn]] void io_error(std::string_view message);

// How a program ends, as handed to a stop handler.
enum class end_kind : int {
  stop = 0,      // fatal stop: text is the stop text, without "STOP "
  io_error = 1,  // read or write error: text is the message
};

// A host that must outlive a library's fatal condition (a Python session, a
// worker thread that hands the stop to the thread committing results)
// replaces the default ending with its own handler. The handler does not
// return normally: it throws (the library's state stays usable: every
// routine sets its outputs from scratch) or ends the process itself. Should
// it return, the default ending follows.
using end_handler = void (*)(end_kind kind, std::string_view text);

// Installs the process-wide handler and returns the previous one; nullptr
// restores the default ending.
end_handler set_end_handler(end_handler handler);

// Installs this thread's handler, which takes precedence over the
// process-wide one, and returns the previous one; nullptr removes it.
end_handler set_thread_end_handler(end_handler handler);

}  // namespace fortio
