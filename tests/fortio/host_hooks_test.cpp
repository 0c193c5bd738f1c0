// A host program's hooks: the output sink that receives every printed line
// and the handler that replaces the default ending of a stop or an I/O error.
#include "fortio/fortio.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The sink's function. context is the std::string passed alongside it, and each piece is appended
// unchanged, newlines included.
void collect(void* context, std::string_view text) { static_cast<std::string*>(context)->append(text); }

struct ended {
  fortio::end_kind kind;
  std::string text;
};

// Has the shape of an end handler. By throwing, it turns stop and io_error into exceptions that
// the tests catch.
[[noreturn]] void throw_ended(fortio::end_kind kind, std::string_view text) { throw ended{kind, std::string(text)}; }

// Installs a sink for one scope and restores the previous one.
class sink_scope {
 public:
  // set_thread_output_sink returns the sink it replaces. The destructor puts that sink back, so
  // scopes nest and a failed check cannot leave this sink installed.
  explicit sink_scope(std::string& into) : previous_(fortio::set_thread_output_sink({collect, &into})) {}
  ~sink_scope() { fortio::set_thread_output_sink(previous_); }

 private:
  fortio::output_sink previous_;
};

// The expected text shows what each call adds: print adds a leading blank and a newline, put_line
// adds only a newline, and write_out adds nothing.
TEST(OutputSink, ReceivesEveryKindOfLineInOrder) {
  std::string got;
  {
    sink_scope scope(got);
    fortio::print("iyear=", 1899);
    fortio::put_line("  fixed layout");
    fortio::write_out("raw");
  }
  // Checked after the scope closes, so no later output reaches got.
  EXPECT_EQ(got, " iyear= 1899\n  fixed layout\nraw");
}

// The worker installs its own sink. Each print reaches only the sink of the thread that calls it.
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

// No sink is installed here, so the lines go to standard output, which gtest captures.
TEST(OutputSink, DefaultSinkIsStandardOutput) {
  testing::internal::CaptureStdout();
  fortio::print("to", 1, "screen");
  fortio::put_line("line");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " to 1 screen\nline\n");
}

TEST(EndHandler, ThrowingHandlerTurnsStopsIntoExceptions) {
  // Returns the previous thread handler. The last check restores it and confirms that throw_ended
  // was the one replaced.
  const auto previous = fortio::set_thread_end_handler(throw_ended);
  struct Case {
    void (*call)();
    fortio::end_kind kind;
    const char* text;
  } cases[] = {
      {[] { fortio::stop("lib/routine: bad input"); }, fortio::end_kind::stop, "lib/routine: bad input"},
      {[] { fortio::io_error("cannot read answers.txt"); }, fortio::end_kind::io_error, "cannot read answers.txt"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "returned from " << c.text;
    } catch (const ended& e) {
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_EQ(e.text, c.text);
    }
  }
  EXPECT_EQ(fortio::set_thread_end_handler(previous), throw_ended);
}

TEST(EndHandler, ThreadHandlerTakesPrecedenceOverProcessHandler) {
  // The process handler throws std::runtime_error rather than ended, so the exception's type shows
  // which handler ran.
  const auto previous_process = fortio::set_end_handler(
      [](fortio::end_kind, std::string_view) { throw std::runtime_error("process handler"); });
  std::string seen;
  std::thread worker([&] {
    fortio::set_thread_end_handler(throw_ended);
    try {
      fortio::stop("in worker");
    } catch (const ended& e) {
      seen = "thread:" + e.text;
    }
  });
  worker.join();
  EXPECT_EQ(seen, "thread:in worker");
  // The worker's thread handler does not reach this thread, so the process handler throws here.
  EXPECT_THROW(fortio::stop("on main"), std::runtime_error);
  fortio::set_end_handler(previous_process);
}

// A handler that returns leaves the default ending in force: stop ends with 0 after writing its
// STOP line, and io_error ends with 2.
TEST(EndHandlerDeathTest, HandlerThatReturnsFallsBackToTheDefaultEnding) {
  EXPECT_EXIT(
      {
        fortio::set_end_handler([](fortio::end_kind, std::string_view) {});
        fortio::stop("still ends");
      },
      ::testing::ExitedWithCode(0), "STOP still ends");
  EXPECT_EXIT(
      {
        fortio::set_thread_end_handler([](fortio::end_kind, std::string_view) {});
        fortio::io_error("cannot write log");
      },
      ::testing::ExitedWithCode(2), "cannot write log");
}

}  // namespace
