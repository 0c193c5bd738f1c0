// Speed of the ISO time library's hot routines: encoding and decoding the
// 24- and 27-character forms, the difference of two strings and adding
// seconds to one. Strings step through a day (and through the years for the
// day counts) so that no branch sees one value only.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "isotime/isotime.h"

namespace {

void BM_encode_datiso_ms(benchmark::State& state) {
  std::array<char, 24> buf;
  int t = 0;
  for (auto _ : state) {
    isotime::encode_datiso(2001, 9, 24, t / 3600000, (t / 60000) % 60, (t / 1000) % 60, t % 1000, -1, buf);
    benchmark::DoNotOptimize(buf);
    t = (t + 4123) % 86400000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_encode_datiso_ms);

void BM_encode_datiso_us(benchmark::State& state) {
  std::array<char, 27> buf;
  int t = 0;
  for (auto _ : state) {
    isotime::encode_datiso(2001, 9, 24, t / 3600000, (t / 60000) % 60, (t / 1000) % 60, t % 1000, t % 997, buf);
    benchmark::DoNotOptimize(buf);
    t = (t + 4123) % 86400000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_encode_datiso_us);

// 4096 strings of the given length, through one day.
std::vector<std::string> day_of_strings(int length) {
  std::vector<std::string> v;
  for (int k = 0; k < 4096; ++k) {
    const int t = k * 21089;  // ms
    std::string s(static_cast<std::size_t>(length), ' ');
    isotime::encode_datiso(2001 + k % 40, 1 + k % 12, 1 + k % 28, t / 3600000, (t / 60000) % 60, (t / 1000) % 60,
                           t % 1000, length == 27 ? k % 1000 : -1, s);
    v.push_back(s);
  }
  return v;
}

void BM_decode_datiso(benchmark::State& state) {
  const auto strings = day_of_strings(static_cast<int>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    int y, mo, d, h, mi, s, ms, us;
    isotime::decode_datiso(strings[k], y, mo, d, h, mi, s, ms, us);
    benchmark::DoNotOptimize(y + mo + d + h + mi + s + ms + us);
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_datiso)->Arg(24)->Arg(27);

void BM_diff_datiso(benchmark::State& state) {
  const auto strings = day_of_strings(24);
  std::size_t k = 0;
  for (auto _ : state) {
    double secdif;
    isotime::diff_datiso(strings[k], strings[(k + 1) & 4095], secdif);
    benchmark::DoNotOptimize(secdif);
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_diff_datiso);

void BM_addsecdbl_datiso(benchmark::State& state) {
  const auto strings = day_of_strings(static_cast<int>(state.range(0)));
  std::array<char, 27> out;
  std::size_t k = 0;
  double sec = 0.0;
  for (auto _ : state) {
    isotime::addsecdbl_datiso(strings[k], sec, out);
    benchmark::DoNotOptimize(out);
    k = (k + 1) & 4095;
    sec = sec < 1e8 ? sec + 3600.25 : -1e8;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_addsecdbl_datiso)->Arg(24)->Arg(27);

}  // namespace

BENCHMARK_MAIN();
