// The output sink a host program installs to receive every printed line.
#include "fortio/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fortio/free_format.h"
#include "testutil.h"

namespace {

void collect(void* context, std::string_view text) { static_cast<std::string*>(context)->append(text); }

// Installs a sink for one scope and restores the previous one.
class sink_scope {
 public:
  explicit sink_scope(std::string& into) : previous_(fortio::set_thread_output_sink({collect, &into})) {}
  ~sink_scope() { fortio::set_thread_output_sink(previous_); }

 private:
  fortio::output_sink previous_;
};

TEST(OutputSink, ReceivesEveryKindOfLineInOrder) {
  std::string got;
  {
    sink_scope scope(got);
    fortio::print("iyear=", 1899);
    fortio::put_line("  fixed layout");
    fortio::write_out("raw");
  }
  EXPECT_EQ(got, " iyear= 1899\n  fixed layout\nraw");
}

TEST(OutputSink, BelongsToOneThread) {
  std::string here, there;
  sink_scope scope(here);
  std::thread worker([&] {
    sink_scope inner(there);
    fortio::print("worker");
  });
  worker.join();
  fortio::print("main");
  EXPECT_EQ(here, " main\n");
  EXPECT_EQ(there, " worker\n");
}

TEST(OutputSink, DefaultSinkIsStandardOutput) {
  testing::internal::CaptureStdout();
  fortio::print("to", 1, "screen");
  fortio::put_line("line");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " to 1 screen\nline\n");
}

TEST(OutputSinkDeathTest, AFailedWriteToStandardOutputIsRemembered) {
  // The child exits with the error number that flush_standard_output gives
  // after printing to a full device, then after more successful calls.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        if (!std::freopen("/dev/full", "w", stdout)) std::_Exit(99);
        fortio::put_line(std::string(100000, 'x'));  // beyond the stream's buffer: fails now
        const int first = fortio::flush_standard_output();
        std::_Exit(first == fortio::flush_standard_output() ? first : 98);
      },
      ::testing::ExitedWithCode(ENOSPC), "");
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(99);
        fortio::print("fine");
        std::_Exit(fortio::flush_standard_output());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OutputSinkDeathTest, ASignalHandlerWritesOutWhatTheBufferHolds) {
  // The child ends without flushing anything, as a signal's default action
  // would: what the handler's calls wrote reaches the file, once, after
  // what the buffer already gave the system; a second call (standard output
  // is closed to writers) adds nothing. The log must come out whole however
  // much went through the buffer before the signal: exactly the text
  // written, no line lost and none twice.
  const std::string path = testing::TempDir() + "fortio_pending_" + std::to_string(::getpid()) + ".txt";
  const std::string lines = " one 1\n two 2.5\nlast\n";
  std::string many;  // three buffers' worth of numbered lines
  for (int i = 0; many.size() < 3 * 65536; ++i) many += "line " + std::to_string(i) + " of many\n";
  const std::string long_line(100000, 'x');
  struct Case {
    const char* what;
    int calls;          // of the handler
    bool flush_first;   // flush_standard_output after the first lines
    bool more;          // then many lines, a line longer than the buffer, a last line
    std::string expected;
  } const cases[] = {
      {"no call", 0, false, false, ""},
      {"one call", 1, false, false, lines},
      {"two calls", 2, false, false, lines},
      {"flushed, then a call", 1, true, false, lines},
      {"beyond the buffer", 1, false, true, lines + many + long_line + "\n" + "end\n"},
      {"flushed, beyond the buffer", 2, true, true, lines + many + long_line + "\n" + "end\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          testutil::redirect_stdout(path);
          fortio::print("one", 1);
          fortio::print("two", 2.5);
          fortio::put_line("last");
          if (c.flush_first) fortio::flush_standard_output();
          if (c.more) {
            fortio::write_out(many);
            fortio::put_line(long_line);
            fortio::put_line("end");
          }
          for (int i = 0; i < c.calls; ++i) fortio::write_pending_standard_output_from_signal();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string got = testutil::read_file(path);
    EXPECT_TRUE(got == c.expected) << c.what << ": " << got.size() << " bytes, expected " << c.expected.size();
  }
  std::remove(path.c_str());
}

}  // namespace
