// Output stage on small geometries: names, layout, line order, replacement of
// old files and the failures that must not leave a half-written grid.
#include "voxfill/grid_output.h"
#include "voxfill/thread_start.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/small_cube.h"
#include "common/testutil.h"
#include "fortio/fortio.h"
#include "voxfill/netcdf_output.h"
#include "voxfill/output_files.h"
#include "voxfill/record_pipeline.h"
#include "voxfill/config.h"

namespace {

// One grid file put in place alone (the output stage puts it in place with
// the run's other files).
void write_grid_file(const voxfill::run_state& st, int idta, int kp4, const std::string& path) {
  voxfill::output_signals signals;
  voxfill::staged_grid_file(st, idta, kp4, path, st.hooks.unnamed_temporaries).place();
}

namespace fs = std::filesystem;
using testutil::add_sample;
using testutil::files_in;

const std::string empty_line = "  0.10000E+31  0.10000E+31  0.10000E+31  0.10000E+31       0\n";
// One sample of field (3, 4, 0) nT.
const std::string line_345 = "  0.30000E+01  0.40000E+01  0.00000E+00  0.50000E+01       1\n";
// Two samples (10, 0, 0) and (-10, 0, 0): mean vector 0, mean magnitude 10.
const std::string line_pm10 = "  0.00000E+00  0.00000E+00  0.00000E+00  0.10000E+02       2\n";


struct cell_key {
  int i, j, k;
  auto operator<=>(const cell_key&) const = default;
};

// Expected file text: the header, then x outermost and z innermost.
std::string expected_file(int nx, int ny, int nz, const std::map<cell_key, std::string>& lines) {
  char header[64];
  std::snprintf(header, sizeof header, "%8d %8d %8d 4\n", nx, ny, nz);
  std::string s = header;
  for (int i = 1; i <= nx; ++i) {
    for (int j = 1; j <= ny; ++j) {
      for (int k = 1; k <= nz; ++k) {
        const auto it = lines.find({i, j, k});
        s += it == lines.end() ? empty_line : it->second;
      }
    }
  }
  return s;
}


using GridOutputTest = testutil::in_temp_dir;

TEST(GridNames, TagsDirectoriesAndFileNames) {
  const char* const tags[] = {"m40", "m30", "m20", "m10", "p00", "p10", "p20", "p30", "p40"};
  for (int idta = 1; idta <= 9; ++idta) EXPECT_EQ(voxfill::tilt_tag(idta), tags[idta - 1]);
  EXPECT_EQ(voxfill::kp_tag(false, 1), "AKp");
  EXPECT_EQ(voxfill::kp_tag(true, 1), "Kp1");
  EXPECT_EQ(voxfill::kp_tag(true, 5), "Kp5");

  struct Case {
    bool kp_on, sigrf;
    const char* dir;
  } const dirs[] = {{false, false, "grid_B"}, {false, true, "grid_B_mIGRF"}, {true, false, "grid_B_Kp"},
                    {true, true, "grid_B_Kp_mIGRF"}};
  for (const Case& c : dirs) EXPECT_EQ(voxfill::grid_dir_name(c.kp_on, c.sigrf), c.dir);

  EXPECT_EQ(voxfill::grid_file_name("grid_B_Kp_mIGRF", voxfill::make_geometry(true), 5, 3, true),
            "grid_B_Kp_mIGRF/grid_Bxyz_120120120_p00_Kp3.dat");
  EXPECT_EQ(voxfill::grid_file_name("grid_B", voxfill::make_geometry(false), 1, 1, false),
            "grid_B/grid_Bxyz_160160160_m40_AKp.dat");
  voxfill::geometry g;
  g.nx = 3;
  g.ny = 20;
  g.nz = 7;
  EXPECT_EQ(voxfill::grid_file_name("d", g, 9, 2, true), "d/grid_Bxyz_003020007_p40_Kp2.dat");
}

TEST(GridLines, HeaderEmptyAndFilledCells) {
  const std::string header = voxfill::header_line(voxfill::make_geometry(false));
  EXPECT_EQ(header, "     160      160      160 4\n");
  EXPECT_EQ(header.size(), voxfill::header_line_bytes);
  EXPECT_EQ(voxfill::empty_cell_line(), empty_line);
  EXPECT_EQ(empty_line.size(), voxfill::cell_line_bytes);

  struct Case {
    double sums[4];
    int n;
    std::string line;
  } const cases[] = {
      {{3.0f, 4.0f, 0.0f, 5.0f}, 1, line_345},
      {{0.0f, 0.0f, 0.0f, 20.0f}, 2, line_pm10},
      {{-1.5f, 250.0f, -0.03f, 300.0f}, 3, " -0.50000E+00  0.83333E+02 -0.10000E-01  0.10000E+03       3\n"},
      {{1.0e6f, 0.0f, 0.0f, 1.0e6f}, 12345678, "  0.81000E-01  0.00000E+00  0.00000E+00  0.81000E-0112345678\n"},
  };
  for (const Case& c : cases) {
    char buf[64] = {};
    voxfill::grid_cell cell{};
    std::copy(c.sums, c.sums + 4, cell.sums);
    cell.n = c.n;
    char* end = voxfill::format_cell_line(buf, cell);
    EXPECT_EQ(std::string(buf, end), c.line);
  }
}

TEST_F(GridOutputTest, NineFilesWithEachSampleAtItsLine) {
  voxfill::run_state st = testutil::box_state(3, 2, 4, false);
  add_sample(st, 2, 1, 3, 4, 1, 3.0f, 4.0f, 0.0f);
  add_sample(st, 3, 2, 1, 9, 1, 10.0f, 0.0f, 0.0f);
  add_sample(st, 3, 2, 1, 9, 1, -10.0f, 0.0f, 0.0f);
  testing::internal::CaptureStdout();
  voxfill::write_grids(st);
  const std::string out = testing::internal::GetCapturedStdout();

  const char* const tags[] = {"m40", "m30", "m20", "m10", "p00", "p10", "p20", "p30", "p40"};
  std::string transcript = "\n grid creation, wait...\n";
  std::set<std::string> names;
  for (int idta = 1; idta <= 9; ++idta) {
    const std::string name = std::string("grid_Bxyz_003002004_") + tags[idta - 1] + "_AKp.dat";
    names.insert(name);
    transcript += " ---------------------\n idta,cdta,kp4= " + std::to_string(idta) + " " + tags[idta - 1] +
                  " 1\n grid_B/" + name + "\n grid dimension      b : 3 2 4\n";
    std::map<cell_key, std::string> lines;
    if (idta == 4) lines[{2, 1, 3}] = line_345;
    if (idta == 9) lines[{3, 2, 1}] = line_pm10;
    EXPECT_EQ(testutil::read_file(fs::path("grid_B") / name), expected_file(3, 2, 4, lines)) << name;
  }
  EXPECT_EQ(out, transcript);
  names.insert(voxfill::run_summary_name);
  EXPECT_EQ(files_in("grid_B"), names);
  EXPECT_EQ(fs::file_size("grid_B/grid_Bxyz_003002004_m10_AKp.dat"), 29u + 3u * 2u * 4u * 61u);
}

TEST_F(GridOutputTest, FortyFiveFilesWithKpClassesInnermost) {
  voxfill::run_state st = testutil::box_state(2, 3, 2, true, true);
  add_sample(st, 1, 3, 2, 5, 3, 3.0f, 4.0f, 0.0f);
  testing::internal::CaptureStdout();
  voxfill::write_grids(st);
  const std::string out = testing::internal::GetCapturedStdout();

  const char* const tags[] = {"m40", "m30", "m20", "m10", "p00", "p10", "p20", "p30", "p40"};
  std::set<std::string> names;
  std::string order;
  for (int idta = 1; idta <= 9; ++idta) {
    for (int kp4 = 1; kp4 <= 5; ++kp4) {
      const std::string name = std::string("grid_Bxyz_002003002_") + tags[idta - 1] + "_Kp" +
                               std::to_string(kp4) + ".dat";
      names.insert(name);
      order += " grid_B_Kp_mIGRF/" + name + "\n";
      std::map<cell_key, std::string> lines;
      if (idta == 5 && kp4 == 3) lines[{1, 3, 2}] = line_345;
      EXPECT_EQ(testutil::read_file(fs::path("grid_B_Kp_mIGRF") / name), expected_file(2, 3, 2, lines)) << name;
    }
  }
  names.insert(voxfill::run_summary_name);
  EXPECT_EQ(files_in("grid_B_Kp_mIGRF"), names);
  // The file lines of the transcript come in loop order: tilt outer, Kp inner.
  std::string printed;
  for (std::size_t pos = 0; (pos = out.find(" grid_B_Kp_mIGRF/", pos)) != std::string::npos;) {
    const std::size_t end = out.find('\n', pos);
    printed += out.substr(pos, end + 1 - pos);
    pos = end;
  }
  EXPECT_EQ(printed, order);
}

TEST_F(GridOutputTest, AnOldFileIsReplacedWhole) {
  voxfill::run_state st = testutil::box_state(2, 2, 2, false);
  add_sample(st, 1, 1, 1, 5, 1, 3.0f, 4.0f, 0.0f);
  fs::create_directory("grid_B");
  const std::string old_name = "grid_B/grid_Bxyz_002002002_p00_AKp.dat";
  testutil::write_file(old_name, std::string(5000, 'x'));
  testutil::write_file("grid_B/notes.txt", "kept");
  testing::internal::CaptureStdout();
  voxfill::write_grids(st);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testutil::read_file(old_name), expected_file(2, 2, 2, {{{1, 1, 1}, line_345}}));
  EXPECT_EQ(testutil::read_file("grid_B/notes.txt"), "kept");
  EXPECT_EQ(files_in("grid_B").size(), 11u);  // nine grids, the summary and the notes, no temporary left
}

