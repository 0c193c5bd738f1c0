// Second derivation of the ISO time library: the codec, the day and second
// arithmetic and the format builder written again from their definitions
// alone (plain loops over years and months, the normalising loop of the
// seconds split, column-by-column decoding), compared with the library
// exactly (texts) and bit for bit (numbers) over many random inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "isotime/arithmetic.h"
#include "isotime/codec.h"
#include "isotime/format_builder.h"

namespace {

// ---- independent calendar -------------------------------------------------

bool leap(int y) { return y % 100 == 0 ? y % 400 == 0 : y % 4 == 0; }

// February's length is 28 plus one in a leap year, because the bool adds as 0 or 1. Other months
// come from the table, so m must be 1 to 12.
int month_length(int y, int m) {
  static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 ? 28 + leap(y) : len[m - 1];
}

// The day of the year is d plus the lengths of every earlier month of year y. For example,
// 2024-03-01 gives 1 + 31 + 29 = 61.
int ref_doty(int m, int d, int y) {
  int n = d;
  for (int k = 1; k < m; ++k) n += month_length(y, k);
  return n;
}

// Counts days from 1950-01-01, which is day 0: the day of the year minus one, plus 365 or 366 for
// each whole year from 1950 to y-1. For example, 1951-01-01 gives 0 + 365 = 365. Years before 1950
// add no years at all.
int ref_jd50(int y, int m, int d) {
  int n = ref_doty(m, d, y) - 1;
  for (int k = 1950; k < y; ++k) n += 365 + leap(k);
  return n;
}

// Inverse of ref_jd50: prev holds the day count of the last day before year y, starting at -1 for
// the day before 1950-01-01. The next loop moves y on while that year's last day is still before
// jd.
void ref_date(int jd, int& y, int& m, int& d) {
  int prev = -1;
  y = 1950;
  while (prev + 365 + leap(y) < jd) prev += 365 + leap(y++);
  // d is now the 1-based day of the year. For example, jd 365 leaves prev 364 and y 1951, so d is
  // 1: 1951-01-01, the same day ref_jd50 gives 365 for.
  d = jd - prev;
  m = 1;
  while (d > month_length(y, m)) d -= month_length(y, m++);
}

// ---- independent codec ------------------------------------------------------

// Zero-padded to `width` digits, or `width` asterisks when it does not fit.
std::string field(int v, int width) {
  // limit is 10 to the power width, so width 4 accepts 0 to 9999; 10100 or -3 become "****".
  int limit = 1;
  for (int k = 0; k < width; ++k) limit *= 10;
  if (v < 0 || v >= limit) return std::string(width, '*');
  std::string s = std::to_string(v);
  return std::string(width - s.size(), '0') + s;
}

// The millisecond form ends at column 24 and the microsecond form, taken when mc >= 0, at column
// 27. resize then pads with spaces, or cuts, to exactly n characters.
std::string ref_encode(int y, int mo, int d, int h, int mi, int s, int ms, int mc, std::size_t n) {
  std::string out = field(y, 4) + "-" + field(mo, 2) + "-" + field(d, 2) + "T" + field(h, 2) + ":" + field(mi, 2) +
                    ":" + field(s, 2) + "." + field(ms, 3);
  if (mc >= 0) out += field(mc, 3);
  out += "Z";
  out.resize(n, ' ');
  return out;
}

struct f8 {
  int y, mo, d, h, mi, s, ms, mc;
  bool operator==(const f8&) const = default;
};

// Reads n characters as decimal digits with no checking, so only columns known to hold digits may
// be given.
int digits(std::string_view s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t k = from; k < from + n; ++k) v = 10 * v + (s[k] - '0');
  return v;
}

// Valid strings only: every field read from its columns.
f8 ref_decode(std::string_view s) {
  // nz is the length through the Z: 11 for a date alone, 20 for whole seconds, and more when a
  // fraction follows the dot at column 19.
  const std::size_t nz = s.find('Z') + 1;
  f8 f{digits(s, 0, 4), digits(s, 5, 2), digits(s, 8, 2), 0, 0, 0, 0, 0};
  if (nz == 11) return f;
  f.h = digits(s, 11, 2);
  f.mi = digits(s, 14, 2);
  f.s = digits(s, 17, 2);
  if (nz == 20) return f;
  // The fraction has nz-21 digits and is padded with zeros to six. For example, "...:05.5Z" has nz
  // 22, which gives "500000": ms 500 and mc 0.
  std::string frac(s.substr(20, nz - 21));
  frac.resize(6, '0');
  f.ms = digits(frac, 0, 3);
  f.mc = digits(frac, 3, 3);
  return f;
}

