/*
 * Converts between hour, minute, second and millisecond parts, the millisecond of the day and the
 * decimal hour, and copies English or French month and weekday names into caller buffers. The
 * conversions are stateless. The name routines share two helpers that pick a name from a fixed
 * table, copy it with detail::copy_fixed_text and return its byte length.
 */
#include "vuraruro/time_of_day.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "fortio/fortio.h"
#include "vuraruro/fixed_text.h"

namespace vuraruro {
namespace {

// |nj| in cv_msotd_to_hmsms is at most 24 for any int, and 24 * 86400000 = 2073600000 still fits
// in int.
constexpr int ms_per_day = 86'400'000;
constexpr int ms_per_hour = 3'600'000;
constexpr int ms_per_minute = 60'000;
constexpr int ms_per_second = 1000;

// Name tables, Monday and January first. Lengths are the UTF-8 byte counts.
constexpr std::array<std::string_view, 12> en_months = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> fr_months = {
    "Janvier", "Février", "Mars",      "Avril",   "Mai",      "Juin",
    "Juillet", "Août",    "Septembre", "Octobre", "Novembre", "Décembre"};
constexpr std::array<std::string_view, 7> en_days = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 7> fr_days = {
    "Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"};

// routine is the public entry point's name, used so the messages show which caller got the bad
// month.
void month_name(int imonth, const std::array<std::string_view, 12>& table,
                std::string_view routine, std::span<char> cmonth, int& nchar) {
  // Checked before indexing, because the table has only 12 slots.
  if (imonth < 1 || imonth > 12) {
    const std::string prefix = "*** Vuraruro/" + std::string(routine);
    fortio::print(prefix + ": month= ", imonth);
    fortio::print(prefix + ": month must be >0 and <13");
    fortio::stop(prefix + ": month must be >0 and <13");
  }
  // Month 1 is slot 0. For example, 9 picks "September" in English and sets nchar to 9.
  const std::string_view name = table[static_cast<std::size_t>(imonth - 1)];
  detail::copy_fixed_text(name, cmonth);
  nchar = static_cast<int>(name.size());
}

void day_name(int iday, const std::array<std::string_view, 7>& table, std::span<char> cday,
              int& nbcha) {
  int k = iday % 7;  // sign of the dividend
  // % keeps the dividend's sign, so -1 % 7 is -1. This step lifts 0 and negatives into 1..7: -1
  // becomes 6 (Saturday), 0 becomes 7 (Sunday), and 8 gives 1 (Monday).
  if (k <= 0) k += 7;
  const std::string_view name = table[static_cast<std::size_t>(k - 1)];
  detail::copy_fixed_text(name, cday);
  nbcha = static_cast<int>(name.size());
}

}  // namespace

void cv_dhms_to_msotd(int ih, int im, int is, int ims, int& milday) {
  // 64-bit sum: out-of-range parts wrap like the 32-bit result instead of
  // overflowing a signed product.
  const long long ms = static_cast<long long>(ms_per_hour) * ih +
                       static_cast<long long>(ms_per_minute) * im +
                       static_cast<long long>(ms_per_second) * is + ims;
  // For in-range parts, 1 h 2 min 3 s 4 ms gives 3600000 + 120000 + 3000 + 4 = 3723004.
  milday = static_cast<int>(ms);
}

void cv_msotd_to_hmsms(int milday, int& ih, int& im, int& is, int& ims) {
  // Division truncates toward zero, so mil2 keeps the input's sign. 90000000 gives nj 1 and mil2
  // 3600000 (1 h), while -1500 gives nj 0.
  const int nj = milday / ms_per_day;
  const int mil2 = milday - ms_per_day * nj;
  if (nj != 0) {
    fortio::print("*** Vuraruro/cv_msotd_to_hmsms: milday=", milday, "is > 86400000");
    fortio::print("                      assumed:", mil2);
  }
  // Each step takes off the largest unit. 3723004 gives 1 h (rest 123004), 2 min (rest 3004), 3 s
  // and 4 ms.
  int rest = mil2;
  ih = rest / ms_per_hour;
  rest -= ih * ms_per_hour;
  im = rest / ms_per_minute;
  rest -= im * ms_per_minute;
  is = rest / ms_per_second;
  ims = rest - is * ms_per_second;
}

void cv_hms_to_dech(int ih, int im, int is, float& houday) {
  // Only whole seconds are taken, so 1 h 30 min 0 s gives 1.5.
  houday = static_cast<float>(ih) + static_cast<float>(im) / 60.0f +
           static_cast<float>(is) / 3600.0f;
}

void cv_dech_to_hms(float houday, int& ih, int& im, int& is) {
  const float hours = std::fmod(std::fabs(houday), 24.0f);  // exact; sign and days dropped
  // Nearest second: a time built from whole seconds comes back exactly,
  // although its decimal hour is a little short of it in single precision.
  // The product is exact in double.
  double seconds = std::round(static_cast<double>(hours) * 3600.0);
  if (!(seconds >= 0.0)) seconds = 0.0;  // NaN or infinite hour: no time of day to give
  const int s = static_cast<int>(seconds);  // 0 .. 86400
  // Rounding can reach 86400 s just below 24 h, giving 24:00:00. For 12.5, 45000 s gives 12 h 30
  // min 0 s.
  ih = s / 3600;
  im = s / 60 % 60;
  is = s % 60;
}

void cp_en_month_name(int imonth, std::span<char> cmonth, int& nchar) {
  month_name(imonth, en_months, "cp_en_month_name", cmonth, nchar);
}

void cp_fr_month_name(int imonth, std::span<char> cmonth, int& nchar) {
  month_name(imonth, fr_months, "cp_fr_month_name", cmonth, nchar);
}

void cp_en_day_name(int iday, std::span<char> cday, int& nbcha) {
  day_name(iday, en_days, cday, nbcha);
}

void cp_fr_day_name(int iday, std::span<char> cday, int& nbcha) {
  day_name(iday, fr_days, cday, nbcha);
}

void cmilday(int ih, int im, int is, int ims, int& milday) {
  cv_dhms_to_msotd(ih, im, is, ims, milday);
}
void ctimmil(int milday, int& ih, int& im, int& is, int& ims) {
  cv_msotd_to_hmsms(milday, ih, im, is, ims);
}
void chouday(int ih, int im, int is, float& houday) { cv_hms_to_dech(ih, im, is, houday); }
void ctimhou(float houday, int& ih, int& im, int& is) { cv_dech_to_hms(houday, ih, im, is); }
void cusmonn(int imonth, std::span<char> cmonth, int& nchar) {
  cp_en_month_name(imonth, cmonth, nchar);
}
void cfrmonn(int imonth, std::span<char> cmonth, int& nchar) {
  cp_fr_month_name(imonth, cmonth, nchar);
}
void cusdayn(int iday, std::span<char> cday, int& nbcha) { cp_en_day_name(iday, cday, nbcha); }
void cfrdayn(int iday, std::span<char> cday, int& nbcha) { cp_fr_day_name(iday, cday, nbcha); }

}  // namespace vuraruro
