// The record loop and the output stage on several workers against their
// plain serial versions as the oracle: the same inputs run both ways must give
// the same standard output, standard error, exit status, counters and grid
// files, byte for byte. Small chunks put chunk boundaries everywhere,
// including between a bad record and the records it discards.
#include "voxfill/record_pipeline.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../tools/sample_orbit.h"
#include "common/record_line.h"
#include "common/small_cube.h"
#include "common/testutil.h"
#include "fortio/fortio.h"
#include "magfield/magfield.h"
#include "voxfill/file_stage.h"
#include "voxfill/grid_output.h"
#include "voxfill/record.h"
#include "voxfill/config.h"
#include "voxfill/thread_start.h"
#include "vuraruro/time_param.h"

namespace {

namespace fs = std::filesystem;
using voxfill::record_time;

constexpr float re_km = 6372.2f;
constexpr float deg = 3.14159f / 180.0f;

// Instants at which the test's set-up hook turns the libraries' states the
// way no real instant does: the field library's tilt 1.5 degrees off (tilt
// rejection), the dipole tilted 50 degrees (tilt class 10), or a library
// warning followed by a fatal stop.
constexpr record_time rejected_instant{2005, 6, 21, 17, 0, 0};
constexpr record_time anomaly_instant{2005, 6, 21, 18, 0, 0};
constexpr record_time stop_instant{2006, 1, 2, 3, 4, 5};
const char* const stop_text = "*** test library: instant refused";

void hook(const record_time& t, bool field_library) {
  if ((t == rejected_instant || t == anomaly_instant) && field_library) {
    float d;
    vuraruro::g_gsm_dipole_tilt_angle(d);
    magfield::magfld1.psi = t == rejected_instant ? d + 1.5f * deg : d;
  }
  if (t == anomaly_instant && !field_library) {
    vuraruro::timp11.smu = std::sin(50.0f * deg);
    vuraruro::timp11.cmu = std::cos(50.0f * deg);
  }
  if (t == stop_instant && !field_library) {
    fortio::print("*** test library: warning before the stop");
    fortio::stop(stop_text);
  }
}

std::string iso(const record_time& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.iyear, t.imon, t.iday, t.ih, t.im, t.is);
  return buf;
}

// A file of records that take every path of record processing, in an order
// where the Kp carry-over matters: years from 2025 on (coordinate library
// warnings) and after 2030 (field library warnings), dates without a Kp
// entry after dates with one, positions outside the radial range and the
// cube, the hook's instants, and many records summed into a few cells.
std::string mixed_records(int repeat) {
  const record_time instants[] = {{2004, 9, 4, 12, 0, 0}, {2000, 6, 1, 1, 0, 0},  {2025, 3, 1, 0, 0, 0},
                                  {2003, 10, 29, 20, 0, 0}, {2031, 1, 1, 0, 0, 0}, {2026, 1, 1, 7, 0, 0},
                                  rejected_instant,          anomaly_instant,        {2005, 12, 21, 5, 0, 0}};
  // 22 Earth radii: in the radial range, often outside the cube of +-20.
  const float radii[] = {0.5f, 3.0f, 7.3f, 12.0f, 22.0f, 24.0f, 30.0f};
  std::string text;
  int k = 0;
  for (int r = 0; r < repeat; ++r) {
    for (const record_time& t : instants) {
      for (const float re : radii) {
        const float a = 0.37f * static_cast<float>(k++);
        text += testutil::record_line(iso(t).c_str(), 3.0f + 0.1f * static_cast<float>(k % 7), -4.25f + std::sin(a),
                                      12.5f * std::cos(a), re * re_km * std::cos(a), re * re_km * std::sin(a),
                                      0.3f * re * re_km) +
                "\n";
      }
    }
  }
  return text;
}

// The lines of `text` with `line` inserted at about 1/`part` of the text.
std::string insert_line(std::string text, const std::string& line, std::size_t part) {
  const std::size_t at = text.find('\n', text.size() / part) + 1;
  return text.insert(at, line + "\n");
}

// Cube of 16 cells of 2.5 Earth radii per axis: the grid files stay small.
// Its records meet the test library's set-up seam.
voxfill::run_state small_state(bool kp_on, bool sigrf) {
  voxfill::run_state st = testutil::small_cube_state(16, kp_on, sigrf);
  st.hooks.setup_hook = hook;
  if (kp_on) {
    kp::read_kp_data(st.datim, st.ikp, st.nrec);
    st.kp_idx.build(st.datim, st.ikp, st.nrec);
  }
  return st;
}

