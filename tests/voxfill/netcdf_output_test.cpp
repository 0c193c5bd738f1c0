// The netCDF writer on small cubes: the file read back through the netCDF C
// library against the text grids of the same run state, with and without
// Kp classes and IGRF; and a signal while the file is written.
#include "voxfill/netcdf_output.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/netcdf_grid.h"
#include "common/small_cube.h"
#include "common/testutil.h"
#include "voxfill/engine.h"
#include "voxfill/grid_output.h"
#include "voxfill/output_files.h"
#include "voxfill/record.h"
#include "voxfill/config.h"

namespace {

// The run's netCDF file put in place alone (the output stage puts it in
// place with the run's other files).
void write_netcdf(const voxfill::run_state& st, const std::string& path, const voxfill::netcdf_provenance& prov) {
  voxfill::output_signals signals;
  voxfill::staged_netcdf(st, path, prov).place();
  voxfill::sync_directory(voxfill::directory_of(path), st.hooks);
}

namespace fs = std::filesystem;
using testutil::add_sample;
using testutil::files_in;



using NetcdfOutputTest = testutil::in_temp_dir;

TEST_F(NetcdfOutputTest, FileAgreesWithTheTextGrids) {
  struct Case {
    bool kp_on, sigrf;
  } const cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kp_on ? "Kp classes and IGRF" : "neither");
    voxfill::run_state st = testutil::box_state(3, 4, 5, c.kp_on, c.sigrf);
    const int kp_last = c.kp_on ? 5 : 1;
    // Three samples in one cell (a mean that float32 rounds), one in a far
    // corner, one in the last class; every other class stays empty.
    add_sample(st, 2, 3, 4, 8, 1, 10.0f, 1.0f, -2.0f);
    add_sample(st, 2, 3, 4, 8, 1, -3.3f, 0.7f, 1.1f);
    add_sample(st, 2, 3, 4, 8, 1, 2.2f, 1.9f, -0.4f);
    add_sample(st, 3, 1, 5, 2, kp_last, 7.0f, -0.1f, 1.0e-3f);
    add_sample(st, 1, 4, 1, 9, kp_last, -1.5e4f, 2.5e3f, 0.0f);
    st.nf = 3;
    st.nbvec = 11;
    st.nerrr = 2;
    st.nerrd = 1;
    st.nblorej = c.sigrf ? 3 : 0;
    st.nokp = c.kp_on ? 2 : 0;
    st.nout = 4;
    st.ntot = st.nerrd + st.nblorej + st.nokp + st.nout + st.nbin;
    st.first_time_key = voxfill::time_key({2005, 3, 1, 0, 0, 7});
    st.last_time_key = voxfill::time_key({2005, 12, 21, 23, 59, 59});

    const std::string dir = voxfill::grid_dir_name(c.kp_on, c.sigrf);
    testing::internal::CaptureStdout();
    voxfill::write_grids(st);
    testing::internal::GetCapturedStdout();
    write_netcdf(st, "run.nc", {"2025-01-01T00:00:00Z: voxfill --format both a.txt", "voxfill 1.0.0"});

    testutil::netcdf_file nc("run.nc");
    ASSERT_TRUE(nc.ok());
    testutil::expect_run_layout(nc, static_cast<std::size_t>(kp_last), 3, 4, 5);
    EXPECT_EQ(nc.text(nullptr, "history"), "2025-01-01T00:00:00Z: voxfill --format both a.txt");
    EXPECT_EQ(nc.text(nullptr, "source"), "voxfill 1.0.0");
    EXPECT_EQ(nc.text(nullptr, "kp_classes"), c.kp_on ? "yes" : "no");
    EXPECT_EQ(nc.text(nullptr, "igrf_subtracted"), c.sigrf ? "yes" : "no");
    EXPECT_EQ(nc.has(nullptr, "igrf_model"), c.sigrf);
    EXPECT_EQ(nc.text(nullptr, "first_record_time"), "2005-03-01T00:00:07Z");
    EXPECT_EQ(nc.text(nullptr, "last_record_time"), "2005-12-21T23:59:59Z");
    testutil::expect_run_totals(nc, {3, 11, c.kp_on ? 15 : 10, 2, 1, c.sigrf ? 3 : 0, c.kp_on ? 2 : 0, 4, 5});

