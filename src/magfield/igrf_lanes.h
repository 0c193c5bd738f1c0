// The batch synthesis on W lanes of GCC vector types, included only by the
// translation units built for one instruction set (igrf_batch_avx2.cpp,
// igrf_batch_avx512.cpp). Everything here has internal linkage, so that no
// function built for wider instructions can stand in for another unit's.
//
// Each lane repeats internal_field.cpp's operations on its point in the same
// order: the loops run to the group's largest degree, and a lane whose own
// degree is passed keeps its sums (the recursions it goes on with are never
// read). Edit the two together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "magfield/igrf_batch.h"

namespace magfield::detail {
namespace {

// V: float vector of W lanes; sqrt_of: its correctly rounded square root.
template <class V, std::size_t W, V (*sqrt_of)(V)>
struct lane_kernel {
  using M = decltype(V{} < V{});  // lane mask: all ones where true

  static V load(const float* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(float* p, V v) { __builtin_memcpy(p, &v, sizeof v); }
  static V all(float f) { return V{} + f; }
  static V select(M m, V a, V b) { return m ? a : b; }

  // Coefficient mn of each lane's set (table: offset of g, h or rec in the set).
  using table = const float (magfld2_rec::*)[igrf_slot_count];
  template <bool Uniform>
  static V coefficient(const magfld2_rec* sets, const std::int32_t* set, table t, int mn) {
    if constexpr (Uniform) return all((sets[set[0]].*t)[mn]);
    V v;
    for (std::size_t i = 0; i < W; ++i) v[i] = (sets[set[i]].*t)[mn];
    return v;
  }

  // One group of W points; Uniform: all of one coefficient set.
  template <bool Uniform>
  static void group(igrf_lanes& l, std::size_t at) {
    const V xgeo = load(l.xgeo + at), ygeo = load(l.ygeo + at), zgeo = load(l.zgeo + at);
    const V rho2 = load(l.rho2 + at), r = load(l.r + at), loops = load(l.loops + at);
    const std::int32_t* set = l.set + at;
    const magfld2_rec* sets = l.sets;
    // Sorted by degree: the last lane runs the longest loops.
    const int k = static_cast<int>(l.loops[at + W - 1]);

    const V c = zgeo / r;
    const V rho = sqrt_of(rho2);
    const V s = rho / r;
    const M off_axis = s >= all(pole_sine);
    const M on_axis = s < all(pole_sine);
    const V cf = select(off_axis, xgeo / rho, all(1.f));
    const V sf = select(off_axis, ygeo / rho, all(0.f));

    // a[n] = r^-(n+2), b[n] = (n+1) r^-(n+2).
    V a[max_degree + 1];
    V b[max_degree + 1];
    const V pp = all(1.f) / r;
    V p = pp;
    for (int n = 1; n <= k; ++n) {
      p = p * pp;
      a[n - 1] = p;
      b[n - 1] = all(float(n)) * p;
    }

    p = all(1.f);
    V d = all(0.f);
    V br = all(0.f), bt = all(0.f), bf = all(0.f);
    V x = all(0.f), y = all(1.f);
    for (int m = 1; m <= k; ++m) {
      if (m > 1) {
        const V w = x;
        x = w * cf + y * sf;
        y = y * cf - w * sf;
      }
      V q = p, z = d, bi = all(0.f), p2 = all(0.f), d2 = all(0.f);
      for (int n = m; n <= k; ++n) {
        const int mn = n * (n - 1) / 2 + m - 1;
        const M live = all(float(n)) <= loops;
        const V an = a[n - 1];
        const V e = coefficient<Uniform>(sets, set, &magfld2_rec::g, mn);
        const V hh = coefficient<Uniform>(sets, set, &magfld2_rec::h, mn);
        const V w = e * y + hh * x;
        br = select(live, br + b[n - 1] * w * q, br);
        bt = select(live, bt - an * w * z, bt);
        if (m > 1) {
          const V qq = select(on_axis, z, q);
          bi = select(live, bi + an * (e * x - hh * y) * qq, bi);
        }
        const V xk = coefficient<Uniform>(sets, set, &magfld2_rec::rec, mn);
        const V dp = c * z - s * q - xk * d2;
        const V pm = c * q - xk * p2;
        d2 = z;
        p2 = q;
        z = dp;
        q = pm;
      }
      d = s * d + c * p;
      p = s * p;
      if (m > 1) bf = select(all(float(m)) <= loops, bf + bi * all(float(m - 1)), bf);
    }

    const V bphi = select(on_axis, select(c < all(0.f), -bf, bf), bf / s);
    const V he = br * s + bt * c;
    const V hxgeo = he * cf - bphi * sf;
    const V hygeo = he * sf + bphi * cf;
    const V hzgeo = br * c - bt * s;
    const V a11 = load(l.a[0] + at), a21 = load(l.a[1] + at), a31 = load(l.a[2] + at);
    const V a12 = load(l.a[3] + at), a22 = load(l.a[4] + at), a32 = load(l.a[5] + at);
    const V a13 = load(l.a[6] + at), a23 = load(l.a[7] + at), a33 = load(l.a[8] + at);
    const M centre = r == all(0.f);  // no field is defined there: zero, as the scalar code gives
    store(l.hx + at, select(centre, all(0.f), a11 * hxgeo + a12 * hygeo + a13 * hzgeo));
    store(l.hy + at, select(centre, all(0.f), a21 * hxgeo + a22 * hygeo + a23 * hzgeo));
    store(l.hz + at, select(centre, all(0.f), a31 * hxgeo + a32 * hygeo + a33 * hzgeo));
  }

  static void run(igrf_lanes& l) {
    for (std::size_t at = 0; at < l.count; at += W) {
      bool uniform = true;
      for (std::size_t i = 1; i < W; ++i) uniform = uniform && l.set[at + i] == l.set[at];
      if (uniform) {
        group<true>(l, at);
      } else {
        group<false>(l, at);
      }
    }
  }
};

}  // namespace
}  // namespace magfield::detail
