// The command line's log keeps each message of the coordinate and field
// libraries once. From 2025 on the coordinate library warns at every set-up
// of a record's instant, after 2030 the field library too: a night's run
// would log one warning per record, hundreds of millions of lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fortio/output.h"

namespace voxfill {

// Whether a log line (without its line feed) is one of the messages the
// coordinate or field library prints while setting up a record's instant.
bool is_library_message(std::string_view line);

// While installed, this thread's output goes to the sink installed before
// it unchanged, except that a library message line is written the first
// time only (in its place) and counted afterwards; empty lines before,
// between or after held-back message lines are held back with them. The output does
// not depend on how the text is cut into writes, so that the serial loop
// and the record pipeline (which replays each record's text at its commit)
// log the same. Nothing is allocated for a line that is not a library
// message, once a partial line has been held.
class library_message_filter {
 public:
  // Installs itself as this thread's output sink.
  library_message_filter();
  // Gives the thread's output back, as finish() does without its report.
  ~library_message_filter();
  library_message_filter(const library_message_filter&) = delete;
  library_message_filter& operator=(const library_message_filter&) = delete;

  // Writes what it holds (an unfinished line, held empty lines), gives the
  // thread's output back, then prints one line for each message that came
  // again: how many more times, and the message. Call it when nothing that
  // holds this thread's output (the record pipeline) is left to commit.
  void finish();

 private:
  struct message {
    std::string text;        // the line, without its line feed
    std::int64_t repeats = 0;  // times it came after the first
  };
  // What comes of a line: written in its place, written after the empty
  // lines held before it, or held back (a repeated message, or an empty
  // line that may belong to one).
  enum class outcome { shown, shown_after_empty_lines, held };
  // What the last line that is not empty was.
  enum class last_line { ordinary, message_shown, message_held };

  static void write(void* context, std::string_view text);
  void take(std::string_view text);
  outcome classify(std::string_view line);
  void forward(std::string_view text) const;
  void forward_held_empty_lines();
  void release();

  fortio::output_sink next_;
  bool installed_ = false;
  std::string partial_;                // a line begun by one write, not yet ended
  std::int64_t held_empty_ = 0;       // empty lines held after an ordinary line
  last_line last_ = last_line::ordinary;
  std::vector<message> messages_;      // in the order of their first coming
  std::size_t last_found_ = 0;         // index of the message met last: messages come in runs
};

}  // namespace voxfill
