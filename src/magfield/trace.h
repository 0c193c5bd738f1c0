// Field-line tracing: trace_08 follows a line of the total field (a caller's
// external model plus an internal model) from a start point in GSW until it
// reaches the inner sphere, leaves the outer region, turns back too often or
// fills the caller's buffer. step_08 is one adaptive Runge-Kutta-Merson step,
// rhand_08 its right-hand side. The tilt psi and the step scale ds3 live in
// magfld1: call recalc_08 first, and run one trace at a time per thread.
#pragma once

#include <span>

namespace magfield {

// Parameters handed untouched from the tracer to the external model.
using parmod_span = std::span<const float, 10>;

// External (magnetospheric) field model: option, parameters, dipole tilt
// (radians), point (GSW, Earth radii) -> field (GSW, nT).
using external_model = void (*)(int iopt, parmod_span parmod, float ps, float x, float y, float z, float& bx,
                                float& by, float& bz);

// Internal field model: point (GSW, Earth radii) -> field (GSW, nT).
// igrf_gsw_08 and dip_08 have this form.
using internal_model = void (*)(float x, float y, float z, float& bx, float& by, float& bz);

// External model for callers who want the internal field alone: zero
// everywhere, whatever the option and parameters.
void zero_external_08(int iopt, parmod_span parmod, float ps, float x, float y, float z, float& bx, float& by,
                      float& bz);

// (r1, r2, r3) = ds3 * B / |B|, B the sum of both models at the point
// (ds3 from magfld1, Earth radii). Where the total field is zero or not
// finite it has no direction, and the result is (0, 0, 0).
void rhand_08(float x, float y, float z,        // point, GSW, Earth radii
              float& r1, float& r2, float& r3,  // scaled unit field direction, GSW, Earth radii
              int iopt, parmod_span parmod, external_model exname, internal_model inname);

// Advances (x, y, z) in place by one accepted step of about |ds| against the
// field (ds > 0) or along it (ds < 0). On entry ds is the trial step, on
// return the suggested next one: halved while the step error exceeds errin,
// cut to dsmax, grown by 1.5 after an easy step below dsmax / 1.5. A step
// shorter than 1e-6 dsmax is accepted whatever its error, so a tolerance the
// field cannot meet still ends. errin or dsmax not positive: a message and a
// stop. A stage that meets a zero or non-finite field leaves the point where
// it was, with a message.
void step_08(float& x, float& y, float& z,  // point, GSW, Earth radii
             float& ds,                     // step, Earth radii (sign: direction)
             float dsmax,                   // largest step, Earth radii
             float errin,                   // error tolerance of one step, Earth radii
             int iopt, parmod_span parmod, external_model exname, internal_model inname);

// Traces a field line from (xi, yi, zi). dir = +1 moves against the total
// field (from a northern foot toward the southern one), -1 along it. The
// trace ends on the sphere r0 (the point interpolated onto it), beyond rlim,
// more than 40 Earth radii from the X axis, at X > 20, after the fifth
// reversal of its radial motion, or when the buffer is full (with a
// message). xx/yy/zz receive l points, the start first and the end point
// last; the capacity is lmax or the shortest span, whichever is smaller, and
// nothing is written past it (capacity < 1: l = 0, only the end point is
// set). A start inside r0 with the line leading inward is its own end point
// (l = 1). A zero or non-finite field on the path ends the trace at the last
// point reached, with a message. err or dsmax not positive: a message and a
// stop.
void trace_08(float xi, float yi, float zi,  // start, GSW, Earth radii
              float dir,                     // +1 or -1
              float dsmax,                   // largest step, Earth radii
              float err,                     // error tolerance of one step, Earth radii
              float rlim,                    // outer radius, Earth radii
              float r0,                      // inner radius, Earth radii
              int iopt, parmod_span parmod, external_model exname, internal_model inname,
              float& xf, float& yf, float& zf,  // end point, GSW, Earth radii
              std::span<float> xx, std::span<float> yy, std::span<float> zz,  // points, GSW, Earth radii
              int& l,     // number of points written
              int lmax);  // capacity of the buffer, points

}  // namespace magfield
