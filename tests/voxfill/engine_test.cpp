// The engine as hosts use it: several threads sharing one engine, and the
// totals it reports for records the Kp table says nothing about.
#include "voxfill/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vuraruro/time_param.h"

namespace {

// n records of 2004-09-01 (or of `year`), 4 s apart, along an orbit of 9.4
// Earth radii: row i of times (6 fields), b (nT) and pos (km), GSE.
struct rows {
  std::vector<std::int32_t> times;
  std::vector<float> b, pos;
  explicit rows(int n, int year = 2004) {
    for (int i = 0; i < n; ++i) {
      const int s = 4 * i;
      times.insert(times.end(), {year, 9, 1, s / 3600 % 24, s / 60 % 60, s % 60});
      const float a = 0.001f * static_cast<float>(i);
      b.insert(b.end(), {10.0f + std::sin(a), -5.0f, 3.0f * std::cos(a)});
      pos.insert(pos.end(), {60000.0f * std::cos(a), 60000.0f * std::sin(a), 2000.0f});
    }
  }
  std::size_t size() const { return b.size() / 3; }
};

voxfill::run_config quiet_config(int workers) {
  voxfill::run_config c;
  c.quiet = true;
  c.workers = workers;
  return c;
}

std::vector<std::int32_t> all_counts(const voxfill::engine& e) {
  const voxfill::cube_shape s = e.shape();
  const std::size_t cells = s.cells_per_class();
  std::vector<std::int32_t> counts(cells * static_cast<std::size_t>(s.tilt_classes * s.kp_classes));
  std::vector<float> means(4 * cells);
  for (int k = 1; k <= s.kp_classes; ++k) {
    for (int t = 1; t <= s.tilt_classes; ++t) {
      e.class_means(t, k, means.data(), counts.data() + cells * static_cast<std::size_t>((k - 1) * 9 + t - 1));
    }
  }
  return counts;
}

TEST(Engine, ThreadsSharingAnEngineTakeTurns) {
  // Two threads adding, a third reading totals and partials and merging:
  // every record is counted once and the cells are those of one thread's
  // run. Unguarded, the adds lost records or freed a chunk twice.
  const rows r(20000);
  const rows few(10);
  constexpr int rounds = 4;
  voxfill::engine shared(quiet_config(2));
  std::atomic<bool> go{false};
  const auto adder = [&] {
    while (!go.load()) {
    }
    for (int i = 0; i < rounds; ++i) shared.add_records(r.size(), r.times.data(), r.b.data(), r.pos.data());
  };
  const auto reader = [&] {
    while (!go.load()) {
    }
    std::int64_t read_before = 0;
    for (int i = 0; i < rounds; ++i) {
      voxfill::engine other(quiet_config(1));
      other.add_records(few.size(), few.times.data(), few.b.data(), few.pos.data());
      shared.merge(other);
      // Each read sees whole calls: the counts only grow, and a partial's
      // cells hold exactly its binned records.
      const std::int64_t read = shared.totals().records_read;
      EXPECT_GE(read, read_before + static_cast<std::int64_t>(few.size()));
      read_before = read;
      const voxfill::grid_partial p = shared.partial();
      std::int64_t samples = 0;
      for (const std::int64_t n : p.counts) samples += n;
      EXPECT_EQ(samples, p.counters.binned);
    }
  };
  std::thread a(adder), b(adder), c(reader);
  go = true;
  a.join(), b.join(), c.join();

  voxfill::engine serial(quiet_config(1));
  for (int i = 0; i < 2 * rounds; ++i) serial.add_records(r.size(), r.times.data(), r.b.data(), r.pos.data());
  for (int i = 0; i < rounds; ++i) serial.add_records(few.size(), few.times.data(), few.b.data(), few.pos.data());
  const voxfill::run_totals got = shared.totals(), want = serial.totals();
  EXPECT_EQ(got.records_read, want.records_read);
  EXPECT_EQ(got.records_read, static_cast<std::int64_t>((2 * r.size() + few.size()) * rounds));
  EXPECT_EQ(got.binned, want.binned);
  EXPECT_TRUE(all_counts(shared) == all_counts(serial));
}

TEST(Engine, EveryCounterOfAPartialResultTravelsByItsName) {
  // A value of its own for each counter, merged twice: each comes back
  // doubled under its own name from partial() and in the totals' member of
  // that name; a counter packed or added into another's place would not.
  voxfill::engine e(quiet_config(1));
  voxfill::grid_partial p = e.partial();
  std::int64_t value = 0;
  for (const auto& [name, member] : voxfill::run_counter_fields) p.counters.*member = ++value * 1000 + 7;
  e.merge(p);
  e.merge(p);
  const voxfill::grid_partial back = e.partial();
  const voxfill::run_totals t = e.totals();
  const std::map<std::string, std::int64_t> totals = {
      {"files", t.files},           {"records_read", t.records_read},   {"records_counted", t.records_counted},
      {"read_errors", t.read_errors}, {"tilt_errors", t.tilt_errors},   {"tilt_rejected", t.tilt_rejected},
      {"binned", t.binned},         {"without_kp", t.without_kp},       {"outside_cube", t.outside_cube},
      {"without_driver", t.without_driver}};
  ASSERT_EQ(std::size(voxfill::run_counter_fields), totals.size());
  for (const auto& [name, member] : voxfill::run_counter_fields) {
    ASSERT_EQ(totals.count(name), 1u) << name;
    EXPECT_EQ(back.counters.*member, 2 * (p.counters.*member)) << name;
    EXPECT_EQ(totals.at(name), 2 * (p.counters.*member)) << name;
  }
}

TEST(Engine, RecordsWithoutKpAddATotalsLineOnlyWhenThereAreAny) {
  for (const int year : {2004, 2026}) {
    voxfill::run_config c = quiet_config(1);
    c.kp_classes = true;
    c.kp_file = std::string(VOXFILL_DATA_DIR) + "/" + voxfill::default_kp_file;
    testing::internal::CaptureStdout();
    voxfill::engine e(c);
    const rows r(3, year);
    e.add_records(r.size(), r.times.data(), r.b.data(), r.pos.data());
    e.print_totals();
    const std::string out = testing::internal::GetCapturedStdout();
    const voxfill::run_totals t = e.totals();
    EXPECT_EQ(t.records_counted, 3);
    if (year == 2026) {
      EXPECT_EQ(t.without_kp, 3);
      EXPECT_EQ(t.binned, 0);
      EXPECT_NE(out.find("\n nb errors Dip = 0\n nb without Kp = 3\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(t.without_kp, 0);
      EXPECT_EQ(t.binned, 3);
      EXPECT_EQ(out.find("without Kp"), std::string::npos) << out;
    }
  }
}

}  // namespace

namespace {

TEST(Engine, DriverAndTiltClassesOfEveryRecordAgainstAPlainReference) {
  // Records every 30 s for 10 hours at one place; a driver sampled every
  // minute with a gap of 2 hours (samples older than the 20-minute max age
  // in between), fills and NaN; tilt classes split at 0 degrees.
  const double fill = 9999.0;
  std::vector<std::int64_t> times_ms;
  std::vector<double> values;
  const std::int64_t t0 = 1093996800;  // 2004-09-01T00:00:00Z
  for (int m = 0; m < 600; ++m) {
    if (m >= 200 && m < 320) continue;
    times_ms.push_back((t0 + 60 * m) * 1000);
    values.push_back(m % 17 == 0 ? fill : m % 23 == 0 ? std::nan("") : 12.0 * std::sin(0.05 * m));
  }
  const voxfill::driver_spec spec{"imf_bz", "arrays", 1, {-10.0, -2.0, 2.0, 10.0}};
  voxfill::run_config c = quiet_config(2);
  c.cell_size_re = 2.0f;
  c.half_width_re = 20.0f;
  c.radial_min_re = 2.0f;
  c.radial_max_re = 30.0f;
  c.tilt_edges = {-90.0f, 0.0f, 90.0f};
  c.drivers.emplace_back(spec, times_ms, values, 1200.0, fill);
  voxfill::engine e(c);
  const int n = 1200;
  std::vector<std::int32_t> times;
  std::vector<float> b, pos;
  for (int i = 0; i < n; ++i) {
    const int s = 30 * i;
    times.insert(times.end(), {2004, 9, 1, s / 3600, s / 60 % 60, s % 60});
    b.insert(b.end(), {1.0f, 2.0f, 3.0f});
    pos.insert(pos.end(), {9.0f * voxfill::earth_radius_km, 3.0f * voxfill::earth_radius_km, 0.0f});
  }
  e.add_records(static_cast<std::size_t>(n), times.data(), b.data(), pos.data());

  // The reference: the last sample at or before, its age, fill, NaN and edges.
  std::vector<std::int64_t> want(2 * 3, 0);
  std::int64_t without = 0;
  for (int i = 0; i < n; ++i) {
    const std::int64_t ms = (t0 + 30 * i) * 1000;
    int k = -1;
    for (std::size_t j = 0; j < times_ms.size() && times_ms[j] <= ms; ++j) k = static_cast<int>(j);
    const double v = k < 0 ? std::nan("") : values[static_cast<std::size_t>(k)];
    int cls = -1;
    if (k >= 0 && ms - times_ms[static_cast<std::size_t>(k)] <= 1200 * 1000 && std::isfinite(v) && v != fill) {
      for (int j = 0; j < 3; ++j) {
        if (v >= spec.edges[static_cast<std::size_t>(j)] && v < spec.edges[static_cast<std::size_t>(j) + 1]) cls = j;
      }
    }
    if (cls < 0) {
      ++without;
      continue;
    }
    vuraruro::ctimpar(2004, 9, 1, 30 * i / 3600, 30 * i / 60 % 60, 30 * i % 60);
    float tilt;
    vuraruro::g_gsm_dipole_tilt_angle(tilt);
    ++want[static_cast<std::size_t>((tilt >= 0.0f ? 1 : 0) * 3 + cls)];
  }
  const voxfill::run_totals t = e.totals();
  EXPECT_EQ(t.without_driver, without);
  EXPECT_GT(without, 100);
  EXPECT_EQ(t.records_counted, t.without_driver + t.outside_cube + t.binned + t.tilt_errors);
  const std::vector<voxfill::class_axis> axes = e.class_axes();
  ASSERT_EQ(axes.size(), 3u);
  EXPECT_EQ(axes[2].name, "imf_bz");
  EXPECT_EQ(axes[2].bounds, (std::vector<double>{-10.0, -2.0, -2.0, 2.0, 2.0, 10.0}));
  const std::size_t cells = e.shape().cells_per_class();
  ASSERT_EQ(cells, 20u * 20u * 20u);
  std::vector<float> means(4 * cells);
  std::vector<std::int32_t> count(cells);
  for (std::size_t cls = 0; cls < 6; ++cls) {
    e.class_stats(cls, means.data(), count.data());
    std::int64_t got = 0;
    for (const std::int32_t k : count) got += k;
    EXPECT_EQ(got, want[cls]) << cls;
  }
}

}  // namespace
