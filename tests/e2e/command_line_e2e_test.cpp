// The program's command line end to end: inputs refused before the run,
// --keep-going, the help and version, name lists, -q, and the netCDF file
// of a run. No test here writes text grids (nine files of 250 MB).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/netcdf_grid.h"
#include "common/record_line.h"
#include "common/testutil.h"
#include "voxfill/command_line.h"

namespace {

namespace fs = std::filesystem;
using testutil::record_line;

struct outcome {
  std::string out, err;
  int status = -1;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

constexpr float re_km = 6372.2f;
const std::string dashes72(72, '-');
const std::string termination = " " + dashes72 + "\n voxfill.exe  : NORMAL TERMINATION\n";
const std::string normal_stop = "STOP voxfill.exe  : NORMAL TERMINATION\n";
const std::string short_usage = "Usage: voxfill [OPTIONS] [FILE...]\nTry 'voxfill --help' for more information.\n";

std::string totals(int nf, int ntot, int nerrr, int nerrd) {
  return " nb read files = " + std::to_string(nf) + "\n nb all records= " + std::to_string(ntot) +
         "\n nb errors Read= " + std::to_string(nerrr) + "\n nb errors Dip = " + std::to_string(nerrd) +
         "\n\n grid creation, wait...\n";
}

// The lines of a transcript that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

class CommandLineRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::temp_dir("cli");
    io_ = testutil::temp_dir("cli_io");
    // June solstice at 17 UT: dipole tilt about +33.7 degrees (class 8,
    // p30); December solstice at 05 UT: about -33.6 (class 2, m30). Three
    // records share a cell, so its means are sums divided by 3 in float32.
    // The earliest record is beyond 25 Earth radii: read, not counted.
    testutil::write_file(dir_ / "a.txt",
                         record_line("2005-06-21T17:00:00.000Z", 10.0f, 1.0f, -2.0f, 5.1f * re_km, 0.2f * re_km, 0) +
                             "\n" +
                             record_line("2005-06-21T17:00:04.000Z", -3.3f, 0.7f, 1.1f, 5.1f * re_km, 0.2f * re_km, 0) +
                             "\n" +
                             record_line("2005-06-21T17:00:08.000Z", 2.2f, 1.9f, -0.4f, 5.1f * re_km, 0.2f * re_km, 0) +
                             "\n" + record_line("2005-12-21T05:00:00.000Z", 7.0f, 0, 0, -8.1f * re_km, 0, 0) + "\n" +
                             record_line("2005-03-01T00:00:00.000Z", 1.0f, 1.0f, 1.0f, 40.0f * re_km, 0, 0) + "\n");
    // The latest record, then one that cannot be read (it ends the file).
    testutil::write_file(dir_ / "b.txt",
                         record_line("2005-12-21T05:00:10.000Z", 1.5f, -2.5f, 3.5f, -8.1f * re_km, 0, 0) + "\n" +
                             record_line("2005-12-21T05:01:00.000Z", 12.0f, 3.0f, 4.0f, 3.0f * re_km, -4.0f * re_km,
                                         2.0f * re_km) +
                             "\n" + record_line("2005-12-21T05:02:00.000Z", 1, 1, 1, 5 * re_km, 0, 0).replace(60, 2, "?!") +
                             "\n");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(io_);
  }

  // Runs the program in `where` (default: the test's directory) with the
  // arguments and standard input given, after the shell commands `setup`
  // (a limit); its standard streams go to files outside that directory.
  outcome run(const std::vector<std::string>& args, const std::string& input = "", const fs::path& where = {},
              const std::string& setup = "") {
    testutil::write_file(io_ / "stdin.txt", input);
    // A run that waited for ever (on a FIFO) fails instead of hanging.
    std::string cmd = "cd " + quoted((where.empty() ? dir_ : where).string()) + " && " + setup + "timeout 120 " +
                      quoted(VOXFILL_EXE);
    for (const std::string& a : args) {
      cmd += ' ';
      cmd += quoted(a);
    }
    cmd += " < " + quoted((io_ / "stdin.txt").string()) + " > " + quoted((io_ / "stdout.txt").string()) + " 2> " +
           quoted((io_ / "stderr.txt").string());
    const int rc = std::system(cmd.c_str());
    outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = testutil::read_file(io_ / "stdout.txt");
    o.err = testutil::read_file(io_ / "stderr.txt");
    return o;
  }

