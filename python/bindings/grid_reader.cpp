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

constexpr std::size_t header_bytes = voxfill::grid_header_line_bytes;
constexpr std::size_t line_bytes = voxfill::grid_cell_line_bytes;
constexpr std::size_t block_lines = 1 << 14;
constexpr float empty_value = voxfill::grid_empty_value;  // each mean of an empty cell's line, as read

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
  // The line of a cell without samples: recognised whole, not decoded.
  static const std::string empty_line = voxfill::grid_empty_cell_line();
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
      if (line[line_bytes - 1] != '\n') {
        return where(path, c) + ": not " + std::to_string(line_bytes - 1) + " characters";
      }
      int n = 0;
      bool ok = fortio::read_i(line, 53, 8, n) == 0 && n > 0;
      // A count beside a value of an empty cell is no mean of samples.
      for (int k = 0; ok && k < 4; ++k) {
        ok = fortio::read_f(line, 1 + 13 * k, 13, 5, mean[4 * c + k]) == 0 && mean[4 * c + k] != empty_value;
      }
      if (!ok) return where(path, c) + ": bad cell line '" + escaped(line.substr(0, line_bytes - 1)) + "'";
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
  m.attr("GRID_HEADER_BYTES") = voxfill::grid_header_line_bytes;
  m.attr("GRID_LINE_BYTES") = voxfill::grid_cell_line_bytes;
  m.attr("GRID_EMPTY_VALUE") = voxfill::grid_empty_value;
  m.attr("TILT_CHECK_TOLERANCE_DEG") = voxfill::tilt_check_tolerance_deg();
  py::list tilt_centres;
  for (const double c : voxfill::default_tilt_centres_deg()) tilt_centres.append(c);
  m.attr("DEFAULT_TILT_CENTRES_DEG") = py::tuple(tilt_centres);
  m.attr("MEAN_VARIABLES") = py::make_tuple(voxfill::netcdf_mean_names[0], voxfill::netcdf_mean_names[1],
                                            voxfill::netcdf_mean_names[2], voxfill::netcdf_mean_names[3]);
  m.attr("STD_SUFFIX") = voxfill::netcdf_std_suffix;
  m.attr("COUNT_VARIABLE") = voxfill::netcdf_count_name;
  m.def(
      "default_cube",
      [](bool kp_classes) {
        const voxfill::cube_shape s = voxfill::default_cube(kp_classes);
        py::dict d;
        d["nx"] = s.nx, d["ny"] = s.ny, d["nz"] = s.nz;
        d["x1"] = s.x1, d["y1"] = s.y1, d["z1"] = s.z1;
        d["dx"] = s.dx, d["dy"] = s.dy, d["dz"] = s.dz;
        d["kp_classes"] = s.kp_classes, d["tilt_classes"] = s.tilt_classes;
        return d;
      },
      py::arg("kp_classes"),
      "The grid builder's own cube with or without Kp classes: cells per axis nx, ny, nz, lower corner x1, y1, "
      "z1 and cell edges dx, dy, dz (GSM, Earth radii), kp_classes and tilt_classes.");
}

}  // namespace voxfill_py