struct run_result {
  std::string out;
  std::map<std::string, std::int64_t> counters;  // the run state's counters by their names
  std::map<std::string, std::string> files;  // grid files by name
};

class RecordPipelineTest : public testing::Test {
 protected:
  void SetUp() override {
    // In memory where the system has it: every grid file is synced to disk.
    const fs::path shm = "/dev/shm";
    if (fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0) {
      dir_ = shm / ("voxfill_pipeline_" + std::to_string(::getpid()));
      fs::create_directories(dir_);
    } else {
      dir_ = testutil::temp_dir("pipeline");
    }
    old_ = fs::current_path();
    fs::current_path(dir_);
    fs::copy_file(fs::path(VOXFILL_DATA_DIR) / kp::file_name, dir_ / kp::file_name);
    sample_orbit::options opt;
    opt.out_dir = (dir_ / "sample").string();
    opt.max_records = 6000;
    opt.malformed = 1;
    opt.seed = 11;
    names_ = "mixed.txt\n";
    for (const std::string& f : sample_orbit::write_files(opt)) names_ += f + "\n";
    testutil::write_file(dir_ / "mixed.txt", mixed_records(40));
    std::string bad_line = testutil::record_line("2004-09-04T12:00:00.000Z", 1, 2, 3, 4, 5, 6);
    bad_line.replace(30, 3, "1x2");
    testutil::write_file(dir_ / "bad.txt", insert_line(mixed_records(3), bad_line, 2));
    names_ += "no_such_file.txt\n      blank.txt\nbad.txt\nmixed.txt\n";
    hooks_.setup_hook = hook;
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // The file stage and the output stage of a run, with `workers` threads
  // (1: the serial loop) and chunks of `chunk` lines.
  run_result run(const std::string& names, bool kp_on, bool sigrf, int workers, std::size_t chunk) {
    testing::internal::CaptureStdout();
    voxfill::run_state st = small_state(kp_on, sigrf);
    st.hooks = hooks_;
    st.hooks.workers = workers;
    st.hooks.chunk_lines = chunk;
    // Small chunks go with small output blocks (one x plane each): blocks
    // are formatted on the workers too.
    st.hooks.block_bytes = chunk < voxfill::no_hooks.chunk_lines ? 1 : voxfill::no_hooks.block_bytes;
    std::FILE* in = fmemopen(const_cast<char*>(names.data()), names.size(), "r");
    voxfill::input_lines lines(in);
    voxfill::run_file_stage(st, lines);
    std::fclose(in);
    voxfill::write_grids(st);
    run_result r;
    r.out = testing::internal::GetCapturedStdout();
    // Every record in the radial range ends in exactly one counter.
    EXPECT_EQ(st.ntot, st.nerrd + st.nblorej + st.nokp + st.nout + st.nbin);
    if (kp_on && sigrf) {
      for (const std::int64_t n : {st.nerrd, st.nblorej, st.nokp, st.nout, st.nbin}) EXPECT_GT(n, 0);
    }
    r.counters = {{"nf", st.nf},       {"ntot", st.ntot}, {"nerrr", st.nerrr}, {"nerrd", st.nerrd},
                  {"nblorej", st.nblorej}, {"nbvec", st.nbvec}, {"kp", st.kp},       {"nbdta", st.nbdta},
                  {"nokp", st.nokp},     {"nout", st.nout}};
    const fs::path grid_dir = voxfill::grid_dir_name(kp_on, sigrf);
    if (fs::exists(grid_dir)) {
      for (const auto& e : fs::directory_iterator(grid_dir)) {
        // The summary file says when it was written: the grid files are compared.
        if (e.path().filename() != voxfill::run_summary_name) r.files[e.path().filename()] = testutil::read_file(e.path());
      }
      fs::remove_all(grid_dir);
    }
    return r;
  }

  fs::path dir_, old_;
  std::string names_;
  voxfill::run_hooks hooks_;  // of every run: the test library's set-up seam
};

void expect_same(const run_result& serial, const run_result& parallel) {
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(parallel.counters, serial.counters);
  ASSERT_EQ(parallel.files.size(), serial.files.size());
  for (const auto& [name, text] : serial.files) {
    const auto it = parallel.files.find(name);
    ASSERT_NE(it, parallel.files.end()) << name;
    EXPECT_TRUE(it->second == text) << name;
  }
}

TEST_F(RecordPipelineTest, EveryOptionGivesTheSerialRunsOutputAndGridFiles) {
  for (const bool kp_on : {false, true}) {
    for (const bool sigrf : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kp_on " << kp_on << " sigrf " << sigrf);
      const run_result serial = run(names_, kp_on, sigrf, 1, 4096);
      // The inputs reach what they are meant to: warnings of both
      // libraries, unreadable records, anomalies, rejections, binned cells.
      ASSERT_NE(serial.out.find("Warning"), std::string::npos);
      ASSERT_NE(serial.out.find("cannot be read"), std::string::npos);
      ASSERT_NE(serial.out.find("anormal"), std::string::npos);
      if (sigrf) {
        ASSERT_NE(serial.out.find("RECALC_08 WARNS"), std::string::npos);
        ASSERT_GT(serial.counters.at("nblorej"), 0);
      }
      ASSERT_EQ(serial.files.size(), kp_on ? 45u : 9u);
      for (const auto& [workers, chunk] : {std::pair{2, std::size_t{4096}}, std::pair{3, std::size_t{7}}}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, chunks of " << chunk);
        expect_same(serial, run(names_, kp_on, sigrf, workers, chunk));
      }
    }
  }
}

TEST_F(RecordPipelineTest, ThreadsTheSystemRefusesLeaveTheRunAsItWasSaidOnce) {
  // Under a thread limit the run goes on with the workers it got, down to
  // the serial path; the first line says so, and nothing else changes.
  const run_result serial = run(names_, false, true, 1, 4096);
  for (const int limit : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    hooks_.thread_limit = limit;
    run_result r = run(names_, false, true, 3, 7);
    hooks_.thread_limit = -1;
    // Three evaluating threads: the calling one and two it starts.
    const std::string said = " *** the system refused a thread (Resource temporarily unavailable): going on with " +
                             std::to_string(limit) + " of 2 threads\n";
    ASSERT_EQ(r.out.substr(0, said.size()), said);
    r.out.erase(0, said.size());
    expect_same(serial, r);
  }
}

// The calling thread's state records of both libraries, byte for byte.
std::string library_bytes() {
  std::string s;
  const auto add = [&s](const auto& r) { s.append(reinterpret_cast<const char*>(&r), sizeof r); };
  using namespace vuraruro;
  add(timp00), add(timp01), add(timp02), add(timp03), add(timp04), add(timp05), add(timp06), add(timp07);
  add(timp08), add(timp09), add(timp10), add(timp11), add(timp12), add(timp13), add(timp14), add(timp15);
  add(timp16), add(magfield::magfld1), add(magfield::magfld2);
  return s;
}

// A host's arrays: the records of mixed_records, with rows a record file
// could not hold among them.
struct host_rows {
  std::vector<std::int32_t> times;
  std::vector<float> b, p;
  void add(const record_time& t, const float (&v)[6]) {
    times.insert(times.end(), {t.iyear, t.imon, t.iday, t.ih, t.im, t.is});
    b.insert(b.end(), v, v + 3);
    p.insert(p.end(), v + 3, v + 6);
  }
  std::size_t size() const { return times.size() / 6; }
  voxfill::record_rows rows() const { return {times.data(), b.data(), p.data()}; }
};

TEST_F(RecordPipelineTest, RowsOfAHostGiveTheSerialCountersOutputAndCells) {
  host_rows h;
  const std::string text = mixed_records(20);
  std::size_t at = 0;
  for (int i = 0; at < text.size(); ++i) {
    const std::size_t end = text.find('\n', at);
    record_time t;
    float v[6];
    ASSERT_EQ(voxfill::read_record(text.substr(at, end - at), t, v[0], v[1], v[2], v[3], v[4], v[5]), 0);
    h.add(t, v);
    at = end + 1;
    // Rows a record file could not hold: each is a read error, the rest goes on.
    if (i % 97 == 5) h.add({2004, 9, 4, 12, 0, 0}, {1.0f, NAN, 0.0f, 3e4f, 0.0f, 0.0f});
    if (i % 131 == 7) h.add({1850, 1, 1, 0, 0, 0}, v);
    if (i % 151 == 9) h.add({2004, 9, 4, 100, 0, 0}, v);
  }
  const voxfill::record_rows rows = h.rows();
  for (const bool kp_on : {false, true}) {
    for (const bool sigrf : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kp_on " << kp_on << " sigrf " << sigrf);
      // The oracle: each row on this thread, one after the other.
      voxfill::run_state serial = small_state(kp_on, sigrf);
      testing::internal::CaptureStdout();
      record_time t;
      float bx, by, bz, px, py, pz;
      for (std::size_t i = 0; i < h.size(); ++i) {
        if (voxfill::read_row(rows, i, t, bx, by, bz, px, py, pz) != 0) {
          ++serial.nerrr;
          continue;
        }
        ++serial.nbvec;
        voxfill::process_record(serial, t, bx, by, bz, px, py, pz);
      }
      const std::string serial_out = testing::internal::GetCapturedStdout();
      ASSERT_GT(serial.nerrr, 3);
      ASSERT_NE(serial_out.find("Warning"), std::string::npos);
      // The calling thread evaluates too; with every thread refused
      // (limit 0) it evaluates every chunk.
      for (const auto& [workers, chunk, limit] :
           {std::tuple{2, std::size_t{4096}, -1}, std::tuple{3, std::size_t{7}, -1}, std::tuple{2, std::size_t{7}, 0}}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, chunks of " << chunk << ", thread limit " << limit);
        voxfill::run_hooks hooks;
        hooks.chunk_lines = chunk;
        hooks.thread_limit = limit;
        testing::internal::CaptureStdout();
        voxfill::record_pipeline pipeline(workers, hooks);
        std::string said = testing::internal::GetCapturedStdout();
        if (limit == 0) {
          ASSERT_EQ(pipeline.workers(), 0);
          ASSERT_NE(said.find("going on with 0 of 1 threads"), std::string::npos) << said;
        }
        voxfill::run_state st = small_state(kp_on, sigrf);
        voxfill::progress_line silent(-1, 0, {});
        // The host's own library states, which the calls must leave alone.
        vuraruro::cp_time_param(1999, 3, 4, 5, 6, 7);
        magfield::recalc_08(1999, 63, 5, 6, 7, -400.0f, 0.0f, 0.0f);
        const std::string host_states = library_bytes();
        testing::internal::CaptureStdout();
        // Two calls: the second goes on where the first ended.
        pipeline.add_rows(st, rows, h.size() / 3, silent);
        const voxfill::record_rows rest{rows.times + 6 * (h.size() / 3), rows.b + 3 * (h.size() / 3),
                                        rows.p + 3 * (h.size() / 3)};
        pipeline.add_rows(st, rest, h.size() - h.size() / 3, silent);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(library_bytes() == host_states);
        const std::size_t d = std::mismatch(out.begin(), out.end(), serial_out.begin(), serial_out.end()).first -
                              out.begin();
        EXPECT_TRUE(out == serial_out) << "first difference at " << d << ": \"" << out.substr(d > 80 ? d - 80 : 0, 160)
                                       << "\" instead of \"" << serial_out.substr(d > 80 ? d - 80 : 0, 160) << '"';
        const std::int64_t a[] = {st.ntot, st.nerrr, st.nerrd, st.nblorej, st.nbvec,
                                  st.nbin, st.kp,    st.nbdta, st.nokp,    st.nout};
        const std::int64_t e[] = {serial.ntot, serial.nerrr, serial.nerrd, serial.nblorej, serial.nbvec,
                                  serial.nbin, serial.kp,    serial.nbdta, serial.nokp,    serial.nout};
        for (int k = 0; k < 10; ++k) EXPECT_EQ(a[k], e[k]) << "counter " << k;
        EXPECT_TRUE(testutil::same_cells(st.grid, serial.grid));
      }
    }
  }
}

// Runs the file stage in a child process with standard output and error in
// files; the child ends through the run's stop.
struct ended_run {
  std::string out, err;
  int status = -1;
};

// Runs body in a child process, standard output and error in files; body
// is to end the child through a stop.
template <class Body>
ended_run in_child(Body&& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("child_out.txt", "w", stdout) || !std::freopen("child_err.txt", "w", stderr)) std::_Exit(99);
    body();
    std::_Exit(98);  // the stop was not met
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended_run r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testutil::read_file("child_out.txt");
  r.err = testutil::read_file("child_err.txt");
  return r;
}

