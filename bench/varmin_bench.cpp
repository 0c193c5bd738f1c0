// Throughput of minimum-variance analysis: the covariance of a long series
// (two passes over the data in double precision; memory-bound) and the
// diagonalisation of one symmetric 3x3 matrix.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vuraruro/eigen_vectors.h"
#include "vuraruro/varmin.h"

namespace {

void BM_mat_cp_covariance(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(1);
  std::normal_distribution<float> g(0, 1);
  const std::size_t count = static_cast<std::size_t>(n);
  std::vector<float> x(count), y(count), z(count);
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = 30000.0f + g(gen);
    y[k] = -5000.0f + g(gen);
    z[k] = 12000.0f + g(gen);
  }
  vuraruro::mat33 covar;
  for (auto _ : state) {
    vuraruro::mat_cp_covariance(x, y, z, n, covar);
    benchmark::DoNotOptimize(covar);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 3 * int64_t(sizeof(float)));
}
BENCHMARK(BM_mat_cp_covariance)->Arg(1 << 12)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_mat_diagonalise(benchmark::State& state) {
  // A pool of random symmetric matrices, cycled, so that the iteration count
  // varies as it does on real covariances.
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> u(-10, 10);
  std::vector<vuraruro::mat33> pool(1024);
  for (auto& m : pool) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j) vuraruro::mel(m, i, j) = vuraruro::mel(m, j, i) = u(gen);
  }
  std::size_t k = 0;
  for (auto _ : state) {
    vuraruro::mat33 m = pool[k++ & 1023];
    vuraruro::vec3 lambda;
    vuraruro::mat33 eigvec;
    vuraruro::mat_diagonalise(m, lambda, eigvec);
    benchmark::DoNotOptimize(lambda);
    benchmark::DoNotOptimize(eigvec);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_mat_diagonalise);

}  // namespace

BENCHMARK_MAIN();
