// The program's output does not depend on the record parse kernel: a run with
// VOXFILL_PARSE_KERNEL=scalar and one with the processor's own kernel write
// the same log and the same grid file, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../tools/sample_orbit.h"
#include "common/testutil.h"

namespace {

namespace fs = std::filesystem;

struct run_output {
  int status = -1;
  std::string log, grid;
};

// Runs the program in its own directory `dir` (grids in dir/out), with the
// environment assignment `env` before it.
run_output run_in(const fs::path& dir, const std::string& env, const fs::path& list) {
  fs::create_directories(dir / "out");
  const std::string cmd = "cd '" + dir.string() + "' && " + env + " '" + VOXFILL_EXE +
                          "' -q --igrf --cell-size 1 --half-width 20 -j 2 -o out --files-from '" + list.string() +
                          "' > stdout.txt 2>&1";
  const int rc = std::system(cmd.c_str());
  run_output r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.log = testutil::read_file(dir / "stdout.txt");
  r.grid = testutil::read_file(dir / "out" / "grid_B_mIGRF.nc");
  return r;
}

TEST(ParseKernelRun, ScalarAndVectorParseWriteTheSameFiles) {
  const fs::path dir = testutil::temp_dir("parse_kernel");
  sample_orbit::options opt;
  opt.year = 2005, opt.month = 7, opt.day = 14, opt.days = 2;
  opt.seed = 9;
  opt.max_records = 40000;
  opt.malformed = 3;  // each ends its file early, through the scalar reads
  opt.out_dir = (dir / "data").string();
  std::string names;
  for (const std::string& f : sample_orbit::write_files(opt)) names += fs::absolute(f).string() + "\n";
  testutil::write_file(dir / "files.lst", names);

  // The history attribute starts with the run's instant (and the file's
  // header checksum covers it): the pair is run again until both fall in the
  // same second.
  run_output scalar, vector;
  for (int attempt = 0; attempt < 5; ++attempt) {
    scalar = run_in(dir / "scalar", "VOXFILL_PARSE_KERNEL=scalar", dir / "files.lst");
    vector = run_in(dir / "vector", "", dir / "files.lst");
    if (scalar.grid.substr(0, scalar.grid.find("Z: ")) == vector.grid.substr(0, vector.grid.find("Z: "))) break;
  }
  ASSERT_EQ(scalar.status, 0) << scalar.log;
  ASSERT_EQ(vector.status, 0) << vector.log;
  EXPECT_NE(scalar.log.find("cannot be read"), std::string::npos) << scalar.log;
  EXPECT_EQ(vector.log, scalar.log);
  ASSERT_NE(scalar.grid.find("Z: "), std::string::npos);
  EXPECT_TRUE(vector.grid == scalar.grid) << "the grid files differ";
  fs::remove_all(dir);
}

}  // namespace
