// Minimum-variance analysis: covariance in population form, the large-mean
// series that single-precision sums of squares ruin, n <= 0, the rewritten
// series, and the whole printed report against a fixture.
#include "vuraruro/varmin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "matrix_support.h"
#include "testutil.h"
#include "vuraruro/eigen_vectors.h"

namespace vuraruro {
namespace {

using matrix_support::identity;
using matrix_support::rows;

// Three parallel component series, one sample per index; n() reads only x, so the tests keep y and
// z the same length unless a mismatch is the point.
struct series {
  std::vector<float> x, y, z;
  int n() const { return int(x.size()); }
};

// Covariance by its pairwise definition, cov(a,b) = sum over all pairs of
// (a_i - a_j)(b_i - b_j) / (2 N^2), in long double: no mean is formed, so it
// shares nothing with the routine's method.
long double pairwise_cov(const std::vector<float>& a, const std::vector<float>& b) {
  long double s = 0;
  // Taking j < i visits each unordered pair once and skips i = j, which adds nothing. For a = b =
  // {1, 3} there is one pair, (3 - 1)^2 = 4, and 4 / 2^2 = 1: the population variance of the first
  // table case.
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      s += (static_cast<long double>(a[i]) - a[j]) * (static_cast<long double>(b[i]) - b[j]);
  const long double n = static_cast<long double>(a.size());
  return s / (n * n);  // each unordered pair once: 2 / (2 N^2)
}

// The sums of single-precision squares minus the squared mean that the
// covariance replaces: the fixture below must defeat it to be of any use.
double naive_variance(const std::vector<float>& a) {
  // The square v * v is rounded to float before it is widened. Near 30000 a square is about 9e8,
  // where float steps are 64. Each term can lose up to 32, far more than a variance of 0.09.
  double s = 0, s2 = 0;
  for (const float v : a) s += double(v), s2 += double(v * v);
  const double m = s / double(a.size());
  // The difference of two nearly equal large numbers: it can come out much too small, or even
  // negative.
  return s2 / double(a.size()) - m * m;
}

// x and y both have variance spread^2 (0.6^2 + 0.8^2 = 1) and covariance 0.6 spread^2. z has
// variance 0.05 spread^2, and each mean is scaled by its own factor.
series random_series(std::mt19937& gen, int n, float mean, float spread) {
  std::normal_distribution<float> g(0, 1);
  series s;
  for (int k = 0; k < n; ++k) {
    // Correlated components, so that the cross terms matter.
    const float a = g(gen), b = g(gen), c = g(gen);
    s.x.push_back(mean + spread * a);
    s.y.push_back(-0.5f * mean + spread * (0.6f * a + 0.8f * b));
    s.z.push_back(0.3f * mean + spread * (0.2f * b + 0.1f * c));
  }
  return s;
}

// Each expected matrix is exact in float, so equality is required. In the last case x deviates by
// (-2,-1,0,1,2) and z by (-1,-1,-1,-1,4). That gives cov(x,z) = (2+1+0-1+8)/5 = 2 and var(z) =
// (1+1+1+1+16)/5 = 4.
TEST(MatCpCovariance, PopulationFormAndExactCases) {
  struct Case {
    const char* what;
    series s;
    mat33 want;
  } cases[] = {
      {"(1,1,1) and (3,3,3): divided by n, not n-1", {{1, 3}, {1, 3}, {1, 3}}, rows(1, 1, 1, 1, 1, 1, 1, 1, 1)},
      {"constant (1,2,3)", {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {3, 3, 3, 3, 3}}, mat33{}},
      {"four samples on the axes", {{1, -1, 0, 0}, {0, 0, 2, -2}, {0, 0, 0, 0}}, rows(0.5f, 0, 0, 0, 2, 0, 0, 0, 0)},
      {"one sample", {{7}, {-3}, {1e6f}}, mat33{}},
      {"anti-correlated, five samples (not a multiple of the lanes)",
       {{1, 2, 3, 4, 5}, {10, 8, 6, 4, 2}, {0, 0, 0, 0, 5}}, rows(2, -4, 2, -4, 8, -4, 2, -4, 4)},
  };
  for (const Case& c : cases) {
    mat33 covar;
    // Prefilling with 99 makes any element the routine leaves unwritten fail, rather than pass as
    // an accidental zero.
    covar.fill(99);
    mat_cp_covariance(c.s.x, c.s.y, c.s.z, c.s.n(), covar);
    EXPECT_EQ(covar, c.want) << c.what;
  }
}

TEST(MatCpCovariance, LargeMeanSmallSpreadAgainstPairwiseDefinition) {
  // The field near the Earth: mean 30000 nT, spread 0.3 nT, 2000 samples.
  std::mt19937 gen(42);
  // With spread 0.3 the x variance is about 0.09, about 1e-10 of the squared mean.
  const series s = random_series(gen, 2000, 30000.0f, 0.3f);

  mat33 covar;
  mat_cp_covariance(s.x, s.y, s.z, s.n(), covar);
  const std::vector<float>* comp[3] = {&s.x, &s.y, &s.z};
  long double ref[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) ref[i][j] = ref[j][i] = pairwise_cov(*comp[i], *comp[j]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The tolerance is relative to both components' spreads. For x against x it is about 1e-3 *
      // 0.09 = 9e-5, so small cross terms are judged on the scale of the variances.
      const double scale = double(std::sqrt(ref[i][i] * ref[j][j]));
      EXPECT_NEAR(mel(covar, i + 1, j + 1), double(ref[i][j]), 1e-3 * scale) << i << "," << j;
    }
  }
  // This guards the fixture itself. If the generator or seed ever yields a series the naive form
  // handles, the test stops instead of passing without proving anything.
  ASSERT_LT(naive_variance(s.x), 0.5 * double(ref[0][0])) << "the series no longer shows the fault";
  // And the analysis keeps positive variances.
  vec3 lambda;
  mat33 v;
  // The eigenvalues come largest first, so lambda[2] is the smallest. For this series it is near
  // 0.05 * 0.09 = 0.0045.
  mat_diagonalise(covar, lambda, v);
  EXPECT_GT(lambda[2], 0);
}

TEST(MatCpCovariance, WellConditionedSeriesAgreeWithSumsOfSquares) {
  // Where sums of squares minus the squared mean were accurate (mean 0,
  // spread 10), the deviation form gives the same single-precision values.
  std::mt19937 gen(5);
  for (int t = 0; t < 20; ++t) {
    // Lengths 1001 to 1020 vary n, so no single length decides the result.
    const series s = random_series(gen, 1001 + t, 0.0f, 10.0f);
    mat33 covar;
    mat_cp_covariance(s.x, s.y, s.z, s.n(), covar);
    const std::vector<float>* comp[3] = {&s.x, &s.y, &s.z};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sa = 0, sb = 0, sab = 0;
        for (std::size_t k = 0; k < s.x.size(); ++k) {
          const float a = (*comp[i])[k], b = (*comp[j])[k];
          // a * b is formed in float and then widened, so the reference rounds each product as the
          // sums-of-squares form did.
          sa += double(a), sb += double(b), sab += double(a * b);
        }
        const double n = double(s.x.size());
        const float old = float(sab / n - (sa / n) * (sb / n));
        // The tolerance 4e-5 is about 4e-7 relative at variances near 100, a few float steps.
        EXPECT_NEAR(mel(covar, i + 1, j + 1), old, 4e-7 * 100) << t << " " << i << "," << j;
      }
    }
  }
}

