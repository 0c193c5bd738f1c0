#include "isotime/arithmetic.h"

#include <cmath>
#include <string>
#include <type_traits>

#include "fortio/fortio.h"
#include "isotime/codec.h"

namespace isotime {

namespace {

constexpr int month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days of a common year before the first of each month.
constexpr int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Last year of the day counts.
constexpr int last_year = 3000;

constexpr bool is_leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Leap years from year 1 to year n.
constexpr long long leaps_through(long long n) { return n / 4 - n / 100 + n / 400; }

// Day count from 1950-01-01 of 1 January of year y (y >= 1950).
constexpr long long jd50_of_new_year(long long y) {
  return 365 * (y - 1950) + leaps_through(y - 1) - leaps_through(1949);
}

// Days from 1950-01-01 to 3000-12-31, both included: the span of the day counts.
constexpr long long span_days = jd50_of_new_year(last_year + 1);
static_assert(span_days == 383870);

// Day of year of a valid date, without the checks of codoty.
int day_of_year(int imonth, int iday, int iyear) {
  return iday + days_before_month[imonth - 1] + (imonth > 2 && is_leap(iyear) ? 1 : 0);
}

}  // namespace

void coleapyear(int iyear, int& ileap) {
  if (iyear < 1900) {
    fortio::print("*** coleapyear: iyear must be such as 19XX");
    fortio::print("COLEAPYEAR    *** ABORTED ! IYEAR < 1900               ***");
    fortio::stop("lib_time.o/coleapyear            : *** ERROR !! Program aborted !");
  }
  ileap = is_leap(iyear) ? 1 : 0;
}

void codoty(int imonth, int iday, int iyear, int& idoty) {
  constexpr std::string_view stop_text = "lib_time.o/codoty                : *** ERROR !! Program aborted !";
  int ileap;
  coleapyear(iyear, ileap);
  if (imonth < 1 || imonth > 12) {
    fortio::print("imonth must be between 1 or 12");
    fortio::print("CODOTY      *** ABORTED ! IMONTH MUST BE >1 AND <12  ***");
    fortio::stop(stop_text);
  }
  const int length = month_length[imonth - 1] + (imonth == 2 ? ileap : 0);
  if (iday > length) {
    fortio::print("***/ THIS MONTH HAS ONLY", length, "DAYS");
    fortio::print("CODOTY      *** ABORTED ! WRONG NUMBER OF DAYS       ***");
    fortio::stop(stop_text);
  }
  idoty = iday + days_before_month[imonth - 1] + (imonth > 2 ? ileap : 0);
}

void cdatdoty(int idoy, int iyear, int& imonth, int& iday) {
  constexpr std::string_view stop_text = "lib_time.o/cdatdoty             : *** ERROR !! Program aborted !";
  int ileap;
  coleapyear(iyear, ileap);
  if (ileap == 0 && idoy > 365) {
    fortio::print(iyear, " is not a leap year");
    fortio::print("no more 365 day");
    fortio::print("CDATDOTY : *** ABORTED ! THIS YEAR HAS 365 DAYS ***");
    fortio::stop(stop_text);
  }
  if (ileap == 1 && idoy > 366) {
    // Beyond the last day of a leap year the month search would run past
    // December: refused like the other impossible day numbers.
    fortio::print(iyear, " is a leap year");
    fortio::print("no more 366 day");
    fortio::print("CDATDOTY : *** ABORTED ! THIS YEAR HAS 366 DAYS ***");
    fortio::stop(stop_text);
  }
  if (idoy < 1) {
    fortio::print("day of the year must be grather than 0");
    fortio::print("CDATDOTY : *** ABORTED ! DAY OF THE YEAR MUST BE >0 ***");
    fortio::stop(stop_text);
  }
  int month = 1;
  int before = 0;  // days of the months before `month`
  for (;;) {
    const int length = month_length[month - 1] + (month == 2 ? ileap : 0);
    if (before + length >= idoy) break;
    before += length;
    ++month;
  }
  imonth = month;
  iday = idoy - before;
}

void cojd50(int iyear, int imonth, int iday, int& jd50) {
  if (iyear <= 1949) {
    fortio::print("*** cojd50: iyear must be grather than 1950");
    fortio::stop("lib_time.o/cojd50                : *** ERROR !! Program aborted !");
  }
  int idoy;
  codoty(imonth, iday, iyear, idoy);
  jd50 = static_cast<int>(jd50_of_new_year(iyear) + idoy - 1);
}

void cdatjd50(int jd50, int& iyear, int& imonth, int& iday) {
  if (jd50 >= span_days) {
    fortio::print("julian day correspond to year grather than 3000");
    fortio::print("CDATJD50 : *** ABORTED ! JULIAN DAY > YEAR 3000 ***");
    fortio::stop("lib_time.o/cdatjd50             : *** ERROR !! Program aborted !");
  }
  // A negative count lands in 1950 with a day of year below 1, which
  // cdatdoty refuses.
  int year = 1950;
  if (jd50 > 0) {
    year = 1950 + static_cast<int>(jd50 / 366);  // never past the year sought
    while (jd50_of_new_year(year + 1) <= jd50) ++year;
  }
  const int idoy = static_cast<int>(jd50 - jd50_of_new_year(year) + 1);
  cdatdoty(idoy, year, imonth, iday);
  iyear = year;
}

void cojd00(int iyear, int imonth, int iday, int& jd00) {
  if (iyear <= 1949) {
    fortio::print("*** cojd00:iyear must be grather than 1950");
    fortio::print("COJD00         *** ABORTED ! IYEAR MUST BE > 1950       ***");
    fortio::stop("lib_time.o/cojd00                : *** ERROR !! Program aborted !");
  }
  int jd50;
  cojd50(iyear, imonth, iday, jd50);
  jd00 = jd50 - 18262;  // 18262 = cojd50(2000, 1, 1)
}

void comilday(int ih, int im, int is, int ims, int& milday) {
  milday = static_cast<int>(3600000LL * ih + 60000LL * im + 1000LL * is + ims);
}

void comildayinv(int milday, int& ih, int& im, int& is, int& ims) {
  const int hours = milday / 3600000;
  int rest = milday % 3600000;
  const int minutes = rest / 60000;
  rest %= 60000;
  ih = hours;
  im = minutes;
  is = rest / 1000;
  ims = rest % 1000;
}

namespace {

// Seconds of nbday days and a time of day. Whole seconds in 64 bits: any day
// count of the 1950-3000 span fits.
double seconds_of(int nbday, int ih, int im, int is, int ims, int imc) {
  const long long whole = 86400LL * nbday + 3600LL * ih + 60LL * im + is;
  return static_cast<double>(whole) + ims / 1000.0 + imc / 1000000.0;
}

struct split_messages {
  std::string_view on_ih, on_im, on_is, on_ims, on_imc, on_nbday;
  std::string_view stop_text;
};

constexpr split_messages single_messages{
    "CODECSECINV    *** ABORTED ! ERROR ON IH                ***",
    "CODECSECINV    *** ABORTED ! ERROR ON IM                ***",
    "CODECSECINV    *** ABORTED ! ERROR ON IS                ***",
    "CODECSECINV    *** ABORTED ! ERROR ON IMS               ***",
    "CODECSECINV    *** ABORTED ! ERROR ON IMC               ***",
    "CODECSECINV    *** ABORTED ! ERROR ON NBDAY             ***",
    "lib_time.o/codecsecinv           : *** ERROR !! Program aborted !",
};

constexpr split_messages double_messages{
    "CODECSECDBLINV *** ABORTED ! ERROR ON IH                ***",
    "CODECSECDBLINV *** ABORTED ! ERROR ON IM                ***",
    "CODECSECDBLINV *** ABORTED ! ERROR ON IS                ***",
    "CODECSECDBLINV *** ABORTED ! ERROR ON IMS               ***",
    "CODECSECDBLINV *** ABORTED ! ERROR ON IMC               ***",
    "CODECSECDBLINV *** ABORTED ! ERROR ON NBDAY             ***",
    "lib_time.o/codecsecdblinv        : *** ERROR !! Program aborted !",
};

// The normalisation of a negative value runs in the input's precision (it is
// written back), the split in double.
template <class Real>
void split_seconds(Real& value, int& nbday, int& ih, int& im, int& is, int& ims, int& imc,
                   const split_messages& msg) {
  // Beyond the span of the day counts (or NaN) no date can follow; a huge
  // negative value would also defeat the normalisation.
  constexpr double limit = 86400.0 * static_cast<double>(span_days);
  if (!(std::fabs(static_cast<double>(value)) < limit)) {
    fortio::print("***/ SEC=", value);
    fortio::print(msg.on_nbday);
    fortio::stop(msg.stop_text);
  }
  int nb = 0;
  Real t = value;
  if (t < 0) {
    // Adding 86400 until the value is not negative, as one floor division:
    // the value before the last of the k additions is computed exactly (in
    // double) and the last one is rounded in the input's precision. Where the
    // additions themselves are exact (always in double; in float up to 2^31 s,
    // where the float spacing still divides 86400) this is what the loop
    // gives; beyond that a float loop would round at every addition and
    // drift by days, the single division does not.
    const double td = static_cast<double>(t);
    long long k = static_cast<long long>(std::ceil(-td / 86400.0));
    if (k < 1) k = 1;
    while (k > 1 && td + 86400.0 * static_cast<double>(k - 1) >= 0) --k;
    while (td + 86400.0 * static_cast<double>(k) < 0) ++k;
    const Real before_last = static_cast<Real>(td + 86400.0 * static_cast<double>(k - 1));
    t = before_last + static_cast<Real>(86400);
    nb = static_cast<int>(-k);
    value = t;
  }
  double rest = static_cast<double>(t);
  if (nb == 0) {
    nb = static_cast<int>(rest / 86400.0);
    rest = rest - 86400.0 * nb;
  }
  const int hours = static_cast<int>(rest / 3600.0);
  rest = rest - 3600.0 * hours;
  if (hours < 0 || hours > 24) {
    fortio::print("***/ NBDAY,IH=", nb, hours);
    fortio::print(msg.on_ih);
    fortio::stop(msg.stop_text);
  }
  const int minutes = static_cast<int>(rest / 60.0);
  rest = rest - 60.0 * minutes;
  if (minutes < 0 || minutes > 59) {
    fortio::print("***/ NBDAY,IH,IM=", nb, hours, minutes);
    fortio::print(msg.on_im);
    fortio::stop(msg.stop_text);
  }
  const int seconds = static_cast<int>(rest);
  rest = rest - seconds;
  if (seconds < 0 || seconds > 59) {
    fortio::print("***/ NBDAY,IH,IM,IS=", nb, hours, minutes, seconds);
    fortio::print(msg.on_is);
    fortio::stop(msg.stop_text);
  }
  const int millis = static_cast<int>(1000.0 * rest);
  rest = rest - millis / 1000.0;
  if (millis < 0 || millis > 999) {
    fortio::print("***/ IH,IM,IS,IMS=", hours, minutes, seconds, millis);
    fortio::print(msg.on_ims);
    fortio::stop(msg.stop_text);
  }
  const int micros = static_cast<int>(1000000.0 * rest);
  if (micros < 0 || micros > 999) {
    fortio::print("***/ IMC=", micros);
    fortio::print(msg.on_imc);
    fortio::stop(msg.stop_text);
  }
  nbday = nb;
  ih = hours;
  im = minutes;
  is = seconds;
  ims = millis;
  imc = micros;
}

}  // namespace

void codecsec(int nbday, int ih, int im, int is, int ims, int imc, float& decsec) {
  decsec = static_cast<float>(seconds_of(nbday, ih, im, is, ims, imc));
}

void codecsecdbl(int nbday, int ih, int im, int is, int ims, int imc, double& secdbl) {
  secdbl = seconds_of(nbday, ih, im, is, ims, imc);
}

void codecsecinv(float& decsec, int& nbday, int& ih, int& im, int& is, int& ims, int& imc) {
  split_seconds(decsec, nbday, ih, im, is, ims, imc, single_messages);
}

void codecsecdblinv(double& secdbl, int& nbday, int& ih, int& im, int& is, int& ims, int& imc) {
  split_seconds(secdbl, nbday, ih, im, is, ims, imc, double_messages);
}

namespace {

struct date_fields {
  int iyear, imon, iday, ih, im, is, ims, imc;
};

// The fields of datiso plus sec seconds: the time of day and sec are summed
// in Real's precision and split again through the day count.
template <class Real>
date_fields add_seconds(std::string_view datiso, Real sec) {
  date_fields f;
  decode_datiso(datiso, f.iyear, f.imon, f.iday, f.ih, f.im, f.is, f.ims, f.imc);
  int jd50;
  cojd50(f.iyear, f.imon, f.iday, jd50);
  Real sec2;
  int nbday;
  if constexpr (std::is_same_v<Real, float>) {
    float sec1;
    codecsec(0, f.ih, f.im, f.is, f.ims, f.imc, sec1);
    sec2 = sec + sec1;
    codecsecinv(sec2, nbday, f.ih, f.im, f.is, f.ims, f.imc);
  } else {
    double sec1;
    codecsecdbl(0, f.ih, f.im, f.is, f.ims, f.imc, sec1);
    sec2 = sec + sec1;
    codecsecdblinv(sec2, nbday, f.ih, f.im, f.is, f.ims, f.imc);
  }
  cdatjd50(jd50 + nbday, f.iyear, f.imon, f.iday);
  return f;
}

}  // namespace

void addsec_datiso(std::string_view datiso1, float sec, std::span<char> datiso2) {
  const date_fields f = add_seconds(datiso1, sec);
  encode_datiso(f.iyear, f.imon, f.iday, f.ih, f.im, f.is, f.ims, f.imc, datiso2);
}

void addsecdbl_datiso(std::string_view datiso1, double secdbl, std::span<char> datiso2) {
  // Taken before anything is written: datiso2 may be datiso1's buffer.
  const bool millisecond_form = datiso1.find('Z') == datiso_ms_length - 1;
  auto [iyear, imon, iday, ih, im, is, ims, imc] = add_seconds(datiso1, secdbl);
  if (millisecond_form) {
    if (imc > 499 && ++ims > 999) {
      ims = 0;
      if (++is > 59) {
        is = 0;
        if (++im > 59) {
          im = 0;
          if (++ih > 23) {
            ih = 0;
            int idoy = day_of_year(imon, iday, iyear) + 1;
            // Past 31 December the carry moves into 1 January of the next year.
            if (idoy > 365 + (is_leap(iyear) ? 1 : 0)) {
              ++iyear;
              idoy = 1;
            }
            cdatdoty(idoy, iyear, imon, iday);
          }
        }
      }
    }
    imc = -1;
  }
  encode_datiso(iyear, imon, iday, ih, im, is, ims, imc, datiso2);
}

void diff_datiso(std::string_view date1, std::string_view date2, double& secdif) {
  int y1, mo1, d1, h1, mi1, s1, ms1, mc1;
  int y2, mo2, d2, h2, mi2, s2, ms2, mc2;
  decode_datiso(date1, y1, mo1, d1, h1, mi1, s1, ms1, mc1);
  decode_datiso(date2, y2, mo2, d2, h2, mi2, s2, ms2, mc2);
  int jd1, jd2;
  cojd50(y1, mo1, d1, jd1);
  cojd50(y2, mo2, d2, jd2);
  double sec1, sec2;
  codecsecdbl(0, h1, mi1, s1, ms1, mc1, sec1);
  codecsecdbl(0, h2, mi2, s2, ms2, mc2, sec2);
  // 64-bit product: dates more than 24 855 days apart overflow 32 bits.
  secdif = static_cast<double>(86400LL * (static_cast<long long>(jd2) - jd1)) + sec2 - sec1;
}

namespace {

// The digits at the given columns (from 1) of s as one integer; columns from
// the first Z on (the end of the ISO string, whatever blanks fill the buffer
// after it) and past the end of s read as '0', so that a shorter form counts
// as its time with zeros after it. Blanks before the Z are ignored as in any
// integer field.
template <std::size_t N>
int columns_value(std::string_view text, const int (&columns)[N]) {
  const std::string_view s = text.substr(0, text.find('Z'));
  char digits[N];
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t c = static_cast<std::size_t>(columns[i]);
    digits[i] = c <= s.size() ? s[c - 1] : '0';
  }
  int value = 0;
  if (fortio::read_i(std::string_view(digits, N), 1, static_cast<int>(N), value) != fortio::read_ok) {
    fortio::io_error("compare_datiso: \"" + std::string(text) + "\" has no number at the columns of its date or time");
  }
  return value;
}

int order(int a, int b) { return a < b ? 1 : (a > b ? -1 : 0); }

}  // namespace

void compare_datiso(std::string_view datiso1, std::string_view datiso2, int& icomp) {
  static constexpr int date_columns[8] = {1, 2, 3, 4, 6, 7, 9, 10};
  static constexpr int time_columns[9] = {12, 13, 15, 16, 18, 19, 21, 22, 23};
  const int by_date = order(columns_value(datiso1, date_columns), columns_value(datiso2, date_columns));
  if (by_date != 0) {
    icomp = by_date;
    return;
  }
  icomp = order(columns_value(datiso1, time_columns), columns_value(datiso2, time_columns));
}

}  // namespace isotime
