#include "voxfill/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fortio/fortio.h"
#include "voxfill/file_stage.h"
#include "voxfill/library_messages.h"
#include "voxfill/run.h"

namespace voxfill {

namespace {

constexpr const char* short_usage = "Usage: voxfill [OPTIONS] [FILE...]\nTry 'voxfill --help' for more information.\n";

// Value of an option given as "--name=value" or "--name value".
bool take_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
                std::string& error) {
  const std::string& a = args[i];
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
    return true;
  }
  if (a != name) return false;
  if (i + 1 >= args.size()) {
    error = "option " + name + " needs a value";
    return true;
  }
  value = args[++i];
  return true;
}

std::string quoted(const std::string& s) {
  if (!s.empty() && s.find_first_of(" \t'\"\\$`") == std::string::npos) return s;
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  q += '\'';
  return q;
}

std::string history_line(int argc, char** argv) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::gmtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = stamp;
  line += ':';
  for (int i = 0; i < argc; ++i) {
    line += ' ';
    line += quoted(argv[i]);
  }
  return line;
}

// Why an input cannot be read, in the words of the system's error texts.
std::string open_failure(int err) {
  if (err == EINVAL) return "not a regular file (a FIFO or a device)";
  return std::strerror(err);
}

// Numbers of a comma-separated list ("1.5,2,3"); false when one is not a
// whole number as strtof reads it.
bool parse_numbers(const std::string& text, std::vector<float>& out) {
  out.clear();
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    char* end = nullptr;
    const float v = std::strtof(item.c_str(), &end);
    if (item.empty() || *end != '\0') return false;
    out.push_back(v);
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// A positive number of Earth radii, or a list of edges, for the option
// `name`; sets error when the value does not read.
void take_number(const std::string& name, const std::string& value, float& out, std::string& error) {
  std::vector<float> v;
  if (!parse_numbers(value, v) || v.size() != 1 || !(v[0] > 0.0f)) {
    if (error.empty()) error = "bad value for " + name + ": '" + value + "' (a positive number of Earth radii)";
    return;
  }
  out = v[0];
}

void take_list(const std::string& name, const std::string& value, std::vector<float>& out, std::string& error,
               const char* what) {
  if (!parse_numbers(value, out) && error.empty()) error = "bad value for " + name + ": '" + value + "' (" + what + ")";
}

// One error line on standard error: "voxfill: <what> <which>: <why>".
void complain(const std::string& message) { std::fprintf(stderr, "voxfill: %s\n", message.c_str()); }

[[noreturn]] void refuse(const std::string& message) {
  std::fflush(stdout);
  complain(message);
  std::fputs(short_usage, stderr);
  std::exit(2);
}

// Names of a --files-from list, as the dialogue reads them: the first 255
// characters of a line, trailing blanks dropped; blank lines are skipped.
std::vector<std::string> read_name_list(const std::string& list) {
  std::FILE* in = list == "-" ? stdin : std::fopen(list.c_str(), "r");
  if (!in) {
    complain("cannot open " + list + ": " + std::strerror(errno));
    std::exit(2);
  }
  std::vector<std::string> names;
  input_lines lines(in);
  std::string line;
  while (lines.next(line)) {
    line.resize(std::min(line.size(), name_length));
    const std::size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    names.push_back(line.substr(0, end + 1));
  }
  const bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) {
    complain("cannot read " + list);
    std::exit(2);
  }
  return names;
}

}  // namespace