f8 lib_decode(std::string_view s) {
  f8 f{};
  isotime::decode_datiso(s, f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms, f.mc);
  return f;
}

std::string lib_encode(const f8& f, std::size_t n) {
  // The buffer starts as '?' so that any column the library leaves unwritten differs from the
  // reference's characters or space padding.
  std::string buf(n, '?');
  isotime::encode_datiso(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms, f.mc, std::span<char>(buf.data(), n));
  return buf;
}

// ---- independent second arithmetic ------------------------------------------

double ref_secdbl(int nbday, int h, int mi, int s, int ms, int mc) {
  // Whole seconds are summed in 64-bit integers and converted once, and only then are the
  // fractions added. The tests compare bits, so this order of roundings is part of the definition.
  const std::int64_t whole = 86400LL * nbday + 3600LL * h + 60LL * mi + s;
  return double(whole) + double(ms) / 1000.0 + double(mc) / 1000000.0;
}

struct split {
  int nbday, h, mi, s, ms, mc;
  bool operator==(const split&) const = default;
};

// From a normalised T (>= 0) and the day count of the normalisation.
split ref_split_rest(double t, int nbday) {
  // nbday 0 means the normalising loop did not run, so whole days are still inside t and are taken
  // out here. After the loop, t already lies below one day.
  split r{nbday, 0, 0, 0, 0, 0};
  if (r.nbday == 0) {
    r.nbday = int(t / 86400.0);
    t -= 86400.0 * r.nbday;
  }
  // Each unit is a truncating division followed by a subtraction. For example, t 90061.5 gives 1
  // day, 1 hour, 1 minute, 1 second, 500 ms and 0 µs.
  r.h = int(t / 3600.0);
  t -= 3600.0 * r.h;
  r.mi = int(t / 60.0);
  t -= 60.0 * r.mi;
  r.s = int(t);
  t -= r.s;
  r.ms = int(1000.0 * t);
  t -= r.ms / 1000.0;
  r.mc = int(1000000.0 * t);
  return r;
}

// The normalising loop runs in the input's precision (and is written back),
// the split in double.
template <class Real>
split ref_inv(Real& sec) {
  // Adds one day at a time, in the input's own type, until sec is no longer negative. For example,
  // -1 becomes 86399 with nbday -1. The new value stays in the caller's variable.
  int nbday = 0;
  while (sec < 0) {
    sec += Real(86400);
    --nbday;
  }
  return ref_split_rest(sec, nbday);
}

split lib_inv_dbl(double& sec) {
  // sec is passed by reference, so the test can compare the value the library writes back with the
  // loop's.
  split r{};
  isotime::codecsecdblinv(sec, r.nbday, r.h, r.mi, r.s, r.ms, r.mc);
  return r;
}

split lib_inv_flt(float& sec) {
  split r{};
  isotime::codecsecinv(sec, r.nbday, r.h, r.mi, r.s, r.ms, r.mc);
  return r;
}

// Adds seconds to a decoded string through the day count, then the
// millisecond rounding of a 24-character input (with the carry into the next
// year).
std::string ref_addsecdbl(std::string_view iso, double sec) {
  const f8 f = ref_decode(iso);
  int jd = ref_jd50(f.y, f.mo, f.d);
  // Only the time of day joins the added seconds; the date travels separately as a day count, and
  // the split's days are added to it.
  double t = sec + ref_secdbl(0, f.h, f.mi, f.s, f.ms, f.mc);
  split r = ref_inv(t);
  jd += r.nbday;
  int y, mo, d;
  ref_date(jd, y, mo, d);
  // A string that is not 24 characters long is written back in the microsecond form at its own
  // length.
  if (iso.find('Z') + 1 != 24) return ref_encode(y, mo, d, r.h, r.mi, r.s, r.ms, r.mc, iso.size());
  // In the millisecond form, microseconds above 499 round the milliseconds up. The carry runs
  // through seconds, minutes and hours into the next day, for example 2001-12-31T23:59:59.999 with
  // 600 µs becoming 2002-01-01T00:00:00.000.
  if (r.mc > 499 && ++r.ms > 999) {
    r.ms = 0;
    if (++r.s > 59) {
      r.s = 0;
      if (++r.mi > 59) {
        r.mi = 0;
        if (++r.h > 23) {
          r.h = 0;
          ref_date(ref_jd50(y, mo, d) + 1, y, mo, d);
        }
      }
    }
  }
  return ref_encode(y, mo, d, r.h, r.mi, r.s, r.ms, -1, iso.size());
}

