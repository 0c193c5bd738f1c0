// Free-format lines: the list-directed output of the system's messages.
//
// A line begins with one blank, then its items in order:
//  - a text item is written unchanged;
//  - an integer is written as its shortest decimal form ("-12");
//  - a real (float or double) is written as the shortest decimal form that
//    reads back to the same value, in plain notation when its decimal
//    exponent lies in -5..6 ("33.7", "0.001", "-280.46") and in exponent
//    notation otherwise ("1e+30", "1.5e-07"); a float keeps float digits.
// A number is separated from each neighbour by one blank, unless the
// neighbouring text already has a blank on that side (so "iyear= " 1899
// gives " iyear= 1899" and "only" 28 "days" gives " only 28 days").
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "fortio/output.h"
#include "fortio/single_precision.h"

namespace fortio {

namespace detail {
void append_integer(std::string& out, long long v);
void append_real(std::string& out, float v);
void append_real(std::string& out, double v);
void append_text(std::string& out, std::string_view s, bool& last_was_number);
void append_number_sep(std::string& out, bool& last_was_number);

template <class T>
void append_item(std::string& out, bool& last_was_number, const T& item) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    static_assert(!std::is_same_v<U, bool>, "write bool as text");
  } else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, char>) {
    append_number_sep(out, last_was_number);
    append_integer(out, static_cast<long long>(item));
  } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
    append_number_sep(out, last_was_number);
    append_real(out, item);
  } else if constexpr (std::is_same_v<U, char>) {
    append_text(out, std::string_view(&item, 1), last_was_number);
  } else {
    append_text(out, std::string_view(item), last_was_number);
  }
}
}  // namespace detail

// The free-format line of the items, without the line feed.
template <class... Items>
std::string free_line(const Items&... items) {
  std::string out(1, ' ');
  bool last_was_number = false;
  (detail::append_item(out, last_was_number, items), ...);
  return out;
}

// Writes a free-format line and a line feed to the output sink.
template <class... Items>
void print(const Items&... items) {
  std::string line = free_line(items...);
  line += '\n';
  write_out(line);
}

}  // namespace fortio
