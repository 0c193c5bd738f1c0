// The voxfill program end to end: run in a temporary directory with a
// prepared standard input, compare standard output, standard error, exit
// status and the files it leaves.
//
// A dialogue run that bins a record writes nine text grid files of 250 MB;
// only one test here does so, and it removes them when done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/netcdf_grid.h"
#include "common/record_line.h"
#include "common/testutil.h"

namespace {

namespace fs = std::filesystem;

struct outcome {
  std::string out, err;
  int status = -1;
};

// `args` follow the program's name on the shell's command line.
outcome run_voxfill(const fs::path& dir, const std::string& input, const std::string& prefix = "",
                    const std::string& args = "") {
  testutil::write_file(dir / "stdin.txt", input);
  const std::string cmd = "cd '" + dir.string() + "' && " + prefix + "'" + VOXFILL_EXE + "' " + args +
                          " < stdin.txt > stdout.txt 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  outcome o;
  o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  o.out = testutil::read_file(dir / "stdout.txt");
  o.err = testutil::read_file(dir / "stderr.txt");
  fs::remove(dir / "stdin.txt");
  fs::remove(dir / "stdout.txt");
  fs::remove(dir / "stderr.txt");
  return o;
}

using testutil::record_line;

constexpr float re_km = 6372.2f;
const std::string dashes65(65, '-');
const std::string dashes72(72, '-');
const std::string normal_stop = "STOP voxfill.exe  : NORMAL TERMINATION\n";
const std::string kp_file = "Kp_2000-10-01_2025-08-31_D.dat";

// The dialogue up to the geometry: each answer's echo, then the option it
// turned into.
std::string dialogue(const std::string& kp_echo, const std::string& igrf_echo, bool kp_on, bool igrf_on) {
  const std::string nn = kp_on ? "120" : "160";
  return " Kp_on ?(Yes or No) if yes, one grid by Kp, need memory\n " + kp_echo + "\n option taken: " +
         (kp_on ? "one grid per Kp class" : "no Kp classes") + "\n IGRF substraction ? (Yes or No)\n " + igrf_echo +
         "\n option taken: " + (igrf_on ? "IGRF subtracted" : "IGRF not subtracted") + "\n " + dashes65 +
         "\n nx,ny,nz= " + nn + " " + nn + " " + nn + "\n";
}

std::string prompt(const std::string& name) {
  return " " + dashes72 + "\n path of file to read ? (ex: FGMPOS.dat)\n reading file: " + name + "\n";
}

std::string totals(int nf, int ntot, int nerrr, int nerrd) {
  return " nb read files = " + std::to_string(nf) + "\n nb all records= " + std::to_string(ntot) +
         "\n nb errors Read= " + std::to_string(nerrr) + "\n nb errors Dip = " + std::to_string(nerrd) +
         "\n\n grid creation, wait...\n";
}

const std::string termination = " " + dashes72 + "\n voxfill.exe  : NORMAL TERMINATION\n";

// Data lines of the Kp file: every line after its 37 header lines.
int kp_data_lines() {
  std::ifstream in(fs::path(VOXFILL_DATA_DIR) / kp_file);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) ++n;
  return n - 37;
}