TEST_F(GridOutputTest, NothingWrittenWhenNoRecordReachedTheTiltStep) {
  voxfill::run_state st = testutil::box_state(2, 2, 2, false);
  testing::internal::CaptureStdout();
  voxfill::write_grids(st);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n grid creation, wait...\n");
  EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(GridOutputTest, BlocksOfSeveralPlanesKeepTheLineOrder) {
  // A plane of 60 x 60 lines is about 220 kB, so the output goes in blocks
  // of four x planes, the last one shorter; the class does not start on a
  // chunk boundary of the binned-chunk flags, and its first and last cells
  // are filled.
  voxfill::run_state st = testutil::box_state(9, 60, 60, false);
  const cell_key cells[] = {{1, 1, 1}, {1, 60, 60}, {3, 17, 4}, {4, 1, 2}, {5, 60, 1}, {9, 23, 59}, {9, 60, 60}};
  std::map<cell_key, std::string> lines;
  for (const cell_key& c : cells) {
    add_sample(st, c.i, c.j, c.k, 2, 1, 3.0f, 4.0f, 0.0f);
    lines[c] = line_345;
  }
  fs::create_directory("out");
  const std::string expected = expected_file(9, 60, 60, lines);
  // Written by this thread alone and by formatting threads; with one plane a
  // block and two threads, nine blocks go through four buffers, each emptied
  // again for reuse. Under a thread limit the formatting goes on with the
  // threads the system gave, down to none (this thread alone), and says so
  // once per run.
  const std::string refused =
      " *** the system refused a thread (Resource temporarily unavailable): going on with 2 of 3 threads\n";
  struct Case {
    int workers;
    std::size_t block_bytes;
    int thread_limit;  // -1: none
    std::string said;  // before the file's own lines
  } const cases[] = {{1, voxfill::no_hooks.block_bytes, -1, ""}, {2, voxfill::no_hooks.block_bytes, -1, ""},
                     {1, 1, -1, ""}, {2, 1, -1, ""}, {3, 1, 2, refused}, {3, 1, 1, ""}, {3, 1, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, blocks of " << c.block_bytes << ", limit "
                                    << c.thread_limit);
    st.hooks.workers = c.workers;
    st.hooks.block_bytes = c.block_bytes;
    st.hooks.thread_limit = c.thread_limit;
    testing::internal::CaptureStdout();
    write_grid_file(st, 2, 1, "out/g.dat");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find(" out/g.dat")), c.said);
    EXPECT_TRUE(testutil::read_file("out/g.dat") == expected);
    EXPECT_EQ(files_in("out"), std::set<std::string>{"g.dat"});
  }
}

