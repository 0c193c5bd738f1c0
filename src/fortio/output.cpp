#include "fortio/output.h"

#include <sched.h>
#include <unistd.h>
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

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

// What standard output's stdio buffer holds is known to fortio by its own
// copy: the text it wrote since it last had the buffer flushed. stdio flushes
// a fully buffered stream only when the buffer is full, so fortio keeps it
// from filling: before a write that would bring the text held to
// pending_capacity it flushes (a stream buffer smaller than that is not one
// this program sets up). On a terminal, where stdio flushes at each line
// feed, a write holding a line feed is flushed at once.
constexpr std::size_t pending_capacity = std::size_t{1} << 16;

struct pending_text {
  std::mutex m;                        // writes from several threads
  char stdio_buffer[pending_capacity];  // standard output's buffer, given to stdio
  char text[pending_capacity];         // the copy, [0, size)
  std::size_t size = 0;
  bool line_mode = false;              // standard output is a terminal, or was line buffered
};

// The copy, for a signal handler (which may not wait for a function-local
// static's initialisation); set once, before any text is written.
std::atomic<pending_text*> pending_for_signal{nullptr};

bool stream_is_line_buffered([[maybe_unused]] std::FILE* f) {
#if __has_include(<stdio_ext.h>)
  return __flbf(f) != 0;
#else
  return false;
#endif
}

pending_text& pending() {
  static pending_text* const p = [] {
    auto* q = new pending_text;
    // Line by line on a terminal, and where the stream already was (stdbuf
    // -oL, as scripts timing a run's stages use): replacing its buffer keeps
    // its mode.
    q->line_mode = ::isatty(STDOUT_FILENO) == 1 || stream_is_line_buffered(stdout);
    // A buffer of the capacity, so that stdio flushes no earlier than
    // fortio (given by fortio: stdio may choose its own size otherwise).
    std::setvbuf(stdout, q->stdio_buffer, q->line_mode ? _IOLBF : _IOFBF, pending_capacity);
    pending_for_signal.store(q, std::memory_order_release);
    return q;
  }();
  return *p;
}

// Standard output gets its buffer before the program writes to it (setvbuf
// must come before any other use of the stream).
[[maybe_unused]] const bool stdout_buffer_set = (pending(), true);

// The stdio buffer was written out: nothing is held any more.
void flush_held(pending_text& p) {
  if (std::fflush(stdout) != 0) note_stdout_failure();
  p.size = 0;
}

void write_stdout(std::string_view text) {
  pending_text& p = pending();
  const stdout_use use;
  const std::lock_guard<std::mutex> hold(p.m);
  if (p.size + text.size() >= pending_capacity) flush_held(p);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_stdout_failure();
  if ((p.line_mode && text.find('\n') != std::string_view::npos) || text.size() >= pending_capacity) {
    // Written through at once (a line on a terminal, or more than the
    // buffer holds).
    flush_held(p);
  } else {
    std::memcpy(p.text + p.size, text.data(), text.size());
    p.size += text.size();
  }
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
  pending_text& p = pending();
  const stdout_use use;
  const std::lock_guard<std::mutex> hold(p.m);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_stdout_failure();
  p.size = 0;
  return stdout_error.load();
}

void write_pending_standard_output_from_signal() {
  // Safe because the copy is read only when no thread is inside a write of
  // ours to standard output (the counter is 0: the copy and its size are
  // consistent), and the counter is then closed so that no thread starts
  // one while it is read; neither stdio nor a lock is used.
  int idle = 0;
  if (!stdout_writers.compare_exchange_strong(idle, stdout_closed, std::memory_order_acq_rel)) return;
  const pending_text* const p = pending_for_signal.load(std::memory_order_acquire);
  if (p == nullptr) return;
  const char* at = p->text;
  const char* const end = p->text + p->size;
  while (at < end) {
    const ssize_t done = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(end - at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    at += done;
  }
}

}  // namespace fortio
