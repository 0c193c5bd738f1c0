// The grid builder's file stage (reading, record processing, binning) over
// synthetic files, records per second, with 1 and 2 evaluating workers, for
// the four option combinations and four kinds of data:
//   orbit    the sample generator's 4-second records, consecutive records in
//            neighbouring cells;
//   scatter  the same instants at random positions in the cube, each with the
//            model field there: consecutive records in far-apart cells;
//   sparse   short stretches of records spread over twenty years, so that
//            few records share a day;
//   phase    the orbit records with spacecraft Cn measuring n x 0.9 s later:
//            the four spacecraft out of phase by a fraction of the spin;
//   single   as many records of spacecraft C1 alone: no two share an instant;
// in three layouts (files): the generator's daily files (one per spacecraft
// per day), the same records end to end in one file, and hourly files.
// Each iteration starts from fresh grids of the run's real size, so that the
// first touch of their pages is paid as in a run. The output stage is not
// included (bench/voxfill_bench.sh times it). Wall time: the workers run
// beside the reading thread. Counters: sys_s, system seconds per iteration
// (mostly page faults); frame_shared and field_shared, the share of the two
// libraries' states copied from another file's or thread's set-up;
// frame_set, the share of records whose frame was set up.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/sample_orbit.h"
#include "fortio/fortio.h"
#include "kp/kp.h"
#include "voxfill/file_stage.h"
#include "voxfill/record.h"
#include "voxfill/record_pipeline.h"
#include "voxfill/config.h"

namespace {

namespace fs = std::filesystem;

// Records of each data set: four days of the four spacecraft unless
// BENCH_RECORDS says otherwise.
long long bench_records() {
  static const long long n = [] {
    const char* v = std::getenv("BENCH_RECORDS");
    return v ? std::atoll(v) : 345600LL;
  }();
  return n;
}

// Data kinds and file layouts of the arguments.
enum data_kind { orbit, scatter, sparse, phase, single, data_kinds };
enum file_layout { daily, one_file, hourly, layouts };

// Seconds by which spacecraft Cn of the `phase` data lags its sample time:
// n times this, a fraction of the 4-second spin.
constexpr double phase_step_s = 0.9;

struct data_set {
  std::string names;  // file names, one a line, as the operator's input
  long long records = 0;
};

// Holds the data while the program runs.
struct data_dir {
  data_dir() : path(fs::temp_directory_path() / ("voxfill_record_loop_" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~data_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

fs::path bench_dir() {
  static const data_dir dir;
  return dir.path;
}

std::vector<std::string> read_lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_lines(const std::string& file, const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::ofstream out(file);
  for (std::size_t i = from; i < to; ++i) out << lines[i] << '\n';
}

// The record's ISO time (columns 1-24) moved later by `ms` milliseconds.
void shift_time(std::string& line, long long ms) {
  using namespace std::chrono;
  const int y = std::stoi(line.substr(0, 4)), mo = std::stoi(line.substr(5, 2)), d = std::stoi(line.substr(8, 2));
  const long long in_day = std::stoll(line.substr(11, 2)) * 3600000 + std::stoll(line.substr(14, 2)) * 60000 +
                           std::stoll(line.substr(17, 2)) * 1000 + std::stoll(line.substr(20, 3));
  const sys_time<milliseconds> t =
      sys_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}} + milliseconds{in_day + ms};
  const sys_days day_of_t = floor<days>(t);
  const year_month_day ymd{day_of_t};
  const long long left = (t - day_of_t).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), left / 3600000,
                left / 60000 % 60, left / 1000 % 60, left % 1000);
  line.replace(0, 24, buf);
}

// The sample generator's daily files of a kind (one per spacecraft per day).
std::vector<std::string> daily_files(int kind) {
  const fs::path dir = bench_dir() / ("kind" + std::to_string(kind));
  std::vector<std::string> files;
  if (kind == sparse) {
    // One stretch of 1440 records (6 minutes of the four spacecraft) on
    // days a month apart from 2001 to 2020 at most.
    const long long per_day = 1440, most_days = 240;
    for (int i = 0; i < static_cast<int>(std::min(bench_records() / per_day, most_days)); ++i) {
      sample_orbit::options opt;
      opt.out_dir = dir.string();
      opt.year = 2001 + i / 12;
      opt.month = 1 + i % 12;
      opt.day = 1 + (i * 7) % 28;
      opt.max_records = per_day;
      for (const std::string& f : sample_orbit::write_files(opt)) files.push_back(f);
    }
    return files;
  }
  sample_orbit::options opt;
  opt.out_dir = dir.string();
  const long long per_day = static_cast<long long>(sample_orbit::records_per_day) * sample_orbit::n_spacecraft;
  opt.days = static_cast<int>((bench_records() + per_day - 1) / per_day);
  opt.max_records = bench_records();
  opt.scatter = kind == scatter;
  if (kind == single) {
    opt.days *= sample_orbit::n_spacecraft;
    opt.max_records = -1;
  }
  files = sample_orbit::write_files(opt);
  if (kind == single) {
    // Spacecraft C1 alone: every record a new instant.
    std::vector<std::string> kept;
    for (const std::string& f : files) {
      if (fs::path(f).filename().string().starts_with("C1")) kept.push_back(f);
    }
    files = kept;
  }
  if (kind == phase) {
    for (const std::string& f : files) {
      std::vector<std::string> lines = read_lines(f);
      // Spacecraft number from the tag of columns 111-112, "C1" to "C4".
      const int n = lines.empty() ? 0 : lines[0][111] - '1';
      for (std::string& line : lines) shift_time(line, std::llround(1000.0 * phase_step_s * n));
      write_lines(f, lines, 0, lines.size());
    }
  }
  return files;
}

