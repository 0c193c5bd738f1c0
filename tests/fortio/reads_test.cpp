/*
 * Checks the fixed-column readers. read_i takes an integer from a field, and read_f takes a real
 * with d implied decimals into a float or a double. Both return a status and leave the target
 * unchanged unless it is read_ok. field returns the part of a line that a column range covers.
 */
#include "fortio/reads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fortio/edit.h"

namespace {

TEST(Reads, Integers) {
  struct Case {
    const char* line;
    // col is the 1-based first column and w the width. For example, "2004-09-04T12" with col 6 and
    // w 2 reads "09", which gives 9.
    int col, w;
    // value is checked only when status is read_ok.
    int status, value;
  } cases[] = {
      {"2004-09-04T12", 1, 4, fortio::read_ok, 2004},
      {"2004-09-04T12", 6, 2, fortio::read_ok, 9},
      {"2004-09-04T12", 12, 2, fortio::read_ok, 12},
      {" 1 2", 1, 4, fortio::read_ok, 12},         // blanks inside are ignored
      {"    ", 1, 4, fortio::read_ok, 0},          // all blank is 0
      {"12", 1, 4, fortio::read_ok, 12},           // short line: blank-filled
      {"", 5, 2, fortio::read_ok, 0},
      {"  -7", 1, 4, fortio::read_ok, -7},
      {"+15", 1, 3, fortio::read_ok, 15},
      {"0a", 1, 2, fortio::read_bad_integer, 0},
      {"1.5", 1, 3, fortio::read_bad_integer, 0},
      {"1-2", 1, 3, fortio::read_bad_integer, 0},
      {" - ", 1, 3, fortio::read_bad_integer, 0},
      {"2147483647", 1, 10, fortio::read_ok, 2147483647},
      {"-2147483648", 1, 11, fortio::read_ok, -2147483647 - 1},
      {"2147483648", 1, 10, fortio::read_overflow, 0},
      {"99999999999999999999", 1, 20, fortio::read_overflow, 0},
  };
  for (const auto& c : cases) {
    // A sentinel that reveals any write made on an error.
    int v = -12345;
    EXPECT_EQ(fortio::read_i(c.line, c.col, c.w, v), c.status) << c.line;
    if (c.status == fortio::read_ok) EXPECT_EQ(v, c.value) << c.line;
    else EXPECT_EQ(v, -12345) << "value left alone on error: " << c.line;
  }
}

TEST(Reads, Reals) {
  struct Case {
    const char* text;
    // The number of implied decimals, used only when the field has no decimal point. Six digits
    // "123456" give 0.123456, "1234" gives 0.001234, and "12345E+2" gives 0.012345 times 100,
    // which is 1.2345.
    int d;
    int status;
    float value;
  } cases[] = {
      {"  0.123456E+02", 6, fortio::read_ok, 12.3456f},
      {" -0.500000E+04", 6, fortio::read_ok, -5000.0f},
      {"          12.5", 6, fortio::read_ok, 12.5f},
      {"        123456", 6, fortio::read_ok, 0.123456f},     // implied decimal point
      {"          1234", 6, fortio::read_ok, 0.001234f},
      {"      12345E+2", 6, fortio::read_ok, 1.2345f},       // implied point, then exponent
      {"    1 2. 5    ", 6, fortio::read_ok, 12.5f},         // blanks inside are ignored
      {"              ", 6, fortio::read_ok, 0.0f},
      {"        1.5D-3", 6, fortio::read_ok, 0.0015f},
      {"        1.5-03", 6, fortio::read_ok, 0.0015f},       // exponent with a sign alone
      {"        .25   ", 6, fortio::read_ok, 0.25f},
      {"       +3.    ", 6, fortio::read_ok, 3.0f},
      {"         1e-60", 6, fortio::read_ok, 0.0f},          // below the float range: zero
      {"   0.1000E+31 ", 6, fortio::read_ok, 1.0e30f},
      {"    12a.5     ", 6, fortio::read_bad_real, 0},
      {"   abc        ", 6, fortio::read_bad_real, 0},
      {"     1.2.3    ", 6, fortio::read_bad_real, 0},
      {"     1.5E     ", 6, fortio::read_bad_real, 0},
      {"        -     ", 6, fortio::read_bad_real, 0},
      {"     1.0E+99  ", 6, fortio::read_bad_real, 0},       // above the float range
      {"     Infinity ", 6, fortio::read_bad_real, 0},
  };
  for (const auto& c : cases) {
    float v = -99.0f;
    // The field is always columns 1 to 14, matching the width of the texts.
    EXPECT_EQ(fortio::read_f(c.text, 1, 14, c.d, v), c.status) << c.text;
    if (c.status == fortio::read_ok) EXPECT_EQ(v, c.value) << c.text;
    else EXPECT_EQ(v, -99.0f) << c.text;
  }
}

TEST(Reads, RealsBeyondTheRangeAreRefusedWhateverTheExponent) {
  // One flipped byte turns E+05 into E405; no exponent may wrap to zero.
  struct Case {
    const char* text;
    // The same text is read into a float and into a double. 1e39 and 1e308 fit only the double,
    // and 1e309 fits neither.
    int float_status, double_status;
  } cases[] = {
      {"      1.0E+999", fortio::read_bad_real, fortio::read_bad_real},
      {"     -1.0E+999", fortio::read_bad_real, fortio::read_bad_real},
      {"       1.0E405", fortio::read_bad_real, fortio::read_bad_real},
      {"      1.0+9999", fortio::read_bad_real, fortio::read_bad_real},
      {"  1.0E+9999999", fortio::read_bad_real, fortio::read_bad_real},
      {"     1.0E+309 ", fortio::read_bad_real, fortio::read_bad_real},
      {"     1.0E+308 ", fortio::read_bad_real, fortio::read_ok},
      {"      1.0E+39 ", fortio::read_bad_real, fortio::read_ok},
      {"     0.1E+40  ", fortio::read_bad_real, fortio::read_ok},
      {"  000001.E+39 ", fortio::read_bad_real, fortio::read_ok},
      {"     1.0E-999 ", fortio::read_ok, fortio::read_ok},        // below the range: zero
      {"    -1.0E-400 ", fortio::read_ok, fortio::read_ok},
      {"  0.00001E+44 ", fortio::read_bad_real, fortio::read_ok},  // 1e39: leading zeros do not count
  };
  for (const auto& c : cases) {
    float f = -99.0f;
    double d = -99.0;
    EXPECT_EQ(fortio::read_f(c.text, 1, 14, 6, f), c.float_status) << c.text;
    EXPECT_EQ(fortio::read_f(c.text, 1, 14, 6, d), c.double_status) << c.text;
    // Only the rows below the range are accepted for a float, and they give zero. A negative one
    // gives -0.0f, which compares equal to 0.0f.
    if (c.float_status == fortio::read_ok) EXPECT_EQ(f, 0.0f) << c.text;
    else EXPECT_EQ(f, -99.0f) << c.text;
  }
}

TEST(Reads, RealsRoundCorrectlyFromDecimal) {
  // 0.1 and 6372.2 are not floats: the nearest float must come back.
  float v = 0;
  ASSERT_EQ(fortio::read_f("0.1", 1, 14, 6, v), fortio::read_ok);
  EXPECT_EQ(v, 0.1f);
  ASSERT_EQ(fortio::read_f("  0.637220E+04", 1, 14, 6, v), fortio::read_ok);
  EXPECT_EQ(v, 6372.2f);
  double dv = 0;
  ASSERT_EQ(fortio::read_f("0.1", 1, 14, 6, dv), fortio::read_ok);
  EXPECT_EQ(dv, 0.1);
  // Written with E14.6 then read back with the same layout.
  for (float x : {1.0f, -123.456f, 6.02e23f, -1.0e-30f, 98765.4f}) {
    std::string s;
    fortio::put_e(s, x, 14, 6);
    float back = 0;
    ASSERT_EQ(fortio::read_f(s, 1, 14, 6, back), fortio::read_ok) << s;
    EXPECT_NEAR(back, x, std::fabs(x) * 1e-6f) << s;
  }
}

// field(line, col, w) keeps only the columns that lie inside the line. "abcdef" from column 5 with
// width 10 gives "ef", and a start past the end gives an empty result.
TEST(Reads, FieldsPastTheEndAreBlank) {
  EXPECT_EQ(fortio::field("abcdef", 3, 2), "cd");
  EXPECT_EQ(fortio::field("abcdef", 5, 10), "ef");
  EXPECT_EQ(fortio::field("abc", 10, 2), "");
}

}  // namespace
