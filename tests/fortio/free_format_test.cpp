/*
 * Checks free_line, which builds one free-format line: a leading blank, then the arguments in
 * order. A blank goes between a number and its neighbour unless one is already there. For example,
 * ("record #", 3, " cannot be read") gives " record # 3 cannot be read". Two pieces of text are
 * joined with nothing between them. Reals are written with the fewest digits that read back to the
 * same value, and large or small magnitudes switch to exponent form.
 */
#include "fortio/free_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using fortio::free_line;

TEST(FreeLine, TextAndNumbersAreSeparatedOnce) {
  struct Case {
    // got is built when the array is initialised; want is the exact line expected.
    std::string got, want;
  } cases[] = {
      {free_line("Kp_on ?(Yes or No)"), " Kp_on ?(Yes or No)"},
      {free_line("   "), "    "},
      {free_line("nx,ny,nz=", 160, 160, 160), " nx,ny,nz= 160 160 160"},
      {free_line("*** Vuraruro/cp_leap_year: iyear= ", 1899), " *** Vuraruro/cp_leap_year: iyear= 1899"},
      {free_line("this month has only", 28, "days"), " this month has only 28 days"},
      {free_line("record #", 3, " cannot be read"), " record # 3 cannot be read"},
      {free_line(-7), " -7"},
      {free_line(std::int64_t{5000000000}), " 5000000000"},
      {free_line("a", "b"), " ab"},
      {free_line(std::string("name"), " nf, nt=", 1, 0, "*** empty file"), " name nf, nt= 1 0 *** empty file"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// 0.1f comes out as "0.1", not as its longer exact decimal. 12345678 needs eight digits, so it
// moves to exponent form while 1234567 stays plain.
TEST(FreeLine, RealsUseShortestRoundTripDigits) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {free_line(33.7f), " 33.7"},
      {free_line(0.0f), " 0"},
      {free_line(-280.46f), " -280.46"},
      {free_line(0.001f), " 0.001"},
      {free_line(1234567.0f), " 1234567"},
      {free_line(12345678.0f), " 1.2345678e+07"},
      {free_line(1.0e30f), " 1e+30"},
      {free_line(1.5e-7f), " 1.5e-07"},
      {free_line(0.1), " 0.1"},
      {free_line(0.1f, 0.2f), " 0.1 0.2"},
      {free_line("diff=", 1.5f, "deg"), " diff= 1.5 deg"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Every float written reads back to itself.
  for (float v : {3.14159265f, -1.0e-20f, 6372.2f, 1.1754944e-38f, 3.4028235e38f}) {
    // Drops the leading blank before parsing. The values include the smallest normal float and the
    // largest float.
    const std::string s = free_line(v).substr(1);
    EXPECT_EQ(std::stof(s), v) << s;
  }
}

}  // namespace
