// Batch synthesis: every kernel the processor has gives igrf_gsw_08's floats
// bit for bit, point by point at each point's own epoch, over orbits, random
// positions at every truncation degree, the polar axis and the centre, and
// batches whose lanes mix dates.
#include "magfield/igrf_batch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "magfield/epoch.h"
#include "magfield/internal_field.h"

namespace {

using magfield::igrf_batch;
using magfield::igrf_kernel;

struct instant {
  int year, doy, hour, minute, second;
};

struct point {
  instant when;
  float x, y, z;  // GSW, Earth radii
};

// Set-up of the thread's records for an instant, with the GSM frame.
void set_epoch(const instant& t) { magfield::recalc_08(t.year, t.doy, t.hour, t.minute, t.second, -400.f, 0.f, 0.f); }

std::int64_t date_key(const instant& t) { return t.year * 1000 + t.doy; }

// A polar orbit of 4 x 19.6 Earth radii (perigee and apogee distances), one
// point every 4 s of a 57-hour period, its plane turning with the instant.
std::vector<point> orbit_points() {
  std::vector<point> pts;
  constexpr double pi = 3.14159265358979323846;
  const double a = (4.0 + 19.6) / 2, e = (19.6 - 4.0) / (19.6 + 4.0);
  const double period = 57.0 * 3600.0;
  for (double t = 0; t < period; t += 4.0) {
    // Mean anomaly to eccentric anomaly (a few Newton steps suffice here).
    const double mean = 2 * pi * t / period;
    double ea = mean;
    for (int i = 0; i < 8; ++i) ea -= (ea - e * std::sin(ea) - mean) / (1 - e * std::cos(ea));
    const double xp = a * (std::cos(ea) - e), zp = a * std::sqrt(1 - e * e) * std::sin(ea);
    const int s = static_cast<int>(t);
    const instant when{2004, 245 + s / 86400, s / 3600 % 24, s / 60 % 60, s % 60};
    const double turn = 0.3 + t / 86400.0;
    pts.push_back({when, float(xp * std::cos(turn)), float(xp * std::sin(turn)), float(zp)});
  }
  return pts;
}

// Random directions in shells that hold every truncation degree (from 0.2 to
// 45 Earth radii), on dates drawn from the whole table (models of degree 10
// before 2000, 13 after, and the extrapolation past 2025), a new date every
// few points so that a batch's lanes mix dates; plus the polar axis, points
// within the pole's threshold of it, and the centre.
std::vector<point> random_points() {
  std::mt19937 rng(20240917);
  std::uniform_real_distribution<float> unit(-1.f, 1.f), radius(0.2f, 45.f);
  std::uniform_int_distribution<int> year(1965, 2030), doy(1, 365), hour(0, 23), minute(0, 59);
  std::vector<point> pts;
  instant when{2001, 1, 0, 0, 0};
  for (int i = 0; i < 20000; ++i) {
    if (i % 5 == 0) when = {year(rng), doy(rng), hour(rng), minute(rng), minute(rng)};
    float x = unit(rng), y = unit(rng), z = unit(rng);
    const float n = std::sqrt(x * x + y * y + z * z);
    const float r = (i % 7 == 0) ? float(1 + i % 31) : radius(rng);
    pts.push_back({when, x / n * r, y / n * r, z / n * r});
  }
  // On the axis of each date's frame the GEO point is only nearly polar: the
  // points below sit on the GEO axis through the inverse rotation.
  for (const float r : {0.5f, 1.f, 3.f, 17.f}) {
    for (const float sign : {1.f, -1.f}) {
      for (const float tiny : {0.f, 1e-7f, 3e-6f, 2e-5f}) pts.push_back({{2010, 100, 3, 4, 5}, tiny * r, 0.f, sign * r});
    }
  }
  pts.push_back({{2010, 100, 3, 4, 5}, 0.f, 0.f, 0.f});
  return pts;
}

// Points given on the GEO axis in the last loop above are rotated into GSW
// here, so that the batch meets exact polar points.
void put_on_geo_axis(std::vector<point>& pts, std::size_t from) {
  for (std::size_t i = from; i < pts.size(); ++i) {
    point& p = pts[i];
    set_epoch(p.when);
    const magfield::magfld1_rec& f = magfield::magfld1;
    const float gx = p.x, gy = p.y, gz = p.z;  // GEO
    p.x = f.a11 * gx + f.a12 * gy + f.a13 * gz;
    p.y = f.a21 * gx + f.a22 * gy + f.a23 * gz;
    p.z = f.a31 * gx + f.a32 * gy + f.a33 * gz;
  }
}

std::string describe(const point& p, int kernel_component) {
  return "point (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ") year " +
         std::to_string(p.when.year) + " day " + std::to_string(p.when.doy) + ", component " +
         std::to_string(kernel_component);
}

