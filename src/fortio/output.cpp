#include "fortio/output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace fortio {

namespace {
constinit thread_local output_sink thread_sink{};

// First error number of a failed write to standard output, 0 while none.
std::atomic<int> stdout_error{0};

void note_stdout_failure() {
  int expected = 0;
  stdout_error.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
}

void write_stdout(std::string_view text) {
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
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_stdout_failure();
  return stdout_error.load();
}

}  // namespace fortio