    std::uint64_t samples = 0;
    int classes = 0;
    for (int idta = 1; idta <= 9; ++idta) {
      for (int kp4 = 1; kp4 <= kp_last; ++kp4) {
        testutil::expect_class_matches_text(nc, static_cast<std::size_t>(kp4 - 1), static_cast<std::size_t>(idta - 1),
                                            voxfill::grid_file_name(dir, st.geo, idta, kp4, c.kp_on), samples);
        ++classes;
      }
    }
    EXPECT_EQ(classes, 9 * kp_last);
    EXPECT_EQ(samples, 5u);
    fs::remove_all(dir);
    fs::remove("run.nc");
  }
}

TEST_F(NetcdfOutputTest, NoRecordsGivesNoTimesAndEmptyClasses) {
  voxfill::run_state st = testutil::box_state(2, 3, 4, false, false);
  write_netcdf(st, "run.nc", {"h", "s"});
  testutil::netcdf_file nc("run.nc");
  ASSERT_TRUE(nc.ok());
  EXPECT_FALSE(nc.has(nullptr, "first_record_time"));
  EXPECT_FALSE(nc.has(nullptr, "last_record_time"));
  EXPECT_EQ(nc.number("records_binned"), 0);
  std::vector<std::uint32_t> count(9 * 2 * 3 * 4, 1u);
  std::vector<float> bx(count.size(), 0.0f);
  std::vector<float> bx_std(count.size(), 0.0f);
  ASSERT_EQ(nc_get_var_uint(nc.id(), nc.var("n_samples"), count.data()), NC_NOERR);
  ASSERT_EQ(nc_get_var_float(nc.id(), nc.var("bx"), bx.data()), NC_NOERR);
  ASSERT_EQ(nc_get_var_float(nc.id(), nc.var("bx_std"), bx_std.data()), NC_NOERR);
  for (std::size_t i = 0; i < count.size(); ++i) {
    EXPECT_EQ(count[i], 0u) << i;
    EXPECT_TRUE(std::isnan(bx[i])) << i;
    EXPECT_TRUE(std::isnan(bx_std[i])) << i;
  }
}

// The plain definition, two passes in double over the samples: the oracle of
// the writer's one-pass spread.
float two_pass_std(const std::vector<float>& x) {
  if (x.size() < 2) return std::numeric_limits<float>::quiet_NaN();
  double mean = 0.0;
  for (const float v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double ss = 0.0;
  for (const float v : x) ss += (v - mean) * (v - mean);
  return static_cast<float>(std::sqrt(ss / static_cast<double>(x.size() - 1)));
}

TEST_F(NetcdfOutputTest, SpreadsAreTheSampleStandardDeviationsOfTheCells) {
  struct Case {
    int i, j, k, idta, kp4;
    std::vector<std::array<float, 3>> samples;  // Bx, By, Bz, nT
  } const cases[] = {
      // One sample: no spread.
      {1, 1, 1, 5, 1, {{3.0f, 4.0f, 0.0f}}},
      // Two equal samples: zero.
      {2, 1, 1, 5, 1, {{1.5f, -2.0f, 7.0f}, {1.5f, -2.0f, 7.0f}}},
      // A field of 1e4 nT that varies by tenths: sums of squares would
      // cancel to nothing in float32, and lose digits even in double.
      {3, 4, 5, 1, 3, {{1.0e4f, -2.0e4f, 5.1f}, {1.00001e4f, -2.00003e4f, 5.4f}, {9999.8f, -1.99998e4f, 4.9f},
                       {1.00002e4f, -2.00001e4f, 5.0f}}},
      // Samples of both signs in the last class.
      {3, 2, 1, 9, 5, {{-3.3f, 0.7f, 1.1f}, {10.0f, 1.0f, -2.0f}, {2.2f, 1.9f, -0.4f}}},
  };
  voxfill::run_state st = testutil::box_state(3, 4, 5, true);
  for (const Case& c : cases)
    for (const auto& b : c.samples) add_sample(st, c.i, c.j, c.k, c.idta, c.kp4, b[0], b[1], b[2]);
  write_netcdf(st, "run.nc", {"h", "s"});
  testutil::netcdf_file nc("run.nc");
  ASSERT_TRUE(nc.ok());
  const char* const names[4] = {"bx_std", "by_std", "bz_std", "b_abs_std"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples.size()) + " samples in class " + std::to_string(c.idta) + ", Kp " +
                 std::to_string(c.kp4));
    const std::size_t at[5] = {static_cast<std::size_t>(c.kp4 - 1), static_cast<std::size_t>(c.idta - 1),
                               static_cast<std::size_t>(c.i - 1), static_cast<std::size_t>(c.j - 1),
                               static_cast<std::size_t>(c.k - 1)};
    for (int k = 0; k < 4; ++k) {
      std::vector<float> x;
      for (const auto& b : c.samples) x.push_back(k < 3 ? b[k] : std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
      float got = -1.0f;
      ASSERT_EQ(nc_get_var1_float(nc.id(), nc.var(names[k]), at, &got), NC_NOERR);
      const float want = two_pass_std(x);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << names[k] << ": " << got;
      } else {
        EXPECT_FLOAT_EQ(got, want) << names[k];
      }
    }
  }
}

