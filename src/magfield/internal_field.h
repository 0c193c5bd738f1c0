// Earth's internal magnetic field for the epoch of the last recalc_08: the
// IGRF spherical-harmonic series (to a degree that falls with distance) and
// the tilted centred dipole. Positions in Earth radii, fields in nT. No field
// is defined at the centre: there the routines return zero.
#pragma once

#include "magfield/epoch.h"

namespace magfield {

// The Earth radius of the IGRF series (its reference radius, IAGA), km: the
// unit of every position the field library takes.
inline constexpr float earth_radius_km = 6371.2f;

// IGRF field at a point in GSW, as GSW components.
void igrf_gsw_08(float xgsw, float ygsw, float zgsw,       // position, GSW, Earth radii
                 float& hxgsw, float& hygsw, float& hzgsw);  // field, GSW, nT

// IGRF field at a point in geographic spherical coordinates, as spherical
// components (radial, colatitudinal, azimuthal).
void igrf_geo_08(float r,      // geocentric distance, Earth radii
                 float theta,  // colatitude, radians
                 float phi,    // east longitude, radians
                 float& br, float& btheta, float& bphi);  // field, nT

// Field of the centred dipole (degree-1 moment, axis tilted by psi in the
// GSW X-Z plane) at a point in GSW.
void dip_08(float xgsw, float ygsw, float zgsw,       // position, GSW, Earth radii
            float& bxgsw, float& bygsw, float& bzgsw);  // field, GSW, nT

namespace detail {

// Highest degree of the series.
inline constexpr int max_degree = 13;
// Below this sine of the colatitude a point is on the polar axis.
inline constexpr float pole_sine = 1E-5f;

// Degree of the series at distance r (Earth radii): high degrees fall off as
// r^-(n+2) and are dropped farther out (13 below 2 Earth radii ... 3 from 29
// on). The synthesis runs its orders and degrees to this plus one.
int truncation_degree(float r);

// The GEO -> GSW matrix of an epoch, as magfld1 holds it.
struct geo_gsw_rotation {
  float a11, a21, a31, a12, a22, a32, a13, a23, a33;
};

inline geo_gsw_rotation geo_gsw_rotation_of(const magfld1_rec& f) {
  return {f.a11, f.a21, f.a31, f.a12, f.a22, f.a32, f.a13, f.a23, f.a33};
}

// igrf_gsw_08 at an epoch given by its matrix and its coefficients instead
// of the thread's records: the reference of the batch synthesis.
void igrf_gsw(const geo_gsw_rotation& f, const magfld2_rec& m2,
              float xgsw, float ygsw, float zgsw,         // position, GSW, Earth radii
              float& hxgsw, float& hygsw, float& hzgsw);  // field, GSW, nT

}  // namespace detail

}  // namespace magfield
