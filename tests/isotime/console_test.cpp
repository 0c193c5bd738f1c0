// Console helpers with scripted answers: the questions, the refusals and
// their messages, free-format answers over several lines, the read errors
// that end the program, and the time stamp's ten printing calls.
#include "isotime/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/testutil.h"

namespace isotime {
namespace {

// A std::FILE* that reads the given text.
struct scripted_input {
  explicit scripted_input(std::string text) : text_(std::move(text)) {
    file = text_.empty() ? std::fopen("/dev/null", "r") : fmemopen(text_.data(), text_.size(), "r");
  }
  ~scripted_input() { std::fclose(file); }
  std::string text_;
  std::FILE* file;
};

struct answer {
  int a, b, c;  // day, month, year or hour, minute, second
  std::string printed;
};

// Runs one of the readers on the script with the given prompt.
answer ask(void (*reader)(std::FILE*, std::string_view, int&, int&, int&), std::string_view prompt,
           const std::string& script) {
  scripted_input in(script);
  answer r{-1, -1, -1, {}};
  testing::internal::CaptureStdout();
  reader(in.file, prompt, r.a, r.b, r.c);
  r.printed = testing::internal::GetCapturedStdout();
  return r;
}

answer ask_date(const std::string& script) { return ask(read_date, "Date of the event", script); }
answer ask_time(const std::string& script) { return ask(read_time, "Time of the event", script); }

const std::string date_question = " iyear,imonth,iday ? (ex: 2001 09 24)\nDate of the event\n";
const std::string time_question = " hour, minute, second ? (ex: 10,45,50)\nTime of the event\n";

TEST(ReadDate, RefusesUntilTheDateExists) {
  struct Case {
    const char* script;
    int iday, imonth, iyear;
    std::string printed;
  };
  const Case cases[] = {
      {"2024 2 29\n", 29, 2, 2024, date_question},
      {"2023 2 29\n2024 2 29\n", 29, 2, 2024,
       date_question + "\n this month has only 28 days\n again...\n" + date_question},
      {"1899 1 1\n1900,1,1\n", 1, 1, 1900,
       date_question + " iyear doit etre superieur a 1900\n on recommence...\n" + date_question},
      {"2001 13 1\n2001 0 1\n2001 12 31\n", 31, 12, 2001,
       date_question + " imonth must be between 1 or 12 please\n again...\n" + date_question +
           " imonth must be between 1 or 12 please\n again...\n" + date_question},
      // A day of 0 or below is no date.
      {"2001 4 0\n2001 4 -5\n2001 4 30\n", 30, 4, 2001,
       date_question + " iday must be between 1 and 30 please\n again...\n" + date_question +
           " iday must be between 1 and 30 please\n again...\n" + date_question},
      // Free format: commas, values over several lines, the rest of a line
      // after the third value ignored.
      {"2001,\n09\n  24 extra words\n", 24, 9, 2001, date_question},
      {"2001 02 30 2024\n2001 9 24\n", 24, 9, 2001,
       date_question + "\n this month has only 28 days\n again...\n" + date_question},
  };
  for (const Case& c : cases) {
    const answer r = ask_date(c.script);
    EXPECT_EQ(r.printed, c.printed) << c.script;
    EXPECT_EQ((std::vector{r.a, r.b, r.c}), (std::vector{c.iday, c.imonth, c.iyear})) << c.script;
  }
}

TEST(ReadTime, RefusesUntilTheTimeExists) {
  struct Case {
    const char* script;
    int ih, im, is;
    std::string printed;
  };
  const Case cases[] = {
      {"10,45,50\n", 10, 45, 50, time_question},
      // Hour 24 is midnight at the end of the day, whatever else was given.
      {"24 30 30\n", 24, 0, 0, time_question + " hour=24, => min, sec are set to zero\n"},
      {"24 99 -1\n", 24, 0, 0, time_question + " hour=24, => min, sec are set to zero\n"},
      {"-1 0 0\n25 0 0\n0 0 0\n", 0, 0, 0,
       time_question + " hour between 0 and 24 please\n again...\n" + time_question +
           " hour between 0 and 24 please\n again...\n" + time_question},
      {"23 60 0\n23 59 60\n23 59 59\n", 23, 59, 59,
       time_question + " minute between 0 and 59 please\n again...\n" + time_question +
           " second between 0 and 59 please\n again...\n" + time_question},
  };
  for (const Case& c : cases) {
    const answer r = ask_time(c.script);
    EXPECT_EQ(r.printed, c.printed) << c.script;
    EXPECT_EQ((std::vector{r.a, r.b, r.c}), (std::vector{c.ih, c.im, c.is})) << c.script;
  }
}

TEST(ConsoleReaders, EndOfInputOrAWordIsAReadError) {
  EXPECT_EXIT((void)ask_date(""), ::testing::ExitedWithCode(2),
              testutil::literal("read_date: end of input while reading year, month, day"));
  // Out-of-range answers and then nothing: no endless loop.
  EXPECT_EXIT((void)ask_date("2023 2 29\n"), ::testing::ExitedWithCode(2),
              testutil::literal("read_date: end of input while reading year, month, day"));
  EXPECT_EXIT((void)ask_date("2001 sept 24\n"), ::testing::ExitedWithCode(2),
              testutil::literal("read_date: \"sept\" is not an integer while reading year, month, day"));
  EXPECT_EXIT((void)ask_time("10 45\n"), ::testing::ExitedWithCode(2),
              testutil::literal("read_time: end of input while reading hour, minute, second"));
  EXPECT_EXIT((void)ask_time("10.5 45 50\n"), ::testing::ExitedWithCode(2),
              testutil::literal("read_time: \"10.5\" is not an integer while reading hour, minute, second"));
  EXPECT_EXIT((void)ask_time("99999999999 0 0\n"), ::testing::ExitedWithCode(2),
              testutil::literal("read_time: \"99999999999\" is not an integer"));
}

// Reads a date and a time from standard input and ends the process with
// status 3 when they are 2024-02-29 and 24:00:00.
[[noreturn]] void read_both_from_standard_input(const std::string& path) {
  if (!std::freopen(path.c_str(), "r", stdin)) std::_Exit(9);
  int iday, imonth, iyear, ih, im, is;
  read_date("Date", iday, imonth, iyear);
  read_time("Time", ih, im, is);
  const bool read = iday == 29 && imonth == 2 && iyear == 2024 && ih == 24 && im == 0 && is == 0;
  std::fflush(stdout);
  std::_Exit(read ? 3 : 4);
}

TEST(ConsoleReaders, StandardInputByDefault) {
  const auto dir = testutil::temp_dir("answers");
  testutil::write_file(dir / "answers.txt", "2024 2 29\n24 1 1\n");
  EXPECT_EXIT(read_both_from_standard_input((dir / "answers.txt").string()), ::testing::ExitedWithCode(3), "");
}

TEST(PrintDateTime, TenStampsThenNothing) {
  print_date_time_rec = {0, 0.0f};
  const std::regex stamp(
      " _________________________________\n"
      " step (\\d+)\n"
      " clock time= \\d{8} / \\d{6}\\.\\d{3}\n"
      " cpu   time= (\\S+)  delta CPU = (\\S+)\n"
      " ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n");
  float previous_cpu = 0.0f;
  for (int call = 1; call <= 12; ++call) {
    testing::internal::CaptureStdout();
    print_date_time("step " + std::to_string(call));
    const std::string out = testing::internal::GetCapturedStdout();
    if (call > 10) {
      EXPECT_EQ(out, "") << call;
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, stamp)) << out;
    EXPECT_EQ(m[1].str(), std::to_string(call));
    const float cpu = std::stof(m[2].str());
    const float delta = std::stof(m[3].str());
    EXPECT_GE(cpu, previous_cpu);
    // The delta is the difference of the two printed CPU times (the first
    // call's delta is the CPU time itself).
    EXPECT_NEAR(delta, cpu - previous_cpu, 1e-5f * (1 + cpu)) << out;
    previous_cpu = cpu;
    // Some CPU time between stamps.
    volatile double sink = 0;
    for (int i = 0; i < 200000; ++i) sink = sink + i * 1e-9;
  }
}

}  // namespace
}  // namespace isotime
