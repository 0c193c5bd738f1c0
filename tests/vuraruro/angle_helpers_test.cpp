// Floor-based remainders against the floor definition with its (0, p]
// exception, Euler-angle interpolation on its worked cases, and the angle and
// ratio of two vectors against an independent atan2 form.
#include "vuraruro/angle_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace vuraruro {
namespace {

// a - floor(a/p)·p, except that a zero remainder is p when a·p <= 0.
long long modulo_oracle(long long a, long long p) {
  if (p == 0) return a;
  long long q = a / p;
  if ((a % p != 0) && ((a < 0) != (p < 0))) --q;  // floor division
  long long r = a - q * p;
  if (r == 0 && (a == 0 || (a < 0) != (p < 0))) r = p;
  return r;
}

TEST(Modulo, WorkedValues) {
  struct Case {
    float a, p, r;
  };
  const Case cases[] = {{0, 360, 360},   {-360, 360, 360}, {720, 360, 0},    {-10, 360, 350},
                        {10, -360, -350}, {5, 0, 5},       {370, 360, 10},   {359.5f, 360, 359.5f},
                        {-370, 360, 350}, {-0.5f, 360, 359.5f}, {360, 360, 0}, {-10, -360, -10}};
  for (const Case& c : cases) EXPECT_EQ(rmodulo(c.a, c.p), c.r) << c.a << " mod " << c.p;
  struct ICase {
    int a, p, r;
  };
  const ICase icases[] = {{0, 7, 7},   {-1, 7, 6},  {14, 7, 0},         {5, 0, 5},
                          {-7, 7, 7},  {8, 7, 1},   {3, -7, -4},        {-3, -7, -3},
                          {INT_MIN, -1, 0}, {INT_MIN, 7, 5}, {INT_MAX, 7, 1}};
  for (const ICase& c : icases) EXPECT_EQ(imodulo(c.a, c.p), c.r) << c.a << " mod " << c.p;
}

TEST(Modulo, AgreesWithTheFloorDefinition) {
  for (int p : {1, 7, 24, 360, -7, -360}) {
    for (int a = -2000; a <= 2000; ++a) {
      const long long want = modulo_oracle(a, p);
      ASSERT_EQ(imodulo(a, p), want) << a << " mod " << p;
      ASSERT_EQ(rmodulo(float(a), float(p)), float(want)) << a << " mod " << p;
    }
  }
}

TEST(Modulo, HugeQuotientsStayDefined) {
  // Far beyond the integers: the result is a whole multiple away and in range.
  const float r = rmodulo(1e30f, 360.0f);
  EXPECT_TRUE(r >= 0.0f && r <= 360.0f) << r;
  EXPECT_TRUE(std::isnan(rmodulo(std::numeric_limits<float>::quiet_NaN(), 360.0f)));
}

TEST(EulerInterp, WorkedCases) {
  struct Case {
    std::array<float, 3> start, end;
    float ti, dt;
    std::array<float, 3> want;
  };
  const Case cases[] = {
      {{350, 10, 10}, {10, 350, 350}, 0.5f, 1.0f, {0, 360, 360}},
      {{10, 10, 10}, {350, 350, 350}, 0.5f, 1.0f, {180, 360, 360}},
      {{10, 20, 30}, {40, 50, 60}, 0.0f, 60.0f, {10, 20, 30}},
      {{10, 20, 30}, {40, 50, 60}, 60.0f, 60.0f, {40, 50, 60}},
      {{10, 20, 30}, {40, 50, 60}, 15.0f, 60.0f, {17.5f, 27.5f, 37.5f}},
      {{100, 0, 0}, {100, 0, 0}, 30.0f, 60.0f, {280, 360, 360}},  // equal first angles: a full turn
      {{-10, 0, 370}, {50, 90, 10}, 0.0f, 0.0f, {350, 360, 10}},  // no interval: start, reduced
  };
  for (const Case& c : cases) {
    float a = -1, b = -1, cc = -1;
    cp_euler_interp(c.start[0], c.start[1], c.start[2], c.end[0], c.end[1], c.end[2], c.ti,
                    c.dt, a, b, cc);
    EXPECT_EQ((std::array{a, b, cc}), c.want) << c.ti << "/" << c.dt;
  }
}

// At the end of the interval the end angles come back, up to a whole turn.
TEST(EulerInterp, EndOfIntervalGivesEndAngles) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> angle(0.0f, 360.0f);
  for (int i = 0; i < 500; ++i) {
    const float a1 = angle(gen), b1 = angle(gen), c1 = angle(gen);
    const float a2 = angle(gen), b2 = angle(gen), c2 = angle(gen);
    float a, b, c;
    cp_euler_interp(a1, b1, c1, a2, b2, c2, 4.0f, 4.0f, a, b, c);
    for (auto [got, want] : {std::pair{a, a2}, std::pair{b, b2}, std::pair{c, c2}}) {
      const double d = std::remainder(double(got) - want, 360.0);
      EXPECT_NEAR(d, 0.0, 1e-3) << got << " vs " << want;
    }
  }
}