  // Every name under the test's directory.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) names.insert(fs::relative(e.path(), dir_).string());
    return names;
  }

  fs::path dir_, io_;
};

struct bad_input {
  const char* name;
  const char* why;
};

// The inputs that cannot be opened, made in `dir`. A file without read
// permission is one only where permissions hold (not for root).
std::vector<bad_input> make_bad_inputs(const fs::path& dir) {
  std::vector<bad_input> bad = {{"missing.txt", "No such file or directory"},
                                {"sub", "Is a directory"},
                                {"fifo", "not a regular file (a FIFO or a device)"}};
  fs::create_directory(dir / "sub");
  EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  if (::geteuid() != 0) {
    testutil::write_file(dir / "locked.txt", record_line("2005-06-21T17:00:00.000Z", 1, 0, 0, 5 * re_km, 0, 0) + "\n");
    fs::permissions(dir / "locked.txt", fs::perms::none);
    bad.push_back({"locked.txt", "Permission denied"});
  }
  return bad;
}

TEST_F(CommandLineRun, InputsThatCannotBeOpenedRefuseTheRun) {
  const std::vector<bad_input> bad = make_bad_inputs(dir_);
  const std::set<std::string> before = listing();
  for (const bad_input& b : bad) {
    const outcome o = run({"--format", "both", "a.txt", b.name, "b.txt"});
    EXPECT_EQ(o.status, 2) << b.name;
    EXPECT_EQ(o.err, std::string("voxfill: cannot open ") + b.name + ": " + b.why + "\n");
    EXPECT_EQ(o.out, "") << b.name;
    // Nothing written, nothing created (not even the missing name).
    EXPECT_EQ(listing(), before) << b.name;
  }
}

TEST_F(CommandLineRun, KeepGoingReportsAndSkipsThem) {
  const std::vector<bad_input> bad = make_bad_inputs(dir_);
  std::vector<std::string> args = {"--keep-going", "--format", "netcdf", "a.txt"};
  std::string err, skipped;
  for (const bad_input& b : bad) {
    args.push_back(b.name);
    err += std::string("voxfill: cannot open ") + b.name + ": " + b.why + "\n";
    skipped += " " + dashes72 + "\n reading file: " + b.name + "\n " + b.name + "\n *** file cannot be openned, ignored\n";
  }
  args.push_back("b.txt");
  const outcome o = run(args);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, err + normal_stop);
  EXPECT_NE(o.out.find(" a.txt nf, nt= 1 4\n" + skipped + " " + dashes72 + "\n reading file: b.txt\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(totals(2, 6, 1, 0) + " grid_B.nc\n"), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with(termination));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "grid_B.nc"));
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
}

TEST_F(CommandLineRun, AKpFileThatCannotBeOpenedRefusesTheRun) {
  fs::create_directory(dir_ / "kp");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } const cases[] = {
      {{"--kp", "a.txt"}, std::string("cannot open Kp file ") + voxfill::default_kp_file + ": No such file or directory"},
      {{"--kp-file", "kp/none.dat", "--kp", "a.txt"}, "cannot open Kp file kp/none.dat: No such file or directory"},
      {{"--kp", "--kp-file=kp", "a.txt"}, "cannot open Kp file kp: Is a directory"},
  };
  const std::set<std::string> before = listing();
  for (const Case& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.err, "voxfill: " + c.message + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(listing(), before) << c.message;
  }
}