TEST_F(GridOutputTest, DirectoryCreatedWhenMissing) {
  voxfill::run_state st = testutil::box_state(1, 1, 1, false, true);
  add_sample(st, 1, 1, 1, 1, 1, 1.0f, 0.0f, 0.0f);
  testing::internal::CaptureStdout();
  voxfill::write_grids(st);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(files_in("grid_B_mIGRF").size(), 10u);
}

using GridOutputDeathTest = GridOutputTest;

TEST_F(GridOutputDeathTest, ADirectoryThatCannotBeMadeEndsTheRunNamingIt) {
  voxfill::run_state st = testutil::box_state(1, 1, 1, false);
  add_sample(st, 1, 1, 1, 1, 1, 1.0f, 0.0f, 0.0f);
  testutil::write_file("grid_B", "a file in the way");
  EXPECT_EXIT(
      {
        testutil::redirect_stdout("/dev/null");
        voxfill::write_grids(st);
      },
      testing::ExitedWithCode(2), "grid directory grid_B");
}

TEST_F(GridOutputDeathTest, AFailedWriteEndsTheRunAndKeepsTheOldFile) {
  // A file size limit makes the writes fail as a full disk would. With
  // SIGXFSZ left at its default, the output stage must ignore it itself, or
  // the run would die silently; both kinds of temporary are covered.
  struct Case {
    bool ignore_sigxfsz;
    bool unnamed;
  } cases[] = {{true, true}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    voxfill::run_state st = testutil::box_state(4, 30, 30, false);
    add_sample(st, 1, 1, 1, 1, 1, 1.0f, 0.0f, 0.0f);
    fs::create_directory("grid_B");
    const std::string name = "grid_B/grid_Bxyz_004030030_m40_AKp.dat";
    testutil::write_file(name, "earlier run");
    EXPECT_EXIT(
        {
          testutil::redirect_stdout("/dev/null");
          if (c.ignore_sigxfsz) std::signal(SIGXFSZ, SIG_IGN);
          st.hooks.unnamed_temporaries = c.unnamed;
          rlimit limit;
          limit.rlim_cur = limit.rlim_max = 10000;
          setrlimit(RLIMIT_FSIZE, &limit);
          voxfill::write_grids(st);
        },
        testing::ExitedWithCode(2), "cannot write grid file grid_B/grid_Bxyz_004030030_m40_AKp.dat: File too large");
    EXPECT_EQ(testutil::read_file(name), "earlier run") << c.ignore_sigxfsz << " " << c.unnamed;
    EXPECT_EQ(files_in("grid_B"), std::set<std::string>{"grid_Bxyz_004030030_m40_AKp.dat"});
    fs::remove_all("grid_B");
  }
}

// Sends `sig` to the process when the grid writer prints the "grid
// dimension" line, which comes while the file's temporary is still open.
int signal_to_send = 0;
void signal_on_dimension_line(void*, std::string_view text) {
  if (text.find("grid dimension") != std::string_view::npos) ::raise(signal_to_send);
}

