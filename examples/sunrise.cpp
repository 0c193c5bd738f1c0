// Sunrise, sunset, transit and day length of a ground station for one UT
// date, and the sun's elevation every three hours from the minute table.
//
//   build: cmake --build <dir> --target example_sunrise
//   run:   example_sunrise [year month day latitude longitude [icor]]
//          latitude and longitude in degrees, north and east positive;
//          icor 2 (the default) counts the rise when the sun's centre is
//          50' below the horizon, as almanacs do; 0 for the geometric rise.
//          Without arguments: Paris, 21 June 2024.
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "fortio/fortio.h"
#include "vuraruro/sunrise.h"

namespace {

template <class T>
T number(const char* text, std::string_view what) {
  T value{};
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    fortio::io_error("example_sunrise: " + std::string(what) + " is not a number: " + std::string(s));
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int iyear = 2024, imon = 6, iday = 21, icor = 2;
  float lat_deg = 48.85f, lon_deg = 2.35f;
  if (argc >= 6) {
    iyear = number<int>(argv[1], "year");
    imon = number<int>(argv[2], "month");
    iday = number<int>(argv[3], "day");
    lat_deg = number<float>(argv[4], "latitude");
    lon_deg = number<float>(argv[5], "longitude");
    if (argc >= 7) icor = number<int>(argv[6], "icor");
  } else if (argc != 1) {
    fortio::io_error("usage: example_sunrise [year month day latitude longitude [icor]]");
  }

  constexpr float rad_per_deg = 0.017453292f;
  // Texts of 8 characters: "hh:mm:ss", or "no SR" / "no SS" / "night".
  std::array<char, 8> tmer, tris, tset, durd;
  float elemer, azimer, eleris, aziris, eleset, aziset;
  vuraruro::cp_sunrise_sunset(iyear, imon, iday, lat_deg * rad_per_deg, lon_deg * rad_per_deg,
                              tmer, tris, tset, durd, elemer, azimer, eleris, aziris, eleset,
                              aziset, icor);
  const auto text = [](const std::array<char, 8>& t) { return std::string_view(t.data(), t.size()); };

  fortio::print("station, deg N, deg E:", lat_deg, lon_deg, " date:", iyear, imon, iday);
  fortio::print("sunrise  (UT): ", text(tris), " azimuth, deg:", aziris);
  fortio::print("transit  (UT): ", text(tmer), " elevation, deg:", elemer);
  fortio::print("sunset   (UT): ", text(tset), " azimuth, deg:", aziset);
  fortio::print("day length   : ", text(durd));

  // The minute table of the same call: minute k of the day at index k.
  for (int k = 0; k <= 1440; k += 180) {
    fortio::print("minute", k, " elevation, deg:", vuraruro::sunvdh.sunele[k],
                  " azimuth, deg:", vuraruro::sunvdh.sunazi[k]);
  }
  return 0;
}