TEST_F(CommandLineRun, AKpFileThatCannotServeTheRunIsRefusedBeforeIt) {
  std::string header;
  for (int i = 0; i < 37; ++i) header += "# header line\n";
  testutil::write_file(dir_ / "short.dat", "# header line\n2005-06-21T16:30:00.000Z    3+   18\n");
  testutil::write_file(dir_ / "mykp.dat", header + "2005-06-21T16:30:00.000Z    3+   18\n2005-06-21Tx9:30:00.000Z    4o   27\n");
  testutil::write_file(dir_ / "blank.dat", header + "2005-06-21T16:30:00.000Z         18\n");
  // A measurement file longer than a Kp file's header.
  std::string records;
  for (int i = 0; i < 40; ++i) records += record_line("2005-06-21T17:00:00.000Z", 1, 2, 3, 5 * re_km, 0, 0) + "\n";
  testutil::write_file(dir_ / "long.txt", records);
  struct Case {
    const char* file;
    std::string why;
  } const cases[] = {
      {"short.dat", "end of file within its 37 header lines"},
      // Named as given, not as the default Kp file.
      {"mykp.dat", "entry 2 \"2005-06-21Tx9\": the hour in columns 12-13 is not an integer"},
      {"blank.dat", "none of its 1 data lines holds a Kp value (0o to 9o in columns 29-30)"},
      {"a.txt", "a measurement file (line 1 is a measurement record), not a Kp history"},
      {"long.txt", "a measurement file (line 1 is a measurement record), not a Kp history"},
  };
  const std::set<std::string> before = listing();
  for (const Case& c : cases) {
    const outcome o = run({"--kp", "--kp-file", c.file, "a.txt"});
    EXPECT_EQ(o.status, 2) << c.file;
    EXPECT_EQ(o.err, "voxfill: Kp file " + std::string(c.file) + ": " + c.why + "\n");
    EXPECT_EQ(o.out, "") << c.file;
    EXPECT_EQ(listing(), before) << c.file;
  }
}

TEST_F(CommandLineRun, EveryInputIsCheckedAndEachProblemSaidOnce) {
  testutil::write_file(dir_ / "good.txt", "not a directory\n");
  testutil::write_file(dir_ / "bz.txt", "2005-06-21T17:00Z 1.5\n2005-06-21T16:00Z 2.5\n");
  const std::set<std::string> before = listing();
  // One run with a problem in each input: all of them are said, in the
  // order of the checks, and nothing is read or written.
  const outcome all = run({"--kp", "--kp-file", "b.txt", "-o", "good.txt", "--class-by", "bz=bz.txt:1:0,5",
                           "--class-by", "pd=none.txt:1:0,5", "a.txt", "missing.txt"});
  EXPECT_EQ(all.status, 2);
  EXPECT_EQ(all.err,
            "voxfill: cannot use output directory good.txt: Not a directory\n"
            "voxfill: Kp file b.txt: a measurement file (line 1 is a measurement record), not a Kp history\n"
            "voxfill: driver file bz.txt, line 2: time 2005-06-21T16:00Z is earlier than that of line 1: samples "
            "must be in time order\n"
            "voxfill: cannot open driver file none.txt: No such file or directory\n"
            "voxfill: cannot open missing.txt: No such file or directory\n");
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(listing(), before);
  // An output directory that is not one: one line that says so.
  for (const char* dir : {"good.txt", "nodir"}) {
    const outcome o = run({"-o", dir, "a.txt"});
    EXPECT_EQ(o.status, 2) << dir;
    EXPECT_EQ(o.err, "voxfill: cannot use output directory " + std::string(dir) + ": " +
                         (fs::exists(dir_ / dir) ? "Not a directory" : "No such file or directory") + "\n");
    EXPECT_EQ(o.out, "") << dir;
  }
  EXPECT_EQ(listing(), before);
}

TEST_F(CommandLineRun, AnErrorDuringTheRunReadsAsOneBeforeIt) {
  // The text grids' directory taken by a file is met when the outputs are
  // written, after the records are read.
  testutil::write_file(dir_ / "grid_B", "a file in the way\n");
  const outcome o = run({"-q", "--format", "both", "a.txt"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.out.find(" nb all records= 4\n"), std::string::npos) << o.out;
  ASSERT_FALSE(o.err.empty());
  for (const std::string& line : lines_starting(o.err, "")) EXPECT_TRUE(line.starts_with("voxfill: ")) << o.err;
  EXPECT_NE(o.err.find("grid_B"), std::string::npos) << o.err;
  EXPECT_TRUE(o.err.ends_with("\n"));
}

TEST_F(CommandLineRun, ShortOptionsTakeAnAttachedValue) {
  fs::create_directory(dir_ / "out");
  const outcome attached = run({"-q", "-j4", "-oout", "a.txt"});
  EXPECT_EQ(attached.status, 0) << attached.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "grid_B.nc"));
  EXPECT_FALSE(fs::exists(dir_ / "grid_B.nc"));
  const outcome apart = run({"-q", "-j", "4", "-o", "out", "a.txt"});
  EXPECT_EQ(apart.status, 0) << apart.err;
  EXPECT_EQ(attached.out, apart.out);
  EXPECT_EQ(attached.err, apart.err);
}