TEST_F(GridOutputDeathTest, ASignalDuringOutputLeavesNoTemporary) {
  struct Case {
    bool unnamed;
    int sig;
  } cases[] = {{false, SIGTERM}, {false, SIGINT}, {true, SIGTERM}, {true, SIGINT}, {true, SIGKILL}};
  for (const auto& c : cases) {
    voxfill::run_state st = testutil::box_state(4, 30, 30, false);
    add_sample(st, 1, 1, 1, 1, 1, 1.0f, 0.0f, 0.0f);
    fs::create_directory("out");
    testutil::write_file("out/g.dat", "earlier run");
    EXPECT_EXIT(
        {
          st.hooks.unnamed_temporaries = c.unnamed;
          signal_to_send = c.sig;
          fortio::set_thread_output_sink({signal_on_dimension_line, nullptr});
          write_grid_file(st, 1, 1, "out/g.dat");
        },
        testing::KilledBySignal(c.sig), "");
    EXPECT_EQ(files_in("out"), std::set<std::string>{"g.dat"}) << c.unnamed << " " << c.sig;
    EXPECT_EQ(testutil::read_file("out/g.dat"), "earlier run");
    fs::remove_all("out");
  }
}

TEST_F(GridOutputTest, EachFileAndThenTheDirectoryAreSynced) {
  for (const bool unnamed : {true, false}) {
    voxfill::run_state st = testutil::box_state(2, 2, 2, true);
    add_sample(st, 1, 2, 1, 5, 3, 3.0f, 4.0f, 0.0f);
    st.hooks.unnamed_temporaries = unnamed;
    std::atomic<std::size_t> syncs{0};
    st.hooks.sync_calls = &syncs;
    testing::internal::CaptureStdout();
    voxfill::write_grids(st);
    testing::internal::GetCapturedStdout();
    // Each grid file, the directory, then the summary file and the directory again.
    EXPECT_EQ(syncs.load(), 45u + 1u + 2u) << unnamed;
    EXPECT_EQ(files_in("grid_B_Kp").size(), 46u);
    EXPECT_EQ(testutil::read_file("grid_B_Kp/grid_Bxyz_002002002_p00_Kp3.dat"),
              expected_file(2, 2, 2, {{{1, 2, 1}, line_345}}));
    fs::remove_all("grid_B_Kp");
  }
}

// Every file of a directory with its contents.
std::map<std::string, std::string> contents_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = testutil::read_file(e.path());
  return files;
}

const char* const tilt_tags[] = {"m40", "m30", "m20", "m10", "p00", "p10", "p20", "p30", "p40"};

// A run on a cube of 2 x 2 x 2 cells with a sample in the same cell of every
// class: (3, 4, 0) nT at (1, 1, 1) for the earlier run, (10, 0, 0) and
// (-10, 0, 0) at (2, 2, 2) for the new one, so that every file of one run
// differs from the other's.
voxfill::run_state two_cube_run(bool kp_on, bool earlier) {
  voxfill::run_state st = testutil::box_state(2, 2, 2, kp_on);
  for (int idta = 1; idta <= 9; ++idta) {
    for (int kp4 = 1; kp4 <= st.geo.idimkp; ++kp4) {
      if (earlier) {
        add_sample(st, 1, 1, 1, idta, kp4, 3.0f, 4.0f, 0.0f);
      } else {
        add_sample(st, 2, 2, 2, idta, kp4, 10.0f, 0.0f, 0.0f);
        add_sample(st, 2, 2, 2, idta, kp4, -10.0f, 0.0f, 0.0f);
      }
    }
  }
  st.nbin = earlier ? 9 * st.geo.idimkp : 18 * st.geo.idimkp;
  return st;
}

// Names of the grid files of a two_cube_run in the order they are written.
std::vector<std::string> two_cube_names(bool kp_on) {
  std::vector<std::string> names;
  for (int idta = 1; idta <= 9; ++idta) {
    for (int kp4 = 1; kp4 <= (kp_on ? 5 : 1); ++kp4)
      names.push_back(std::string("grid_Bxyz_002002002_") + tilt_tags[idta - 1] + "_" +
                      (kp_on ? "Kp" + std::to_string(kp4) : std::string("AKp")) + ".dat");
  }
  return names;
}

const std::string earlier_grid = expected_file(2, 2, 2, {{{1, 1, 1}, line_345}});
const std::string new_grid = expected_file(2, 2, 2, {{{2, 2, 2}, line_pm10}});

// Sends signal_to_send when the grid writer prints its signal_at_line-th
// "grid dimension" line: that file's temporary is still open, the ones
// before it are written.
int signal_at_line = 0;
int dimension_lines = 0;
void signal_on_nth_dimension_line(void*, std::string_view text) {
  if (text.find("grid dimension") != std::string_view::npos && ++dimension_lines == signal_at_line)
    ::raise(signal_to_send);
}

// Sends signal_to_send when the replacement step has placed signal_at_placed
// files: to this thread, or to a thread started before the step (which does
// not block signals, as a record worker waiting for work).
std::size_t signal_at_placed = 0;
void signal_after_placing(std::size_t placed) {
  if (placed == signal_at_placed) ::raise(signal_to_send);
}
std::atomic<int> helper_state{0};  // 1: signal asked for, 2: sent
void signal_from_other_thread(std::size_t placed) {
  if (placed != signal_at_placed) return;
  helper_state = 1;
  while (helper_state != 2) std::this_thread::yield();
}
void start_signalling_thread() {
  std::thread([] {
    while (helper_state != 1) std::this_thread::yield();
    ::raise(signal_to_send);
    helper_state = 2;
  }).detach();
}

