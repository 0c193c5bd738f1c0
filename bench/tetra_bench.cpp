// Throughput of the tetrahedron toolkit per tetrahedron: the whole
// curlometer (cocurldiv), the barycentric estimate (calbabary + estibbary,
// with the copies of positions and field), and the full geometry and
// criteria for comparison. A mission's four-spacecraft data at full rate is
// tens of millions of tetrahedra.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tetra/tetra.h"

namespace {

struct sample {
  std::array<float, 12> pos;  // km
  std::array<float, 12> mag;  // nT
};

// Formations of a few hundred km about 15-20 Earth radii out, in a field of
// some tens of nT with a current-sheet gradient, so the loop is not one
// constant.
std::vector<sample> make_samples() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  std::vector<sample> out(256);
  for (auto& smp : out) {
    const float cx = 1e5f + 2e4f * u(rng), cy = 3e4f * u(rng), cz = 5e3f * u(rng);
    for (int k = 0; k < 4; ++k) {
      const float x = cx + 300.f * u(rng), y = cy + 300.f * u(rng), z = cz + 300.f * u(rng);
      smp.pos[3 * k] = x, smp.pos[3 * k + 1] = y, smp.pos[3 * k + 2] = z;
      smp.mag[3 * k] = 20.f * std::tanh((z - cz) / 400.f) + u(rng);
      smp.mag[3 * k + 1] = 5.f + u(rng);
      smp.mag[3 * k + 2] = 2.f + 0.01f * (x - cx);
    }
  }
  return out;
}

const std::vector<sample>& samples() {
  static const std::vector<sample> s = make_samples();
  return s;
}

void BM_cocurldiv(benchmark::State& state) {
  const auto& in = samples();
  std::size_t i = 0;
  for (auto _ : state) {
    const sample& s = in[i++ & 255];
    float vjx, vjy, vjz, curl, div, ajb, elong, plana;
    tetra::cocurldiv(s.pos, s.mag, vjx, vjy, vjz, curl, div, ajb, elong, plana);
    benchmark::DoNotOptimize(vjx);
    benchmark::DoNotOptimize(vjy);
    benchmark::DoNotOptimize(vjz);
    benchmark::DoNotOptimize(curl);
    benchmark::DoNotOptimize(div);
    benchmark::DoNotOptimize(ajb);
    benchmark::DoNotOptimize(elong);
    benchmark::DoNotOptimize(plana);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("items = tetrahedra");
}
BENCHMARK(BM_cocurldiv);

void BM_calbabary_estibbary(benchmark::State& state) {
  const auto& in = samples();
  std::size_t i = 0;
  for (auto _ : state) {
    const sample& s = in[i++ & 255];
    float q;
    tetra::inipobary(s.pos);
    tetra::calbabary(q);
    tetra::inimabary(s.mag);
    tetra::estibbary();
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(tetra::estim);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("items = tetrahedra");
}
BENCHMARK(BM_calbabary_estibbary);

void BM_cgeompara_cgeomcrit(benchmark::State& state) {
  const auto& in = samples();
  std::size_t i = 0;
  double v[25];
  char t[25 * 10];
  for (auto _ : state) {
    const sample& s = in[i++ & 255];
    tetra::cgeompara(s.pos);
    tetra::cgeomcrit(s.pos, v, t, 10, 25);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("items = tetrahedra");
}
BENCHMARK(BM_cgeompara_cgeomcrit);

}  // namespace

BENCHMARK_MAIN();
