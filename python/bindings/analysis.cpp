// Bindings of the minimum-variance analysis and of the tetrahedron toolkit.
#include <array>
#include <cmath>
#include <string>
#include <span>
#include <vector>

#include <pybind11/stl.h>

#include "common.h"
#include "tetra/tetra.h"
#include "vuraruro/eigen_vectors.h"
#include "vuraruro/varmin.h"

namespace voxfill_py {

namespace {

// The library's refusal of a sample (mat_cp_covariance), as a ValueError
// naming `where` (e.g. "series[0, 3, 1]") and the value.
void refuse_sample(const std::string& where, float v) {
  // numpy's float32 text: the shortest that reads back, "1e+31" or "nan".
  const std::string text = py::str(py::module_::import("numpy").attr("float32")(v));
  // A finite value reaching here gets the magnitude wording, while NaN or an infinity gets "is not
  // finite".
  throw py::value_error(where + " = " + text +
                        (std::isfinite(v) ? " is 2^64 or more in magnitude (its square overflows float32)"
                                          : " is not finite") +
                        ": minimum variance refused");
}

// Minimum variance of M series of N vectors, (M, N, 3): covariance (M, 3, 3),
// lambda (M, 3) descending, eigenvectors (M, 3, 3) with V1, V2, V3 as columns.
py::tuple varmin_rows(const float_array& series) {
  // Only the rank and the last axis are checked; M or N of zero pass, and with M zero the row loop
  // below never runs and empty outputs are returned.
  if (series.ndim() != 3 || series.shape(2) != 3) throw py::value_error("series must be (M, N, 3)");
  const py::ssize_t m = series.shape(0), n = series.shape(1);
  // The scan over every float runs before anything is allocated and while the GIL is held, since
  // refuse_sample imports numpy. The flat index is decoded as row k / (3n), sample k / 3 % n,
  // component k % 3; with n = 5 and k = 37 that is 2, 12 % 5 = 2 and 1, so the message names
  // "series[2, 2, 1]".
  for (py::ssize_t k = 0; k < m * n * 3; ++k) {
    if (!vuraruro::detail::unusable_sample(series.data()[k])) continue;
    refuse_sample("series[" + std::to_string(k / (3 * n)) + ", " + std::to_string(k / 3 % n) + ", " +
                      std::to_string(k % 3) + "]",
                  series.data()[k]);
  }
  // Outputs are numpy arrays and are made before the GIL is released.
  float_array covar({m, py::ssize_t{3}, py::ssize_t{3}}), lambda = new_floats(m, 3),
      eigvec({m, py::ssize_t{3}, py::ssize_t{3}});
  // Raw pointers are taken here so that the lambda run without the GIL touches only plain memory.
  const float* s = series.data();
  float* c = covar.mutable_data();
  float* l = lambda.mutable_data();
  float* e = eigvec.mutable_data();
  call_without_gil([&] {
    // One set of scratch vectors of length N serves every row.
    std::vector<float> vx(n), vy(n), vz(n);
    for (py::ssize_t k = 0; k < m; ++k) {
      // Row k starts k * N * 3 floats in, each sample being x, y, z, and is split into the three
      // series the library takes.
      const float* row = s + k * n * 3;
      for (py::ssize_t i = 0; i < n; ++i) vx[i] = row[3 * i], vy[i] = row[3 * i + 1], vz[i] = row[3 * i + 2];
      vuraruro::mat33 cov{}, vec{};
      vuraruro::vec3 lam{};
      vuraruro::mat_cp_covariance(vx, vy, vz, static_cast<int>(n), cov);
      // numpy's (row, column) from the library's column-after-column storage.
      for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q) c[9 * k + 3 * r + q] = vuraruro::mel(cov, r + 1, q + 1);
      // The covariance is copied into c before this call, so the returned covariance is cov as
      // mat_cp_covariance left it.
      vuraruro::mat_diagonalise(cov, lam, vec);
      for (int r = 0; r < 3; ++r) {
        l[3 * k + r] = lam[r];
        // mel is 1-based and takes (row, column), so eigvec[k, :, q] holds eigenvector V(q+1) and
        // lambda[k, q] its eigenvalue.
        for (int q = 0; q < 3; ++q) e[9 * k + 3 * r + q] = vuraruro::mel(vec, r + 1, q + 1);
      }
    }
  });
  return py::make_tuple(covar, lambda, eigvec);
}

// The four spacecraft of each of M rows: (M, 4, 3), spacecraft then
// component, which is the toolkit's 3x4 column-after-column layout.
const float* check_tetra(const float_array& a, const char* what, py::ssize_t& m) {
  // m is set through the reference only after the shape passes.
  if (a.ndim() != 3 || a.shape(1) != 4 || a.shape(2) != 3) {
    throw py::value_error(std::string(what) + " must be (M, 4, 3): four spacecraft, three components");
  }
  m = a.shape(0);
  return a.data();
}

py::dict tetra_rows(const float_array& positions, const float_array& fields) {
  py::ssize_t m = 0, mf = 0;
  const float* pos = check_tetra(positions, "positions", m);
  const float* fld = check_tetra(fields, "fields", mf);
  // A row mismatch is refused before any output is allocated.
  if (mf != m) throw py::value_error("positions and fields differ in rows");
  float_array recip({m, py::ssize_t{4}, py::ssize_t{3}}), quality = new_floats(m);
  float_array grad({m, py::ssize_t{3}, py::ssize_t{3}}), div = new_floats(m), curl = new_floats(m, 3);
  float_array curv_dir = new_floats(m, 3), curv_radius = new_floats(m);
  float_array j = new_floats(m, 3), mu0j = new_floats(m), flux_div = new_floats(m), ajb = new_floats(m);
  float_array elong = new_floats(m), plana = new_floats(m);
  // The criteria are double, unlike the other float32 outputs.
  py::array_t<double> crit({m, py::ssize_t{tetra::criteria_count}});
  // Every row's cgeomcrit writes this one buffer, and it is read once after the loop.
  std::array<std::array<char, 40>, tetra::criteria_count> labels{};
  auto* R = recip.mutable_data();
  auto* Q = quality.mutable_data();
  auto* G = grad.mutable_data();
  auto* D = div.mutable_data();
  auto* C = curl.mutable_data();
  auto* CD = curv_dir.mutable_data();
  auto* CR = curv_radius.mutable_data();
  auto* J = j.mutable_data();
  auto* MJ = mu0j.mutable_data();
  auto* FD = flux_div.mutable_data();
  auto* A = ajb.mutable_data();
  auto* EL = elong.mutable_data();
  auto* PL = plana.mutable_data();
  auto* K = crit.mutable_data();
  call_without_gil([&] {
    for (py::ssize_t i = 0; i < m; ++i) {
      // Each row's 12 floats, spacecraft then component, are viewed as the toolkit's 3x4 array.
      const tetra::array34 s(pos + 12 * i, 12), b(fld + 12 * i, 12);
      // These calls take no formation argument, so their order matters. Positions are set first,
      // and calbabary then yields the quality and the reciprocal vectors read from tetra::base.
      // Fields are set and estimated before the gradient, divergence, curl and curvature calls.
      tetra::inipobary(s);
      tetra::calbabary(Q[i]);
      const tetra::base_rec& k = tetra::base;
      // The reciprocal vectors k1 to k4, x, y, z each, match the (M, 4, 3) layout of "reciprocal".
      const float kv[12] = {k.kx1, k.ky1, k.kz1, k.kx2, k.ky2, k.kz2, k.kx3, k.ky3, k.kz3, k.kx4, k.ky4, k.kz4};
      for (int q = 0; q < 12; ++q) R[12 * i + q] = kv[q];
      tetra::inimabary(b);
      tetra::estibbary();
      float* g = G + 9 * i;
      // The nine gradient values go into row i's 3x3 block in the order cgrabary returns them.
      tetra::cgrabary(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8]);
      tetra::cdivbary(D[i]);
      tetra::ccurlbary(C[3 * i], C[3 * i + 1], C[3 * i + 2]);
      tetra::ccurvbary(CD[3 * i], CD[3 * i + 1], CD[3 * i + 2], CR[i]);
      // cocurldiv works from s and b directly.
      tetra::cocurldiv(s, b, J[3 * i], J[3 * i + 1], J[3 * i + 2], MJ[i], FD[i], A[i], EL[i], PL[i]);
      tetra::cgeompara(s);
      // The span points at row i of crit, so the criteria land in place without a copy.
      tetra::cgeomcrit(s, std::span<double>(K + tetra::criteria_count * i, tetra::criteria_count),
                       std::span<std::array<char, 40>>(labels), tetra::criteria_count);
    }
  });
  py::list names;
  for (const auto& l : labels) {
    std::string t(l.data(), l.size());
    // Labels are fixed-width text padded with spaces, so trailing blanks are cut before they
    // become Python strings.
    t.erase(t.find_last_not_of(' ') + 1);
    names.append(t);
  }
  py::dict out;
  out["reciprocal"] = recip, out["quality"] = quality, out["gradient"] = grad, out["divergence"] = div;
  out["curl"] = curl, out["curvature_direction"] = curv_dir, out["curvature_radius"] = curv_radius;
  out["j"] = j, out["mu0_j"] = mu0j, out["flux_divergence"] = flux_div, out["angle_j_b"] = ajb;
  out["elongation"] = elong, out["planarity"] = plana, out["criteria"] = crit, out["criteria_labels"] = names;
  return out;
}

}  // namespace

