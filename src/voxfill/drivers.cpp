/*
 * Parses --class-by axis specifications and driver time-series files, and answers which driver
 * class is in force at a record's time. parse_class_by and the constructor both end in spec_error,
 * so a spec from either path meets the same rules on name, column and edges. driver_series::read
 * turns a text file into ordered millisecond times and values, then hands them to the constructor,
 * which works out each sample's class once. class_at then only has to binary-search the times and
 * check the age of the sample it finds, which lets one series answer from many threads.
 */
#include "voxfill/drivers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "fortio/fortio.h"

namespace voxfill {

namespace {

constexpr std::string_view class_by_form = "NAME=FILE:COLUMN:E0,E1,...";
constexpr std::string_view time_form = "YYYY-MM-DDThh:mm[:ss[.fff]][Z]";
constexpr std::string_view blanks = " \t";

// Shortest text that reads back to the value, for messages.
std::string number_text(double v) { return fortio::free_line(v).substr(1); }

// A whole token as a number, as strtod reads it; scratch holds the
// terminated copy strtod needs (reused, so a file's lines allocate nothing
// once it has grown).
bool read_number(std::string_view token, std::string& scratch, double& v) {
  // Only a token that strtod consumes to its very end is a number, so "1.5x" is refused; the empty
  // token is refused before strtod sees it.
  if (token.empty()) return false;
  scratch.assign(token);
  char* end = nullptr;
  v = std::strtod(scratch.c_str(), &end);
  return end == scratch.c_str() + scratch.size();
}

bool valid_name(std::string_view name) {
  // Example: "imf_bz" is accepted, while "1x" and "_a" are refused because they do not start with
  // a letter.
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string spec_error(const driver_spec& spec) {
  if (!valid_name(spec.name))
    return "the name '" + spec.name + "' must be letters, digits and underscores, starting with a letter";
  if (spec.column < 1) return "the column " + std::to_string(spec.column) + " must be 1 or more";
  if (spec.edges.size() < 2)
    return "at least 2 class edges are needed, not " + std::to_string(spec.edges.size());
  for (std::size_t i = 0; i < spec.edges.size(); ++i) {
    if (std::isnan(spec.edges[i])) return "edge " + std::to_string(i + 1) + " is NaN";
    if (i > 0 && !(spec.edges[i] > spec.edges[i - 1]))
      return "the edges must increase: edge " + std::to_string(i + 1) + " (" + number_text(spec.edges[i]) +
             ") is not above edge " + std::to_string(i) + " (" + number_text(spec.edges[i - 1]) + ")";
  }
  return "";
}

// Class of a value: i where edges[i] <= v < edges[i+1], or -1.
std::int32_t class_of(const std::vector<double>& edges, double v) {
  // The negated test also sends NaN to -1. Example: with edges {-10, 0, 10}, v = 0 makes
  // upper_bound point at 10 (index 2), giving class 1, and v = 10 gives -1 because the top edge is
  // excluded.
  if (!(v >= edges.front() && v < edges.back())) return -1;
  const auto above = std::upper_bound(edges.begin(), edges.end(), v);
  return static_cast<std::int32_t>(above - edges.begin() - 1);
}

int digits_at(std::string_view s, std::size_t at, std::size_t n, bool& ok) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    // A position past the end reads as a blank and so fails like any non-digit, which keeps short
    // text from being read out of range.
    const char c = i < s.size() ? s[i] : ' ';
    if (c < '0' || c > '9') {
      // ok is only ever cleared, so the caller can read several fields and test it once at the
      // end.
      ok = false;
      return 0;
    }
    v = v * 10 + (c - '0');
  }
  return v;
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

namespace detail {

bool parse_driver_time(std::string_view text, std::int64_t& ms) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  // YYYY-MM-DDThh:mm is 16 characters; :ss 3 more; then a fraction.
  if (text.size() < 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':') return false;
  bool ok = true;
  const int year = digits_at(text, 0, 4, ok);
  const int month = digits_at(text, 5, 2, ok);
  const int day = digits_at(text, 8, 2, ok);
  const int hour = digits_at(text, 11, 2, ok);
  const int minute = digits_at(text, 14, 2, ok);
  int second = 0, millisecond = 0;
  if (text.size() > 16) {
    if (text.size() < 19 || text[16] != ':') return false;
    second = digits_at(text, 17, 2, ok);
    if (text.size() > 19) {
      // size is at least 20 here, so fraction counts the digits after the dot; a lone trailing dot
      // gives 0 and is refused.
      const std::size_t fraction = text.size() - 20;
      if (text[19] != '.' || fraction < 1 || fraction > 3) return false;
      millisecond = digits_at(text, 20, fraction, ok);
      // Scales the fraction to milliseconds: ".5" gives 5, then 50, then 500.
      for (std::size_t i = fraction; i < 3; ++i) millisecond *= 10;
    }
  }
  // Hours of 24 and seconds of 60 are refused, so leap seconds cannot be written; date.ok() below
  // refuses days such as February 30.
  if (!ok || hour > 23 || minute > 59 || second > 59) return false;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return false;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // Example: 1970-01-02T00:00 gives days = 1 and ms = 86400000; dates before 1970 give negative
  // counts.
  ms = ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millisecond;
  return true;
}

}  // namespace detail

std::string parse_class_by(std::string_view arg, driver_spec& out) {
  const auto bad = [&](const std::string& why) { return "bad --class-by '" + std::string(arg) + "': " + why; };
  const std::size_t equals = arg.find('=');
  const std::size_t last = arg.rfind(':');
  // The guard for last == 0 matters: rfind(':', last - 1) would then search from npos and find the
  // same colon again.
  const std::size_t before = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                         : arg.rfind(':', last - 1);
  // Splitting from the right lets FILE hold colons. The name ends at the first '=', so a spec
  // whose second-to-last colon comes before that '=' has no file part and is refused.
  if (equals == std::string_view::npos || before == std::string_view::npos || before < equals)
    return bad("expected " + std::string(class_by_form));
  driver_spec spec;
  spec.name = arg.substr(0, equals);
  spec.file = arg.substr(equals + 1, before - equals - 1);
  if (spec.file.empty()) return bad("no file name");

  const std::string_view column = arg.substr(before + 1, last - before - 1);
  std::string scratch;
  double value = 0.0;
  // Only digits are allowed, so signs, exponents and blanks are refused, and values above INT_MAX
  // are caught before the cast.
  if (column.empty() || column.find_first_not_of("0123456789") != std::string_view::npos ||
      !read_number(column, scratch, value) || value < 1.0 || value > std::numeric_limits<int>::max())
    return bad("the column '" + std::string(column) + "' must be a whole number, 1 or more");
  spec.column = static_cast<int>(value);

  std::string_view edges = arg.substr(last + 1);
  for (std::size_t i = 1;; ++i) {
    const std::size_t comma = edges.find(',');
    const std::string_view text = edges.substr(0, comma);
    // An empty piece between commas, or after a trailing comma, is not a number and names its
    // place in the list: edge i counts from 1.
    if (!read_number(text, scratch, value))
      return bad("edge " + std::to_string(i) + " '" + std::string(text) + "' is not a number");
    spec.edges.push_back(value);
    if (comma == std::string_view::npos) break;
    edges.remove_prefix(comma + 1);
  }

  if (const std::string why = spec_error(spec); !why.empty()) return bad(why);
  // out is written only once every check has passed, so on any error the caller's spec is left
  // unchanged.
  out = std::move(spec);
  return "";
}

std::string driver_options_error(const driver_spec& spec, double max_age_s, std::optional<double> fill) {
  if (std::string why = spec_error(spec); !why.empty()) return "driver '" + spec.name + "': " + why;
  // Written as a negation so that a NaN max age is refused as well.
  if (!(max_age_s >= 0.0))
    return "driver '" + spec.name + "': the max age must be 0 s or more, not " + number_text(max_age_s);
  if (fill && !std::isfinite(*fill))
    return "driver '" + spec.name + "': the fill value must be a finite number, not " + number_text(*fill);
  return "";
}

driver_series::driver_series(const driver_spec& spec, std::vector<std::int64_t> times_ms,
                             std::vector<double> values, double max_age_s, std::optional<double> fill) {
  if (const std::string why = driver_options_error(spec, max_age_s, fill); !why.empty())
    throw std::invalid_argument(why);
  const std::string who = "driver '" + spec.name + "': ";
  if (times_ms.size() != values.size())
    throw std::invalid_argument(who + "times_ms has " + std::to_string(times_ms.size()) + " values, values " +
                                std::to_string(values.size()));
  if (times_ms.empty())
    throw std::invalid_argument(who + "no samples: every record would go without driver");
  for (std::size_t i = 1; i < times_ms.size(); ++i) {
    if (times_ms[i] < times_ms[i - 1])
      throw std::invalid_argument(who + "times_ms[" + std::to_string(i) + "] = " + std::to_string(times_ms[i]) +
                                  " is earlier than times_ms[" + std::to_string(i - 1) +
                                  "] = " + std::to_string(times_ms[i - 1]));
  }
  // Members are set only after every check has passed, so a throwing constructor leaves nothing
  // half-built.
  spec_ = spec;
  max_age_s_ = max_age_s;
  max_age_ms_ = max_age_s * 1000.0;
  fill_ = fill;
  classes_.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // The fill is matched by exact equality, and infinite values count as no data even when an
    // edge is infinite; each sample's class is worked out once here so that class_at only has to
    // look it up.
    const bool usable = std::isfinite(v) && !(fill && v == *fill);
    classes_[i] = usable ? class_of(spec_.edges, v) : -1;
  }
  times_ms_ = std::move(times_ms);
}