class VoxfillRun : public testing::Test {
 protected:
  void SetUp() override { dir_ = testutil::temp_dir("e2e"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(VoxfillRun, AnswersAndARunWithoutFiles) {
  struct Case {
    const char* kp_line;
    const char* igrf_line;
    const char* kp_echo;
    const char* igrf_echo;
    bool kp_on;
    bool igrf_on;
  } const cases[] = {
      {"No", "No", "No ", "No ", false, false},   {"yes", "YES", "yes", "YES", true, false},
      {"Y", "", "Y  ", "   ", false, false},      {" Yes", "Yes", " Ye", "Yes", false, true},
      {"Yes", "No", "Yes", "No ", true, false},   {"Yes please", "Yes please", "Yes", "Yes", true, true},
      {"y", "ye", "y  ", "ye ", true, false},
  };
  fs::copy_file(fs::path(VOXFILL_DATA_DIR) / kp_file, dir_ / kp_file);
  const std::string records_read = " records read: " + std::to_string(kp_data_lines()) + "\n";
  for (const Case& c : cases) {
    const outcome o = run_voxfill(dir_, std::string(c.kp_line) + "\n" + c.igrf_line + "\n");
    const std::string expected = dialogue(c.kp_echo, c.igrf_echo, c.kp_on, c.igrf_on) +
                                 (c.kp_on ? records_read : "") + prompt("") +
                                 " *** file does not exist, ignored\n" + totals(0, 0, 0, 0) + termination;
    EXPECT_EQ(o.out, expected) << c.kp_line << "/" << c.igrf_line;
    EXPECT_EQ(o.err, normal_stop);
    EXPECT_EQ(o.status, 0);
  }
  // Nothing reached the tilt step: no grid directory, no file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(VoxfillRun, InputEndingBeforeTheAnswersIsAnError) {
  for (const std::string input : {"", "Yes\n"}) {
    const outcome o = run_voxfill(dir_, input);
    EXPECT_NE(o.status, 0) << '"' << input << '"';
    EXPECT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find("STOP"), std::string::npos);
    EXPECT_EQ(o.out.find("nx,ny,nz="), std::string::npos);
  }
}

TEST_F(VoxfillRun, KpClassesWithoutTheKpFileIsAnError) {
  testutil::write_file(dir_ / "a.txt", "");
  const outcome o = run_voxfill(dir_, "Yes\nNo\na.txt\n");
  EXPECT_NE(o.status, 0);
  EXPECT_EQ(o.err.find("STOP"), std::string::npos);
  // The run ends before the first measurement file, naming the Kp file,
  // and leaves no Kp file behind.
  EXPECT_EQ(o.out.find("path of file"), std::string::npos);
  EXPECT_NE(o.err.find(kp_file + ": cannot be opened: No such file or directory"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / kp_file));
}

TEST_F(VoxfillRun, ExcludedFileWithAndWithoutIgrf) {
  const std::string excluded = "FGMPOS_asc_database/2004/2004_09/C1_FGM_SPIN_20040904.txt";
  fs::create_directories(dir_ / "FGMPOS_asc_database/2004/2004_09");
  // One record at 30 Earth radii: read, but dropped before it is counted.
  testutil::write_file(dir_ / excluded,
                       record_line("2004-09-04T00:00:00.000Z", 1, 2, 3, 30 * re_km, 0, 0) + "\n");
  testutil::write_file(dir_ / "empty.txt", "");

  const outcome off = run_voxfill(dir_, "No\nNo\n" + excluded + "\nempty.txt\n");
  EXPECT_EQ(off.out, dialogue("No ", "No ", false, false) + prompt(excluded) + " " + excluded + "\n file opened\n " +
                         excluded + " nf, nt= 1 0 *** empty file\n" + prompt("empty.txt") +
                         " empty.txt\n file opened\n empty.txt nf, nt= 2 0 *** empty file\n" +
                         prompt("empty.txt") + " *** file does not exist, ignored\n" + totals(2, 0, 0, 0) +
                         termination);
  EXPECT_EQ(off.status, 0);

  const outcome on = run_voxfill(dir_, "No\nYes\n" + excluded + "\nempty.txt\n");
  EXPECT_EQ(on.out, dialogue("No ", "Yes", false, true) + prompt(excluded) + " *** anomalie magfield on this file, ignored\n" +
                        prompt("empty.txt") + " empty.txt\n file opened\n empty.txt nf, nt= 1 0 *** empty file\n" +
                        prompt("empty.txt") + " *** file does not exist, ignored\n" + totals(1, 0, 0, 0) +
                        termination);
  EXPECT_EQ(on.err, normal_stop);
  EXPECT_EQ(on.status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "grid_B"));
  EXPECT_FALSE(fs::exists(dir_ / "grid_B_mIGRF"));
}

TEST_F(VoxfillRun, StandardOutputThatCannotBeWrittenIsNoNormalEnd) {
  testutil::write_file(dir_ / "stdin.txt", "No\nNo\n");
  const std::string cmd = "cd '" + dir_.string() + "' && '" + VOXFILL_EXE + "' < stdin.txt > /dev/full 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 2);
  EXPECT_EQ(testutil::read_file(dir_ / "stderr.txt"),
            "cannot write standard output: No space left on device\n" + normal_stop);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(VoxfillRun, GridsThatDoNotFitInMemoryEndTheRun) {
  // Cells are reserved a block (8^3 cells, 48 KiB) at a time where records
  // land: a record at the centre of every block of the cube within 25 Earth
  // radii needs more than the 250 MB the process may take (it starts in
  // less than 150 MB), and the run ends naming the block it could not get.
  std::string lines;
  for (int i = 0; i < 20 * 20 * 20; ++i) {
    const float x = -19.0f + 2.0f * static_cast<float>(i % 20), y = -19.0f + 2.0f * static_cast<float>(i / 20 % 20),
                z = -19.0f + 2.0f * static_cast<float>(i / 400);
    if (x * x + y * y + z * z > 24.0f * 24.0f) continue;
    lines += record_line("2004-09-01T00:00:00.000Z", 1.0f, 2.0f, 3.0f, x * re_km, y * re_km, z * re_km) + "\n";
  }
  testutil::write_file(dir_ / "spread.txt", lines);
  const outcome o = run_voxfill(dir_, "No\nNo\nspread.txt\n", "ulimit -v 250000; ");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("Error allocating 49152 bytes"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("grid creation"), std::string::npos);
}
#endif

// Checks a grid file line by line: the header, the given lines at their
// places (line numbers from 1 after the header), the empty line everywhere
// else.
void check_grid(const fs::path& path, const std::vector<std::pair<long, std::string>>& filled, long n = 160) {
  const std::string nn = std::to_string(n);
  const std::string header = "     " + nn + "      " + nn + "      " + nn + " 4\n";
  const std::string empty = "  0.10000E+31  0.10000E+31  0.10000E+31  0.10000E+31       0\n";
  const long lines = n * n * n;
  ASSERT_EQ(fs::file_size(path), header.size() + static_cast<std::size_t>(lines) * empty.size()) << path;
  std::ifstream in(path, std::ios::binary);
  std::string got(header.size(), '\0');
  in.read(got.data(), static_cast<std::streamsize>(got.size()));
  EXPECT_EQ(got, header);
  const long chunk = 65536;
  std::vector<char> buf(static_cast<std::size_t>(chunk) * empty.size());
  long bad = 0, seen_filled = 0;
  for (long first = 1; first <= lines; first += chunk) {
    const long n = std::min(chunk, lines - first + 1);
    in.read(buf.data(), static_cast<std::streamsize>(n * static_cast<long>(empty.size())));
    ASSERT_TRUE(in) << path;
    for (long l = 0; l < n; ++l) {
      const char* p = buf.data() + l * static_cast<long>(empty.size());
      const long number = first + l;
      const std::string* want = &empty;
      for (const auto& f : filled) {
        if (f.first == number) want = &f.second;
      }
      if (want != &empty) ++seen_filled;
      if (std::memcmp(p, want->data(), want->size()) != 0) {
        if (++bad <= 3) ADD_FAILURE() << path << " line " << number << ": " << std::string(p, empty.size());
      }
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(seen_filled, static_cast<long>(filled.size()));
}

// Line of cell (i, j, k) in a grid file of n cells per axis: x outermost, z innermost.
long line_of(long i, long j, long k, long n = 160) { return ((i - 1) * n + (j - 1)) * n + k; }

TEST_F(VoxfillRun, FullRunTranscriptAndGrids) {
  // Near the June 2005 solstice at 17 UT the dipole tilt is about +33.7
  // degrees: tilt class 8 (p30). Along X the GSE and GSM frames agree, so a
  // position (x, 0, 0) and a field (b, 0, 0) keep their values.
  // 5.1 Re: cell 101 = floor((5.1 + 20) / 0.25) + 1; y = z = 0: cell 81.
  // -8.1 Re: cell 48.
  const char* t0 = "2005-06-21T17:00:00.000Z";
  const char* t1 = "2005-06-21T17:00:04.000Z";
  testutil::write_file(dir_ / "a.txt", record_line(t0, 10, 0, 0, 5.1f * re_km, 0, 0) + "\n" +
                                           record_line(t1, 0, 0, 0, 40 * re_km, 0, 0) + "\n" +  // beyond 25 Re
                                           record_line(t1, -10, 0, 0, 5.1f * re_km, 0, 0) + "\n" +
                                           record_line(t1, 7, 0, 0, -8.1f * re_km, 0, 0) + "\n" +
                                           record_line(t1, 7, 0, 0, 1.0f * re_km, 0, 0).replace(60, 2, "?!") +
                                           "\n" + record_line(t1, 7, 0, 0, -8.1f * re_km, 0, 0) + "\n");
  testutil::write_file(dir_ / "blank.txt", std::string(112, ' ') + "\n");
  testutil::write_file(dir_ / "feb30.txt", record_line("2023-02-30T12:00:00.000Z", 1, 0, 0, 5 * re_km, 0, 0) + "\n");
  fs::create_directory(dir_ / "sub");
  // A grid file left by an earlier run, longer than the new one.
  fs::create_directory(dir_ / "grid_B");
  const fs::path old_file = dir_ / "grid_B/grid_Bxyz_160160160_p30_AKp.dat";
  testutil::write_file(old_file, "earlier run\n");
  fs::resize_file(old_file, 300000000);

  const outcome o = run_voxfill(dir_, "No\nNo\na.txt\nnew.txt\nsub\nblank.txt\nfeb30.txt\n");
  const std::string trace = "  idta,Kp,kp4= 8 0 1\n";
  std::string expected = dialogue("No ", "No ", false, false) + prompt("a.txt") + " a.txt\n file opened\n" +
                         " record # 1 igx,igy,igz= 101 81 81" + trace +
                         " record # 2 igx,igy,igz= 101 81 81" + trace +
                         " record # 3 igx,igy,igz= 48 81 81" + trace +
                         " iosta2= 2\n record # 3 cannot be read\n a.txt nf, nt= 1 3\n" + prompt("new.txt") +
                         " new.txt\n *** file cannot be openned, ignored\n" + prompt("sub") +
                         " sub\n *** file cannot be openned, ignored\n" + prompt("blank.txt") +
                         " blank.txt\n file opened\n iosta2= 5\n record # 0 cannot be read\n"
                         " blank.txt nf, nt= 2 0 *** empty file\n" +
                         prompt("feb30.txt") +
                         " feb30.txt\n file opened\n iosta2= 7\n record # 0 cannot be read\n"
                         " feb30.txt nf, nt= 3 0 *** empty file\n" +
                         prompt("feb30.txt") + " *** file does not exist, ignored\n" + totals(3, 3, 3, 0);
  const char* const tags[] = {"m40", "m30", "m20", "m10", "p00", "p10", "p20", "p30", "p40"};
  std::set<std::string> names;
  for (int idta = 1; idta <= 9; ++idta) {
    const std::string name = std::string("grid_Bxyz_160160160_") + tags[idta - 1] + "_AKp.dat";
    names.insert(name);
    expected += " ---------------------\n idta,cdta,kp4= " + std::to_string(idta) + " " + tags[idta - 1] +
                " 1\n grid_B/" + name + "\n grid dimension      b : 160 160 160\n";
  }
  expected += termination;
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, normal_stop);
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "new.txt")) << "a name that names no file is never created";

  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(dir_ / "grid_B")) found.insert(e.path().filename().string());
  names.insert("run_complete.txt");  // the summary, written last
  EXPECT_EQ(found, names);
  const std::string summary = testutil::read_file(dir_ / "grid_B/run_complete.txt");
  // Four records read before the unreadable one, three of them within 25 Earth radii and binned.
  for (const char* line : {"\nfiles_read = 3\n", "\nrecords_read = 4\n", "\nrecords_in_radial_range = 3\n",
                           "\nrecords_unreadable = 3\n", "\nrecords_binned = 3\n", "\ngrid_files = 9\n"})
    EXPECT_NE(summary.find(line), std::string::npos) << line << summary;