TEST(NetcdfNames, UnitAndKpClassNamesFollowTheirSources) {
  // The unit is the Earth radius the records are divided by, in km.
  const std::string unit = voxfill::earth_radius_unit;
  EXPECT_EQ(std::stof(unit), voxfill::earth_radius_km);
  EXPECT_TRUE(unit.ends_with(" km")) << unit;
  // Each flag meaning is its Kp notation with spaces, + and - spelled as CF allows.
  for (const voxfill::kp_class_name& k : voxfill::kp_class_names) {
    std::string spelled = "kp_";
    for (const char ch : std::string(k.notation)) spelled += ch == ' ' ? '_' : ch == '+' ? 'p' : ch == '-' ? 'm' : ch;
    EXPECT_EQ(k.flag_meaning, spelled);
  }
}

// Records of a few September 2004 days (the Kp table's dates), 60 s apart,
// at random places from 1 to 8 Earth radii (some inside 2, some beyond a
// cube of half-width 5), fields of a few hundred nT: row i of times,
// b (nT) and pos (km), GSE.
struct scattered_records {
  std::vector<std::int32_t> times;
  std::vector<float> b, pos;
  explicit scattered_records(int n) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), radius(1.0f, 8.0f), field(-300.0f, 300.0f);
    for (int i = 0; i < n; ++i) {
      const int s = 60 * i;
      times.insert(times.end(), {2004, 9, 1 + s / 86400, s / 3600 % 24, s / 60 % 60, s % 60});
      float d[3] = {unit(gen), unit(gen), unit(gen)};
      const float norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-3f;
      const float r = radius(gen) * voxfill::earth_radius_km;
      for (const float v : d) pos.push_back(v / norm * r);
      for (int k = 0; k < 3; ++k) b.push_back(field(gen));
    }
  }
  std::size_t size() const { return b.size() / 3; }
};

std::vector<double> doubles(const testutil::netcdf_file& nc, const char* var, std::size_t n) {
  std::vector<double> v(n, -999.0);
  EXPECT_EQ(nc_get_var_double(nc.id(), nc.var(var), v.data()), NC_NOERR) << var;
  return v;
}

std::vector<float> float_attribute(const testutil::netcdf_file& nc, const char* att) {
  std::size_t n = 0;
  nc_type type = NC_NAT;
  if (nc_inq_att(nc.id(), NC_GLOBAL, att, &type, &n) != NC_NOERR || type != NC_FLOAT) return {};
  std::vector<float> v(n);
  nc_get_att_float(nc.id(), NC_GLOBAL, att, v.data());
  return v;
}

bool same_float(float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; }