std::string ref_addsec(std::string_view iso, float sec) {
  const f8 f = ref_decode(iso);
  int jd = ref_jd50(f.y, f.mo, f.d);
  // The time of day is summed in double, rounded once to float, and only then added to sec in
  // float. The result is always written in the 27-character form.
  float t = sec + float(ref_secdbl(0, f.h, f.mi, f.s, f.ms, f.mc));
  split r = ref_inv(t);
  int y, mo, d;
  ref_date(jd + r.nbday, y, mo, d);
  return ref_encode(y, mo, d, r.h, r.mi, r.s, r.ms, r.mc, 27);
}

// ---- random inputs -------------------------------------------------------

struct random_dates {
  // The fixed seed makes every run draw the same inputs, so a failing index k can be replayed.
  std::mt19937 gen{20261212};
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  // The day is drawn within its month's length, so every date drawn exists.
  f8 valid(int y_lo = 1950, int y_hi = 2999) {
    f8 f{};
    f.y = uniform(y_lo, y_hi);
    f.mo = uniform(1, 12);
    f.d = uniform(1, month_length(f.y, f.mo));
    f.h = uniform(0, 23);
    f.mi = uniform(0, 59);
    f.s = uniform(0, 59);
    f.ms = uniform(0, 999);
    f.mc = uniform(0, 999);
    return f;
  }
};

TEST(IsotimeSecondDerivation, EncodeOfAnyFieldsAndLength) {
  random_dates r;
  for (int k = 0; k < 20000; ++k) {
    // Fields around and beyond their widths, negative ones included.
    f8 f{r.uniform(-20, 10100), r.uniform(-5, 120), r.uniform(-5, 120), r.uniform(-5, 120),
         r.uniform(-5, 120),    r.uniform(-5, 120), r.uniform(-5, 1100), r.uniform(-3, 1100)};
    if (k % 7 == 0) f.mc = -1;
    // n never falls below the text's own length, 24 or 27 characters, so the reference only pads;
    // one case in seven drops the microseconds.
    const std::size_t n = f.mc >= 0 ? std::size_t(r.uniform(27, 40)) : std::size_t(r.uniform(24, 40));
    ASSERT_EQ(lib_encode(f, n), ref_encode(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms, f.mc, n)) << k;
  }
}

TEST(IsotimeSecondDerivation, DecodeOfEveryFormAndFractionLength) {
  random_dates r;
  for (int k = 0; k < 20000; ++k) {
    const f8 f = r.valid(1, 9999);
    std::string s = ref_encode(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms, f.mc, 27);
    switch (k % 4) {
      case 0: s = s.substr(0, 10) + "Z"; break;          // date only
      case 1: s = s.substr(0, 19) + "Z"; break;          // whole seconds
      case 2: s = s.substr(0, 20 + r.uniform(1, 6)) + "Z"; break;  // 1 to 6 fraction digits
      default: break;                                    // microsecond form
    }
    // Up to five trailing spaces follow the Z, as in a fixed-length field.
    s.resize(s.size() + std::size_t(r.uniform(0, 5)), ' ');
    ASSERT_EQ(lib_decode(s), ref_decode(s)) << s;
  }
}

TEST(IsotimeSecondDerivation, DayCountsAndBack) {
  // Every seventh day from 1950-01-01 through 3000-12-31, checked both from the day count and
  // back.
  for (int jd = 0; jd < ref_jd50(3000, 12, 31) + 1; jd += 7) {
    int y, mo, d;
    ref_date(jd, y, mo, d);
    int ly, lmo, ld, ljd, ljd00, doy, dm, dd;
    isotime::cdatjd50(jd, ly, lmo, ld);
    ASSERT_EQ((std::array{ly, lmo, ld}), (std::array{y, mo, d})) << jd;
    isotime::cojd50(y, mo, d, ljd);
    isotime::cojd00(y, mo, d, ljd00);
    ASSERT_EQ(ljd, jd);
    // 18262 is 50 years of 365 days plus the 12 leap days from 1952 to 1996, the count from
    // 1950-01-01 to 2000-01-01.
    ASSERT_EQ(ljd00, jd - 18262);
    isotime::codoty(mo, d, y, doy);
    ASSERT_EQ(doy, ref_doty(mo, d, y));
    isotime::cdatdoty(doy, y, dm, dd);
    ASSERT_EQ((std::array{dm, dd}), (std::array{mo, d}));
  }
}

