// The library's version and its printed banner.
#pragma once

#include <span>

namespace vuraruro {

// Version number (3.3) and version date, "Nov 2021" blank-filled to 14
// characters. verdat: the caller's text, 14 characters or more (a shorter
// text gets the first characters of the date).
void g_orvex_version_number(float& vernum, std::span<char> verdat);

// Writes the banner: the library's name, version and date, and what it holds.
void print_orvex_info();

// Short entry points: same arguments, forwarded unchanged.
void gvernum(float& vernum, std::span<char> verdat);
void plibinf();

}  // namespace vuraruro
