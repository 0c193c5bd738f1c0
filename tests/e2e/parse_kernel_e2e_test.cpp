// The program's output does not depend on the record parse kernel: a run with
// VOXFILL_PARSE_KERNEL=scalar and one with the processor's own kernel write
// the same log and the same grids, value for value, bit for bit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../../tools/sample_orbit.h"
#include "common/netcdf_grid.h"
#include "common/testutil.h"

namespace {

namespace fs = std::filesystem;

struct run_output {
  int status = -1;
  std::string log;
  fs::path grid;
};

// The bytes of every variable of a netCDF file, and its global attributes
// but the history (which starts with the run's instant), in file order.
std::string contents(const fs::path& path) {
  testutil::netcdf_file nc(path);
  if (!nc.ok()) return "";
  int nvars = 0, natts = 0;
  nc_inq(nc.id(), nullptr, &nvars, &natts, nullptr);
  std::string all;
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1];
    nc_type type;
    int ndims, dims[NC_MAX_VAR_DIMS];
    nc_inq_var(nc.id(), v, name, &type, &ndims, dims, nullptr);
    std::size_t n = 1, size = 0;
    for (int d = 0; d < ndims; ++d) {
      std::size_t len;
      nc_inq_dimlen(nc.id(), dims[d], &len);
      n *= len;
    }
    nc_inq_type(nc.id(), type, nullptr, &size);
    std::string bytes(n * size, '\0');
    EXPECT_EQ(nc_get_var(nc.id(), v, bytes.data()), NC_NOERR) << name;
    all += std::string(name) + ":" + bytes;
  }
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1];
    nc_inq_attname(nc.id(), NC_GLOBAL, a, name);
    if (std::strcmp(name, "history") == 0) continue;
    nc_type type;
    std::size_t len = 0, size = 0;
    nc_inq_att(nc.id(), NC_GLOBAL, name, &type, &len);
    nc_inq_type(nc.id(), type, nullptr, &size);
    std::string bytes(len * size, '\0');
    EXPECT_EQ(nc_get_att(nc.id(), NC_GLOBAL, name, bytes.data()), NC_NOERR) << name;
    all += std::string(name) + "=" + bytes + ";";
  }
  return all;
}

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
  r.grid = dir / "out" / "grid_B_mIGRF.nc";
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

  const run_output scalar = run_in(dir / "scalar", "VOXFILL_PARSE_KERNEL=scalar", dir / "files.lst");
  const run_output vector = run_in(dir / "vector", "", dir / "files.lst");
  ASSERT_EQ(scalar.status, 0) << scalar.log;
  ASSERT_EQ(vector.status, 0) << vector.log;
  EXPECT_NE(scalar.log.find("cannot be read"), std::string::npos) << scalar.log;
  EXPECT_EQ(vector.log, scalar.log);
  const std::string from_scalar = contents(scalar.grid);
  ASSERT_NE(from_scalar.find("records_binned="), std::string::npos);
  EXPECT_TRUE(contents(vector.grid) == from_scalar) << "the grids differ";
  fs::remove_all(dir);
}

}  // namespace