ended_run run_until_stop(const std::string& names, int workers, std::size_t chunk) {
  return in_child([&] {
    voxfill::run_state st = small_state(false, false);
    st.hooks.workers = workers;
    st.hooks.chunk_lines = chunk;
    std::FILE* in = fmemopen(const_cast<char*>(names.data()), names.size(), "r");
    voxfill::input_lines lines(in);
    voxfill::run_file_stage(st, lines);
  });
}

TEST_F(RecordPipelineTest, AStopMetOnAWorkerEndsTheRunAtItsRecordWithTheSerialOutput) {
  // The stop comes in the second file, after a read-ahead of many chunks.
  testutil::write_file(dir_ / "stopping.txt",
                       insert_line(mixed_records(5),
                                   testutil::record_line(iso(stop_instant).c_str(), 1, 2, 3, 5 * re_km, 0, 0), 3));
  const std::string names = "mixed.txt\nstopping.txt\nmixed.txt\n";
  const ended_run serial = run_until_stop(names, 1, 4096);
  ASSERT_EQ(serial.status, 0);
  ASSERT_EQ(serial.err, "STOP " + std::string(stop_text) + "\n");
  ASSERT_NE(serial.out.find("reading file: stopping.txt"), std::string::npos);
  ASSERT_TRUE(serial.out.ends_with(" *** test library: warning before the stop\n")) << serial.out;
  for (const auto& [workers, chunk] : {std::pair{2, std::size_t{4096}}, std::pair{3, std::size_t{5}}}) {
    const ended_run parallel = run_until_stop(names, workers, chunk);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.err, serial.err);
    EXPECT_EQ(parallel.out, serial.out);
  }
}