class GridRunTest : public GridOutputTest {
 protected:
  // The earlier run's files, a note of the operator's and another
  // program's temporary beside them.
  std::map<std::string, std::string> earlier_run(bool kp_on) {
    voxfill::run_state st = two_cube_run(kp_on, true);
    testing::internal::CaptureStdout();
    voxfill::write_grids(st);
    testing::internal::GetCapturedStdout();
    const std::string dir = voxfill::grid_dir_name(kp_on, false);
    testutil::write_file(dir + "/notes.txt", "kept");
    testutil::write_file(dir + "/" + two_cube_names(kp_on)[0] + ".tmp1", "someone else's");
    return contents_of(dir);
  }
};

using GridRunDeathTest = GridRunTest;

TEST_F(GridRunDeathTest, ASignalWhileTheFilesAreWrittenLeavesTheEarlierRunWhole) {
  // The signal comes while the k-th file is written, the ones before it
  // complete; with few file descriptors the temporaries are named ones.
  struct Case {
    bool kp_on, unnamed;
    int sig, k;
    rlim_t descriptors;  // 0: as it is
  } const cases[] = {
      {false, true, SIGTERM, 1, 0},  {false, true, SIGTERM, 5, 0},   {false, true, SIGINT, 9, 0},
      {false, false, SIGTERM, 5, 0}, {false, false, SIGINT, 9, 0},   {false, true, SIGTERM, 6, 40},
      {false, true, SIGKILL, 7, 0},  {true, true, SIGTERM, 45, 0},  {true, false, SIGINT, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kp " << c.kp_on << " unnamed " << c.unnamed << " signal " << c.sig << " file "
                                    << c.k << " descriptors " << c.descriptors);
    const std::map<std::string, std::string> earlier = earlier_run(c.kp_on);
    voxfill::run_state st = two_cube_run(c.kp_on, false);
    EXPECT_EXIT(
        {
          st.hooks.unnamed_temporaries = c.unnamed;
          if (c.descriptors != 0) {
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = c.descriptors;
            setrlimit(RLIMIT_NOFILE, &limit);
          }
          signal_to_send = c.sig;
          signal_at_line = c.k;
          fortio::set_thread_output_sink({signal_on_nth_dimension_line, nullptr});
          voxfill::write_grids(st);
        },
        testing::KilledBySignal(c.sig), "");
    const std::string dir = voxfill::grid_dir_name(c.kp_on, false);
    EXPECT_TRUE(contents_of(dir) == earlier);
    EXPECT_EQ(files_in(dir).size(), earlier.size());
    fs::remove_all(dir);
  }
}

TEST_F(GridRunDeathTest, ASignalInTheReplacementStepWaitsForItsEnd) {
  // SIGTERM and SIGINT take effect once every file is in place, without
  // the summary of a run whose end was not reached; kill -9 cannot wait:
  // it leaves a mix, but no summary that would vouch for it.
  struct Case {
    int sig;
    std::size_t placed;
    bool other_thread;
  } const cases[] = {{SIGTERM, 1, false}, {SIGINT, 4, false}, {SIGTERM, 9, false},
                     {SIGTERM, 3, true},  {SIGINT, 8, true},  {SIGKILL, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.sig << " after " << c.placed << " other thread "
                                    << c.other_thread);
    std::map<std::string, std::string> expected = earlier_run(false);
    voxfill::run_state st = two_cube_run(false, false);
    EXPECT_EXIT(
        {
          testutil::redirect_stdout("/dev/null");
          signal_to_send = c.sig;
          signal_at_placed = c.placed;
          st.hooks.after_placing = c.other_thread ? signal_from_other_thread : signal_after_placing;
          if (c.other_thread) start_signalling_thread();
          voxfill::write_grids(st);
        },
        testing::KilledBySignal(c.sig), "");
    const std::vector<std::string> names = two_cube_names(false);
    const std::size_t replaced = c.sig == SIGKILL ? c.placed : names.size();
    for (std::size_t i = 0; i < replaced; ++i) expected[names[i]] = new_grid;
    expected.erase(voxfill::run_summary_name);
    EXPECT_TRUE(contents_of("grid_B") == expected);
    EXPECT_EQ(files_in("grid_B").size(), expected.size());
    fs::remove_all("grid_B");
  }
}

// Ends the run with an error when the grid writer prints its
// signal_at_line-th "grid dimension" line.
void error_on_nth_dimension_line(void*, std::string_view text) {
  if (text.find("grid dimension") != std::string_view::npos && ++dimension_lines == signal_at_line)
    fortio::io_error("disk on fire");
}

TEST_F(GridRunDeathTest, AnErrorThatEndsTheRunLeavesTheEarlierRunWholeAndNoTemporary) {
  for (const bool unnamed : {true, false}) {
    const std::map<std::string, std::string> earlier = earlier_run(false);
    voxfill::run_state st = two_cube_run(false, false);
    EXPECT_EXIT(
        {
          st.hooks.unnamed_temporaries = unnamed;
          signal_at_line = 4;
          fortio::set_thread_output_sink({error_on_nth_dimension_line, nullptr});
          voxfill::write_grids(st);
        },
        testing::ExitedWithCode(2), "disk on fire");
    EXPECT_TRUE(contents_of("grid_B") == earlier) << unnamed;
    EXPECT_EQ(files_in("grid_B").size(), earlier.size()) << unnamed;
    fs::remove_all("grid_B");
  }
}