// A driver of the records' days sampled every 10 minutes, -8 to +8 nT,
// with a gap of a few hours on the second day (its records go without
// driver): the axis imf_bz of two classes, [-10, 0) and [0, 10).
voxfill::driver_series sampled_driver() {
  const std::int64_t day0 = 1093996800;  // 2004-09-01T00:00:00Z, s since 1970
  std::vector<std::int64_t> times;
  std::vector<double> values;
  for (std::int64_t s = 0; s < 6 * 86400; s += 600) {
    if (s > 100000 && s < 115000) continue;
    times.push_back((day0 + s) * 1000);
    values.push_back(8.0 * std::sin(static_cast<double>(s) / 5000.0));
  }
  return voxfill::driver_series({"imf_bz", "omni_bz.txt", 3, {-10.0, 0.0, 10.0}}, times, values, 900.0, 9999.0);
}

TEST_F(NetcdfOutputTest, AConfiguredRunHasItsClassAxesAttributesAndTheEnginesValues) {
  // (cell size, cells per axis, driver): one chunk per class, and a cube
  // of 40 cells in chunks of 16, 16 and 8 per axis with a driver axis.
  const struct {
    float cell;
    std::size_t n;
    bool driver;
  } cases[] = {{1.0f, 10, false}, {0.25f, 40, true}};
  for (const auto& [cell, n, driver] : cases) {
    SCOPED_TRACE("cell size " + std::to_string(cell));
    voxfill::run_config c;
    c.quiet = true;
    c.workers = 1;
    c.kp_classes = true;
    c.kp_file = std::string(VOXFILL_DATA_DIR) + "/" + voxfill::default_kp_file;
    c.format = voxfill::output_format::netcdf;
    c.history = "configured run";
    c.cell_size_re = cell;
    c.half_width_re = 5.0f;
    c.radial_min_re = 2.0f;
    c.radial_max_re = 30.0f;
    c.tilt_edges = {-30.0f, 0.0f, 30.0f};
    c.kp_edges = {0.0f, 2.0f, 9.0f};
    if (driver) c.drivers.push_back(sampled_driver());
    testing::internal::CaptureStdout();
    voxfill::engine e(c);
    const scattered_records r(6000);
    e.add_records(r.size(), r.times.data(), r.b.data(), r.pos.data());
    e.write_outputs();
    testing::internal::GetCapturedStdout();
    const voxfill::run_totals t = e.totals();
    ASSERT_GT(t.binned, 1000);
    ASSERT_GT(t.outside_cube, 0);
    ASSERT_LT(t.records_counted, t.records_read);  // some within 2 Earth radii
    ASSERT_EQ(t.without_driver > 0, driver);

    testutil::netcdf_file nc(voxfill::path_in(c.output_dir, voxfill::netcdf_file_name(c.kp_classes, c.igrf)));
    ASSERT_TRUE(nc.ok());
    for (const char* d : {"kp", "tilt"}) EXPECT_EQ(nc.dim(d), 2u) << d;
    for (const char* d : {"x", "y", "z"}) EXPECT_EQ(nc.dim(d), n) << d;
    EXPECT_EQ(nc.dim("imf_bz"), driver ? 2u : 0u);
    // Class coordinates: centres and bounds of the edges, in their units
    // (a driver's file says nothing of its unit: none).
    struct axis {
      const char* name;
      std::vector<double> centres, bounds;
      const char* units;
    };
    std::vector<axis> axes = {{"kp", {1.0, 5.5}, {0.0, 2.0, 2.0, 9.0}, "1"},
                              {"tilt", {-15.0, 15.0}, {-30.0, 0.0, 0.0, 30.0}, "degree"}};
    if (driver) axes.push_back({"imf_bz", {-5.0, 5.0}, {-10.0, 0.0, 0.0, 10.0}, "<absent>"});
    std::string dims;
    for (const axis& a : axes) {
      const std::string b = std::string(a.name) + "_bnds";
      dims += std::string(a.name) + ",";
      EXPECT_EQ(nc.signature(a.name), std::string("double(") + a.name + ")");
      EXPECT_EQ(doubles(nc, a.name, 2), a.centres) << a.name;
      EXPECT_EQ(nc.text(a.name, "bounds"), b);
      EXPECT_EQ(nc.signature(b.c_str()), std::string("double(") + a.name + ",nv)");
      EXPECT_EQ(doubles(nc, b.c_str(), 4), a.bounds) << b;
      EXPECT_EQ(nc.text(a.name, "units"), a.units);
      EXPECT_EQ(nc.text(b.c_str(), "units"), a.units);
      EXPECT_NE(nc.text(a.name, "long_name"), "<absent>");
      EXPECT_FALSE(nc.has(a.name, "flag_values")) << a.name;
    }
    const std::vector<double> x = doubles(nc, "x", n);
    EXPECT_DOUBLE_EQ(x.front(), -5.0 + cell / 2.0);
    EXPECT_DOUBLE_EQ(x.back(), 5.0 - cell / 2.0);
    // The configuration and totals.
    EXPECT_EQ(float_attribute(nc, "cell_edge_re"), std::vector<float>{cell});
    EXPECT_EQ(float_attribute(nc, "cube_half_width_re"), std::vector<float>{5.0f});
    EXPECT_EQ(nc.number("cells_per_axis"), static_cast<long long>(n));
    EXPECT_EQ(float_attribute(nc, "radial_range_min_re"), std::vector<float>{2.0f});
    EXPECT_EQ(float_attribute(nc, "radial_range_max_re"), std::vector<float>{30.0f});
    EXPECT_EQ(float_attribute(nc, "tilt_edges_degree"), c.tilt_edges);
    EXPECT_EQ(float_attribute(nc, "kp_edges"), c.kp_edges);
    testutil::expect_run_totals(nc, {t.files, t.records_read, t.records_counted, t.read_errors, t.tilt_errors,
                                     t.tilt_rejected, t.without_kp, t.outside_cube, t.binned},
                                driver ? t.without_driver : -1);
    EXPECT_EQ(nc.text(nullptr, "history"), "configured run");
    EXPECT_EQ(nc.text(nullptr, "imf_bz_file"), driver ? "omni_bz.txt" : "<absent>");
    EXPECT_EQ(nc.ints(nullptr, "imf_bz_column"), driver ? std::vector<int>{3} : std::vector<int>{});
    std::vector<double> edges(3, 0.0);
    EXPECT_EQ(nc_get_att_double(nc.id(), NC_GLOBAL, "imf_bz_edges", edges.data()) == NC_NOERR, driver);
    if (driver) {
      EXPECT_EQ(edges, (std::vector<double>{-10.0, 0.0, 10.0}));
    }
    // Data over (kp, tilt[, imf_bz], x, y, z) in chunks of at most 16 cells per axis.
    const std::size_t lead = axes.size(), edge = std::min<std::size_t>(n, 16);
    std::vector<std::size_t> want_chunk(lead, 1);
    want_chunk.insert(want_chunk.end(), {edge, edge, edge});
    for (const char* v : {"bx", "b_abs_std", "n_samples"}) {
      EXPECT_EQ(nc.signature(v).substr(nc.signature(v).find('(')), "(" + dims + "x,y,z)") << v;
      std::vector<std::size_t> chunk(lead + 3);
      int storage = -1;
      ASSERT_EQ(nc_inq_var_chunking(nc.id(), nc.var(v), &storage, chunk.data()), NC_NOERR);
      EXPECT_EQ(chunk, want_chunk) << v;
    }

    // Every cell of every class against the engine's own statistics.
    const std::size_t cells = n * n * n, classes = std::size_t{1} << lead;
    std::vector<float> means(4 * cells), stds(4 * cells), got(cells);
    std::vector<std::int32_t> count(cells);
    std::vector<std::uint32_t> got_count(cells);
    const char* const names[4] = {"bx", "by", "bz", "b_abs"};
    long long filled = 0;
    for (std::size_t cls = 0; cls < classes; ++cls) {
      e.class_stats(cls, means.data(), count.data(), stds.data());
      std::vector<std::size_t> start(lead + 3, 0), extent(lead, 1);
      for (std::size_t a = 0; a < lead; ++a) start[a] = cls >> (lead - 1 - a) & 1;  // two classes an axis
      extent.insert(extent.end(), {n, n, n});
      ASSERT_EQ(nc_get_vara_uint(nc.id(), nc.var("n_samples"), start.data(), extent.data(), got_count.data()),
                NC_NOERR);
      long long bad = 0;
      for (std::size_t i = 0; i < cells; ++i) {
        bad += got_count[i] != static_cast<std::uint32_t>(count[i]);
        filled += count[i] > 0;
      }
      for (int k = 0; k < 4; ++k) {
        for (const bool spread : {false, true}) {
          const std::string var = std::string(names[k]) + (spread ? "_std" : "");
          ASSERT_EQ(nc_get_vara_float(nc.id(), nc.var(var.c_str()), start.data(), extent.data(), got.data()),
                    NC_NOERR);
          const std::vector<float>& want = spread ? stds : means;
          for (std::size_t i = 0; i < cells; ++i) bad += !same_float(got[i], want[4 * i + static_cast<std::size_t>(k)]);
        }
      }
      EXPECT_EQ(bad, 0) << "class " << cls;
    }
    EXPECT_GT(filled, 100);
  }
}

