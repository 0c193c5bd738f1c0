// Bindings of the ISO time library: decoding, encoding and checking of ISO
// strings, sums and differences, day counts. Strings travel as numpy byte
// strings (dtype S<n>); the Python side turns them into str.
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "isotime/arithmetic.h"
#include "isotime/codec.h"

namespace voxfill_py {

namespace {

// The strings of a byte-string array, each without numpy's trailing NULs.
struct string_rows {
  // Points into the numpy array's own buffer, so the array must stay alive while these rows are
  // read; count is the number of strings and width the bytes of each (the dtype's itemsize).
  const char* data;
  py::ssize_t count, width;
  // Takes the fixed-width slot of row i and cuts it at the first NUL; a string that fills its
  // whole width has no NUL and is returned as it is, e.g. width 27 holding 24 characters gives a
  // view of 24.
  std::string_view at(py::ssize_t i) const {
    std::string_view s(data + i * width, static_cast<std::size_t>(width));
    const auto end = s.find('\0');
    return end == std::string_view::npos ? s : s.substr(0, end);
  }
};

// The kind 'S', one dimension and C order are required because at() steps through the buffer as
// count rows of itemsize bytes each.
string_rows strings_of(const py::array& a, const char* what) {
  if (a.dtype().kind() != 'S' || a.ndim() != 1 || !(a.flags() & py::array::c_style)) {
    throw py::value_error(std::string(what) + " must be a 1-D contiguous byte-string array");
  }
  return {static_cast<const char*>(a.data()), a.shape(0), static_cast<py::ssize_t>(a.itemsize())};
}

// A zero-filled-or-uninitialised layout is not assumed by callers: each writer fills or zeroes
// every slot it hands back.
py::array new_strings(py::ssize_t n, int width) {
  return py::array(py::dtype("S" + std::to_string(width)), std::vector<py::ssize_t>{n});
}

// Fills row i of an (N, 8) int32 array with the eight decoded fields of string i; with check, each
// string is checked before it is decoded, so a bad field stops the call at that row.
py::array decode_rows(const py::array& datiso, bool check) {
  const string_rows s = strings_of(datiso, "datiso");
  int_array out({s.count, py::ssize_t{8}});
  std::int32_t* o = out.mutable_data();
  call_without_gil([&] {
    for (py::ssize_t i = 0; i < s.count; ++i) {
      if (check) isotime::check_datiso(s.at(i));
      int f[8];
      isotime::decode_datiso(s.at(i), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
      for (int k = 0; k < 8; ++k) o[8 * i + k] = f[k];
    }
  });
  return out;
}

// With microseconds false the microsecond column is ignored and -1 is passed, which selects the
// 24-character form; each string is written straight into its own width-byte slot of the output.
py::array encode_rows(const int_array& fields, bool microseconds) {
  if (fields.ndim() != 2 || fields.shape(1) != 8) {
    throw py::value_error("fields must be (N, 8): year, month, day, hour, minute, second, ms, us");
  }
  const py::ssize_t n = fields.shape(0);
  const int width = microseconds ? isotime::datiso_us_length : isotime::datiso_ms_length;
  py::array out = new_strings(n, width);
  const std::int32_t* f = fields.data();
  char* o = static_cast<char*>(out.mutable_data());
  call_without_gil([&] {
    for (py::ssize_t i = 0; i < n; ++i) {
      const std::int32_t* r = f + 8 * i;
      isotime::encode_datiso(r[0], r[1], r[2], r[3], r[4], r[5], r[6], microseconds ? r[7] : -1,
                             std::span<char>(o + i * width, static_cast<std::size_t>(width)));
    }
  });
  return out;
}

// One seconds value is applied to every string; otherwise seconds[i] goes with string i.
py::array add_seconds_rows(const py::array& datiso, const py::array_t<double, py::array::forcecast>& seconds) {
  const string_rows s = strings_of(datiso, "datiso");
  if (seconds.size() != 1 && seconds.size() != s.count) {
    throw py::value_error("seconds must have one value or one per string");
  }
  // A 24-character input keeps its form, any other gives the 27-character one.
  int width = isotime::datiso_ms_length;
  // The output is S24 only when every input has 24 characters; a single string of another length
  // makes the whole array S27, e.g. inputs of 24 and 27 characters give S27 with the first result
  // padded.
  for (py::ssize_t i = 0; i < s.count; ++i) {
    if (s.at(i).size() != static_cast<std::size_t>(isotime::datiso_ms_length)) width = isotime::datiso_us_length;
  }
  py::array out = new_strings(s.count, width);
  char* o = static_cast<char*>(out.mutable_data());
  const double* sec = seconds.data();
  const bool each = seconds.size() != 1;
  call_without_gil([&] {
    for (py::ssize_t i = 0; i < s.count; ++i) {
      // Each result is built in its own buffer because its length follows its input string, not
      // the array's width.
      std::array<char, isotime::datiso_us_length> buf;
      // Spaces first, so that a length the library leaves partly unwritten reads as blanks rather
      // than stale bytes.
      buf.fill(' ');
      const std::size_t len = s.at(i).size() == static_cast<std::size_t>(isotime::datiso_ms_length)
                                  ? isotime::datiso_ms_length
                                  : isotime::datiso_us_length;
      isotime::addsecdbl_datiso(s.at(i), sec[each ? i : 0], std::span<char>(buf.data(), len));
      // Zeroing the slot first leaves a 24-character result in an S27 row followed by NULs, which
      // numpy and at() read as the end of the string.
      std::memset(o + i * width, 0, static_cast<std::size_t>(width));
      std::memcpy(o + i * width, buf.data(), len);
    }
  });
  return out;
}

// A side with one string is paired with every string of the other, e.g. 1 and 5 strings give 5
// differences, all against that single string; two unequal counts above one are refused.
py::array diff_rows(const py::array& date1, const py::array& date2) {
  const string_rows a = strings_of(date1, "date1"), b = strings_of(date2, "date2");
  if (a.count != b.count && a.count != 1 && b.count != 1) throw py::value_error("date1 and date2 differ in length");
  const py::ssize_t n = std::max(a.count, b.count);
  py::array_t<double> out({n});
  double* o = out.mutable_data();
  call_without_gil([&] {
    for (py::ssize_t i = 0; i < n; ++i) {
      isotime::diff_datiso(a.at(a.count == 1 ? 0 : i), b.at(b.count == 1 ? 0 : i), o[i]);
    }
  });
  return out;
}

}  // namespace

// The scalar bindings take and return Python str and run each library routine through
// call_with_gil, unlike the row functions, which loop through call_without_gil.
void init_isotime(py::module_& m) {
  m.def("decode_datiso",
        [](const std::string& s) {
          int f[8];
          call_with_gil([&] { isotime::decode_datiso(s, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]); });
          return py::make_tuple(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
        },
        "Fields of an ISO string (11, 20, 24 or 27 characters): year, month, day, h, m, s, ms, us.");
  m.def("check_datiso", [](const std::string& s) { call_with_gil([&] { isotime::check_datiso(s); }); },
        "Raises LibraryStop when a field of the ISO string is beyond its upper bound.");
  m.def("encode_datiso",
        [](int y, int mo, int d, int h, int mi, int s, int ms, int us) {
          std::array<char, isotime::datiso_us_length> buf;
          // A negative microsecond field, the default -1 of imc, selects the 24-character form;
          // zero or more gives 27.
          const std::size_t len = us >= 0 ? isotime::datiso_us_length : isotime::datiso_ms_length;
          call_with_gil([&] { isotime::encode_datiso(y, mo, d, h, mi, s, ms, us, std::span<char>(buf.data(), len)); });
          return std::string(buf.data(), len);
        },
        py::arg("iyear"), py::arg("imon"), py::arg("iday"), py::arg("ih"), py::arg("im"), py::arg("is"),
        py::arg("ims"), py::arg("imc") = -1,
        "ISO string of the fields: 27 characters with microseconds (imc >= 0), else 24.");
  m.def("addsecdbl_datiso",
        [](const std::string& s, double sec) {
          std::array<char, isotime::datiso_us_length> buf;
          buf.fill(' ');
          // A 24-character input keeps 24 characters; any other length uses the whole 27-character
          // buffer, whose spaces fill what the library does not write.
          const std::size_t len =
              s.size() == static_cast<std::size_t>(isotime::datiso_ms_length) ? s.size() : buf.size();
          call_with_gil([&] { isotime::addsecdbl_datiso(s, sec, std::span<char>(buf.data(), len)); });
          return std::string(buf.data(), len);
        },
        "ISO string plus seconds (double): 24-character input keeps its form, others give 27 characters.");
  m.def("diff_datiso",
        [](const std::string& a, const std::string& b) {
          double d = 0;
          call_with_gil([&] { isotime::diff_datiso(a, b, d); });
          return d;
        },
        "date2 - date1, seconds.");
  m.def("cojd50",
        [](int y, int mo, int d) {
          int jd = 0;
          call_with_gil([&] { isotime::cojd50(y, mo, d, jd); });
          return jd;
        },
        "Day count from 1950-01-01 (= 0).");
  // check defaults to true, so unchecked decoding must be asked for explicitly.
  m.def("decode_datiso_rows", &decode_rows, py::arg("datiso"), py::arg("check") = true,
        "(N, 8) int32 fields of N ISO byte strings; with check, a field beyond its bound raises LibraryStop.");
  m.def("encode_datiso_rows", &encode_rows, py::arg("fields"), py::arg("microseconds"),
        "ISO byte strings (S24, or S27 with microseconds) of (N, 8) fields.");
  m.def("add_seconds_rows", &add_seconds_rows, py::arg("datiso"), py::arg("seconds"),
        "ISO byte strings plus seconds (double), one value or one per string.");
  m.def("diff_datiso_rows", &diff_rows, py::arg("date1"), py::arg("date2"), "date2 - date1, seconds (float64).");
}

}  // namespace voxfill_py