driver_series driver_series::read(const driver_spec& spec, double max_age_s, std::optional<double> fill) {
  if (const std::string why = driver_options_error(spec, max_age_s, fill); !why.empty())
    throw std::invalid_argument(why);
  const std::string& name = spec.file;
  const std::unique_ptr<std::FILE, file_closer> file(fortio::open_data_file(name));
  if (!file) fortio::io_error("driver file " + name + ": cannot be opened: " + std::strerror(errno));
  fortio::line_reader reader(file.get());

  std::vector<std::int64_t> times;
  std::vector<double> values;
  std::string scratch;
  long long last_sample_line = 0;
  long long number = 0;
  const auto fail = [&](const std::string& why) {
    fortio::io_error("driver file " + name + ", line " + std::to_string(number) + ": " + why);
  };
  for (std::string_view line;;) {
    // The count goes up before each read so that messages name the line just read, counting from
    // 1.
    ++number;
    const int status = reader.next(line);
    if (status == fortio::read_end) break;
    if (status != fortio::read_ok) fail("read error");
    // The reader keeps only the first max_line_bytes: a line that long may
    // have lost the column asked for.
    if (line.size() >= fortio::max_line_bytes)
      fail("too long (" + std::to_string(fortio::max_line_bytes) + " characters or more)");
    // Everything from '#' on is dropped before the fields are split, so a line holding only a
    // comment is skipped as blank.
    line = line.substr(0, line.find('#'));

    std::size_t at = line.find_first_not_of(blanks);
    if (at == std::string_view::npos) continue;
    // find_first_of gives npos for the last field, and min turns that into the end of the line.
    std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
    const std::string_view time = line.substr(at, end - at);
    std::int64_t ms = 0;
    if (!detail::parse_driver_time(time, ms))
      fail("bad time '" + std::string(time) + "': expected " + std::string(time_form) + " with a real date and time");
    // Equal times are accepted; class_at's upper_bound then lands after all of them, so the last
    // of equal samples counts.
    if (!times.empty() && ms < times.back())
      fail("time " + std::string(time) + " is earlier than that of line " + std::to_string(last_sample_line) +
           ": samples must be in time order");

    std::string_view token;
    int found = 0;
    // Each pass takes the next blank-separated field after the time, so the loop ends with token
    // holding the field numbered spec.column.
    while (found < spec.column) {
      at = line.find_first_not_of(blanks, end);
      if (at == std::string_view::npos) break;
      end = std::min(line.find_first_of(blanks, at), line.size());
      token = line.substr(at, end - at);
      ++found;
    }
    if (found < spec.column)
      fail("column " + std::to_string(spec.column) + " asked for, the line has " + std::to_string(found) +
           (found == 1 ? " number" : " numbers"));
    double value = 0.0;
    if (!read_number(token, scratch, value))
      fail("column " + std::to_string(spec.column) + " holds '" + std::string(token) + "', not a number");
    times.push_back(ms);
    values.push_back(value);
    last_sample_line = number;
  }
  if (times.empty()) fortio::io_error("driver file " + name + ": no samples");
  return driver_series(spec, std::move(times), std::move(values), max_age_s, fill);
}

