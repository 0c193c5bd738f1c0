#include "magfield/magnetopause.h"

#include <cmath>
#include <string>
#include <string_view>

#include "fortio/fortio.h"

namespace magfield {

namespace {

// Pressure of a proton wind per density (cm^-3) and squared speed (km/s), nPa.
constexpr float pressure_per_nv2 = 1.94E-6f;

// The surfaces of t96_mgnp_08 at 2 nPa: semi-major axis of the day-side
// ellipsoid and its focus on +X (Earth radii), and the ellipsoidal coordinate
// of the surface; both lengths scale as (pressure / 2 nPa)^-0.14.
constexpr float t96_a0 = 70.f;
constexpr float t96_x00 = 5.48f;
constexpr float t96_s0 = 1.08f;
constexpr float t96_pressure_exponent = 0.14f;

// The Shue iteration stops when a correction moves the point less than this
// (Earth radii), and gives up after this many corrections.
constexpr float shue_step_tolerance = 1E-4f;
constexpr int shue_max_iterations = 1000;

float dynamic_pressure(float xn_pd, float vel) {
  return vel < 0.f ? xn_pd : pressure_per_nv2 * xn_pd * (vel * vel);
}

// Without a positive pressure neither surface exists (power and logarithm
// of it); the input point stands for the boundary point.
bool no_magnetopause(std::string_view routine, float pd, float xgsw, float ygsw, float zgsw, float& xmgnp,
                     float& ymgnp, float& zmgnp, float& dist, int& id) {
  if (pd > 0.f) return false;
  const std::string head = "**** " + std::string(routine) + ": THE SOLAR-WIND PRESSURE IS NOT POSITIVE: PD=";
  fortio::print(head, pd, "NPA; NO MAGNETOPAUSE ****");
  xmgnp = xgsw;
  ymgnp = ygsw;
  zmgnp = zgsw;
  dist = 0.f;
  id = 0;
  return true;
}

// Places the boundary point at the azimuth of the input point about the X
// axis (measured from +Z toward +Y; 0 on the axis itself) and measures the
// distance between them.
void place_boundary_point(float xgsw, float ygsw, float zgsw, float xmgnp, float rhomgnp, float& xout,
                          float& ymgnp, float& zmgnp, float& dist) {
  const float phi = ygsw == 0.f && zgsw == 0.f ? 0.f : std::atan2(ygsw, zgsw);
  xout = xmgnp;
  ymgnp = rhomgnp * std::sin(phi);
  zmgnp = rhomgnp * std::cos(phi);
  dist = std::sqrt((xgsw - xout) * (xgsw - xout) + (ygsw - ymgnp) * (ygsw - ymgnp) + (zgsw - zmgnp) * (zgsw - zmgnp));
}

}  // namespace

void t96_mgnp_08(float xn_pd, float vel, float xgsw, float ygsw, float zgsw, float& xmgnp, float& ymgnp,
                 float& zmgnp, float& dist, int& id) {
  const float pd = dynamic_pressure(xn_pd, vel);
  if (no_magnetopause("T96_MGNP_08", pd, xgsw, ygsw, zgsw, xmgnp, ymgnp, zmgnp, dist, id)) return;
  const float rat = pd / 2.0f;
  const float rat16 = std::pow(rat, t96_pressure_exponent);

  const float a = t96_a0 / rat16;
  const float s0 = t96_s0;
  const float x0 = t96_x00 / rat16;
  const float xm = x0 - a;  // where the ellipsoid joins the cylinder

  const float rho = std::sqrt(ygsw * ygsw + zgsw * zgsw);
  float xb, rhomgnp;
  if (xgsw < xm) {
    xb = xgsw;
    rhomgnp = a * std::sqrt(s0 * s0 - 1.f);
    id = rhomgnp > rho ? 1 : -1;
  } else {
    // Ellipsoidal coordinates: the surface is sigma = s0, and the boundary
    // point keeps the input point's tau.
    const float xksi = (xgsw - x0) / a + 1.f;
    const float xdzt = rho / a;
    const float sq1 = std::sqrt((1.f + xksi) * (1.f + xksi) + xdzt * xdzt);
    const float sq2 = std::sqrt((1.f - xksi) * (1.f - xksi) + xdzt * xdzt);
    const float sigma = 0.5f * (sq1 + sq2);
    const float tau = 0.5f * (sq1 - sq2);
    xb = x0 - a * (1.f - s0 * tau);
    float arg = (s0 * s0 - 1.f) * (1.f - tau * tau);
    if (arg < 0.f) arg = 0.f;
    rhomgnp = a * std::sqrt(arg);
    id = sigma > s0 ? -1 : 1;
  }
  place_boundary_point(xgsw, ygsw, zgsw, xb, rhomgnp, xmgnp, ymgnp, zmgnp, dist);
}

void shuetal_mgnp_08(float xn_pd, float vel, float bzimf, float xgsw, float ygsw, float zgsw, float& xmgnp,
                     float& ymgnp, float& zmgnp, float& dist, int& id) {
  const float p = dynamic_pressure(xn_pd, vel);
  if (no_magnetopause("SHUETAL_MGNP_08", p, xgsw, ygsw, zgsw, xmgnp, ymgnp, zmgnp, dist, id)) return;

  const float r0 = (10.22f + 1.29f * std::tanh(0.184f * (bzimf + 8.14f))) * std::pow(p, -1.f / 6.6f);
  const float alpha = (0.58f - 0.007f * bzimf) * (1.f + 0.024f * std::log(p));

  float r = std::sqrt(xgsw * xgsw + ygsw * ygsw + zgsw * zgsw);
  if (r == 0.f) {
    id = 1;  // the Earth's centre is inside whatever the angle
  } else {
    const float rm = r0 * std::pow(2.f / (1.f + xgsw / r), alpha);
    id = r <= rm ? 1 : -1;
  }

  float xmt96, ymt96, zmt96, dist96;
  int id96;
  t96_mgnp_08(p, -1.f, xgsw, ygsw, zgsw, xmt96, ymt96, zmt96, dist96, id96);
  const float rho2 = ymt96 * ymt96 + zmt96 * zmt96;
  r = std::sqrt(rho2 + xmt96 * xmt96);
  float st = std::sqrt(rho2) / r;
  float ct = xmt96 / r;

  // Newton steps toward the surface along its gradient, at least one: the
  // t96 point is only a first guess.
  int nit = 0;
  float ds;
  do {
    float t = std::atan2(st, ct);
    const float rm = r0 * std::pow(2.f / (1.f + ct), alpha);
    const float f = r - rm;
    const float gradf_r = 1.f;
    const float gradf_t = -(alpha / r) * rm * st / (1.f + ct);
    const float gradf = std::sqrt(gradf_r * gradf_r + gradf_t * gradf_t);
    const float dr = -f / (gradf * gradf);
    const float dt = (dr / r) * gradf_t;
    r = r + dr;
    t = t + dt;
    st = std::sin(t);
    ct = std::cos(t);
    ds = std::sqrt(dr * dr + (r * dt) * (r * dt));
    nit = nit + 1;
    if (nit > shue_max_iterations) {
      fortio::print(" BOUNDARY POINT COULD NOT BE FOUND; ITERATIONS DO NOT CONVERGE");
      break;
    }
  } while (ds > shue_step_tolerance);

  place_boundary_point(xgsw, ygsw, zgsw, r * ct, r * st, xmgnp, ymgnp, zmgnp, dist);
}

}  // namespace magfield
