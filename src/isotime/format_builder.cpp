#include "isotime/format_builder.h"

#include <algorithm>
#include <cstring>

namespace isotime {

namespace {

constexpr coforstr_state blank_coforstr_state() {
  coforstr_state s{};
  for (auto& d : s.descriptors) d.fill(' ');
  return s;
}

using descriptor = std::array<char, 10>;

// A count or width of 1 to 99 in one or two digits; returns the end.
char* put_count(char* p, int n) {
  if (n >= 10) *p++ = static_cast<char>('0' + n / 10);
  *p++ = static_cast<char>('0' + n % 10);
  return p;
}

// The descriptor of one token (no blanks inside).
descriptor describe(std::string_view token) {
  descriptor d;
  d.fill(' ');
  const int w = static_cast<int>(token.size());
  const std::size_t point = token.find('.');
  // Fortran reals carry their exponent after E, e, D or d alike.
  const std::size_t exponent = token.find_first_of("EeDd");
  const char type = exponent != std::string_view::npos ? 'E' : (point != std::string_view::npos ? 'F' : 'I');
  if (w > 99) return d;  // no one- or two-digit width: left blank
  char* p = d.data();
  *p++ = type;
  p = put_count(p, w);
  if (type == 'I') return d;
  int decimals = 0;
  if (type == 'F') {
    decimals = w - 1 - static_cast<int>(point);
  } else if (point != std::string_view::npos) {
    decimals = std::max(0, static_cast<int>(exponent) - 1 - static_cast<int>(point));
  }
  *p++ = '.';
  put_count(p, decimals);
  return d;
}

std::string_view descriptor_text(const descriptor& d) {
  const std::string_view s(d.data(), d.size());
  return s.substr(0, s.find_last_not_of(' ') + 1);  // npos + 1 == 0: a blank entry
}

// Longest run written with one count (two digits).
constexpr int max_run = 99;

}  // namespace

constinit thread_local coforstr_state coforstr_table = blank_coforstr_state();

void coforstr(std::string_view str, std::span<char> format) {
  const std::string_view line = str.substr(0, std::min<std::size_t>(str.size(), coforstr_line_length));
  auto& table = coforstr_table.descriptors;
  int k = 0;
  std::size_t pos = 0;
  for (;;) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    table[static_cast<std::size_t>(k++)] = describe(line.substr(pos, end - pos));
    pos = end;
  }

  // At most 128 tokens in 255 characters; each run needs at most
  // 2 (count) + 7 (descriptor) + 1 (comma) characters.
  char out[2 + 128 * 10];
  char* p = out;
  *p++ = '(';
  for (int i = 0; i < k;) {
    int j = i + 1;
    while (j < k && j - i < max_run && table[static_cast<std::size_t>(j)] == table[static_cast<std::size_t>(i)]) ++j;
    if (i > 0) *p++ = ',';
    p = put_count(p, j - i);
    const std::string_view text = descriptor_text(table[static_cast<std::size_t>(i)]);
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    i = j;
  }
  *p++ = ')';
  const std::size_t n = std::min(static_cast<std::size_t>(p - out), format.size());
  std::memcpy(format.data(), out, n);
  std::fill(format.begin() + static_cast<std::ptrdiff_t>(n), format.end(), ' ');
}

}  // namespace isotime
