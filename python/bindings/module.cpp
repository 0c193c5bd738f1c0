// The compiled part of the Python package: voxfill._core.
#include <string>

#include "common.h"

namespace voxfill_py {

namespace {
// The call being run on this thread, so that the plain-function end handler
// finds its buffer.
thread_local library_call* active_call = nullptr;
}  // namespace

library_call::library_call()
    : previous_sink_(fortio::set_thread_output_sink({&library_call::collect, this})),
      previous_handler_(fortio::set_thread_end_handler(&library_call::end)),
      outer_(active_call) {
  active_call = this;
}

library_call::~library_call() {
  active_call = outer_;
  fortio::set_thread_end_handler(previous_handler_);
  fortio::set_thread_output_sink(previous_sink_);
}

void library_call::collect(void* context, std::string_view text) {
  static_cast<library_call*>(context)->printed_.append(text);
}

void library_call::end(fortio::end_kind kind, std::string_view text) {
  // Lines printed just before the stop (its message lines) go with it.
  std::string lines = active_call ? std::move(active_call->printed_) : std::string();
  if (active_call) active_call->printed_.clear();
  throw library_stop(kind, std::string(text), std::move(lines));
}

void library_call::forward_output() {
  if (printed_.empty()) return;
  py::module_::import("sys").attr("stdout").attr("write")(py::str(printed_));
  printed_.clear();
}

time_rows check_times(const int_array& times, py::ssize_t rows) {
  if (times.ndim() != 2 || times.shape(1) != 6) {
    throw py::value_error("times must be an (N, 6) array of year, month, day, hour, minute, second");
  }
  if (times.shape(0) != rows && times.shape(0) != 1) {
    throw py::value_error("times has " + std::to_string(times.shape(0)) + " rows, the vectors " +
                          std::to_string(rows));
  }
  return {times.data(), times.shape(0)};
}

time_rows check_times(const int_array& times) { return check_times(times, times.ndim() == 2 ? times.shape(0) : 0); }

py::ssize_t check_vectors(const float_array& v, const char* what) {
  if (v.ndim() != 2 || v.shape(1) != 3) {
    throw py::value_error(std::string(what) + " must be an (N, 3) array");
  }
  return v.shape(0);
}

float_array new_floats(py::ssize_t rows, py::ssize_t cols) { return float_array({rows, cols}); }
float_array new_floats(py::ssize_t rows) { return float_array({rows}); }

void def_vector_routine(py::module_& m, const char* name, vector_fn fn, std::array<const char*, 3> args,
                        const std::string& doc) {
  m.def(
      name,
      [fn](float a, float b, float c) {
        float x = 0, y = 0, z = 0;
        fn(a, b, c, x, y, z);
        return py::make_tuple(x, y, z);
      },
      py::arg(args[0]), py::arg(args[1]), py::arg(args[2]), doc.c_str());
}

void register_library_stop(py::module_& m) {
  static py::exception<library_stop> stop_type(m, "LibraryStop", PyExc_RuntimeError);
  m.attr("LibraryStop").attr("__doc__") =
      "A library's fatal stop (or read/write error), raised instead of ending the process.\n"
      "Attributes: text (the stop text, without 'STOP '), lines (list of the message lines\n"
      "the library printed during the call), kind ('stop' or 'io_error').\n"
      "The library stays usable: the next set-up call overwrites its state.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const library_stop& e) {
      py::list lines;
      std::string_view rest = e.lines;
      while (!rest.empty()) {
        const auto nl = rest.find('\n');
        lines.append(py::str(std::string(rest.substr(0, nl))));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
      py::object exc = py::reinterpret_borrow<py::object>(stop_type)(py::str(e.text));
      exc.attr("text") = py::str(e.text);
      exc.attr("lines") = lines;
      exc.attr("kind") = py::str(e.kind == fortio::end_kind::stop ? "stop" : "io_error");
      PyErr_SetObject(stop_type.ptr(), exc.ptr());
    }
  });
}

}  // namespace voxfill_py

PYBIND11_MODULE(_core, m) {
  m.doc() = "voxfill libraries at C++ speed: frames and time, geomagnetic field, ISO dates, "
            "minimum variance, tetrahedron toolkit. Use the voxfill package for the documented interface.";
  voxfill_py::register_library_stop(m);
  voxfill_py::init_frames(m);
  voxfill_py::init_field(m);
  voxfill_py::init_grid_reader(m);
  voxfill_py::init_trace(m);
  voxfill_py::init_isotime(m);
  voxfill_py::init_analysis(m);
}
