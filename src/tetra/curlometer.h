// Curlometer: the electric current density from the circulation of the
// magnetic field around each face of the spacecraft tetrahedron (Ampere's
// law), the flux of the field through the faces, and the angle between the
// current and the mean field. cocurldiv is the one-call entry; the lower
// routines need the geometry of geometry.h on the same positions first
// (csomdebdl: csurfaces, cnormales; csomdebds: also cvolumeto).
// Positions km, field nT: face and spacecraft currents in uA/m2.
// Records: distan (differences), densit, vdensi, determ, imat1 (csomdebdl);
// divdeb (csomdebds).
#pragma once

#include "tetra/records.h"

namespace tetra {

// Current density through each face (densit) and solved at each spacecraft
// from its three faces (vdensi, determ). A face below 1 km2 gives the line
// "*** csomdebdl: one face area < 1 km2, J set to zero" and zero densit,
// vdensi and determ. Components are limited to +-1e15.
void csomdebdl(array34 s,      // positions, km
               array34 bmag);  // field, nT

// The spacecraft current filed under face iface (1: 134, 2: 142, 3: 123,
// 4: 432), uA/m2; another iface leaves the outputs alone.
void ccurlinco(int iface, float& denjx, float& denjy, float& denjz);

// Flux of the field through each face along its normal, over the mean
// volume, into divdeb, nT/km. A tetrahedron without volume (below 1e-30
// km3, or below a millionth of its largest face area to the power 3/2) has
// no divergence: the line "*** csomdebds: tetrahedron without volume, div
// set to zero" and zero divdeb.
void csomdebds(array34 bmag);  // field, nT

// The divdeb member of face iface (as ccurlinco), nT/km; another iface
// leaves divb alone.
void cdivlinco(int iface, float& divb);

// Angle between u and v, radians (0 to pi), and the ratio |u|/|v|, worked in
// double precision. A cosine pushed past +-1 by rounding gives a two-line
// warning and the angle 0 or pi. A zero vector has no direction: a warning
// line, angle and ratio 0.
void cangratbis(float ux, float uy, float uz, float vx, float vy, float vz, float& angle,
                float& ratio);

namespace detail {
// The angle of cangratbis from its shifted cosine c: acos(c), or with the
// warning lines 0 when c >= 1 and pi when c < -1.
float angle_from_cosine(double c);
}  // namespace detail

// The whole estimate for four spacecraft: mean current density (vjx, vjy,
// vjz), nA/m2; curl = mu0 |J|, nT/m; div, the outward flux of the field over
// the volume, nT/m, the same for any numbering of the spacecraft; ajb, the
// angle between J and the mean field, degrees (0 when either is zero);
// elong and plana, the elongation and planarity of the shape ellipsoid.
// satpos is read only: the work is done on a copy moved to its barycentre.
// A tetrahedron without volume (as csomdebds judges it) whose faces are all
// of 1 km2 or more has no current either: the line "*** cocurldiv:
// tetrahedron without volume, J set to zero" and zero densit, vdensi,
// determ and current. A position or field that is not finite: the line
// "*** cocurldiv: position of spacecraft j not finite, results set to
// zero: x= NaN" (or "field of ..."), zero current and divergence records,
// and all eight results 0.
void cocurldiv(array34 satpos,  // positions, km
               array34 satmag,  // field, nT
               float& vjx, float& vjy, float& vjz, float& curl, float& div, float& ajb,
               float& elong, float& plana);

}  // namespace tetra
