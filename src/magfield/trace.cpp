#include "magfield/trace.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "fortio/fortio.h"
#include "magfield/epoch.h"

namespace magfield {

namespace {

// A step this much shorter than dsmax is accepted whatever its error: below
// it the halving only stalls the trace (and for a tolerance no float
// arithmetic can meet, it would never end).
constexpr float min_step_fraction = 1e-6f;

// Radial motion may reverse this often before the trace gives up (a line
// that keeps turning back is not going anywhere).
constexpr int max_reversals = 4;

// Outer limits besides rlim: the squared distance from the X axis (40 Earth
// radii) and the largest X (the far tail is left to the caller's models).
constexpr float max_ryz = 1600.f;
constexpr float max_x = 20.f;

// Below this radius an inward trace takes the near-Earth step rule.
constexpr float near_earth = 3.f;

// Right-hand side with ds3 from magfld1; false (and r untouched) when the
// total field has no direction: zero, overflowing or not a number.
bool direction(float x, float y, float z, float& r1, float& r2, float& r3, int iopt, parmod_span parmod,
               external_model exname, internal_model inname) {
  float bxgsw, bygsw, bzgsw, hxgsw, hygsw, hzgsw;
  exname(iopt, parmod, magfld1.psi, x, y, z, bxgsw, bygsw, bzgsw);
  inname(x, y, z, hxgsw, hygsw, hzgsw);
  const float bx = bxgsw + hxgsw;
  const float by = bygsw + hygsw;
  const float bz = bzgsw + hzgsw;
  const float b2 = bx * bx + by * by + bz * bz;
  if (!(b2 > 0.f) || !std::isfinite(b2)) return false;
  const float b = magfld1.ds3 / std::sqrt(b2);
  r1 = bx * b;
  r2 = by * b;
  r3 = bz * b;
  return true;
}

// One accepted Runge-Kutta-Merson step; false, with the point unchanged,
// when a stage meets a field without direction.
bool merson_step(float& x, float& y, float& z, float& ds, float dsmax, float errin, int iopt, parmod_span parmod,
                 external_model exname, internal_model inname) {
  const float ds_floor = min_step_fraction * dsmax;
  float r1[3], r2[3], r3[3], r4[3], r5[3];
  for (;;) {
    magfld1.ds3 = -ds / 3.f;
    if (!direction(x, y, z, r1[0], r1[1], r1[2], iopt, parmod, exname, inname)) return false;
    if (!direction(x + r1[0], y + r1[1], z + r1[2], r2[0], r2[1], r2[2], iopt, parmod, exname, inname))
      return false;
    if (!direction(x + 0.5f * (r1[0] + r2[0]), y + 0.5f * (r1[1] + r2[1]), z + 0.5f * (r1[2] + r2[2]), r3[0],
                   r3[1], r3[2], iopt, parmod, exname, inname))
      return false;
    if (!direction(x + 0.375f * (r1[0] + 3.f * r3[0]), y + 0.375f * (r1[1] + 3.f * r3[1]),
                   z + 0.375f * (r1[2] + 3.f * r3[2]), r4[0], r4[1], r4[2], iopt, parmod, exname, inname))
      return false;
    if (!direction(x + 1.5f * (r1[0] - 3.f * r3[0] + 4.f * r4[0]), y + 1.5f * (r1[1] - 3.f * r3[1] + 4.f * r4[1]),
                   z + 1.5f * (r1[2] - 3.f * r3[2] + 4.f * r4[2]), r5[0], r5[1], r5[2], iopt, parmod, exname,
                   inname))
      return false;

    const float errcur = std::abs(r1[0] - 4.5f * r3[0] + 4.f * r4[0] - 0.5f * r5[0]) +
                         std::abs(r1[1] - 4.5f * r3[1] + 4.f * r4[1] - 0.5f * r5[1]) +
                         std::abs(r1[2] - 4.5f * r3[2] + 4.f * r4[2] - 0.5f * r5[2]);
    if (errcur > errin && std::abs(ds) >= ds_floor) {
      ds = 0.5f * ds;
      continue;
    }
    if (std::abs(ds) > dsmax) {
      ds = std::copysign(dsmax, ds);
      continue;
    }
    x = x + 0.5f * (r1[0] + 4.f * r4[0] + r5[0]);
    y = y + 0.5f * (r1[1] + 4.f * r4[1] + r5[1]);
    z = z + 0.5f * (r1[2] + 4.f * r4[2] + r5[2]);
    if (errcur < 0.04f * errin && std::abs(ds) < dsmax / 1.5f) ds = 1.5f * ds;
    return true;
  }
}

// A zero or negative tolerance (or step limit) makes the step halve forever.
void require_positive_step_limits(std::string_view routine, std::string_view err_name, float err, float dsmax) {
  if (err > 0.f && dsmax > 0.f) return;
  const std::string head = "**** " + std::string(routine) + ": " + std::string(err_name) +
                           " AND DSMAX MUST BE POSITIVE: " + std::string(err_name) + "=";
  fortio::print(head, err, "DSMAX=", dsmax);
  fortio::stop(std::string(routine) + ": " + std::string(err_name) + " OR DSMAX NOT POSITIVE");
}

void report_no_direction(std::string_view routine, std::string_view outcome, float x, float y, float z) {
  const std::string head = "**** " + std::string(routine) + ": THE FIELD IS ZERO OR NOT FINITE NEAR X,Y,Z=";
  fortio::print(head, x, y, z, outcome);
}

void report_overflow() {
  fortio::put_line("");
  fortio::put_line("");
  fortio::put_line(
      " **** COMPUTATIONS IN THE SUBROUTINE TRACE_08 ARE TERMINATED: THE NUMBER OF POINTS EXCEEDED LMAX ****");
  fortio::put_line("");
  fortio::put_line("");
}

}  // namespace

void zero_external_08(int, parmod_span, float, float, float, float, float& bx, float& by, float& bz) {
  bx = 0.f;
  by = 0.f;
  bz = 0.f;
}

void rhand_08(float x, float y, float z, float& r1, float& r2, float& r3, int iopt, parmod_span parmod,
              external_model exname, internal_model inname) {
  if (!direction(x, y, z, r1, r2, r3, iopt, parmod, exname, inname)) r1 = r2 = r3 = 0.f;
}

void step_08(float& x, float& y, float& z, float& ds, float dsmax, float errin, int iopt, parmod_span parmod,
             external_model exname, internal_model inname) {
  require_positive_step_limits("STEP_08", "ERRIN", errin, dsmax);
  if (!merson_step(x, y, z, ds, dsmax, errin, iopt, parmod, exname, inname))
    report_no_direction("STEP_08", "; THE POINT IS NOT MOVED", x, y, z);
}

void trace_08(float xi, float yi, float zi, float dir, float dsmax, float err, float rlim, float r0, int iopt,
              parmod_span parmod, external_model exname, internal_model inname, float& xf, float& yf, float& zf,
              std::span<float> xx, std::span<float> yy, std::span<float> zz, int& l, int lmax) {
  require_positive_step_limits("TRACE_08", "ERR", err, dsmax);
  // A span shorter than lmax is the real capacity: never write past it.
  const int capacity = int(std::min({std::size_t(std::max(lmax, 0)), xx.size(), yy.size(), zz.size()}));

  l = 0;
  int nrev = 0;
  magfld1.ds3 = dir;
  float ds = 0.5f * dir;
  float x = xi, y = yi, z = zi;

  float r1, r2, r3;
  bool ended_without_direction = !direction(x, y, z, r1, r2, r3, iopt, parmod, exname, inname);
  if (ended_without_direction) {
    if (capacity >= 1) l = 1;
  } else {
    // A pretended previous radius that encodes the initial radial direction.
    const float ad = x * r1 + y * r2 + z * r3 < 0.f ? -0.01f : 0.01f;
    float rr = std::sqrt(x * x + y * y + z * z) + ad;
    float xr = 0.f, yr = 0.f, zr = 0.f;
    for (;;) {
      l = l + 1;
      if (l > capacity) {
        report_overflow();
        l = capacity;
        break;
      }
      xx[l - 1] = x;
      yy[l - 1] = y;
      zz[l - 1] = z;

      const float ryz = y * y + z * z;
      const float r = std::sqrt(x * x + ryz);
      if (r > rlim || ryz > max_ryz || x > max_x) break;

      if (r < r0 && rr > r) {
        // A start inside the sphere has no previous point to interpolate
        // against: it is its own end point.
        if (l == 1) break;
        const float al = (r0 - r) / (rr - r);
        x = x - (x - xr) * al;
        y = y - (y - yr) * al;
        z = z - (z - zr) * al;
        break;
      }

      if (r < rr && r < near_earth) {
        const float fc = r - r0 < 0.05f ? 0.05f : 0.2f;
        const float al = fc * (r - r0 + 0.2f);
        ds = dir * al;
      }

      const float drp = r - rr;
      const float xs = x, ys = y, zs = z;
      if (!merson_step(x, y, z, ds, dsmax, err, iopt, parmod, exname, inname)) {
        ended_without_direction = true;
        break;
      }
      const float dr = std::sqrt(x * x + y * y + z * z) - r;
      if (drp * dr < 0.f) {
        nrev = nrev + 1;
        if (nrev > max_reversals) break;
      }

      xr = xs;
      yr = ys;
      zr = zs;
      rr = r;
    }
  }
  if (ended_without_direction) report_no_direction("TRACE_08", "; THE TRACE ENDS THERE", x, y, z);

  xf = x;
  yf = y;
  zf = z;
  if (l >= 1) {
    xx[l - 1] = x;
    yy[l - 1] = y;
    zz[l - 1] = z;
  }
}

}  // namespace magfield
