// A run's netCDF file read back through the netCDF C library, and each of
// its classes checked against the text grid file of the same class: the
// counts cell by cell, every mean as the text writer formats it (E13.5 of the
// float32 mean), NaN and count 0 where the text has an empty cell; the
// spreads, which the text files do not hold, NaN below two samples.
#pragma once

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fortio/fortio.h"

namespace testutil {

class netcdf_file {
 public:
  explicit netcdf_file(const std::filesystem::path& path) {
    const int status = nc_open(path.c_str(), NC_NOWRITE, &id_);
    if (status != NC_NOERR) {
      ADD_FAILURE() << "cannot open " << path << ": " << nc_strerror(status);
      id_ = -1;
    }
  }
  ~netcdf_file() {
    if (id_ >= 0) nc_close(id_);
  }
  netcdf_file(const netcdf_file&) = delete;
  netcdf_file& operator=(const netcdf_file&) = delete;

  bool ok() const { return id_ >= 0; }
  int id() const { return id_; }

  // Length of a dimension; 0 when there is none of that name.
  std::size_t dim(const char* name) const {
    int d;
    std::size_t n = 0;
    if (nc_inq_dimid(id_, name, &d) != NC_NOERR || nc_inq_dimlen(id_, d, &n) != NC_NOERR) return 0;
    return n;
  }
  // Id of a variable; -1 when there is none of that name.
  int var(const char* name) const {
    int v;
    return nc_inq_varid(id_, name, &v) == NC_NOERR ? v : -1;
  }
  // Type and dimension names of a variable, e.g. "float(kp,tilt,x,y,z)".
  std::string signature(const char* name) const {
    const int v = var(name);
    if (v < 0) return "absent";
    nc_type type;
    int ndims;
    int dims[NC_MAX_VAR_DIMS];
    nc_inq_var(id_, v, nullptr, &type, &ndims, dims, nullptr);
    std::string s = type == NC_FLOAT ? "float" : type == NC_DOUBLE ? "double" : type == NC_INT ? "int"
                    : type == NC_UINT ? "uint" : "other";
    s += '(';
    for (int i = 0; i < ndims; ++i) {
      char dname[NC_MAX_NAME + 1];
      nc_inq_dimname(id_, dims[i], dname);
      if (i) s += ',';
      s += dname;
    }
    return s + ')';
  }
  // Whether a variable (null: the file) has an attribute of that name.
  bool has(const char* var_name, const char* att) const {
    return nc_inq_att(id_, var_id(var_name), att, nullptr, nullptr) == NC_NOERR;
  }
  // A text attribute; "<absent>" when there is none.
  std::string text(const char* var_name, const char* att) const {
    std::size_t n;
    nc_type type;
    const int v = var_id(var_name);
    if (nc_inq_att(id_, v, att, &type, &n) != NC_NOERR || type != NC_CHAR) return "<absent>";
    std::string s(n, '\0');
    nc_get_att_text(id_, v, att, s.data());
    return s;
  }
  // An integer attribute of the file; -1 when there is none.
  long long number(const char* att) const {
    long long value = -1;
    if (nc_get_att_longlong(id_, NC_GLOBAL, att, &value) != NC_NOERR) return -1;
    return value;
  }
  // The values of an integer attribute of a variable; empty when there is none.
  std::vector<int> ints(const char* var_name, const char* att) const {
    std::size_t n = 0;
    const int v = var_id(var_name);
    if (nc_inq_attlen(id_, v, att, &n) != NC_NOERR) return {};
    std::vector<int> values(n);
    if (nc_get_att_int(id_, v, att, values.data()) != NC_NOERR) return {};
    return values;
  }

