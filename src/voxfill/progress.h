// Progress of a run on the operator's terminal: one line on standard error,
// rewritten in place (files done, records read, records per second, current
// file) and erased before anything else is written there. Nothing is written
// when standard error is not a terminal: logs and grid files stay the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace voxfill {

// The text of the progress line, without line end, cut to `width`
// characters (a terminal wraps a longer line, which \r cannot take back).
std::string progress_text(int files_done, std::int64_t records, double records_per_second, std::string_view file,
                          std::size_t width);

class progress_line {
 public:
  // Shown on standard error when it is a terminal, else silent.
  progress_line();
  // Shown on file descriptor fd, `width` characters wide, rewritten at most
  // once per `interval`, whatever fd is (tests).
  progress_line(int fd, std::size_t width, std::chrono::milliseconds interval);
  ~progress_line() { clear(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  bool shown() const { return fd_ >= 0; }

  // A new file is being read.
  void start_file(std::string_view name);
  // The current file is done.
  void end_file();
  // `n` more records were read; the line is rewritten at most a few times a
  // second.
  void add_records(std::int64_t n) {
    records_ += n;
    if (fd_ >= 0) maybe_show();
  }
  // Erases the line (before a stop line, or at the end of the file stage).
  void clear();

 private:
  void maybe_show();
  void write_all(std::string_view text);

  int fd_ = -1;
  std::size_t width_ = 80;
  // Time between two rewrites: often enough to look alive, rarely enough to
  // cost nothing.
  std::chrono::milliseconds interval_{250};
  int files_done_ = 0;
  std::int64_t records_ = 0;
  std::string file_;
  bool visible_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace voxfill
