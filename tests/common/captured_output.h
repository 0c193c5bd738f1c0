// Collects what the libraries print on this thread while alive, through
// fortio's replaceable sink, and gives it back as text or as lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fortio/fortio.h"

namespace testutil {

class captured_output {
 public:
  captured_output() : previous_(fortio::set_thread_output_sink({collect, &text_})) {}
  ~captured_output() { fortio::set_thread_output_sink(previous_); }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  const std::string& text() const { return text_; }

  // The complete lines, without their newlines; an unfinished last line is
  // left out.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        out.push_back(text_.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

 private:
  static void collect(void* into, std::string_view t) { static_cast<std::string*>(into)->append(t); }
  std::string text_;
  fortio::output_sink previous_;
};

}  // namespace testutil
