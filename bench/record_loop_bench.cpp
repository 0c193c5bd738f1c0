// The grid builder's file stage (reading, record processing, binning) over
// synthetic files, records per second, with 1 and 2 evaluating workers, for
// the four option combinations and three kinds of data:
//   orbit    the sample generator's 4-second records, consecutive records in
//            neighbouring cells;
//   scatter  the same instants at random positions in the cube, each with the
//            model field there: consecutive records in far-apart cells;
//   sparse   short stretches of records spread over twenty years, so that
//            few records share a day.
// Each iteration starts from fresh grids of the run's real size, so that the
// first touch of their pages is paid as in a run. The output stage is not
// included (bench/voxfill_bench.sh times it). Wall time: the workers run
// beside the reading thread.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tools/sample_orbit.h"
#include "fortio/fortio.h"
#include "kp/kp.h"
#include "voxfill/file_stage.h"
#include "voxfill/record_pipeline.h"
#include "voxfill/run.h"

namespace {

namespace fs = std::filesystem;

// Records of each data set.
constexpr long long bench_records = 345600;  // four days of the four spacecraft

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

const data_set& make_data(int kind) {
  static data_set sets[3];
  data_set& set = sets[kind];
  if (set.records > 0) return set;
  std::vector<std::string> files;
  if (kind < 2) {
    sample_orbit::options opt;
    opt.out_dir = (bench_dir() / (kind == 0 ? "orbit" : "scatter")).string();
    opt.days = static_cast<int>(bench_records / (sample_orbit::records_per_day * sample_orbit::n_spacecraft));
    opt.scatter = kind == 1;
    files = sample_orbit::write_files(opt);
  } else {
    // One stretch of 1440 records (6 minutes of the four spacecraft) on
    // 240 days, a month apart, from 2001 to 2020.
    const long long per_day = 1440;
    for (int i = 0; i < static_cast<int>(bench_records / per_day); ++i) {
      sample_orbit::options opt;
      opt.out_dir = (bench_dir() / "sparse").string();
      opt.year = 2001 + i / 12;
      opt.month = 1 + i % 12;
      opt.day = 1 + (i * 7) % 28;
      opt.max_records = per_day;
      for (const std::string& f : sample_orbit::write_files(opt)) files.push_back(f);
    }
  }
  for (const std::string& f : files) set.names += f + "\n";
  set.records = bench_records;
  return set;
}

void discard(void*, std::string_view) {}

// Arguments: workers, Kp classes (0/1), IGRF subtraction (0/1), data kind.
void BM_file_stage(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const bool kp_on = state.range(1) != 0, sigrf = state.range(2) != 0;
  const data_set& data = make_data(static_cast<int>(state.range(3)));
  const fortio::output_sink previous = fortio::set_thread_output_sink({discard, nullptr});
  voxfill::detail::forced_workers = workers;
  // The Kp table is read from the working directory; the shipped one sits in
  // data/ beside this source.
  const fs::path old = fs::current_path();
  fs::copy_file(fs::path(__FILE__).parent_path().parent_path() / "data" / kp::file_name, bench_dir() / kp::file_name,
                fs::copy_options::overwrite_existing);
  fs::current_path(bench_dir());
  for (auto _ : state) {
    voxfill::run_state st;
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
  }
  fs::current_path(old);
  voxfill::detail::forced_workers = 0;
  fortio::set_thread_output_sink(previous);
  state.SetItemsProcessed(state.iterations() * data.records);
}

void file_stage_args(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 3; ++kind)
    for (int kp = 0; kp < 2; ++kp)
      for (int igrf = 0; igrf < 2; ++igrf)
        for (int workers = 1; workers <= 2; ++workers) b->Args({workers, kp, igrf, kind});
}

BENCHMARK(BM_file_stage)
    ->ArgNames({"workers", "kp", "igrf", "data"})
    ->Apply(file_stage_args)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
