// Speed of the two day-and-year scans built on the time set-up: one sunrise
// and sunset scan (about 8,700 sun positions) and one seasons scan (17,568).
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "fortio/fortio.h"
#include "vuraruro/seasons.h"
#include "vuraruro/sunrise.h"

namespace {

constexpr float rad = 0.017453292f;

// A mid-latitude station, one day each call, across a year.
void BM_sunrise_sunset(benchmark::State& state) {
  const int icor = int(state.range(0));
  std::array<char, 8> tmer{}, tris{}, tset{}, durd{};
  float elemer, azimer, eleris, aziris, eleset, aziset;
  int k = 0;
  for (auto _ : state) {
    vuraruro::cp_sunrise_sunset(2004, 1 + k % 12, 1 + k % 28, 48.8f * rad, 2.3f * rad, tmer, tris,
                                tset, durd, elemer, azimer, eleris, aziris, eleset, aziset, icor);
    benchmark::DoNotOptimize(durd);
    benchmark::DoNotOptimize(eleset);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sunrise_sunset)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// The same day and station at every call.
void scan_one_day(benchmark::State& state, int iyear, int imon, int iday, float lat_deg,
                  float lon_deg, int icor) {
  std::array<char, 8> tmer{}, tris{}, tset{}, durd{};
  float elemer, azimer, eleris, aziris, eleset, aziset;
  for (auto _ : state) {
    vuraruro::cp_sunrise_sunset(iyear, imon, iday, lat_deg * rad, lon_deg * rad, tmer, tris, tset,
                                durd, elemer, azimer, eleris, aziris, eleset, aziset, icor);
    benchmark::DoNotOptimize(durd);
  }
  state.SetItemsProcessed(state.iterations());
}

// Polar day: no rise or set; the lowest sun stands in for both.
void BM_sunrise_sunset_polar_day(benchmark::State& state) {
  scan_one_day(state, 2010, 6, 21, 80.0f, 15.0f, 2);
}
BENCHMARK(BM_sunrise_sunset_polar_day)->Unit(benchmark::kMillisecond);

// A year past the pole table: every set-up is a full one and writes the
// dipole warning (here into a sink that drops it).
void BM_sunrise_sunset_late_year(benchmark::State& state) {
  const fortio::output_sink before =
      fortio::set_thread_output_sink({[](void*, std::string_view) {}, nullptr});
  scan_one_day(state, 2026, 3, 20, 48.8f, 2.3f, 2);
  fortio::set_thread_output_sink(before);
}
BENCHMARK(BM_sunrise_sunset_late_year)->Unit(benchmark::kMillisecond);

void BM_seasons(benchmark::State& state) {
  std::array<char, 5> ct_sso{}, ct_wso{}, ct_seq{}, ct_feq{};
  int id_sso, id_wso, id_seq, id_feq;
  int k = 0;
  for (auto _ : state) {
    vuraruro::cp_seasons(2000 + k % 24, id_sso, id_wso, id_seq, id_feq, ct_sso, ct_wso, ct_seq,
                         ct_feq);
    benchmark::DoNotOptimize(id_seq);
    benchmark::DoNotOptimize(ct_seq);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_seasons)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
