// A table of fatal stops: each case calls a routine that must write its
// message lines on standard output and then stop with its stop text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/testutil.h"

namespace fatal_table {

struct fatal_case {
  const char* name;         // test name suffix
  void (*call)();           // the call that must stop
  const char* stop_text;    // after "STOP " on standard error
  const char* stdout_text;  // everything written on standard output
};

inline std::string case_name(const ::testing::TestParamInfo<fatal_case>& info) {
  return info.param.name;
}

}  // namespace fatal_table

// Defines the parameterised test `suite` over the array `cases` of fatal_case.
#define FATAL_TABLE_TEST(suite, cases)                                            \
  class suite : public ::testing::TestWithParam<::fatal_table::fatal_case> {};  \
  TEST_P(suite, WritesMessagesAndStops) {                                       \
    const ::fatal_table::fatal_case& c = GetParam();                            \
    EXPECT_STOP(c.call(), std::string(c.stop_text), std::string(c.stdout_text)); \
  }                                                                             \
  INSTANTIATE_TEST_SUITE_P(AllMessages, suite, ::testing::ValuesIn(cases),      \
                           ::fatal_table::case_name)
