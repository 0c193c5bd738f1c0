// Copying a text into a caller's fixed-length text variable, the library's
// rule for every text output: cut when the variable is shorter, fill with
// blanks when it is longer, never write past its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace vuraruro::detail {

// A cut never splits a UTF-8 character: its leading bytes are blanked rather
// than left as a broken sequence.
inline void copy_fixed_text(std::string_view text, std::span<char> out) {
  std::size_t n = std::min(text.size(), out.size());
  if (n < text.size()) {
    // Back off over continuation bytes (10xxxxxx) to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::copy_n(text.begin(), n, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), ' ');
}

}  // namespace vuraruro::detail