std::string usage_text() {
  return "Usage: voxfill [OPTIONS] [FILE...]\n"
         "Bins magnetometer measurements (ISO time, field in nT and position in km, both GSE, one\n"
         "fixed-column line each) into 3-D grids of the mean field in GSM by dipole tilt class\n"
         "and optionally by Kp class. Without any argument, asks its two questions, reads\n"
         "the file names on standard input and writes the text grids (the operator dialogue).\n"
         "\n"
         "Options:\n"
         "  --kp, --no-kp          one grid per Kp class (5 classes, 120 cells of 0.3 Earth radii\n"
         "                         per axis) or not (160 cells of 0.25); default: --no-kp\n"
         "  --igrf, --no-igrf      subtract the IGRF-14 internal field (with the dipole-tilt check)\n"
         "                         or not; default: --no-igrf\n"
         "  --kp-file PATH         Kp history file, read with --kp;\n"
         "                         default: Kp_2000-10-01_2025-08-31_D.dat in the working directory\n"
         "  -o, --output-dir DIR   existing directory for the grids; default: the working directory\n"
         "  --files-from LIST      read measurement file names from LIST, one per line ('-': standard\n"
         "                         input), after the FILE arguments; default: none\n"
         "  --format FORMAT        netcdf (one file grid_B[_Kp][_mIGRF].nc), text (one grid file per\n"
         "                         class in grid_B[_Kp][_mIGRF]/, 2.25 GB, with --kp 4.74 GB) or\n"
         "                         both; default: netcdf\n"
         "  --cell-size RE         cell edge, Earth radii; default: 0.25 (with --kp 0.3)\n"
         "  --half-width RE        the cube spans -RE..+RE on each axis, a whole number of cells;\n"
         "                         default: 20 (with --kp 18)\n"
         "  --radial-range MIN,MAX distances of the binned records, Earth radii; default: 1.1,25\n"
         "  --tilt-edges E0,E1,... dipole tilt classes [E0,E1), [E1,E2), ..., degrees; default: the\n"
         "                         nine classes of 10 degrees centred on -40 ... 40\n"
         "  --kp-edges E0,E1,...   Kp classes [E0,E1), ..., thirds as decimals (1- = 0.667,\n"
         "                         1+ = 1.333), with --kp; default: 0o-1-, 1o-2o, 2+-3+, 4--5-, 5o-9o\n"
         "  --class-by NAME=FILE:COLUMN:E0,E1,...\n"
         "                         classes [E0,E1), ... of the driver time series in column COLUMN\n"
         "                         of FILE (an ISO time, then numbers, per line), named NAME;\n"
         "                         repeatable; default: none\n"
         "  --driver-max-age S     a record takes the last driver sample at or before its time if\n"
         "                         it is at most S seconds old; default: 3600\n"
         "  --driver-fill V        driver samples equal to V mean no data; default: none\n"
         "                         (any of these options but the last two needs --format netcdf)\n"
         "  --keep-going           report and skip inputs that cannot be opened, exit status 1;\n"
         "                         default: refuse the run (status 2, nothing written)\n"
         "  -j, --workers N        threads that evaluate records; default: one per core\n"
         "  -q, --quiet            no per-file lines on standard output; default: off\n"
         "  -h, --help             this text\n"
         "  --version              the program's version\n"
         "\n"
         "Every input is checked before the run starts. Standard output carries the run's log and\n"
         "totals; exit status 0 done, 1 done with skipped inputs, 2 nothing useful done.\n";
}

