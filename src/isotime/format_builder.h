// Fixed-column read/write format from a sample line of blank-separated
// numbers: "2001 09 24 10.5 -3.2E+01" gives "(1I4,2I2,1F4.1,1E8.1)".
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace isotime {

// Longest line looked at, characters; the rest of a longer line is ignored.
inline constexpr int coforstr_line_length = 255;

// Field descriptors of the last line (I4, F6.2, E12.5, blank-padded), one per
// token from entry 0 on; entries past the last line's tokens keep what an
// earlier, longer line left. Blank at start, kept for the whole run.
struct coforstr_state {
  std::array<std::array<char, 10>, coforstr_line_length> descriptors;
};

extern constinit thread_local coforstr_state coforstr_table;

// Writes into `format` (blank-filled, cut to its length) the format of the
// line `str`: one descriptor per token (I for an integer, F for a number with
// a point, E for one with an exponent letter E, e, D or d), its width the
// token's length; runs of equal descriptors are written with their count
// (at most 99 per run: a longer run is split).
void coforstr(std::string_view str, std::span<char> format);

}  // namespace isotime