const data_set& make_data(int kind, int layout) {
  static data_set sets[data_kinds][layouts];
  data_set& set = sets[kind][layout];
  if (set.records > 0) return set;
  static std::vector<std::string> daily_of[data_kinds];
  if (daily_of[kind].empty()) daily_of[kind] = daily_files(kind);
  std::vector<std::string> files;
  if (layout == daily) {
    files = daily_of[kind];
  } else if (layout == one_file) {
    // The daily files end to end, in the same order.
    const std::string all = (bench_dir() / ("kind" + std::to_string(kind)) / "all.txt").string();
    std::ofstream out(all, std::ios::binary);
    for (const std::string& f : daily_of[kind]) out << std::ifstream(f, std::ios::binary).rdbuf();
    files.push_back(all);
  } else {
    // Each daily file cut into 24 files of an hour.
    const fs::path dir = bench_dir() / ("kind" + std::to_string(kind)) / "hourly";
    fs::create_directories(dir);
    for (const std::string& f : daily_of[kind]) {
      const std::vector<std::string> lines = read_lines(f);
      const std::size_t per_hour = (lines.size() + 23) / 24;
      for (std::size_t h = 0; h * per_hour < lines.size(); ++h) {
        const std::string name =
            (dir / (fs::path(f).stem().string() + "_" + std::to_string(h) + ".txt")).string();
        write_lines(name, lines, h * per_hour, std::min(lines.size(), (h + 1) * per_hour));
        files.push_back(name);
      }
    }
  }
  for (const std::string& f : files) set.names += f + "\n";
  for (const std::string& f : daily_of[kind]) set.records += static_cast<long long>(read_lines(f).size());
  return set;
}

double system_seconds() {
  rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec);
}

void discard(void*, std::string_view) {}

// Arguments: workers, Kp classes (0/1), IGRF subtraction (0/1), data kind.
void BM_file_stage(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const bool kp_on = state.range(1) != 0, sigrf = state.range(2) != 0;
  const data_set& data = make_data(static_cast<int>(state.range(3)), static_cast<int>(state.range(4)));
  const fortio::output_sink previous = fortio::set_thread_output_sink({discard, nullptr});
  // The Kp table is read from the working directory; the shipped one sits in
  // data/ beside this source.
  const fs::path old = fs::current_path();
  fs::copy_file(fs::path(__FILE__).parent_path().parent_path() / "data" / kp::file_name, bench_dir() / kp::file_name,
                fs::copy_options::overwrite_existing);
  fs::current_path(bench_dir());
  double frame_shared = 0, field_shared = 0, frame_set = 0;
  const double sys0 = system_seconds();
  for (auto _ : state) {
    voxfill::run_state st;
    st.hooks.workers = workers;
    st.kp_on = kp_on;
    st.sigrf = sigrf;
    st.geo = voxfill::make_geometry(kp_on);
    voxfill::allocate_grids(st);
    if (kp_on) {
      kp::read_kp_data(st.datim, st.ikp, st.nrec);
      st.kp_idx.build(st.datim, st.ikp, st.nrec);
    }
    std::FILE* in = fmemopen(const_cast<char*>(data.names.data()), data.names.size(), "r");
    voxfill::input_lines lines(in);
    voxfill::run_file_stage(st, lines);
    std::fclose(in);
    benchmark::DoNotOptimize(st.ntot);
    const voxfill::setup_counts c = voxfill::setup_statistics(st);
    frame_shared = c.frame_needed > 0 ? static_cast<double>(c.frame_shared) / static_cast<double>(c.frame_needed) : 0;
    field_shared = c.field_needed > 0 ? static_cast<double>(c.field_shared) / static_cast<double>(c.field_needed) : 0;
    frame_set = c.frame_needed > 0 ? static_cast<double>(c.frame_set) / static_cast<double>(c.frame_needed) : 0;
  }
  fs::current_path(old);
  fortio::set_thread_output_sink(previous);
  state.SetItemsProcessed(state.iterations() * data.records);
  state.counters["sys_s"] = (system_seconds() - sys0) / static_cast<double>(state.iterations());
  state.counters["frame_shared"] = frame_shared;
  state.counters["frame_set"] = frame_set;
  state.counters["field_shared"] = field_shared;
}

// Every layout of the orbit and scattered data and of one spacecraft's;
// daily files of the sparse and out-of-phase data.
void file_stage_args(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < data_kinds; ++kind)
    for (int layout = 0; layout < layouts; ++layout) {
      if (layout != daily && (kind == sparse || kind == phase)) continue;
      if (layout == hourly && kind == single) continue;
      for (int kp = 0; kp < 2; ++kp)
        for (int igrf = 0; igrf < 2; ++igrf)
          for (int workers = 1; workers <= 2; ++workers) b->Args({workers, kp, igrf, kind, layout});
    }
}

BENCHMARK(BM_file_stage)
    ->ArgNames({"workers", "kp", "igrf", "data", "files"})
    ->Apply(file_stage_args)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
