// Second derivation of the field-line tracer and of the two magnetopause
// models: the Runge-Kutta-Merson step, the trace with its end rules and the
// two boundary searches written again in single precision from their
// definitions alone, and compared with the library bit for bit over many
// start points, epochs and solar-wind conditions.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "magfield/epoch.h"
#include "magfield/internal_field.h"
#include "magfield/magnetopause.h"
#include "magfield/trace.h"

namespace {

using magfield::magfld1;

// An external model that uses everything it is handed (option, parameters,
// tilt, position), so that a slip in what the tracer passes shows.
void test_external(int iopt, magfield::parmod_span parmod, float ps, float x, float y, float z, float& bx, float& by,
                   float& bz) {
  // Each component depends on a different input (iopt with parmod[0], the tilt with parmod[1],
  // parmod[2] with the tilt again), so a wrong option, parameter, tilt or coordinate changes the
  // field; for example, iopt 2, parmod[0] 1 and z 2 give bx = 2 + 1 = 3.
  bx = parmod[0] * float(iopt) + 0.5f * z;
  by = parmod[1] - 0.25f * x * std::sin(ps);
  bz = -parmod[2] * std::cos(ps) + 0.1f * y;
}

// Holds the model arguments that trace_08 and step_08 take; iopt and parmod reach only the
// external model.
struct models {
  int iopt;
  std::array<float, 10> parmod;
  magfield::external_model ex;
  magfield::internal_model in;
};

// Gives the unit field direction (external plus internal) times ds3. The tilt is read from
// magfld1.psi, so recalc_08 must run before any call.
void ref_rhand(float x, float y, float z, float ds3, const models& m, float& r1, float& r2, float& r3) {
  float bxe, bye, bze, bxi, byi, bzi;
  m.ex(m.iopt, m.parmod, magfld1.psi, x, y, z, bxe, bye, bze);
  m.in(x, y, z, bxi, byi, bzi);
  const float bx = bxe + bxi, by = bye + byi, bz = bze + bzi;
  const float b = ds3 / std::sqrt(bx * bx + by * by + bz * bz);
  r1 = bx * b;
  r2 = by * b;
  r3 = bz * b;
}

// Merson step: since ds3 is -ds/3, a positive ds moves against the field. The position changes
// only when a step is accepted; each retry recomputes all five stages from the same point.
void ref_step(float& x, float& y, float& z, float& ds, float dsmax, float errin, const models& m) {
  for (;;) {
    const float ds3 = -ds / 3.0f;
    float r11, r12, r13, r21, r22, r23, r31, r32, r33, r41, r42, r43, r51, r52, r53;
    ref_rhand(x, y, z, ds3, m, r11, r12, r13);
    ref_rhand(x + r11, y + r12, z + r13, ds3, m, r21, r22, r23);
    ref_rhand(x + 0.5f * (r11 + r21), y + 0.5f * (r12 + r22), z + 0.5f * (r13 + r23), ds3, m, r31, r32, r33);
    ref_rhand(x + 0.375f * (r11 + 3.0f * r31), y + 0.375f * (r12 + 3.0f * r32), z + 0.375f * (r13 + 3.0f * r33),
              ds3, m, r41, r42, r43);
    ref_rhand(x + 1.5f * (r11 - 3.0f * r31 + 4.0f * r41), y + 1.5f * (r12 - 3.0f * r32 + 4.0f * r42),
              z + 1.5f * (r13 - 3.0f * r33 + 4.0f * r43), ds3, m, r51, r52, r53);
    // The error estimate is the summed absolute difference between two combinations of the stages,
    // compared against errin.
    const float errcur = std::fabs(r11 - 4.5f * r31 + 4.0f * r41 - 0.5f * r51) +
                         std::fabs(r12 - 4.5f * r32 + 4.0f * r42 - 0.5f * r52) +
                         std::fabs(r13 - 4.5f * r33 + 4.0f * r43 - 0.5f * r53);
    // Halving repeats until the estimate fits; for example, ds 3 with too large an error becomes
    // 1.5, then 0.75.
    if (errcur > errin) {
      ds = 0.5f * ds;
      continue;
    }
    if (std::fabs(ds) > dsmax) {
      // copysign keeps the step's sense when it is clipped, so -3 with dsmax 1.5 becomes -1.5.
      ds = std::copysign(dsmax, ds);
      continue;
    }
    x = x + 0.5f * (r11 + 4.0f * r41 + r51);
    y = y + 0.5f * (r12 + 4.0f * r42 + r52);
    z = z + 0.5f * (r13 + 4.0f * r43 + r53);
    // Growth by 1.5 needs an error below 4% of errin and |ds| under dsmax/1.5, so the next step
    // starts at no more than dsmax.
    if (errcur < 0.04f * errin && std::fabs(ds) < dsmax / 1.5f) ds = 1.5f * ds;
    return;
  }
}

// xf, yf and zf hold the end point; xx, yy and zz have lmax slots, of which the first l are
// filled.
struct trace_result {
  float xf, yf, zf;
  std::vector<float> xx, yy, zz;
  int l;
};

trace_result ref_trace(float xi, float yi, float zi, float dir, float dsmax, float err, float rlim, float r0,
                       const models& m, int lmax) {
  trace_result t{0, 0, 0, std::vector<float>(std::size_t(lmax)), std::vector<float>(std::size_t(lmax)),
                 std::vector<float>(std::size_t(lmax)), 0};
  int nrev = 0;
  float ds = 0.5f * dir;
  float x = xi, y = yi, z = zi;
  float r1, r2, r3;
  ref_rhand(x, y, z, dir, m, r1, r2, r3);
  // The first step goes along -dir times the field, so a negative product means r will grow. rr,
  // which stands for the previous radius on the first pass, is then set 0.01 below r, and
  // otherwise 0.01 above it.
  const float ad = x * r1 + y * r2 + z * r3 < 0 ? -0.01f : 0.01f;
  float rr = std::sqrt(x * x + y * y + z * z) + ad;
  float xr = 0, yr = 0, zr = 0;
  for (;;) {
    // At the cap, l stays lmax and the last slot is overwritten by the end point below.
    if (++t.l > lmax) {
      t.l = lmax;
      break;
    }
    const std::size_t k = std::size_t(t.l - 1);
    t.xx[k] = x;
    t.yy[k] = y;
    t.zz[k] = z;
    const float ryz = y * y + z * z;
    const float r = std::sqrt(x * x + ryz);
    // 1600 is 40 squared: the trace stops beyond 40 Earth radii from the X axis, beyond rlim, or
    // sunward of x = 20.
    if (r > rlim || ryz > 1600.0f || x > 20.0f) break;
    // The line has passed inside r0 since the previous point, so the point is pulled back along
    // the chord. With rr 1.2, r 0.9 and r0 1, al = 1/3 and the point moves a third of the way
    // back.
    if (r < r0 && rr > r) {
      const float al = (r0 - r) / (rr - r);
      x = x - (x - xr) * al;
      y = y - (y - yr) * al;
      z = z - (z - zr) * al;
      break;
    }
    // While descending below r = 3, the step is tied to the height: r 2 and r0 1 give 0.2 * 1.2 =
    // 0.24, and r 1.03 gives 0.05 * 0.23 = 0.0115.
    if (r < rr && r < 3.0f) {
      const float fc = r - r0 < 0.05f ? 0.05f : 0.2f;
      const float al = fc * (r - r0 + 0.2f);
      ds = dir * al;
    }
    const float drp = r - rr;
    ref_step(x, y, z, ds, dsmax, err, m);
    const float dr = std::sqrt(x * x + y * y + z * z) - r;
    // A sign change between the radial change before and after the step counts as one reversal;
    // the fifth ends the trace.
    if (drp * dr < 0 && ++nrev > 4) break;
    // The stored point becomes the chord end used by the interpolation above.
    xr = t.xx[k];
    yr = t.yy[k];
    zr = t.zz[k];
    rr = r;
  }
  t.xf = x;
  t.yf = y;
  t.zf = z;
  // This replaces the last stored point with the end point, which matters after an r0 crossing or
  // at the cap.
  const std::size_t k = std::size_t(t.l - 1);
  t.xx[k] = x;
  t.yy[k] = y;
  t.zz[k] = z;
  return t;
}

trace_result lib_trace(float xi, float yi, float zi, float dir, float dsmax, float err, float rlim, float r0,
                       const models& m, int lmax) {
  trace_result t{0, 0, 0, std::vector<float>(std::size_t(lmax)), std::vector<float>(std::size_t(lmax)),
                 std::vector<float>(std::size_t(lmax)), 0};
  magfield::trace_08(xi, yi, zi, dir, dsmax, err, rlim, r0, m.iopt, m.parmod, m.ex, m.in, t.xf, t.yf, t.zf, t.xx,
                     t.yy, t.zz, t.l, lmax);
  return t;
}

// Comparing bit patterns tells -0 from +0 and catches any rounding difference.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The ASSERTs leave this helper at the first difference. Only the first l points are compared,
// because unused slots carry no meaning.
void expect_same(const trace_result& got, const trace_result& want, const char* what, int k) {
  ASSERT_EQ(got.l, want.l) << what << " " << k;
  ASSERT_EQ(bits(got.xf), bits(want.xf)) << what << " " << k;
  ASSERT_EQ(bits(got.yf), bits(want.yf)) << what << " " << k;
  ASSERT_EQ(bits(got.zf), bits(want.zf)) << what << " " << k;
  for (int i = 0; i < got.l; ++i) {
    const std::size_t j = std::size_t(i);
    ASSERT_EQ(bits(got.xx[j]), bits(want.xx[j])) << what << " " << k << " point " << i;
    ASSERT_EQ(bits(got.yy[j]), bits(want.yy[j])) << what << " " << k << " point " << i;
    ASSERT_EQ(bits(got.zz[j]), bits(want.zz[j])) << what << " " << k << " point " << i;
  }
}

// Each case sets a new epoch and solar-wind state. Every third case uses test_external with random
// parameters and the others the zero model; the cases alternate between the dipole and IGRF.
TEST(TraceSecondDerivation, LinesOfEveryModelBitForBit) {
  std::mt19937 gen(20261212);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const magfield::internal_model internal[] = {magfield::dip_08, magfield::igrf_gsw_08};
  for (int k = 0; k < 300; ++k) {
    magfield::recalc_08(1970 + k % 55, 1 + 6 * k % 365, k % 24, 7 * k % 60, 0, -400.f + 20 * u(gen), 30 * u(gen),
                        10 * u(gen));
    models m{k % 3, {}, magfield::zero_external_08, internal[k % 2]};
    if (k % 3 == 2) {
      m.ex = test_external;
      m.parmod = {2.f * u(gen), 3.f * u(gen), 5.f * u(gen)};
    }
    // Start points from just above the ground to beyond rlim, both senses,
    // a small buffer now and then.
    const float r = 1.05f + 12.0f * (0.5f + 0.5f * u(gen));
    const float lat = 1.4f * u(gen), lon = 3.1f * u(gen);
    const float x = r * std::cos(lat) * std::cos(lon), y = r * std::cos(lat) * std::sin(lon), z = r * std::sin(lat);
    const float dir = k % 4 < 2 ? 1.f : -1.f;
    const float dsmax = 0.5f + 1.5f * (0.5f + 0.5f * u(gen));
    const float err = std::pow(10.f, -2.f - 3.f * (0.5f + 0.5f * u(gen)));
    // Every fifth case caps lmax at 1 + k. With k = 0 only one slot exists, so the start point is
    // stored and then overwritten by the point after one step.
    const int lmax = k % 5 == 0 ? 1 + k : 1000;
    const float rlim = k % 7 == 0 ? 8.f : 60.f;
    expect_same(lib_trace(x, y, z, dir, dsmax, err, rlim, 1.f, m, lmax),
                ref_trace(x, y, z, dir, dsmax, err, rlim, 1.f, m, lmax), "trace", k);
  }
}

// Points within sqrt(1.5) of the centre are skipped. ds in (-3, 3) against dsmax in (0.5, 1.5)
// exercises clipping, halving and growth in both senses.
TEST(TraceSecondDerivation, SingleStepsBitForBit) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  magfield::recalc_08(2005, 80, 6, 30, 0, -400.f, 0.f, 0.f);
  const models m{1, {1.f, -2.f, 3.f}, test_external, magfield::igrf_gsw_08};
  for (int k = 0; k < 2000; ++k) {
    float x = 6 * u(gen), y = 6 * u(gen), z = 6 * u(gen);
    if (x * x + y * y + z * z < 1.5f) continue;
    float ds = 3 * u(gen);
    const float dsmax = 1.0f + u(gen) * 0.5f;
    const float err = std::pow(10.f, -1.f - 4.f * (0.5f + 0.5f * u(gen)));
    float rx = x, ry = y, rz = z, rds = ds;
    ref_step(rx, ry, rz, rds, dsmax, err, m);
    magfield::step_08(x, y, z, ds, dsmax, err, m.iopt, m.parmod, m.ex, m.in);
    ASSERT_EQ(bits(x), bits(rx)) << k;
    ASSERT_EQ(bits(y), bits(ry)) << k;
    ASSERT_EQ(bits(z), bits(rz)) << k;
    ASSERT_EQ(bits(ds), bits(rds)) << k;
  }
}

