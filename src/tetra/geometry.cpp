/*
 * Computes the shape of the four-spacecraft tetrahedron into the shared records, each routine
 * reading what an earlier one left there. cdistance fills distan, and csurfaces and cnormales
 * derive areas and normals from it. canglefac reads normal, cvolumeto reads normal and surfac, and
 * cspherins reads distan and leaves its 3x3 system in imat1 through setmatrix, detmatrix and
 * invmatrix. Routines that take positions must get the same ones that cdistance saw; cgeompara
 * calls them all in order on one array.
 */
#include "tetra/geometry.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "fortio/fortio.h"

namespace tetra {
namespace {

// Component i (0 = x) of spacecraft j (1..4).
inline float at(array34 s, int i, int j) { return s[static_cast<std::size_t>(i + 3 * (j - 1))]; }

// Largest relative distance of a face's own vertex from its plane before a
// warning, and the smallest apex height for which the check is meaningful.
constexpr float unprecise_limit = 0.01f;
constexpr float height_floor = 1e-10f;

// Guard of the solver's divisor and of a normal's length.
constexpr float tiny = 1e-30f;

// 4 pi in single precision.
constexpr float four_pi = 12.566371f;

// A cross product and its length; for two edges leaving one vertex of a face, the length is twice
// the face area.
struct face_normal {
  float x, y, z, n;
};

// Computes a x b and then fills in its length. Example: (1,0,0) x (0,1,0) = (0,0,1) with n = 1,
// for a triangle of area 0.5.
face_normal cross(float ax, float ay, float az, float bx, float by, float bz) {
  face_normal c{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx, 0.f};
  c.n = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
  return c;
}

// Heron's area from the three sides, in the order of the face table.
float heron(float e1, float e2, float e3) {
  // p is the semiperimeter. Example: sides 3, 4, 5 give p = 6, q = 3*6*2*1 = 36 and area 6. A flat
  // triangle gives q = 0 in theory, but rounding can make it slightly negative, and the clamp
  // keeps sqrt from returning NaN.
  const float p = (e1 + e2 + e3) * 0.5f;
  const float q = (p - e1) * p * (p - e2) * (p - e3);
  return q < 0.f ? 0.f : std::sqrt(q);
}

// A dot product of unit normals can land just past +-1 by rounding, and clamping keeps acos from
// returning NaN. A zero normal from cnormales gives a dot product of 0 and so an angle of pi/2.
float acos_clamped(float c) {
  if (c > 1.f) c = 1.f;
  if (c < -1.f) c = -1.f;
  return std::acos(c);
}

// Builds "lib_CLU_tools: unprecise p<face>-<b or c> :", appends e through fortio::put_f with 13
// and 6, and writes the line.
void warn_unprecise(std::string_view face, char which, float e) {
  std::string line = "lib_CLU_tools: unprecise p";
  line += face;
  line += '-';
  line += which;
  line += " :";
  fortio::put_f(line, e, 13, 6);
  fortio::put_line(line);
}

// One face of the volume table: unit normal, area, base, apex and the two
// check vertices.
void face_volume(array34 s, std::string_view name, float nx, float ny, float nz, float area,
                 int base, int apex, int vb, int vc, float& vol) {
  // Projects spacecraft j on the face normal. p is the offset of the face plane through its base
  // vertex, h is the signed height of the apex above that plane, and the volume is the area times
  // |h| over 3.
  auto dot = [&](int j) { return nx * at(s, 0, j) + ny * at(s, 1, j) + nz * at(s, 2, j); };
  const float p = dot(base);
  const float h = dot(apex) - p;
  vol = std::fabs(h) * area / 3.f;
  // The face's other two vertices should lie in the plane, so their offsets are measured against
  // h. Example: h = 100 km and an offset of 2 km give 0.02, which is above the 1% limit. When |h|
  // is at or below height_floor no check is made, and a zero normal gives h = 0 and volume 0.
  if (std::fabs(h) > height_floor) {
    const float eb = std::fabs((dot(vb) - p) / h);
    const float ec = std::fabs((dot(vc) - p) / h);
    if (eb > unprecise_limit) warn_unprecise(name, 'b', eb);
    if (ec > unprecise_limit) warn_unprecise(name, 'c', ec);
  }
}

}  // namespace

void cbaryclus(array34 s, float& gx, float& gy, float& gz) {
  // All three means are formed before any output is written, so outputs that refer into s cannot
  // change the later sums.
  const float x = (at(s, 0, 1) + at(s, 0, 2) + at(s, 0, 3) + at(s, 0, 4)) * 0.25f;
  const float y = (at(s, 1, 1) + at(s, 1, 2) + at(s, 1, 3) + at(s, 1, 4)) * 0.25f;
  const float z = (at(s, 2, 1) + at(s, 2, 2) + at(s, 2, 3) + at(s, 2, 4)) * 0.25f;
  gx = x;
  gy = y;
  gz = z;
}

// Subtracts in place; with the result of cbaryclus, this moves the barycentre to the origin. The
// shift is taken by value, so it may come from s itself.
void transclus(array34_out s, float gx, float gy, float gz) {
  for (std::size_t j = 0; j < 4; ++j) {
    s[3 * j] = s[3 * j] - gx;
    s[3 * j + 1] = s[3 * j + 1] - gy;
    s[3 * j + 2] = s[3 * j + 2] - gz;
  }
}

// The reversed differences (dx21 = x1 - x2, and so on) are stored as members of their own for
// cspherins. Edges 23, 24 and 34 get no differences.
void detail::edge_differences(array34 s) {
  distan_rec& d = distan;
  d.dx12 = at(s, 0, 2) - at(s, 0, 1);
  d.dx13 = at(s, 0, 3) - at(s, 0, 1);
  d.dx14 = at(s, 0, 4) - at(s, 0, 1);
  d.dx21 = at(s, 0, 1) - at(s, 0, 2);
  d.dx31 = at(s, 0, 1) - at(s, 0, 3);
  d.dx41 = at(s, 0, 1) - at(s, 0, 4);
  d.dy12 = at(s, 1, 2) - at(s, 1, 1);
  d.dy13 = at(s, 1, 3) - at(s, 1, 1);
  d.dy14 = at(s, 1, 4) - at(s, 1, 1);
  d.dy21 = at(s, 1, 1) - at(s, 1, 2);
  d.dy31 = at(s, 1, 1) - at(s, 1, 3);
  d.dy41 = at(s, 1, 1) - at(s, 1, 4);
  d.dz12 = at(s, 2, 2) - at(s, 2, 1);
  d.dz13 = at(s, 2, 3) - at(s, 2, 1);
  d.dz14 = at(s, 2, 4) - at(s, 2, 1);
  d.dz21 = at(s, 2, 1) - at(s, 2, 2);
  d.dz31 = at(s, 2, 1) - at(s, 2, 3);
  d.dz41 = at(s, 2, 1) - at(s, 2, 4);
}

// Lengths are taken from the positions directly, because the edges between spacecraft 2, 3 and 4
// have no stored differences.
void cdistance(array34 s) {
  detail::edge_differences(s);
  distan_rec& d = distan;
  auto length = [&](int i, int j) {
    const float dx = at(s, 0, j) - at(s, 0, i);
    const float dy = at(s, 1, j) - at(s, 1, i);
    const float dz = at(s, 2, j) - at(s, 2, i);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  d.d12 = length(1, 2);
  d.d13 = length(1, 3);
  d.d14 = length(1, 4);
  d.d23 = length(2, 3);
  d.d24 = length(2, 4);
  d.d34 = length(3, 4);
}

void csurfaces() {
  const distan_rec& d = distan;
  // Each face's area comes from its own three edges: face 134 from edges 13, 34 and 14, and so on.
  surfac.s134 = heron(d.d13, d.d34, d.d14);
  surfac.s142 = heron(d.d14, d.d24, d.d12);
  surfac.s123 = heron(d.d12, d.d23, d.d13);
  surfac.s432 = heron(d.d34, d.d23, d.d24);
}

void cnormales() {
  const distan_rec& d = distan;
  // r24 and r23 from the stored differences, as r14 - r12 and r13 - r12.
  const float dx24 = d.dx14 - d.dx12, dy24 = d.dy14 - d.dy12, dz24 = d.dz14 - d.dz12;
  const float dx23 = d.dx13 - d.dx12, dy23 = d.dy13 - d.dy12, dz23 = d.dz13 - d.dz12;
  // Each normal is the cross product of two edges leaving one vertex of the face, taken in the
  // order of the face name: 134 is (r3 - r1) x (r4 - r1), and 432 is (r4 - r2) x (r3 - r2).
  const face_normal f134 = cross(d.dx13, d.dy13, d.dz13, d.dx14, d.dy14, d.dz14);
  const face_normal f142 = cross(d.dx14, d.dy14, d.dz14, d.dx12, d.dy12, d.dz12);
  const face_normal f123 = cross(d.dx12, d.dy12, d.dz12, d.dx13, d.dy13, d.dz13);
  const face_normal f432 = cross(dx24, dy24, dz24, dx23, dy23, dz23);
  // n keeps the raw length (twice the area) even when a length under tiny makes the direction
  // zero.
  auto unit = [](const face_normal& f, float& x, float& y, float& z, float& n) {
    n = f.n;
    if (f.n < tiny) {
      x = y = z = 0.f;
    } else {
      x = f.x / f.n;
      y = f.y / f.n;
      z = f.z / f.n;
    }
  };
  normal_rec& r = normal;
  unit(f134, r.rx134, r.ry134, r.rz134, r.rn134);
  unit(f142, r.rx142, r.ry142, r.rz142, r.rn142);
  unit(f123, r.rx123, r.ry123, r.rz123, r.rn123);
  unit(f432, r.rx432, r.ry432, r.rz432, r.rn432);
}

// Computes angles between normals, not the interior angles between faces; the pairs follow the
// order of angles_rec.
void canglefac() {
  const normal_rec& r = normal;
  auto angle = [&](float ux, float uy, float uz, float vx, float vy, float vz) {
    return acos_clamped(ux * vx + uy * vy + uz * vz);
  };
  angles.a1 = angle(r.rx134, r.ry134, r.rz134, r.rx142, r.ry142, r.rz142);
  angles.a2 = angle(r.rx134, r.ry134, r.rz134, r.rx123, r.ry123, r.rz123);
  angles.a3 = angle(r.rx134, r.ry134, r.rz134, r.rx432, r.ry432, r.rz432);
  angles.a4 = angle(r.rx142, r.ry142, r.rz142, r.rx123, r.ry123, r.rz123);
  angles.a5 = angle(r.rx142, r.ry142, r.rz142, r.rx432, r.ry432, r.rz432);
  angles.a6 = angle(r.rx123, r.ry123, r.rz123, r.rx432, r.ry432, r.rz432);
}

// Gives four estimates of one volume, one per face, with the opposite vertex as apex; base is a
// vertex on the face and vb, vc are its other two. Needs csurfaces and cnormales on the same
// positions.
void cvolumeto(array34 s) {
  const normal_rec& r = normal;
  const surfac_rec& a = surfac;
  face_volume(s, "134", r.rx134, r.ry134, r.rz134, a.s134, 1, 2, 3, 4, volume.v134);
  face_volume(s, "142", r.rx142, r.ry142, r.rz142, a.s142, 1, 3, 4, 2, volume.v142);
  face_volume(s, "123", r.rx123, r.ry123, r.rz123, a.s123, 1, 4, 2, 3, volume.v123);
  face_volume(s, "432", r.rx432, r.ry432, r.rz432, a.s432, 4, 1, 3, 2, volume.v432);
}

void cspherins(array34 s) {
  const distan_rec& d = distan;
  // p, the point of the sphere opposite spacecraft 1, solves
  // (r1 - rj) . p = rj . (r1 - rj) for j = 2, 3, 4.
  const float gx = at(s, 0, 2) * d.dx21 + at(s, 1, 2) * d.dy21 + at(s, 2, 2) * d.dz21;
  const float gy = at(s, 0, 3) * d.dx31 + at(s, 1, 3) * d.dy31 + at(s, 2, 3) * d.dz31;
  const float gz = at(s, 0, 4) * d.dx41 + at(s, 1, 4) * d.dy41 + at(s, 2, 4) * d.dz41;
  // The rows are r1 - rj for j = 2, 3, 4, and the right-hand sides gx, gy, gz belong to those
  // rows, not to axes.
  setmatrix(d.dx21, d.dy21, d.dz21, d.dx31, d.dy31, d.dz31, d.dx41, d.dy41, d.dz41);
  // det stays unguarded: the guarded copy in imat1.dd keeps invmatrix from dividing by zero, while
  // det decides below whether p is meaningful.
  float det = 0.f;
  detmatrix(det);
  float px = 0.f, py = 0.f, pz = 0.f;
  invmatrix(gx, gy, gz, px, py, pz);
  // Example: r1 = 0 with r2, r3, r4 at 2 along x, y, z gives rows of -2 times the identity and g =
  // (-4, -4, -4), so p = (2, 2, 2), |r1 - p| = 2 sqrt 3 and r = sqrt 3.
  const float ex = at(s, 0, 1) - px, ey = at(s, 1, 1) - py, ez = at(s, 2, 1) - pz;
  float r = 0.5f * std::sqrt(ex * ex + ey * ey + ez * ez);
  float v = ((r * r * r) * four_pi) / 3.f;
  // Coplanar spacecraft have no sphere through them, or (on one circle) no
  // single one: report it as unbounded, the limit of a flattening
  // tetrahedron, so that ratios to the sphere go to 0 and nothing is inf.
  constexpr float unbounded = std::numeric_limits<float>::max();
  // The negated test makes a NaN determinant count as coplanar too. v is formed from r before r is
  // replaced, so a finite r whose cube overflows still gives the largest float as the volume.
  if (!(std::fabs(det) > tiny) || !std::isfinite(r)) r = unbounded;
  if (!(std::fabs(det) > tiny) || !std::isfinite(v)) v = unbounded;
  sphere.rsphe = r;
  sphere.vsphe = v;
}

void setmatrix(float tax, float tay, float taz, float tbx, float tby, float tbz, float tcx,
               float tcy, float tcz) {
  imat1.ax = tax;
  imat1.ay = tay;
  imat1.az = taz;
  imat1.bx = tbx;
  imat1.by = tby;
  imat1.bz = tbz;
  imat1.cx = tcx;
  imat1.cy = tcy;
  imat1.cz = tcz;
}

void detmatrix(float& det) {
  const imat1_rec& m = imat1;
  const float d = m.ax * m.by * m.cz + m.bx * m.cy * m.az + m.cx * m.ay * m.bz -
                  m.by * m.cx * m.az - m.ax * m.cy * m.bz - m.bx * m.ay * m.cz;
  // The guard is +tiny whatever the sign, so a tiny negative determinant becomes positive; callers
  // that need the sign read det.
  imat1.dd = std::fabs(d) > tiny ? d : tiny;
  det = d;
}

void invmatrix(float gx, float gy, float gz, float& px, float& py, float& pz) {
  const imat1_rec& m = imat1;
  // Each coordinate is the determinant of the rows with that column replaced by g, divided by the
  // guarded divisor.
  const float x = (gx * m.by * m.cz + gy * m.cy * m.az + gz * m.ay * m.bz - m.by * gz * m.az -
                   gx * m.cy * m.bz - gy * m.ay * m.cz) / m.dd;
  const float y = (gy * m.ax * m.cz + gz * m.bx * m.az + gx * m.cx * m.bz - gy * m.cx * m.az -
                   gz * m.ax * m.bz - gx * m.bx * m.cz) / m.dd;
  const float z = (m.by * m.ax * gz + m.cy * m.bx * gx + m.ay * m.cx * gy - m.by * m.cx * gx -
                   m.cy * m.ax * gy - m.ay * m.bx * gz) / m.dd;
  px = x;
  py = y;
  pz = z;
}

void cgeompara(array34 s) {
  // Order matters: each step reads records written by earlier steps, and cspherins overwrites
  // imat1.
  cdistance(s);
  csurfaces();
  cnormales();
  canglefac();
  cvolumeto(s);
  cspherins(s);
}

}  // namespace tetra
