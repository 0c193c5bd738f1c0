// Magnetopause models: whether a point in GSW lies inside the magnetopause,
// and a point of the magnetopause near it. The solar wind is given either as
// a dynamic pressure (vel < 0: xn_pd in nPa) or as a proton density and speed
// (vel >= 0: xn_pd in cm^-3, vel in km/s, pressure 1.94e-6 xn_pd vel^2 nPa).
// The boundary point keeps the azimuth of the input point about the X axis.
// A pressure that is not positive has no magnetopause: a message, id = 0, and
// the input point as boundary point (dist = 0). Neither routine reads the
// library state.
#pragma once

namespace magfield {

// Half-ellipsoid on the day side joined to a cylinder in the tail, scaled by
// the dynamic pressure (nose at 11.08 Earth radii for 2 nPa).
void t96_mgnp_08(float xn_pd,                         // pressure, nPa (vel < 0), or density, cm^-3
                 float vel,                           // solar-wind speed, km/s, or < 0
                 float xgsw, float ygsw, float zgsw,  // point, GSW, Earth radii
                 float& xmgnp, float& ymgnp, float& zmgnp,  // boundary point, GSW, Earth radii
                 float& dist,                               // from the point to the boundary point, Earth radii
                 int& id);                                  // +1 inside, -1 outside (0: no pressure)

// Surface r = R0 (2 / (1 + cos theta))^alpha of Shue et al. (1998), R0 and
// alpha set by the pressure and the IMF Bz; the boundary point is found by a
// Newton iteration from the t96_mgnp_08 point (a message if it does not
// converge in 1000 iterations). The origin is inside.
void shuetal_mgnp_08(float xn_pd,                         // pressure, nPa (vel < 0), or density, cm^-3
                     float vel,                           // solar-wind speed, km/s, or < 0
                     float bzimf,                         // IMF Z component, GSW, nT
                     float xgsw, float ygsw, float zgsw,  // point, GSW, Earth radii
                     float& xmgnp, float& ymgnp, float& zmgnp,  // boundary point, GSW, Earth radii
                     float& dist,  // from the point to the boundary point, Earth radii
                     int& id);     // +1 inside, -1 outside (0: no pressure)

}  // namespace magfield