  // The same files as options, into a netCDF file: the grids the dialogue
  // wrote, cell by cell. This is the one run of the tests that writes text
  // grids (2.25 GB); the others check cells through netCDF.
  const outcome flags = run_voxfill(dir_, "", "", "--format netcdf a.txt blank.txt feb30.txt");
  EXPECT_EQ(flags.status, 0) << flags.err;
  EXPECT_EQ(flags.err, normal_stop);
  EXPECT_NE(flags.out.find(totals(3, 3, 3, 0)), std::string::npos) << flags.out;
  testutil::netcdf_file nc(dir_ / "grid_B.nc");
  ASSERT_TRUE(nc.ok());
  std::uint64_t samples = 0;
  for (int idta = 1; idta <= 9; ++idta) {
    const fs::path path = dir_ / "grid_B" / (std::string("grid_Bxyz_160160160_") + tags[idta - 1] + "_AKp.dat");
    testutil::expect_class_matches_text(nc, 0, static_cast<std::size_t>(idta - 1), path, samples);
    if (idta == 8) {
      check_grid(path, {{line_of(101, 81, 81), "  0.00000E+00  0.00000E+00  0.00000E+00  0.10000E+02       2\n"},
                        {line_of(48, 81, 81), "  0.70000E+01  0.00000E+00  0.00000E+00  0.70000E+01       1\n"}});
    } else {
      check_grid(path, {});
    }
    fs::remove(path);
  }
  EXPECT_EQ(samples, 3u);
}

