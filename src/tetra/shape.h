// Shape of the tetrahedron of four spacecraft: the shape ellipsoid (semi-axes
// and directions from the spread of the positions around their barycentre),
// the elongation and planarity factors, and 25 named quality criteria. The
// criteria read the geometry records that cgeompara (geometry.h) fills, and
// call inipobary and calbabary (barycentric.h), which rewrites satel and
// base.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "tetra/records.h"

namespace tetra {

// Number of quality criteria that cgeomcrit writes.
inline constexpr int criteria_count = 25;

// Jacobi eigen decomposition of a symmetric matrix of order n held as its
// packed upper triangle, column by column: element (i, j), i <= j, 1-based,
// at a[i + j(j-1)/2 - 1]. On return the eigenvalues stand on the diagonal in
// descending order. mv = 1 asks for eigenvalues only (r untouched); any
// other value also fills r with the eigenvectors, column j (r[n(j-1)], ...)
// belonging to eigenvalue j. Stops when a (or r) is too short for order n.
void ceigenval(std::span<double> a,  // packed matrix, n(n+1)/2 values (in/out)
               std::span<double> r,  // eigenvectors, n*n values, column after column
               int n, int mv);

// Shape ellipsoid of four points: semi-axes in descending order (for a
// regular tetrahedron each equals its edge), and their unit directions as
// the columns of dir, each with a non-negative x component.
void quaellips(std::span<const double, 12> pos,  // positions, 3x4 as array34, km
               std::span<double, 3> sax,         // semi-axes, km
               std::span<double, 9> dir);        // directions, column after column

// Semi-axes a >= b >= c (km), their directions, the elongation gl = 1 - b/a
// and the planarity gf = 1 - c/b. gl = 1 when a < 1e-30 and gf = 1 when
// b < 1e-30: a collapsed tetrahedron is as elongated and as flat as can be.
void cellicrit(array34 s,  // positions, km
               double& a, double& b, double& c,
               std::span<double, 9> dirax,  // directions, column after column
               double& gl, double& gf);

// Semi-axes (km) and directions of the shape ellipsoid in single precision.
void cellipara(array34 s,                   // positions, km
               std::span<float, 3> scalax,  // semi-axes, descending, km
               std::span<float, 9> vectax);  // directions, column after column

// The 25 quality criteria of the tetrahedron (cgeompara on the same
// positions first) into valcrit[0..24] and their labels into the first 25
// elements of titcrit, each titlen characters, blank-padded or cut. n is the
// declared number of elements of valcrit and titcrit; n below 25, or
// buffers shorter than 25 elements, stop the program with nothing written.
// Entries past the 25th are left alone. A ratio whose denominator is zero
// (a tetrahedron without edges, area or volume) is 0, the worst quality.
void cgeomcrit(array34 s,                   // positions, km
               std::span<double> valcrit,   // criteria
               std::span<char> titcrit,     // labels, consecutive elements of titlen chars
               std::size_t titlen, int n);

// The same with labels held as fixed-length character arrays.
template <std::size_t L>
void cgeomcrit(array34 s, std::span<double> valcrit, std::span<std::array<char, L>> titcrit,
               int n) {
  static_assert(L == 0 || sizeof(std::array<char, L>) == L);
  cgeomcrit(s, valcrit,
            std::span<char>(reinterpret_cast<char*>(titcrit.data()), titcrit.size() * L), L, n);
}

}  // namespace tetra