TEST(IsotimeSecondDerivation, SecondsOfDayCountsBitForBit) {
  random_dates r;
  for (int k = 0; k < 20000; ++k) {
    const int nbday = r.uniform(-400000, 400000);
    const f8 f = r.valid();
    double d;
    float s;
    isotime::codecsecdbl(nbday, f.h, f.mi, f.s, f.ms, f.mc, d);
    isotime::codecsec(nbday, f.h, f.mi, f.s, f.ms, f.mc, s);
    const double ref = ref_secdbl(nbday, f.h, f.mi, f.s, f.ms, f.mc);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(ref)) << k;
    // The float result must equal the exact double sum rounded once to float.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(s), std::bit_cast<std::uint32_t>(float(ref))) << k;
  }
}

TEST(IsotimeSecondDerivation, SplitOfSecondsAgainstTheNormalisingLoop) {
  random_dates r;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 20000; ++k) {
    // Magnitudes from a fraction of a second to about 40 years (the loop
    // stays short), whole and fractional values, day boundaries.
    const double scale = std::pow(10.0, r.uniform(-3, 9));
    double v = u(r.gen) * scale;
    // Exact multiples of a day, shifted by -2^-n, 0 or +2^-n through k%3-1, test the day
    // boundaries of the normalising loop.
    if (k % 5 == 0) v = 86400.0 * r.uniform(-3000, 3000) + (k % 3 - 1) * std::ldexp(1.0, -r.uniform(1, 30));
    if (k % 11 == 0) v = std::round(v * 1000.0) / 1000.0;
    double vl = v, vr = v;
    const split got = lib_inv_dbl(vl);
    const split want = ref_inv(vr);
    ASSERT_EQ(got, want) << std::hexfloat << v;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(vl), std::bit_cast<std::uint64_t>(vr)) << std::hexfloat << v;
    // Both precisions start from equal copies, and both the split and the value written back must
    // agree.
    float fl = float(v), fr = float(v);
    const split gotf = lib_inv_flt(fl);
    const split wantf = ref_inv(fr);
    ASSERT_EQ(gotf, wantf) << std::hexfloat << float(v);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fl), std::bit_cast<std::uint32_t>(fr)) << std::hexfloat << float(v);
  }
}

TEST(IsotimeSecondDerivation, AddSecondsAndDifference) {
  random_dates r;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 20000; ++k) {
    const f8 f = r.valid(1960, 2990);
    const bool ms_form = k % 2 == 0;
    const std::string a = ref_encode(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms, ms_form ? -1 : f.mc, ms_form ? 24 : 27);
    double sec = u(r.gen) * std::pow(10.0, r.uniform(-4, 8));
    // Every third amount is rounded to a multiple of 1/1024, which binary floating point holds
    // exactly.
    if (k % 3 == 0) sec = std::round(sec * 1024.0) / 1024.0;
    std::string got(a.size(), '?');
    isotime::addsecdbl_datiso(a, sec, got);
    ASSERT_EQ(got, ref_addsecdbl(a, sec)) << a << " + " << std::hexfloat << sec;

    const f8 g = r.valid();
    const std::string b = ref_encode(g.y, g.mo, g.d, g.h, g.mi, g.s, g.ms, g.mc, 27);
    double dif;
    isotime::diff_datiso(a, b, dif);
    const f8 fa = ref_decode(a);
    // The difference in days is multiplied in integers and converted, then b's time of day is
    // added and a's taken away, in that order.
    const double ref = double(86400LL * (ref_jd50(g.y, g.mo, g.d) - ref_jd50(fa.y, fa.mo, fa.d))) +
                       ref_secdbl(0, g.h, g.mi, g.s, g.ms, g.mc) - ref_secdbl(0, fa.h, fa.mi, fa.s, fa.ms, fa.mc);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(dif), std::bit_cast<std::uint64_t>(ref)) << a << " " << b;

    int icomp;
    isotime::compare_datiso(a, b, icomp);
    // The order key stops at milliseconds, so strings differing only in microseconds compare
    // equal: 1 when a is earlier, -1 when it is later.
    const auto key = [](const f8& x) { return std::array{x.y, x.mo, x.d, x.h, x.mi, x.s, x.ms}; };
    const auto ka = key(fa), kb = key(g);
    ASSERT_EQ(icomp, ka < kb ? 1 : ka > kb ? -1 : 0) << a << " " << b;
  }
}

