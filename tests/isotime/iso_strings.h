// Helpers of the ISO time library's tests: fixed-length string buffers, the
// decoded fields of a string, and a table row for a fatal stop.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "isotime/codec.h"

namespace isotime::test {

struct fields {
  int iyear, imon, iday, ih, im, is, ims, imc;
  bool operator==(const fields&) const = default;
};

inline fields decode(std::string_view s) {
  fields f{};
  decode_datiso(s, f.iyear, f.imon, f.iday, f.ih, f.im, f.is, f.ims, f.imc);
  return f;
}

// Encodes into a buffer of exactly n characters.
inline std::string encode(const fields& f, std::size_t n) {
  std::string buf(n, '?');
  encode_datiso(f.iyear, f.imon, f.iday, f.ih, f.im, f.is, f.ims, f.imc, std::span<char>(buf.data(), n));
  return buf;
}

// One fatal stop: what is called, the stop text, and the whole standard
// output it must write first.
struct fatal_case {
  const char* name;
  void (*call)();
  const char* stop_text;
  const char* stdout_text;
};

inline std::string case_name(const ::testing::TestParamInfo<fatal_case>& info) { return info.param.name; }

}  // namespace isotime::test
