/*
 * Checks Fortran-style output editing. put_* functions append a field to a std::string, and
 * write_* functions write into a char buffer and return the end of the field. Fields are
 * right-justified in width w. A value that cannot fit becomes w asterisks. Rounding is of the
 * exact binary value, with exact ties going to the even digit.
 */
#include "fortio/edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// E13.5 is a 0.ddddd mantissa with an exponent, padded to 13. For example, 123456 is 0.123456E+06,
// which rounds to 0.12346. In the same way, 0.999996 becomes 1.00000, written as 0.10000E+01. The
// f literals are widened to double, so the float's own value is what gets rounded.
TEST(EditDescriptors, E13_5) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {1.0e30f, "  0.10000E+31"},
      {3.0f, "  0.30000E+01"},
      {-2.5f, " -0.25000E+01"},
      {0.0f, "  0.00000E+00"},
      {-0.0f, " -0.00000E+00"},
      {5.0f, "  0.50000E+01"},
      {10.0f, "  0.10000E+02"},
      {123456.0f, "  0.12346E+06"},    // rounds up
      {123454.0f, "  0.12345E+06"},    // rounds down
      {0.999996f, "  0.10000E+01"},    // carry into the exponent
      {1.0e-5f, "  0.10000E-04"},
      {3.4028235e38f, "  0.34028E+39"},
      {-1.1754944e-38f, " -0.11755E-37"},
      {0.125, "  0.12500E+00"},
      {1.0e100, "  0.10000+101"},      // three-digit exponent drops the E
  };
  for (const auto& c : cases) {
    std::string s;
    fortio::put_e(s, c.v, 13, 5);
    EXPECT_EQ(s, c.want) << c.v;
  }
}

TEST(EditDescriptors, RoundingIsOfTheExactBinaryValue) {
  // 0.15f is 0.1500000059604644775390625: rounds up although it looks like a tie.
  // 2.5 and 3.5 are exact ties: to the even digit.
  struct Case {
    double v;
    int w, d;
    const char* want;
  } cases[] = {
      {0.15f, 8, 1, " 0.2E+00"}, {0.15, 8, 1, " 0.1E+00"}, {2.5, 8, 1, " 0.2E+01"},
      {3.5, 8, 1, " 0.4E+01"},   {0.25, 5, 1, "  0.2"},        {0.35f, 5, 1, "  0.3"},
  };
  for (const auto& c : cases) {
    std::string s;
    // The result picks the descriptor: " 0.2E+00" has 'E' fourth from the end, so put_e is used. "
    // 0.2" has a blank there, so put_f is used.
    if (c.want[std::strlen(c.want) - 4] == 'E')
      fortio::put_e(s, c.v, c.w, c.d);
    else
      fortio::put_f(s, c.v, c.w, c.d);
    EXPECT_EQ(s, c.want) << c.v;
  }
}

