// Small numeric helpers: a floor-based remainder for reals and integers, the
// interpolation of three Euler angles between two instants, and the angle
// and length ratio of two vectors.
#pragma once

namespace vuraruro {

// a - floor(a/p)·p, with one exception kept on purpose: for p > 0 a positive
// a gives [0, p), but 0 and a negative a give (0, p] (rmodulo(0, 360) = 360,
// rmodulo(-360, 360) = 360, rmodulo(720, 360) = 0). p < 0 mirrors this on the
// negative side; p = 0 returns a. Single precision.
float rmodulo(float a, float p);
int imodulo(int ia, int ip);

// Euler angles (degrees) at time ti of an interval of length dt (any time
// unit), from (a1, b1, c1) at its start to (a2, b2, c2) at its end. The first
// angle always turns forward (equal first angles make a full turn); the other
// two take the shorter way. Results are reduced by rmodulo(·, 360). An
// interval of length 0 gives the start angles, reduced.
void cp_euler_interp(float a1, float b1, float c1, float a2, float b2, float c2, float ti,
                     float dt, float& ai, float& bi, float& ci);

// Angle between u and v (radians, 0..pi) and the length ratio |u|/|v|,
// computed in double precision. The cosine is moved 1e-13 toward zero first,
// so parallel vectors give about 4.5e-7 rather than 0. A zero-length vector
// gives angle 0 and ratio 0 with a warning line.
void cp_angle_and_ratio(float ux, float uy, float uz, float vx, float vy, float vz,
                        float& angle, float& ratio);

namespace detail {
// The angle of a cosine already moved toward zero, with the warnings for a
// value outside -1..1 that rounding could give; lets tests reach them.
float angle_of_cosine(double cot);
}  // namespace detail

// Short entry point: same arguments, forwarded unchanged.
void cangrat(float ux, float uy, float uz, float vx, float vy, float vz, float& angle,
             float& ratio);

}  // namespace vuraruro