using NetcdfOutputDeathTest = NetcdfOutputTest;

// Sends `sig` to this process as soon as `path` exists.
void signal_when_created(const std::string& path, int sig) {
  std::thread([path, sig] {
    struct stat sb;
    while (::stat(path.c_str(), &sb) != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(::getpid(), sig);
  }).detach();
}

TEST_F(NetcdfOutputDeathTest, ASignalWhileWritingKeepsThePreviousFileAndNoTemporary) {
  // A cube as large as a run's, a sample in each of its 45 classes: the
  // writing lasts about a second, and the signal comes as soon as the
  // temporary is there.
  voxfill::run_state st = testutil::box_state(120, 120, 120, true, false);
  for (int kp4 = 1; kp4 <= 5; ++kp4)
    for (int idta = 1; idta <= 9; ++idta) add_sample(st, idta, kp4, 60, idta, kp4, 1.0f, 2.0f, 3.0f);
  // A closed terminal (HUP), the operator's quit key (QUIT) and a timer
  // around the program (ALRM) end the run as TERM and INT do.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM}) {
    fs::create_directory("out");
    testutil::write_file("out/run.nc", "earlier run");
    EXPECT_EXIT(
        {
          rlimit no_core;
          no_core.rlim_cur = no_core.rlim_max = 0;
          setrlimit(RLIMIT_CORE, &no_core);
          signal_when_created("out/run.nc.tmp" + std::to_string(::getpid()), sig);
          write_netcdf(st, "out/run.nc", {"h", "s"});
          std::_Exit(0);  // written before the signal came: the test fails
        },
        testing::KilledBySignal(sig), "");
    EXPECT_EQ(files_in("out"), std::set<std::string>{"run.nc"}) << sig;
    EXPECT_EQ(testutil::read_file("out/run.nc"), "earlier run") << sig;
    fs::remove_all("out");
  }
}

}  // namespace

