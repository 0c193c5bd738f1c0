// Sunrise, sunset and meridian transit of the sun at a ground station for one
// UT day, by a 10-second scan of the sun's local vertical component, with the
// minute-by-minute elevation and azimuth of the sun left in the record sunvdh.
//
// Each call computes the sun's position about 8,700 times, each bit for bit
// as the time set-up (time_param.h) does; in a year outside 1901-2024 each of
// them is a full set-up with its warning. Afterwards the frame state holds
// the last instant computed, not one of the caller's.
#pragma once

#include <array>
#include <span>

namespace vuraruro {

// Entries of the minute table: minutes 0 to 1439 of the day and 00:00 of the
// next day.
inline constexpr int sunvdh_entries = 1441;

// Minute table of the last cp_sunrise_sunset call; index k holds minute k of
// the day (k = 1440: 00:00 of the next day), at second 0.
struct sunvdh_rec {
  std::array<float, sunvdh_entries> suntim;  // minute of the day, as a real
  std::array<float, sunvdh_entries> sunele;  // sun's elevation, deg, with the table correction of icor
  std::array<float, sunvdh_entries> sunazi;  // sun's azimuth, deg: north 0, east 90, south 180, west -90
};

extern constinit thread_local sunvdh_rec sunvdh;

// Sunrise, sunset and transit of the sun on one UT day at one station.
//
// iyear, imon, iday: UT date, 1950 to 2099 (the day before must be 1950 or
//   later). Taken by value: the caller's date is never changed.
// rlat, rlon: station geographic latitude and east longitude, rad.
// tmer, tris, tset: UT time of day of the transit, rise and set, "hh:mm:ss",
//   or "night", "no SR", "no SS"; durd: day length " h:mm:ss" / "hh:mm:ss",
//   "24:00:00" in a polar day, "00:00:00" in a polar night. Each text must be
//   at least 8 characters (else a stop); the rest of it is blank-filled.
// elemer, azimer: sun's elevation and azimuth at the transit, deg (999 when
//   there is none); eleris, aziris and eleset, aziset: the same at the rise and
//   at the set, geometric elevation.
// icor: horizon correction of the sun's height: 0 or less none, 1 0.61 deg,
//   2 (or 4 and more) 0.8333333 deg, 3 0.8333333 deg with refraction in the
//   elevations of the table and of the transit.
//
// A rise or set is the first 10-second sample after the sign change of the
// corrected vertical component; a meridian crossing, the first after the
// sign change of the geometric east component (with the sun above -1 deg of
// the corrected horizon), so that a sun passing within the correction of
// the zenith still crosses the meridian once. A day whose rise or set lies beyond 00:00:30 of
// the next day (the event drifts across midnight UT) gets that event from a
// continued scan of up to one hour: its text is the time of day on the next
// day and its angles are those of that instant. A polar day is reported only
// when the sun stays above the corrected horizon through the whole scan. When
// the other event is still missing an hour past the day, durd is the sunlit
// part of the day: from the rise to 24:00, or from 00:00 to the set.
void cp_sunrise_sunset(int iyear, int imon, int iday, float rlat, float rlon,
                       std::span<char> tmer, std::span<char> tris, std::span<char> tset,
                       std::span<char> durd, float& elemer, float& azimer, float& eleris,
                       float& aziris, float& eleset, float& aziset, int icor);

// Short entry point: same arguments, forwarded unchanged.
void csunset(int iyear, int imon, int iday, float rlat, float rlon, std::span<char> tmer,
             std::span<char> tris, std::span<char> tset, std::span<char> durd, float& elemer,
             float& azimer, float& eleris, float& aziris, float& eleset, float& aziset,
             int icor);

}  // namespace vuraruro
