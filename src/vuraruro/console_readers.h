// Console readers for interactive tools: a time, a date, a frame name and a
// position, each asked with a prompt, echoed, checked, and asked again until
// the answer is acceptable.
//
// Answers are read in free format: values separated by blanks, commas or
// tabs, taken from as many lines as the read needs; what is left on the last
// line is dropped. An end of input, a read error or a value that cannot be
// read as the number asked for ends the program with a message naming the
// reader and the console input, and a non-zero exit status (fortio::io_error):
// a reader never loops on an input that has nothing more to give.
#pragma once

#include <cstdio>
#include <span>

namespace vuraruro {

// Source of the answers: standard input unless another open file is set
// (a script, a test). nullptr sets standard input back. Returns the previous
// source, nullptr for standard input. Per thread, like the frame state.
std::FILE* set_console_input(std::FILE* in);

// Hour 0..23, minute 0..59, second 0..59.
void r_time(int& ih, int& im, int& is);

// Year from 1900, month 1..12, day 1..length of the month.
void r_date(int& iyear, int& imonth, int& iday);

// Frame code, lower case: gei, geo, mag, sma, gsm, gse or gsq. csys: the
// caller's text, at least 3 characters, blank-filled after the code.
void r_coordinate_system(std::span<char> csys);

// A position, Earth radii, given as Cartesian x, y, z (cs = "c") or as
// radius, colatitude and longitude in degrees (cs = "s"); both ways the
// Cartesian x, y, z are returned. cs: the caller's text, at least 1
// character, blank-filled after the letter.
void r_coordinate_values(float& x, float& y, float& z, std::span<char> cs);

// Short entry points: same arguments, forwarded unchanged.
void retime(int& ih, int& im, int& is);
void redate(int& iyear, int& imonth, int& iday);
void recsys(std::span<char> csys);
void recoor(float& x, float& y, float& z, std::span<char> cs);

}  // namespace vuraruro
