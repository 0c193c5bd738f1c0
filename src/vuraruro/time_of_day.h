// Time of day: hours, minutes, seconds and milliseconds against the
// millisecond of the day and the decimal hour; English and French names of
// months and weekdays.
//
// Name outputs are caller texts of any length (a span over the caller's
// variable): the name's field is copied in, cut when the variable is shorter
// and blank-filled when it is longer. The length output is the name's length
// in bytes, whatever the variable's length, so text.first(n) is always the
// whole name. French names are UTF-8 ("Février" is 8 bytes); a cut never
// splits a character.
#pragma once

#include <span>

namespace vuraruro {

// Hour, minute, second, millisecond -> millisecond of the day
// (3600000 ih + 60000 im + 1000 is + ims). No range check.
void cv_dhms_to_msotd(int ih, int im, int is, int ims, int& milday);

// Millisecond of the day -> hour, minute, second, millisecond. Whole days are
// dropped with a warning line (|milday| of 86400000 or more); a negative value
// gives negative parts (-1500 is 0 h 0 min -1 s -500 ms).
void cv_msotd_to_hmsms(int milday, int& ih, int& im, int& is, int& ims);

// Hour, minute, second -> decimal hour, single precision.
void cv_hms_to_dech(int ih, int im, int is, float& houday);

// Decimal hour -> hour, minute, second, rounded to the nearest second. The
// sign and whole days are dropped (-12.5 and 36.5 both give 12:30:00); the
// largest result is 24:00:00, for values a hair below a whole day.
void cv_dech_to_hms(float houday, int& ih, int& im, int& is);

// Month 1..12 -> English or French name and its length; other months stop.
void cp_en_month_name(int imonth, std::span<char> cmonth, int& nchar);
void cp_fr_month_name(int imonth, std::span<char> cmonth, int& nchar);

// Day of the week -> English or French name and its length. Any integer is
// taken modulo 7: 1 and 8 are Monday, 0, 7 and 14 Sunday, -1 Saturday.
void cp_en_day_name(int iday, std::span<char> cday, int& nbcha);
void cp_fr_day_name(int iday, std::span<char> cday, int& nbcha);

// Short entry points: same arguments, forwarded unchanged.
void cmilday(int ih, int im, int is, int ims, int& milday);
void ctimmil(int milday, int& ih, int& im, int& is, int& ims);
void chouday(int ih, int im, int is, float& houday);
void ctimhou(float houday, int& ih, int& im, int& is);
void cusmonn(int imonth, std::span<char> cmonth, int& nchar);
void cfrmonn(int imonth, std::span<char> cmonth, int& nchar);
void cusdayn(int iday, std::span<char> cday, int& nbcha);
void cfrdayn(int iday, std::span<char> cday, int& nbcha);

}  // namespace vuraruro
