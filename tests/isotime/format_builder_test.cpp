// Format builder: descriptors and runs on the published sample lines, the
// exponent letters of Fortran reals, runs longer than a two-digit count,
// lines longer than the working length, and calls one after another.
#include "isotime/format_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace isotime {
namespace {

// The format of a line, written into a buffer of `length` characters; the
// bytes after it must stay untouched.
std::string format_of(std::string_view line, std::size_t length = 80) {
  std::string buf(length + 4, '#');
  coforstr(line, std::span<char>(buf.data(), length));
  EXPECT_EQ(buf.substr(length), "####") << line;
  buf.resize(length);
  const auto last = buf.find_last_not_of(' ');
  return last == std::string::npos ? std::string{} : buf.substr(0, last + 1);
}

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(Coforstr, SampleLines) {
  struct Case {
    const char* line;
    const char* format;
  };
  const Case cases[] = {
      {"2001 09 24 10.5 -3.2E+01", "(1I4,2I2,1F4.1,1E8.1)"},
      {"1 22 333", "(1I1,1I2,1I3)"},
      {"1.5 2.25 3.125", "(1F3.1,1F4.2,1F5.3)"},
      {"7 8 9", "(3I1)"},
      {"   12    -3   ", "(2I2)"},
      {"", "()"},
      {"      ", "()"},
      {"2.5e3", "(1E5.1)"},
      {"4E2", "(1E3.0)"},
      // Every exponent letter of a Fortran real makes an E field.
      {"1e5", "(1E3.0)"},
      {"1.5D+02 2.0d0", "(1E7.1,1E5.1)"},
      {"1 1 2.5 2.5 1", "(2I1,2F3.1,1I1)"},
      {"-0.125E-03 12345678901", "(1E10.3,1I11)"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_of(c.line), c.format) << c.line;
}

TEST(Coforstr, CallsInARowUseOnlyTheirOwnFields) {
  EXPECT_EQ(format_of("1 2 3"), "(3I1)");
  EXPECT_EQ(format_of("4 5"), "(2I1)");
  EXPECT_EQ(format_of("1.5 2.5 3.5 4.5"), "(4F3.1)");
  EXPECT_EQ(format_of("6.5"), "(1F3.1)");
}

TEST(Coforstr, LongRunsAreSplitAt99) {
  EXPECT_EQ(format_of(repeat("1 ", 120)), "(99I1,21I1)");
  EXPECT_EQ(format_of(repeat("7 ", 99)), "(99I1)");
  EXPECT_EQ(format_of(repeat("1.5 ", 50) + repeat("12 ", 10)), "(50F3.1,10I2)");
}

TEST(Coforstr, LineIsCutAt255Characters) {
  // 127 one-digit fields fill 254 columns; column 255 holds the first digit
  // of "22", and the rest of the line is not looked at.
  EXPECT_EQ(format_of(repeat("1 ", 127) + "22 333"), "(99I1,29I1)");
}

TEST(Coforstr, FormatIsCutToTheCallersLength) {
  EXPECT_EQ(format_of("2001 09 24 10.5 -3.2E+01", 8), "(1I4,2I2");
  EXPECT_EQ(format_of("7 8 9", 5), "(3I1)");
  EXPECT_EQ(format_of("7 8 9", 4), "(3I1");
}

TEST(Coforstr, TokenOfHundredCharactersHasNoDescriptor) {
  // No one- or two-digit width fits it: its entry stays blank and its run is
  // written as a bare count.
  EXPECT_EQ(format_of(std::string(100, '9') + " 5"), "(1,1I1)");
  EXPECT_EQ(format_of(std::string(99, '9')), "(1I99)");
}

}  // namespace
}  // namespace isotime
