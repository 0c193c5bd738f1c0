// Tests of the driver series: the file format, the command-line form of a
// class axis, and the class lookup against the linear scan it replaces.
#include "voxfill/drivers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "fortio/fortio.h"

namespace {

using voxfill::driver_series;
using voxfill::driver_spec;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// 2004-09-01T00:00:00 UT in seconds since 1970 (date -u -d 2004-09-01 +%s).
constexpr std::int64_t sep_1_2004 = 1093996800;
// The fill value of OMNI's field columns.
constexpr double omni_fill = 9999.99;

const std::string fixture = std::string(VOXFILL_SOURCE_DIR) + "/tests/voxfill/fixtures/driver_imf_bz.txt";

driver_spec spec_of(std::string file, int column, std::vector<double> edges) {
  return {"imf_bz", std::move(file), column, std::move(edges)};
}

// The definition class_at stands for, sample by sample: the last sample at
// or before the instant, its age in seconds, its value against each class.
int scan_class(const std::vector<std::int64_t>& times_ms, const std::vector<double>& values,
               const std::vector<double>& edges, double max_age_s, std::optional<double> fill,
               std::int64_t second) {
  const std::int64_t now_ms = second * 1000;
  std::size_t last = times_ms.size();
  for (std::size_t i = 0; i < times_ms.size(); ++i)
    if (times_ms[i] <= now_ms) last = i;
  if (last == times_ms.size()) return -1;
  if (static_cast<double>(now_ms - times_ms[last]) / 1000.0 > max_age_s) return -1;
  const double v = values[last];
  if (!std::isfinite(v) || (fill && v == *fill)) return -1;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k)
    if (edges[k] <= v && v < edges[k + 1]) return static_cast<int>(k);
  return -1;
}

// Seconds since 1970 of a UT date and time, from the C library: a calendar
// apart from the one under test.
std::int64_t c_library_seconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

// A host's end handler: the reader's io_error comes back as an exception.
struct ended {
  fortio::end_kind kind;
  std::string text;
};

class throwing_ends {
 public:
  throwing_ends()
      : previous_(fortio::set_thread_end_handler(
            [](fortio::end_kind kind, std::string_view text) { throw ended{kind, std::string(text)}; })) {}
  ~throwing_ends() { fortio::set_thread_end_handler(previous_); }
  throwing_ends(const throwing_ends&) = delete;
  throwing_ends& operator=(const throwing_ends&) = delete;

 private:
  fortio::end_handler previous_;
};

// Reads a driver file with a host's handler, so that an io_error comes
// back as its text (in `error`, "" when the file read) instead of ending
// the test program.
driver_series read_series(const driver_spec& spec, double max_age_s, std::optional<double> fill,
                          std::string& error) {
  const throwing_ends ends;
  error.clear();
  try {
    return driver_series::read(spec, max_age_s, fill);
  } catch (const ended& e) {
    EXPECT_EQ(e.kind, fortio::end_kind::io_error);
    error = e.text;
  }
  return {};
}