TEST_F(GridRunTest, ARunWithoutGridsLeavesTheEarlierRunAndItsSummary) {
  const std::map<std::string, std::string> earlier = earlier_run(false);
  testing::internal::CaptureStdout();
  voxfill::write_run_outputs(testutil::box_state(2, 2, 2, false), "", true, false, {"history", "source"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n grid creation, wait...\n");
  EXPECT_TRUE(contents_of("grid_B") == earlier);
}

TEST_F(GridRunTest, ACompleteRunReplacesEveryFileAndEndsWithItsSummary) {
  for (const bool kp_on : {false, true}) {
    std::map<std::string, std::string> expected = earlier_run(kp_on);
    const std::string dir = voxfill::grid_dir_name(kp_on, false);
    voxfill::run_state st = two_cube_run(kp_on, false);
    st.nf = 3;
    st.nbvec = 1234567;
    testing::internal::CaptureStdout();
    voxfill::write_grids(st);
    testing::internal::GetCapturedStdout();
    const std::map<std::string, std::string> got = contents_of(dir);
    const std::vector<std::string> names = two_cube_names(kp_on);
    for (const std::string& name : names) expected[name] = new_grid;
    expected.erase(voxfill::run_summary_name);
    std::map<std::string, std::string> without_summary = got;
    without_summary.erase(voxfill::run_summary_name);
    EXPECT_TRUE(without_summary == expected) << kp_on;
    ASSERT_EQ(got.count(voxfill::run_summary_name), 1u);
    const std::string summary = got.at(voxfill::run_summary_name);
    for (const std::string& line :
         {"grid_files = " + std::to_string(names.size()), "kp_classes = " + std::string(kp_on ? "yes" : "no"),
          std::string("igrf_subtracted = no"), std::string("files_read = 3"), std::string("records_read = 1234567"),
          "records_binned = " + std::to_string(st.nbin), "grid_file_bytes = " + std::to_string(new_grid.size())}) {
      EXPECT_NE(summary.find("\n" + line + "\n"), std::string::npos) << line << "\n" << summary;
    }
    fs::remove_all(dir);
  }
}

TEST_F(GridRunTest, WithoutRoomForBothRunsEachFileReplacesItsPredecessorWithAWarning) {
  // Nine files of 517 bytes: 4653 bytes are enough for both runs at once.
  const std::uintmax_t needed = 9 * new_grid.size();
  for (const std::uintmax_t free_bytes : {needed, needed - 1}) {
    earlier_run(false);
    voxfill::run_state st = two_cube_run(false, false);
    st.hooks.free_space = static_cast<std::intmax_t>(free_bytes);
    testing::internal::CaptureStdout();
    voxfill::write_grids(st);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string warning = " *** only " + std::to_string(free_bytes) + " bytes free in grid_B for " +
                                std::to_string(needed) +
                                " bytes of new grid files: each one replaces its old one as soon as it is written\n";
    EXPECT_EQ(out.find(warning) != std::string::npos, free_bytes < needed) << out;
    EXPECT_EQ(out.find("***") != std::string::npos, free_bytes < needed) << out;
    EXPECT_EQ(out.find("\n grid creation, wait...\n" + (free_bytes < needed ? warning : "") + " ------"), 0u) << out;
    for (const std::string& name : two_cube_names(false))
      EXPECT_EQ(testutil::read_file("grid_B/" + name), new_grid) << name;
    EXPECT_TRUE(fs::exists("grid_B/" + std::string(voxfill::run_summary_name)));
    fs::remove_all("grid_B");
  }
}

TEST_F(GridRunDeathTest, WithoutRoomForBothRunsAnInterruptedRunLeavesNoSummary) {
  // File by file: the files before the k-th are new, the rest still the
  // earlier run's, and the earlier summary went before the first of them.
  for (const bool unnamed : {true, false}) {
    std::map<std::string, std::string> expected = earlier_run(false);
    voxfill::run_state st = two_cube_run(false, false);
    EXPECT_EXIT(
        {
          st.hooks.unnamed_temporaries = unnamed;
          st.hooks.free_space = 100;
          signal_to_send = SIGTERM;
          signal_at_line = 4;
          fortio::set_thread_output_sink({signal_on_nth_dimension_line, nullptr});
          voxfill::write_grids(st);
        },
        testing::KilledBySignal(SIGTERM), "");
    const std::vector<std::string> names = two_cube_names(false);
    for (std::size_t i = 0; i < 3; ++i) expected[names[i]] = new_grid;
    expected.erase(voxfill::run_summary_name);
    EXPECT_TRUE(contents_of("grid_B") == expected) << unnamed;
    EXPECT_EQ(files_in("grid_B").size(), expected.size());
    fs::remove_all("grid_B");
  }
}

TEST_F(GridRunDeathTest, TheNetcdfFileJoinsTheGridFilesStep) {
  // With both formats the netCDF file is put in place in the same step as
  // the grid files: an interrupted run leaves the earlier one, a complete
  // run replaces it with the rest, the summary naming it.
  earlier_run(false);
  testutil::write_file("grid_B.nc", "earlier run");
  const std::map<std::string, std::string> earlier = contents_of("grid_B");
  voxfill::run_state st = two_cube_run(false, false);
  EXPECT_EXIT(
      {
        signal_to_send = SIGTERM;
        signal_at_line = 9;
        fortio::set_thread_output_sink({signal_on_nth_dimension_line, nullptr});
        voxfill::write_run_outputs(st, "", true, true, {"history", "source"});
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(contents_of("grid_B") == earlier);
  EXPECT_EQ(testutil::read_file("grid_B.nc"), "earlier run");
  EXPECT_EQ(files_in("."), (std::set<std::string>{"grid_B", "grid_B.nc"}));

  std::size_t placed = 0;
  static std::size_t* count = &placed;
  st.hooks.after_placing = [](std::size_t n) { *count = n; };
  testing::internal::CaptureStdout();
  voxfill::write_run_outputs(st, "", true, true, {"history", "source"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(placed, 10u);
  EXPECT_EQ(testutil::read_file("grid_B.nc").substr(1, 3), "HDF");
  EXPECT_EQ(testutil::read_file("grid_B/" + two_cube_names(false)[8]), new_grid);
  const std::string summary = testutil::read_file("grid_B/" + std::string(voxfill::run_summary_name));
  EXPECT_NE(summary.find("\nnetcdf_file = grid_B.nc\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nhistory = history\n"), std::string::npos) << summary;
}

// The regular files of a directory with their contents.
std::map<std::string, std::string> regular_files_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = testutil::read_file(e.path());
  }
  return files;
}

TEST_F(GridRunDeathTest, ATargetTakenByADirectoryIsFoundBeforeAnyFileIsReplaced) {
  // The fourth grid file's name is taken by a directory. Together, the run
  // ends before its first rename and the earlier run stays whole with its
  // summary; one by one (no room for both runs), the error names the files
  // that are already new.
  const std::vector<std::string> names = two_cube_names(false);
  for (const bool one_by_one : {false, true}) {
    SCOPED_TRACE(one_by_one);
    std::map<std::string, std::string> expected = earlier_run(false);
    fs::remove("grid_B/" + names[3]);
    fs::create_directories("grid_B/" + names[3] + "/inside");
    expected.erase(names[3]);
    std::string outcome = "; no file replaced";
    if (one_by_one) {
      outcome = "; these files are of this run, the others of the earlier one: grid_B/" + names[0] + ", grid_B/" +
                names[1] + ", grid_B/" + names[2];
      for (std::size_t i = 0; i < 3; ++i) expected[names[i]] = new_grid;
      expected.erase(voxfill::run_summary_name);
    }
    voxfill::run_state st = two_cube_run(false, false);
    EXPECT_EXIT(
        {
          testutil::redirect_stdout("/dev/null");
          if (one_by_one) st.hooks.free_space = 100;
          voxfill::write_grids(st);
        },
        testing::ExitedWithCode(2),
        testutil::literal("cannot replace grid file grid_B/" + names[3] + ": Is a directory" + outcome));
    EXPECT_TRUE(regular_files_of("grid_B") == expected);
    // Nothing else: no temporary, no earlier file kept under a second name.
    EXPECT_EQ(files_in("grid_B").size(), expected.size() + 1);
    fs::remove_all("grid_B");
  }
}

// Puts a directory where the next file of the replacement step goes, once
// signal_at_placed files are placed: its rename fails.
std::string in_the_way;
void directory_in_the_way(std::size_t placed) {
  if (placed != signal_at_placed) return;
  fs::remove(in_the_way);
  fs::create_directories(in_the_way + "/inside");
}

TEST_F(GridRunDeathTest, ARenameThatFailsMidwayNamesTheFilesOfEachRun) {
  // A rename fails inside the step (the name it goes to became a directory
  // after the check): the directory holds a mix without a summary, and the
  // error names the files of the new run; no temporary is left.
  const std::vector<std::string> names = two_cube_names(false);
  struct Case {
    bool unnamed;
    std::size_t placed;  // the file after these fails; the tenth is the netCDF file
    bool netcdf;
  } const cases[] = {{true, 3, false}, {false, 8, false}, {true, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unnamed " << c.unnamed << " placed " << c.placed);
    std::map<std::string, std::string> expected = earlier_run(false);
    testutil::write_file("grid_B.nc", "earlier run");
    const std::string failing = c.placed < names.size() ? "grid_B/" + names[c.placed] : "grid_B.nc";
    if (c.placed < names.size()) expected.erase(names[c.placed]);
    expected.erase(voxfill::run_summary_name);
    std::string new_ones;
    for (std::size_t i = 0; i < c.placed; ++i) {
      expected[names[i]] = new_grid;
      new_ones += (i ? ", grid_B/" : "grid_B/") + names[i];
    }
    voxfill::run_state st = two_cube_run(false, false);
    EXPECT_EXIT(
        {
          testutil::redirect_stdout("/dev/null");
          st.hooks.unnamed_temporaries = c.unnamed;
          signal_at_placed = c.placed;
          in_the_way = failing;
          st.hooks.after_placing = directory_in_the_way;
          voxfill::write_run_outputs(st, "", true, c.netcdf, {"history", "source"});
        },
        testing::ExitedWithCode(2),
        testutil::literal("cannot replace " + std::string(c.netcdf ? "netCDF" : "grid") + " file " + failing +
                          ": Is a directory; these files are of this run, the others of the earlier one: " +
                          new_ones + "\n"));
    EXPECT_TRUE(regular_files_of("grid_B") == expected);
    EXPECT_EQ(files_in("grid_B").size(), expected.size() + (c.netcdf ? 0 : 1));
    if (!c.netcdf) {
      EXPECT_EQ(testutil::read_file("grid_B.nc"), "earlier run");
    }
    EXPECT_EQ(files_in("."), (std::set<std::string>{"grid_B", "grid_B.nc"}));
    fs::remove_all("grid_B");
    fs::remove_all("grid_B.nc");
  }
}

TEST_F(GridRunTest, LeftoversOfRunsThatEndedAreRemovedAndNothingElse) {
  // Temporaries of this program's own files whose process is gone (kill -9)
  // go when the next run writes; the others stay: a live process's (pid 1),
  // other names, other suffixes, a directory.
  earlier_run(false);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string grid = two_cube_names(false)[4];
  struct Case {
    std::string path;
    bool removed;
  } const cases[] = {
      {"grid_B.nc.tmp" + dead, true},
      {"grid_B_Kp_mIGRF.nc.tmp" + dead, true},
      {"grid_B/" + grid + ".tmp" + dead, true},
      {"grid_B/run_complete.txt.tmp" + dead, true},
      {"grid_B_Kp/grid_Bxyz_120120120_m40_Kp5.dat.tmp" + dead, true},
      {"grid_B.nc.tmp1", false},
      {"grid_B/" + grid + ".tmp1", false},
      {"results.nc.tmp" + dead, false},
      {"grid_B/notes.txt.tmp" + dead, false},
      {"grid_B/grid_Bxyz_002002002_q40_AKp.dat.tmp" + dead, false},
      {"grid_B.nc.tmp0" + dead, false},
      {"grid_B.nc.old" + dead, false},
      {"grid_B.nc.tmp" + dead + "x", false},
  };
  fs::create_directory("grid_B_Kp");
  for (const Case& c : cases) testutil::write_file(c.path, "left over");
  fs::create_directory("grid_B_mIGRF.nc.tmp" + dead);
  testing::internal::CaptureStdout();
  voxfill::write_run_outputs(two_cube_run(false, false), "", true, true, {"history", "source"});
  const std::string out = testing::internal::GetCapturedStdout();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_EQ(out.find(" removed " + c.path + ", left by a run that did not end\n") != std::string::npos, c.removed)
        << c.path << "\n" << out;
  }
  EXPECT_TRUE(fs::is_directory("grid_B_mIGRF.nc.tmp" + dead));
}

TEST_F(GridRunTest, ANetcdfRunOverARunOfBothFormatsTakesItsFileOutOfTheSummary) {
  // The grid files and their summary stay those of the run of both
  // formats; the netCDF file it named is another run's now.
  const std::string summary_path = "grid_B/" + std::string(voxfill::run_summary_name);
  testing::internal::CaptureStdout();
  voxfill::write_run_outputs(two_cube_run(false, true), "", true, true, {"history of both", "source"});
  const std::map<std::string, std::string> grids = contents_of("grid_B");
  const std::string nc_before = testutil::read_file("grid_B.nc");
  const std::string line = "netcdf_file = grid_B.nc\n";
  const std::string summary = grids.at(voxfill::run_summary_name);
  const std::size_t at = summary.find("\n" + line);
  ASSERT_NE(at, std::string::npos) << summary;
  // A netCDF run with other options has another file: this summary stays.
  voxfill::write_run_outputs(two_cube_run(true, false), "", false, true, {"history of Kp", "source"});
  EXPECT_TRUE(contents_of("grid_B") == grids);

  voxfill::write_run_outputs(two_cube_run(false, false), "", false, true, {"history of netCDF", "source"});
  testing::internal::GetCapturedStdout();
  std::map<std::string, std::string> expected = grids;
  expected[voxfill::run_summary_name] = summary.substr(0, at + 1) + summary.substr(at + 1 + line.size());
  EXPECT_TRUE(contents_of("grid_B") == expected) << testutil::read_file(summary_path);
  EXPECT_NE(testutil::read_file("grid_B.nc"), nc_before);
  EXPECT_EQ(files_in("."), (std::set<std::string>{"grid_B", "grid_B.nc", "grid_B_Kp.nc"}));
}

TEST_F(GridRunTest, TheSummaryKeepsWhatItQuotesOnOneLine) {
  // A file name with line feeds in the command line must not add lines to
  // the summary; control characters and the backslash are escaped.
  const std::string history = "voxfill 'a\nrecords_binned = 999999\n' b\\c\r\x01\x7f\tend";
  testing::internal::CaptureStdout();
  voxfill::write_run_outputs(two_cube_run(false, false), "", true, false, {history, "source"});
  testing::internal::GetCapturedStdout();
  const std::string summary = testutil::read_file("grid_B/" + std::string(voxfill::run_summary_name));
  std::vector<std::string> binned, histories;
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = summary.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    const std::string l = summary.substr(at, end - at);
    if (l.starts_with("records_binned")) binned.push_back(l);
    if (l.starts_with("history")) histories.push_back(l);
  }
  EXPECT_EQ(binned, std::vector<std::string>{"records_binned = 18"}) << summary;
  EXPECT_EQ(histories,
            std::vector<std::string>{"history = voxfill 'a\\nrecords_binned = 999999\\n' b\\\\c\\r\\x01\\x7f\tend"});
  // The same text without a history has one line less.
  testing::internal::CaptureStdout();
  voxfill::write_run_outputs(two_cube_run(false, false), "", true, false, {"", "source"});
  testing::internal::GetCapturedStdout();
  const std::string plain = testutil::read_file("grid_B/" + std::string(voxfill::run_summary_name));
  EXPECT_EQ(static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '\n')) + 1, lines);
}

}  // namespace
