// The grid reservation: zero, cells on 32-byte boundaries, the views of the
// grids over the cells, and the prefault that brings in one cell's page and
// no other. A cell's sums: means and spreads against a two-pass reference,
// at the sample counts of a multi-year atlas, and under merges.
#include "voxfill/run_state.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "voxfill/grid_output.h"

namespace {

// Whether the small page holding p is in memory.
bool resident(const void* p) {
  const std::uintptr_t page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(p) & ~(page_size - 1);
  unsigned char in_core = 0;
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(page), page_size, &in_core), 0);
  return (in_core & 1) != 0;
}

TEST(GridStorage, ViewsAddressTheCellsSumsAndCounts) {
  voxfill::run_state st;
  st.grid = voxfill::grid_storage(100);
  st.gridb.cells = st.nvalb.cells = st.grid.data();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(st.grid.data()) % 32, 0u);
  st.gridb[4 * 7 + 2] = 1.5f;
  st.nvalb[7] = 3;
  EXPECT_EQ(st.grid.data()[7].sums[2], 1.5f);
  EXPECT_EQ(st.grid.data()[7].n, 3);
  // The four sums of a cell lie side by side, as callers taking &gridb[4 c] expect.
  EXPECT_EQ(&st.gridb[4 * 7 + 3], &st.gridb[4 * 7] + 3);
}

TEST(GridStorage, PrefaultBringsInTheCellsPageAndNoOther) {
  // 960 MB of cells; the three cells looked at are 480 MB apart.
  constexpr std::size_t cells = 10'000'000, middle = cells / 2;
  const voxfill::grid_storage g(cells);
  const voxfill::grid_cell* c = g.data();
  ASSERT_FALSE(resident(&c[middle]));
  g.prefault(middle);
  EXPECT_TRUE(resident(&c[middle]));
  EXPECT_FALSE(resident(&c[0]));
  EXPECT_FALSE(resident(&c[cells - 1]));
  g.prefault(middle);  // asked once per page: nothing changes
  EXPECT_EQ(c[middle].n, 0);
  for (const double s : c[middle].sums) EXPECT_EQ(s, 0.0);
}

// Mean and sample standard deviation of component k, two passes in long
// double: the definition the cell's one-pass sums replace.
struct reference {
  double mean[4], std[4];
};
reference two_pass(const std::vector<std::array<float, 4>>& samples) {
  reference r{};
  const long double n = static_cast<long double>(samples.size());
  for (int k = 0; k < 4; ++k) {
    long double sum = 0, ss = 0;
    for (const auto& b : samples) sum += b[k];
    const long double mean = sum / n;
    for (const auto& b : samples) ss += (b[k] - mean) * (b[k] - mean);
    r.mean[k] = static_cast<double>(mean);
    r.std[k] = static_cast<double>(std::sqrt(ss / (n - 1)));
  }
  return r;
}

std::vector<std::array<float, 4>> samples_of(std::size_t n, float offset, float spread, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.0f, spread);
  std::vector<std::array<float, 4>> v(n);
  for (auto& b : v) {
    for (int k = 0; k < 3; ++k) b[static_cast<std::size_t>(k)] = offset * static_cast<float>(k + 1) + noise(gen);
    b[3] = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  }
  return v;
}

TEST(GridCell, ConstantFieldOfTwentyMillionSamplesKeepsItsMean) {
  // A float32 sum gave a mean 22 % off at 1.8e7 samples of 13.122 nT.
  const float b[4] = {13.122f, -4.5f, 0.1f, 13.8679f};
  voxfill::grid_cell cell{};
  constexpr std::int64_t n = 20'000'000;
  for (std::int64_t i = 0; i < n; ++i) voxfill::add_sample(cell, b);
  EXPECT_EQ(cell.n, n);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(voxfill::cell_mean(cell, k), b[k], 1e-6 * std::fabs(b[k])) << k;
    EXPECT_LT(voxfill::cell_std(cell, k), 1e-3f) << k;
  }
}

TEST(GridCell, MeansAndSpreadsAgreeWithTwoPasses) {
  const struct {
    std::size_t n;
    float offset, spread;  // nT: a near-Earth field of 2e4 nT varying by 1 nT tests the cancellation
  } cases[] = {{2, 3.0f, 1.0f}, {3000, 10.0f, 5.0f}, {3000, 2.0e4f, 1.0f}, {200000, 50.0f, 20.0f}};
  for (const auto& c : cases) {
    const auto samples = samples_of(c.n, c.offset, c.spread, 7);
    voxfill::grid_cell cell{};
    for (const auto& b : samples) voxfill::add_sample(cell, b.data());
    const reference r = two_pass(samples);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(voxfill::cell_mean(cell, k), r.mean[k], 1e-6 * std::fabs(r.mean[k])) << c.n << " " << k;
      EXPECT_NEAR(voxfill::cell_std(cell, k), r.std[k], 1e-5 * r.std[k]) << c.n << " " << c.offset << " " << k;
    }
  }
}

TEST(GridCell, SpreadIsNaNBelowTwoSamples) {
  voxfill::grid_cell cell{};
  const float b[4] = {3.0f, 4.0f, 0.0f, 5.0f};
  voxfill::add_sample(cell, b);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(voxfill::cell_mean(cell, k), b[k]);
    EXPECT_TRUE(std::isnan(voxfill::cell_std(cell, k)));
  }
}

TEST(GridCell, MergedPartsGiveTheWholeCell) {
  // Parts with different first samples (shifts), an empty part, and merges
  // into an empty cell: the merged cell is the one-pass cell up to double
  // rounding.
  const auto samples = samples_of(30000, 400.0f, 30.0f, 11);
  voxfill::grid_cell whole{}, parts[4] = {};
  const std::size_t cut[] = {0, 17, 12000, 12000, samples.size()};
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t i = cut[p]; i < cut[p + 1]; ++i) voxfill::add_sample(parts[p], samples[i].data());
  }
  for (const auto& b : samples) voxfill::add_sample(whole, b.data());
  voxfill::grid_cell merged{};
  for (const auto& part : parts) voxfill::merge_cell(merged, part);
  ASSERT_EQ(merged.n, whole.n);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(merged.sums[k], whole.sums[k], 1e-12 * std::fabs(whole.sums[k])) << k;
    EXPECT_FLOAT_EQ(voxfill::cell_mean(merged, k), voxfill::cell_mean(whole, k)) << k;
    EXPECT_FLOAT_EQ(voxfill::cell_std(merged, k), voxfill::cell_std(whole, k)) << k;
  }
}

}  // namespace