std::string read_error(const driver_spec& spec) {
  std::string error;
  read_series(spec, voxfill::default_driver_max_age_s, omni_fill, error);
  return error;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST(DriverTime, ReadsEveryDocumentedForm) {
  struct Case {
    const char* text;
    int fields[6];    // year, month, day, hour, minute, second
    int millisecond;
  } cases[] = {
      {"2004-09-01T00:00", {2004, 9, 1, 0, 0, 0}, 0},
      {"2004-09-01T00:00Z", {2004, 9, 1, 0, 0, 0}, 0},
      {"2004-09-01T12:34:56", {2004, 9, 1, 12, 34, 56}, 0},
      {"2004-09-01T12:34:56Z", {2004, 9, 1, 12, 34, 56}, 0},
      {"2004-09-01T12:34:56.7", {2004, 9, 1, 12, 34, 56}, 700},
      {"2004-09-01T12:34:56.78Z", {2004, 9, 1, 12, 34, 56}, 780},
      {"2004-09-01T12:34:56.789Z", {2004, 9, 1, 12, 34, 56}, 789},
      {"2004-02-29T23:59:59.999", {2004, 2, 29, 23, 59, 59}, 999},
      {"2000-02-29T00:00", {2000, 2, 29, 0, 0, 0}, 0},
      {"1969-12-31T23:59:59.5", {1969, 12, 31, 23, 59, 59}, 500},  // before 1970: negative counts
      {"1957-07-01T00:00", {1957, 7, 1, 0, 0, 0}, 0},
      {"2099-12-31T23:59:59Z", {2099, 12, 31, 23, 59, 59}, 0},
  };
  for (const Case& c : cases) {
    std::int64_t ms = -1;
    ASSERT_TRUE(voxfill::detail::parse_driver_time(c.text, ms)) << c.text;
    const auto& f = c.fields;
    EXPECT_EQ(ms, c_library_seconds(f[0], f[1], f[2], f[3], f[4], f[5]) * 1000 + c.millisecond) << c.text;
  }
  std::int64_t ms = 0;
  ASSERT_TRUE(voxfill::detail::parse_driver_time("1970-01-01T00:00Z", ms));
  EXPECT_EQ(ms, 0);
  ASSERT_TRUE(voxfill::detail::parse_driver_time("2004-09-01T00:00Z", ms));
  EXPECT_EQ(ms, sep_1_2004 * 1000);
}

TEST(DriverTime, RefusesWhatIsNotADocumentedFormOrNoDate) {
  const char* bad[] = {
      "",                          // nothing
      "2004-09-01",                // no time of day
      "2004-09-01T00",             // no minutes
      "2004-09-01 00:00",          // blank for the T
      "2004-09-01t00:00",          // lower-case t
      "2004/09/01T00:00",          // other separators
      "04-09-01T00:00",            // two-digit year
      "2004-9-1T00:00",            // unpadded month and day
      "2004-09-01T0:00",           // unpadded hour
      "2004-09-01T00:00:0",        // one second digit
      "2004-09-01T00:00.5",        // a fraction without seconds
      "2004-09-01T00:00:00.",      // a point without digits
      "2004-09-01T00:00:00.1234",  // beyond milliseconds
      "2004-09-01T00:00:00,5",     // decimal comma
      "2004-09-01T00:00ZZ",        // two Zs
      "2004-09-01T00:00+01:00",    // an offset: times are UT
      "2004-09-01T00:00:0x",       // a letter among the digits
      "2004-09-01T-1:00",          // a sign
      "2004-13-01T00:00",          // month 13
      "2004-00-01T00:00",          // month 0
      "2004-09-00T00:00",          // day 0
      "2004-09-31T00:00",          // 31 September
      "2003-02-29T00:00",          // not a leap year
      "1900-02-29T00:00",          // a century that is not a leap year
      "2004-09-01T24:00",          // hour 24
      "2004-09-01T00:60",          // minute 60
      "2004-09-01T23:59:60",       // leap seconds are not counted
  };
  for (const char* text : bad) {
    std::int64_t ms = 0;
    EXPECT_FALSE(voxfill::detail::parse_driver_time(text, ms)) << text;
  }
}

TEST(DriverTime, AgreesWithTheCLibraryOverTwoCenturies) {
  // Every 1000003 seconds (11.6 days, so the time of day and the day of the
  // month keep changing) from 1900 to 2100.
  const std::int64_t first = c_library_seconds(1900, 1, 1, 0, 0, 0);
  const std::int64_t end = c_library_seconds(2100, 1, 1, 0, 0, 0);
  int checked = 0;
  for (std::int64_t s = first; s < end; s += 1000003) {
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    ASSERT_NE(::gmtime_r(&t, &tm), nullptr);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, checked % 1000);
    std::int64_t ms = 0;
    ASSERT_TRUE(voxfill::detail::parse_driver_time(text, ms)) << text;
    ASSERT_EQ(ms, s * 1000 + checked % 1000) << text;
    ++checked;
  }
  EXPECT_GT(checked, 6000);
}