std::string parse_command_line(const std::vector<std::string>& args, command_line& cl) {
  std::string error;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size() && error.empty(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      cl.files.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--kp") {
      cl.config.kp_classes = true;
    } else if (a == "--no-kp") {
      cl.config.kp_classes = false;
    } else if (a == "--igrf") {
      cl.config.igrf = true;
    } else if (a == "--no-igrf") {
      cl.config.igrf = false;
    } else if (a == "-q" || a == "--quiet") {
      cl.config.quiet = true;
    } else if (a == "--keep-going") {
      cl.keep_going = true;
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--version") {
      cl.show_version = true;
    } else if (take_value(args, i, "--kp-file", value, error)) {
      cl.config.kp_file = value;
    } else if (take_value(args, i, "--output-dir", value, error) || take_value(args, i, "-o", value, error)) {
      cl.config.output_dir = value;
    } else if (take_value(args, i, "--files-from", value, error)) {
      cl.files_from = value;
    } else if (take_value(args, i, "--format", value, error)) {
      if (value == "text") {
        cl.config.format = output_format::text;
      } else if (value == "netcdf") {
        cl.config.format = output_format::netcdf;
      } else if (value == "both") {
        cl.config.format = output_format::both;
      } else if (error.empty()) {
        error = "bad value for --format: '" + value + "' (text, netcdf or both)";
      }
    } else if (take_value(args, i, "--cell-size", value, error)) {
      take_number("--cell-size", value, cl.config.cell_size_re, error);
    } else if (take_value(args, i, "--half-width", value, error)) {
      take_number("--half-width", value, cl.config.half_width_re, error);
    } else if (take_value(args, i, "--radial-range", value, error)) {
      std::vector<float> range;
      take_list("--radial-range", value, range, error, "MIN,MAX in Earth radii");
      if (error.empty() && range.size() != 2) error = "bad value for --radial-range: '" + value + "' (MIN,MAX in Earth radii)";
      if (error.empty()) cl.config.radial_min_re = range[0], cl.config.radial_max_re = range[1];
    } else if (take_value(args, i, "--tilt-edges", value, error)) {
      take_list("--tilt-edges", value, cl.config.tilt_edges, error, "increasing degrees, E0,E1,...");
    } else if (take_value(args, i, "--kp-edges", value, error)) {
      take_list("--kp-edges", value, cl.config.kp_edges, error, "increasing Kp values, E0,E1,...");
    } else if (take_value(args, i, "--class-by", value, error)) {
      driver_spec spec;
      if (error.empty()) error = parse_class_by(value, spec);
      cl.class_by.push_back(spec);
    } else if (take_value(args, i, "--driver-max-age", value, error)) {
      std::vector<float> v;
      if (!parse_numbers(value, v) || v.size() != 1 || !(v[0] >= 0.0f)) {
        if (error.empty()) error = "bad value for --driver-max-age: '" + value + "' (seconds, 0 or more)";
      } else {
        cl.driver_max_age_s = std::strtod(value.c_str(), nullptr);
      }
    } else if (take_value(args, i, "--driver-fill", value, error)) {
      std::vector<float> v;
      if (!parse_numbers(value, v) || v.size() != 1) {
        if (error.empty()) error = "bad value for --driver-fill: '" + value + "' (a number)";
      } else {
        cl.driver_fill = std::strtod(value.c_str(), nullptr);
      }
    } else if (take_value(args, i, "--workers", value, error) || take_value(args, i, "-j", value, error)) {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (error.empty() && (value.empty() || *end != '\0' || n < 1 || n > 1024)) {
        error = "bad value for --workers: '" + value + "' (a number of threads, 1 to 1024)";
      } else if (error.empty() && n > max_workers()) {
        error = "bad value for --workers: '" + value + "' (this machine takes 1 to " + std::to_string(max_workers()) +
                " threads: 8 per core, their buffers within 1/16 of the memory)";
      }
      cl.config.workers = static_cast<int>(n);
    } else {
      error = "unknown option '" + a + "'";
    }
  }
  if (error.empty()) {
    if (const std::string why = check_config(cl.config); !why.empty()) error = "bad grid or classes: " + why;
  }
  for (const driver_spec& spec : cl.class_by) {
    if (error.empty()) error = driver_options_error(spec, cl.driver_max_age_s, cl.driver_fill);
    for (const driver_spec& other : cl.class_by) {
      if (error.empty() && &other != &spec && other.name == spec.name) error = "--class-by " + spec.name + " given twice";
    }
  }
  if (error.empty() && cl.config.format != output_format::netcdf && (!default_layout(cl.config) || !cl.class_by.empty())) {
    error = "the text grid files hold only the default grid and classes: use --format netcdf";
  }
  return error;
}

