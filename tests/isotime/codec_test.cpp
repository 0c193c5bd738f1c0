// ISO date codec: the published examples, the encoder's table path against
// fortio's Iw.m edit descriptor, exhaustive round trips of the seconds and
// their fraction, every fatal message, and the clock readers against
// std::chrono.
#include "isotime/codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "common/testutil.h"
#include "fortio/fortio.h"
#include "iso_strings.h"

namespace isotime {
namespace {

using test::decode;
using test::encode;
using test::fields;

// An imc of -1 selects the 24-character millisecond form, any other shown value the 27-character
// microsecond form; a longer buffer is filled with blanks, and every field is zero-padded to its
// width, as 999 becomes 0999.
TEST(EncodeDatiso, ExamplesOfBothForms) {
  struct Case {
    fields f;
    std::size_t length;
    const char* expected;
  };
  const Case cases[] = {
      {{2001, 9, 24, 10, 45, 50, 123, -1}, 24, "2001-09-24T10:45:50.123Z"},
      {{2001, 9, 24, 10, 45, 50, 123, 456}, 27, "2001-09-24T10:45:50.123456Z"},
      {{2001, 9, 24, 10, 45, 50, 123, -1}, 27, "2001-09-24T10:45:50.123Z   "},
      {{2001, 9, 24, 10, 45, 50, 123, 456}, 30, "2001-09-24T10:45:50.123456Z   "},
      {{1950, 1, 1, 0, 0, 0, 0, 0}, 27, "1950-01-01T00:00:00.000000Z"},
      {{999, 1, 2, 3, 4, 5, 6, 7}, 27, "0999-01-02T03:04:05.006007Z"},
      // Values that do not fit their width, or negative: asterisks.
      {{10000, 9, 24, 10, 45, 50, 123, -1}, 24, "****-09-24T10:45:50.123Z"},
      {{2001, 9, 24, -1, 45, 50, 123, -1}, 24, "2001-09-24T**:45:50.123Z"},
      {{2001, 100, 24, 10, 45, 50, 1000, 1000}, 27, "2001-**-24T10:45:50.******Z"},
  };
  // encode writes into a buffer of the given length and returns it as a string.
  for (const Case& c : cases) EXPECT_EQ(encode(c.f, c.length), c.expected);
}

TEST(EncodeDatiso, NeverWritesPastTheCallersLength) {
  std::string buf(40, '#');
  // Only 25 of the 40 characters are offered: the 25th gets a blank and the 15 characters after it
  // must keep their '#'.
  encode_datiso(2001, 9, 24, 10, 45, 50, 123, -1, std::span<char>(buf.data(), 25));
  EXPECT_EQ(buf, "2001-09-24T10:45:50.123Z " + std::string(15, '#'));
}

// The plain composition of fortio's Iw.m descriptors that the encoder's table
// path must reproduce.
std::string encode_with_edit_descriptors(const fields& f) {
  // Each field uses Iw.m with w equal to m, so values are zero-padded to the full width; a value
  // that does not fit, or is negative, prints as asterisks, as the examples above show.
  std::string s;
  fortio::put_i(s, f.iyear, 4, 4);
  s += '-';
  fortio::put_i(s, f.imon, 2, 2);
  s += '-';
  fortio::put_i(s, f.iday, 2, 2);
  s += 'T';
  fortio::put_i(s, f.ih, 2, 2);
  s += ':';
  fortio::put_i(s, f.im, 2, 2);
  s += ':';
  fortio::put_i(s, f.is, 2, 2);
  s += '.';
  fortio::put_i(s, f.ims, 3, 3);
  // The milliseconds and microseconds are written side by side with no separator, so this builds
  // only the 27-character microsecond form.
  fortio::put_i(s, f.imc, 3, 3);
  return s + 'Z';
}

TEST(EncodeDatiso, TablePathAgreesWithEditDescriptors) {
  std::mt19937 rng(11);
  // Mostly values near the field widths, some far outside.
  std::uniform_int_distribution<int> small(-20, 120), wide(-2000, 12000), huge(-2147483647, 2147483647);
  for (int n = 0; n < 50000; ++n) {
    auto pick = [&](int w) {
      // Every seventh case draws all eight fields from the full int range; the others stay close
      // to the field widths, where padding and asterisks change.
      const int r = n % 7;
      if (r == 0) return huge(rng);
      return w >= 3 ? wide(rng) : small(rng);
    };
    // std::abs keeps imc from being -1, which would select the millisecond form that the reference
    // never builds.
    const fields f{pick(4), pick(2), pick(2), pick(2), pick(2), pick(2), pick(3), std::abs(pick(3))};
    ASSERT_EQ(encode(f, 27), encode_with_edit_descriptors(f))
        << f.iyear << " " << f.imon << " " << f.iday << " " << f.ih << " " << f.ims << " " << f.imc;
  }
}

// Parts that a form omits decode as 0, and blanks after the Z are ignored.
TEST(DecodeDatiso, EveryAcceptedForm) {
  struct Case {
    const char* text;
    fields expected;
  };
  const Case cases[] = {
      {"2001-09-24Z", {2001, 9, 24, 0, 0, 0, 0, 0}},
      {"2001-09-24Z                ", {2001, 9, 24, 0, 0, 0, 0, 0}},
      {"2001-09-24T10:45:50Z", {2001, 9, 24, 10, 45, 50, 0, 0}},
      {"2001-09-24T10:45:50.123Z", {2001, 9, 24, 10, 45, 50, 123, 0}},
      {"2001-09-24T10:45:50.123456Z", {2001, 9, 24, 10, 45, 50, 123, 456}},
      {"2001-09-24T10:45:50.123Z   ", {2001, 9, 24, 10, 45, 50, 123, 0}},
      // Separators are not checked; a short fraction is padded with zeros.
      {"2001/09/24T10-45-50.5Z", {2001, 9, 24, 10, 45, 50, 500, 0}},
      {"2001-09-24T10:45:50.Z", {2001, 9, 24, 10, 45, 50, 0, 0}},
      // Blanks inside the integer fields read as in any Iw field.
      {"2001- 9-24T 1: 5: 7.25Z", {2001, 9, 24, 1, 5, 7, 250, 0}},
      // Digits past the microseconds are truncated; blanks before the Z allowed.
      {"2001-09-24T10:45:50.1234569Z", {2001, 9, 24, 10, 45, 50, 123, 456}},
      {"2001-09-24T10:45:50.12  Z", {2001, 9, 24, 10, 45, 50, 120, 0}},
      // "50.001" and "50.999" were the classic failures of a real-number read.
      {"2001-09-24T10:45:50.001Z", {2001, 9, 24, 10, 45, 50, 1, 0}},
      {"2001-09-24T10:45:59.999999Z", {2001, 9, 24, 10, 45, 59, 999, 999}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.text;
}

// All 60 000 second and millisecond pairs of one minute on the leap day 2024-02-29 must decode and
// then encode back to the same text.
TEST(DecodeDatiso, EveryMillisecondOfAMinuteRoundTrips) {
  char text[25];
  for (int is = 0; is < 60; ++is) {
    for (int ims = 0; ims < 1000; ++ims) {
      std::snprintf(text, sizeof text, "2024-02-29T23:59:%02d.%03dZ", is, ims);
      const fields expected{2024, 2, 29, 23, 59, is, ims, 0};
      // The view covers 24 characters and leaves out the terminating null written by snprintf.
      const fields got = decode(std::string_view(text, 24));
      ASSERT_EQ(got, expected) << text;
      ASSERT_EQ(encode({got.iyear, got.imon, got.iday, got.ih, got.im, got.is, got.ims, -1}, 24), text);
    }
  }
}

// Days stop at 28 so any drawn month holds the day.
TEST(DecodeDatiso, SampledMicrosecondsRoundTrip) {
  char text[28];
  std::mt19937 rng(27);
  std::uniform_int_distribution<int> year(1950, 3000), month(1, 12), day(1, 28), hour(0, 23), sixty(0, 59),
      thousand(0, 999);
  for (int n = 0; n < 100000; ++n) {
    const fields f{year(rng), month(rng), day(rng), hour(rng), sixty(rng), sixty(rng), thousand(rng), thousand(rng)};
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%03dZ", f.iyear, f.imon, f.iday, f.ih, f.im,
                  f.is, f.ims, f.imc);
    ASSERT_EQ(decode(std::string_view(text, 27)), f) << text;
    ASSERT_EQ(encode(f, 27), text);
  }
}

TEST(CheckDatiso, AcceptsUpperBoundsAndMissingLowerBounds) {
  // Hour 24, minute 60, second 60 and a month or day of 0 are within the
  // documented bounds; the call must return.
  for (const char* s : {"2001-09-24T10:45:50.123Z", "5000-12-31T24:60:60.999999Z", "2001-00-00T00:00:00.000Z",
                        "2001-09-24Z"}) {
    // check_datiso only reports by stopping the program, so reaching the next line is the whole
    // check.
    check_datiso(s);
    SUCCEED() << s;
  }
}

// The line of asterisks that check_datiso prints above and below the string and its marker line.
#define STARS "***************************\n"

// check_datiso prints the string and, under it, XX beneath the failing field with the separators
// of the fields before it. With the year, month and minute all out of range, only the minute is
// marked. The decoder reports its length check as 25 and 23 for a string with no Z.
const test::fatal_case fatal_cases[] = {
    {"encode_below_24", [] { char b[23]; encode_datiso(2001, 9, 24, 10, 45, 50, 123, -1, b); },
     "lib_time.o/encode_datisos        : *** ERROR !! Program aborted !",
     " *** error in encode_datiso\n"
     " *** ABORTED !\n"
     " ENCODE_DATISO *** ABORTED ! DATISO < 24 CHARACTERS     ***\n"},
    {"encode_microseconds_below_27", [] { char b[26]; encode_datiso(2001, 9, 24, 10, 45, 50, 123, 456, b); },
     "lib_time.o/encode_datisos        : *** ERROR !! Program aborted !",
     " *** ABORTED !\n"
     " ENCODE_DATISO *** ABORTED ! DATISO < 27 CHARACTERS     ***\n"},
    {"decode_no_z", [] { (void)decode("2001-09-24T10:45:50.123  "); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " *** error in decode_datiso\n"
     " ***/ BAD DATE FORMAT: 2001-09-24T10:45:50.123  \n"
     " ***/ len= 25 23\n"
     " DECODE_DATISO *** ABORTED ! ERROR ON ISO DATE, NO Z    ***\n"},
    {"decode_no_t_at_11", [] { (void)decode("2001-09-24 10:45:50Z"); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " *** error in decode_datiso\n"
     " ***/ BAD DATE FORMAT: 2001-09-24 10:45:50Z\n"
     " DECODE_DATISO *** ABORTED ! ERROR ON ISO DATE FORMAT   ***\n"},
    {"decode_z_too_early", [] { (void)decode("2001-09-24T10:45Z"); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " *** error in decode_datiso\n"
     " ***/ BAD DATE FORMAT: 2001-09-24T10:45Z\n"
     " DECODE_DATISO *** ABORTED ! ERROR ON ISO DATE FORMAT   ***\n"},
    {"decode_letter_in_month", [] { (void)decode("2001-0a-24T10:45:50.123Z   "); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " lib_time.o/decode_datiso : datiso=2001-0a-24T10:45:50.123Z\n"
     " DECODE_DATISO *** ABORTED ! Input data have a bad format ***\n"},
    {"decode_letter_in_second", [] { (void)decode("2001-09-24T10:45:5x.123Z"); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " lib_time.o/decode_datiso : datiso=2001-09-24T10:45:5x.123Z\n"
     " DECODE_DATISO *** ABORTED ! Input data have a bad format ***\n"},
    {"decode_letter_in_fraction", [] { (void)decode("2001-09-24T10:45:50.1x3Z"); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " DECODE_DATISO *** ABORTED ! Input data have a bad format ***\n"},
    {"decode_exponent_in_fraction", [] { (void)decode("2001-09-24T10:45:50.1E1Z"); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " DECODE_DATISO *** ABORTED ! Input data have a bad format ***\n"},
    {"decode_fraction_without_point", [] { (void)decode("2001-09-24T10:45:50,123Z"); },
     "lib_time.o/decode_datiso         : *** ERROR !! Program aborted !",
     " DECODE_DATISO *** ABORTED ! Input data have a bad format ***\n"},
    {"check_year", [] { check_datiso("5001-09-24T10:45:50.123Z"); },
     "lib_time.o/check_datiso          : *** ERROR !! Program aborted !",
     STARS "5001-09-24T10:45:50.123Z\nXXXX                       \n" STARS
     " check_datiso    *** ABORTED ! iso date not correct ***\n"},
    {"check_month", [] { check_datiso("2001-13-24T10:45:50.123Z"); },
     "lib_time.o/check_datiso          : *** ERROR !! Program aborted !",
     STARS "2001-13-24T10:45:50.123Z\n    -XX                    \n" STARS
     " check_datiso    *** ABORTED ! iso date not correct ***\n"},
    {"check_day", [] { check_datiso("2001-09-32Z"); },
     "lib_time.o/check_datiso          : *** ERROR !! Program aborted !",
     STARS "2001-09-32Z\n    -  -XX                 \n" STARS
     " check_datiso    *** ABORTED ! iso date not correct ***\n"},
    {"check_hour", [] { check_datiso("2001-09-24T25:45:50.123456Z"); },
     "lib_time.o/check_datiso          : *** ERROR !! Program aborted !",
     STARS "2001-09-24T25:45:50.123456Z\n    -  -  TXX              \n" STARS
     " check_datiso    *** ABORTED ! iso date not correct ***\n"},
    {"check_minute", [] { check_datiso("2001-09-24T10:61:50Z"); },
     "lib_time.o/check_datiso          : *** ERROR !! Program aborted !",
     STARS "2001-09-24T10:61:50Z\n    -  -  T  :XX           \n" STARS
     " check_datiso    *** ABORTED ! iso date not correct ***\n"},
    {"check_second", [] { check_datiso("2001-09-24T10:45:61.123Z"); },
     "lib_time.o/check_datiso          : *** ERROR !! Program aborted !",
     STARS "2001-09-24T10:45:61.123Z\n    -  -  T  :  :XX        \n" STARS
     " check_datiso    *** ABORTED ! iso date not correct ***\n"},
    {"check_last_failing_field_wins", [] { check_datiso("6000-13-24T10:99:50.123Z"); },
     "lib_time.o/check_datiso          : *** ERROR !! Program aborted !",
     STARS "6000-13-24T10:99:50.123Z\n    -  -  T  :XX           \n" STARS
     " check_datiso    *** ABORTED ! iso date not correct ***\n"},
    {"gdatiso_below_24", [] { char b[23]; gdatiso(b); },
     "lib_time.o/gdatiso               : *** ERROR !! Program aborted !",
     " *** error in gdatiso\n"
     " *** ABORTED !\n"
     " gdatiso *** ABORTED ! DATISO < 24 CHARACTERS     ***\n"},
};

class CodecFatal : public ::testing::TestWithParam<test::fatal_case> {};

TEST_P(CodecFatal, WritesMessagesAndStops) {
  const test::fatal_case& c = GetParam();
  EXPECT_STOP(c.call(), std::string(c.stop_text), std::string(c.stdout_text));
}

// Every stop message is checked by one parameterised test per entry of fatal_cases.
INSTANTIATE_TEST_SUITE_P(AllMessages, CodecFatal, ::testing::ValuesIn(fatal_cases), test::case_name);

TEST(DecodeDatiso, DateOnlyFormWithLettersIsAReadError) {
  // The date-only form with letters in the month exits with code 2 and a read message, not with
  // the stop messages of the table above.
  EXPECT_EXIT((void)decode("2001-SE-24Z"), ::testing::ExitedWithCode(2),
              testutil::literal("decode_datiso: the date \"2001-SE-24Z\" is not of the form YYYY-MM-DDZ"));
}

TEST(CleanDatiso, BlanksTheTAndTheZ) {
  struct Case {
    const char* in;
    std::size_t length;
    const char* expected;
    const char* printed;
  };
  // The T and Z are blanked only when both are present: without a T the Z stays, and without a Z
  // the T stays, with a message printed. A longer output is padded with blanks.
  const Case cases[] = {
      {"2001-09-24T10:45:50.123Z", 24, "2001-09-24 10:45:50.123 ", ""},
      {"2001-09-24T10:45:50.123456Z", 30, "2001-09-24 10:45:50.123456    ", ""},
      // A shorter datpat is cut and never written past its end.
      {"2001-09-24T10:45:50.123Z", 15, "2001-09-24 10:4", ""},
      {"2001-09-24 10:45:50.123Z", 24, "2001-09-24 10:45:50.123Z", " clean_datiso: pas de champ \"T\" dans datiso\n"},
      {"2001-09-24T10:45:50.123 ", 24, "2001-09-24T10:45:50.123 ", " clean_datiso: pas de champ \"Z\" dans datiso\n"},
  };
  for (const Case& c : cases) {
    // Eight '#' after the offered length catch any write past it.
    std::string buf(c.length + 8, '#');
    testing::internal::CaptureStdout();
    clean_datiso(c.in, std::span<char>(buf.data(), c.length));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.in;
    EXPECT_EQ(buf, std::string(c.expected) + std::string(8, '#')) << c.in;
  }
}

TEST(CleanDatiso, EmptyInputOrOutput) {
  // Default-constructed views and spans hold null pointers: nothing may be
  // copied from or into them (the sanitizer build sees a null memmove).
  std::string buf(8, '#');
  testing::internal::CaptureStdout();
  // An empty input prints the missing-T message and fills the whole output with blanks.
  clean_datiso(std::string_view{}, buf);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " clean_datiso: pas de champ \"T\" dans datiso\n");
  EXPECT_EQ(buf, std::string(8, ' '));
  testing::internal::CaptureStdout();
  // An empty output with a valid input prints nothing.
  clean_datiso("2001-09-24T10:45:50.123Z", std::span<char>{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  clean_datiso(std::string_view{}, std::span<char>{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " clean_datiso: pas de champ \"T\" dans datiso\n");
}

TEST(CleanDatiso, InPlace) {
  std::string buf = "2001-09-24T10:45:50.123Z";
  // Input and output share the same buffer.
  clean_datiso(buf, buf);
  EXPECT_EQ(buf, "2001-09-24 10:45:50.123 ");
}

TEST(EncodeDatpat, BothForms) {
  std::string buf(27, '#');
  // The datpat form has a blank for the T and the Z; the millisecond form fills the rest of the 27
  // characters with blanks.
  encode_datpat(2001, 9, 24, 10, 45, 50, 123, -1, buf);
  EXPECT_EQ(buf, "2001-09-24 10:45:50.123    ");
  encode_datpat(2001, 9, 24, 10, 45, 50, 123, 456, buf);
  EXPECT_EQ(buf, "2001-09-24 10:45:50.123456 ");
  std::string shorter(19, '#');
  // A 19-character buffer keeps the date and the whole seconds and drops the fraction.
  encode_datpat(2001, 9, 24, 10, 45, 50, 123, 456, shorter);
  EXPECT_EQ(shorter, "2001-09-24 10:45:50");
}

namespace chr = std::chrono;

// Turns the decoded or read fields back into a chrono instant so that clock readings can be
// compared with system_clock.
chr::sys_time<chr::milliseconds> as_time(int y, int mo, int d, int h, int mi, int s, int ms) {
  const chr::sys_days day{chr::year{y} / chr::month{unsigned(mo)} / chr::day{unsigned(d)}};
  return day + chr::hours{h} + chr::minutes{mi} + chr::seconds{s} + chr::milliseconds{ms};
}

// Sets TZ for the test and restores it after.
class zone_setting {
 public:
  explicit zone_setting(const char* tz) {
    // had_ records whether TZ was set at all, so the destructor knows whether to restore it or
    // remove it.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~zone_setting() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(Clock, GdatimeIsLocalAndGdatisoIsUtc) {
  // A zone 5 h 30 min east of Greenwich (POSIX offsets count westward).
  const zone_setting zone("XYZ-5:30");
  // now is cut to milliseconds, the resolution of the fields read back.
  const auto now = chr::time_point_cast<chr::milliseconds>(chr::system_clock::now());
  int y, mo, d, h, mi, s, ms;
  gdatime(y, mo, d, h, mi, s, ms);
  const auto local = as_time(y, mo, d, h, mi, s, ms);
  // A 5 s margin allows for the time between reading now and calling gdatime.
  EXPECT_LT(chr::abs(local - (now + chr::minutes{330})), chr::seconds{5});

  // A 26-character buffer: gdatiso writes the 24-character millisecond form and blanks the last
  // two characters, so characters 23 to 25 are the Z and two blanks.
  std::string buf(26, '#');
  gdatiso(buf);
  EXPECT_EQ(buf.substr(23), "Z  ");
  const fields f = decode(buf);
  // The millisecond form carries no microseconds, so they decode as 0.
  EXPECT_EQ(f.imc, 0);
  const auto utc = as_time(f.iyear, f.imon, f.iday, f.ih, f.im, f.is, f.ims);
  // The reading is compared with now itself, with no zone offset, showing that gdatiso ignores TZ.
  EXPECT_LT(chr::abs(utc - now), chr::seconds{5});
}

}  // namespace
}  // namespace isotime