TEST(ParseClassBy, SplitsNameFileColumnAndEdges) {
  struct Case {
    const char* arg;
    driver_spec expected;
  } cases[] = {
      {"imf_bz=omni.txt:1:-10,-2,0,2,10", {"imf_bz", "omni.txt", 1, {-10, -2, 0, 2, 10}}},
      {"Pdyn2=/data/omni_min.txt:12:0,1.5,3e0,1e1", {"Pdyn2", "/data/omni_min.txt", 12, {0, 1.5, 3, 10}}},
      // A colon or an equals sign in the file name stays in it.
      {"dst=C:/x:y=z.txt:3:-inf,-50,inf", {"dst", "C:/x:y=z.txt", 3, {-inf, -50, inf}}},
      {"ae=ae.txt:2:0,500", {"ae", "ae.txt", 2, {0, 500}}},
  };
  for (const Case& c : cases) {
    driver_spec got;
    ASSERT_EQ(voxfill::parse_class_by(c.arg, got), "") << c.arg;
    EXPECT_EQ(got.name, c.expected.name) << c.arg;
    EXPECT_EQ(got.file, c.expected.file) << c.arg;
    EXPECT_EQ(got.column, c.expected.column) << c.arg;
    EXPECT_EQ(got.edges, c.expected.edges) << c.arg;
  }
}

TEST(ParseClassBy, RefusesWithTheArgumentAndWhy) {
  struct Case {
    const char* arg;
    const char* why;
  } cases[] = {
      {"imf_bz", "expected NAME=FILE:COLUMN:E0,E1,..."},
      {"imf_bz=omni.txt", "expected NAME=FILE:COLUMN:E0,E1,..."},
      {"imf_bz=omni.txt:-1,0,1", "expected NAME=FILE:COLUMN:E0,E1,..."},
      {"a:b=omni.txt:1:0,1", "the name 'a:b' must be letters, digits and underscores, starting with a letter"},
      {"=omni.txt:1:0,1", "the name '' must be letters"},
      {"1bz=omni.txt:1:0,1", "the name '1bz' must be letters"},
      {"imf-bz=omni.txt:1:0,1", "the name 'imf-bz' must be letters"},
      {"imf_bz=:1:0,1", "no file name"},
      {"imf_bz=omni.txt:0:0,1", "the column '0' must be a whole number, 1 or more"},
      {"imf_bz=omni.txt:+2:0,1", "the column '+2' must be a whole number"},
      {"imf_bz=omni.txt:1.5:0,1", "the column '1.5' must be a whole number"},
      {"imf_bz=omni.txt::0,1", "the column '' must be a whole number"},
      {"imf_bz=omni.txt:99999999999:0,1", "the column '99999999999' must be a whole number"},
      {"imf_bz=omni.txt:1:5", "at least 2 class edges are needed, not 1"},
      {"imf_bz=omni.txt:1:", "edge 1 '' is not a number"},
      {"imf_bz=omni.txt:1:0,,1", "edge 2 '' is not a number"},
      {"imf_bz=omni.txt:1:0,1,", "edge 3 '' is not a number"},
      {"imf_bz=omni.txt:1:0,1nT", "edge 2 '1nT' is not a number"},
      {"imf_bz=omni.txt:1:0;1", "edge 1 '0;1' is not a number"},
      {"imf_bz=omni.txt:1:0,nan,1", "edge 2 is NaN"},
      {"imf_bz=omni.txt:1:-2,0,0,2", "the edges must increase: edge 3 (0) is not above edge 2 (0)"},
      {"imf_bz=omni.txt:1:0,-0.5", "the edges must increase: edge 2 (-0.5) is not above edge 1 (0)"},
  };
  for (const Case& c : cases) {
    driver_spec untouched{"kept", "kept.txt", 7, {1, 2}};
    const std::string error = voxfill::parse_class_by(c.arg, untouched);
    const std::string prefix = "bad --class-by '" + std::string(c.arg) + "': ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << c.arg;
    EXPECT_NE(error.find(c.why, prefix.size()), std::string::npos) << c.arg << " -> " << error;
    EXPECT_EQ(untouched.name, "kept") << c.arg;
    EXPECT_EQ(untouched.column, 7) << c.arg;
  }
}

