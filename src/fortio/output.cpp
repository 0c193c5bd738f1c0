#include "fortio/output.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace fortio {

namespace {
constinit thread_local output_sink thread_sink{};

// First error number of a failed write to standard output, 0 while none.
std::atomic<int> stdout_error{0};

// Writes to standard output in progress (threads inside its stdio calls),
// or `stdout_closed` once a signal handler has taken the buffer over.
std::atomic<int> stdout_writers{0};
constexpr int stdout_closed = -1;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

// Marks one stdio call on standard output; the handler writes the buffer
// only while there is none.
class stdout_use {
 public:
  stdout_use() {
    int n = stdout_writers.load(std::memory_order_acquire);
    for (;;) {
      if (n == stdout_closed) {
        // A handler on another thread is writing the buffer out and ends the
        // process next: wait for it.
        ::sched_yield();
        n = stdout_writers.load(std::memory_order_acquire);
      } else if (stdout_writers.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
        return;
      }
    }
  }
  ~stdout_use() { stdout_writers.fetch_sub(1, std::memory_order_acq_rel); }
  stdout_use(const stdout_use&) = delete;
  stdout_use& operator=(const stdout_use&) = delete;
};

void note_stdout_failure() {
  int expected = 0;
  stdout_error.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
}

void write_stdout(std::string_view text) {
  const stdout_use use;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_stdout_failure();
}
}  // namespace

output_sink set_thread_output_sink(output_sink sink) {
  const output_sink previous = thread_sink;
  thread_sink = sink;
  return previous;
}

void write_out(std::string_view text) {
  if (thread_sink.write) {
    thread_sink.write(thread_sink.context, text);
  } else {
    write_stdout(text);
  }
}

void put_line(std::string_view text) {
  if (thread_sink.write) {
    thread_sink.write(thread_sink.context, text);
    thread_sink.write(thread_sink.context, "\n");
  } else {
    write_stdout(text);
    write_stdout("\n");
  }
}

int flush_standard_output() {
  const stdout_use use;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_stdout_failure();
  return stdout_error.load();
}

void write_pending_standard_output_from_signal() {
#if defined(__GLIBC__)
  // Safe because the buffer is read only when no thread is inside a stdio
  // call of ours on standard output (the counter is 0: its pointers are
  // consistent and nothing is copied into it or flushed from it), and the
  // counter is then closed so that no thread starts one while it is read;
  // stdio itself is not called. Text that other code wrote to standard
  // output with stdio directly is in the same buffer and goes out too.
  int idle = 0;
  if (!stdout_writers.compare_exchange_strong(idle, stdout_closed, std::memory_order_acq_rel)) return;
  const char* p = stdout->_IO_write_base;
  const char* const end = stdout->_IO_write_ptr;
  while (p && p < end) {
    const ssize_t done = ::write(STDOUT_FILENO, p, static_cast<std::size_t>(end - p));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    p += done;
  }
#endif
}

}  // namespace fortio
