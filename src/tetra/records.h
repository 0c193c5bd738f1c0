// The fifteen library-wide records of the tetrahedron toolkit. Each is
// filled by one routine and read by later ones (geometry.h, barycentric.h,
// curlometer.h, shape.h say which); they start at zero and keep their values
// until overwritten. Members are single-precision floats in a fixed order:
// callers may address them by position. Positions are km, fields nT.
#pragma once

#include <span>
#include <string_view>

namespace tetra {

// A 3x4 array of the four spacecraft stored column after column: component
// i (x, y, z) of spacecraft j (1..4) at [i + 3(j-1)], 0-based i. Positions km,
// fields nT, in any one frame.
using array34 = std::span<const float, 12>;
using array34_out = std::span<float, 12>;

// Edges of the tetrahedron (cdistance; the differences again by csomdebdl).
// dxIJ = xJ - xI: the coordinate of the spacecraft named second minus that of
// the one named first.
struct distan_rec {
  float d12, d13, d14, d23, d24, d34;  // edge lengths, km
  float dx12, dx13, dx14, dx21, dx31, dx41;
  float dy12, dy13, dy14, dy21, dy31, dy41;
  float dz12, dz13, dz14, dz21, dz31, dz41;
};
static_assert(sizeof(distan_rec) == 24 * sizeof(float));

// Face areas, km2 (csurfaces). Face 134 is opposite spacecraft 2, 142
// opposite 3, 123 opposite 4, 432 opposite 1.
struct surfac_rec {
  float s134, s142, s123, s432;
};
static_assert(sizeof(surfac_rec) == 4 * sizeof(float));

// Unit face normals grouped by component, then the lengths of the
// unnormalised normals (twice the areas, km2) (cnormales). For a right-handed
// numbering every normal points towards the spacecraft opposite its face.
struct normal_rec {
  float rx134, rx142, rx123, rx432;
  float ry134, ry142, ry123, ry432;
  float rz134, rz142, rz123, rz432;
  float rn134, rn142, rn123, rn432;
};
static_assert(sizeof(normal_rec) == 16 * sizeof(float));

// Angles between pairs of face normals, radians (canglefac):
// a1 134-142, a2 134-123, a3 134-432, a4 142-123, a5 142-432, a6 123-432.
struct angles_rec {
  float a1, a2, a3, a4, a5, a6;
};
static_assert(sizeof(angles_rec) == 6 * sizeof(float));

// Volume seen from each face and its opposite vertex, km3 (cvolumeto).
struct volume_rec {
  float v134, v142, v123, v432;
};
static_assert(sizeof(volume_rec) == 4 * sizeof(float));

// Sphere through the four spacecraft: radius, km, and volume, km3
// (cspherins). Both hold the largest float when no finite sphere exists.
struct sphere_rec {
  float rsphe, vsphe;
};
static_assert(sizeof(sphere_rec) == 2 * sizeof(float));

// Rows (a), (b), (c) of the 3x3 system of the solver and its guarded
// determinant (setmatrix, detmatrix).
struct imat1_rec {
  float ax, ay, az, bx, by, bz, cx, cy, cz, dd;
};
static_assert(sizeof(imat1_rec) == 10 * sizeof(float));

// The four positions, km (inipobary).
struct satel_rec {
  float x1, y1, z1, x2, y2, z2, x3, y3, z3, x4, y4, z4;
};
static_assert(sizeof(satel_rec) == 12 * sizeof(float));

// Reciprocal vectors k1..k4, 1/km (calbabary). q is kept for the layout;
// no routine writes or reads it.
struct base_rec {
  float kx1, ky1, kz1, kx2, ky2, kz2, kx3, ky3, kz3, kx4, ky4, kz4, q;
};
static_assert(sizeof(base_rec) == 13 * sizeof(float));

// The four field vectors, nT (inimabary).
struct field_rec {
  float bx1, by1, bz1, bx2, by2, bz2, bx3, by3, bz3, bx4, by4, bz4;
};
static_assert(sizeof(field_rec) == 12 * sizeof(float));

// Barycentric estimates (estibbary). gbIJ = dBJ/dI, nT/km; divergence and
// curl, nT/km; unit normal towards the centre of field-line curvature and
// the radius of curvature, km.
struct estim_rec {
  float gbxx, gbxy, gbxz, gbyx, gbyy, gbyz, gbzx, gbzy, gbzz;
  float divb, rotbx, rotby, rotbz;
  float rnormx, rnormy, rnormz, radcurv;
};
static_assert(sizeof(estim_rec) == 17 * sizeof(float));

// Current density through each face along its normal, uA/m2 (csomdebdl).
struct densit_rec {
  float gj134, gj142, gj123, gj432;
};
static_assert(sizeof(densit_rec) == 4 * sizeof(float));

// Current density vector solved at each spacecraft, uA/m2, filed under the
// face it does not use (134: spacecraft 2, 142: 3, 123: 4, 432: 1), then
// the magnitudes (csomdebdl).
struct vdensi_rec {
  float gjx134, gjx142, gjx123, gjx432;
  float gjy134, gjy142, gjy123, gjy432;
  float gjz134, gjz142, gjz123, gjz432;
  float gjm134, gjm142, gjm123, gjm432;
};
static_assert(sizeof(vdensi_rec) == 16 * sizeof(float));

// Determinant of each spacecraft's system of unit normals, filed as vdensi
// (csomdebdl).
struct determ_rec {
  float d134, d142, d123, d432;
};
static_assert(sizeof(determ_rec) == 4 * sizeof(float));

// Flux of the field through each face along its normal, over the mean
// volume, nT/km (csomdebds).
struct divdeb_rec {
  float div134, div142, div123, div432;
};
static_assert(sizeof(divdeb_rec) == 4 * sizeof(float));

extern constinit thread_local distan_rec distan;
extern constinit thread_local surfac_rec surfac;
extern constinit thread_local normal_rec normal;
extern constinit thread_local angles_rec angles;
extern constinit thread_local volume_rec volume;
extern constinit thread_local sphere_rec sphere;
extern constinit thread_local imat1_rec imat1;
extern constinit thread_local satel_rec satel;
extern constinit thread_local base_rec base;
extern constinit thread_local field_rec field;
extern constinit thread_local estim_rec estim;
extern constinit thread_local densit_rec densit;
extern constinit thread_local vdensi_rec vdensi;
extern constinit thread_local determ_rec determ;
extern constinit thread_local divdeb_rec divdeb;

namespace detail {
// When one of the twelve values is not finite, writes the line
// "*** <routine>: <what> of spacecraft j not finite, <consequence>: x= NaN"
// for the first one and returns true; else false.
bool report_non_finite(std::string_view routine, std::string_view what, array34 v,
                       std::string_view consequence);
}  // namespace detail

}  // namespace tetra
