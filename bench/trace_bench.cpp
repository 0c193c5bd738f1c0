// Speed of field-line tracing and of the magnetopause models: a whole IGRF
// line from 5 Earth radii on the day side down to the Earth's surface, the
// same line in the dipole field, and one call of each magnetopause model.
#include <benchmark/benchmark.h>

#include <array>

#include "magfield/magfield.h"

namespace {

constexpr int lmax = 1000;
constexpr std::array<float, 10> no_parameters{};

void trace_from_5re(benchmark::State& state, magfield::internal_model inname) {
  magfield::recalc_08(2015, 76, 12, 0, 0, -400.f, 0.f, 0.f);
  std::array<float, lmax> xx, yy, zz;
  int l = 0;
  for (auto _ : state) {
    float xf, yf, zf;
    magfield::trace_08(5.f, 0.f, 0.f, -1.f, 1.f, 1e-4f, 60.f, 1.f, 0, no_parameters, magfield::zero_external_08,
                       inname, xf, yf, zf, xx, yy, zz, l, lmax);
    benchmark::DoNotOptimize(xf);
    benchmark::DoNotOptimize(zf);
  }
  state.counters["points"] = l;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(trace_from_5re, igrf, magfield::igrf_gsw_08)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(trace_from_5re, dipole, magfield::dip_08)->Unit(benchmark::kMicrosecond);

// Points around the magnetopause: day side, flanks and tail.
constexpr std::array<std::array<float, 3>, 8> points = {{{12.f, 1.f, -2.f},
                                                         {8.f, 6.f, 5.f},
                                                         {0.f, 14.f, 3.f},
                                                         {-5.f, -10.f, 12.f},
                                                         {-20.f, 15.f, -8.f},
                                                         {-40.f, 2.f, 25.f},
                                                         {-80.f, -20.f, 10.f},
                                                         {3.f, 0.f, 0.f}}};

// One call per iteration, cycling through the points.
template <class Model>
void magnetopause_call(benchmark::State& state, Model model) {
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = points[i++ & 7];
    float xm, ym, zm, dist;
    int id;
    model(p, xm, ym, zm, dist, id);
    benchmark::DoNotOptimize(xm);
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}

// 5 protons per cm^3 at 400 km/s (1.552 nPa); IMF Bz = -2 nT.
BENCHMARK_CAPTURE(magnetopause_call, t96_mgnp_08,
                  [](const std::array<float, 3>& p, float& xm, float& ym, float& zm, float& dist, int& id) {
                    magfield::t96_mgnp_08(5.f, 400.f, p[0], p[1], p[2], xm, ym, zm, dist, id);
                  });
BENCHMARK_CAPTURE(magnetopause_call, shuetal_mgnp_08,
                  [](const std::array<float, 3>& p, float& xm, float& ym, float& zm, float& dist, int& id) {
                    magfield::shuetal_mgnp_08(5.f, 400.f, -2.f, p[0], p[1], p[2], xm, ym, zm, dist, id);
                  });

}  // namespace

BENCHMARK_MAIN();
