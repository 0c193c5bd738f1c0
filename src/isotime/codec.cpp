#include "isotime/codec.h"

#include <array>
#include <cstring>
#include <ctime>
#include <string>

#include "fortio/fortio.h"

namespace isotime {

namespace {

constexpr std::string_view encode_stop = "lib_time.o/encode_datisos        : *** ERROR !! Program aborted !";
constexpr std::string_view decode_stop = "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !";
constexpr std::string_view decode_bad_format = "DECODE_DATISO *** ABORTED ! Input data have a bad format ***";

// "00" .. "99", for the zero-padded fields of the encoder.
constexpr std::array<char, 200> two_digits = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline char* put_two(char* p, unsigned v) {
  std::memcpy(p, &two_digits[2 * v], 2);
  return p + 2;
}

// Iw.w: v zero-padded to w digits (w = 2, 3 or 4). Values in range take the
// table path; the rest (too large, negative: asterisks) go to fortio's Iw.m.
inline char* put_field(char* p, int v, int w) {
  constexpr unsigned limit[5] = {1, 10, 100, 1000, 10000};
  const unsigned u = static_cast<unsigned>(v);
  if (u >= limit[w]) return fortio::write_i(p, v, w, w);
  if (w == 2) return put_two(p, u);
  if (w == 3) {
    *p++ = static_cast<char>('0' + u / 100);
    return put_two(p, u % 100);
  }
  p = put_two(p, u / 100);
  return put_two(p, u % 100);
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline int digits2(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Reads "(i4,5(1x,i2))" for the first nfields fields: year in columns 1-4,
// then 2-column fields each after one skipped column. The usual string of
// plain digits is read directly; anything else (blanks, signs, letters) goes
// through fortio's Iw read. Returns false when a field is not an integer.
bool read_date_fields(std::string_view s, int nfields, int* out) {
  const char* p = s.data();
  bool plain = is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]);
  for (int k = 1; k < nfields && plain; ++k) plain = is_digit(p[3 * k + 2]) && is_digit(p[3 * k + 3]);
  if (plain) {
    out[0] = digits2(p) * 100 + digits2(p + 2);
    for (int k = 1; k < nfields; ++k) out[k] = digits2(p + 3 * k + 2);
    return true;
  }
  if (fortio::read_i(s, 1, 4, out[0]) != fortio::read_ok) return false;
  for (int k = 1; k < nfields; ++k) {
    if (fortio::read_i(s, 3 * k + 3, 2, out[k]) != fortio::read_ok) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  return s.substr(0, s.find_last_not_of(' ') + 1);  // npos + 1 == 0: all blank
}

[[noreturn]] void stop_bad_format(std::string_view s) {
  fortio::print("lib_time.o/decode_datiso : datiso=", trimmed(s));
  fortio::print(decode_bad_format);
  fortio::stop(decode_stop);
}

}  // namespace

void encode_datiso(int iyear, int imon, int iday, int ih, int im, int is, int ims, int imc,
                   std::span<char> datiso) {
  const std::size_t nd = datiso.size();
  if (nd < datiso_ms_length) {
    fortio::print("*** error in encode_datiso");
    fortio::print("*** ABORTED !");
    fortio::print("ENCODE_DATISO *** ABORTED ! DATISO < 24 CHARACTERS     ***");
    fortio::stop(encode_stop);
  }
  if (imc >= 0 && nd < datiso_us_length) {
    fortio::print("*** ABORTED !");
    fortio::print("ENCODE_DATISO *** ABORTED ! DATISO < 27 CHARACTERS     ***");
    fortio::stop(encode_stop);
  }
  char* p = datiso.data();
  p = put_field(p, iyear, 4);
  *p++ = '-';
  p = put_field(p, imon, 2);
  *p++ = '-';
  p = put_field(p, iday, 2);
  *p++ = 'T';
  p = put_field(p, ih, 2);
  *p++ = ':';
  p = put_field(p, im, 2);
  *p++ = ':';
  p = put_field(p, is, 2);
  *p++ = '.';
  p = put_field(p, ims, 3);
  if (imc >= 0) p = put_field(p, imc, 3);
  *p++ = 'Z';
  std::memset(p, ' ', static_cast<std::size_t>(datiso.data() + nd - p));
}

void decode_datiso(std::string_view datiso, int& iyear, int& imon, int& iday, int& ih, int& im, int& is,
                   int& ims, int& imc) {
  const std::size_t nz = datiso.find('Z');  // 0-based: the 'Z' of the 24-character form is at 23
  if (nz == std::string_view::npos) {
    fortio::print("*** error in decode_datiso");
    fortio::print("***/ BAD DATE FORMAT: ", datiso);
    fortio::print("***/ len=", datiso.size(), trimmed(datiso).size());
    fortio::print("DECODE_DATISO *** ABORTED ! ERROR ON ISO DATE, NO Z    ***");
    fortio::stop(decode_stop);
  }
  int f[6];
  if (nz == 10) {
    if (!read_date_fields(datiso, 3, f)) {
      fortio::io_error("decode_datiso: the date \"" + std::string(datiso) + "\" is not of the form YYYY-MM-DDZ");
    }
    iyear = f[0], imon = f[1], iday = f[2];
    ih = im = is = ims = imc = 0;
    return;
  }
  if (datiso.find('T') != 10 || nz < 19) {
    fortio::print("*** error in decode_datiso");
    fortio::print("***/ BAD DATE FORMAT: ", datiso);
    fortio::print("DECODE_DATISO *** ABORTED ! ERROR ON ISO DATE FORMAT   ***");
    fortio::stop(decode_stop);
  }
  if (!read_date_fields(datiso, 6, f)) stop_bad_format(datiso);
  int frac[6] = {0, 0, 0, 0, 0, 0};
  if (nz > 19) {
    // "ss.fff..." up to the Z: the fraction is read digit by digit from its
    // columns (a real would lose milliseconds); digits past the microseconds
    // are truncated, trailing blanks before the Z are allowed.
    if (datiso[19] != '.') {
      fortio::print(decode_bad_format);
      fortio::stop(decode_stop);
    }
    std::size_t i = 20;
    for (int n = 0; i < nz && datiso[i] != ' '; ++i, ++n) {
      if (!is_digit(datiso[i])) {
        fortio::print(decode_bad_format);
        fortio::stop(decode_stop);
      }
      if (n < 6) frac[n] = datiso[i] - '0';
    }
    for (; i < nz; ++i) {
      if (datiso[i] != ' ') {
        fortio::print(decode_bad_format);
        fortio::stop(decode_stop);
      }
    }
  }
  // A signed seconds field ("-5.25") carries its sign into the fraction, as
  // truncation toward zero of the whole value would.
  const int sign = datiso.substr(17, 2).find('-') == std::string_view::npos ? 1 : -1;
  iyear = f[0], imon = f[1], iday = f[2], ih = f[3], im = f[4], is = f[5];
  ims = sign * (frac[0] * 100 + frac[1] * 10 + frac[2]);
  imc = sign * (frac[3] * 100 + frac[4] * 10 + frac[5]);
}

void check_datiso(std::string_view datiso) {
  int iyear, imon, iday, ih, im, is, ims, imc;
  decode_datiso(datiso, iyear, imon, iday, ih, im, is, ims, imc);
  // The X's stand under the offending field; the last failing field wins.
  std::string_view marker = "good";
  if (iyear > 5000) marker = "XXXX";
  if (imon > 12) marker = "    -XX";
  if (iday > 31) marker = "    -  -XX";
  if (ih > 24) marker = "    -  -  TXX";
  if (im > 60) marker = "    -  -  T  :XX";
  if (is > 60) marker = "    -  -  T  :  :XX";
  if (ims > 999) marker = "    -  -  T  :  :  .XXX";
  if (imc > 999) marker = "    -  -  T  :  :  .   XXX";
  if (marker == "good") return;

  std::string line(datiso_us_length, ' ');
  line.replace(0, marker.size(), marker);
  const std::string stars(datiso_us_length, '*');
  fortio::put_line(stars);
  fortio::put_line(datiso);
  fortio::put_line(line);
  fortio::put_line(stars);
  fortio::print("check_datiso    *** ABORTED ! iso date not correct ***");
  fortio::stop("lib_time.o/check_datiso          : *** ERROR !! Program aborted !");
}

void clean_datiso(std::string_view datiso, std::span<char> datpat) {
  // Positions first: datpat may be the same buffer as datiso.
  const std::size_t nt = datiso.find('T');
  const std::size_t nz = datiso.find('Z');
  const std::size_t n = std::min(datiso.size(), datpat.size());
  // An empty view or span may hold a null pointer, which memmove and memset
  // must not see even for zero bytes.
  if (n > 0) std::memmove(datpat.data(), datiso.data(), n);
  if (datpat.size() > n) std::memset(datpat.data() + n, ' ', datpat.size() - n);
  if (nt == std::string_view::npos) {
    fortio::print("clean_datiso: pas de champ \"T\" dans datiso");
    return;
  }
  if (nz == std::string_view::npos) {
    fortio::print("clean_datiso: pas de champ \"Z\" dans datiso");
    return;
  }
  // A datpat shorter than datiso has no room for a T or Z beyond its end.
  if (nt < datpat.size()) datpat[nt] = ' ';
  if (nz < datpat.size()) datpat[nz] = ' ';
}

void encode_datpat(int iyear, int imon, int iday, int ih, int im, int is, int ims, int imus,
                   std::span<char> datpat) {
  char work[datiso_us_length];
  encode_datiso(iyear, imon, iday, ih, im, is, ims, imus, work);
  clean_datiso(std::string_view(work, sizeof work), datpat);
}

namespace {

struct clock_reading {
  std::tm fields;
  int ms;
};

clock_reading read_clock(bool utc) {
  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  clock_reading r{};
  if (utc) {
    gmtime_r(&ts.tv_sec, &r.fields);
  } else {
    localtime_r(&ts.tv_sec, &r.fields);
  }
  r.ms = static_cast<int>(ts.tv_nsec / 1000000);
  return r;
}

}  // namespace

void gdatime(int& iyear, int& imon, int& iday, int& ih, int& im, int& is, int& ims) {
  const clock_reading c = read_clock(false);
  iyear = c.fields.tm_year + 1900;
  imon = c.fields.tm_mon + 1;
  iday = c.fields.tm_mday;
  ih = c.fields.tm_hour;
  im = c.fields.tm_min;
  is = c.fields.tm_sec;
  ims = c.ms;
}

void gdatiso(std::span<char> datiso) {
  if (datiso.size() < datiso_ms_length) {
    fortio::print("*** error in gdatiso");
    fortio::print("*** ABORTED !");
    fortio::print("gdatiso *** ABORTED ! DATISO < 24 CHARACTERS     ***");
    fortio::stop("lib_time.o/gdatiso               : *** ERROR !! Program aborted !");
  }
  // UTC, so that the closing Z is true.
  const clock_reading c = read_clock(true);
  encode_datiso(c.fields.tm_year + 1900, c.fields.tm_mon + 1, c.fields.tm_mday, c.fields.tm_hour,
                c.fields.tm_min, c.fields.tm_sec, c.ms, -1, datiso);
}

}  // namespace isotime