// Kp class of the Kp file's entry for a date and UT hour: the notation of
// the first data line of that date whose hour is within one of it, coded
// 1 ("0o") to 28 ("9o"), four codes per class and the last class open-ended.
int kp_class_from_file(const std::string& date, int hour) {
  const std::string notations[] = {"0o", "0+", "1-", "1o", "1+", "2-", "2o", "2+", "3-", "3o",
                                   "3+", "4-", "4o", "4+", "5-", "5o", "5+", "6-", "6o", "6+",
                                   "7-", "7o", "7+", "8-", "8o", "8+", "9-", "9o"};
  std::ifstream in(fs::path(VOXFILL_DATA_DIR) / kp_file);
  std::string line;
  for (int i = 0; i < 37; ++i) std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.compare(0, 10, date) != 0 || std::abs(std::stoi(line.substr(11, 2)) - hour) > 1) continue;
    for (int code = 1; code <= 28; ++code)
      if (line.compare(28, 2, notations[code - 1]) == 0) return std::min(code / 4 + 1, 5);
  }
  ADD_FAILURE() << "no Kp entry for " << date << " " << hour;
  return 0;
}

TEST_F(VoxfillRun, KpClassesBinEachRecordInItsClass) {
  // Solstice instants with known tilt classes: June 17 UT +33.7 degrees
  // (class 8, p30), December 05 UT -33.6 (class 2, m30). On the 120-cell
  // cube of 0.3 Earth radii over +-18, 5.25 Re is cell 78, -8.25 Re cell 33,
  // and 0 is cell 60 (18 / 0.3 comes out just below 60 in single precision).
  // Fields along X keep their values in GSM. CR LF line ends, as written on
  // Windows, in the measurement file and the name list.
  fs::copy_file(fs::path(VOXFILL_DATA_DIR) / kp_file, dir_ / kp_file);
  testutil::write_file(dir_ / "a.txt", record_line("2005-06-21T17:00:00.000Z", 5, 0, 0, 5.25f * re_km, 0, 0) + "\r\n" +
                                           record_line("2005-12-21T05:00:00.000Z", 7, 0, 0, -8.25f * re_km, 0, 0) +
                                           "\r\n");
  const int june_kp4 = kp_class_from_file("2005-06-21", 17), december_kp4 = kp_class_from_file("2005-12-21", 5);
  ASSERT_NE(june_kp4, december_kp4);  // two different Kp files

  const outcome o = run_voxfill(dir_, "a.txt\r\n", "", "--kp --format netcdf --files-from -");
  EXPECT_EQ(o.err, normal_stop);
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find(totals(1, 2, 0, 0)), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" record # 1 igx,igy,igz= 78 60 60  idta,Kp,kp4= 8 "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" record # 2 igx,igy,igz= 33 60 60  idta,Kp,kp4= 2 "), std::string::npos) << o.out;

  testutil::netcdf_file nc(dir_ / "grid_B_Kp.nc");
  ASSERT_TRUE(nc.ok());
  testutil::expect_run_layout(nc, 5, 120, 120, 120);
  // Each record alone in its cell of its class (Kp, tilt), and nowhere else.
  const std::size_t cells = 5 * 9 * 120 * 120 * 120;
  std::vector<std::uint32_t> n(cells, 0xdeadbeefu);
  ASSERT_EQ(nc_get_var_uint(nc.id(), nc.var("n_samples"), n.data()), NC_NOERR);
  const auto at = [](int kp4, int idta, int i, int j, int k) {
    return ((((static_cast<std::size_t>(kp4) - 1) * 9 + (idta - 1)) * 120 + (i - 1)) * 120 + (j - 1)) * 120 + (k - 1);
  };
  const std::size_t june = at(june_kp4, 8, 78, 60, 60), december = at(december_kp4, 2, 33, 60, 60);
  std::uint64_t total = 0;
  for (const std::uint32_t c : n) total += c;
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(n[june], 1u);
  EXPECT_EQ(n[december], 1u);
  const struct {
    std::size_t cell;
    float bx;
  } filled[] = {{june, 5.0f}, {december, 7.0f}};
  for (const auto& f : filled) {
    float bx = 0, b_abs = 0;
    const std::size_t index[5] = {f.cell / (9 * 120 * 120 * 120), f.cell / (120 * 120 * 120) % 9,
                                  f.cell / (120 * 120) % 120, f.cell / 120 % 120, f.cell % 120};
    ASSERT_EQ(nc_get_var1_float(nc.id(), nc.var("bx"), index, &bx), NC_NOERR);
    ASSERT_EQ(nc_get_var1_float(nc.id(), nc.var("b_abs"), index, &b_abs), NC_NOERR);
    EXPECT_EQ(bx, f.bx);
    EXPECT_EQ(b_abs, f.bx);
  }
  EXPECT_FALSE(fs::exists(dir_ / "grid_B_Kp")) << "no text grids unless asked";
}

