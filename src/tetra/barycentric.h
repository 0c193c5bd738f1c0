// Barycentric (reciprocal-vector) estimates from four spacecraft: with the
// reciprocal vectors k1..k4 of the tetrahedron, a field measured at the four
// corners gives its gradient tensor, divergence, curl and the curvature of
// its field lines, all exact for a field that varies linearly in space.
// Positions km, field nT: gradients nT/km, radius of curvature km.
// Records: satel (inipobary), base (calbabary), field (inimabary), estim
// (estibbary). Order: inipobary, calbabary; inimabary; estibbary; read-outs.
#pragma once

#include "tetra/records.h"

namespace tetra {

// Copies the four positions into satel.
void inipobary(array34 s);  // positions, km

// Reciprocal vectors of satel into base and the quality factor
// smallest / largest squared length of the four: 1 for a regular
// tetrahedron, 0 for a flat one. k of a vertex is zero when its
// face-to-vertex product is below 1e-30 in magnitude, or its height over
// the opposite face below a millionth of that face's size (flat within
// float rounding). A position in satel that is not finite: the line
// "*** calbabary: position of spacecraft j not finite, k set to
// zero: x= NaN", four zero vectors and qfbary 0.
void calbabary(float& qfbary);

// Copies the four field vectors into field.
void inimabary(array34 bmag);  // field, nT

// Gradient, divergence, curl and field-line curvature into estim. A field
// in field that is not finite: the line "*** estibbary: field of spacecraft
// j not finite, estimates set to zero: x= NaN" and estim all zero.
void estibbary();

// Gradients of Bx, By and Bz, nT/km: (dBx/dx, dBx/dy, dBx/dz), ...
void cgrabary(float& gra1x, float& gra1y, float& gra1z,
              float& gra2x, float& gra2y, float& gra2z,
              float& gra3x, float& gra3y, float& gra3z);

// Divergence, nT/km.
void cdivbary(float& divdeb);

// Curl, nT/km.
void ccurlbary(float& curx, float& cury, float& curz);

// Unit vector towards the centre of field-line curvature and the radius of
// curvature, km (all 0 for a straight or zero field).
void ccurvbary(float& rnormax, float& rnormay, float& rnormaz, float& rcurv);

// 1 when each off-diagonal gradient pair (dBz/dy, dBy/dz), (dBx/dz, dBz/dx),
// (dBy/dx, dBx/dy) has a zero or negative product, else 0. Also 0 when a
// reciprocal vector in base is zero (a tetrahedron without volume or with a
// position that is not finite) or a member of field is not finite: there is
// no gradient to test.
void ctestbary(int& iok);

}  // namespace tetra
