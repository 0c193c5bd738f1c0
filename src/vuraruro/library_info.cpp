/*
 * Supplies the library's version number and date and prints its banner. g_orvex_version_number
 * sets the number and copies the date text into the caller's buffer, cut or blank-filled by
 * copy_fixed_text. print_orvex_info reads both back through that same entry, then writes the head,
 * version line and description lines through fortio::put_line. gvernum and plibinf forward
 * unchanged.
 */
#include "vuraruro/library_info.h"

#include <array>
#include <string>
#include <string_view>

#include "fortio/fortio.h"
#include "vuraruro/fixed_text.h"

namespace vuraruro {
namespace {

constexpr float version_number = 3.3f;
// Fourteen characters match the buffer in print_orvex_info, so that copy neither cuts nor pads.
constexpr std::string_view version_date = "Nov 2021      ";  // 14 characters

// What the library holds, after the fixed head of the banner.
constexpr std::array<std::string_view, 15> description = {
    "",
    "    Geophysical frames and time for magnetospheric work.",
    "    One set-up per UT instant (cp_time_param, or cp_time_param2/3",
    "    from a day number and a decimal hour) computes the sun and",
    "    dipole directions; every frame transformation then reads them.",
    "",
    "    Frames : GEI, GEO, MAG, SM, GSM, GSE, GSEQ; station frames VDH",
    "             and DM; spacecraft frames SR, SR2, MFA; boundary TPN.",
    "    Time   : leap years, day of year, day numbers from 1950 and",
    "             2000, weekdays, weeks, time of day, month and day names.",
    "    Also   : sunrise and sunset, seasons, Euler angles, console",
    "             readers, 3x3 matrices and minimum-variance analysis,",
    "             and the short name of every older routine.",
    "",
    "*****************************************************",
};

}  // namespace

void g_orvex_version_number(float& vernum, std::span<char> verdat) {
  vernum = version_number;
  detail::copy_fixed_text(version_date, verdat);
}

void print_orvex_info() {
  float vernum = 0.0f;
  std::array<char, 14> verdat{};
  g_orvex_version_number(vernum, verdat);
  fortio::put_line(" ");
  fortio::put_line(std::string(53, '*'));
  fortio::put_line(" ");
  fortio::put_line("    Coordinates Transformation Library  VURARURO");
  fortio::put_line(" ");
  std::string version("        Revised Version ");
  // F4.1 prints 3.3 as " 3.3", right-aligned in four columns.
  fortio::put_f(version, vernum, 4, 1);
  version += " - ";
  version.append(verdat.data(), verdat.size());
  fortio::put_line(version);
  fortio::put_line(" ");
  fortio::put_line("               ___________________");
  // Empty entries are written as a single blank, the same as the banner's other blank lines.
  for (std::string_view line : description) fortio::put_line(line.empty() ? " " : line);
}

void gvernum(float& vernum, std::span<char> verdat) { g_orvex_version_number(vernum, verdat); }
void plibinf() { print_orvex_info(); }

}  // namespace vuraruro
