// Equinoxes and solstices of a year, to the 10-minute step of a scan of the
// sun's declination through March, June, September and December.
//
// Each call computes the sun's declination 144 times for every day of the
// four months, each bit for bit as the time set-up (time_param.h) does; in a
// year from 2025 on each of them is a full set-up with its warning.
// Afterwards the frame state holds 31 December, 23:50 UT of the year.
#pragma once

#include <span>

namespace vuraruro {

// iyear: 1901 to 2099 (outside, the sun-position routine stops the program).
// id_sso, id_wso, id_seq, id_feq: day of the month of the summer solstice
//   (June), winter solstice (December), spring equinox (March) and autumn
//   equinox (September); 0 when the month's test never held.
// ct_sso, ct_wso, ct_seq, ct_feq: UT time of those samples, "hh:mm", or "?"
//   and four blanks. The value fills the first 5 characters of each text and
//   the rest is blank-filled; a text shorter than 5 receives only its length.
// An equinox is the first 10-minute sample with the declination positive
// (March) or the last one before it turns negative (September); a solstice is
// the first sample reaching the month's largest (June) or smallest
// (December) declination.
void cp_seasons(int iyear, int& id_sso, int& id_wso, int& id_seq, int& id_feq,
                std::span<char> ct_sso, std::span<char> ct_wso, std::span<char> ct_seq,
                std::span<char> ct_feq);

}  // namespace vuraruro