struct host_stop {};
[[noreturn]] void throw_host_stop(fortio::end_kind, std::string_view) { throw host_stop{}; }

TEST_F(RecordPipelineTest, AHostThatCatchesAStopReadsShortFilesAgainAsTheSerialLoop) {
  // Files shorter than a chunk share chunks. A stop in the first file,
  // caught by the host after every chunk was read ahead (some holding
  // several files), leaves the pipeline to read as much again as a fresh
  // one would: every chunk back in use.
  testutil::write_file(dir_ / "short_stop.txt",
                       insert_line(mixed_records(1),
                                   testutil::record_line(iso(stop_instant).c_str(), 1, 2, 3, 5 * re_km, 0, 0), 2));
  // The files of names, read one after the other and committed at the end.
  const auto read = [](voxfill::record_pipeline* pipeline, voxfill::run_state& st,
                       const std::vector<std::string>& names) {
    voxfill::progress_line silent(-1, 0, {});
    for (const std::string& name : names) {
      std::FILE* file = std::fopen(name.c_str(), "r");
      if (pipeline) {
        fortio::line_reader reader(file, 1 << 16);
        pipeline->read_file(st, reader, silent, [] {}, [] {});
      } else {
        voxfill::read_measurement_file(st, file, name.c_str());
      }
      std::fclose(file);
    }
    if (pipeline) pipeline->finish();
  };
  // mixed.txt: 2160 lines; 20 of them are more than the 8 chunks of 4096.
  const std::vector<std::string> files(20, "mixed.txt");
  std::vector<std::string> with_stop{"short_stop.txt"};
  with_stop.insert(with_stop.end(), 12, "mixed.txt");
  voxfill::run_state serial = small_state(false, true);
  testing::internal::CaptureStdout();
  read(nullptr, serial, files);
  testing::internal::GetCapturedStdout();

  voxfill::record_pipeline pipeline(3);
  const fortio::end_handler before = fortio::set_end_handler(throw_host_stop);
  testing::internal::CaptureStdout();
  voxfill::run_state stopped = small_state(false, true);
  EXPECT_THROW(read(&pipeline, stopped, with_stop), host_stop);
  voxfill::run_state again = small_state(false, true);
  read(&pipeline, again, files);
  testing::internal::GetCapturedStdout();
  fortio::set_end_handler(before);
  const std::int64_t a[] = {again.ntot, again.nerrr, again.nbvec, again.nbin};
  const std::int64_t e[] = {serial.ntot, serial.nerrr, serial.nbvec, serial.nbin};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a[k], e[k]) << "counter " << k;
  EXPECT_TRUE(testutil::same_cells(again.grid, serial.grid));
}