// ---- magnetopause -----------------------------------------------------------

float pressure(float xn_pd, float vel) { return vel < 0 ? xn_pd : 1.94e-6f * xn_pd * (vel * vel); }

// The azimuth is measured from +Z toward +Y. On the X axis it is 0, so the boundary point lands at
// y 0 with z = rhom.
float azimuth(float y, float z) { return y == 0 && z == 0 ? 0.f : std::atan2(y, z); }

struct boundary {
  float x, y, z, dist;
  int id;
};

// Places the boundary point at xm and radius rhom on the input point's azimuth, and returns its
// distance from the input.
boundary on_azimuth(float x, float y, float z, float xm, float rhom, int id) {
  const float phi = azimuth(y, z);
  boundary b{xm, rhom * std::sin(phi), rhom * std::cos(phi), 0, id};
  b.dist = std::sqrt((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z));
  return b;
}

boundary ref_t96(float xn_pd, float vel, float x, float y, float z) {
  const float pd = pressure(xn_pd, vel);
  const float rat = pd / 2.0f;
  const float rat16 = std::pow(rat, 0.14f);
  const float a = 70.0f / rat16, s0 = 1.08f, x0 = 5.48f / rat16, xm = x0 - a;
  const float rho = std::sqrt(y * y + z * z);
  // Tailward of xm the surface is a cylinder; a point is inside when its distance from the axis is
  // less than the cylinder's radius.
  if (x < xm) {
    const float rhom = a * std::sqrt(s0 * s0 - 1.0f);
    return on_azimuth(x, y, z, x, rhom, rhom > rho ? 1 : -1);
  }
  // Scaled by a, the foci x0 and x0 - 2a sit at xksi 1 and -1. Sigma is constant on ellipsoids and
  // equals s0 on the surface, while the boundary point keeps the input's tau.
  const float xksi = (x - x0) / a + 1.0f;
  const float xdzt = rho / a;
  const float sq1 = std::sqrt((1.0f + xksi) * (1.0f + xksi) + xdzt * xdzt);
  const float sq2 = std::sqrt((1.0f - xksi) * (1.0f - xksi) + xdzt * xdzt);
  const float sigma = 0.5f * (sq1 + sq2), tau = 0.5f * (sq1 - sq2);
  const float xmgnp = x0 - a * (1.0f - s0 * tau);
  float arg = (s0 * s0 - 1.0f) * (1.0f - tau * tau);
  // Rounding can push tau slightly above 1, which would make the square root's argument negative.
  if (arg < 0) arg = 0;
  return on_azimuth(x, y, z, xmgnp, a * std::sqrt(arg), sigma > s0 ? -1 : 1);
}