TEST(IsotimeSecondDerivation, AddSecondsSinglePrecision) {
  random_dates r;
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 10000; ++k) {
    const f8 f = r.valid(1960, 2990);
    const std::string a = ref_encode(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms, f.mc, 27);
    const float sec = u(r.gen) * std::pow(10.0f, float(r.uniform(-3, 8)));
    std::string got(27, '?');
    isotime::addsec_datiso(a, sec, got);
    ASSERT_EQ(got, ref_addsec(a, sec)) << a << " + " << std::hexfloat << sec;
  }
}

// ---- independent format builder -------------------------------------------

std::string number(int v) { return std::to_string(v); }

std::string ref_coforstr(const std::string& line) {
  std::vector<std::string> desc;
  std::size_t p = 0;
  const std::string s = line.substr(0, 255);
  while (true) {
    p = s.find_first_not_of(' ', p);
    if (p == std::string::npos) break;
    std::size_t e = s.find(' ', p);
    if (e == std::string::npos) e = s.size();
    const std::string tok = s.substr(p, e - p);
    p = e;
    const int w = int(tok.size());
    const std::size_t dot = tok.find('.');
    const std::size_t ex = tok.find_first_of("EeDd");
    std::string d;
    if (w <= 99) {
      const bool real = dot != std::string::npos || ex != std::string::npos;
      d += ex != std::string::npos ? 'E' : real ? 'F' : 'I';
      d += number(w);
      if (real) {
        d += '.';
        // F counts the digits after the dot; E counts those between the dot and the exponent
        // letter, or 0 without a dot. For example, "-3.2E+01" gives E8.1 and "4E2" gives E3.0.
        d += number(ex == std::string::npos ? w - int(dot) - 1 : dot == std::string::npos ? 0 : int(ex) - int(dot) - 1);
      }
    }
    // A token longer than 99 characters gets an empty descriptor, which a run still counts.
    desc.push_back(d);
  }
  std::string out = "(";
  // Equal neighbouring descriptors merge into one count of at most 99, and runs are separated by
  // commas.
  for (std::size_t k = 0; k < desc.size();) {
    std::size_t n = 1;
    while (k + n < desc.size() && desc[k + n] == desc[k] && n < 99) ++n;
    if (out.size() > 1) out += ",";
    out += number(int(n)) + desc[k];
    k += n;
  }
  return out + ")";
}

TEST(IsotimeSecondDerivation, FormatOfRandomLines) {
  random_dates r;
  const char* alphabet[] = {"1", "22", "-3", "4.5", "-6.75", "1.5E+03", "2.5e3", "4E2", "7d0", "12345678901",
                            "0.000001", ".5", "5.", "-1.25D-07"};
  for (int k = 0; k < 3000; ++k) {
    std::string line(std::size_t(r.uniform(0, 3)), ' ');
    const int n = r.uniform(0, 40);
    const int same = r.uniform(0, 13);
    for (int t = 0; t < n; ++t) {
      // Every third line repeats a single token so that long runs appear.
      line += alphabet[k % 3 == 0 ? same : r.uniform(0, 13)];
      line += std::string(std::size_t(r.uniform(1, 3)), ' ');
    }
    // Tokens of 100 to 130 digits have no descriptor, and 150 one-digit tokens run past the
    // 255-character cut.
    if (k % 10 == 0) line = std::string(std::size_t(r.uniform(100, 130)), '1') + " 2.5";
    if (k % 10 == 1) {
      line.clear();
      for (int t = 0; t < 150; ++t) line += "1 ";
    }
    // The 400-character buffer holds any format built here, and everything after the format must
    // come back as spaces.
    std::string got(400, '?');
    isotime::coforstr(line, got);
    const std::string want = ref_coforstr(line);
    ASSERT_EQ(got, want + std::string(400 - want.size(), ' ')) << "[" << line << "]";
  }
}

}  // namespace
