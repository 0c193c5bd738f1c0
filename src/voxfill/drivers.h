// Driver classes: a record is classed by the value of a solar-wind or
// activity time series (IMF Bz, dynamic pressure, Dst, AE ...) in force at
// its time, as it is classed by dipole tilt and Kp.
//
// Driver file: plain text, one sample per line:
//   - an ISO time YYYY-MM-DDThh:mm[:ss[.fff]][Z], UT (seconds optional; a
//     fraction of 1 to 3 digits, .f .ff or .fff, only after seconds; the Z
//     optional),
//   - then one or more numbers separated by blanks or tabs.
// '#' starts a comment, to the end of the line; blank lines are skipped.
// Numbers as C strtod reads them (exponents, inf, NaN in any case). Only the
// chosen column is read: the line must hold at least that many numbers.
// Samples in non-decreasing time order: a file out of order is refused at
// the first line earlier than the one before it (a silent sort would hide a
// concatenation mistake). Of samples with equal times the last one counts.
//
//   # time (UT)        bz_gsm_nT  pdyn_nPa
//   2004-09-01T00:00Z  -2.31      1.92
//   2004-09-01T00:01   -2.47      9999.99
//   2004-09-01T00:02:30.5Z  NaN   2.05
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxfill {

// Largest age of a sample still in force, s: an hour bridges the minutes
// missing here and there in OMNI-like series, not a day-long data gap.
inline constexpr double default_driver_max_age_s = 3600.0;

// One class axis.
struct driver_spec {
  std::string name;           // axis name, e.g. "imf_bz": letters, digits, underscore, starting with a letter
  std::string file;           // driver file
  int column = 1;             // which number of each line, counted from 1
  std::vector<double> edges;  // class edges, increasing, at least 2: class i holds [edges[i], edges[i+1])
};

// Parses the command-line form "NAME=FILE:COLUMN:E0,E1,..." (FILE may contain
// ':': COLUMN and the edges are split off the right end). Edges may be -inf
// or inf. Returns "" and sets out, or an error text ("bad --class-by 'x':
// ...") and leaves out alone.
std::string parse_class_by(std::string_view arg, driver_spec& out);

// "" when a series can be made of these, else why not (the name, the
// column, the edges, a negative or NaN max age (s), a fill that is not
// finite): what the constructor and read() refuse before anything else, for
// a front end that checks its options before a run.
std::string driver_options_error(const driver_spec& spec, double max_age_s, std::optional<double> fill);

// A driver time series and the class in force at any instant. Times are
// held as 64-bit counts of milliseconds since 1970-01-01T00:00:00 UT
// (samples may have fractions of a second; records have whole seconds).
class driver_series {
 public:
  driver_series() = default;

  // From arrays (the Python module): times_ms, ms since 1970 UT,
  // non-decreasing; values in the driver's unit, one per time; max_age_s, s;
  // fill, a value meaning "no data". Refuses, with std::invalid_argument
  // naming what is wrong, what driver_options_error refuses, arrays of
  // different lengths, no sample at all (every record would go without
  // driver) and times out of order.
  driver_series(const driver_spec& spec, std::vector<std::int64_t> times_ms, std::vector<double> values,
                double max_age_s, std::optional<double> fill);

  // Reads spec.file, column spec.column. A file that cannot be opened (also
  // a directory or a FIFO), a line that cannot be read (a bad time, too few
  // numbers, not a number, out of order, longer than fortio's line limit) or
  // a file without samples ends the run with fortio::io_error naming the
  // file, the line number and why. Options driver_options_error refuses
  // throw std::invalid_argument, as in the constructor.
  static driver_series read(const driver_spec& spec, double max_age_s, std::optional<double> fill);

  // Class 0..classes()-1 of the sample in force at `second` (whole seconds
  // since 1970-01-01T00:00:00 UT): the last sample at or before that instant,
  // if it is not older than max_age_s, is finite, is not equal to the fill
  // value, and lies within [edges.front(), edges.back()); else -1.
  // Thread-safe, allocates nothing.
  int class_at(std::int64_t second) const;

  int classes() const;  // edges - 1; 0 for a default-made series
  const driver_spec& spec() const { return spec_; }
  std::size_t samples() const { return times_ms_.size(); }
  double max_age_s() const { return max_age_s_; }  // s
  std::optional<double> fill() const { return fill_; }

 private:
  driver_spec spec_;
  double max_age_s_ = default_driver_max_age_s;
  double max_age_ms_ = default_driver_max_age_s * 1000.0;
  std::optional<double> fill_;
  std::vector<std::int64_t> times_ms_;  // ms since 1970 UT, non-decreasing
  std::vector<std::int32_t> classes_;   // each sample's class, or -1 (not finite, fill, outside the edges)
};

namespace detail {
// Milliseconds since 1970-01-01T00:00:00 UT of a driver file's time
// (YYYY-MM-DDThh:mm[:ss[.fff]][Z], proleptic Gregorian calendar); false when
// the text is not of that form or names no such date or time of day.
bool parse_driver_time(std::string_view text, std::int64_t& ms);
}  // namespace detail

}  // namespace voxfill
