// The compiled part of the Python package: voxfill._core.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common.h"
#include "voxfill/engine.h"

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

namespace {

// The category of the library's printed lines (a UserWarning), created once
// with the module and kept for the life of the process.
PyObject* library_warning = nullptr;

// The library's lines, each once in order of first appearance, with its count:
// a set-up repeated for every row repeats its warning as often.
std::vector<std::pair<std::string_view, std::size_t>> distinct_lines(std::string_view text) {
  std::vector<std::pair<std::string_view, std::size_t>> lines;
  std::unordered_map<std::string_view, std::size_t> slot;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const auto first = line.find_first_not_of(" \r\t");
    if (first == std::string_view::npos) continue;  // a blank line says nothing
    line = line.substr(first, line.find_last_not_of(" \r\t") + 1 - first);
    const auto [it, added] = slot.try_emplace(line, lines.size());
    if (added) {
      lines.emplace_back(line, 1);
    } else {
      ++lines[it->second].second;
    }
  }
  return lines;
}

// Stack level of the first frame outside the package, so that a warning points
// at the user's call rather than at the wrapper that reached the library.
int caller_stack_level() {
  static const std::string package_dir = [] {
    py::object os_path = py::module_::import("os.path");
    const py::object file = py::module_::import("voxfill._core").attr("__file__");
    return py::cast<std::string>(os_path.attr("dirname")(os_path.attr("abspath")(file))) + "/";
  }();
  int level = 1;
  py::object frame = py::module_::import("sys").attr("_getframe")(0);
  while (!frame.is_none()) {
    const auto name = py::cast<std::string>(frame.attr("f_code").attr("co_filename"));
    if (name.rfind(package_dir, 0) != 0) break;
    frame = frame.attr("f_back");
    ++level;
  }
  return level;
}

}  // namespace

void library_call::forward_output() {
  if (printed_.empty()) return;
  const std::string printed = std::move(printed_);
  printed_.clear();
  const auto lines = distinct_lines(printed);
  if (lines.empty()) return;
  const int level = caller_stack_level();
  for (const auto& [line, count] : lines) {
    std::string message(line);
    if (count > 1) message += " (repeated " + std::to_string(count) + " times)";
    if (PyErr_WarnEx(library_warning, message.c_str(), level) < 0) throw py::error_already_set();
  }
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

namespace {
time_rows years_checked(const time_rows& rows) {
  constexpr float zero[3] = {0.0f, 0.0f, 0.0f};
  for (py::ssize_t i = 0; i < rows.count; ++i) {
    const std::int32_t* t = rows.data + 6 * i;
    // The grid builder's date check, which tries the year first.
    const std::int32_t date[6] = {t[0], t[1], t[2], 0, 0, 0};
    if (voxfill::record_row_status(date, zero, zero) != fortio::read_bad_year) continue;
    std::string row = "(";
    for (int k = 0; k < 6; ++k) row += (k ? ", " : "") + std::to_string(t[k]);
    throw py::value_error("times row " + std::to_string(i) + " " + row + "): year " + std::to_string(t[0]) +
                          " outside 1901-2099, the range of the libraries' time set-ups");
  }
  return rows;
}
}  // namespace

time_rows check_years(const int_array& times, py::ssize_t rows) { return years_checked(check_times(times, rows)); }

time_rows check_years(const int_array& times) { return years_checked(check_times(times)); }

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
      // The message lines say what went wrong ("Program aborted !" alone
      // does not), so the exception's text carries them under the stop text,
      // each once: rows set up before the stop may have repeated a warning.
      std::string message = e.text;
      for (const auto& [line, count] : distinct_lines(e.lines)) {
        message += "\n  " + std::string(line);
        if (count > 1) message += " (repeated " + std::to_string(count) + " times)";
      }
      py::object exc = py::reinterpret_borrow<py::object>(stop_type)(py::str(message));
      exc.attr("text") = py::str(e.text);
      exc.attr("lines") = lines;
      exc.attr("kind") = py::str(e.kind == fortio::end_kind::stop ? "stop" : "io_error");
      PyErr_SetObject(stop_type.ptr(), exc.ptr());
    }
  });
}

void register_library_warning(py::module_& m) {
  library_warning = PyErr_NewExceptionWithDoc(
      "voxfill.LibraryWarning",
      "A line printed by one of the libraries during a call (a range clamp, a year beyond a table, a report).\n"
      "Identical lines of one call come as one warning that says how often the line was printed.",
      PyExc_UserWarning, nullptr);
  if (!library_warning) throw py::error_already_set();
  m.attr("LibraryWarning") = py::reinterpret_borrow<py::object>(library_warning);
}

}  // namespace voxfill_py

PYBIND11_MODULE(_core, m) {
  m.doc() = "voxfill libraries at C++ speed: frames and time, geomagnetic field, ISO dates, "
            "minimum variance, tetrahedron toolkit, record files. Use the voxfill package for the documented interface.";
  voxfill_py::register_library_stop(m);
  voxfill_py::register_library_warning(m);
  voxfill_py::init_frames(m);
  voxfill_py::init_field(m);
  voxfill_py::init_grid_reader(m);
  voxfill_py::init_trace(m);
  voxfill_py::init_isotime(m);
  voxfill_py::init_analysis(m);
  voxfill_py::init_binner(m);
  voxfill_py::init_records(m);
  voxfill_py::init_netcdf(m);
}
