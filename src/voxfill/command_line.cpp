#include "voxfill/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fortio/fortio.h"
#include "voxfill/engine.h"

namespace voxfill {

namespace {

constexpr const char* short_usage = "Usage: voxfill [OPTIONS] [FILE...]\nTry 'voxfill --help' for more information.\n";

// Value of an option given as "--name=value" or "--name value", or for a
// short option also "-nVALUE", as getopt reads them ("-j4", "-oout").
bool take_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
                std::string& error) {
  const std::string& a = args[i];
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
    return true;
  }
  if (name.size() == 2 && a.size() > 2 && a.compare(0, 2, name) == 0) {
    value = a.substr(2);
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
  fortio::flush_standard_output();
  complain(message);
  std::fputs(short_usage, stderr);
  std::exit(2);
}

// Names of a --files-from list, one per line, trailing blanks dropped;
// blank lines are skipped. A name is taken whole, as an argument would be
// (the dialogue's 255-character cut is its own). Appends to `names`; each
// problem, naming the list and its line, goes to `fail`.
template <class Fail>
void read_name_list(const std::string& list, std::vector<std::string>& names, Fail&& fail) {
  const std::string shown = list == "-" ? std::string("standard input") : list;
  std::FILE* in = list == "-" ? stdin : std::fopen(list.c_str(), "r");
  if (!in) {
    fail("cannot open " + list + ": " + std::strerror(errno));
    return;
  }
  fortio::input_lines lines(in);
  std::string line;
  for (long long number = 1; lines.next(line); ++number) {
    const std::size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    line.resize(end + 1);
    const std::string where = "--files-from " + shown + ", line " + std::to_string(number);
    // The system would open the name up to its NUL: another file than the
    // line names.
    if (line.find('\0') != std::string::npos) {
      fail(where + ": a name holding a NUL byte");
    } else if (line.size() >= fortio::max_line_bytes) {
      fail(where + ": a name of " + std::to_string(fortio::max_line_bytes) + " characters or more");
    } else {
      names.push_back(line);
    }
  }
  const int err = std::ferror(in) ? errno : 0;
  if (in != stdin) std::fclose(in);
  if (err != 0) fail("cannot read " + shown + ": " + std::strerror(err));
}

// A read or write error met during the run reads as one met before it:
// "voxfill: <what> <file>: <why>" on standard error, exit status 2. A fatal
// stop keeps its STOP line and status.
void end_of_command_line(fortio::end_kind kind, std::string_view text) {
  if (kind != fortio::end_kind::io_error) return;
  if (const int err = fortio::flush_standard_output(); err != 0) {
    complain(std::string("cannot write standard output: ") + std::strerror(err));
  }
  complain(std::string(text));
  std::fflush(stderr);
  std::exit(2);
}

// An input's error while it is checked before the run: thrown by the
// checking thread's end handler, so that the other inputs are checked too.
struct input_error {
  std::string message;
};

[[noreturn]] void throw_input_error(fortio::end_kind, std::string_view text) {
  throw input_error{std::string(text)};
}

// Why the Kp file cannot serve the run, "" when it can; a file that cannot
// be opened is said as a measurement file's is.
std::string kp_file_refusal(const std::string& name) {
  if (std::FILE* f = fortio::open_data_file(name)) {
    std::fclose(f);
  } else {
    return "cannot open Kp file " + name + ": " + open_failure(errno);
  }
  return kp_file_problem(name);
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
      // An empty name is no directory: "-o $UNSET_VARIABLE" must not write
      // into the working directory.
      if (value.empty() && error.empty()) error = "bad value for --output-dir: '' (an existing directory)";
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
  fortio::set_end_handler(end_of_command_line);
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

  // Everything is checked before the run, and every problem said: a night's
  // run must not end for a typing error in its last name, nor leave grids of
  // half the inputs, nor be started again for each mistake in turn.
  bool refused = false;
  const auto fail = [&](const std::string& message) {
    complain(message);
    refused = true;
  };
  std::vector<std::string> names = cl.files;
  if (!cl.files_from.empty()) read_name_list(cl.files_from, names, fail);
  const std::string& out = cl.config.output_dir;
  const std::string out_shown = out.empty() ? std::string(".") : out;
  struct stat sb;
  if (::stat(out_shown.c_str(), &sb) != 0) {
    fail("cannot use output directory " + out_shown + ": " + std::strerror(errno));
  } else if (!S_ISDIR(sb.st_mode)) {
    fail("cannot use output directory " + out_shown + ": " + std::strerror(ENOTDIR));
  } else if (::access(out_shown.c_str(), W_OK | X_OK) != 0) {
    fail("cannot write in output directory " + out_shown + ": " + std::strerror(errno));
  }
  if (cl.config.kp_classes) {
    if (const std::string why = kp_file_refusal(cl.config.kp_file); !why.empty()) fail(why);
  }
  {
    // A driver file's bad line is found here, before any measurement.
    const fortio::end_handler previous = fortio::set_thread_end_handler(throw_input_error);
    for (const driver_spec& spec : cl.class_by) {
      if (std::FILE* f = fortio::open_data_file(spec.file)) {
        std::fclose(f);
      } else {
        fail("cannot open driver file " + spec.file + ": " + open_failure(errno));
        continue;
      }
      try {
        cl.config.drivers.push_back(driver_series::read(spec, cl.driver_max_age_s, cl.driver_fill));
      } catch (const input_error& e) {
        fail(e.message);
      }
    }
    fortio::set_thread_end_handler(previous);
  }
  if (cl.config.drivers.size() == cl.class_by.size()) {
    if (const std::string why = check_config(cl.config); !why.empty()) fail("bad grid or classes: " + why);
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
  if (refused || (unreadable > 0 && !cl.keep_going)) std::exit(2);

  cl.config.history = history_line(argc, argv);
  // Each library message once, its repeats counted before the totals: a
  // filter over the whole log, keyed on the libraries' message heads.
  library_message_log messages;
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
