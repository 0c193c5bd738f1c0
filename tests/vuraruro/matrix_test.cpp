// 3x3 matrix basics: arithmetic in column-after-column storage, Sarrus
// determinant, normalisation with its warnings, hypotenuse, change of basis,
// and the two print-outs against fixture files.
#include "vuraruro/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "matrix_support.h"
#include "testutil.h"

namespace vuraruro {
namespace {

using matrix_support::identity;
using matrix_support::rows;

// rows() takes a matrix as written on paper, and mel reads it back by 1-based row and column.
TEST(MatStorage, ColumnAfterColumn) {
  const mat33 m = rows(11, 12, 13, 21, 22, 23, 31, 32, 33);
  EXPECT_EQ(m[0], 11);  // (1,1), (2,1), (3,1), (1,2), ...
  EXPECT_EQ(m[1], 21);
  EXPECT_EQ(m[3], 12);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(mel(m, i, j), float(10 * i + j));
}

TEST(MatProduct, KnownProductsAndAliasing) {
  // A is a shear, so the first row of A times Aᵀ starts with (1, 2, 0) dotted with itself, 5.
  const mat33 a = rows(1, 2, 0, 0, 1, 0, 0, 0, 1);
  mat33 at = a;
  mat_transpose(at);
  const mat33 m = rows(4, -1, 2.5f, 0.5f, 3, -7, 2, 0, 1);
  struct Case {
    const char* what;
    mat33 left, right, want;
  } cases[] = {
      {"identity x M", identity, m, m},
      {"M x identity", m, identity, m},
      {"A x A^T", a, at, rows(5, 2, 0, 2, 1, 0, 0, 0, 1)},
      {"A^T x A", at, a, rows(1, 2, 0, 2, 5, 0, 0, 0, 1)},
      {"A x M", a, m, rows(5, 5, -11.5f, 0.5f, 3, -7, 2, 0, 1)},
  };
  for (const Case& c : cases) {
    mat33 out;
    mat_product(c.left, c.right, out);
    EXPECT_EQ(out, c.want) << c.what;
    // In place on either side gives the same result.
    mat33 l = c.left, r = c.right;
    // The output may be either input, so no input element can be overwritten before its last read.
    mat_product(l, c.right, l);
    mat_product(c.left, r, r);
    EXPECT_EQ(l, c.want) << c.what << " into the left input";
    EXPECT_EQ(r, c.want) << c.what << " into the right input";
  }
}

TEST(MatSommeDiff, ElementWiseAndInPlace) {
  const mat33 a = rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const mat33 b = rows(0.5f, -2, 1, 0, 4, -6, 1, 1, 1);
  mat33 s, d;
  mat_somme(a, b, s);
  mat_diff(a, b, d);
  EXPECT_EQ(s, rows(1.5f, 0, 4, 4, 9, 0, 8, 9, 10));
  EXPECT_EQ(d, rows(0.5f, 4, 2, 4, 1, 12, 6, 7, 8));
  // Adding and then subtracting b restores a exactly, because every value here is a small multiple
  // of 0.5 and exact in float.
  mat33 x = a;
  mat_somme(x, b, x);
  mat_diff(x, b, x);
  EXPECT_EQ(x, a);
}

TEST(MatTranspose, SwapsOffDiagonalOnly) {
  mat33 m = rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
  mat_transpose(m);
  EXPECT_EQ(m, rows(1, 4, 7, 2, 5, 8, 3, 6, 9));
  mat_transpose(m);
  EXPECT_EQ(m, rows(1, 2, 3, 4, 5, 6, 7, 8, 9));
}

TEST(MatDeterminant, DefiningProperties) {
  // By cofactors: 4(3) - 1(1) + 2(-6) = -1, and swapping two columns gives 1. The non-symmetric
  // case gives 2*4 + 3*11 + 8 = 49.
  const mat33 m = rows(4, 1, 2, 1, 3, 0, 2, 0, 1);
  struct Case {
    const char* what;
    mat33 m;
    float want;
  } cases[] = {
      {"identity", identity, 1},
      {"two equal columns", rows(1, 1, 5, 2, 2, 7, 3, 3, -1), 0},
      {"4-1-2 matrix, by cofactors", m, -1},
      {"columns 1 and 2 of it swapped", rows(1, 4, 2, 3, 1, 0, 0, 2, 1), 1},
      {"a scaled rotation, 2^3", rows(0, -2, 0, 2, 0, 0, 0, 0, 2), 8},
      {"a non-symmetric matrix", rows(2, -3, 1, 2, 0, -1, 1, 4, 5), 49},
  };
  for (const Case& c : cases) {
    // det is preset to -99 so that an output left unwritten shows up.
    float det = -99;
    mat_cp_determin(c.m, det);
    EXPECT_EQ(det, c.want) << c.what;
  }
}

TEST(MatNormalizeVec, UnitColumnsAndThreeWarningsForAZeroColumn) {
  // (3,0,4) has length 5 and becomes (0.6, 0, 0.8); (0,2,0) becomes (0,1,0); the zero column stays
  // zero.
  mat33 m = rows(3, 0, 0, 0, 0, 2, 4, 0, 0);  // columns (3,0,4), (0,0,0), (0,2,0)
  testing::internal::CaptureStdout();
  mat_normalize_vec(m);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m, rows(0.6f, 0, 0, 0, 0, 1, 0.8f, 0, 0));
  // One zero column yields this warning three times.
  const std::string warning = " *** Vuraruro/mat_normalize_vec: module is = 0\n";
  EXPECT_EQ(out, warning + warning + warning);

