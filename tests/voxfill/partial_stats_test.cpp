// The statistics of a class from a partial result against the engine's own
// class_stats, the plain path they must equal bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "voxfill/engine.h"

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PartialStats, EveryClassEqualsTheEnginesClassStats) {
  // Records of three days on a cube of 12 cells per axis with two driver
  // classes: most cells empty, some of one sample (no spread), some of many.
  voxfill::run_config c;
  c.quiet = true;
  c.workers = 1;
  c.cell_size_re = 1.0f;
  c.half_width_re = 6.0f;
  c.tilt_edges = {-35.0f, -10.0f, 10.0f, 35.0f};
  std::vector<std::int64_t> times;
  std::vector<double> values;
  for (std::int64_t s = 0; s < 3 * 86400; s += 300) {
    times.push_back((1093996800 + s) * 1000);  // from 2004-09-01T00:00:00Z, ms
    values.push_back(std::cos(static_cast<double>(s) / 7000.0));
  }
  c.drivers.emplace_back(voxfill::driver_spec{"pdyn", "pdyn.txt", 2, {-1.0, 0.0, 1.0}}, times, values, 600.0,
                         std::nullopt);
  voxfill::engine e(c);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<std::int32_t> t;
  std::vector<float> b, pos;
  for (int i = 0; i < 20000; ++i) {
    const int s = 13 * i;
    t.insert(t.end(), {2004, 9, 1 + s / 86400, s / 3600 % 24, s / 60 % 60, s % 60});
    // Clustered positions: many samples share a cell.
    for (int k = 0; k < 3; ++k) pos.push_back(std::round(unit(gen) * 4.0f) * voxfill::earth_radius_km + 100.0f);
    for (int k = 0; k < 3; ++k) b.push_back(1.0e4f * unit(gen));
  }
  e.add_records(b.size() / 3, t.data(), b.data(), pos.data());
  ASSERT_GT(e.totals().binned, 10000);

  voxfill::grid_partial p = e.partial();
  voxfill::sort_partial(p);
  ASSERT_TRUE(std::is_sorted(p.cells.begin(), p.cells.end()));
  const voxfill::cube_shape s = e.shape();
  const std::size_t cells = s.cells_per_class();
  std::vector<float> means(4 * cells), stds(4 * cells), got(cells);
  std::vector<std::int32_t> count(cells);
  std::vector<std::uint32_t> got_count(cells);
  std::size_t classes = 1;
  for (const voxfill::class_axis& a : e.class_axes()) classes *= a.size();
  ASSERT_EQ(classes, 6u);
  long long filled = 0, spread = 0;
  for (std::size_t cls = 0; cls < classes; ++cls) {
    SCOPED_TRACE("class " + std::to_string(cls));
    e.class_stats(cls, means.data(), count.data(), stds.data());
    voxfill::partial_class_counts(p, s, cls, got_count.data());
    long long bad = 0;
    for (std::size_t i = 0; i < cells; ++i) {
      bad += got_count[i] != static_cast<std::uint32_t>(count[i]);
      filled += count[i] > 0;
      spread += count[i] > 1;
    }
    for (int k = 0; k < 4; ++k) {
      for (const auto what : {voxfill::cell_statistic::mean, voxfill::cell_statistic::std}) {
        voxfill::partial_class_values(p, s, cls, what, k, got.data());
        const std::vector<float>& want = what == voxfill::cell_statistic::mean ? means : stds;
        for (std::size_t i = 0; i < cells; ++i) bad += !same_bits(got[i], want[4 * i + static_cast<std::size_t>(k)]);
      }
    }
    EXPECT_EQ(bad, 0);
  }
  EXPECT_GT(filled, 50);
  EXPECT_GT(spread, 20);
}

}  // namespace
