// Day-number conversions over the years 1950-3000 (closed form of the year
// walk), next to the plain year-by-year walk they replace, and the set-up
// entry by day number and decimal hour.
#include <benchmark/benchmark.h>

#include "vuraruro/calendar.h"
#include "vuraruro/day_numbers.h"

namespace {

// The plain definition: 365 or 366 days for each year from 1950.
int walk_jd50(int iyear, int imonth, int iday) {
  int jd = 0;
  for (int y = 1950; y < iyear; ++y) {
    int ileap = 0;
    vuraruro::cp_leap_year(y, ileap);
    jd += 365 + ileap;
  }
  int idoy = 0;
  vuraruro::cv_date_to_doty(iyear, imonth, iday, idoy);
  return jd + idoy - 1;
}

void BM_date_to_jul1950(benchmark::State& state) {
  int k = 0, jd = 0;
  for (auto _ : state) {
    vuraruro::cv_date_to_jul1950(1950 + k % 1051, 1 + k % 12, 1 + k % 28, jd);
    benchmark::DoNotOptimize(jd);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_date_to_jul1950);

void BM_date_to_jul1950_year_walk(benchmark::State& state) {
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(walk_jd50(1950 + k % 1051, 1 + k % 12, 1 + k % 28));
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_date_to_jul1950_year_walk);

void BM_jul1950_to_date(benchmark::State& state) {
  int k = 0, y = 0, m = 0, d = 0;
  for (auto _ : state) {
    vuraruro::cv_jul1950_to_date((k * 367) % 383870, y, m, d);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(d);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_jul1950_to_date);

void BM_date_to_weekn(benchmark::State& state) {
  int k = 0, w = 0;
  for (auto _ : state) {
    vuraruro::cv_date_to_weekn(1950 + k % 150, 1 + k % 12, 1 + k % 28, w);
    benchmark::DoNotOptimize(w);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_date_to_weekn);

void BM_time_param3(benchmark::State& state) {
  int k = 0;
  for (auto _ : state) {
    vuraruro::cp_time_param3(k % 9000, float(k % 240) * 0.1f);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_time_param3);

}  // namespace

BENCHMARK_MAIN();
