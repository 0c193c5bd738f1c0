// make_sample: writes synthetic measurement files for the grid builder (see
// sample_orbit.h for the orbit and field model) and prints their paths, one a
// line, so that the list can follow the two answers on voxfill's input:
//
//   make_sample --start 2004-09-01 --days 3 --out data > files.txt
//   cat answers.txt files.txt | voxfill
//
// A summary goes to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fortio/fortio.h"
#include "sample_orbit.h"

namespace {

// Printed whole on --help and appended after the reason in every usage error, so the text must
// describe each option that parse accepts.
constexpr std::string_view usage =
    "usage: make_sample [--start YYYY-MM-DD] [--days N] [--out DIR] [--seed N]\n"
    "                   [--records N] [--malformed N] [--noise NT] [--scatter]\n"
    "                   [--driver FILE]\n"
    "Synthetic measurement files for voxfill, one per spacecraft per day: a record\n"
    "every 4 s of each of four spacecraft (time, field in nT and position in km,\n"
    "both GSE). The field is the model's at the record's position and time: IGRF\n"
    "plus a simple tail-sheet and magnetopause field, plus Gaussian noise.\n"
    "By default the spacecraft fly a polar orbit of 4 x 19.6 Earth radii, 2 h apart;\n"
    "with --scatter the positions are drawn at random instead (see below).\n"
    "  --start      first day, UT (default 2004-09-01; 1901-2024 keeps both\n"
    "               libraries inside their tables)\n"
    "  --days       number of days, one file per spacecraft per day (default 1)\n"
    "  --out        output directory, created when missing (default .)\n"
    "  --seed       seed of the noise and of the scattered positions (default 1)\n"
    "  --records    stop after N records in all (default: every record of the days)\n"
    "  --malformed  number of lines with a letter in a number (default 0)\n"
    "  --noise      standard deviation of the noise on each component, nT (default 1)\n"
    "  --scatter    positions at random in the cube of +-18 Earth radii (GSE; none\n"
    "               inside the Earth) instead of the orbits, each with the model field\n"
    "               at that position and time: consecutive records in far-apart cells\n"
    "               (default: the orbits)\n"
    "  --driver     also write FILE, a synthetic IMF Bz series (GSM, nT) for the same\n"
    "               days in voxfill's driver file format: one sample a minute, two\n"
    "               gaps of 90 minutes a day and a few fill values 9999.99, for\n"
    "               --class-by imf_bz=FILE:1:... --driver-fill 9999.99; FILE is not\n"
    "               in the list of measurement files (default: none)";

// Declared noreturn, so parse relies on it never coming back and does not guard the code after
// each call.
[[noreturn]] void bad_usage(const std::string& why) {
  fortio::io_error("make_sample: " + why + "\n" + std::string(usage));
}

// Base 10, and the whole text must be consumed: "12x", "" and "-3" all end the program, while "12"
// gives 12.
long long to_integer(const std::string& opt, const char* text) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < 0) bad_usage(opt + " needs a non-negative integer");
  return v;
}

// Starts from the defaults in sample_orbit::options. A repeated option overwrites the earlier
// value.
sample_orbit::options parse(int argc, char** argv) {
  sample_orbit::options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Acts at once, so "--help --bogus" exits with status 0 before the unknown option is seen.
    if (arg == "--help" || arg == "-h") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      std::fputc('\n', stdout);
      std::exit(0);
    }
    if (arg == "--scatter") {
      opt.scatter = true;
      continue;
    }
    // Every option other than --help and --scatter consumes the next argument. This check comes
    // before the name is matched, so an unknown option given last is reported as needing a value.
    if (i + 1 >= argc) bad_usage(arg + " needs a value");
    const char* value = argv[++i];
    if (arg == "--start") {
      int y = 0, m = 0, d = 0;
      // The tail character makes sscanf return 4 when anything follows the day, so "2004-09-01x"
      // is refused. "2004-9-1" still passes because %2d also reads one digit.
      char tail = 0;
      if (std::sscanf(value, "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
        bad_usage("--start needs YYYY-MM-DD");
      // ok() rejects impossible days such as 2004-02-30, which sscanf alone would accept.
      const std::chrono::year_month_day ymd{std::chrono::year{y} / m / d};
      if (!ymd.ok() || y < 1901 || y > 2099) bad_usage("--start: no such date in 1901-2099");
      opt.year = y;
      opt.month = m;
      opt.day = d;
    } else if (arg == "--days") {
      opt.days = static_cast<int>(to_integer(arg, value));
    } else if (arg == "--out") {
      opt.out_dir = value;
    } else if (arg == "--seed") {
      char* end = nullptr;
      // Base 0 accepts decimal, hex ("0x2a") or octal ("052") seeds.
      opt.seed = std::strtoull(value, &end, 0);
      if (end == value || *end != '\0') bad_usage("--seed needs an integer");
    } else if (arg == "--records") {
      opt.max_records = to_integer(arg, value);
    } else if (arg == "--malformed") {
      opt.malformed = to_integer(arg, value);
    } else if (arg == "--driver") {
      opt.driver_file = value;
      if (opt.driver_file.empty()) bad_usage("--driver needs a file name");
    } else if (arg == "--noise") {
      char* end = nullptr;
      opt.noise_nt = std::strtof(value, &end);
      // Written as !(x >= 0) so that a NaN such as "nan" is refused too.
      if (end == value || *end != '\0' || !(opt.noise_nt >= 0.0f))
        bad_usage("--noise needs a non-negative number");
    } else {
      bad_usage("unknown option " + arg);
    }
  }
  return opt;
}

}  // namespace

int main(int argc, char** argv) {
  const sample_orbit::options opt = parse(argc, argv);
  // Only write_files is timed, and it includes the driver file when one is named. Parsing and
  // printing are not counted.
  const auto t0 = std::chrono::steady_clock::now();
  const auto files = sample_orbit::write_files(opt);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Paths go to stdout one per line for the pipe into voxfill. They are flushed before the summary
  // goes to stderr.
  for (const auto& f : files) fortio::put_line(f);
  std::fflush(stdout);
  // Recomputed from the options, not counted during writing. With --days 3 this is 3 × 21600 × 4 =
  // 259200, and with --records 1000 it is 1000.
  const long long records = sample_orbit::total_records(opt);
  const std::string summary =
      fortio::free_line("make_sample:", records, "records in", static_cast<long long>(files.size()),
                        "files,", seconds, "s") + '\n';
  std::fwrite(summary.data(), 1, summary.size(), stderr);
  // The driver file is written but kept out of the stdout list, so it is only reported here.
  if (!opt.driver_file.empty()) {
    const std::string driver = "make_sample: driver series in " + opt.driver_file + '\n';
    std::fwrite(driver.data(), 1, driver.size(), stderr);
  }
  return 0;
}