// Runs the points through a batch with kernel k, in batches as full as they
// get, against igrf_gsw_08 at each point's epoch; counts the mismatches.
int mismatches(const std::vector<point>& pts, igrf_kernel k) {
  static igrf_batch batch;
  std::vector<float> want(3 * pts.size()), got(3 * pts.size());
  std::vector<std::size_t> index(pts.size());
  int bad = 0;
  std::size_t first = 0;
  const auto compute = [&](std::size_t end) {
    float hx[igrf_batch::capacity], hy[igrf_batch::capacity], hz[igrf_batch::capacity];
    batch.compute(hx, hy, hz, k);
    for (std::size_t i = first; i < end; ++i) {
      const float h[3] = {hx[index[i]], hy[index[i]], hz[index[i]]};
      for (int c = 0; c < 3; ++c) {
        if (std::bit_cast<std::uint32_t>(h[c]) != std::bit_cast<std::uint32_t>(want[3 * i + c])) {
          if (++bad <= 5) ADD_FAILURE() << magfield::igrf_kernel_name(k) << ": " << describe(pts[i], c) << ": " << h[c] << " against " << want[3 * i + c];
        }
      }
    }
    first = end;
  };
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (batch.full()) compute(i);
    const point& p = pts[i];
    set_epoch(p.when);
    magfield::igrf_gsw_08(p.x, p.y, p.z, want[3 * i], want[3 * i + 1], want[3 * i + 2]);
    index[i] = batch.add(p.x, p.y, p.z, date_key(p.when));
  }
  compute(pts.size());
  return bad;
}

std::vector<igrf_kernel> kernels_here() {
  std::vector<igrf_kernel> ks;
  for (const igrf_kernel k : {igrf_kernel::scalar, igrf_kernel::avx2, igrf_kernel::avx512, igrf_kernel::automatic}) {
    if (magfield::igrf_kernel_supported(k)) ks.push_back(k);
  }
  return ks;
}

TEST(igrf_batch, every_kernel_gives_the_scalar_bits) {
  std::vector<point> random = random_points();
  put_on_geo_axis(random, random.size() - 33);
  struct data_set {
    const char* name;
    std::vector<point> points;
  };
  const data_set sets[] = {{"orbit", orbit_points()}, {"random, mixed dates", random}};
  for (const data_set& s : sets) {
    for (const igrf_kernel k : kernels_here()) {
      EXPECT_EQ(mismatches(s.points, k), 0) << s.name << ", kernel " << magfield::igrf_kernel_name(k);
    }
  }
}

TEST(igrf_batch, the_random_points_cover_every_degree_the_axis_and_the_centre) {
  std::vector<point> pts = random_points();
  put_on_geo_axis(pts, pts.size() - 33);
  std::set<int> degrees;
  bool centre = false, axis = false;
  for (const point& p : pts) {
    set_epoch(p.when);
    const magfield::magfld1_rec& f = magfield::magfld1;
    const float xgeo = f.a11 * p.x + f.a21 * p.y + f.a31 * p.z;
    const float ygeo = f.a12 * p.x + f.a22 * p.y + f.a32 * p.z;
    const float zgeo = f.a13 * p.x + f.a23 * p.y + f.a33 * p.z;
    const float rho2 = xgeo * xgeo + ygeo * ygeo;
    const float r = std::sqrt(rho2 + zgeo * zgeo);
    degrees.insert(magfield::detail::truncation_degree(r));
    centre = centre || r == 0.f;
    axis = axis || (r > 0.f && std::sqrt(rho2) / r < magfield::detail::pole_sine);
  }
  // Every degree the series takes between the centre and 50 Earth radii.
  std::set<int> all_degrees;
  for (int i = 0; i <= 5000; ++i) all_degrees.insert(magfield::detail::truncation_degree(float(i) * 0.01f));
  EXPECT_EQ(degrees, all_degrees);
  EXPECT_TRUE(centre);
  EXPECT_TRUE(axis);
}

TEST(igrf_batch, a_batch_is_full_at_its_capacity_or_its_last_coefficient_set) {
  igrf_batch batch;
  set_epoch({2005, 1, 0, 0, 0});
  for (std::size_t i = 0; i + 1 < igrf_batch::max_epochs; ++i) {
    batch.add(1.f, 2.f, 3.f, static_cast<std::int64_t>(i));
    batch.add(1.f, 2.f, 3.f, static_cast<std::int64_t>(i));
  }
  EXPECT_FALSE(batch.full());
  batch.add(1.f, 2.f, 3.f, 99);
  EXPECT_TRUE(batch.full());
  std::vector<float> h(3 * igrf_batch::capacity);
  batch.compute(h.data(), h.data() + igrf_batch::capacity, h.data() + 2 * igrf_batch::capacity);
  EXPECT_EQ(batch.size(), 0u);
  while (!batch.full()) batch.add(1.f, 2.f, 3.f, 7);
  EXPECT_EQ(batch.size(), igrf_batch::capacity);
}

TEST(igrf_batch, kernel_names_and_support) {
  EXPECT_TRUE(magfield::igrf_kernel_supported(igrf_kernel::scalar));
  EXPECT_STREQ(magfield::igrf_kernel_name(igrf_kernel::scalar), "scalar");
  EXPECT_STREQ(magfield::igrf_kernel_name(igrf_kernel::avx512), "avx512");
  // automatic names a kernel the processor has
  const igrf_kernel used = magfield::igrf_kernel_in_use();
  EXPECT_NE(used, igrf_kernel::automatic);
  EXPECT_TRUE(magfield::igrf_kernel_supported(used));
  EXPECT_STREQ(magfield::igrf_kernel_name(igrf_kernel::automatic), magfield::igrf_kernel_name(used));
}

}  // namespace
