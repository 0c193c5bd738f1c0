// The cell store: blocks reserved where cells are reached, zeroed, on
// 32-byte boundaries, shared by threads that reserve them at once; the
// views of the grids over the cells. A cell's sums: means and spreads against a two-pass reference,
// at the sample counts of a multi-year atlas, and under merges.
#include "voxfill/run_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "voxfill/grid_output.h"

namespace {

voxfill::geometry cube(int nx, int ny, int nz, int kp_classes) {
  voxfill::geometry g;
  g.nx = nx, g.ny = ny, g.nz = nz;
  g.idimkp = kp_classes;
  return g;
}

TEST(GridStorage, ViewsAddressTheCellsSumsAndCounts) {
  voxfill::run_state st;
  st.geo = cube(40, 40, 40, 1);
  st.grid = voxfill::grid_storage(st.geo);
  st.gridb.cells = st.nvalb.cells = st.grid.cells_index();
  EXPECT_EQ(st.grid.find(7), nullptr);
  st.gridb[4 * 7 + 2] = 1.5;
  st.nvalb[7] = 3;
  ASSERT_NE(st.grid.find(7), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(st.grid.find(7)) % 32, 0u);
  EXPECT_EQ(st.grid.find(7)->sums[2], 1.5);
  EXPECT_EQ(st.grid.find(7)->n, 3);
  // The four sums of a cell lie side by side, as callers taking &gridb[4 c] expect.
  EXPECT_EQ(&st.gridb[4 * 7 + 3], &st.gridb[4 * 7] + 3);
  // Moving the run state keeps the views on the same cells.
  voxfill::run_state moved = std::move(st);
  EXPECT_EQ(moved.nvalb[7], 3);
}

TEST(GridStorage, OffsetsAndIndicesNameTheSameCells) {
  // Axes that are no multiple of a block's 8 cells, several classes: a
  // cell reached by its offset is the cell of its indices, is found again,
  // and is visited once, under its offset, by the walk over its class.
  const voxfill::geometry g = cube(21, 13, 10, 3);
  voxfill::grid_storage s(g);
  EXPECT_EQ(s.size(), g.total_cells());
  std::mt19937 gen(9);
  std::set<std::size_t> touched;
  for (int i = 0; i < 300; ++i) {
    const std::size_t c = gen() % g.total_cells();
    const std::size_t cls = c / g.cells_per_class(), in = c % g.cells_per_class();
    const int ix = static_cast<int>(in % 21), iy = static_cast<int>(in / 21 % 13), iz = static_cast<int>(in / 273);
    ASSERT_EQ(&s.at(c), &s.at(cls, ix, iy, iz)) << c;
    EXPECT_EQ(s.find(c), &s.at(c));
    s.at(c).n = 1;
    touched.insert(c);
  }
  std::set<std::size_t> seen;
  for (std::size_t cls = 0; cls < g.classes(); ++cls) {
    s.for_each_reserved_cell(cls, [&](std::size_t c, const voxfill::grid_cell& cell) {
      EXPECT_LT(c, g.cells_per_class());
      EXPECT_TRUE(seen.insert(cls * g.cells_per_class() + c).second) << "visited twice";
      EXPECT_EQ(&cell, s.find(cls * g.cells_per_class() + c));
      if (cell.n == 0) seen.erase(cls * g.cells_per_class() + c);
    });
  }
  EXPECT_EQ(seen, touched);
}

TEST(GridStorage, MemoryFollowsTheCellsTouched) {
  // A Kp run's 77.8 million cells: nothing but the index's top until a
  // record lands; then the 8^3 block of that cell only.
  const voxfill::geometry g = cube(120, 120, 120, 5);
  voxfill::grid_storage s(g);
  EXPECT_EQ(s.find(g.cell(60, 60, 60, 5, 3)), nullptr);
  voxfill::grid_cell& a = s.at(g.class_index(5, 3), 56, 56, 56);
  // The far corner of the same block, and a cell of the next block.
  EXPECT_EQ(&s.at(g.class_index(5, 3), 63, 63, 63), &a + 511);
  s.at(g.class_index(5, 3), 64, 56, 56);
  s.prefault(g.cell(61, 61, 61, 5, 3));  // the same block: kept, not replaced
  EXPECT_EQ(&s.at(g.class_index(5, 3), 56, 56, 56), &a);
  std::size_t reserved = 0;
  for (std::size_t cls = 0; cls < g.classes(); ++cls) s.for_each_reserved_cell(cls, [&](std::size_t, const auto&) { ++reserved; });
  EXPECT_EQ(reserved, 2 * voxfill::grid_storage::block_cells);
  EXPECT_EQ(a.n, 0);
  for (const double v : a.sums) EXPECT_EQ(v, 0.0);
}

TEST(GridStorage, ThreadsReservingOneBlockShareIt) {
  const voxfill::geometry g = cube(64, 64, 64, 1);
  voxfill::grid_storage s(g);
  std::vector<std::thread> threads;
  std::atomic<int> go{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (go.load() == 0) {
      }
      for (std::size_t c = static_cast<std::size_t>(t); c < s.size(); c += 409) s.prefault(c);
    });
  }
  go = 1;
  for (std::thread& t : threads) t.join();
  // Every cell reached by any thread has one block, the same for all.
  std::set<const voxfill::grid_cell*> cells;
  for (std::size_t c = 0; c < s.size(); c += 409) {
    ASSERT_NE(s.find(c), nullptr) << c;
    EXPECT_EQ(s.find(c), &s.at(c));
    EXPECT_TRUE(cells.insert(s.find(c)).second);
  }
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
