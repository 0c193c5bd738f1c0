/*
 * Defines the fifteen records and the check for non-finite input. Each record is thread_local and
 * zeroed at constant initialisation, so each thread has its own set and sees only its own results.
 */
#include "tetra/records.h"

#include <cmath>

#include "fortio/fortio.h"

namespace tetra {

constinit thread_local distan_rec distan{};
constinit thread_local surfac_rec surfac{};
constinit thread_local normal_rec normal{};
constinit thread_local angles_rec angles{};
constinit thread_local volume_rec volume{};
constinit thread_local sphere_rec sphere{};
constinit thread_local imat1_rec imat1{};
constinit thread_local satel_rec satel{};
constinit thread_local base_rec base{};
constinit thread_local field_rec field{};
constinit thread_local estim_rec estim{};
constinit thread_local densit_rec densit{};
constinit thread_local vdensi_rec vdensi{};
constinit thread_local determ_rec determ{};
constinit thread_local divdeb_rec divdeb{};

// Scans in storage order and reports only the first bad value. Index k is spacecraft k/3 + 1 and
// axis k%3; for example, k = 7 is the y component of spacecraft 3.
bool detail::report_non_finite(std::string_view routine, std::string_view what, array34 v,
                               std::string_view consequence) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (std::isfinite(v[k])) continue;
    const char axis[] = {'x', 'y', 'z'};
    fortio::print("*** ", routine, ": ", what, " of spacecraft ", int(k / 3 + 1), " not finite, ",
                  consequence, ": ", axis[k % 3], "=", v[k]);
    return true;
  }
  return false;
}

}  // namespace tetra