TEST(MatCpCovariance, NoSamplesGiveAZeroMatrixAndAMessage) {
  std::vector<float> x = {1, 2}, y = {3, 4}, z = {5, 6};
  for (const int n : {0, -5}) {
    mat33 covar;
    // Prefilling with 7 shows that both n = 0 and n = -5 overwrite every element with zero.
    covar.fill(7);
    testing::internal::CaptureStdout();
    mat_cp_covariance(x, y, z, n, covar);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(covar, mat33{});
    EXPECT_EQ(out, " *** Vuraruro/mat_cp_covariance: n = " + std::to_string(n) +
                       "\n *** Vuraruro/mat_cp_covariance: n must be > 0, covariance set to 0\n");
  }
}

TEST(MatCpCovarianceDeathTest, RefusesAnNLongerThanTheSeries) {
  // Only y is short. The expected line lists n and then the lengths of x, y and z in order: 5 4 5.
  std::vector<float> x(5), y(4), z(5);
  mat33 covar;
  EXPECT_STOP(mat_cp_covariance(x, y, z, 5, covar), "*** Vuraruro/mat_cp_covariance: n LARGER THAN THE SERIES",
              " *** Vuraruro/mat_cp_covariance: n = 5 but the series hold 5 4 5 values\n");
}

// One bad component in an otherwise ordinary series of five samples.
struct bad_sample_case {
  const char* name;
  // The sample is 1-based, as the messages print it; with_bad_sample subtracts one to index.
  int sample;     // 1..5
  int component;  // 0 x, 1 y, 2 z
  float value;
  const char* message;  // the line that names it
};

