// Fast path of the Python grid reader: scans a grid file's cell lines in
// blocks, checks every line, and decodes only the cells with samples; and
// the names and units the Python Datasets share with the netCDF writer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "voxfill/engine.h"

namespace voxfill_py {

namespace {

constexpr std::size_t header_bytes = 29;  // "(i8,1x,i8,1x,i8,1x,i1)" and its line feed
constexpr std::size_t line_bytes = 61;    // "(4E13.5,i8)" and its line feed
constexpr std::size_t block_lines = 1 << 14;
// The line of a cell without samples: 1.0E30 four times, count 0.
constexpr std::string_view empty_line = "  0.10000E+31  0.10000E+31  0.10000E+31  0.10000E+31       0\n";
static_assert(empty_line.size() == line_bytes);
constexpr float empty_value = 1.0e30f;  // each value of that line, as read

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string where(const std::string& path, std::size_t cell) {
  return path + ", line " + std::to_string(cell + 2);
}

// A line's bytes for an error message: what is not printable ASCII as \xNN,
// since Python decodes the message as UTF-8 and would lose all of it on one
// stray byte.
std::string escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xf];
    }
  }
  return out;
}

// Reads the cell lines of `path` into mean (cells x 4, left as given for
// empty cells) and count (cells). Returns an error message, empty when the
// file was read.
std::string scan(const std::string& path, std::size_t cells, float* mean, std::int32_t* count) {
  std::unique_ptr<std::FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) return path + ": " + std::strerror(errno);
  if (std::fseek(f.get(), static_cast<long>(header_bytes), SEEK_SET) != 0) return path + ": cannot seek";
  std::vector<char> buf(block_lines * line_bytes);
  for (std::size_t first = 0; first < cells;) {
    const std::size_t lines = std::min(block_lines, cells - first);
    if (std::fread(buf.data(), line_bytes, lines, f.get()) != lines) {
      return path + ": ends before its " + std::to_string(cells) + " cell lines";
    }
    for (std::size_t l = 0; l < lines; ++l) {
      const std::string_view line(buf.data() + l * line_bytes, line_bytes);
      if (line == empty_line) continue;
      const std::size_t c = first + l;
      if (line[60] != '\n') return where(path, c) + ": not 60 characters";
      int n = 0;
      bool ok = fortio::read_i(line, 53, 8, n) == 0 && n > 0;
      // A count beside a value of an empty cell is no mean of samples.
      for (int k = 0; ok && k < 4; ++k) {
        ok = fortio::read_f(line, 1 + 13 * k, 13, 5, mean[4 * c + k]) == 0 && mean[4 * c + k] != empty_value;
      }
      if (!ok) return where(path, c) + ": bad cell line '" + escaped(line.substr(0, 60)) + "'";
      count[c] = n;
    }
    first += lines;
  }
  if (std::fgetc(f.get()) != EOF) return path + ": longer than its " + std::to_string(cells) + " cell lines";
  return {};
}

void read_grid_cells(const std::string& path, py::array_t<float, py::array::c_style> mean,
                     py::array_t<std::int32_t, py::array::c_style> count) {
  const auto cells = static_cast<std::size_t>(count.size());
  if (static_cast<std::size_t>(mean.size()) != 4 * cells) {
    throw py::value_error("mean must hold 4 values per cell of count");
  }
  float* m = mean.mutable_data();
  std::int32_t* n = count.mutable_data();
  std::string error;
  {
    py::gil_scoped_release nogil;
    error = scan(path, cells, m, n);
  }
  if (!error.empty()) throw py::value_error(error);
}

}  // namespace

void init_grid_reader(py::module_& m) {
  m.def("read_grid_cells", &read_grid_cells, py::arg("path"), py::arg("mean"), py::arg("count"),
        "Reads the cell lines of a grid file (header already checked) into mean (cells x 4 float32, "
        "untouched for empty cells) and count (cells int32, untouched for empty cells); the GIL is "
        "released. Raises ValueError naming the file and line on a malformed line.");
  // What the netCDF writer and the Python Datasets share.
  m.attr("earth_radius_unit") = voxfill::earth_radius_unit;
  py::list notations, meanings;
  for (const voxfill::kp_class_name& k : voxfill::kp_class_names) {
    notations.append(k.notation);
    meanings.append(k.flag_meaning);
  }
  m.attr("kp_class_notations") = py::tuple(notations);
  m.attr("kp_class_flag_meanings") = py::tuple(meanings);
  m.attr("all_kp_flag_meaning") = voxfill::all_kp_flag_meaning;
  m.attr("grid_comment") = voxfill::grid_comment;
}

}  // namespace voxfill_py