TEST(DriverSeries, ArraysThatCannotMakeASeriesAreRefusedNamingWhy) {
  struct Case {
    driver_spec spec;
    std::vector<std::int64_t> times;
    std::vector<double> values;
    double max_age_s;
    std::optional<double> fill;
    bool options_fine;  // only the arrays are wrong: driver_options_error has nothing to say
    const char* why;
  } cases[] = {
      {{"bz", "", 1, {0, 1}}, {0, 1}, {0.5}, 60, {}, true, "driver 'bz': times_ms has 2 values, values 1"},
      {{"bz", "", 1, {0, 1}}, {}, {}, 60, {}, true, "driver 'bz': no samples"},
      {{"bz", "", 1, {0, 1}}, {0, 5, 4}, {1, 2, 3}, 60, {}, true,
       "driver 'bz': times_ms[2] = 4 is earlier than times_ms[1] = 5"},
      {{"bz", "", 1, {0, 1}}, {0}, {1}, -1, {}, false, "driver 'bz': the max age must be 0 s or more, not -1"},
      {{"bz", "", 1, {0, 1}}, {0}, {1}, nan, {}, false, "driver 'bz': the max age must be 0 s or more, not NaN"},
      {{"bz", "", 1, {0, 1}}, {0}, {1}, 60, nan, false, "driver 'bz': the fill value must be a finite number, not NaN"},
      {{"bz", "", 1, {0, 1}}, {0}, {1}, 60, inf, false, "driver 'bz': the fill value must be a finite number, not Infinity"},
      {{"bz", "", 1, {0}}, {0}, {1}, 60, {}, false, "driver 'bz': at least 2 class edges are needed, not 1"},
      {{"bz", "", 1, {1, 0}}, {0}, {1}, 60, {}, false, "driver 'bz': the edges must increase"},
      {{"bz", "", 0, {0, 1}}, {0}, {1}, 60, {}, false, "driver 'bz': the column 0 must be 1 or more"},
      {{"b z", "", 1, {0, 1}}, {0}, {1}, 60, {}, false, "driver 'b z': the name 'b z' must be letters"},
  };
  for (const Case& c : cases) {
    try {
      const driver_series series(c.spec, c.times, c.values, c.max_age_s, c.fill);
      ADD_FAILURE() << "accepted " << series.samples() << " samples: " << c.why;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.why).size()), c.why);
    }
    const std::string options_error = voxfill::driver_options_error(c.spec, c.max_age_s, c.fill);
    if (c.options_fine) {
      EXPECT_EQ(options_error, "") << c.why;
    } else {
      EXPECT_EQ(options_error.substr(0, std::string(c.why).size()), c.why);
    }
  }
  // Equal times are allowed (the last counts), and a max age of 0 or of
  // infinity is one.
  EXPECT_NO_THROW(driver_series({"bz", "", 1, {0, 1}}, {5, 5}, {1, 2}, 0.0, {}));
  EXPECT_NO_THROW(driver_series({"bz", "", 1, {0, 1}}, {5, 5}, {1, 2}, inf, {}));
}