series with_bad_sample(const bad_sample_case& c) {
  // This is the base of the five-sample table case, so each bad case differs from a known-good
  // series by one value.
  series s = {{1, 2, 3, 4, 5}, {10, 8, 6, 4, 2}, {0, 0, 0, 0, 5}};
  std::vector<float>* comp[3] = {&s.x, &s.y, &s.z};
  (*comp[c.component])[std::size_t(c.sample - 1)] = c.value;
  return s;
}

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// The two magnitude limits are bracketed from both sides. 1e31 squared is 1e62 and 2^64 squared is
// 2^128, both past FLT_MAX. The largest float below 2^64 is accepted in a later test.
const bad_sample_case bad_samples[] = {
    {"nan_first_x", 1, 0, nan_value,
     " *** Vuraruro/mat_cp_covariance: sample 1 vx= NaN is not finite\n"},
    {"inf_last_z", 5, 2, inf_value,
     " *** Vuraruro/mat_cp_covariance: sample 5 vz= Infinity is not finite\n"},
    {"minus_inf_y", 3, 1, -inf_value,
     " *** Vuraruro/mat_cp_covariance: sample 3 vy= -Infinity is not finite\n"},
    // The Cluster fill value, whose square overflows single precision.
    {"cluster_fill_y", 2, 1, 1e31f,
     " *** Vuraruro/mat_cp_covariance: sample 2 vy= 1e+31 is 2^64 or more in magnitude\n"},
    {"minus_cluster_fill_z", 4, 2, -1e31f,
     " *** Vuraruro/mat_cp_covariance: sample 4 vz= -1e+31 is 2^64 or more in magnitude\n"},
    // 2^64: its float square is 2^128, past FLT_MAX.
    {"two_to_the_64_x", 3, 0, 0x1p64f,
     " *** Vuraruro/mat_cp_covariance: sample 3 vx= 1.8446744e+19 is 2^64 or more in magnitude\n"},
};

class MatCpCovarianceBadSampleDeathTest : public ::testing::TestWithParam<bad_sample_case> {};

TEST_P(MatCpCovarianceBadSampleDeathTest, StopsNamingTheSampleBeforeAnySum) {
  const bad_sample_case& c = GetParam();
  const series s = with_bad_sample(c);
  mat33 covar;
  EXPECT_STOP(mat_cp_covariance(s.x, s.y, s.z, s.n(), covar),
              "*** Vuraruro/mat_cp_covariance: SAMPLE NOT FINITE OR TOO LARGE", std::string(c.message));
  // The whole analysis stops there, not in the eigenvector iteration.
  series t = s;
  mat33 eigvec;
  vec3 lambda;
  const std::string dashes = " " + std::string(48, '-') + "\n";
  // The expected output is the dashed banner and title followed at once by the sample's line. The
  // sample check therefore runs after the header is printed and before any eigen output.
  EXPECT_STOP(mat_cp_varmin(6, t.x, t.y, t.z, t.n(), 1, covar, lambda, eigvec),
              "*** Vuraruro/mat_cp_covariance: SAMPLE NOT FINITE OR TOO LARGE",
              "\n" + dashes + " Compute Minimum Variance Analaysis coord. system\n" + dashes + c.message);
}