  // Every non-zero column of a random matrix ends at unit length, direction kept.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-100, 100);
  for (int t = 0; t < 200; ++t) {
    mat33 a;
    for (float& x : a) x = u(gen);
    mat33 n = a;
    mat_normalize_vec(n);
    for (int j = 1; j <= 3; ++j) {
      // Uniform draws give non-zero columns; the components end up at most 1 in size, so an
      // absolute 2e-7 bound suffices.
      const double len = std::hypot(double(mel(a, 1, j)), double(mel(a, 2, j)), double(mel(a, 3, j)));
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(mel(n, i, j), mel(a, i, j) / len, 2e-7);
    }
  }
}

TEST(MatPythag, OverflowSafeHypotenuse) {
  struct Case {
    float a, b, want, rel;
  } cases[] = {
      {3, 4, 5, 0},
      {-4, 3, 5, 0},
      {4, -3, 5, 0},
      {0, 0, 0, 0},
      {0, -2, 2, 0},
      {1e-38f, 0, 1e-38f, 0},  // |a| > |b| branch keeps a tiny a
      {0, 1e-38f, 0, 0},       // below the tiny threshold: zero
      {1e30f, 1e30f, 1.41421356e30f, 1e-6f},
      {1e-30f, 1e-30f, 1.41421356e-30f, 1e-6f},
      {2e-45f, 2e-45f, 0, 0},  // denormals below the threshold
  };
  // For 1e30, squaring would overflow float (about 3.4e38 at most), while the ratio form gives
  // 1e30 * sqrt(2). For (0, 1e-38), |a| is not above |b| and |b| is under the threshold, so the
  // result is 0.
  for (const Case& c : cases) {
    float f = -1;
    mat_cp_pythag_func(c.a, c.b, f);
    // rel = 0 marks an exact expectation.
    if (c.rel == 0)
      EXPECT_EQ(f, c.want) << c.a << " " << c.b;
    else
      EXPECT_NEAR(f, c.want, c.rel * c.want) << c.a << " " << c.b;
  }
}

TEST(MatChangeCoord, DotWithEachColumn) {
  // Columns e2, e3, e1: (1,2,3) -> (2,3,1).
  const mat33 cyc = rows(0, 0, 1, 1, 0, 0, 0, 1, 0);
  std::vector<float> x = {1, -4}, y = {2, 5}, z = {3, 6};
  mat_change_coord(cyc, x, y, z, 2);
  EXPECT_EQ(x, (std::vector<float>{2, 5}));
  EXPECT_EQ(y, (std::vector<float>{3, 6}));
  EXPECT_EQ(z, (std::vector<float>{1, -4}));

  // n = 0 and n < 0 change nothing; n = 1 changes only the first vector.
  for (const int n : {0, -3}) {
    mat_change_coord(cyc, x, y, z, n);
    EXPECT_EQ(x, (std::vector<float>{2, 5})) << n;
  }
  // Only sample 1, now (2, 3, 1), moves on, to (3, 1, 2).
  mat_change_coord(cyc, x, y, z, 1);
  EXPECT_EQ(x, (std::vector<float>{3, 5}));
  EXPECT_EQ(y, (std::vector<float>{1, 6}));
  EXPECT_EQ(z, (std::vector<float>{2, -4}));
}

TEST(MatChangeCoord, RotationKeepsLengthsAndReverses) {
  // Columns of an orthonormal frame: the change keeps lengths, and the
  // transposed frame's columns take the vectors back.
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  // Orthonormal columns: column 1 is (c, 0.6s, 0.8s), whose squared length is c² + s²(0.36 + 0.64)
  // = 1.
  const mat33 frame = rows(c, -s, 0, s * 0.6f, c * 0.6f, -0.8f, s * 0.8f, c * 0.8f, 0.6f);
  mat33 back = frame;
  mat_transpose(back);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-50, 50);
  std::vector<float> x(100), y(100), z(100);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = u(gen), y[k] = u(gen), z[k] = u(gen);
  const auto x0 = x, y0 = y, z0 = z;
  mat_change_coord(frame, x, y, z, 100);
  for (std::size_t k = 0; k < x.size(); ++k)
    EXPECT_NEAR(std::hypot(x[k], y[k], z[k]), std::hypot(x0[k], y0[k], z0[k]), 1e-4);
  mat_change_coord(back, x, y, z, 100);
  for (std::size_t k = 0; k < x.size(); ++k) {
    EXPECT_NEAR(x[k], x0[k], 1e-4);
    EXPECT_NEAR(y[k], y0[k], 1e-4);
    EXPECT_NEAR(z[k], z0[k], 1e-4);
  }
}