TEST(DriverSeries, ClassAtEqualsTheLinearScanEverywhere) {
  // Sample steps and values chosen to meet every branch: equal times,
  // fractions of a second, gaps just within and just beyond the max age,
  // values at, just below and beyond each edge, NaN, infinities (which
  // open-ended edges would take in) and fills.
  const std::vector<double> finite_edges = {-20.0, -5.0, -1.0, 0.0, 1.0, 5.0, 20.0};
  const std::vector<double> open_edges = {-inf, -5.0, 0.0, 5.0, inf};
  std::vector<double> pool = {nan, inf, -inf, omni_fill, -omni_fill, 0.0, -0.0, 1e300, -1e300, 7.3, -3.2, 0.5};
  for (const double e : finite_edges) {
    pool.push_back(e);
    pool.push_back(std::nextafter(e, -inf));
    pool.push_back(std::nextafter(e, inf));
  }
  struct Setting {
    const std::vector<double>& edges;
    double max_age_s;
    std::optional<double> fill;
  } settings[] = {{finite_edges, 3600.0, omni_fill}, {finite_edges, 3600.0, {}}, {finite_edges, 0.0, omni_fill},
                  {finite_edges, 1.5, {}},          {open_edges, 60.0, -5.0},   {open_edges, inf, omni_fill}};
  std::mt19937_64 rng(20040901);
  // A step of -1 moves on to the next whole second, so that samples come
  // back to whole seconds after fractions.
  const std::int64_t steps_ms[] = {0, 0, 1, 250, 999, 1000, 1001, 60000, 60000, 61500, 3600000, 3600001, 18000000,
                                   -1, -1, -1};
  for (const Setting& s : settings) {
    std::vector<std::int64_t> times;
    std::vector<double> values;
    std::int64_t t = sep_1_2004 * 1000;
    for (int i = 0; i < 600; ++i) {
      const std::int64_t step = steps_ms[rng() % std::size(steps_ms)];
      t = step < 0 ? (t / 1000 + 1) * 1000 : t + step;
      times.push_back(t);
      values.push_back(pool[rng() % pool.size()]);
    }
    const driver_series series(spec_of("", 1, s.edges), times, values, s.max_age_s, s.fill);
    ASSERT_EQ(series.samples(), times.size());
    ASSERT_EQ(series.classes(), static_cast<int>(s.edges.size()) - 1);

    // Around every sample and around where each one's age runs out, then
    // every second of the first hours, before the first sample and far on.
    std::vector<std::int64_t> instants = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max(), t / 1000 + 100000000};
    const std::int64_t age_s = std::isfinite(s.max_age_s) ? static_cast<std::int64_t>(s.max_age_s) : 0;
    for (const std::int64_t ms : times) {
      for (std::int64_t d = -1; d <= 2; ++d) {
        instants.push_back(ms / 1000 + d);
        instants.push_back(ms / 1000 + age_s + d);
      }
    }
    for (std::int64_t k = -10; k < 20000; ++k) instants.push_back(sep_1_2004 + k);
    int usable = 0;
    for (const std::int64_t second : instants) {
      // The oracle's milliseconds would overflow at the ends; there the
      // last sample is the one in force, and only an unbounded age keeps it.
      const bool extreme = second < -1000000000000 || second > 1000000000000;
      const int expected = extreme ? (second > 0 && !std::isfinite(s.max_age_s)
                                          ? scan_class(times, values, s.edges, inf, s.fill, t / 1000 + 1)
                                          : -1)
                                   : scan_class(times, values, s.edges, s.max_age_s, s.fill, second);
      ASSERT_EQ(series.class_at(second), expected) << "second " << second << " max age " << s.max_age_s;
      if (expected >= 0) ++usable;
    }
    EXPECT_GT(usable, 100) << "the comparison must see classes, not only -1";
  }
}