// Instances are named from the case names, e.g.
// Samples/MatCpCovarianceBadSampleDeathTest.StopsNamingTheSampleBeforeAnySum/nan_first_x.
INSTANTIATE_TEST_SUITE_P(Samples, MatCpCovarianceBadSampleDeathTest, ::testing::ValuesIn(bad_samples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatCpCovarianceDeathTest, NamesTheFirstBadSampleOfSeveral) {
  // The bad values are NaN at y sample 2, 1e31 at x sample 3 and infinity at y sample 4. The
  // earliest sample is reported even though x is checked as a component before y.
  series s = {{1, 2, 1e31f, 4}, {0, nan_value, 0, inf_value}, {0, 0, 0, 0}};
  mat33 covar;
  EXPECT_STOP(mat_cp_covariance(s.x, s.y, s.z, s.n(), covar),
              "*** Vuraruro/mat_cp_covariance: SAMPLE NOT FINITE OR TOO LARGE",
              " *** Vuraruro/mat_cp_covariance: sample 2 vy= NaN is not finite\n");
  // Samples past n are not the routine's to judge.
  s.y[1] = 0;
  s.x[2] = 3;
  // With samples 2 and 3 repaired and n = 3, the infinity in sample 4 lies outside the range. x =
  // {1, 2, 3} has mean 2 and variance (1 + 0 + 1) / 3 = 2/3.
  mat_cp_covariance(s.x, s.y, s.z, 3, covar);
  EXPECT_EQ(mel(covar, 1, 1), 2.0f / 3.0f);
}

TEST(MatCpCovariance, SamplesJustBelowTwoToThe64GiveAFiniteCovariance) {
  // The largest float below 2^64, in both signs: variances and covariances
  // up to its square, just below FLT_MAX, and the whole analysis completes.
  const float t = std::nextafter(0x1p64f, 0.0f);
  ASSERT_FALSE(detail::unusable_sample(t));
  ASSERT_FALSE(detail::unusable_sample(-t));
  ASSERT_TRUE(std::isfinite(t * t));
  // x alternates +t, -t and y runs +t, -t, -t, +t. Both have mean 0 and variance t^2, and their
  // cross sum t^2 + t^2 - t^2 - t^2 is 0.
  series s = {{t, -t, t, -t}, {t, -t, -t, t}, {0, 0, 0, 0}};
  mat33 covar;
  mat_cp_covariance(s.x, s.y, s.z, s.n(), covar);
  for (const float v : covar) EXPECT_TRUE(std::isfinite(v)) << v;
  EXPECT_EQ(mel(covar, 1, 1), t * t);
  EXPECT_EQ(mel(covar, 2, 2), t * t);
  EXPECT_EQ(mel(covar, 2, 1), 0.0f);
  vec3 lambda;
  mat33 v;
  mat_diagonalise(covar, lambda, v);
  // Two equal eigenvalues of t^2 and one of 0 mean the largest is exactly t^2.
  EXPECT_EQ(lambda[0], t * t);
}

TEST(MatCpVarmin, FourSampleReportAndRewrittenSeries) {
  series s = {{1, -1, 0, 0}, {0, 0, 2, -2}, {0, 0, 0, 0}};
  mat33 covar, eigvec;
  vec3 lambda;
  testing::internal::CaptureStdout();
  // Channel 6 is the one CaptureStdout sees here. The fifth argument, 1, asks for the series to be
  // rewritten.
  mat_cp_varmin(6, s.x, s.y, s.z, 4, 1, covar, lambda, eigvec);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, matrix_support::fixture("varmin_four_samples.txt"));
  EXPECT_EQ(lambda, (vec3{2, 0.5f, 0}));
  // The eigenvectors are the columns: V1 = (0,1,0) for variance 2, V2 = (-1,0,0) for 0.5, and V3 =
  // +z for 0.
  EXPECT_EQ(eigvec, rows(0, -1, 0, 1, 0, 0, 0, 0, 1));
  EXPECT_EQ(covar, rows(0.5f, 0, 0, 0, 2, 0, 0, 0, 0));
  // Components along V1 = +y, V2 = -x, V3 = +z.
  EXPECT_EQ(s.x, (std::vector<float>{0, 0, 2, -2}));
  EXPECT_EQ(s.y, (std::vector<float>{-1, 1, 0, 0}));
  EXPECT_EQ(s.z, (std::vector<float>{0, 0, 0, 0}));
}

