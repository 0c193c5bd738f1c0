// Line-by-line reading of text files and of the operator's input. A line
// ends at a line feed or at the end of the file; a carriage return right
// before either is part of the line end (files written on Windows). Only the first max_line_bytes of a
// line are kept: the rest, up to its line feed, is skipped, so that a file
// without line feeds (a binary or corrupt file, gigabytes long) costs no more
// memory than a normal one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "fortio/status.h"

namespace fortio {

// Characters kept of a line: well beyond every layout of the system (a
// record uses 112 columns, a file name 255).
inline constexpr std::size_t max_line_bytes = 4096;

// Reads a text file through a large buffer, without allocating per line.
class line_reader {
 public:
  explicit line_reader(std::FILE* file, std::size_t buffer_size = 1 << 20);
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // Next line (without its line end, at most max_line_bytes characters) in
  // `line`, valid until the next call. Returns read_ok, read_end at the end
  // of the file, or read_io_error.
  int next(std::string_view& line);

 private:
  std::FILE* file_;
  char* buf_;
  std::size_t cap_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside the unkept rest of a long line
};

// Reads the operator's input one line at a time (an interactive operator
// must see each prompt answered line by line, so no read-ahead beyond the
// stream's own buffer).
class input_lines {
 public:
  explicit input_lines(std::FILE* in) : in_(in) {}
  input_lines(const input_lines&) = delete;
  input_lines& operator=(const input_lines&) = delete;

  // Next line without its line end (at most max_line_bytes characters); false
  // at the end of input or on a read error.
  bool next(std::string& line);

  // False when reading the next line may wait for the operator (a terminal
  // or a pipe with nothing to read yet), so that a program that holds back
  // its output while it reads ahead writes it out first; true for a file, a
  // memory stream, or input with data or its end at hand.
  bool ready() const;

 private:
  std::FILE* in_;
};

}  // namespace fortio
