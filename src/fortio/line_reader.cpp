#include "fortio/line_reader.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fortio/ends.h"

namespace fortio {

namespace {
// Length of the kept part of a line of n characters before its line feed:
// without a carriage return that ends it, and at most max_line_bytes.
std::size_t kept_length(const char* s, std::size_t n) {
  if (n > 0 && s[n - 1] == '\r') --n;
  return std::min(n, max_line_bytes);
}
}  // namespace

line_reader::line_reader(std::FILE* file, std::size_t buffer_size)
    : file_(file), buf_(static_cast<char*>(std::malloc(std::max<std::size_t>(buffer_size, 1)))),
      cap_(std::max<std::size_t>(buffer_size, 1)) {
  if (!buf_) io_error("out of memory for a line buffer");
}

line_reader::~line_reader() { std::free(buf_); }

int line_reader::next(std::string_view& line) {
  for (;;) {
    if (begin_ < end_) {
      const void* nl = std::memchr(buf_ + begin_, '\n', end_ - begin_);
      if (skipping_) {
        // The unkept rest of a long line, up to and with its line feed.
        begin_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf_) + 1 : end_;
        skipping_ = nl == nullptr;
        continue;
      }
      if (nl) {
        const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_);
        line = std::string_view(buf_ + begin_, kept_length(buf_ + begin_, pos - begin_));
        begin_ = pos + 1;
        return read_ok;
      }
      if (end_ - begin_ > max_line_bytes) {
        // Longer than what is kept (one more character, in case it is the
        // carriage return of a CR LF): hand out the kept part, skip the rest.
        line = std::string_view(buf_ + begin_, max_line_bytes);
        begin_ += max_line_bytes;
        skipping_ = true;
        return read_ok;
      }
    }
    if (eof_) {
      if (begin_ < end_ && !skipping_) {
        line = std::string_view(buf_ + begin_, kept_length(buf_ + begin_, end_ - begin_));
        begin_ = end_;
        return read_ok;
      }
      return read_end;
    }
    // Keep the partial line, make room, and read more.
    const std::size_t rest = end_ - begin_;
    if (begin_ > 0) {
      std::memmove(buf_, buf_ + begin_, rest);
      begin_ = 0;
      end_ = rest;
    }
    if (end_ == cap_) {
      // Only a buffer smaller than a kept line (plus its carriage return)
      // ever grows.
      const std::size_t bigger_cap = std::max(cap_ * 2, max_line_bytes + 2);
      char* bigger = static_cast<char*>(std::realloc(buf_, bigger_cap));
      if (!bigger) io_error("out of memory for a line buffer");
      buf_ = bigger;
      cap_ = bigger_cap;
    }
    const std::size_t got = std::fread(buf_ + end_, 1, cap_ - end_, file_);
    end_ += got;
    if (got == 0) {
      if (std::ferror(file_)) return read_io_error;
      eof_ = true;
    }
  }
}

bool input_lines::ready() const {
  const int fd = ::fileno(in_);
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

bool input_lines::next(std::string& line) {
  line.clear();
  int c = std::getc(in_);
  if (c == EOF) return false;
  std::size_t length = 0;  // characters of the line, kept or not
  for (; c != EOF && c != '\n'; c = std::getc(in_)) {
    if (length++ <= max_line_bytes) line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r' && length <= max_line_bytes + 1) line.pop_back();
  if (line.size() > max_line_bytes) line.resize(max_line_bytes);
  return !(c == EOF && std::ferror(in_));
}

}  // namespace fortio
