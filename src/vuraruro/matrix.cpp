/*
 * Implements the 3x3 matrix toolkit on nine column-major floats, read and written through mel with
 * 1-based (row, column) indices. Arithmetic routines write into a caller's output matrix;
 * mat_product takes its inputs by value, so its output may alias either one. The print routines
 * build each line as a string, usually led by one blank, and send it with
 * fortio::put_channel_line. mat_change_coord checks n against all three series with the shared
 * length check before it touches any element.
 */
#include "vuraruro/matrix.h"

#include <cmath>
#include <string>
#include <utility>

#include "fortio/channel.h"
#include "fortio/fortio.h"

namespace vuraruro {

namespace detail {

void check_series_length(std::string_view routine, std::size_t nx, std::size_t ny,
                         std::size_t nz, int n) {
  // A non-positive n passes without a message, matching the no-op of mat_change_coord.
  if (n <= 0) return;
  const std::size_t need = static_cast<std::size_t>(n);
  // Example: n = 5 with series of 5, 5 and 4 values fails on nz, so the message is printed and
  // fortio::stop is called.
  if (need <= nx && need <= ny && need <= nz) return;
  fortio::print("*** Vuraruro/", routine, ": n = ", n, " but the series hold", nx, ny, nz,
                "values");
  std::string text = "*** Vuraruro/";
  text += routine;
  text += ": n LARGER THAN THE SERIES";
  fortio::stop(text);
}

void put_text_line(int ifc, std::string_view text) {
  // An empty text gives a truly empty line, not a line holding one blank.
  if (text.empty()) {
    fortio::put_channel_line(ifc, "");
    return;
  }
  std::string line = " ";
  line += text;
  fortio::put_channel_line(ifc, line);
}

}  // namespace detail

void mat_product(mat33 mat1, mat33 mat2, mat33& mat3) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      float sum = 0.0f;
      // Row i of mat1 dotted with column j of mat2; the sum is stored only after all three terms
      // are added.
      for (int k = 1; k <= 3; ++k) sum += mel(mat1, i, k) * mel(mat2, k, j);
      mel(mat3, i, j) = sum;
    }
  }
}

void mat_somme(const mat33& mat1, const mat33& mat2, mat33& mat3) {
  for (std::size_t k = 0; k < 9; ++k) mat3[k] = mat1[k] + mat2[k];
}

void mat_diff(const mat33& mat1, const mat33& mat2, mat33& mat3) {
  for (std::size_t k = 0; k < 9; ++k) mat3[k] = mat1[k] - mat2[k];
}

void mat_transpose(mat33& mat) {
  // Only the three off-diagonal pairs are swapped; the diagonal stays where it is.
  std::swap(mel(mat, 1, 2), mel(mat, 2, 1));
  std::swap(mel(mat, 1, 3), mel(mat, 3, 1));
  std::swap(mel(mat, 2, 3), mel(mat, 3, 2));
}

void mat_cp_determin(const mat33& mat, float& det) {
  const auto a = [&mat](int i, int j) { return mel(mat, i, j); };
  // The three forward diagonals minus the three backward ones. Example: the identity gives 1*1*1 =
  // 1, and every other product holds a zero.
  det = a(1, 1) * a(2, 2) * a(3, 3) + a(1, 2) * a(2, 3) * a(3, 1) + a(2, 1) * a(3, 2) * a(1, 3) -
        a(2, 2) * a(3, 1) * a(1, 3) - a(1, 1) * a(3, 2) * a(2, 3) - a(1, 2) * a(2, 1) * a(3, 3);
}

void mat_normalize_vec(mat33& mat) {
  for (int j = 1; j <= 3; ++j) {
    // matmod is the squared length of column j, summed in full before any component is scaled, so
    // all three are divided by the same length.
    float matmod = 0.0f;
    for (int i = 1; i <= 3; ++i) matmod += mel(mat, i, j) * mel(mat, i, j);
    // The test stays inside the row loop: a zero column warns once per
    // component, which callers reading the log rely on.
    for (int i = 1; i <= 3; ++i) {
      if (std::fabs(matmod) > mat_tiny) {
        // Example: column (3, 4, 0) has matmod 25 and becomes (0.6, 0.8, 0).
        mel(mat, i, j) = mel(mat, i, j) / std::sqrt(matmod);
      } else {
        fortio::print("*** Vuraruro/mat_normalize_vec: module is = 0");
      }
    }
  }
}

