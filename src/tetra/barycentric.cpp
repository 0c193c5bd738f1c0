#include "tetra/barycentric.h"

#include <array>
#include <bit>
#include <cmath>

namespace tetra {
namespace {

// A face-to-vertex product (six volumes) below this is a flat tetrahedron;
// also the length of a zero mean field or a straight field line.
constexpr float tiny = 1e-30f;

using vec = std::array<float, 3>;

vec position(int j) {
  const satel_rec& p = satel;
  switch (j) {
    case 1: return {p.x1, p.y1, p.z1};
    case 2: return {p.x2, p.y2, p.z2};
    case 3: return {p.x3, p.y3, p.z3};
    default: return {p.x4, p.y4, p.z4};
  }
}

vec minus(const vec& a, const vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

vec cross(const vec& a, const vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const vec& a, const vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A vertex nearer to the plane of its opposite face than a millionth of
// that face's size (the square root of |n|, twice its area) lies in it as
// far as float positions can tell: rounding alone leaves about a tenth of
// that, and the height's inverse would be noise.
constexpr float flat_height_ratio = 1e-6f;

// k_alpha = (r_ab x r_ac) / (r_a,alpha . (r_ab x r_ac)), with a, b, c the
// face opposite alpha taken as in the vertex table (r_ij = r_j - r_i).
vec reciprocal(int alpha, int a, int b, int c) {
  const vec ra = position(a);
  const vec n = cross(minus(position(b), ra), minus(position(c), ra));
  const float delta = dot(minus(position(alpha), ra), n);
  const float nn = std::sqrt(dot(n, n));
  if (std::fabs(delta) < tiny || std::fabs(delta) < flat_height_ratio * nn * std::sqrt(nn)) {
    return {0.f, 0.f, 0.f};
  }
  return {n[0] / delta, n[1] / delta, n[2] / delta};
}

}  // namespace

void inipobary(array34 s) {
  satel = {s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11]};
}

void calbabary(float& qfbary) {
  if (detail::report_non_finite("calbabary", "position",
                                std::bit_cast<std::array<float, 12>>(satel), "k set to zero")) {
    // No tetrahedron: zero vectors, as for one without volume, so that the
    // estimates are zero and the sign test fails.
    base_rec& b = base;
    b.kx1 = b.ky1 = b.kz1 = b.kx2 = b.ky2 = b.kz2 = 0.f;
    b.kx3 = b.ky3 = b.kz3 = b.kx4 = b.ky4 = b.kz4 = 0.f;
    qfbary = 0.f;
    return;
  }
  // n1 = r23 x r24, d1 = r21 . n1; n2 = r34 x r31, d2 = r32 . n2;
  // n3 = r41 x r42, d3 = r43 . n3; n4 = r12 x r13, d4 = r14 . n4.
  const vec k[4] = {reciprocal(1, 2, 3, 4), reciprocal(2, 3, 4, 1), reciprocal(3, 4, 1, 2),
                    reciprocal(4, 1, 2, 3)};
  base_rec& b = base;
  b.kx1 = k[0][0], b.ky1 = k[0][1], b.kz1 = k[0][2];
  b.kx2 = k[1][0], b.ky2 = k[1][1], b.kz2 = k[1][2];
  b.kx3 = k[2][0], b.ky3 = k[2][1], b.kz3 = k[2][2];
  b.kx4 = k[3][0], b.ky4 = k[3][1], b.kz4 = k[3][2];
  float kmax = dot(k[0], k[0]);
  float kmin = kmax;
  for (int a = 1; a < 4; ++a) {
    const float kk = dot(k[a], k[a]);
    if (kk > kmax) kmax = kk;
    if (kk < kmin) kmin = kk;
  }
  // An almost flat tetrahedron can push the squared length past the float
  // range: that is the flat limit, quality 0, not inf/inf.
  if (kmax < tiny || std::isinf(kmax)) {
    qfbary = 0.f;
  } else {
    qfbary = kmin / kmax;
  }
}

void inimabary(array34 bmag) {
  field = {bmag[0], bmag[1], bmag[2], bmag[3], bmag[4], bmag[5],
           bmag[6], bmag[7], bmag[8], bmag[9], bmag[10], bmag[11]};
}

namespace {
bool field_finite() {
  for (const float v : std::bit_cast<std::array<float, 12>>(field))
    if (!std::isfinite(v)) return false;
  return true;
}
}  // namespace

void estibbary() {
  const base_rec& kb = base;
  const field_rec& fb = field;
  if (detail::report_non_finite("estibbary", "field", std::bit_cast<std::array<float, 12>>(fb),
                                "estimates set to zero")) {
    estim = {};
    return;
  }
  const vec k[4] = {{kb.kx1, kb.ky1, kb.kz1}, {kb.kx2, kb.ky2, kb.kz2},
                    {kb.kx3, kb.ky3, kb.kz3}, {kb.kx4, kb.ky4, kb.kz4}};
  const vec bf[4] = {{fb.bx1, fb.by1, fb.bz1}, {fb.bx2, fb.by2, fb.bz2},
                     {fb.bx3, fb.by3, fb.bz3}, {fb.bx4, fb.by4, fb.bz4}};
  // g[i][c] = sum over alpha of k_alpha[i] * B_alpha[c]: derivative along i
  // of component c.
  float g[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      g[i][c] = k[0][i] * bf[0][c] + k[1][i] * bf[1][c] + k[2][i] * bf[2][c] + k[3][i] * bf[3][c];
    }
  }
  estim_rec& e = estim;
  e.gbxx = g[0][0], e.gbxy = g[0][1], e.gbxz = g[0][2];
  e.gbyx = g[1][0], e.gbyy = g[1][1], e.gbyz = g[1][2];
  e.gbzx = g[2][0], e.gbzy = g[2][1], e.gbzz = g[2][2];
  e.divb = e.gbxx + e.gbyy + e.gbzz;
  e.rotbx = e.gbyz - e.gbzy;
  e.rotby = e.gbzx - e.gbxz;
  e.rotbz = e.gbxy - e.gbyx;

