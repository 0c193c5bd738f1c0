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

}  // namespace