TEST(DriverSeries, FixtureFileGivesTheClassesWorkedOutByHand) {
  // See the fixture's lines; B = 2004-09-01T00:00Z. Bz classes [-10,-2)
  // [-2,0) [0,2) [2,5) [5,inf); pressure classes [0,2) [2,4).
  const std::vector<double> bz_edges = {-10, -2, 0, 2, 5, inf};
  const std::vector<double> pdyn_edges = {0, 2, 4};
  struct Case {
    int column;
    double max_age_s;
    std::optional<double> fill;
    std::int64_t after_b;  // seconds after B
    int expected;
  } cases[] = {
      {1, 3600, omni_fill, -1, -1},    // before the first sample
      {1, 3600, omni_fill, 0, 0},      // -2.5
      {1, 3600, omni_fill, 59, 0},
      {1, 3600, omni_fill, 60, 1},     // -0.5, the line with tabs
      {1, 3600, omni_fill, 120, 2},    // 0.0: the lower edge belongs to the class
      {1, 3600, omni_fill, 210, 2},    // the NaN comes at 210.5 s
      {1, 3600, omni_fill, 211, -1},   // NaN
      {1, 3600, omni_fill, 300, -1},   // the next samples come at 300.25 s
      {1, 3600, omni_fill, 301, 2},    // 1.0: the last of two equal times, not 4.99
      {1, 3600, omni_fill, 3900, 2},   // 3599.75 s old
      {1, 3600, omni_fill, 3901, -1},  // 3600.75 s old
      {1, 3600, omni_fill, 7200, -1},  // the fill
      {1, 3600, {}, 7200, 4},          // without a fill value it is a number like others
      {1, 3600, omni_fill, 7260, -1},  // -1e1 comes at 7260.125 s
      {1, 3600, omni_fill, 7261, 0},   // -10, on the lowest edge
      {1, 3600, omni_fill, 10860, 0},  // 3599.875 s old
      {1, 3600, omni_fill, 10861, -1},
      {1, 0, omni_fill, 0, 0},         // max age 0: only at the sample's own second
      {1, 0, omni_fill, 1, -1},
      {1, 0, omni_fill, 301, -1},      // 0.75 s old
      {2, 3600, omni_fill, 0, 0},      // 1.9
      {2, 3600, omni_fill, 60, 1},     // 2.0
      {2, 3600, omni_fill, 120, -1},   // the fill
      {2, 3600, omni_fill, 211, 1},    // 2.1
      {2, 3600, omni_fill, 301, -1},   // 4: the top edge is outside
      {2, 3600, omni_fill, 7200, 1},   // 2.4, with more numbers after it
      {2, 3600, omni_fill, 7261, -1},  // inf
  };
  for (const Case& c : cases) {
    std::string error;
    const driver_series series =
        read_series(spec_of(fixture, c.column, c.column == 1 ? bz_edges : pdyn_edges), c.max_age_s, c.fill, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(series.samples(), 8u);
    EXPECT_EQ(series.class_at(sep_1_2004 + c.after_b), c.expected)
        << "column " << c.column << ", B + " << c.after_b << " s, max age " << c.max_age_s;
  }
  const driver_series series = driver_series::read(spec_of(fixture, 1, bz_edges), 1800.0, std::nullopt);
  EXPECT_EQ(series.spec().file, fixture);
  EXPECT_EQ(series.classes(), 5);
  EXPECT_EQ(series.max_age_s(), 1800.0);
  EXPECT_FALSE(series.fill().has_value());
  // Only the first two columns are numbers on every line.
  EXPECT_EQ(read_error(spec_of(fixture, 3, pdyn_edges)),
            "driver file " + fixture + ", line 5: column 3 asked for, the line has 2 numbers");
}

TEST(DriverSeries, DefaultMadeSeriesHasNoClass) {
  const driver_series none;
  EXPECT_EQ(none.classes(), 0);
  EXPECT_EQ(none.samples(), 0u);
  EXPECT_EQ(none.class_at(sep_1_2004), -1);
  EXPECT_EQ(none.max_age_s(), voxfill::default_driver_max_age_s);
}

TEST(DriverSeries, ThreadsLookingUpTogetherSeeTheSerialClasses) {
  std::vector<std::int64_t> times;
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    times.push_back((sep_1_2004 + 60 * i + (i / 1000) * 7200) * 1000);  // a two-hour gap every 1000
    values.push_back(std::sin(i * 0.01) * 12.0);
  }
  const driver_series series(spec_of("", 1, {-10, -3, 0, 3, 10}), times, values, 3600.0, omni_fill);
  const std::int64_t span = times.back() / 1000 - sep_1_2004 + 10000;
  std::vector<int> serial(static_cast<std::size_t>(span));
  for (std::int64_t k = 0; k < span; ++k) serial[static_cast<std::size_t>(k)] = series.class_at(sep_1_2004 + k);
  std::vector<long long> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      for (std::int64_t k = w; k < span; k += 3)
        if (series.class_at(sep_1_2004 + k) != serial[static_cast<std::size_t>(k)]) ++mismatches[w];
    });
  for (auto& th : threads) th.join();
  for (int w = 0; w < 4; ++w) EXPECT_EQ(mismatches[w], 0) << "thread " << w;
  EXPECT_EQ(serial[0], 2);  // sin 0 = 0: class [0, 3)
}

