#include "kp/kp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>

#include "fortio/fortio.h"

namespace kp {

namespace {

// The notations in code order: n- = n - 1/3, no = n, n+ = n + 1/3.
constexpr char kppos[28][3] = {"0o", "0+", "1-", "1o", "1+", "2-", "2o", "2+", "3-", "3o",
                               "3+", "4-", "4o", "4+", "5-", "5o", "5+", "6-", "6o", "6+",
                               "7-", "7o", "7+", "8-", "8o", "8+", "9-", "9o"};

bool blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int kp_code(char c1, char c2) {
  for (int i = 0; i < 28; ++i)
    if (kppos[i][0] == c1 && kppos[i][1] == c2) return i + 1;
  return 0;
}

void read_kp_data(std::vector<datim_text>& datim, std::vector<int>& ikp, int& nrec) {
  read_kp_data(file_name, datim, ikp, nrec);
}

namespace {

// Loads the table; "" or the error that ends the run. With `report`, a data
// line that cannot be read is reported on standard output and ends the
// table, as the reader always did; without, it is an error too.
std::string load_table(const std::string& name, std::vector<datim_text>& datim, std::vector<int>& ikp, int& nrec,
                       bool report) {
  datim.assign(capacity, [] { datim_text t; t.fill(' '); return t; }());
  ikp.assign(capacity, 0);
  nrec = 0;

  std::FILE* f = fortio::open_data_file(name);
  if (!f) return "Kp file " + name + ": cannot be opened: " + std::strerror(errno);
  fortio::line_reader reader(f);
  std::string_view line;
  const auto fail = [&](const std::string& why) {
    std::fclose(f);
    return "Kp file " + name + ": " + why;
  };

  for (int skipped = 0; skipped < header_lines;) {
    const int status = reader.next(line);
    if (status == fortio::read_end)
      return fail("end of file within its " + std::to_string(header_lines) + " header lines");
    if (status != fortio::read_ok) return fail("read error in its header");
    if (!blank_line(line)) ++skipped;
  }

  for (int i = 1;; ++i) {
    const int status = reader.next(line);
    if (status == fortio::read_end) break;
    if (status != fortio::read_ok) {
      if (!report) return fail("read error in data line " + std::to_string(i));
      fortio::print("iosta=", status);
      fortio::print("record #", i, " cannot be read");
      break;
    }
    if (i > capacity)
      return fail("more than " + std::to_string(capacity) + " data lines; the table would lose the later ones");
    datim_text& d = datim[static_cast<std::size_t>(i - 1)];
    const std::string_view text = fortio::field(line, datim_col, datim_width);
    std::copy(text.begin(), text.end(), d.begin());
    const std::string_view k = fortio::field(line, notation_col, notation_width);
    const int code = kp_code(k.size() > 0 ? k[0] : ' ', k.size() > 1 ? k[1] : ' ');
    if (code != 0) ikp[static_cast<std::size_t>(i - 1)] = code;
    nrec = i;
  }
  std::fclose(f);
  return {};
}

}  // namespace

void read_kp_data(const std::string& name, std::vector<datim_text>& datim, std::vector<int>& ikp, int& nrec) {
  if (const std::string error = load_table(name, datim, ikp, nrec, true); !error.empty()) fortio::io_error(error);
  fortio::print("records read: ", nrec);
}

namespace {
// yyyymmdd of a text "dddd-dd-dd", or -1 when the text is not of that form
// (such an entry can never equal a date written from integers).
int date_key(const datim_text& t) {
  int v = 0;
  for (int i = 0; i < date_width; ++i) {
    const char c = t[static_cast<std::size_t>(i)];
    if (i == 4 || i == 7) {
      if (c != '-') return -1;
    } else {
      if (c < '0' || c > '9') return -1;
      v = v * 10 + (c - '0');
    }
  }
  return v;
}

bool read_hour(const datim_text& t, int& hour) {
  return fortio::read_i(std::string_view(t.data(), t.size()), hour_col, hour_width, hour) == fortio::read_ok;
}

std::string hour_error(const std::string& name, int k, const datim_text& t) {
  return "Kp file " + name + ": entry " + std::to_string(k + 1) + " \"" + std::string(t.data(), t.size()) +
         "\": the hour in columns " + std::to_string(hour_col) + "-" + std::to_string(hour_col + hour_width - 1) +
         " is not an integer";
}
}  // namespace

void kp_index::build(const std::vector<datim_text>& datim, const std::vector<int>& ikp, int nrec,
                     const std::string& name) {
  entries_.clear();
  entries_.reserve(static_cast<std::size_t>(std::max(nrec, 0)));
  for (int k = 0; k < nrec; ++k) {
    const datim_text& t = datim[static_cast<std::size_t>(k)];
    const int key = date_key(t);
    if (key < 0) continue;
    int hour = 0;
    if (!read_hour(t, hour)) fortio::io_error(hour_error(name, k, t));
    entries_.push_back({key, hour, ikp[static_cast<std::size_t>(k)]});
  }
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const entry& a, const entry& b) { return a.date < b.date; });
}

std::string kp_file_error(const std::string& name) {
  std::vector<datim_text> datim;
  std::vector<int> ikp;
  int nrec = 0;
  if (std::string error = load_table(name, datim, ikp, nrec, false); !error.empty()) return error;
  bool any_value = false;
  for (int k = 0; k < nrec; ++k) {
    const datim_text& t = datim[static_cast<std::size_t>(k)];
    int hour = 0;
    if (date_key(t) >= 0 && !read_hour(t, hour)) return hour_error(name, k, t);
    any_value = any_value || ikp[static_cast<std::size_t>(k)] != 0;
  }
  if (nrec == 0)
    return "Kp file " + name + ": no data line after its " + std::to_string(header_lines) + " header lines";
  if (!any_value)
    return "Kp file " + name + ": none of its " + std::to_string(nrec) +
           " data lines holds a Kp value (0o to 9o in columns " + std::to_string(notation_col) + "-" +
           std::to_string(notation_col + notation_width - 1) + ")";
  return {};
}

bool kp_index::find(int iyear, int imon, int iday, int ih, int& code) const {
  // A date that "(i4,'-',i2.2,'-',i2.2)" cannot write as digits matches
  // nothing; below 1000 the year is written blank-padded, which no entry
  // of a Kp file holds (and the key of "0999" would match). A month or day
  // below 1 is no date: a negative one is written as stars, and a 00 that
  // an entry happened to hold would give the record a Kp it does not have.
  if (iyear < 1000 || iyear > 9999 || imon < 1 || imon > 99 || iday < 1 || iday > 99) return false;
  const int key = iyear * 10000 + imon * 100 + iday;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const entry& e, int k) { return e.date < k; });
  for (; it != entries_.end() && it->date == key; ++it) {
    if (it->hour - 1 == ih || it->hour == ih || it->hour + 1 == ih) {
      code = it->code;
      return true;
    }
  }
  return false;
}

bool kp_index::covers(int iyear, int imon, int iday) const {
  if (entries_.empty()) return false;
  const std::int64_t key = static_cast<std::int64_t>(iyear) * 10000 + imon * 100 + iday;
  return key >= entries_.front().date && key <= entries_.back().date;
}

}  // namespace kp