namespace {

std::vector<char> file_bytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<char> bytes;
  if (!f) return bytes;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

TEST_F(NetcdfOutputTest, AHostsGridsWrittenByTheGridWriterAreTheProgramsFile) {
  // The grids of a run, read back from the program's file and written again
  // by the writer the Python package uses: the same file, byte for byte
  // (chunks across the cube's edges, partial chunks, empty classes).
  // Kp classes without IGRF, then IGRF without Kp classes.
  for (const bool kp_on : {true, false}) {
    const bool sigrf = !kp_on;
    SCOPED_TRACE(kp_on ? "Kp classes" : "IGRF");
    voxfill::run_state st = testutil::box_state(20, 18, 33, kp_on, sigrf);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> x(1, 20), y(1, 18), z(1, 33), tilt(1, 9), kp(1, kp_on ? 5 : 1);
    std::uniform_real_distribution<float> b(-50.0f, 50.0f);
    for (int i = 0; i < 400; ++i) {
      add_sample(st, x(rng), y(rng), z(rng), tilt(rng) < 3 ? 2 : 8, kp(rng), b(rng), b(rng), b(rng));
    }
    const voxfill::netcdf_provenance prov{"h", "s"};
    write_netcdf(st, "run.nc", prov);

    voxfill::netcdf_grids g;
    g.axes = voxfill::class_axes(st);
    g.cells[0] = 20, g.cells[1] = 18, g.cells[2] = 33;
    g.half_width[0] = st.geo.x2, g.half_width[1] = st.geo.y2, g.half_width[2] = st.geo.z2;
    g.igrf_subtracted = sigrf;
    g.attributes = voxfill::netcdf_attributes(st, prov.history, prov.source);
    ASSERT_EQ(voxfill::netcdf_grids_problem(g), "");
    {
      testutil::netcdf_file nc("run.nc");
      ASSERT_TRUE(nc.ok());
      voxfill::netcdf_grid_writer writer("again.nc", g);
      const std::size_t cells = 20 * 18 * 33, lead = g.axes.size();
      std::vector<float> values[8];
      std::vector<std::uint32_t> counts(cells);
      for (auto& v : values) v.resize(cells);
      const char* names[8] = {"bx", "by", "bz", "b_abs", "bx_std", "by_std", "bz_std", "b_abs_std"};
      for (std::size_t cls = 0; cls < st.geo.classes(); ++cls) {
        std::vector<std::size_t> start(lead + 3, 0), count(lead + 3, 1);
        for (std::size_t a = lead, rest = cls; a-- > 0; rest /= g.axes[a].size()) start[a] = rest % g.axes[a].size();
        count[lead] = 20, count[lead + 1] = 18, count[lead + 2] = 33;
        for (int v = 0; v < 8; ++v) {
          ASSERT_EQ(nc_get_vara_float(nc.id(), nc.var(names[v]), start.data(), count.data(), values[v].data()),
                    NC_NOERR);
        }
        ASSERT_EQ(nc_get_vara_uint(nc.id(), nc.var("n_samples"), start.data(), count.data(), counts.data()), NC_NOERR);
        const float* means[4] = {values[0].data(), values[1].data(), values[2].data(), values[3].data()};
        const float* stds[4] = {values[4].data(), values[5].data(), values[6].data(), values[7].data()};
        writer.write_class(cls, means, stds, counts.data());
      }
      writer.finish();
    }
    const std::vector<char> program = file_bytes("run.nc"), host = file_bytes("again.nc");
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(program == host) << program.size() << " bytes, the host's " << host.size();
    fs::remove("run.nc");
    fs::remove("again.nc");
  }
}

TEST(NetcdfGrids, ProblemsAreNamed) {
  voxfill::netcdf_grids g;
  g.cells[0] = g.cells[1] = g.cells[2] = 4;
  g.half_width[0] = g.half_width[1] = g.half_width[2] = 2.0;
  EXPECT_EQ(voxfill::netcdf_grids_problem(g), "");
  struct Case {
    const char* what;
    void (*spoil)(voxfill::netcdf_grids&);
    const char* says;
  } const cases[] = {
      {"no cells", [](voxfill::netcdf_grids& h) { h.cells[1] = 0; }, "no cells along y"},
      {"no half width", [](voxfill::netcdf_grids& h) { h.half_width[2] = 0.0; }, "half width along z"},
      {"deflate", [](voxfill::netcdf_grids& h) { h.deflate_level = 10; }, "deflate level"},
      {"no classes", [](voxfill::netcdf_grids& h) { h.axes.push_back({"pdyn", {}, {}, "nPa", "p", false}); },
       "pdyn has no classes"},
      {"bounds", [](voxfill::netcdf_grids& h) { h.axes.push_back({"pdyn", {1.0}, {0.0}, "nPa", "p", false}); },
       "2 bounds"},
      {"own Kp", [](voxfill::netcdf_grids& h) { h.axes.push_back({"kp", {1.0, 2.0}, {1, 1, 2, 2}, "1", "k", true}); },
       "own Kp classes"},
  };
  for (const Case& c : cases) {
    voxfill::netcdf_grids h = g;
    c.spoil(h);
    EXPECT_NE(voxfill::netcdf_grids_problem(h).find(c.says), std::string::npos) << c.what;
  }
}