TEST(DriverFile, BadLinesEndTheRunNamingTheFileTheLineAndWhy) {
  const auto dir = testutil::temp_dir("driver_bad");
  const std::string path = (dir / "bad.txt").string();
  struct Case {
    int column;
    std::string text;
    std::string why;  // after "driver file PATH"
  } cases[] = {
      {1, "2004-09-01T00:00 1\n2004-09-01 2\n",
       ", line 2: bad time '2004-09-01': expected YYYY-MM-DDThh:mm[:ss[.fff]][Z] with a real date and time"},
      {1, "2004-09-31T00:00 1\n",
       ", line 1: bad time '2004-09-31T00:00': expected YYYY-MM-DDThh:mm[:ss[.fff]][Z] with a real date and time"},
      {1, "# header\n\n2004-09-01T00:01 1\n  # note\n2004-09-01T00:00:59.999 2\n",
       ", line 5: time 2004-09-01T00:00:59.999 is earlier than that of line 3: samples must be in time order"},
      {2, "2004-09-01T00:00 1 2\n2004-09-01T00:01 1 # 2\n", ", line 2: column 2 asked for, the line has 1 number"},
      {1, "2004-09-01T00:00\n", ", line 1: column 1 asked for, the line has 0 numbers"},
      {1, "2004-09-01T00:00 1,5\n", ", line 1: column 1 holds '1,5', not a number"},
      {2, "2004-09-01T00:00 1 -\n", ", line 1: column 2 holds '-', not a number"},
      {1, "2004-09-01T00:00 " + std::string(fortio::max_line_bytes, '1') + "\n",
       ", line 1: too long (4096 characters or more)"},
      {1, "# nothing but comments\n\n   \n", ": no samples"},
      {1, "", ": no samples"},
  };
  const std::size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    testutil::write_file(path, c.text);
    EXPECT_EQ(read_error(spec_of(path, c.column, {0, 1})), "driver file " + path + c.why);
  }
  // A host that goes on after the error has not lost a descriptor per file.
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(DriverFile, WhatIsNotARegularFileIsRefusedLikeAMissingOne) {
  const auto dir = testutil::temp_dir("driver_open");
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {(dir / "missing.txt").string(), "No such file or directory"},
      {dir.string(), "Is a directory"},
      {fifo, "Invalid argument"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(spec_of(c.path, 1, {0, 1})), "driver file " + c.path + ": cannot be opened: " + c.why);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.txt")) << "nothing is created from an input name";
}

TEST(DriverFileDeathTest, WithoutAHostsHandlerTheRunEndsWithStatus2) {
  const auto dir = testutil::temp_dir("driver_death");
  const std::string path = (dir / "bad.txt").string();
  testutil::write_file(path, "2004-09-01T00:00 x\n");
  EXPECT_EXIT(driver_series::read(spec_of(path, 1, {0, 1}), 3600.0, std::nullopt), ::testing::ExitedWithCode(2),
              testutil::literal("driver file " + path + ", line 1: column 1 holds 'x', not a number"));
}

}  // namespace
