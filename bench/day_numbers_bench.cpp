// Day-number conversions over the years 1950-3000 (closed form of the year
// walk), next to the plain year-by-year walk they replace, and the set-up
// entry by day number and decimal hour.
#include <benchmark/benchmark.h>

#include "vuraruro/calendar.h"
#include "vuraruro/day_numbers.h"

namespace {

// The plain definition: 365 or 366 days for each year from 1950.
void walk_jd50(int iyear, int imonth, int iday, int& jd50) {
  int jd = 0;
  for (int y = 1950; y < iyear; ++y) {
    int ileap = 0;
    vuraruro::cp_leap_year(y, ileap);
    jd += 365 + ileap;
  }
  int idoy = 0;
  vuraruro::cv_date_to_doty(iyear, imonth, iday, idoy);
  jd50 = jd + idoy - 1;
}

// A routine from a date to one number, over dates spread across `years`
// years from 1950.
void BM_from_date(benchmark::State& state, void (*routine)(int, int, int, int&), int years) {
  int k = 0, out = 0;
  for (auto _ : state) {
    routine(1950 + k % years, 1 + k % 12, 1 + k % 28, out);
    benchmark::DoNotOptimize(out);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_from_date, date_to_jul1950, vuraruro::cv_date_to_jul1950, 1051);
BENCHMARK_CAPTURE(BM_from_date, date_to_jul1950_year_walk, walk_jd50, 1051);
BENCHMARK_CAPTURE(BM_from_date, date_to_weekn, vuraruro::cv_date_to_weekn, 150);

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