// Im pads with zeros up to m digits, and m=0 with value 0 prints only blanks. A keeps the leftmost
// characters when too narrow. F drops the leading zero when the width is short, as in 0.5 in F2.1.
// P is 1PE with one digit before the point, so 9.9999 rounds to 10.00 and then shifts to 1.00E+01.
TEST(EditDescriptors, OtherDescriptors) {
  struct Case {
    std::string got;
    const char* want;
  };
  auto I = [](long long v, int w) { std::string s; fortio::put_i(s, v, w); return s; };
  auto Im = [](long long v, int w, int m) { std::string s; fortio::put_i(s, v, w, m); return s; };
  auto A = [](std::string_view t, int w) { std::string s; fortio::put_a(s, t, w); return s; };
  auto F = [](double v, int w, int d) { std::string s; fortio::put_f(s, v, w, d); return s; };
  auto P = [](double v, int w, int d) { std::string s; fortio::put_1pe(s, v, w, d); return s; };
  auto E = [](double v, int w, int d) { std::string s; fortio::put_e(s, v, w, d); return s; };
  const Case cases[] = {
      {I(160, 8), "     160"},
      {I(-42, 4), " -42"},
      {I(0, 3), "  0"},
      {I(12345, 4), "****"},
      {I(-100, 3), "***"},
      {Im(7, 2, 2), "07"},
      {Im(7, 3, 2), " 07"},
      {Im(120, 3, 3), "120"},
      {Im(5, 4, 3), " 005"},
      {Im(-5, 4, 3), "-005"},
      {Im(0, 3, 0), "   "},
      {A("Kp", 4), "  Kp"},
      {A("abcdef", 3), "abc"},
      {F(3.3f, 4, 1), " 3.3"},
      {F(-0.04, 5, 1), " -0.0"},
      {F(0.5, 3, 1), "0.5"},
      {F(0.5, 2, 1), ".5"},
      {F(12345.678, 15, 4), "     12345.6780"},
      {F(123.45, 5, 2), "*****"},
      {F(std::numeric_limits<double>::infinity(), 15, 4), "       Infinity"},
      {P(6372.2f, 15, 5), "    6.37220E+03"},
      {P(-0.000123, 12, 3), "  -1.230E-04"},
      {P(0.0, 10, 2), "  0.00E+00"},
      {P(9.9999, 10, 2), "  1.00E+01"},
      {E(-0.1, 11, 5), "-.10000E+00"},  // the optional zero goes first
      {E(-0.1, 10, 5), "**********"},
      {E(std::nan(""), 13, 5), "          NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(EditDescriptors, FixedWithoutFractionKeepsItsPoint) {
  // Written by gfortran with (F4.0, F3.0, F2.0, F1.0): the point is always
  // there, the zero before it is not optional, a tie goes to the even digit
  // and a negative value keeps its sign even when it rounds to zero.
  struct Case {
    double v;
    const char *f4, *f3, *f2, *f1;
  } cases[] = {
      {0.0, "  0.", " 0.", "0.", "*"},       {-0.0, " -0.", "-0.", "**", "*"},
      {0.4, "  0.", " 0.", "0.", "*"},       {-0.4, " -0.", "-0.", "**", "*"},
      {0.5, "  0.", " 0.", "0.", "*"},       {1.5, "  2.", " 2.", "2.", "*"},
      {2.5, "  2.", " 2.", "2.", "*"},       {99.5, "100.", "***", "**", "*"},
      {99.95, "100.", "***", "**", "*"},     {-0.6, " -1.", "-1.", "**", "*"},
      {9.4, "  9.", " 9.", "9.", "*"},       {123.0, "123.", "***", "**", "*"},
  };
  // All four widths are appended to one string so that a single comparison covers each row.
  for (const auto& c : cases) {
    std::string s;
    fortio::put_f(s, c.v, 4, 0);
    fortio::put_f(s, c.v, 3, 0);
    fortio::put_f(s, c.v, 2, 0);
    fortio::put_f(s, c.v, 1, 0);
    EXPECT_EQ(s, std::string(c.f4) + c.f3 + c.f2 + c.f1) << c.v;
  }
}

// Widths of zero or less must leave the buffer untouched. The surrounding '#' bytes would reveal
// any stray write, and the returned pointer must equal the one passed in.
TEST(EditDescriptors, NegativeWidthWritesNothing) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  struct Case {
    char* (*write)(char*, int);
  } cases[] = {
      {[](char* p, int w) { return fortio::write_a(p, "text", w); }},
      {[](char* p, int w) { return fortio::write_i(p, 12, w); }},
      {[](char* p, int w) { return fortio::write_f(p, 1.5, w, 1); }},
      {[](char* p, int w) { return fortio::write_e(p, 1.5, w, 1); }},
  };
  for (const auto& c : cases) {
    for (const int w : {-1, -7, 0}) {
      EXPECT_EQ(c.write(buf + 4, w), buf + 4) << w;
      EXPECT_EQ(std::string(buf, sizeof buf), "########") << w;
    }
  }
  std::string s = "ab";
  fortio::put_a(s, "text", -3);
  EXPECT_EQ(s, "ab");
}

// The fields chain through the returned pointer: 13 + 8 = 21. buf[21] still being '#' shows that
// nothing, not even a terminator, is written past the field.
TEST(EditDescriptors, CharFormsWriteExactlyTheWidth) {
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  char* p = fortio::write_e(buf, 1.5f, 13, 5);
  p = fortio::write_i(p, 2, 8);
  EXPECT_EQ(p - buf, 21);
  EXPECT_EQ(std::string(buf, 22), "  0.15000E+01       2#");
}

}  // namespace