// Starts voxfill in `dir` with `args`, standard input from `in` (opened in
// the child: a FIFO blocks it until a writer comes), standard output on
// descriptor out_fd and standard error in err.txt; every signal at its
// default, as a shell leaves them to a command in the foreground.
pid_t start_voxfill(const fs::path& dir, const std::vector<std::string>& args, const fs::path& in, int out_fd) {
  std::vector<std::string> words{VOXFILL_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir_s = dir.string(), in_s = in.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM}) std::signal(sig, SIG_DFL);
    // SIGQUIT would dump a core into the test's directory.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int in_fd = ::open(in_s.c_str(), O_RDONLY);
    const int err_fd = ::open((dir_s + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (::chdir(dir_s.c_str()) != 0 || in_fd < 0 || err_fd < 0) ::_exit(99);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  return pid;
}

TEST_F(VoxfillRun, ALogReaderThatWentAwayCostsTheLogNotTheGrids) {
  // voxfill ... | head: the reader has gone when the log is written. The
  // run goes on to its grids and ends with status 2 and the reason; the
  // command line's netCDF file stands for the grids (one small file).
  testutil::write_file(dir_ / "a.txt",
                       record_line("2005-06-21T17:00:00.000Z", 10, 0, 0, 5.1f * re_km, 0, 0) + "\n");
  testutil::write_file(dir_ / "answers.txt", "No\nNo\n");
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* written;  // "": nothing (the dialogue's text grids, 2 GB, are not made here)
  } const cases[] = {
      {{}, "answers.txt", ""},
      {{"--format", "netcdf", "a.txt"}, "/dev/null", "grid_B.nc"},
      {{"-q", "--format=netcdf", "--files-from", "-"}, "names.txt", "grid_B.nc"},
  };
  testutil::write_file(dir_ / "names.txt", "a.txt\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("dialogue") : c.args[0] + " " + c.args[1]);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid = start_voxfill(dir_, c.args, dir_ / c.input, fds[1]);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(testutil::read_file(dir_ / "err.txt"), "cannot write standard output: Broken pipe\n" + normal_stop);
    if (*c.written) {
      EXPECT_EQ(testutil::read_file(dir_ / c.written).substr(1, 3), "HDF");
      fs::remove(dir_ / c.written);
    }
  }
}

