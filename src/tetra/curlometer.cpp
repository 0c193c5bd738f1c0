#include "tetra/curlometer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "fortio/fortio.h"
#include "tetra/geometry.h"
#include "tetra/shape.h"

namespace tetra {
namespace {

using vec = std::array<float, 3>;

// mu0 in units of 1e-6 H/m (4 pi / 10): nT and km give uA/m2.
constexpr float mu0_face = 1.2566371f;
// mu0 in H/m as 4 x 3.14159 x 1e-7 in single precision: nA/m2 to nT/m.
constexpr float mu0_si = 1.2566361e-6f;
// uA/m2 to nA/m2, and nT/km to nT/m.
constexpr float per_thousand = 1000.f;
// Smallest face that carries a current estimate, km2.
constexpr float min_face_area = 1.f;
// Limit of a current component from a near-singular system, uA/m2.
constexpr float max_current = 1e15f;
// Length of a zero current or mean field; volume of a flat tetrahedron.
constexpr float tiny = 1e-30f;
constexpr float pi_f = 3.1415927f;
// A volume below a millionth of (largest face area)^(3/2) is flat within
// float rounding (a regular tetrahedron has 0.41).
constexpr float flat_volume_ratio = 1e-6f;
// Pull of the cosine towards zero before its arc cosine.
constexpr double cosine_pull = double(1e-13f);

vec column(array34 a, int j) {
  const auto k = static_cast<std::size_t>(3 * (j - 1));
  return {a[k], a[k + 1], a[k + 2]};
}

vec edge(array34 s, int i, int j) {  // r_ij = r_j - r_i
  const vec ri = column(s, i), rj = column(s, j);
  return {rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
}

float dot(const vec& a, const vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// r_ij . B_ij, with the edge field the mean of the two ends.
float edge_term(const vec& r, array34 bmag, int i, int j) {
  const vec bi = column(bmag, i), bj = column(bmag, j);
  const vec bij{(bi[0] + bj[0]) * 0.5f, (bi[1] + bj[1]) * 0.5f, (bi[2] + bj[2]) * 0.5f};
  return dot(r, bij);
}

float clamp_current(float v) {
  if (v > max_current) v = max_current;
  if (v < -max_current) v = -max_current;
  return v;
}

// The current whose components along three unit normals are the three face
// currents, with the determinant of the normals.
void solve_spacecraft(const vec& n1, const vec& n2, const vec& n3, float g1, float g2, float g3,
                      float& det, float& jx, float& jy, float& jz) {
  setmatrix(n1[0], n1[1], n1[2], n2[0], n2[1], n2[2], n3[0], n3[1], n3[2]);
  detmatrix(det);
  invmatrix(g1, g2, g3, jx, jy, jz);
}

// Mean of three corner fields, ((Bi + Bj) + Bk) / 3, dotted with the unit
// normal and times the area.
float face_flux(array34 bmag, int i, int j, int k, const vec& n, float area) {
  const vec bi = column(bmag, i), bj = column(bmag, j), bk = column(bmag, k);
  const vec bf{(bi[0] + bj[0] + bk[0]) / 3.f, (bi[1] + bj[1] + bk[1]) / 3.f,
               (bi[2] + bj[2] + bk[2]) / 3.f};
  return dot(bf, n) * area;
}

bool small_face() {
  const surfac_rec& a = surfac;
  return a.s134 < min_face_area || a.s142 < min_face_area || a.s123 < min_face_area ||
         a.s432 < min_face_area;
}

// The volume records (cvolumeto) describe a flat or collapsed tetrahedron.
bool without_volume() {
  const volume_rec& vol = volume;
  const surfac_rec& a = surfac;
  const float mean_volume = (vol.v134 + vol.v142 + vol.v123 + vol.v432) * 0.25f;
  const float smax = std::max(std::max(a.s134, a.s142), std::max(a.s123, a.s432));
  return !(mean_volume >= tiny) || mean_volume < flat_volume_ratio * smax * std::sqrt(smax);
}

}  // namespace

void csomdebdl(array34 s, array34 bmag) {
  detail::edge_differences(s);
  if (small_face()) {
    fortio::print("*** csomdebdl: one face area < 1 km2, J set to zero");
    // All three records, so that none still describes the previous call.
    vdensi = {};
    densit = {};
    determ = {};
    return;
  }
  const surfac_rec& a = surfac;
  const distan_rec& d = distan;
  const vec r12{d.dx12, d.dy12, d.dz12}, r13{d.dx13, d.dy13, d.dz13}, r14{d.dx14, d.dy14, d.dz14};
  const vec r21{d.dx21, d.dy21, d.dz21}, r31{d.dx31, d.dy31, d.dz31}, r41{d.dx41, d.dy41, d.dz41};
  // Each path turns positively about its face's normal.
  const float c134 = edge_term(r13, bmag, 1, 3) + edge_term(edge(s, 3, 4), bmag, 3, 4) +
                     edge_term(r41, bmag, 4, 1);
  const float c142 = edge_term(r14, bmag, 1, 4) + edge_term(edge(s, 4, 2), bmag, 4, 2) +
                     edge_term(r21, bmag, 2, 1);
  const float c123 = edge_term(r12, bmag, 1, 2) + edge_term(edge(s, 2, 3), bmag, 2, 3) +
                     edge_term(r31, bmag, 3, 1);
  const float c432 = edge_term(edge(s, 4, 3), bmag, 4, 3) + edge_term(edge(s, 3, 2), bmag, 3, 2) +
                     edge_term(edge(s, 2, 4), bmag, 2, 4);
  densit_rec& j = densit;
  j.gj134 = c134 / mu0_face / a.s134;
  j.gj142 = c142 / mu0_face / a.s142;
  j.gj123 = c123 / mu0_face / a.s123;
  j.gj432 = c432 / mu0_face / a.s432;

  const normal_rec& nr = normal;
  const vec n134{nr.rx134, nr.ry134, nr.rz134}, n142{nr.rx142, nr.ry142, nr.rz142};
  const vec n123{nr.rx123, nr.ry123, nr.rz123}, n432{nr.rx432, nr.ry432, nr.rz432};
  vdensi_rec& v = vdensi;
  determ_rec& dt = determ;
  solve_spacecraft(n134, n142, n123, j.gj134, j.gj142, j.gj123, dt.d432, v.gjx432, v.gjy432,
                   v.gjz432);
  solve_spacecraft(n142, n123, n432, j.gj142, j.gj123, j.gj432, dt.d134, v.gjx134, v.gjy134,
                   v.gjz134);
  solve_spacecraft(n123, n432, n134, j.gj123, j.gj432, j.gj134, dt.d142, v.gjx142, v.gjy142,
                   v.gjz142);
  solve_spacecraft(n432, n134, n142, j.gj432, j.gj134, j.gj142, dt.d123, v.gjx123, v.gjy123,
                   v.gjz123);
  for (float* c : {&v.gjx134, &v.gjx142, &v.gjx123, &v.gjx432, &v.gjy134, &v.gjy142, &v.gjy123,
                   &v.gjy432, &v.gjz134, &v.gjz142, &v.gjz123, &v.gjz432}) {
    *c = clamp_current(*c);
  }
  auto length = [](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); };
  v.gjm134 = length(v.gjx134, v.gjy134, v.gjz134);
  v.gjm142 = length(v.gjx142, v.gjy142, v.gjz142);
  v.gjm123 = length(v.gjx123, v.gjy123, v.gjz123);
  v.gjm432 = length(v.gjx432, v.gjy432, v.gjz432);
}

void ccurlinco(int iface, float& denjx, float& denjy, float& denjz) {
  const vdensi_rec& v = vdensi;
  switch (iface) {
    case 1: denjx = v.gjx134, denjy = v.gjy134, denjz = v.gjz134; break;
    case 2: denjx = v.gjx142, denjy = v.gjy142, denjz = v.gjz142; break;
    case 3: denjx = v.gjx123, denjy = v.gjy123, denjz = v.gjz123; break;
    case 4: denjx = v.gjx432, denjy = v.gjy432, denjz = v.gjz432; break;
    default: break;
  }
}

void csomdebds(array34 bmag) {
  const volume_rec& vol = volume;
  const surfac_rec& a = surfac;
  const float mean_volume = (vol.v134 + vol.v142 + vol.v123 + vol.v432) * 0.25f;
  if (without_volume()) {
    // A flat or collapsed tetrahedron encloses nothing: no divergence.
    fortio::print("*** csomdebds: tetrahedron without volume, div set to zero");
    divdeb = {};
    return;
  }
  const normal_rec& nr = normal;
  divdeb_rec& dv = divdeb;
  dv.div134 = face_flux(bmag, 1, 3, 4, {nr.rx134, nr.ry134, nr.rz134}, a.s134) / mean_volume;
  dv.div142 = face_flux(bmag, 1, 4, 2, {nr.rx142, nr.ry142, nr.rz142}, a.s142) / mean_volume;
  dv.div123 = face_flux(bmag, 1, 2, 3, {nr.rx123, nr.ry123, nr.rz123}, a.s123) / mean_volume;
  dv.div432 = face_flux(bmag, 3, 4, 2, {nr.rx432, nr.ry432, nr.rz432}, a.s432) / mean_volume;
}

void cdivlinco(int iface, float& divb) {
  switch (iface) {
    case 1: divb = divdeb.div134; break;
    case 2: divb = divdeb.div142; break;
    case 3: divb = divdeb.div123; break;
    case 4: divb = divdeb.div432; break;
    default: break;
  }
}

float detail::angle_from_cosine(double c) {
  if (c >= 1.) {
    fortio::print(" *** Vuraruro/cp_angle_and_ratio: cos > 1 !!!");
    fortio::print("                       angle set to 0.");
    return 0.f;
  }
  if (c < -1.) {
    fortio::print(" *** Vuraruro/cp_angle_and_ratio: cos < -1 !!!");
    fortio::print("                       angle set to pi.");
    return pi_f;
  }
  return static_cast<float>(std::acos(c));
}

void cangratbis(float ux, float uy, float uz, float vx, float vy, float vz, float& angle,
                float& ratio) {
  const double u[3] = {ux, uy, uz}, v[3] = {vx, vy, vz};
  const double ru = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double rv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (ru == 0. || rv == 0.) {
    // No direction: said, as the coordinate library's angle routine says it.
    fortio::print(" *** Vuraruro/cp_angle_and_ratio: zero-length vector, angle and ratio set to 0.");
    angle = 0.f;
    ratio = 0.f;
    return;
  }
  const float r = static_cast<float>(ru / rv);
  double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (ru * rv);
  c = c >= 0. ? c - cosine_pull : c + cosine_pull;
  angle = detail::angle_from_cosine(c);
  ratio = r;
}

void cocurldiv(array34 satpos, array34 satmag, float& vjx, float& vjy, float& vjz, float& curl,
               float& div, float& ajb, float& elong, float& plana) {
  // A NaN or inf would run through every estimate into results that look
  // like numbers to the next program: nothing is estimated.
  if (detail::report_non_finite("cocurldiv", "position", satpos, "results set to zero") ||
      detail::report_non_finite("cocurldiv", "field", satmag, "results set to zero")) {
    vdensi = {};
    densit = {};
    determ = {};
    divdeb = {};
    vjx = vjy = vjz = curl = div = ajb = elong = plana = 0.f;
    return;
  }
  // A copy moved to the barycentre: the volume dot products keep their
  // digits, and the caller's positions are not touched.
  std::array<float, 12> pos;
  std::copy(satpos.begin(), satpos.end(), pos.begin());
  float gx = 0.f, gy = 0.f, gz = 0.f;
  cbaryclus(pos, gx, gy, gz);
  transclus(pos, gx, gy, gz);
  cdistance(pos);
  csurfaces();
  cnormales();
  cvolumeto(pos);
  csomdebdl(pos, satmag);
  if (!small_face() && without_volume()) {
    // Faces of 1 km2 or more but no volume: the spacecraft systems are
    // singular, and what they give (up to the 1e15 limit) is not a curl.
    fortio::print("*** cocurldiv: tetrahedron without volume, J set to zero");
    vdensi = {};
    densit = {};
    determ = {};
  }

  vec jsum{0.f, 0.f, 0.f};
  for (int iface = 1; iface <= 4; ++iface) {
    vec j{0.f, 0.f, 0.f};
    ccurlinco(iface, j[0], j[1], j[2]);
    for (int c = 0; c < 3; ++c) jsum[c] = jsum[c] + j[c];
  }
  const vec vj{jsum[0] * 0.25f * per_thousand, jsum[1] * 0.25f * per_thousand,
               jsum[2] * 0.25f * per_thousand};
  const float vjmod = std::sqrt(dot(vj, vj));
  const float curl_out = vjmod * mu0_si;

  const vec b1 = column(satmag, 1), b2 = column(satmag, 2), b3 = column(satmag, 3),
            b4 = column(satmag, 4);
  const vec bm{(b1[0] + b2[0] + b3[0] + b4[0]) * 0.25f, (b1[1] + b2[1] + b3[1] + b4[1]) * 0.25f,
               (b1[2] + b2[2] + b3[2] + b4[2]) * 0.25f};
  const float bmod = std::sqrt(dot(bm, bm));
  float ajb_out = 0.f;
  if (!(bmod < tiny) && !(vjmod < tiny)) {
    float angle = 0.f, ratio = 0.f;
    cangratbis(vj[0], vj[1], vj[2], bm[0], bm[1], bm[2], angle, ratio);
    ajb_out = 180.f * angle / pi_f;
  }

  csomdebds(satmag);
  float flux_sum = 0.f;
  for (int iface = 1; iface <= 4; ++iface) {
    float f = 0.f;
    cdivlinco(iface, f);
    flux_sum = flux_sum + f;
  }
  // The face normals point inwards when face 134's normal points towards
  // spacecraft 2 (a right-handed numbering): the outward flux is then the
  // opposite of their sum. The sum over the faces is the divergence itself.
  const distan_rec& d = distan;
  const normal_rec& nr = normal;
  const bool inward = nr.rx134 * d.dx12 + nr.ry134 * d.dy12 + nr.rz134 * d.dz12 > 0.f;
  const float outward = inward ? -flux_sum : flux_sum;

  double a = 0., b = 0., c = 0., gl = 0., gf = 0.;
  double dir[9];
  cellicrit(pos, a, b, c, dir, gl, gf);

  vjx = vj[0];
  vjy = vj[1];
  vjz = vj[2];
  curl = curl_out;
  div = outward / per_thousand;
  ajb = ajb_out;
  elong = static_cast<float>(gl);
  plana = static_cast<float>(gf);
}

}  // namespace tetra
