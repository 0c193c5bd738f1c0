// Fixtures and checks shared by the tetrahedron toolkit tests: the standard
// tetrahedra, relabelling, random formations and fields, captured output,
// and a finiteness check over every record.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <string_view>

#include "common/captured_output.h"
#include "tetra/records.h"

namespace tetra_testing {

using pos12 = std::array<float, 12>;  // 3x4, spacecraft after spacecraft

// r1 = 0, r2 = 10 x, r3 = 10 y, r4 = 10 z, km: right-handed.
inline pos12 right_angled() { return {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10}; }

// Regular tetrahedron of the given edge with spacecraft 1 at the origin,
// right-handed.
inline pos12 regular(float edge) {
  const double e = edge;
  return {0.f, 0.f, 0.f,
          float(e), 0.f, 0.f,
          float(e / 2), float(e * std::sqrt(3.) / 2), 0.f,
          float(e / 2), float(e * std::sqrt(3.) / 6), float(e * std::sqrt(2. / 3.))};
}

// Regular tetrahedron on alternate corners of a cube of side 2: centred on
// the origin, with a shape matrix exactly 8 times the identity.
inline pos12 cube_corners() { return {1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1}; }

// The spacecraft renumbered: new spacecraft k is old order[k] (1-based).
inline pos12 relabel(const pos12& s, std::array<int, 4> order) {
  pos12 out{};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) out[3 * k + i] = s[3 * (order[k] - 1) + i];
  }
  return out;
}

// Field B(r) = b0 + G r at each spacecraft, G[c][i] = dB_c / dx_i (nT/km),
// worked in double and rounded once.
inline pos12 linear_field(const pos12& s, const std::array<double, 3>& b0,
                          const std::array<std::array<double, 3>, 3>& g) {
  pos12 b{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 3; ++c) {
      double v = b0[c];
      for (int i = 0; i < 3; ++i) v += g[c][i] * s[3 * k + i];
      b[3 * k + c] = float(v);
    }
  }
  return b;
}

// Spacecraft 4 projected onto the plane of the other three: a formation
// flat to within float rounding.
inline void flatten(pos12& s) {
  double e1[3], e2[3], n[3];
  for (int i = 0; i < 3; ++i) e1[i] = double(s[3 + i]) - s[i], e2[i] = double(s[6 + i]) - s[i];
  n[0] = e1[1] * e2[2] - e1[2] * e2[1], n[1] = e1[2] * e2[0] - e1[0] * e2[2], n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  double h = 0.;
  for (int i = 0; i < 3; ++i) h += (double(s[9 + i]) - s[i]) * n[i] / nn;
  for (int i = 0; i < 3; ++i) s[9 + i] = float(s[9 + i] - h * n[i] / nn);
}

// Signed volume of the tetrahedron, r12 . (r13 x r14) / 6, in double.
inline double signed_volume(const pos12& s) {
  double e[3][3];
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) e[k][i] = double(s[3 * (k + 1) + i]) - s[i];
  }
  return (e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
          e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
          e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) / 6.;
}

// Random formations: four points within `size` km of `centre`, kept only
// when their volume is at least a tenth of that of the cube of their size,
// so that float rounding stays small against the quantities tested.
class formations {
 public:
  explicit formations(unsigned seed) : rng_(seed) {}

  pos12 next(double size = 100., std::array<double, 3> centre = {0., 0., 0.}) {
    std::uniform_real_distribution<double> u(-1., 1.);
    for (;;) {
      pos12 s{};
      for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) s[3 * k + i] = float(centre[i] + size * u(rng_));
      }
      if (std::fabs(signed_volume(s)) > 0.1 * size * size * size) return s;
    }
  }

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  std::array<std::array<double, 3>, 3> gradient(double scale) {
    std::array<std::array<double, 3>, 3> g{};
    for (auto& row : g) {
      for (double& v : row) v = uniform(-scale, scale);
    }
    return g;
  }

 private:
  std::mt19937 rng_;
};

using testutil::captured_output;

// The members of a record of floats, in order.
template <class Rec>
std::array<float, sizeof(Rec) / sizeof(float)> members(const Rec& r) {
  return std::bit_cast<std::array<float, sizeof(Rec) / sizeof(float)>>(r);
}

// Names the first non-finite member of any of the fifteen records, or "".
inline std::string first_non_finite_record() {
  using namespace tetra;
  std::string bad;
  auto check = [&](const char* name, const auto& rec) {
    const auto m = members(rec);
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (!std::isfinite(m[i]) && bad.empty()) bad = std::string(name) + " member " + std::to_string(i + 1);
    }
  };
  check("distan", distan), check("surfac", surfac), check("normal", normal);
  check("angles", angles), check("volume", volume), check("sphere", sphere);
  check("imat1", imat1), check("satel", satel), check("base", base), check("field", field);
  check("estim", estim), check("densit", densit), check("vdensi", vdensi);
  check("determ", determ), check("divdeb", divdeb);
  return bad;
}

// Flat and collapsed shapes: zero volume in several ways.
struct degenerate_case {
  const char* what;
  pos12 s;
};

inline const degenerate_case degenerate_shapes[] = {
    {"four in the plane z = 0 (a 10 km square)", {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0}},
    {"four in the tilted plane x + y + z = 30", {10, 10, 10, 20, 5, 5, 5, 20, 5, 0, 0, 30}},
    {"three in line, the fourth off it", {0, 0, 0, 10, 0, 0, 20, 0, 0, 0, 10, 0}},
    {"four in line", {0, 0, 0, 10, 0, 0, 20, 0, 0, 35, 0, 0}},
    {"two pairs of equal points", {1, 2, 3, 1, 2, 3, 7, 5, 3, 7, 5, 3}},
    {"all four equal", {5, -3, 2, 5, -3, 2, 5, -3, 2, 5, -3, 2}},
    {"all four at the origin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

}  // namespace tetra_testing
