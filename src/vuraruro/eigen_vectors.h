// Eigenvalues and eigenvectors of a real symmetric 3x3 matrix (matrices as in
// vuraruro/matrix.h: column after column, single precision), their ordered,
// right-handed form, and their print-out.
#pragma once

#include "vuraruro/matrix.h"

namespace vuraruro {

// One Householder reflection to tridiagonal form, then QL with implicit shifts
// (at most 30 iterations per eigenvalue), accumulating the eigenvectors.
// mat (in): symmetric matrix; only (1,3), (2,3), the diagonal, (2,1) and
// (3,2) are read. mat (out): the diagonalised matrix, eigenvalues on the
// diagonal in iteration order and the negligible off-diagonal remainders.
// lambda: eigenvalues in iteration order; eigvec: column j is the eigenvector
// of lambda(j). More than 30 iterations for one eigenvalue stops the program
// with "*** Vuraruro/mat_cp_eigen_vec: ABORTED ! TOO MANY ITERATIONS"; a NaN,
// an infinity off the diagonal, or an element (1,3) or (2,3) beyond about
// 1.8e19 (its square overflows) get there; other finite matrices need a
// handful at most.
void mat_cp_eigen_vec(mat33& mat, vec3& lambda, mat33& eigvec);

// mat_cp_eigen_vec, then: unit columns; lambda(1) >= lambda(2) >= lambda(3)
// with the columns following (equal eigenvalues keep the iteration order);
// a right-handed frame whose third column (least eigenvalue) has z >= 0.
// mat keeps the diagonal in iteration order.
void mat_diagonalise(mat33& mat, vec3& lambda, mat33& eigvec);

// Prints on channel ifc the columns of mat as eigenvectors V1, V2, V3: their
// components (F15.4), length, colatitude theta and longitude phi in degrees
// (t_car_to_sph), and lambda (1PE15.4).
void mat_write_eigen_vec(int ifc, const vec3& lambda, const mat33& mat);

}  // namespace vuraruro

namespace vuraruro::detail {

// Iterations allowed for one eigenvalue.
inline constexpr int eigen_iteration_budget = 30;

// mat_cp_eigen_vec without the stop: returns the largest number of QL
// iterations spent on one eigenvalue, or -1 when an eigenvalue exhausted the
// budget (the outputs are then meaningless). Lets the tests watch how far
// from the budget real inputs stay.
int cp_eigen_vec_counted(mat33& mat, vec3& lambda, mat33& eigvec);

}  // namespace vuraruro::detail