// Instants of the overlap test's two files, and what its hook saw.
constexpr record_time first_file_instant{2004, 9, 4, 1, 0, 0};
constexpr record_time second_file_instant{2004, 9, 4, 2, 0, 0};
std::atomic<bool> wait_for_second_file{false};
std::atomic<bool> second_file_evaluated{false};
std::atomic<bool> first_file_saw_second{false};

// On a worker, the first file's record waits (a few seconds at most) for a
// record of the second file to be evaluated: it can only be when the
// workers go on with the next file before the first one is committed.
void overlap_hook(const record_time& t, bool field_library) {
  if (field_library) return;
  if (t == second_file_instant) second_file_evaluated = true;
  if (t == first_file_instant && wait_for_second_file.exchange(false)) {
    for (int i = 0; i < 500 && !second_file_evaluated; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first_file_saw_second = second_file_evaluated.load();
  }
}

TEST_F(RecordPipelineTest, TheWorkersGoOnWithTheNextFileWhileOneIsCommitted) {
  // More lines than the first chunk takes: the first file's first chunk
  // (where the first record waits) is evaluated on its own, the next chunk
  // holds the first file's last lines and fills up with the second's.
  const auto lines = [](const record_time& t, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += testutil::record_line(iso(t).c_str(), 1, 2, 3, 5 * re_km, 0, 0) + "\n";
    return text;
  };
  testutil::write_file(dir_ / "first.txt", lines(first_file_instant, 300));
  testutil::write_file(dir_ / "second.txt", lines(second_file_instant, 1000));
  const std::string names = "first.txt\nsecond.txt\nno_such_file.txt\nbad.txt\nmixed.txt\n";
  hooks_.setup_hook = overlap_hook;
  const run_result serial = run(names, false, true, 1, 4096);
  second_file_evaluated = false;
  wait_for_second_file = true;
  const run_result parallel = run(names, false, true, 2, 4096);
  wait_for_second_file = false;
  EXPECT_TRUE(first_file_saw_second);
  expect_same(serial, parallel);
}

// In a child process: reads mixed.txt (on the pipeline's workers or, with
// none, serially), prints a line and stops from this thread before the
// pipeline is finished.
ended_run stop_after_a_file(int workers) {
  return in_child([workers] {
    voxfill::run_state st = small_state(false, true);
    voxfill::progress_line silent(-1, 0, {});
    std::FILE* file = std::fopen("mixed.txt", "r");
    if (workers > 1) {
      static voxfill::record_pipeline pipeline(workers);
      fortio::line_reader reader(file, 1 << 16);
      pipeline.read_file(st, reader, silent, [&st] { st.nf = 1; },
                         [&st] { fortio::print(std::string("mixed.txt"), " nf, nt=", st.nf, st.nt); });
    } else {
      st.nf = 1;
      voxfill::read_measurement_file(st, file, "mixed.txt");
    }
    fortio::print("a line of the next file's dialogue");
    fortio::stop("stopped between two files");
  });
}

TEST_F(RecordPipelineTest, AStopBetweenTwoFilesFirstCommitsWhatWasRead) {
  const ended_run serial = stop_after_a_file(1);
  ASSERT_EQ(serial.err, "STOP stopped between two files\n");
  ASSERT_NE(serial.out.find("mixed.txt nf, nt="), std::string::npos);
  ASSERT_TRUE(serial.out.ends_with(" a line of the next file's dialogue\n"));
  const ended_run parallel = stop_after_a_file(2);
  EXPECT_EQ(parallel.status, serial.status);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_EQ(parallel.out, serial.out);
}

TEST(RecordWorkers, OnePerUsableCoreUnlessATestForcesTheirNumber) {
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(voxfill::record_workers(), CPU_COUNT(&set));
  // Bound to one core, the run takes the serial path.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) {
      CPU_SET(c, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(voxfill::record_workers(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
  voxfill::run_hooks forced;
  forced.workers = 3;
  EXPECT_EQ(voxfill::record_workers(forced), 3);
}

}  // namespace