int driver_series::class_at(std::int64_t second) const {
  // Seconds beyond what milliseconds can hold lie beyond every sample.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
  // Saturating keeps second * 1000 from overflowing: a huge second maps to the largest millisecond
  // count, which no sample passes.
  const std::int64_t t = second > limit    ? std::numeric_limits<std::int64_t>::max()
                         : second < -limit ? std::numeric_limits<std::int64_t>::min()
                                           : second * 1000;
  // upper_bound finds the first sample strictly after t, so the one before it is the last at or
  // before t; a time before every sample returns -1.
  const auto after = std::upper_bound(times_ms_.begin(), times_ms_.end(), t);
  if (after == times_ms_.begin()) return -1;
  const std::size_t i = static_cast<std::size_t>(after - times_ms_.begin()) - 1;
  // Unsigned: the difference of any two instants with t >= times_ms_[i] fits.
  const std::uint64_t age_ms = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(times_ms_[i]);
  // Example: samples at 0 and 60000 ms with the default max age of 3600 s; second 90 gives t =
  // 90000, i = 1 and an age of 30000 ms, well under 3600000, so sample 1's class is returned.
  if (static_cast<double>(age_ms) > max_age_ms_) return -1;
  return classes_[i];
}

int driver_series::classes() const {
  // A default-made series has no edges and so reports 0 classes instead of -1.
  return spec_.edges.empty() ? 0 : static_cast<int>(spec_.edges.size()) - 1;
}

}  // namespace voxfill