// Waits until the process, reading standard input from a FIFO whose writer
// is `fifo_fd`, has taken everything written and is asleep (waiting for
// more); false after ten seconds.
bool waits_for_input(pid_t pid, int fifo_fd) {
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
  int asleep = 0;
  for (int i = 0; i < 1000 && asleep < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int unread = 0;
    if (::ioctl(fifo_fd, FIONREAD, &unread) != 0) return false;
    const std::string stat = testutil::read_file(stat_path);
    const std::size_t paren = stat.rfind(") ");
    const bool sleeping = paren != std::string::npos && stat.compare(paren + 2, 1, "S") == 0;
    asleep = unread == 0 && sleeping ? asleep + 1 : 0;
  }
  return asleep >= 5;
}

TEST_F(VoxfillRun, AnInterruptedRunKeepsItsLogUpToTheSignal) {
  // The dialogue waits for the next name on a FIFO that stays open; the
  // log, in a file, is still in the program's buffer when the signal comes.
  testutil::write_file(dir_ / "empty.txt", "");
  ASSERT_EQ(::mkfifo((dir_ / "names").c_str(), 0600), 0);
  const std::string printed = dialogue("No ", "No ", false, false) + prompt("empty.txt") +
                              " empty.txt\n file opened\n empty.txt nf, nt= 1 0 *** empty file\n " + dashes72 +
                              "\n path of file to read ? (ex: FGMPOS.dat)\n";
  // A closed terminal (HUP), the quit key (QUIT) and a timer around the
  // program (ALRM, as `timeout -s ALRM` sends) end it as TERM and INT do.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM}) {
    SCOPED_TRACE(sig);
    const int out_fd = ::open((dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(out_fd, 0);
    const pid_t pid = start_voxfill(dir_, {}, dir_ / "names", out_fd);
    ::close(out_fd);
    const int names = ::open((dir_ / "names").c_str(), O_WRONLY);
    ASSERT_GE(names, 0);
    const std::string input = "No\nNo\nempty.txt\n";
    ASSERT_EQ(::write(names, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    const bool waiting = waits_for_input(pid, names);
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(names);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(testutil::read_file(dir_ / "out.txt"), printed);
  }
}

}  // namespace

namespace {

TEST_F(VoxfillRun, ALineBufferedLogReachesItsReaderLineByLine) {
  // Scripts that time a run's stages read its log through a pipe made line
  // buffered (stdbuf -oL): the first question must reach them while the
  // program still waits for its answer, not at its end.
  if (std::system("stdbuf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no stdbuf";
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const std::string dir = dir_.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    // stdbuf preloads its library ahead of a sanitizer build's runtime,
    // which that runtime would refuse.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::execlp("stdbuf", "stdbuf", "-oL", VOXFILL_EXE, static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  pollfd p{from_child[0], POLLIN, 0};
  const int ready = ::poll(&p, 1, 20000);
  std::string first(256, '\0');
  const ssize_t n = ready > 0 ? ::read(from_child[0], first.data(), first.size()) : 0;
  first.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // The answers, then the end of input: the run ends.
  const std::string answers = "No\nNo\n";
  EXPECT_EQ(::write(to_child[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(to_child[1]);
  std::string rest(4096, '\0');
  while (::read(from_child[0], rest.data(), rest.size()) > 0) {
  }
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_GT(ready, 0) << "nothing written while the program waited for its first answer";
  EXPECT_TRUE(first.starts_with(" Kp_on ?(Yes or No)")) << first;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
