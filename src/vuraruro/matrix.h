// 3x3 matrices and 3-vectors of the matrix toolkit: arithmetic, column
// normalisation, the overflow-safe hypotenuse, change of a vector series into
// a new basis, and two print-outs (a labelled matrix dump and an orthogonality
// report) on an output channel.
//
// A matrix is nine single-precision reals addressed (row, column) from 1 and
// stored column after column: (1,1), (2,1), (3,1), (1,2), ... Column j is
// the vector Vj, its rows 1, 2, 3 are its x, y, z. Matrices are unit-free
// unless the caller's data carries one.
//
// Output channels are those of fortio/channel.h: 6 is standard output, any
// other number must be attached to an open file first.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace vuraruro {

using mat33 = std::array<float, 9>;  // column after column
using vec3 = std::array<float, 3>;

// Element (row, col) of a matrix, both counted from 1.
constexpr float& mel(mat33& m, int row, int col) { return m[std::size_t((col - 1) * 3 + (row - 1))]; }
constexpr float mel(const mat33& m, int row, int col) { return m[std::size_t((col - 1) * 3 + (row - 1))]; }

// Below this magnitude a column length or a hypotenuse term counts as zero.
inline constexpr float mat_tiny = 1e-37f;

// mat3 = mat1 x mat2. Inputs are taken by value, so mat3 may be one of them.
void mat_product(mat33 mat1, mat33 mat2, mat33& mat3);

// mat3 = mat1 + mat2, element by element (mat3 may be an input).
void mat_somme(const mat33& mat1, const mat33& mat2, mat33& mat3);

// mat3 = mat1 - mat2, element by element (mat3 may be an input).
void mat_diff(const mat33& mat1, const mat33& mat2, mat33& mat3);

// mat replaced by its transpose.
void mat_transpose(mat33& mat);

// det = determinant of mat (rule of Sarrus).
void mat_cp_determin(const mat33& mat, float& det);

// Each column of mat scaled to unit length. A zero column is left as it is
// and "*** Vuraruro/mat_normalize_vec: module is = 0" is printed on standard
// output once per component, three times for the column.
void mat_normalize_vec(mat33& mat);

// fpyth = sqrt(a^2 + b^2) without overflow or underflow; 0 when both are
// below mat_tiny in magnitude.
void mat_cp_pythag_func(float a, float b, float& fpyth);

// Vectors 1..n of the series (vx, vy, vz) re-expressed in the basis of the
// columns of mat, in place: component j becomes the dot product with column j.
// Nothing happens for n <= 0. An n longer than one of the series is refused
// with a fatal stop (the routine never writes past the caller's arrays).
void mat_change_coord(const mat33& mat, std::span<float> vx, std::span<float> vy,
                      std::span<float> vz, int n);

// Prints on channel ifc an empty line, one blank and the caption com (all of
// it, blanks included), an empty line, then the three rows in (11x,3(1Pe15.5)).
void mat_write(int ifc, std::string_view com, const mat33& mat);

// Prints on channel ifc the dot products V1.V2, V2.V3, V3.V1 and the cross
// products V1xV2, V2xV3, V3xV1 of the columns of mat, each cross product above
// the column it should equal (up to sign) for an orthonormal frame.
void mat_check_ortho(int ifc, const mat33& mat);

}  // namespace vuraruro

namespace vuraruro::detail {

// Stops with a message naming `routine` when n exceeds the length of one of
// the three series. Shared by the routines that take a vector series.
void check_series_length(std::string_view routine, std::size_t nx, std::size_t ny,
                         std::size_t nz, int n);

// A line of text in "(1x,a)" on channel ifc: one blank and the text. An empty
// text stands for a write with no item, which is an empty line.
void put_text_line(int ifc, std::string_view text);

}  // namespace vuraruro::detail