TEST_F(CommandLineRun, ANameListIsReadWhole) {
  // A name with a NUL byte would open the file named by its first part.
  testutil::write_file(io_ / "nul.txt", std::string("a.txt\nb.txt") + '\0' + "x\n");
  const std::set<std::string> before = listing();
  const outcome nul = run({"--files-from", (io_ / "nul.txt").string()});
  EXPECT_EQ(nul.status, 2);
  EXPECT_EQ(nul.err, "voxfill: --files-from " + (io_ / "nul.txt").string() + ", line 2: a name holding a NUL byte\n");
  EXPECT_EQ(nul.out, "");
  const outcome piped = run({"--files-from", "-"}, std::string("\na.txt") + '\0' + "\n");
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err, "voxfill: --files-from standard input, line 2: a name holding a NUL byte\n");
  EXPECT_EQ(listing(), before);

  // A name longer than 255 characters works from a list as it does as an
  // argument.
  const fs::path deep = fs::path(std::string(120, 'd')) / std::string(120, 'e') / std::string(40, 'f');
  fs::create_directories(dir_ / deep);
  fs::copy_file(dir_ / "a.txt", dir_ / deep / "a.txt");
  const std::string name = (deep / "a.txt").string();
  ASSERT_GT(name.size(), 255u);
  testutil::write_file(io_ / "long.txt", name + "\n");
  const outcome listed = run({"--files-from", (io_ / "long.txt").string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  fs::remove(dir_ / "grid_B.nc");
  const outcome given = run({name});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(listed.out, given.out);
  EXPECT_NE(listed.out.find(" reading file: " + name + "\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(totals(1, 4, 0, 0)), std::string::npos) << listed.out;
}

TEST_F(CommandLineRun, ACommandLineRefusedIsOneLineAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } const cases[] = {
      {{"--bogus", "a.txt"}, "unknown option '--bogus'"},
      {{"a.txt", "-x"}, "unknown option '-x'"},
      {{"--format", "xml", "a.txt"}, "bad value for --format: 'xml' (text, netcdf or both)"},
      {{"-j", "0", "a.txt"}, "bad value for --workers: '0' (a number of threads, 1 to 1024)"},
      {{"-j0", "a.txt"}, "bad value for --workers: '0' (a number of threads, 1 to 1024)"},
      // An empty directory name (an unset variable) is not the working directory.
      {{"-o", "", "a.txt"}, "bad value for --output-dir: '' (an existing directory)"},
      {{"--output-dir=", "a.txt"}, "bad value for --output-dir: '' (an existing directory)"},
      {{"a.txt", "--kp-file"}, "option --kp-file needs a value"},
      {{"-q"}, "no measurement files given (FILE... or --files-from LIST)"},
  };
  const std::set<std::string> before = listing();
  for (const Case& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.err, "voxfill: " + c.message + "\n" + short_usage);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(listing(), before);
}

TEST_F(CommandLineRun, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    const outcome o = run({help});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, voxfill::usage_text());
    EXPECT_EQ(o.err, "");
  }
  // Every option, each with a default stated.
  const std::string help = voxfill::usage_text();
  for (const char* option : {"--kp", "--no-kp", "--igrf", "--no-igrf", "--kp-file", "-o,", "--output-dir",
                             "--files-from", "--format", "--keep-going", "-j,", "--workers", "-q,", "--quiet",
                             "-h,", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;

  const outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("voxfill ") + VOXFILL_PROJECT_VERSION + "\n");
  EXPECT_EQ(v.err, "");
}

TEST_F(CommandLineRun, NamesFromAListAndFromStandardInput) {
  testutil::write_file(dir_ / "c.txt", "");
  // Blank lines are skipped, trailing blanks dropped; the list comes after
  // the FILE arguments.
  testutil::write_file(io_ / "list.txt", "b.txt\n\n   \na.txt   \n");
  const outcome listed = run({"--format", "netcdf", "c.txt", "--files-from", (io_ / "list.txt").string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(lines_starting(listed.out, " reading file: "),
            (std::vector<std::string>{" reading file: c.txt", " reading file: b.txt", " reading file: a.txt"}));
  EXPECT_NE(listed.out.find(totals(3, 6, 1, 0)), std::string::npos) << listed.out;

  const outcome piped = run({"--format=netcdf", "--files-from=-"}, "a.txt\nc.txt\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(lines_starting(piped.out, " reading file: "),
            (std::vector<std::string>{" reading file: a.txt", " reading file: c.txt"}));
  EXPECT_NE(piped.out.find(totals(2, 4, 0, 0)), std::string::npos) << piped.out;

  // A list that cannot be read, and a listed name that cannot be opened,
  // refuse the run like a name given as an argument.
  const outcome no_list = run({"--files-from", "nolist.txt"});
  EXPECT_EQ(no_list.status, 2);
  EXPECT_EQ(no_list.err, "voxfill: cannot open nolist.txt: No such file or directory\n");
  const outcome bad_name = run({"--files-from", "-"}, "a.txt\nmissing.txt\n");
  EXPECT_EQ(bad_name.status, 2);
  EXPECT_EQ(bad_name.err, "voxfill: cannot open missing.txt: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
}

TEST_F(CommandLineRun, QuietKeepsOnlyTheTotalsAndTheEnd) {
  const std::string written = " grid_B.nc\n netCDF file written, grid dimension      b : 160 160 160\n";
  const outcome o = run({"-q", "--format", "netcdf", "a.txt"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, totals(1, 4, 0, 0) + written + termination);
  EXPECT_EQ(o.err, normal_stop);
  // Without --format, the same run and the same file; no text grids.
  fs::remove(dir_ / "grid_B.nc");
  const outcome plain = run({"-q", "a.txt"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, o.out);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "grid_B.nc"));
  EXPECT_FALSE(fs::exists(dir_ / "grid_B"));
  // The same run without -q has the per-file lines.
  const outcome loud = run({"--format", "netcdf", "a.txt"});
  EXPECT_NE(loud.out.find(" reading file: a.txt\n a.txt\n file opened\n"), std::string::npos) << loud.out;
  EXPECT_TRUE(loud.out.ends_with(totals(1, 4, 0, 0) + written + termination)) << loud.out;
  // A file skipped in a quiet log is named on its line.
  const outcome skipped = run({"-q", "--keep-going", "--format", "netcdf", "missing.txt", "a.txt"});
  EXPECT_EQ(skipped.status, 1);
  EXPECT_EQ(skipped.out, " missing.txt *** file cannot be openned, ignored\n" + totals(1, 4, 0, 0) + written + termination);
}

TEST_F(CommandLineRun, TheExcludedFileIsRefusedByAnyPathToIt) {
  const std::string excluded = "FGMPOS_asc_database/2004/2004_09/C1_FGM_SPIN_20040904.txt";
  for (const char* dir : {"FGMPOS_asc_database/2004/2004_09", "xFGMPOS_asc_database/2004/2004_09"}) {
    fs::create_directories(dir_ / dir);
    testutil::write_file(dir_ / dir / "C1_FGM_SPIN_20040904.txt",
                         record_line("2004-09-04T00:00:00.000Z", 1, 2, 3, 5 * re_km, 0, 0) + "\n");
  }
  const std::vector<std::string> refused = {excluded, "./" + excluded, (dir_ / excluded).string(),
                                            "FGMPOS_asc_database//2004/./2004_09/C1_FGM_SPIN_20040904.txt"};
  std::vector<std::string> args = {"-q", "--igrf", "--format", "netcdf"};
  std::string anomalies;
  for (const std::string& name : refused) {
    args.push_back(name);
    anomalies += " " + name + ": *** anomalie magfield on this file, ignored\n";
  }
  // The same characters without a directory boundary name another file.
  args.push_back("x" + excluded);
  const outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with(anomalies + totals(1, 1, 0, 0))) << o.out;
}

TEST_F(CommandLineRun, ALibraryMessageIsLoggedOnceAndItsRepeatsCounted) {
  // Every set-up of 2025 and later warns in the coordinate library, every
  // one after 2030 in the field library too (IGRF subtraction).
  for (const int year : {2025, 2031}) {
    std::string text;
    for (int i = 0; i < (year == 2025 ? 200 : 50); ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "%d-03-01T00:%02d:%02d.000Z", year, 4 * i / 60, 4 * i % 60);
      text += record_line(time, 1.0f, 2.0f, 3.0f, 8.0f * re_km, 0.2f * re_km, 0) + "\n";
    }
    testutil::write_file(dir_ / (std::to_string(year) + ".txt"), text);
  }
  const std::string frame_2025 = " * VURARURO/cp_geo_dipole_dir: Warning! year=2025 [1900-2025] only, result for 2025";
  const std::string frame_2031 = " * VURARURO/cp_geo_dipole_dir: Warning! year=2031 [1900-2025] only, result for 2025";
  const std::string field_2031 = " **** RECALC_08 WARNS: YEAR IS OUT OF INTERVAL 1965-2030: IYEAR=2031";
  const std::string repeated = " library message shown once above, repeated ";

  const outcome serial = run({"-j", "1", "2025.txt"});
  EXPECT_EQ(serial.status, 0) << serial.err;
  EXPECT_EQ(lines_starting(serial.out, " * VURARURO/"), std::vector<std::string>{frame_2025});
  EXPECT_EQ(lines_starting(serial.out, repeated),
            std::vector<std::string>{repeated + "199 more times: " + frame_2025.substr(1)});
  // The count comes before the totals.
  EXPECT_NE(serial.out.find(repeated + "199 more times: " + frame_2025.substr(1) + "\n" + totals(1, 200, 0, 0)),
            std::string::npos)
      << serial.out;
  const outcome parallel = run({"-j", "2", "2025.txt"});
  EXPECT_EQ(parallel.out, serial.out);

  const outcome both = run({"-j", "1", "--igrf", "2025.txt", "2031.txt"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(lines_starting(both.out, " * VURARURO/"), (std::vector<std::string>{frame_2025, frame_2031}));
  EXPECT_EQ(lines_starting(both.out, " ****"), std::vector<std::string>{field_2031});
  EXPECT_EQ(lines_starting(both.out, repeated).size(), 4u) << both.out;
  // The empty lines of the field library's one warning shown, and the one
  // before the grid creation line.
  EXPECT_EQ(std::count(both.out.begin(), both.out.end(), '\n') - lines_starting(both.out, " ").size(), 4u);
  EXPECT_EQ(run({"-j", "2", "--igrf", "2025.txt", "2031.txt"}).out, both.out);
}

TEST_F(CommandLineRun, ARunThatReadsNoRecordKeepsTheEarlierOutputs) {
  const outcome good = run({"a.txt"});
  ASSERT_EQ(good.status, 0) << good.err;
  std::map<std::string, std::string> earlier;
  for (const std::string& name : listing()) {
    if (fs::is_regular_file(dir_ / name)) earlier[name] = testutil::read_file(dir_ / name);
  }
  ASSERT_TRUE(earlier.count("grid_B.nc"));

  testutil::write_file(dir_ / "bad.csv", "time,bx,by,bz,x,y,z\n2005-06-21T17:00:00Z,1,2,3,4,5,6\n");
  testutil::write_file(dir_ / "empty.txt", "");
  const std::string why = ": nothing written, earlier outputs kept\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"bad.csv"}, "voxfill: no record could be read from the 1 file given" + why},
      {{"--format", "both", "empty.txt", "bad.csv"}, "voxfill: no record could be read from the 2 files given" + why},
      {{"-q", "--keep-going", "missing.txt", "empty.txt"},
       "voxfill: cannot open missing.txt: No such file or directory\n"
       "voxfill: no record could be read from the 2 files given" + why},
  };
  for (const Case& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.err;
    EXPECT_EQ(o.err, c.err);
    // The log has the totals that tell why, and no grid creation.
    EXPECT_NE(o.out.find(" nb all records= 0\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("grid creation"), std::string::npos) << o.out;
    std::map<std::string, std::string> now;
    for (const std::string& name : listing()) {
      if (fs::is_regular_file(dir_ / name) && name != "bad.csv" && name != "empty.txt") {
        now[name] = testutil::read_file(dir_ / name);
      }
    }
    EXPECT_TRUE(now == earlier) << c.err;
  }
}

TEST_F(CommandLineRun, NetcdfFileHoldsTheRunAndItsOptions) {
  // The cells against the text grids, value by value, are checked where the
  // dialogue writes them; here the file's own account of the run.
  const outcome o = run({"a.txt", "b.txt"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(totals(2, 6, 1, 0)), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(dir_ / "grid_B")) << "netCDF is the default format";
  testutil::netcdf_file nc(dir_ / "grid_B.nc");
  ASSERT_TRUE(nc.ok());

  testutil::expect_run_layout(nc, 1, 160, 160, 160);
  EXPECT_TRUE(nc.text(nullptr, "history").ends_with(" a.txt b.txt")) << nc.text(nullptr, "history");
  EXPECT_EQ(nc.text(nullptr, "source"), std::string("voxfill ") + VOXFILL_PROJECT_VERSION);
  EXPECT_EQ(nc.text(nullptr, "kp_classes"), "no");
  EXPECT_EQ(nc.text(nullptr, "igrf_subtracted"), "no");
  // The run's inputs: the earliest record (beyond 25 Earth radii) and the
  // latest; two files, seven records read, one unreadable, six in range and
  // binned.
  EXPECT_EQ(nc.text(nullptr, "first_record_time"), "2005-03-01T00:00:00Z");
  EXPECT_EQ(nc.text(nullptr, "last_record_time"), "2005-12-21T05:01:00Z");
  testutil::expect_run_totals(nc, {2, 7, 6, 1, 0, 0, 0, 0, 6});

  // Cells (counted from 0): the three June records in tilt class p30 at
  // (100, 80, 80), the two December ones at -8.1 Re in m30 at (47, 80, 80),
  // the last one alone at (92, 64, 88) of m30. Seven tilt classes stay empty.
  const std::size_t cells = 9 * 160 * 160 * 160;
  std::vector<std::uint32_t> n(cells, 0xdeadbeefu);
  ASSERT_EQ(nc_get_var_uint(nc.id(), nc.var("n_samples"), n.data()), NC_NOERR);
  const auto at = [](std::size_t tilt, std::size_t i, std::size_t j, std::size_t k) {
    return ((tilt * 160 + i) * 160 + j) * 160 + k;
  };
  std::uint64_t total = 0;
  for (const std::uint32_t c : n) total += c;
  EXPECT_EQ(total, 6u);
  // Along X the frames agree, so Bx keeps its value; |B| too, whatever the
  // rotation.
  const auto norm = [](float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); };
  const struct {
    std::size_t tilt, i, j, k;
    std::uint32_t n;
    float bx, b_abs;
  } filled[] = {{7, 100, 80, 80, 3, (10.0f - 3.3f + 2.2f) / 3,
                 (norm(10.0f, 1.0f, -2.0f) + norm(-3.3f, 0.7f, 1.1f) + norm(2.2f, 1.9f, -0.4f)) / 3},
                {1, 47, 80, 80, 2, (7.0f + 1.5f) / 2, (7.0f + norm(1.5f, -2.5f, 3.5f)) / 2},
                {1, 92, 64, 88, 1, 12.0f, 13.0f}};
  for (const auto& f : filled) {
    EXPECT_EQ(n[at(f.tilt, f.i, f.j, f.k)], f.n) << f.i;
    const std::size_t index[5] = {0, f.tilt, f.i, f.j, f.k};
    float bx = 0, b_abs = 0;
    ASSERT_EQ(nc_get_var1_float(nc.id(), nc.var("bx"), index, &bx), NC_NOERR);
    ASSERT_EQ(nc_get_var1_float(nc.id(), nc.var("b_abs"), index, &b_abs), NC_NOERR);
    EXPECT_NEAR(bx, f.bx, 1e-5f) << f.i;
    EXPECT_NEAR(b_abs, f.b_abs, 1e-5f) << f.i;
  }
}

TEST_F(CommandLineRun, AFailedNetcdfWriteEndsWithItsErrorAndKeepsTheEarlierFile) {
  // A file-size limit below the netCDF file's size (about 80 kB) makes its
  // writing fail inside the HDF5 library, as a full disk does, early (its
  // definitions) or late (the data flushed as it is closed): the run ends
  // with the error and status 2, not with a crash at exit, the earlier file
  // whole and no temporary left.
  testutil::write_file(dir_ / "grid_B.nc", "earlier run");
  const std::set<std::string> before = listing();
  struct Case {
    int limit_kb;
    const char* what;
  } const cases[] = {{16, "define"}, {72, "close"}};
  for (const Case& c : cases) {
    const outcome o = run({"--format", "netcdf", "a.txt"}, "", {}, "ulimit -f " + std::to_string(c.limit_kb) + " && ");
    EXPECT_EQ(o.status, 2) << c.limit_kb << " " << o.err;
    EXPECT_EQ(o.err, std::string("voxfill: cannot ") + c.what + " netCDF file grid_B.nc: NetCDF: HDF error\n");
    EXPECT_EQ(testutil::read_file(dir_ / "grid_B.nc"), "earlier run");
    EXPECT_EQ(listing(), before);
  }
}

}  // namespace
