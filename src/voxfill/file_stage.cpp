#include "voxfill/file_stage.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "fortio/fortio.h"
#include "voxfill/fast_fields.h"
#include "voxfill/igrf_queue.h"
#include "voxfill/record.h"
#include "voxfill/record_pipeline.h"

namespace voxfill {

namespace {

// Measurement files are read through a large buffer: they run to gigabytes.
constexpr std::size_t file_buffer_bytes = std::size_t{4} << 20;

const std::string dashes_72(72, '-');

std::string_view trim_trailing_blanks(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// A name line whose first five characters are blank names no file (the line
// is blank-filled, so a shorter line counts its missing characters as blanks).
bool first_five_blank(std::string_view line) {
  for (std::size_t i = 0; i < 5 && i < line.size(); ++i) {
    if (line[i] != ' ') return false;
  }
  return true;
}

// The last component of `path` that is neither empty nor ".", taken off
// `path`; empty when none is left.
std::string_view pop_component(std::string_view& path) {
  for (;;) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (!last.empty() && last != ".") return last;
    if (path.empty()) return {};
  }
}

}  // namespace

bool is_excluded_file(std::string_view path) {
  // The file is known by its place in the archive, however the operator
  // reaches it: "./FGMPOS_asc_database/...", "/data/FGMPOS_asc_database/...".
  std::string_view excluded = excluded_file;
  for (std::string_view want = pop_component(excluded); !want.empty(); want = pop_component(excluded)) {
    if (pop_component(path) != want) return false;
  }
  return true;
}

namespace {

// The vector kernels read the layout's columns up to the last real's end.
static_assert(parse_layout_bytes == record_real_col - 1 + record_real_width * record_reals);

// Field by field, left to right: the reads of any line.
[[gnu::noinline]] int read_fields(std::string_view line, record_time& t, float& bx, float& by, float& bz, float& px,
                                  float& py, float& pz) {
  float* const reals[record_reals] = {&bx, &by, &bz, &px, &py, &pz};
  for (int i = 0; i < record_reals; ++i) {
    const int col = record_real_col + record_real_width * i;
    // A line cut inside its reals would read the missing columns as blanks,
    // that is as zeros: a position of zeros is binned as a real one.
    if (line.size() < static_cast<std::size_t>(col - 1 + record_real_width)) return fortio::read_short_line;
    const int st = fast_read_f(line, col, record_real_width, record_real_digits, *reals[i]);
    if (st != fortio::read_ok) return st;
  }
  const int st = decode_time(fortio::field(line, record_time_col, record_time_width), t);
  if (st != 0) return st;
  return check_date(t);
}

// A line of the layout through the kernel's reader when there is one, any
// other line (or every line, without one) through the fields' reads.
inline int read_record_by(layout_reader layout, std::string_view line, record_time& t, float& bx, float& by,
                          float& bz, float& px, float& py, float& pz) {
  float reals[record_reals];
  if (layout && line.size() >= parse_layout_bytes && layout(line.data(), t, reals)) {
    bx = reals[0], by = reals[1], bz = reals[2], px = reals[3], py = reals[4], pz = reals[5];
    return check_date(t);
  }
  return read_fields(line, t, bx, by, bz, px, py, pz);
}

}  // namespace

int read_record(std::string_view line, record_time& t, float& bx, float& by, float& bz, float& px, float& py,
                float& pz) {
  static const layout_reader in_use = layout_reader_of(parse_kernel::automatic);
  return read_record_by(in_use, line, t, bx, by, bz, px, py, pz);
}

int read_record(parse_kernel k, std::string_view line, record_time& t, float& bx, float& by, float& bz, float& px,
                float& py, float& pz) {
  return read_record_by(layout_reader_of(k), line, t, bx, by, bz, px, py, pz);
}

void report_unreadable_record(run_state& st, int status) {
  fortio::print("iosta2=", status);
  fortio::print("record #", st.nt, " cannot be read");
  ++st.nerrr;
}

namespace {

// Records between two looks at the clock of the progress line.
constexpr std::int64_t progress_records = 4096;

void read_records_serially(run_state& st, fortio::line_reader& reader, progress_line* progress) {
  std::string_view line;
  record_time t;
  float bx, by, bz, px, py, pz;
  std::int64_t since_progress = 0;
  const auto held = std::make_unique<serial_records>();
  for (;;) {
    int status = reader.next(line);
    if (status == fortio::read_end) break;
    if (progress && ++since_progress == progress_records) {
      progress->add_records(since_progress);
      since_progress = 0;
    }
    if (status == fortio::read_ok) status = read_record(line, t, bx, by, bz, px, py, pz);
    if (status != 0) {
      // One bad record ends its file, not the run.
      held->flush(st);
      report_unreadable_record(st, status);
      break;
    }
    held->process(st, t, bx, by, bz, px, py, pz);
  }
  held->flush(st);
  if (progress) progress->add_records(since_progress);
}

}  // namespace

namespace {

// The per-file line after a file's last record.
void report_file(const run_state& st, const std::string& name) {
  if (st.quiet) return;
  if (st.nt == 0) {
    fortio::print(name, " nf, nt=", st.nf, st.nt, "*** empty file");
  } else {
    fortio::print(name, " nf, nt=", st.nf, st.nt);
  }
}

}  // namespace

namespace {
// In a quiet log the line that names the file is not there: this one names it.
void report_cannot_open(const run_state& st, const std::string& name) {
  if (st.quiet) {
    fortio::print(name, " *** file cannot be openned, ignored");
  } else {
    fortio::print("*** file cannot be openned, ignored");
  }
}
}  // namespace

void read_measurement_file(run_state& st, std::FILE* file, const std::string& name, record_pipeline* pipeline,
                           progress_line* progress) {
  fortio::line_reader reader(file, file_buffer_bytes);
  if (pipeline) {
    progress_line silent(-1, 0, {});
    pipeline->read_file(st, reader, progress ? *progress : silent, [] {}, [] {});
    pipeline->finish();
  } else {
    read_records_serially(st, reader, progress);
  }
  report_file(st, name);
}

bool open_and_read_ahead(run_state& st, const std::string& name, record_pipeline* pipeline,
                         progress_line& progress) {
  if (!st.quiet) fortio::print(name);
  std::FILE* file = fortio::open_data_file(name);
  if (!file) {
    report_cannot_open(st, name);
    return false;
  }
  if (!st.quiet) fortio::print("file opened");
  const auto start = [&st, &progress, name] {
    ++st.nf;
    st.nt = 0;
    progress.start_file(name);
  };
  const auto end = [&st, &progress, name] {
    report_file(st, name);
    progress.end_file();
  };
  fortio::line_reader reader(file, file_buffer_bytes);
  if (pipeline) {
    pipeline->read_file(st, reader, progress, start, end);
  } else {
    start();
    read_records_serially(st, reader, &progress);
    end();
  }
  std::fclose(file);
  return true;
}

void run_file_stage(run_state& st, input_lines& names, record_pipeline* pipeline, progress_line& progress) {
  std::string name_line;  // blank before the first name; kept when a read fails
  std::string line;
  for (;;) {
    fortio::print(dashes_72);
    fortio::print("path of file to read ? (ex: FGMPOS.dat)");
    // An operator who is asked for a name sees everything before the
    // question first: the files read ahead are committed before the wait.
    if (pipeline && !names.ready()) pipeline->finish();
    const bool got = names.next(line);
    if (got) name_line.assign(line, 0, std::min(line.size(), name_length));
    const std::string name(trim_trailing_blanks(name_line));
    fortio::print("reading file: ", name);

    if (st.sigrf && is_excluded_file(name)) {
      fortio::print("*** anomalie magfield on this file, ignored");
      if (!got) break;
      continue;
    }
    if (!got) {
      fortio::print("*** file does not exist, ignored");
      break;
    }
    if (first_five_blank(name_line)) {
      fortio::print("*** file name is blank, ignored");
      continue;
    }
    // The workers go on with this file while the next name is read.
    open_and_read_ahead(st, name, pipeline, progress);
  }
  if (pipeline) pipeline->finish();
}

void run_file_stage(run_state& st, input_lines& names) {
  const std::unique_ptr<record_pipeline> pipeline = make_record_pipeline(st, record_workers(st.hooks));
  progress_line progress;
  run_file_stage(st, names, pipeline.get(), progress);
}

}  // namespace voxfill