boundary ref_shue(float xn_pd, float vel, float bz, float x, float y, float z) {
  const float p = pressure(xn_pd, vel);
  const float r0 = (10.22f + 1.29f * std::tanh(0.184f * (bz + 8.14f))) * std::pow(p, -1.0f / 6.6f);
  const float alpha = (0.58f - 0.007f * bz) * (1.0f + 0.024f * std::log(p));
  float r = std::sqrt(x * x + y * y + z * z);
  // The inside flag comes from the Shue surface at the input point, and r == 0 is tested first so
  // x/r is never evaluated at the centre.
  const int id = r == 0 || r <= r0 * std::pow(2.0f / (1.0f + x / r), alpha) ? 1 : -1;
  // The iteration starts from the t96 boundary point at the same pressure, given directly.
  const boundary start = ref_t96(p, -1.0f, x, y, z);
  const float rho2 = start.y * start.y + start.z * start.z;
  r = std::sqrt(rho2 + start.x * start.x);
  float st = std::sqrt(rho2) / r, ct = start.x / r;
  float ds;
  int nit = 0;
  do {
    float t = std::atan2(st, ct);
    const float rm = r0 * std::pow(2.0f / (1.0f + ct), alpha);
    const float f = r - rm;
    // gradf_t is the theta component of grad(r - rm). Each pass is a Newton step along the
    // gradient, with dr = -f/|grad f|^2 and r dt = dr * gradf_t.
    const float gradf_t = -(alpha / r) * rm * st / (1.0f + ct);
    const float gradf = std::sqrt(1.0f + gradf_t * gradf_t);
    const float dr = -f / (gradf * gradf);
    const float dt = dr / r * gradf_t;
    r = r + dr;
    t = t + dt;
    st = std::sin(t);
    ct = std::cos(t);
    ds = std::sqrt(dr * dr + (r * dt) * (r * dt));
  } while (ds > 1e-4f && ++nit <= 1000);
  return on_azimuth(x, y, z, r * ct, r * st, id);
}