void init_analysis(py::module_& m) {
  m.def("mat_cp_varmin",
        [](std::vector<float> vx, std::vector<float> vy, std::vector<float> vz, int irep) {
          // The series are taken by value because they are handed back after the call, rewritten
          // in the MVA frame when irep asks for it.
          vuraruro::mat33 cov{}, vec{};
          vuraruro::vec3 lam{};
          // Lengths are compared before the scan, which indexes all three series with one i.
          if (vx.size() != vy.size() || vx.size() != vz.size()) throw py::value_error("series differ in length");
          // Sample after sample, x before y before z: the library's order.
          for (std::size_t i = 0; i < vx.size(); ++i) {
            const float v[3] = {vx[i], vy[i], vz[i]};
            for (int c = 0; c < 3; ++c) {
              if (vuraruro::detail::unusable_sample(v[c]))
                refuse_sample(std::string(c == 0 ? "vx" : c == 1 ? "vy" : "vz") + "[" + std::to_string(i) + "]", v[c]);
            }
          }
          // The work stays under the GIL since channel 6 prints the report to sys.stdout.
          call_with_gil([&] {
            vuraruro::mat_cp_varmin(6, vx, vy, vz, static_cast<int>(vx.size()), irep, cov, lam, vec);
          });
          return py::make_tuple(py::cast(cov), py::cast(lam), py::cast(vec), py::cast(vx), py::cast(vy),
                                py::cast(vz));
        },
        py::arg("vx"), py::arg("vy"), py::arg("vz"), py::arg("irep") = 0,
        "Minimum-variance analysis with its print-out (to sys.stdout): (covar diagonalised, lambda, eigvec, "
        "vx, vy, vz); matrices as 9 floats column after column; the series rewritten in the MVA frame when irep.");
  m.def("varmin_rows", &varmin_rows, py::arg("series"),
        "Minimum variance of (M, N, 3) series: (covariance (M,3,3), lambda (M,3), eigenvectors (M,3,3)).");
  m.def("cocurldiv",
        [](std::array<float, 12> pos, std::array<float, 12> mag) {
          // The slots are vjx, vjy, vjz, curl, div, ajb, elong and plana, in the order of the
          // docstring.
          float v[8];
          call_with_gil([&] {
            // array34 is built from each 12-float std::array, x, y, z of spacecraft 1 to 4.
            tetra::cocurldiv(tetra::array34(pos), tetra::array34(mag), v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                             v[7]);
          });
          return py::make_tuple(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        },
        py::arg("satpos"), py::arg("satmag"),
        "Curlometer of four spacecraft (12 floats each, x y z of spacecraft 1 to 4; km, nT): "
        "(vjx, vjy, vjz nA/m2, curl nT/m, div nT/m, ajb degrees, elong, plana).");
  m.def("tetra_rows", &tetra_rows, py::arg("positions"), py::arg("fields"),
        "Tetrahedron quantities of M formations, positions and fields (M, 4, 3), km and nT.");
}

}  // namespace voxfill_py
