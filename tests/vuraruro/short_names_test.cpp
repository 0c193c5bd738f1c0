// Every short entry point of the coordinate and time library against the
// routine it stands for, walked once from one table: the same inputs must
// give bit for bit the same outputs, the same printed lines and, for the
// set-ups, the same frame state. Outputs start from different values on the
// two sides, so an output that one side leaves unwritten shows.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame_state.h"
#include "scripted_console.h"
#include "vuraruro/angle_helpers.h"
#include "vuraruro/calendar.h"
#include "vuraruro/console_readers.h"
#include "vuraruro/day_numbers.h"
#include "vuraruro/library_info.h"
#include "vuraruro/local_frames.h"
#include "vuraruro/spherical.h"
#include "vuraruro/sunrise.h"
#include "vuraruro/time_of_day.h"
#include "vuraruro/time_param.h"
#include "vuraruro/transform.h"

namespace vuraruro {
namespace {

// Starting value of an output on side 0 (the short name) or side 1; a text
// output is a 16-character text of its own for each side.
template <class T>
T unwritten(int side) {
  if constexpr (std::is_same_v<T, std::span<char>>) {
    static std::array<std::array<char, 16>, 2> texts;
    texts[std::size_t(side)].fill(side == 0 ? 'a' : 'b');
    return texts[std::size_t(side)];
  } else if constexpr (std::is_same_v<T, float>) {
    return side == 0 ? -1.0e7f : -2.0e7f;
  } else {
    return side == 0 ? T(-1111111) : T(-2222222);
  }
}

template <class T, std::size_t I, class Inputs>
T argument(int side, const Inputs& in) {
  if constexpr (I < std::tuple_size_v<Inputs>) {
    return static_cast<T>(std::get<I>(in));
  } else {
    return unwritten<T>(side);
  }
}

template <class Args, class Inputs, std::size_t... I>
Args arguments([[maybe_unused]] int side, [[maybe_unused]] const Inputs& in,
               std::index_sequence<I...>) {
  return Args{argument<std::tuple_element_t<I, Args>, I>(side, in)...};
}

template <class T>
bool same_value(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::span<char>>) {
    return std::ranges::equal(a, b);
  } else if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else {
    return a == b;
  }
}

template <class Args, std::size_t... I>
bool same_arguments(const Args& a, const Args& b, std::index_sequence<I...>) {
  return (same_value(std::get<I>(a), std::get<I>(b)) && ...);
}

// Calls both routines with the leading arguments given and the remaining
// (output) ones as variables, each side on the same console script; true
// when outputs and printed text agree.
template <class... P, class... In>
bool forwards_on(const std::string& script, void (*short_name)(P...), void (*routine)(P...),
                 In... in) {
  using Args = std::tuple<std::remove_cvref_t<P>...>;
  const std::tuple<In...> inputs(in...);
  const auto seq = std::index_sequence_for<P...>{};
  Args a = arguments<Args>(0, inputs, seq);
  Args b = arguments<Args>(1, inputs, seq);
  const std::string printed_a = scripted::transcript(script, [&] { std::apply(short_name, a); });
  const std::string printed_b = scripted::transcript(script, [&] { std::apply(routine, b); });
  return same_arguments(a, b, seq) && printed_a == printed_b;
}

// The same for routines that do not read the console.
template <class... P, class... In>
bool forwards(void (*short_name)(P...), void (*routine)(P...), In... in) {
  return forwards_on("", short_name, routine, in...);
}

// The frame state left by each of two set-up calls, starting from another state.
bool same_state(const std::function<void()>& short_call, const std::function<void()>& call) {
  frame_state::scramble();
  call();
  const frame_state::snapshot want = frame_state::take();
  frame_state::scramble();
  short_call();
  return frame_state::same_bits(frame_state::take(), want);
}

struct row {
  const char* short_name;
  const char* routine;
  std::function<bool()> agrees;
};

#define FWD(short_name, routine, ...)                                     \
  row {                                                                   \
    #short_name, #routine, [] {                                           \
      return forwards(short_name, routine __VA_OPT__(, ) __VA_ARGS__);    \
    }                                                                     \
  }

#define READS(short_name, routine, script)                                          \
  row {                                                                             \
    #short_name, #routine, [] { return forwards_on(script, short_name, routine); } \
  }

