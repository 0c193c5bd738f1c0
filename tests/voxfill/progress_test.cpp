// The progress line: its text, its rewriting in place on a descriptor, and
// its silence when standard error is not a terminal.
#include "voxfill/progress.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// Everything written so far to the read end of a pipe.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // With the read end non-blocking, read returns -1 as soon as the pipe is empty instead of
    // waiting, which ends the loop; 0 would mean the write end is closed.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Owns a pipe for one test: fd[1] is handed to the progress line as its descriptor, fd[0] is
// drained by the test, and both are closed when it leaves scope.
struct pipe_fds {
  // The read end is made non-blocking so drain returns only what is already buffered.
  pipe_fds() {
    EXPECT_EQ(::pipe(fd), 0);
    ::fcntl(fd[0], F_SETFL, O_NONBLOCK);
  }
  ~pipe_fds() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  int fd[2] = {-1, -1};
};

TEST(ProgressText, CountsRateAndFileCutToTheWidth) {
  struct Case {
    int files;
    std::int64_t records;
    double rate;
    const char* file;
    std::size_t width;
    const char* text;
  } const cases[] = {
      {0, 0, 0.0, "", 200, " 0 files done, 0 records read, 0 records/s"},
      {12, 123456789, 1234567.4, "C1_FGM_SPIN_20040904.txt", 200,
       " 12 files done, 123456789 records read, 1234567 records/s, reading C1_FGM_SPIN_20040904.txt"},
      {3, 5, 2.5, "a.txt", 200, " 3 files done, 5 records read, 3 records/s, reading a.txt"},
      {3, 5, 2.0, "a.txt", 20, " 3 files done, 5 rec"},
  };
  // Rate 2.5 prints as 3 records/s, and width 20 cuts the text after its twentieth character,
  // mid-word, dropping the file part.
  for (const Case& c : cases) {
    EXPECT_EQ(voxfill::progress_text(c.files, c.records, c.rate, c.file, c.width), c.text);
  }
}

TEST(ProgressLine, RewritesOneLineInPlaceAndErasesItWhenDone) {
  pipe_fds p;
  const std::string erase = "\r\033[K";
  {
    // Given a pipe rather than a terminal, this constructor still shows the line; with a zero
    // interval each update is expected to be written at once.
    voxfill::progress_line line(p.fd[1], 60, std::chrono::milliseconds(0));
    ASSERT_TRUE(line.shown());
    line.start_file("one.txt");
    const std::string first = drain(p.fd[0]);
    // Each rewrite begins with carriage return and erase-to-end-of-line, so the new text
    // overwrites the old without any newline.
    EXPECT_EQ(first.substr(0, erase.size()), erase);
    EXPECT_NE(first.find(" 0 files done, 0 records read"), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with(", reading one.txt")) << first;
    EXPECT_EQ(first.find('\n'), std::string::npos);
    line.add_records(4096);
    line.end_file();
    line.start_file("two.txt");
    const std::string second = drain(p.fd[0]);
    EXPECT_NE(second.find(" 1 files done, 4096 records read"), std::string::npos) << second;
    line.clear();
    EXPECT_EQ(drain(p.fd[0]), erase);
    line.clear();  // nothing left to erase
    EXPECT_EQ(drain(p.fd[0]), "");
    line.add_records(1);
  }
  // Shown again by the last add_records, erased when it goes.
  const std::string last = drain(p.fd[0]);
  EXPECT_TRUE(last.ends_with(erase)) << last;
}

TEST(ProgressLine, SilentWhenStandardErrorIsNotATerminal) {
  pipe_fds p;
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  // Standard error now refers to the pipe, so the default constructor sees a non-terminal; saved
  // restores it afterwards.
  ASSERT_GE(::dup2(p.fd[1], STDERR_FILENO), 0);
  {
    voxfill::progress_line line;
    EXPECT_FALSE(line.shown());
    line.start_file("one.txt");
    line.add_records(1 << 20);
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Even a file start and 2^20 records wrote nothing.
  EXPECT_EQ(drain(p.fd[0]), "");
}

}  // namespace