void expect_same(const boundary& got, const boundary& want, int k) {
  ASSERT_EQ(got.id, want.id) << k;
  ASSERT_EQ(bits(got.x), bits(want.x)) << k;
  ASSERT_EQ(bits(got.y), bits(want.y)) << k;
  ASSERT_EQ(bits(got.z), bits(want.z)) << k;
  ASSERT_EQ(bits(got.dist), bits(want.dist)) << k;
}

TEST(MagnetopauseSecondDerivation, BothModelsBitForBit) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 20000; ++k) {
    // Pressure given directly or from density and speed; points from the
    // nose to the far tail, on and off the X axis.
    const bool direct = k % 2 == 0;
    const float xn_pd = direct ? 0.5f + 10.f * (0.5f + 0.5f * u(gen)) : 1.f + 20.f * (0.5f + 0.5f * u(gen));
    const float vel = direct ? -1.f : 300.f + 500.f * (0.5f + 0.5f * u(gen));
    const float bz = 15.f * u(gen);
    // Every tenth x lies in (-30, 30) and the rest in (-130, 70). Every seventh point sits on the
    // X axis, where the azimuth rule applies.
    const float x = k % 10 == 0 ? 30.f * u(gen) : 100.f * u(gen) - 30.f;
    const float y = k % 7 == 0 ? 0.f : 30.f * u(gen), z = k % 7 == 0 ? 0.f : 30.f * u(gen);
    boundary got{};
    magfield::t96_mgnp_08(xn_pd, vel, x, y, z, got.x, got.y, got.z, got.dist, got.id);
    expect_same(got, ref_t96(xn_pd, vel, x, y, z), k);
    magfield::shuetal_mgnp_08(xn_pd, vel, bz, x, y, z, got.x, got.y, got.z, got.dist, got.id);
    expect_same(got, ref_shue(xn_pd, vel, bz, x, y, z), k);
  }
}

}  // namespace
