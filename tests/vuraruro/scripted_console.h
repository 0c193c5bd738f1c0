// Scripted console input for the tests of the console readers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vuraruro/console_readers.h"

namespace scripted {

// The readers' console input holds the given text while this object lives.
class console {
 public:
  explicit console(const std::string& text) : file_(std::tmpfile()) {
    if (!file_) std::abort();
    std::fputs(text.c_str(), file_);
    std::rewind(file_);
    previous_ = vuraruro::set_console_input(file_);
  }
  ~console() {
    vuraruro::set_console_input(previous_);
    std::fclose(file_);
  }
  console(const console&) = delete;
  console& operator=(const console&) = delete;

 private:
  std::FILE* file_;
  std::FILE* previous_ = nullptr;
};

// Runs a reader on the scripted input and returns what it printed.
template <class Reader>
std::string transcript(const std::string& input, Reader reader) {
  console in(input);
  testing::internal::CaptureStdout();
  reader();
  return testing::internal::GetCapturedStdout();
}

}  // namespace scripted