TEST(AngleAndRatio, WorkedVectors) {
  const float pi = std::numbers::pi_v<float>;
  const float near_zero = float(std::acos(1.0 - 1e-13));
  const float near_pi = float(std::acos(-1.0 + 1e-13));
  struct Case {
    std::array<float, 3> u, v;
    float angle, ratio;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 2, 0}, pi / 2, 0.5f},          // perpendicular
      {{1, 2, 3}, {2, 4, 6}, near_zero, 0.5f},        // parallel
      {{1, 2, 3}, {-3, -6, -9}, near_pi, 1.0f / 3},   // antiparallel
      {{0, 0, 4}, {0, 3, 3}, pi / 4, float(4 / std::sqrt(18.0))},
  };
  for (const Case& c : cases) {
    float angle = -1, ratio = -1;
    testing::internal::CaptureStdout();
    cp_angle_and_ratio(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2], angle, ratio);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FLOAT_EQ(angle, c.angle);
    EXPECT_FLOAT_EQ(ratio, c.ratio);
  }
  EXPECT_GT(near_zero, 4e-7f);  // parallel vectors do not give 0
  EXPECT_LT(near_zero, 5e-7f);
}

TEST(AngleAndRatio, RandomVectorsAgainstAtan2) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> comp(-100.0f, 100.0f);
  for (int i = 0; i < 2000; ++i) {
    const std::array<double, 3> u{comp(gen), comp(gen), comp(gen)};
    const std::array<double, 3> v{comp(gen), comp(gen), comp(gen)};
    float angle, ratio;
    cp_angle_and_ratio(float(u[0]), float(u[1]), float(u[2]), float(v[0]), float(v[1]),
                       float(v[2]), angle, ratio);
    const std::array<double, 3> w{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                  u[0] * v[1] - u[1] * v[0]};
    const double cross = std::hypot(w[0], w[1], w[2]);
    const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    EXPECT_NEAR(angle, std::atan2(cross, dot), 1e-5);
    EXPECT_FLOAT_EQ(ratio, float(std::hypot(u[0], u[1], u[2]) / std::hypot(v[0], v[1], v[2])));
  }
}

// Before, a zero-length vector divided by zero; now it warns and gives zeros.
TEST(AngleAndRatio, ZeroLengthVectorWarnsAndGivesZeros) {
  const std::array<std::array<float, 6>, 3> cases{{
      {0, 0, 0, 1, 2, 3}, {1, 2, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}};
  for (const auto& c : cases) {
    float angle = -1, ratio = -1;
    testing::internal::CaptureStdout();
    cangrat(c[0], c[1], c[2], c[3], c[4], c[5], angle, ratio);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  *** Vuraruro/cp_angle_and_ratio: zero-length vector, angle and ratio set to 0.\n");
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(ratio, 0.0f);
  }
}

// Cosines beyond -1..1: beyond 1 the angle is 0, below -1 it is pi (it was 0
// with the text "cos < 1"). The message texts begin with a blank of their own
// and the second line's with 23, each after the blank that starts a
// free-format line.
TEST(AngleAndRatio, CosineOutOfRangeWarns) {
  struct Case {
    double cot;
    float angle;
    const char* lines;
  };
  const Case cases[] = {
      {1.0, 0.0f,
       "  *** Vuraruro/cp_angle_and_ratio: cos > 1 !!!\n"
       "                        angle set to 0.\n"},
      {1.0 + 1e-9, 0.0f,
       "  *** Vuraruro/cp_angle_and_ratio: cos > 1 !!!\n"
       "                        angle set to 0.\n"},
      {-1.0 - 1e-9, std::numbers::pi_v<float>,
       "  *** Vuraruro/cp_angle_and_ratio: cos < -1 !!!\n"
       "                        angle set to pi.\n"},
      {-1.0, std::numbers::pi_v<float>, ""},
      {0.5, float(std::acos(0.5)), ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const float angle = detail::angle_of_cosine(c.cot);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines) << c.cot;
    EXPECT_EQ(angle, c.angle) << c.cot;
  }
}

}  // namespace
}  // namespace vuraruro
