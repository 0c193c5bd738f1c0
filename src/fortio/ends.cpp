/*
 * Provides two ways to end the program, stop and io_error. Each first offers the text to a
 * handler: this thread's handler if one is set, otherwise the process-wide one. If that handler
 * returns, the routine flushes standard output, reports on standard error and exits. The
 * process-wide handler is an atomic replaced with exchange; the thread's handler is a plain
 * thread_local.
 */
#include "fortio/ends.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fortio/output.h"

namespace fortio {

namespace {
// Loaded with acquire and replaced with acq_rel, so a handler installed by one thread is seen when
// any other thread ends.
std::atomic<end_handler> process_end_handler{nullptr};
constinit thread_local end_handler thread_end_handler = nullptr;

void call_end_handler(end_kind kind, std::string_view text) {
  end_handler handler = thread_end_handler;
  if (!handler) handler = process_end_handler.load(std::memory_order_acquire);
  if (handler) handler(kind, text);
}

// Flushes standard output; when any of it was lost, says so on standard
// error and returns true.
bool standard_output_lost() {
  const int err = flush_standard_output();
  if (err == 0) return false;
  std::fprintf(stderr, "cannot write standard output: %s\n", std::strerror(err));
  return true;
}
}  // namespace

end_handler set_end_handler(end_handler handler) {
  return process_end_handler.exchange(handler, std::memory_order_acq_rel);
}

end_handler set_thread_end_handler(end_handler handler) {
  const end_handler previous = thread_end_handler;
  thread_end_handler = handler;
  return previous;
}

void stop(std::string_view text) { stop(text, 0); }

void stop(std::string_view text, int status) {
  call_end_handler(end_kind::stop, text);
  // The handler runs before the flush, so a handler that throws leaves nothing written to standard
  // error. A lost standard output overrides the requested status with 2.
  const bool lost = standard_output_lost();
  std::fprintf(stderr, "STOP %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::exit(lost ? 2 : status);
}

void io_error(std::string_view message) {
  call_end_handler(end_kind::io_error, message);
  // The result is not needed here, because io_error exits with 2 either way.
  standard_output_lost();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace fortio