 private:
  int var_id(const char* var_name) const { return var_name ? var(var_name) : NC_GLOBAL; }
  int id_ = -1;
};

// The words of a CF flag_meanings attribute; a word with a character other
// than a letter, digit or underscore, or an empty word, fails the test.
inline std::vector<std::string> flag_words(const std::string& meanings) {
  std::vector<std::string> words(1);
  for (const char ch : meanings) {
    if (ch == ' ') {
      words.emplace_back();
    } else {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') << meanings;
      words.back() += ch;
    }
  }
  for (const std::string& w : words) EXPECT_FALSE(w.empty()) << meanings;
  return words;
}

// Checks the layout of a run's file: its dimensions, the data variables
// with their units and fill values (NaN for the means and their spreads,
// none for n_samples), the coordinates with their units and bounds, and the
// Kp classes as CF flags.
inline void expect_run_layout(const netcdf_file& nc, std::size_t nkp, std::size_t nx, std::size_t ny,
                              std::size_t nz) {
  EXPECT_EQ(nc.dim("kp"), nkp);
  EXPECT_EQ(nc.dim("tilt"), 9u);
  EXPECT_EQ(nc.dim("x"), nx);
  EXPECT_EQ(nc.dim("y"), ny);
  EXPECT_EQ(nc.dim("z"), nz);
  EXPECT_EQ(nc.dim("nv"), 2u);
  for (const char* mean : {"bx", "by", "bz", "b_abs"}) {
    const std::string spread = std::string(mean) + "_std";
    for (const char* v : {mean, spread.c_str()}) {
      EXPECT_EQ(nc.signature(v), "float(kp,tilt,x,y,z)") << v;
      EXPECT_EQ(nc.text(v, "units"), "nT") << v;
      float fill = 0.0f;
      EXPECT_EQ(nc_get_att_float(nc.id(), nc.var(v), "_FillValue", &fill), NC_NOERR) << v;
      EXPECT_TRUE(std::isnan(fill)) << v;
    }
    // "mean X component of B, GSM" or "mean of |B|": the spread is of the same.
    const std::string mean_name = nc.text(mean, "long_name");
    EXPECT_TRUE(mean_name.starts_with("mean ")) << mean_name;
    const std::string of = mean_name.substr(mean_name.starts_with("mean of ") ? 8 : 5);
    EXPECT_EQ(nc.text(spread.c_str(), "long_name"),
              "sample standard deviation of " + of + " (n - 1 in the denominator)");
  }
  EXPECT_EQ(nc.signature("n_samples"), "uint(kp,tilt,x,y,z)");
  EXPECT_EQ(nc.text("n_samples", "units"), "1");
  EXPECT_FALSE(nc.has("n_samples", "_FillValue"));
  // xarray's Dataset.count method hides a variable of that name.
  EXPECT_EQ(nc.var("count"), -1);
  for (const char* axis : {"x", "y", "z"}) {
    const std::string bounds = std::string(axis) + "_bnds";
    EXPECT_EQ(nc.signature(axis), std::string("double(") + axis + ")");
    // UDUNITS-2 reads "6372.2 km" (udunits2 -H "6372.2 km" -W km: 6372.2 km),
    // and does not know "R_E".
    EXPECT_EQ(nc.text(axis, "units"), "6372.2 km");
    EXPECT_NE(nc.text(axis, "long_name").find("Earth radii of 6372.2 km"), std::string::npos);
    EXPECT_EQ(nc.text(axis, "bounds"), bounds);
    EXPECT_EQ(nc.signature(bounds.c_str()), std::string("double(") + axis + ",nv)");
    EXPECT_EQ(nc.text(bounds.c_str(), "units"), "6372.2 km");
  }
  EXPECT_EQ(nc.signature("tilt"), "int(tilt)");
  EXPECT_EQ(nc.text("tilt", "units"), "degree");
  EXPECT_EQ(nc.signature("kp"), "int(kp)");
  std::vector<int> kp_values(nkp, -1);
  EXPECT_EQ(nc_get_var_int(nc.id(), nc.var("kp"), kp_values.data()), NC_NOERR);
  EXPECT_EQ(nc.ints("kp", "flag_values"), kp_values);
  EXPECT_EQ(flag_words(nc.text("kp", "flag_meanings")).size(), nkp);
  EXPECT_EQ(nc.text("kp", "flag_meanings"),
            nkp == 5 ? "kp_0o_to_1m kp_1o_to_2o kp_2p_to_3p kp_4m_to_5m kp_5o_to_9o" : "all_kp");
  EXPECT_TRUE(nc.has("kp", "notations"));
  EXPECT_EQ(nc.text(nullptr, "Conventions"), "CF-1.10");
  EXPECT_TRUE(nc.has(nullptr, "title"));
}

// A run's totals as its file's global attributes state them.
struct run_totals_attributes {
  long long files_read, records_read, records_in_radial_range, records_unreadable,
      records_tilt_beyond_45_degrees, records_rejected_by_tilt_check, records_without_kp, records_outside_cube,
      records_binned;
};

// Checks the totals, and that the file accounts for every record of the
// radial range: binned, or in exactly one of the reasons for not;
// records_without_driver, which only a run with drivers has, is absent when
// without_driver is -1.
inline void expect_run_totals(const netcdf_file& nc, const run_totals_attributes& t, long long without_driver = -1) {
  const std::pair<const char*, long long> expected[] = {
      {"files_read", t.files_read},
      {"records_read", t.records_read},
      {"records_in_radial_range", t.records_in_radial_range},
      {"records_unreadable", t.records_unreadable},
      {"records_tilt_beyond_45_degrees", t.records_tilt_beyond_45_degrees},
      {"records_rejected_by_tilt_check", t.records_rejected_by_tilt_check},
      {"records_without_kp", t.records_without_kp},
      {"records_outside_cube", t.records_outside_cube},
      {"records_binned", t.records_binned}};
  for (const auto& [name, value] : expected) EXPECT_EQ(nc.number(name), value) << name;
  EXPECT_EQ(nc.number("records_without_driver"), without_driver);
  long long accounted = without_driver < 0 ? 0 : without_driver;
  for (const char* part : {"records_tilt_beyond_45_degrees", "records_rejected_by_tilt_check", "records_without_kp",
                           "records_outside_cube", "records_binned"}) {
    EXPECT_GE(nc.number(part), 0) << part;
    accounted += nc.number(part);
  }
  EXPECT_EQ(nc.number("records_in_radial_range"), accounted);
}

// Checks class (kp, tilt), counted from 0, of the netCDF file against the
// text grid file `text`, and adds the class's counts to `samples`.
inline void expect_class_matches_text(const netcdf_file& nc, std::size_t kp, std::size_t tilt,
                                      const std::filesystem::path& text, std::uint64_t& samples) {
  const std::size_t nx = nc.dim("x"), ny = nc.dim("y"), nz = nc.dim("z"), cells = nx * ny * nz;
  const std::size_t start[5] = {kp, tilt, 0, 0, 0}, count[5] = {1, 1, nx, ny, nz};
  // Buffers start as values no reading may leave behind: a read that
  // filled nothing must not pass for zero counts or NaN means.
  std::vector<std::uint32_t> n(cells, 0xdeadbeefu);
  ASSERT_EQ(nc_get_vara_uint(nc.id(), nc.var("n_samples"), start, count, n.data()), NC_NOERR);
  std::vector<float> means[4], spreads[4];
  const char* const names[4] = {"bx", "by", "bz", "b_abs"};
  for (int k = 0; k < 4; ++k) {
    means[k].assign(cells, -12345.0f);
    spreads[k].assign(cells, -12345.0f);
    ASSERT_EQ(nc_get_vara_float(nc.id(), nc.var(names[k]), start, count, means[k].data()), NC_NOERR);
    ASSERT_EQ(nc_get_vara_float(nc.id(), nc.var((std::string(names[k]) + "_std").c_str()), start, count,
                                spreads[k].data()),
              NC_NOERR);
    // A spread needs two samples; it is never negative.
    for (std::size_t c = 0; c < cells; ++c) {
      if (n[c] < 2 ? !std::isnan(spreads[k][c]) : !(spreads[k][c] >= 0.0f)) {
        ADD_FAILURE() << names[k] << "_std of cell " << c << " with " << n[c] << " samples: " << spreads[k][c];
        break;
      }
    }
  }

  std::ifstream in(text, std::ios::binary);
  ASSERT_TRUE(in) << text;
  std::string header;
  std::getline(in, header);
  std::string want_header;
  for (const std::size_t d : {nx, ny, nz}) {
    fortio::put_i(want_header, static_cast<int>(d), 8);
    want_header += ' ';
  }
  EXPECT_EQ(header, want_header + "4") << text;

  // The empty line, and each filled cell's line from the netCDF values.
  std::string empty;
  for (int k = 0; k < 4; ++k) fortio::put_e(empty, 1.0e30f, 13, 5);
  fortio::put_i(empty, 0, 8);
  empty += '\n';
  const std::size_t line_bytes = empty.size();
  const std::size_t block = 65536;
  std::vector<char> buf(block * line_bytes);
  std::string want;
  long bad = 0;
  for (std::size_t first = 0; first < cells; first += block) {
    const std::size_t lines = std::min(block, cells - first);
    in.read(buf.data(), static_cast<std::streamsize>(lines * line_bytes));
    ASSERT_TRUE(in) << text << " ends before line " << first + 1;
    for (std::size_t l = 0; l < lines; ++l) {
      const std::size_t c = first + l;  // x slowest, z fastest in both files
      const char* got = buf.data() + l * line_bytes;
      bool nan_ok = true;
      if (n[c] == 0) {
        for (int k = 0; k < 4; ++k) nan_ok = nan_ok && std::isnan(means[k][c]);
        if (std::memcmp(got, empty.data(), line_bytes) == 0 && nan_ok) continue;
        want = empty;
      } else {
        want.clear();
        for (int k = 0; k < 4; ++k) {
          fortio::put_e(want, means[k][c], 13, 5);
          nan_ok = nan_ok && !std::isnan(means[k][c]);
        }
        fortio::put_i(want, static_cast<int>(n[c]), 8);
        want += '\n';
        samples += n[c];
        if (std::memcmp(got, want.data(), line_bytes) == 0 && nan_ok) continue;
      }
      if (++bad <= 3) {
        ADD_FAILURE() << text << " line " << c + 2 << ":\n text  : " << std::string(got, line_bytes)
                      << " netCDF: " << want << " (count " << n[c] << ", means " << means[0][c] << " "
                      << means[1][c] << " " << means[2][c] << " " << means[3][c] << ")";
      }
    }
  }
  EXPECT_EQ(bad, 0) << text << ": cells that disagree";
  char extra;
  EXPECT_FALSE(in.read(&extra, 1)) << text << " is longer than its cells";
}

}  // namespace testutil
