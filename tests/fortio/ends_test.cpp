// The ends of a program: fatal stop, I/O error, and the handler a host
// installs to replace the default ending.
#include "fortio/ends.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "fortio/free_format.h"
#include "testutil.h"

namespace {

// The value that throw_ended throws. It copies the handler's text into a std::string, so the catch
// blocks can still compare it after stop or io_error has returned control to them.
struct ended {
  fortio::end_kind kind;
  std::string text;
};

// This has the shape of an end handler and is marked noreturn. By throwing, it carries control out
// of stop or io_error and back to the test's catch block, so no ending takes place.
[[noreturn]] void throw_ended(fortio::end_kind kind, std::string_view text) { throw ended{kind, std::string(text)}; }

// The message is printed first and then passed to stop. The second expected string is the printed
// form, with the leading blank that print adds.
TEST(Ends, StopFlushesStdoutThenWritesStopLine) {
  EXPECT_STOP(
      {
        fortio::print("***incoherence! aborted!!");
        fortio::stop("***incoherence! aborted!!");
      },
      "***incoherence! aborted!!", " ***incoherence! aborted!!\n");
}

TEST(Ends, LostStandardOutputIsNoCleanEnd) {
  // Standard output on a full device: the stop still says what ended the
  // run, and the exit status tells that its log is lost.
  struct Case {
    // The ending called in the child after standard output has failed.
    void (*end)();
    // The regular expression that the child's standard error must match. It shows the output error
    // first, then what stop or io_error wrote.
    const char* stderr_pattern;
  } cases[] = {
      {[] { fortio::stop("prog  : NORMAL TERMINATION"); },
       "cannot write standard output: No space left on device\nSTOP prog  : NORMAL TERMINATION\n"},
      {[] { fortio::io_error("cannot write grid file g.dat"); },
       "cannot write standard output: No space left on device\ncannot write grid file g.dat\n"},
  };
  // Each case runs in its own death-test child, with standard output reopened on /dev/full so its
  // writes fail. Exit code 99 marks a failed reopen and can never match the expected 2. A stop
  // that would end with 0 must end with 2 here, as the /dev/null check below shows.
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          std::fflush(stdout);
          if (!std::freopen("/dev/full", "w", stdout)) std::_Exit(99);
          for (int i = 0; i < 1000; ++i) fortio::print("line", i);
          c.end();
        },
        ::testing::ExitedWithCode(2), c.stderr_pattern);
  }
  // Written in full: a clean end.
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(99);
        fortio::print("line");
        fortio::stop("done");
      },
      ::testing::ExitedWithCode(0), "^STOP done\n$");
}

// io_error writes its message to standard error and always ends the process with exit code 2.
TEST(Ends, IoErrorExitsNonZeroWithItsMessage) {
  EXPECT_EXIT(fortio::io_error("cannot read file \"x.dat\""), ::testing::ExitedWithCode(2),
              "cannot read file \"x.dat\"");
}

// This handler covers this thread only. set_thread_end_handler returns the handler it replaces, so
// the last check both restores the earlier one and confirms that throw_ended was the one
// installed.
TEST(EndHandler, ThrowingHandlerTurnsStopsIntoExceptions) {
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
      // This is reached only if the call returned instead of ending through the handler.
      ADD_FAILURE() << "returned from " << c.text;
    } catch (const ended& e) {
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_EQ(e.text, c.text);
    }
  }
  EXPECT_EQ(fortio::set_thread_end_handler(previous), throw_ended);
}

// Sets a process-wide handler that throws std::runtime_error, which is a different type from
// ended. That way each catch shows which of the two handlers ran.
TEST(EndHandler, ThreadHandlerTakesPrecedenceOverProcessHandler) {
  const auto previous_process = fortio::set_end_handler(
      [](fortio::end_kind, std::string_view) { throw std::runtime_error("process handler"); });
  std::string seen;
  std::thread worker([&] {
    // Set inside the worker, so this thread handler never reaches the main thread.
    fortio::set_thread_end_handler(throw_ended);
    try {
      fortio::stop("in worker");
    } catch (const ended& e) {
      seen = "thread:" + e.text;
    }
  });
  worker.join();
  EXPECT_EQ(seen, "thread:in worker");
  // The worker's thread handler does not apply here, so the process handler throws instead.
  EXPECT_THROW(fortio::stop("on main"), std::runtime_error);
  // Restores the process handler so later tests keep the default ending.
  fortio::set_end_handler(previous_process);
}

// Each handler change happens inside the death-test child, so none of them leaks into the test
// process.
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
