// One measurement record's fields (six E14.6 reals and the six time fields):
// fortio's general reads against the grid builder's fast reads, which give
// the same values.
#include <benchmark/benchmark.h>

#include <string>

#include "fortio/fortio.h"
#include "voxfill/fast_fields.h"

namespace {

const std::string record_line =
    "2004-09-04T12:00:04.000Z   0.123456E+02 -0.500000E+01  0.314159E+02  0.637220E+05 -0.123456E+05"
    "  0.987654E+04 C1";

template <int (*ReadF)(std::string_view, int, int, int, float&), int (*ReadI)(std::string_view, int, int, int&)>
void BM_record_fields(benchmark::State& state) {
  for (auto _ : state) {
    float f[6];
    for (int k = 0; k < 6; ++k) ReadF(record_line, 26 + 14 * k, 14, 6, f[k]);
    int t[6];
    ReadI(record_line, 1, 4, t[0]);
    for (int k = 1; k < 6; ++k) ReadI(record_line, 3 + 3 * k, 2, t[k]);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}

int general_read_f(std::string_view l, int c, int w, int d, float& v) { return fortio::read_f(l, c, w, d, v); }
int general_read_i(std::string_view l, int c, int w, int& v) { return fortio::read_i(l, c, w, v); }

BENCHMARK(BM_record_fields<general_read_f, general_read_i>)->Name("record_fields/fortio");
BENCHMARK(BM_record_fields<voxfill::fast_read_f, voxfill::fast_read_i>)->Name("record_fields/fast");

}  // namespace

BENCHMARK_MAIN();
