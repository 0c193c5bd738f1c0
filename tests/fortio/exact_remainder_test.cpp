#include "fortio/exact_remainder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Same bits, and NaN for NaN.
void expect_fmod_bits(double x) {
  const double want = std::fmod(x, 360.0), got = fortio::mod360(x);
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << x;
  } else {
    EXPECT_EQ(bits(got), bits(want)) << std::hexfloat << x;
  }
}

TEST(Mod360, EdgesAgreeWithFmodBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {0.0, -0.0, 1e-300, 359.99999999999994, 360.0, 720.0, 1e6 * 360.0, 0x1p40 - 1.0, 0x1p40,
                         0x1p60, -1.0, -360.0, -359.5, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    expect_fmod_bits(x);
    // The neighbours of multiples of 360, where the quotient rounds up.
    expect_fmod_bits(std::nextafter(x, inf));
    expect_fmod_bits(std::nextafter(x, -inf));
  }
  for (std::int64_t k = 1; k < 200000; k += 7) {
    const double m = 360.0 * static_cast<double>(k);
    expect_fmod_bits(std::nextafter(m, 0.0));
    expect_fmod_bits(std::nextafter(m, 2 * m));
  }
}

// The arguments the sun's angles take: each second of a leap year, and a
// second a minute of the last year of the libraries' range.
TEST(Mod360, ArgumentsOfEverySecondOfAYearAgreeWithFmod) {
  std::int64_t differing = 0;
  for (const int iyear : {2004, 2099}) {
    const int step = iyear == 2004 ? 1 : 61;
    for (int idoy = 1; idoy <= 366; ++idoy) {
      for (int sod = 0; sod < 86400; sod += step) {
        const double fday = double(sod) / 86400.0;
        const double dj = double(365 * (iyear - 1900) + (iyear - 1901) / 4 + idoy) - 0.5 + fday;
        const double args[] = {double(279.696678f) + double(0.9856473354f) * dj,
                               double(279.690983f) + double(0.9856473354f) * dj + 360.0 * fday + 180.0,
                               double(358.475845f) + double(0.985600267f) * dj};
        for (const double x : args) differing += bits(fortio::mod360(x)) != bits(std::fmod(x, 360.0));
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