// Sample vector, station (rad), spin axis, spin and field for the rows.
#define V3 1.5f, -2.25f, 3.125f
#define STATION 0.7f, -1.2f
#define SPIN_AXIS 0.1f, 0.2f, 0.97f

std::vector<row> table() {
  return {
      FWD(cangrat, cp_angle_and_ratio, 1.0f, 2.0f, 3.0f, -3.0f, 1.0f, 0.5f),
      FWD(cdatdoy, cv_doty_to_date, 60, 2024),
      FWD(cdatj00, cv_jul2000_to_date, 9105),
      FWD(cdatj50, cv_jul1950_to_date, 27371),
      FWD(cdatwee, cv_weekn_to_date, 1, 2009),
      FWD(cdipdir, cp_geo_dipole_dir, 2005, 172),
      FWD(cdoweek, cv_date_to_dotw, 2024, 12, 9),
      FWD(cdoyear, cv_date_to_doty, 2024, 3, 1),
      FWD(cfrdayn, cp_fr_day_name, 3),
      FWD(cfrmonn, cp_fr_month_name, 8),
      FWD(chouday, cv_hms_to_dech, 4, 4, 23),
      FWD(cjd1950, cv_date_to_jul1950, 2024, 12, 9),
      FWD(cjd2000, cv_date_to_jul2000, 2024, 12, 9),
      FWD(cmilday, cv_dhms_to_msotd, 12, 30, 15, 250),
      FWD(cnbdmon, cp_nbday_in_month, 2024, 2),
      FWD(coleapy, cp_leap_year, 2024),
      FWD(csundir, cp_gei_sun_dir, 2005, 172, 17, 0, 0),
      FWD(ctimhou, cv_dech_to_hms, 4.0730557f),
      FWD(ctimmil, cv_msotd_to_hmsms, 90'000'000),  // with its warning lines
      {"ctimpa2", "cp_time_param2",
       [] { return same_state([] { ctimpa2(20000, 13.75f); }, [] { cp_time_param2(20000, 13.75f); }); }},
      {"ctimpa3", "cp_time_param3",
       [] { return same_state([] { ctimpa3(1999, -2.5f); }, [] { cp_time_param3(1999, -2.5f); }); }},
      {"ctimpar", "cp_time_param", [] {
         return same_state([] { ctimpar(2005, 6, 21, 17, 0, 0); },
                           [] { cp_time_param(2005, 6, 21, 17, 0, 0); });
       }},
      FWD(cusdayn, cp_en_day_name, 4),
      FWD(cusmonn, cp_en_month_name, 9),
      FWD(cweedoy, cv_date_to_weekn, 2024, 12, 9),
      FWD(gdipdir, g_gei_geo_dipole_dir),
      FWD(gdiptan, g_gsm_dipole_tilt_angle),
      FWD(gecldir, g_gei_geo_ecliptic_dir),
      FWD(gsrodir, g_gei_geo_sun_rot),
      FWD(gsundir, g_gei_geo_sun_dir),
      FWD(gsunpar, g_gei_sun_param),
      FWD(gvernum, g_orvex_version_number),
      FWD(plibinf, print_orvex_info),
      READS(recoor, r_coordinate_values, "q\ns\n2,30,45\n"),
      READS(recsys, r_coordinate_system, "GSM\ngsm\n"),
      READS(redate, r_date, "2023,2,29\n2023,3,1\n"),
      READS(retime, r_time, "25,0,0\n7,8,9\n"),
      FWD(tcarsph, t_car_to_sph, V3),
      FWD(tdmegeo, t_dm_to_geo, V3, STATION),
      FWD(tgeigeo, t_gei_to_geo, V3),
      FWD(tgeigse, t_gei_to_gse, V3),
      FWD(tgeigsm, t_gei_to_gsm, V3),
      FWD(tgeigsq, t_gei_to_gseq, V3),
      FWD(tgeimag, t_gei_to_mag, V3),
      FWD(tgeisma, t_gei_to_sm, V3),
      FWD(tgeodme, t_geo_to_dm, V3, STATION),
      FWD(tgeogei, t_geo_to_gei, V3),
      FWD(tgeogse, t_geo_to_gse, V3),
      FWD(tgeogsm, t_geo_to_gsm, V3),
      FWD(tgeogsq, t_geo_to_gseq, V3),
      FWD(tgeomag, t_geo_to_mag, V3),
      FWD(tgeosma, t_geo_to_sm, V3),
      FWD(tgeovdh, t_geo_to_vdh, V3, STATION),
      FWD(tgsegei, t_gse_to_gei, V3),
      FWD(tgsegeo, t_gse_to_geo, V3),
      FWD(tgsegsm, t_gse_to_gsm, V3),
      FWD(tgsegsq, t_gse_to_gseq, V3),
      FWD(tgsesr2, t_gse_to_sr2, V3, SPIN_AXIS),
      FWD(tgsmgei, t_gsm_to_gei, V3),
      FWD(tgsmgeo, t_gsm_to_geo, V3),
      FWD(tgsmgse, t_gsm_to_gse, V3),
      FWD(tgsmgsq, t_gsm_to_gseq, V3),
      FWD(tgsmmag, t_gsm_to_mag, V3),
      FWD(tgsmsma, t_gsm_to_sm, V3),
      FWD(tgsqgei, t_gseq_to_gei, V3),
      FWD(tgsqgeo, t_gseq_to_geo, V3),
      FWD(tgsqgse, t_gseq_to_gse, V3),
      FWD(tgsqgsm, t_gseq_to_gsm, V3),
      FWD(tmaggei, t_mag_to_gei, V3),
      FWD(tmaggeo, t_mag_to_geo, V3),
      FWD(tmaggsm, t_mag_to_gsm, V3),
      FWD(tmagsma, t_mag_to_sm, V3),
      FWD(tsmagei, t_sm_to_gei, V3),
      FWD(tsmageo, t_sm_to_geo, V3),
      FWD(tsmagsm, t_sm_to_gsm, V3),
      FWD(tsmamag, t_sm_to_mag, V3),
      FWD(tsphcar, t_sph_to_car, 2.0f, 0.7f, 1.1f),
      FWD(tsr2gse, t_sr2_to_gse, V3, SPIN_AXIS),
      FWD(tsr2mfa, t_sr2_to_mfa, V3, 4.0f, -5.0f, 6.0f, SPIN_AXIS),
      FWD(tsr2sre, t_sr2_to_sr, 1.5f, -2.25f, 0.25f, 0.3f, 2.0f),
      FWD(tsresr2, t_sr_to_sr2, 1.5f, -2.25f, 0.25f, 0.3f, 2.0f),
      FWD(tvdhgeo, t_vdh_to_geo, V3, STATION),
      {"csunset", "cp_sunrise_sunset", [] {
         // Texts, angles, minute table and frame state of one call on each side.
         struct result {
           std::array<std::array<char, 12>, 4> t;
           std::array<float, 6> a;
           sunvdh_rec table;
           frame_state::snapshot state;
         };
         const auto call = [](auto fn, int side) {
           result r{};
           for (auto& t : r.t) t.fill(side == 0 ? 'a' : 'b');
           r.a.fill(unwritten<float>(side));
           frame_state::scramble();
           fn(2005, 6, 21, STATION, r.t[0], r.t[1], r.t[2], r.t[3], r.a[0], r.a[1], r.a[2], r.a[3],
              r.a[4], r.a[5], 2);
           r.table = sunvdh;
           r.state = frame_state::take();
           return r;
         };
         const result a = call(csunset, 0), b = call(cp_sunrise_sunset, 1);
         return a.t == b.t && std::memcmp(&a.a, &b.a, sizeof a.a) == 0 &&
                std::memcmp(&a.table, &b.table, sizeof a.table) == 0 &&
                frame_state::same_bits(a.state, b.state);
       }},
  };
}

// 83 short names in all.
constexpr std::size_t short_names_here = 83;

TEST(ShortNames, EveryShortNameForwardsToItsRoutine) {
  const std::vector<row> rows = table();
  EXPECT_EQ(rows.size(), short_names_here);
  std::set<std::string> names, routines;
  for (const row& r : rows) {
    EXPECT_TRUE(names.insert(r.short_name).second) << "twice: " << r.short_name;
    EXPECT_TRUE(routines.insert(r.routine).second) << "twice: " << r.routine;
    // Every row sees the same frame state, set by a real instant.
    cp_time_param(2005, 6, 21, 17, 0, 0);
    EXPECT_TRUE(r.agrees()) << r.short_name << " -> " << r.routine;
  }
}

}  // namespace
}  // namespace vuraruro