void mat_cp_pythag_func(float a, float b, float& fpyth) {
  const float absa = std::fabs(a);
  const float absb = std::fabs(b);
  // Dividing by the larger magnitude keeps q at 1 or below, so q*q cannot overflow. Example: a =
  // 3, b = 4 takes the last branch: q = 0.75, 4*sqrt(1.5625) = 5.
  if (absa > absb) {
    const float q = absb / absa;
    fpyth = absa * std::sqrt(1.0f + q * q);
  } else if (absb < mat_tiny) {
    fpyth = 0.0f;
  } else {
    const float q = absa / absb;
    fpyth = absb * std::sqrt(1.0f + q * q);
  }
}

void mat_change_coord(const mat33& mat, std::span<float> vx, std::span<float> vy,
                      std::span<float> vz, int n) {
  if (n <= 0) return;
  detail::check_series_length("mat_change_coord", vx.size(), vy.size(), vz.size(), n);
  const auto a = [&mat](int i, int j) { return mel(mat, i, j); };
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    // The old components are copied first, because each new component needs all three of them.
    const float x = vx[k], y = vy[k], z = vz[k];
    // New x is the dot product of the old vector with column 1; new y and z use columns 2 and 3.
    vx[k] = a(1, 1) * x + a(2, 1) * y + a(3, 1) * z;
    vy[k] = a(1, 2) * x + a(2, 2) * y + a(3, 2) * z;
    vz[k] = a(1, 3) * x + a(2, 3) * y + a(3, 3) * z;
  }
}

void mat_write(int ifc, std::string_view com, const mat33& mat) {
  fortio::put_channel_line(ifc, "");
  std::string caption = " ";
  caption += com;  // all of it, even when empty: the line then holds the one blank
  fortio::put_channel_line(ifc, caption);
  fortio::put_channel_line(ifc, "");
  for (int i = 1; i <= 3; ++i) {
    // Eleven leading blanks, then each element is appended as a 15-wide field by fortio::put_1pe.
    std::string line(11, ' ');
    for (int j = 1; j <= 3; ++j) fortio::put_1pe(line, mel(mat, i, j), 15, 5);
    fortio::put_channel_line(ifc, line);
  }
}

namespace {

// Column j as the vector Vj, in row order.
vec3 column(const mat33& m, int j) { return {mel(m, 1, j), mel(m, 2, j), mel(m, 3, j)}; }

float dot(const vec3& u, const vec3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

vec3 cross(const vec3& u, const vec3& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// Format "(3(1x,a,1Pe14.5))" with one label and one number.
void put_label_number(int ifc, std::string_view label, float value) {
  std::string line = " ";
  line += label;
  fortio::put_1pe(line, value, 14, 5);
  fortio::put_channel_line(ifc, line);
}

// Format "(1x,a,3(1Pe16.5))" with one label and a vector.
void put_label_vector(int ifc, std::string_view label, const vec3& v) {
  std::string line = " ";
  line += label;
  for (const float c : v) fortio::put_1pe(line, c, 16, 5);
  fortio::put_channel_line(ifc, line);
}

}  // namespace

void mat_check_ortho(int ifc, const mat33& mat) {
  const vec3 v1 = column(mat, 1), v2 = column(mat, 2), v3 = column(mat, 3);
  const auto text = [ifc](std::string_view s) { detail::put_text_line(ifc, s); };
  text("");
  text("Check orthogonality of given matrix:");
  text("----------------------------------- ");
  text("");
  text("1) dot product of any two rows or any two colums must be equal to zero:");
  text("");
  // For an orthonormal frame each of these dot products is zero.
  put_label_number(ifc, "V1.V2 =", dot(v1, v2));
  put_label_number(ifc, "V2.V3 =", dot(v2, v3));
  put_label_number(ifc, "V3.V1 =", dot(v3, v1));
  text("");
  text("2) cross product of any two rows or colums must be equal to the third ");
  text("   row or column or its negative):");
  text("");
  put_label_vector(ifc, "V1XV2 =", cross(v1, v2));
  put_label_vector(ifc, "   V3 =", v3);
  text("");
  put_label_vector(ifc, "V2XV3 =", cross(v2, v3));
  put_label_vector(ifc, "   V1 =", v1);
  text("");
  put_label_vector(ifc, "V3XV1 =", cross(v3, v1));
  put_label_vector(ifc, "   V2 =", v2);
}

}  // namespace vuraruro
