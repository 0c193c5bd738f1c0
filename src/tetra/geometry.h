// Geometry of the tetrahedron of four spacecraft: barycentre and
// translation, edges, face areas and normals, angles between faces, volumes
// with their precision check, the sphere through the four points, and the
// small 3x3 solver that the sphere and the curlometer use. Results go to the
// records distan, surfac, normal, angles, volume, sphere and imat1
// (records.h). Face 134 is opposite spacecraft 2, 142 opposite 3, 123
// opposite 4, 432 opposite 1; the vertex order of a face name fixes the
// orientation of its normal.
#pragma once

#include "tetra/records.h"

namespace tetra {

// Barycentre of the four positions, km.
void cbaryclus(array34 s,  // positions, km
               float& gx, float& gy, float& gz);

// Moves the four positions by -(gx, gy, gz), km.
void transclus(array34_out s,  // positions, km (in/out)
               float gx, float gy, float gz);

// Edge vectors and lengths into distan.
void cdistance(array34 s);  // positions, km

// Face areas (Heron, from distan) into surfac; a rounding-negative Heron
// product gives 0.
void csurfaces();

// Unit face normals and their unnormalised lengths (from distan) into
// normal; a normal shorter than 1e-30 km2 gives the unit normal (0, 0, 0).
void cnormales();

// Angles between the face normals (from normal) into angles, radians.
void canglefac();

// Volume from each face (normal, surfac) and its apex into volume, km3.
// Writes "lib_CLU_tools: unprecise pFFF-b :" lines when a face's own
// vertices lie off its plane by more than 1% of the apex height.
void cvolumeto(array34 s);  // positions, km

// Sphere through the four spacecraft (needs distan) into sphere; also
// leaves its system in imat1. Coplanar spacecraft (determinant within
// 1e-30 of zero) or a sphere beyond single-precision range give the
// largest float for radius and volume.
void cspherins(array34 s);  // positions, km

// Rows of the system matrix into imat1.
void setmatrix(float tax, float tay, float taz,   // row (a)
               float tbx, float tby, float tbz,   // row (b)
               float tcx, float tcy, float tcz);  // row (c)

// Determinant of the imat1 rows; imat1.dd = det, or +1e-30 when |det| is
// 1e-30 or less.
void detmatrix(float& det);

// Solves M p = g by Cramer's rule with imat1.dd as divisor (setmatrix and
// detmatrix first).
void invmatrix(float gx, float gy, float gz,  // right-hand side
               float& px, float& py, float& pz);

namespace detail {
// The eighteen coordinate differences of distan (dx12 ... dz41), lengths
// untouched.
void edge_differences(array34 s);  // positions, km
}  // namespace detail

// The whole geometry: cdistance, csurfaces, cnormales, canglefac, cvolumeto,
// cspherins, in this order.
void cgeompara(array34 s);  // positions, km

}  // namespace tetra