TEST(MatChangeCoordDeathTest, RefusesAnNLongerThanTheSeries) {
  // Only z is shorter than n = 3, and the message lists all three lengths.
  std::vector<float> x(3), y(3), z(2);
  EXPECT_STOP(mat_change_coord(identity, x, y, z, 3),
              "*** Vuraruro/mat_change_coord: n LARGER THAN THE SERIES",
              " *** Vuraruro/mat_change_coord: n = 3 but the series hold 3 3 2 values\n");
}

TEST(MatWrite, IdentityOnStandardOutput) {
  // Channel 6 is standard output here, as the capture shows.
  testing::internal::CaptureStdout();
  mat_write(6, "M", identity);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), matrix_support::fixture("mat_write_identity.txt"));
}

TEST(MatWrite, LayoutOfSignsExponentsAndTheWholeCaption) {
  const std::string out = matrix_support::channel_output(12, [] {
    // 9.999996 rounds up to 1.00000E+01 in %15.5E, and each field is right-aligned in 15
    // characters.
    mat_write(12, "caption  ", rows(123.4567f, -0.004f, 0, 1e-30f, -1e30f, 1, 9.999996f, 2, 3));
  });
  const std::string b11(11, ' ');
  EXPECT_EQ(out, "\n caption  \n\n" + b11 + "    1.23457E+02   -4.00000E-03    0.00000E+00\n" + b11 +
                     "    1.00000E-30   -1.00000E+30    1.00000E+00\n" + b11 +
                     "    1.00000E+01    2.00000E+00    3.00000E+00\n");
}

TEST(MatCheckOrtho, IdentityOnAnAttachedChannel) {
  const std::string out = matrix_support::channel_output(21, [] { mat_check_ortho(21, identity); });
  EXPECT_EQ(out, matrix_support::fixture("mat_check_ortho_identity.txt"));
}

TEST(MatCheckOrtho, NonOrthogonalColumnsShowTheirProducts) {
  // Columns (1,1,0), (0,1,0), (0,0,2): V1.V2 = 1, V1xV2 = (0,0,1), V2xV3 =
  // (2,0,0), V3xV1 = (-2,2,0).
  const std::string out = matrix_support::channel_output(21, [] {
    mat_check_ortho(21, rows(1, 0, 0, 1, 1, 0, 0, 0, 2));
  });
  // Substring searches check the products without repeating the whole fixture layout.
  EXPECT_NE(out.find("\n V1.V2 =   1.00000E+00\n V2.V3 =   0.00000E+00\n V3.V1 =   0.00000E+00\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n V1XV2 =     0.00000E+00     0.00000E+00     1.00000E+00\n"
                     "    V3 =     0.00000E+00     0.00000E+00     2.00000E+00\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n V2XV3 =     2.00000E+00     0.00000E+00     0.00000E+00\n"
                     "    V1 =     1.00000E+00     1.00000E+00     0.00000E+00\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n V3XV1 =    -2.00000E+00     2.00000E+00     0.00000E+00\n"
                     "    V2 =     0.00000E+00     1.00000E+00     0.00000E+00\n"),
            std::string::npos);
}

TEST(MatPrintDeathTest, UnknownChannelIsAnError) {
  // A channel never attached ends the process with code 2, naming the channel.
  EXPECT_EXIT(mat_write(44, "M", identity), testing::ExitedWithCode(2), "output channel 44");
  EXPECT_EXIT(mat_check_ortho(45, identity), testing::ExitedWithCode(2), "output channel 45");
}

}  // namespace
}  // namespace vuraruro
