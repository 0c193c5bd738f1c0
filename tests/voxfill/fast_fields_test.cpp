// The record's fast field reads against fortio's general reads, their oracle:
// value bits, sign of zero and status must be the same for every field.
#include "voxfill/fast_fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "fortio/fortio.h"

namespace {

// Status must match first; value bits are compared only when the general read succeeds, so on
// failure the fast read's output is left unchecked. Comparing bits with bit_cast makes 0.0 and
// -0.0 count as different.
void expect_same_real(const std::string& line, int col, int w, int d) {
  float fast = -123.0f, slow = -123.0f;
  const int fast_status = voxfill::fast_read_f(line, col, w, d, fast);
  const int slow_status = fortio::read_f(line, col, w, d, slow);
  ASSERT_EQ(fast_status, slow_status) << '"' << line << '"';
  if (slow_status == fortio::read_ok) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(slow)) << '"' << line << '"';
  }
}

// Unlike the real check, the outputs are compared even on failure, so the fast read must leave its
// output (starting at -7) exactly as the general read does, whatever the status.
void expect_same_integer(const std::string& line, int col, int w) {
  int fast = -7, slow = -7;
  const int fast_status = voxfill::fast_read_i(line, col, w, fast);
  ASSERT_EQ(fast_status, fortio::read_i(line, col, w, slow)) << '"' << line << '"';
  ASSERT_EQ(fast, slow) << '"' << line << '"';
}

TEST(FastFields, RealsWrittenAsE14_6ReadBitForBit) {
  // A fixed seed keeps any failing field repeatable.
  std::mt19937_64 rng(20261212);
  // Odd k draws values from 1e-12 to 1e12.
  std::uniform_real_distribution<double> exponent(-12.0, 12.0);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::string field;
  for (int k = 0; k < 400000; ++k) {
    // Half the values of the size measurements take, half any float at all.
    float v = k % 2 ? static_cast<float>(std::pow(10.0, exponent(rng))) : std::bit_cast<float>(bits(rng));
    // Random bit patterns can form infinities and NaNs; only finite values go on to be written.
    if (!std::isfinite(v)) continue;
    // Every third value is negated, and k % 3 varies independently of k % 2, so both kinds of
    // value get negatives.
    if (k % 3 == 0) v = -v;
    field.clear();
    fortio::put_e(field, v, 14, 6);
    // The field is read back with the width and digit count it was written with.
    expect_same_real(field, 1, 14, 6);
  }
}

TEST(FastFields, EveryOtherFormGoesTheGeneralWay) {
  const char* fields[] = {
      "  0.123456E+05", " -0.123456E+05", "  0.000000E+00", " -0.000000E+00", "  0.999999E+10",
      "  0.167772E+08", "  16777215.E+00", "  16777216.E+00", "  1677721.5E+00", " -0.123456E-03",
      "  0.1E+11",      "  0.123456E+17", "  0.123456E-04", "  1.0E+999",     "  1.0E+39",
      "  1.0E-50",      "  0.123456e+05", "  0.123456D+05", "  0.123 56E+05", "  123456",
      "  0.123456E05",  "  0.123456+05",  "  0.123456E+",   "  0.12x456E+05", "              ",
      "  .5E+01",       "  5.E+01",       "  +0.5E+01",     "  -.E+01",       "  0.123456E+0005",
      "1.5E+01 ",       " 0.123456E+02 ", "0.123456E+02  ", " 0.123456E+02 x", " 0.123456E+0 2",       "  0.12.3E+01",   "  -",            "  E+01",         "  0.123456E+05x",
  };
  // Fields shorter than 14 characters end with the line inside the field.
  for (const char* f : fields) expect_same_real(f, 1, 14, 6);
  // Fields cut short by the end of the line, and columns past it.
  expect_same_real("  0.12", 1, 14, 6);
  // Column 5 of a two-character line starts past its end.
  expect_same_real("xx", 5, 14, 6);
}

TEST(FastFields, IntegersOfTheTimeColumns) {
  const char* lines[] = {"2004-09-01T00:00:04.000Z", "1901-01-01T23:59:59.999Z", "  04-9 -1 T0:0 :04",
                         "+200-+9-01T-1:00:00",      "20x4-09-01T00:00:00",      "99999999999",
                         "2004"};
  for (const char* l : lines) {
    // The pairs cover the year, month, day, hour, minute and second columns, a span across
    // separators, and column zero.
    for (const auto& [col, w] : {std::pair{1, 4}, {6, 2}, {9, 2}, {12, 2}, {15, 2}, {18, 2}, {1, 11}, {0, 2}}) {
      expect_same_integer(l, col, w);
    }
  }
}

}  // namespace