  vec bm;
  for (int c = 0; c < 3; ++c) bm[c] = (bf[0][c] + bf[1][c] + bf[2][c] + bf[3][c]) * 0.25f;
  const float bmod = std::sqrt(dot(bm, bm));
  vec b{0.f, 0.f, 0.f};
  if (!(bmod < tiny)) b = {bm[0] / bmod, bm[1] / bmod, bm[2] / bmod};
  float t[4];
  for (int a = 0; a < 4; ++a) t[a] = dot(k[a], b);
  const float d = dot(bf[0], b) * t[0] + dot(bf[1], b) * t[1] + dot(bf[2], b) * t[2] +
                  dot(bf[3], b) * t[3];
  vec tv;
  for (int c = 0; c < 3; ++c) {
    tv[c] = (bf[0][c] * t[0] + bf[1][c] * t[1] + bf[2][c] * t[2] + bf[3][c] * t[3]) - b[c] * d;
  }
  const float tmod = std::sqrt(dot(tv, tv));
  if (tmod < tiny) {
    e.rnormx = e.rnormy = e.rnormz = e.radcurv = 0.f;
  } else {
    e.rnormx = tv[0] / tmod;
    e.rnormy = tv[1] / tmod;
    e.rnormz = tv[2] / tmod;
    e.radcurv = bmod / tmod;
  }
}

void cgrabary(float& gra1x, float& gra1y, float& gra1z, float& gra2x, float& gra2y, float& gra2z,
              float& gra3x, float& gra3y, float& gra3z) {
  const estim_rec& e = estim;
  gra1x = e.gbxx, gra1y = e.gbyx, gra1z = e.gbzx;
  gra2x = e.gbxy, gra2y = e.gbyy, gra2z = e.gbzy;
  gra3x = e.gbxz, gra3y = e.gbyz, gra3z = e.gbzz;
}

void cdivbary(float& divdeb) { divdeb = estim.divb; }

void ccurlbary(float& curx, float& cury, float& curz) {
  curx = estim.rotbx;
  cury = estim.rotby;
  curz = estim.rotbz;
}

void ccurvbary(float& rnormax, float& rnormay, float& rnormaz, float& rcurv) {
  rnormax = estim.rnormx;
  rnormay = estim.rnormy;
  rnormaz = estim.rnormz;
  rcurv = estim.radcurv;
}

void ctestbary(int& iok) {
  const base_rec& k = base;
  const bool zero_vector = (k.kx1 == 0.f && k.ky1 == 0.f && k.kz1 == 0.f) ||
                           (k.kx2 == 0.f && k.ky2 == 0.f && k.kz2 == 0.f) ||
                           (k.kx3 == 0.f && k.ky3 == 0.f && k.kz3 == 0.f) ||
                           (k.kx4 == 0.f && k.ky4 == 0.f && k.kz4 == 0.f);
  const estim_rec& e = estim;
  const bool opposed = !(e.gbyz * e.gbzy > 0.f) && !(e.gbzx * e.gbxz > 0.f) &&
                       !(e.gbxy * e.gbyx > 0.f);
  // A field that is not finite has no gradient to test either.
  iok = (opposed && !zero_vector && field_finite()) ? 1 : 0;
}

}  // namespace tetra

