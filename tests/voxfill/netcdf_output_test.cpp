// The netCDF writer on small cubes: the file read back through the netCDF C
// library against the text grids of the same run state, with and without
// Kp classes and IGRF; and a signal while the file is written.
#include "voxfill/netcdf_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/netcdf_grid.h"
#include "common/small_cube.h"
#include "common/testutil.h"
#include "voxfill/engine.h"
#include "voxfill/grid_output.h"
#include "voxfill/record.h"
#include "voxfill/run.h"

namespace {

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
    voxfill::write_netcdf(st, "run.nc", {"2025-01-01T00:00:00Z: voxfill --format both a.txt", "voxfill 1.0.0"});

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
  voxfill::write_netcdf(st, "run.nc", {"h", "s"});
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
  voxfill::write_netcdf(st, "run.nc", {"h", "s"});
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
  for (const int sig : {SIGTERM, SIGINT}) {
    fs::create_directory("out");
    testutil::write_file("out/run.nc", "earlier run");
    EXPECT_EXIT(
        {
          signal_when_created("out/run.nc.tmp" + std::to_string(::getpid()), sig);
          voxfill::write_netcdf(st, "out/run.nc", {"h", "s"});
          std::_Exit(0);  // written before the signal came: the test fails
        },
        testing::KilledBySignal(sig), "");
    EXPECT_EQ(files_in("out"), std::set<std::string>{"run.nc"}) << sig;
    EXPECT_EQ(testutil::read_file("out/run.nc"), "earlier run") << sig;
    fs::remove_all("out");
  }
}

}  // namespace
