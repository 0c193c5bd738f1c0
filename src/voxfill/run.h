// The operator dialogue: the two option questions, then measurement file
// names one per line, answered on standard input.
#pragma once

#include <array>
#include <cstdio>
#include <string_view>

namespace voxfill {

// First three characters of an answer line, blank-filled.
std::array<char, 3> answer_text(std::string_view line);

// An option is on when its answer starts with "Yes" or "yes", or is a lone
// "y" (blank-filled).
bool answer_is_yes(const std::array<char, 3>& text);

// The whole run of the operator dialogue, reading the answers and file names
// from `in`.
// Never returns: the run ends with its termination stop or an error.
[[noreturn]] void run(std::FILE* in);

}  // namespace voxfill
