// Turns the published IGRF-14 coefficient table (data/igrf14coeffs.txt) into
// the C++ definition of magfield::detail::igrf14, so that no coefficient is
// ever typed by hand. Usage: igrf_gen <igrf14coeffs.txt> <output.cpp>
//
// Each value is copied as the text of the table (with an f suffix), so the
// compiler rounds the published decimal straight to single precision.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "magfield/igrf_tables.h"

namespace {

// The layout is the one the library's header declares, so that the table
// and its readers cannot drift apart.
using namespace magfield::detail;
constexpr int first_epoch = igrf_first_epoch;
constexpr int epoch_step = igrf_epoch_step;
constexpr int epoch_count = igrf_epoch_count;
constexpr int last_epoch = first_epoch + (epoch_count - 1) * epoch_step;
constexpr int slots = igrf_table_slots;
constexpr int sv_max_degree = igrf_sv_max_degree;
constexpr int sv_slots = igrf_sv_slots;
constexpr int old_max_degree = igrf_old_max_degree;
// Highest degree whose slots fill the table: (n + 1)(n + 2) / 2 slots.
constexpr int degree_of_slots(int count) {
  int n = 0;
  while ((n + 1) * (n + 2) / 2 < count) ++n;
  return n;
}
constexpr int max_degree = degree_of_slots(slots);
static_assert((max_degree + 1) * (max_degree + 2) / 2 == slots, "the slots are not a whole number of degrees");
static_assert((sv_max_degree + 1) * (sv_max_degree + 2) / 2 == sv_slots, "the secular-variation slots either");
constexpr int full_degree_epoch = 2000;  // first model beyond degree old_max_degree

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "igrf_gen: " << why << '\n';
  std::exit(1);
}

// A plain decimal number: optional sign, digits, optional fraction.
bool is_decimal(const std::string& s) {
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// The value as a single-precision C++ literal.
std::string float_literal(const std::string& s) {
  std::string lit = s;
  if (lit[0] == '+') lit.erase(0, 1);
  if (lit.find('.') == std::string::npos) lit += ".0";
  if (lit.back() == '.') lit += '0';
  return lit + "f";
}

struct entry {
  std::vector<std::string> values;  // one per table column
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: igrf_gen <igrf14coeffs.txt> <output.cpp>");
  std::ifstream in(argv[1]);
  if (!in) fail(std::string("cannot open ") + argv[1]);

  std::vector<std::string> columns;     // labels of the value columns
  std::map<std::string, entry> coeffs;  // key "g 1 0"
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty() || w[0][0] == '#' || w[0] == "c/s") continue;
    if (w[0] == "g/h") {
      columns.assign(w.begin() + 3, w.end());
      continue;
    }
    if (w[0] != "g" && w[0] != "h") fail("line " + std::to_string(line_no) + ": unexpected text");
    if (columns.empty()) fail("coefficients before the column header");
    if (w.size() != columns.size() + 3) fail("line " + std::to_string(line_no) + ": wrong number of columns");
    const int n = std::atoi(w[1].c_str()), m = std::atoi(w[2].c_str());
    if (n < 1 || n > max_degree || m < 0 || m > n || (w[0] == "h" && m == 0))
      fail("line " + std::to_string(line_no) + ": bad degree or order");
    for (std::size_t i = 3; i < w.size(); ++i)
      if (!is_decimal(w[i])) fail("line " + std::to_string(line_no) + ": not a number: " + w[i]);
    const std::string key = w[0] + " " + std::to_string(n) + " " + std::to_string(m);
    if (coeffs.count(key)) fail("line " + std::to_string(line_no) + ": duplicate " + key);
    coeffs[key].values.assign(w.begin() + 3, w.end());
  }

  // Column of each epoch, and the secular variation as the last column.
  std::vector<int> epoch_col(epoch_count, -1);
  for (int e = 0; e < epoch_count; ++e) {
    const std::string label = std::to_string(first_epoch + e * epoch_step) + ".0";
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (columns[c] == label) epoch_col[e] = static_cast<int>(c);
    if (epoch_col[e] < 0) fail("no column for epoch " + label);
  }
  const int sv_col = static_cast<int>(columns.size()) - 1;
  if (columns.back().rfind(std::to_string(last_epoch) + "-", 0) != 0)
    fail("last column is not the secular variation after " + std::to_string(last_epoch));

  // Text of coefficient (kind, n, m) in column col; zero for the n = 0 slot and h(n,0).
  auto value = [&](char kind, int n, int m, int col) -> std::string {
    if (n == 0 || (kind == 'h' && m == 0)) return "0";
    const std::string key = std::string(1, kind) + " " + std::to_string(n) + " " + std::to_string(m);
    const auto it = coeffs.find(key);
    if (it == coeffs.end()) fail("missing coefficient " + key);
    return it->second.values[col];
  };

  std::ostringstream out;
  out << "// Generated by tools/igrf_gen from igrf14coeffs.txt; do not edit.\n"
      << "#include \"magfield/igrf_tables.h\"\n\n"
      << "namespace magfield::detail {\n\n"
      << "static_assert(igrf_epoch_count == " << epoch_count << " && igrf_table_slots == " << slots
      << " && igrf_sv_slots == " << sv_slots << ");\n\n"
      << "const igrf_table_set igrf14 = {\n";
  for (const char kind : {'g', 'h'}) {
    out << "    {\n";
    for (int e = 0; e < epoch_count; ++e) {
      const int year = first_epoch + e * epoch_step;
      out << "        {  // " << kind << ", " << year << "\n           ";
      for (int n = 0; n <= max_degree; ++n) {
        for (int m = 0; m <= n; ++m) {
          const std::string v = value(kind, n, m, epoch_col[e]);
          const bool beyond_model = year < full_degree_epoch && n > old_max_degree;
          if (beyond_model && std::strtod(v.c_str(), nullptr) != 0.0)
            fail("nonzero degree " + std::to_string(n) + " term before " + std::to_string(full_degree_epoch));
          out << ' ' << (beyond_model ? std::string("0.0f") : float_literal(v)) << ',';
        }
        out << (n < max_degree ? "\n           " : "\n");
      }
      out << "        },\n";
    }
    out << "    },\n";
  }
  for (const char kind : {'g', 'h'}) {
    out << "    {  // d" << kind << ", nT per year\n       ";
    for (int n = 0; n <= sv_max_degree; ++n) {
      for (int m = 0; m <= n; ++m) out << ' ' << float_literal(value(kind, n, m, sv_col)) << ',';
      out << (n < sv_max_degree ? "\n       " : "\n");
    }
    out << "    },\n";
  }
  out << "};\n\n}  // namespace magfield::detail\n";

  std::ofstream file(argv[2]);
  file << out.str();
  file.close();
  if (!file) fail(std::string("cannot write ") + argv[2]);
  return 0;
}
