// Shared pieces of the Python module: the guard that turns a library's fatal
// stop into a Python exception and what the library printed into warnings,
// and the array helpers of the vectorised calls.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fortio/fortio.h"
#include "voxfill/engine.h"

namespace voxfill_py {

namespace py = pybind11;

// A library's fatal stop or read/write error, thrown by the end handler that
// library_call installs; the module translates it into voxfill.LibraryStop.
struct library_stop : std::exception {
  fortio::end_kind kind;
  std::string text;   // stop text (without "STOP ") or error message
  std::string lines;  // what the library printed during the call, line feeds included
  library_stop(fortio::end_kind k, std::string t, std::string l)
      : kind(k), text(std::move(t)), lines(std::move(l)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// For the duration of one call from Python, on the calling thread: the
// library's printed lines go into a buffer instead of the process's standard
// output, and a stop throws library_stop instead of ending the process.
// Construct it with the GIL held; it may live across a GIL release (the
// library runs on the same thread).
class library_call {
 public:
  library_call();
  ~library_call();
  library_call(const library_call&) = delete;
  library_call& operator=(const library_call&) = delete;

  // Issues what the library printed as voxfill.LibraryWarning, one warning
  // per distinct line with its count (GIL held). Raises error_already_set
  // when a warnings filter turns them into errors.
  void forward_output();

 private:
  static void collect(void* context, std::string_view text);
  [[noreturn]] static void end(fortio::end_kind kind, std::string_view text);

  std::string printed_;
  fortio::output_sink previous_sink_;
  fortio::end_handler previous_handler_;
  library_call* outer_;
};

// Runs f() as one library call with the GIL released, then forwards the
// library's output. Whatever f touches must not be a Python object.
template <class F>
auto call_without_gil(F&& f) {
  library_call call;
  if constexpr (std::is_void_v<decltype(f())>) {
    {
      py::gil_scoped_release nogil;
      f();
    }
    call.forward_output();
  } else {
    auto result = [&] {
      py::gil_scoped_release nogil;
      return f();
    }();
    call.forward_output();
    return result;
  }
}

// Same, GIL kept: for the scalar entry points, where releasing it would cost
// more than the call.
template <class F>
auto call_with_gil(F&& f) {
  library_call call;
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    call.forward_output();
  } else {
    auto result = f();
    call.forward_output();
    return result;
  }
}

using float_array = py::array_t<float, py::array::c_style | py::array::forcecast>;
using int_array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

// UT instant of one row: year, month, day, hour, minute, second.
using utc = std::array<std::int32_t, 6>;

// Times of the rows, an (N, 6) integer array, or (1, 6) for one instant shared
// by every row.
struct time_rows {
  const std::int32_t* data = nullptr;
  py::ssize_t count = 0;
  utc at(py::ssize_t i) const {
    const std::int32_t* p = data + 6 * (count == 1 ? 0 : i);
    return {p[0], p[1], p[2], p[3], p[4], p[5]};
  }
};

// Checks the (N, 6) shape and that it fits `rows` rows (N = rows or 1).
time_rows check_times(const int_array& times, py::ssize_t rows);
// Checks the (N, 6) shape of times that are the rows themselves.
time_rows check_times(const int_array& times);

// check_times, and that every row's year lies within 1901-2099, where the
// libraries' time set-ups work: ValueError naming the first row outside,
// instead of the coordinate library's stop or a field-library sun left
// uncomputed (its sun routine skips other years). Month and day are the
// library's own checks.
time_rows check_years(const int_array& times, py::ssize_t rows);
time_rows check_years(const int_array& times);

// The shared shape of the vectorised calls: body(i) for rows 0 .. n-1 as one
// library call without the GIL, set_up(t) before each row whose instant
// differs from the previous row's (the set-ups are pure functions of the
// instant, and runs of equal instants are common).
template <class SetUp, class Body>
void for_each_row(const time_rows& times, py::ssize_t n, SetUp&& set_up, Body&& body) {
  call_without_gil([&] {
    utc last{};
    for (py::ssize_t i = 0; i < n; ++i) {
      const utc t = times.at(i);
      if (i == 0 || t != last) {
        set_up(t);
        last = t;
      }
      body(i);
    }
  });
}

// Checks a solar-wind velocity of 3 components (GSE) and returns them.
std::array<float, 3> check_velocity(const float_array& vsw);

// Sets the field library's epoch (recalc_08) for a UT instant and a
// solar-wind velocity (GSE).
void set_epoch(const utc& t, const std::array<float, 3>& vsw);

// Checks an (N, 3) array of vectors and returns N.
py::ssize_t check_vectors(const float_array& v, const char* what);

// A new float32 array of the given shape.
float_array new_floats(py::ssize_t rows, py::ssize_t cols);
float_array new_floats(py::ssize_t rows);

// A routine that takes three reals and gives three (a vector in, a vector out).
using vector_fn = void (*)(float, float, float, float&, float&, float&);

// Binds fn as name(a, b, c) -> (x, y, z), with the three argument names.
void def_vector_routine(py::module_& m, const char* name, vector_fn fn, std::array<const char*, 3> args,
                        const std::string& doc);

// Registers library_stop's translation and voxfill._core.LibraryStop.
void register_library_stop(py::module_& m);
// Registers voxfill._core.LibraryWarning, the category of forward_output.
void register_library_warning(py::module_& m);

// A run's netCDF global attributes typed as xarray reads them: str, numpy
// int32, int64, float32 or float64 scalars, and arrays of several values.
py::dict attributes_dict(const std::vector<voxfill::run_attribute>& list);

void init_frames(py::module_& m);
void init_field(py::module_& m);
void init_grid_reader(py::module_& m);
void init_trace(py::module_& m);
void init_isotime(py::module_& m);
void init_analysis(py::module_& m);
void init_binner(py::module_& m);
void init_records(py::module_& m);
void init_netcdf(py::module_& m);

}  // namespace voxfill_py