void run_command_line(int argc, char** argv) {
  command_line cl;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string error = parse_command_line(args, cl);
  if (!error.empty()) refuse(error);
  if (cl.help) {
    std::fputs(usage_text().c_str(), stdout);
    std::exit(std::fflush(stdout) == 0 ? 0 : 2);
  }
  if (cl.show_version) {
    std::printf("voxfill %.*s\n", static_cast<int>(version().size()), version().data());
    std::exit(std::fflush(stdout) == 0 ? 0 : 2);
  }
  if (cl.files.empty() && cl.files_from.empty()) refuse("no measurement files given (FILE... or --files-from LIST)");
  std::vector<std::string> names = cl.files;
  if (!cl.files_from.empty()) {
    const std::vector<std::string> listed = read_name_list(cl.files_from);
    names.insert(names.end(), listed.begin(), listed.end());
  }

  // Everything is checked before the run: a night's run must not end for a
  // typing error in its last name, nor leave grids of half the inputs.
  bool refused = false;
  const auto fail = [&](const std::string& message) {
    complain(message);
    refused = true;
  };
  const std::string& out = cl.config.output_dir;
  if (!out.empty()) {
    struct stat sb;
    if (::stat(out.c_str(), &sb) != 0) {
      fail("cannot use output directory " + out + ": " + std::strerror(errno));
    } else if (!S_ISDIR(sb.st_mode)) {
      fail("cannot use output directory " + out + ": " + std::strerror(ENOTDIR));
    }
  }
  if (::access(out.empty() ? "." : out.c_str(), W_OK | X_OK) != 0) {
    fail("cannot write in output directory " + (out.empty() ? std::string(".") : out) + ": " + std::strerror(errno));
  }
  if (cl.config.kp_classes) {
    if (std::FILE* f = fortio::open_data_file(cl.config.kp_file)) {
      std::fclose(f);
    } else {
      fail("cannot open Kp file " + cl.config.kp_file + ": " + open_failure(errno));
    }
  }
  for (const driver_spec& spec : cl.class_by) {
    if (std::FILE* f = fortio::open_data_file(spec.file)) {
      std::fclose(f);
    } else {
      fail("cannot open driver file " + spec.file + ": " + open_failure(errno));
    }
  }
  if (refused) std::exit(2);
  // A driver file's bad line ends the run here, before any measurement.
  for (const driver_spec& spec : cl.class_by) {
    cl.config.drivers.push_back(driver_series::read(spec, cl.driver_max_age_s, cl.driver_fill));
  }
  if (const std::string why = check_config(cl.config); !why.empty()) {
    complain("bad grid or classes: " + why);
    std::exit(2);
  }
  int unreadable = 0;
  for (const std::string& name : names) {
    if (std::FILE* f = fortio::open_data_file(name)) {
      std::fclose(f);
    } else {
      const int err = errno;
      complain("cannot open " + name + ": " + open_failure(err));
      ++unreadable;
    }
  }
  if (unreadable > 0 && !cl.keep_going) std::exit(2);

  cl.config.history = history_line(argc, argv);
  // Each library message once, its repeats counted before the totals: a
  // filter over the whole log, keyed on the libraries' message heads.
  library_message_filter messages;
  engine e(cl.config);
  bool skipped = unreadable > 0;
  for (const std::string& name : names) skipped = !e.read_file(name) || skipped;
  const run_totals totals = e.totals();  // commits the records read ahead, and with them their messages
  messages.finish();
  e.print_totals();
  if (totals.records_read == 0) {
    // Empty grids would replace an earlier run's good ones (a name list that
    // went wrong, a mount that was not there): nothing is written.
    fortio::flush_standard_output();
    complain("no record could be read from the " + std::to_string(names.size()) +
             (names.size() == 1 ? " file" : " files") + " given: nothing written, earlier outputs kept");
    std::exit(2);
  }
  e.write_outputs();
  fortio::print(std::string(72, '-'));
  fortio::print(normal_termination);
  fortio::stop(normal_termination, skipped ? 1 : 0);
}

}  // namespace voxfill