TEST(MatCpVarmin, WithoutRewriteTheSeriesAndTheTailAreLeft) {
  series s = {{1, -1, 0, 0}, {0, 0, 2, -2}, {0, 0, 0, 0}};
  const series before = s;
  mat33 covar, eigvec;
  vec3 lambda;
  const std::string out = matrix_support::channel_output(
      17, [&] { mat_cp_varmin(17, s.x, s.y, s.z, 4, 0, covar, lambda, eigvec); });
  const std::string full = matrix_support::fixture("varmin_four_samples.txt");
  const std::string tail = "\n input signal is passed into MVA coordinates\n";
  ASSERT_TRUE(full.ends_with(tail));
  EXPECT_EQ(out, full.substr(0, full.size() - tail.size()));
  EXPECT_EQ(s.x, before.x);
  EXPECT_EQ(s.y, before.y);
  EXPECT_EQ(s.z, before.z);
}

TEST(MatCpVarmin, RewrittenSeriesHasNoCrossCovariance) {
  std::mt19937 gen(11);
  for (const float mean : {0.0f, 30000.0f}) {
    // Both the well-conditioned mean and the large mean of the earlier test are checked after the
    // rotation.
    series s = random_series(gen, 3000, mean, 2.0f);
    mat33 covar, eigvec;
    vec3 lambda;
    testing::internal::CaptureStdout();
    mat_cp_varmin(6, s.x, s.y, s.z, s.n(), 1, covar, lambda, eigvec);
    testing::internal::GetCapturedStdout();
    mat33 after;
    mat_cp_covariance(s.x, s.y, s.z, s.n(), after);
    // The tolerance scales with the largest eigenvalue, so the off-diagonal terms must vanish
    // relative to the dominant variance.
    const double tol = 2e-4 * lambda[0];
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(mel(after, i, i), lambda[std::size_t(i - 1)], tol) << mean << " variance " << i;
      for (int j = 1; j < i; ++j) EXPECT_NEAR(mel(after, i, j), 0, tol) << mean << " " << i << "," << j;
    }
  }
}

TEST(MatCpVarmin, ConstantSeriesKeepsTheIdentityFrame) {
  // Zero variance everywhere leaves the identity frame. Projecting on it keeps every value, so
  // equality is exact even with the rewrite flag set.
  series s = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  mat33 covar, eigvec;
  vec3 lambda;
  testing::internal::CaptureStdout();
  mat_cp_varmin(6, s.x, s.y, s.z, 3, 1, covar, lambda, eigvec);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(covar, mat33{});
  EXPECT_EQ(lambda, (vec3{0, 0, 0}));
  EXPECT_EQ(eigvec, identity);
  EXPECT_EQ(s.x, (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(s.y, (std::vector<float>{2, 2, 2}));
  EXPECT_EQ(s.z, (std::vector<float>{3, 3, 3}));
}

TEST(MatCpVarmin, NoSamplesLeaveTheSeriesAndGiveTheIdentity) {
  series s = {{1, 2}, {3, 4}, {5, 6}};
  mat33 covar, eigvec;
  // Prefilling with 9 shows that n = 0 still zeroes lambda.
  vec3 lambda = {9, 9, 9};
  testing::internal::CaptureStdout();
  mat_cp_varmin(6, s.x, s.y, s.z, 0, 1, covar, lambda, eigvec);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" *** Vuraruro/mat_cp_covariance: n must be > 0, covariance set to 0\n"),
            std::string::npos);
  EXPECT_EQ(out.find("passed into MVA coordinates"), std::string::npos) << "no series was rewritten";
  EXPECT_EQ(covar, mat33{});
  EXPECT_EQ(lambda, (vec3{0, 0, 0}));
  EXPECT_EQ(eigvec, identity);
  EXPECT_EQ(s.x, (std::vector<float>{1, 2}));
  EXPECT_EQ(s.y, (std::vector<float>{3, 4}));
  EXPECT_EQ(s.z, (std::vector<float>{5, 6}));
}

}  // namespace
}  // namespace vuraruro
