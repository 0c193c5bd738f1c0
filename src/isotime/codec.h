// ISO-8601 date strings of fixed layout, UTC:
//   YYYY-MM-DDThh:mm:ss.mmmZ      24 characters (millisecond form)
//   YYYY-MM-DDThh:mm:ss.mmmuuuZ   27 characters (microsecond form)
//   YYYY-MM-DDThh:mm:ssZ          20 characters (decoding only)
//   YYYY-MM-DDZ                   11 characters (decoding only)
// A string is a caller-owned fixed-length text: an input is a string_view
// whose size is its declared length (trailing blanks included), an output a
// span whose size is the caller's real length. Nothing is written past it;
// what follows the written layout is blank-filled.
// A malformed string stops the program with a fixed message (fortio::stop).
#pragma once

#include <span>
#include <string_view>

namespace isotime {

// Length of the millisecond and microsecond forms, characters.
inline constexpr int datiso_ms_length = 24;
inline constexpr int datiso_us_length = 27;

// Writes the date into datiso: the 27-character form when imc >= 0 (datiso
// must then hold 27 characters), else the 24-character form (datiso must hold
// 24). A field that does not fit its zero-padded width (too large, or
// negative) is written as that many asterisks.
void encode_datiso(int iyear,   // year
                   int imon,    // month, 1-12
                   int iday,    // day of month, 1-31
                   int ih,      // hour, 0-23
                   int im,      // minute, 0-59
                   int is,      // second, 0-59
                   int ims,     // milliseconds, 0-999
                   int imc,     // microseconds, 0-999; negative: no microseconds
                   std::span<char> datiso);

// Reads the eight fields of a string of the 11-, 20-, 24- or 27-character
// form (the separators are not checked). Fields a form does not carry are 0.
// The second, millisecond and microsecond digits are read exactly from their
// columns, so every 24- and 27-character string comes back unchanged through
// encode_datiso.
void decode_datiso(std::string_view datiso, int& iyear, int& imon, int& iday, int& ih, int& im, int& is,
                   int& ims, int& imc);

// Returns only if the decoded fields are within their upper bounds (year 5000,
// month 12, day 31, hour 24, minute 60, second 60, 999 ms and us); otherwise
// prints the string with X's under the last offending field and stops. Lower
// bounds are not tested (a month of 0 passes).
void check_datiso(std::string_view datiso);

// Copies datiso into datpat (cut or blank-padded to datpat's length) with the
// 'T' and the 'Z' replaced by blanks. A string without them is copied as it
// stands, after a notice line.
void clean_datiso(std::string_view datiso, std::span<char> datpat);

// The date as "2001-09-24 10:45:50.123456 " (or "...50.123    " when
// imus < 0), cut or blank-padded to datpat's length.
void encode_datpat(int iyear, int imon, int iday, int ih, int im, int is, int ims,
                   int imus,  // microseconds; negative: none
                   std::span<char> datpat);

// Current date and time of the system clock, local time, to the millisecond.
void gdatime(int& iyear, int& imon, int& iday, int& ih, int& im, int& is, int& ims);

// Current date and time of the system clock, UTC, as the 24-character form
// (datiso must hold 24 characters; the rest is blank-filled).
void gdatiso(std::span<char> datiso);

}  // namespace isotime
