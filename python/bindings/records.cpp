// Bindings of the measurement files the grid builder reads, one record a
// line, layout (a24,1x,6E14.6,1x,a2). Lines are read by the grid builder's
// own record reader and written with fortio's edit descriptors; a whole file
// is read or written in one call without the GIL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "voxfill/engine.h"

namespace voxfill_py {

namespace {

// Reals of a record: Bx, By, Bz (nT) then X, Y, Z (km), each E14.6 from
// column 26; the spacecraft tag takes the last two columns.
constexpr int real_col = 26, real_width = 14, real_digits = 6, record_reals = 6;
constexpr const char* real_names[record_reals] = {"Bx", "By", "Bz", "X", "Y", "Z"};
constexpr int tag_width = 2;
constexpr int tag_col = static_cast<int>(voxfill::record_line_columns) - tag_width + 1;
constexpr std::size_t line_bytes = voxfill::record_line_columns + 1;  // with its line feed
// Lines formatted in memory before each write: 3.7 MB.
constexpr std::size_t chunk_lines = 32768;
// Buffer of the file reads: record files run to gigabytes.
constexpr std::size_t read_buffer_bytes = std::size_t{4} << 20;

std::string quoted(std::string_view s) {
  std::string q(1, '\'');
  q.append(s);
  q.push_back('\'');
  return q;
}

// Why the grid builder refuses a line whose read status is `status`; `time`
// holds the fields read so far.
std::string status_reason(std::string_view line, int status, const std::int32_t* time) {
  switch (status) {
    case fortio::read_bad_real:
      for (int i = 0; i < record_reals; ++i) {
        const int col = real_col + real_width * i;
        float v = 0.0f;
        if (fortio::read_f(line, col, real_width, real_digits, v) != fortio::read_ok) {
          return "columns " + std::to_string(col) + "-" + std::to_string(col + real_width - 1) + " (" +
                 real_names[i] + ") " + quoted(fortio::field(line, col, real_width)) +
                 " is not a number within single precision";
        }
      }
      return "a real field is not a number within single precision";
    case fortio::read_bad_integer:
    case fortio::read_overflow:
      return "columns 1-19 " + quoted(fortio::field(line, 1, 19)) +
             " do not hold year, month, day, hour, minute and second as integers";
    case fortio::read_io_error:
      return "the system could not read the file";
    case fortio::read_short_line:
      return "the line ends at column " + std::to_string(line.size()) + ", before column " +
             std::to_string(real_col + real_width * record_reals - 1) + " where its six reals end";
    case fortio::read_bad_year:
      return "year " + std::to_string(time[0]) + " outside 1901-2099";
    case fortio::read_bad_month:
      return "month " + std::to_string(time[1]) + " outside 1-12";
    case fortio::read_bad_day:
      return "day " + std::to_string(time[2]) + " is not a day of month " + std::to_string(time[1]) + " of " +
             std::to_string(time[0]);
    default:
      return "read status " + std::to_string(status);
  }
}

// Seconds since 1970-01-01T00:00:00 of a record's time; hour, minute and
// second count on from the start of the day, as the libraries take them.
std::int64_t epoch_seconds(const std::int32_t* t) {
  using namespace std::chrono;
  const sys_days day{year{t[0]} / t[1] / t[2]};
  return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 + std::int64_t{t[3]} * 3600 +
         std::int64_t{t[4]} * 60 + t[5];
}

// A numpy array over a vector's data, which the array then owns.
template <class T>
py::array owning_array(std::vector<T>&& v, const py::dtype& dtype, std::vector<py::ssize_t> shape) {
  auto* held = new std::vector<T>(std::move(v));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array(dtype, std::move(shape), held->data(), owner);
}

[[noreturn]] void raise_os_error(int error, const std::string& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

struct read_result {
  std::vector<std::int64_t> seconds;
  std::vector<float> b, pos;
  std::vector<char> tags;
  std::int64_t bad_line = 0;  // line number of the first unreadable line, 0 if none
  std::string reason;
};

void read_lines(std::FILE* file, std::size_t expected, read_result& r) {
  r.seconds.reserve(expected);
  r.b.reserve(3 * expected);
  r.pos.reserve(3 * expected);
  r.tags.reserve(tag_width * expected);
  fortio::line_reader reader(file, read_buffer_bytes);
  std::string_view line;
  std::int64_t number = 0;
  for (;;) {
    int status = reader.next(line);
    if (status == fortio::read_end) return;
    ++number;
    std::int32_t t[6] = {};
    float b[3], p[3];
    if (status == fortio::read_ok) status = voxfill::read_record_line(line, t, b, p);
    if (status != 0) {
      r.bad_line = number;
      r.reason = status_reason(line, status, t);
      return;
    }
    r.seconds.push_back(epoch_seconds(t));
    r.b.insert(r.b.end(), b, b + 3);
    r.pos.insert(r.pos.end(), p, p + 3);
    // The tag without its blanks, NUL-padded as numpy holds short strings.
    std::string_view tag = fortio::field(line, tag_col, tag_width);
    const auto first = tag.find_first_not_of(' ');
    tag = first == std::string_view::npos ? std::string_view() : tag.substr(first, tag.find_last_not_of(' ') + 1 - first);
    r.tags.insert(r.tags.end(), tag.begin(), tag.end());
    r.tags.insert(r.tags.end(), tag_width - tag.size(), '\0');
  }
}

py::tuple read_records(const std::string& path) {
  std::FILE* file = fortio::open_data_file(path);
  if (!file) raise_os_error(errno, path);
  struct stat info {};
  const std::size_t expected =
      fstat(fileno(file), &info) == 0 ? static_cast<std::size_t>(info.st_size) / line_bytes + 1 : 0;
  read_result r;
  try {
    call_without_gil([&] { read_lines(file, expected, r); });
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  const auto n = static_cast<py::ssize_t>(r.seconds.size());
  return py::make_tuple(owning_array(std::move(r.seconds), py::dtype("M8[s]"), {n}),
                        owning_array(std::move(r.b), py::dtype::of<float>(), {n, 3}),
                        owning_array(std::move(r.pos), py::dtype::of<float>(), {n, 3}),
                        owning_array(std::move(r.tags), py::dtype("S" + std::to_string(tag_width)), {n}),
                        r.bad_line, py::bytes(r.reason));  // the line's own bytes, text or not
}

// One record line with its line feed, written as the grid builder's input
// has always been written: "YYYY-MM-DDThh:mm:ss.000Z", a blank, six E14.6
// reals, a blank, the tag.
char* write_line(char* p, const std::int32_t* t, const float* b, const float* pos, std::string_view tag) {
  p = fortio::write_i(p, t[0], 4, 4);
  *p++ = '-';
  p = fortio::write_i(p, t[1], 2, 2);
  *p++ = '-';
  p = fortio::write_i(p, t[2], 2, 2);
  *p++ = 'T';
  p = fortio::write_i(p, t[3], 2, 2);
  *p++ = ':';
  p = fortio::write_i(p, t[4], 2, 2);
  *p++ = ':';
  p = fortio::write_i(p, t[5], 2, 2);
  for (const char c : std::string_view(".000Z")) *p++ = c;
  *p++ = ' ';
  for (int k = 0; k < 3; ++k) p = fortio::write_e(p, b[k], real_width, real_digits);
  for (int k = 0; k < 3; ++k) p = fortio::write_e(p, pos[k], real_width, real_digits);
  *p++ = ' ';
  p = fortio::write_a(p, tag, tag_width);
  *p++ = '\n';
  return p;
}

std::string vector_text(const float* v) {
  return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ")";
}

// Why row i cannot go into a record file, or "" when it can, as the grid
// builder's record check says; `line` is the row's line as written.
std::string row_problem(const std::int32_t* t, const float* b, const float* pos, std::string_view tag,
                        std::string_view line) {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(b[k])) return "b_gse " + vector_text(b) + " is not finite in float32";
    if (!std::isfinite(pos[k])) return "pos_gse " + vector_text(pos) + " is not finite in float32";
  }
  if (t[0] < 1901 || t[0] > 2099) return "year " + std::to_string(t[0]) + " outside 1901-2099";
  if (tag.size() > static_cast<std::size_t>(tag_width)) return "tag " + quoted(tag) + " is longer than 2 characters";
  for (const char c : tag) {
    if (c < ' ' || c > '~') return "tag " + quoted(tag) + " is not printable ASCII";
  }
  const int status = voxfill::record_row_status(t, b, pos);
  return status == 0 ? std::string() : status_reason(line, status, t);
}

struct write_result {
  std::int64_t bad_row = -1;
  std::string reason;
  int error = 0;  // errno of a failed write, 0 if none
};

// Writes the rows to an open file; stops at the first row that cannot go
// into a record file.
void write_rows(std::FILE* file, py::ssize_t n, const std::int32_t* times, const float* b, const float* pos,
                const std::vector<std::string_view>& tags, write_result& r) {
  std::vector<char> buffer(chunk_lines * line_bytes);
  char* end = buffer.data();
  for (py::ssize_t i = 0; i < n; ++i) {
    const std::string_view tag = tags[tags.size() == 1 ? 0 : static_cast<std::size_t>(i)];
    const std::int32_t* t = times + 6 * i;
    if (t[0] < 1901 || t[0] > 2099 || tag.size() > static_cast<std::size_t>(tag_width)) {
      // Not formatted: a year of more than 4 digits or a long tag would not fit the line.
      r.bad_row = i;
      r.reason = row_problem(t, b + 3 * i, pos + 3 * i, tag, {});
      return;
    }
    char* const line = end;
    end = write_line(end, t, b + 3 * i, pos + 3 * i, tag);
    const std::string problem =
        row_problem(t, b + 3 * i, pos + 3 * i, tag, std::string_view(line, static_cast<std::size_t>(end - line - 1)));
    if (!problem.empty()) {
      r.bad_row = i;
      r.reason = problem;
      return;
    }
    if (static_cast<std::size_t>(end - buffer.data()) == buffer.size() || i + 1 == n) {
      const auto size = static_cast<std::size_t>(end - buffer.data());
      if (std::fwrite(buffer.data(), 1, size, file) != size) {
        r.error = errno;
        return;
      }
      end = buffer.data();
    }
  }
}

// A new file beside `path`, created by this call alone.
std::FILE* create_temporary(const std::string& path, std::string& name) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::FILE* f = fdopen(fd, "wb");
      if (!f) {
        const int error = errno;
        ::close(fd);
        std::remove(name.c_str());
        errno = error;
      }
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

py::object write_records(const std::string& path, const int_array& times, const float_array& b_gse,
                         const float_array& pos_gse, const py::array& tags) {
  const time_rows t = check_times(times);
  const py::ssize_t n = t.count;
  if (check_vectors(b_gse, "b_gse") != n || check_vectors(pos_gse, "pos_gse") != n) {
    throw py::value_error("times, b_gse and pos_gse must have the same number of rows");
  }
  if (tags.dtype().kind() != 'S' || tags.ndim() != 1 || !(tags.flags() & py::array::c_style) ||
      (tags.shape(0) != 1 && tags.shape(0) != n)) {
    throw py::value_error("tags must be a 1-D byte-string array of 1 or N tags");
  }
  std::vector<std::string_view> tag_rows;
  const auto width = static_cast<std::size_t>(tags.itemsize());
  for (py::ssize_t i = 0; i < tags.shape(0); ++i) {
    std::string_view s(static_cast<const char*>(tags.data()) + i * tags.itemsize(), width);
    tag_rows.push_back(s.substr(0, s.find('\0')));
  }

  std::string temporary;
  std::FILE* file = create_temporary(path, temporary);
  if (!file) raise_os_error(errno, path);
  write_result r;
  try {
    call_without_gil([&] { write_rows(file, n, t.data, b_gse.data(), pos_gse.data(), tag_rows, r); });
  } catch (...) {
    std::fclose(file);
    std::remove(temporary.c_str());
    throw;
  }
  if (std::fclose(file) != 0 && r.error == 0) r.error = errno;
  if (r.error == 0 && r.bad_row < 0 && std::rename(temporary.c_str(), path.c_str()) != 0) r.error = errno;
  if (r.error != 0 || r.bad_row >= 0) std::remove(temporary.c_str());
  if (r.error != 0) raise_os_error(r.error, path);
  if (r.bad_row >= 0) return py::make_tuple(r.bad_row, r.reason);
  return py::none();
}

}  // namespace

void init_records(py::module_& m) {
  m.attr("earth_radius_km") = voxfill::earth_radius_km;
  m.def("read_records", &read_records, py::arg("path"),
        "Records of a measurement file, read as the grid builder reads them, up to its first unreadable "
        "line: (times datetime64[s] (N,), b_gse float32 (N, 3) nT, pos_gse float32 (N, 3) km, tags S2 (N,), "
        "number of the unreadable line or 0, why it cannot be read). path: bytes.");
  m.def("write_records", &write_records, py::arg("path"), py::arg("times"), py::arg("b_gse"), py::arg("pos_gse"),
        py::arg("tags"),
        "Writes a measurement file (through a temporary beside it, then renamed): times (N, 6) int32 UT, "
        "b_gse (N, 3) nT, pos_gse (N, 3) km, tags S-array of 1 or N. None, or (row, why) for the first row "
        "that cannot go into a record file (nothing written then). path: bytes.");
}

}  // namespace voxfill_py
