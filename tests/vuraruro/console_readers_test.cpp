// Console readers on scripted input: the exact transcript of prompts, echoes
// and refusals, the values returned, and the end of an input that has no
// acceptable answer left (a read error with a non-zero exit, never a loop).
#include "vuraruro/console_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "fortio/fortio.h"
#include "scripted_console.h"

namespace vuraruro {
namespace {

using scripted::transcript;

// The readers print these prompts before every attempt, including after a refusal, so each
// expected transcript repeats a prompt once per line of input read.
const std::string time_prompt = " hour, minute, second ? (ex: 10,45,50)\n";
const std::string date_prompt = " iyear,imonth,iday ? (ex: 1990,10,17)\n";
const std::string sys_prompt = "repere ? (gei, geo, mag, sma, gsm, gse, gsq)\n";
const std::string coord_prompt = "input coordinates: cartesian (c) or spherical (s)\n";

// The echo prints each value in a two-character field after one blank, so 100 shows as ** and -1
// fits. Several lines, blank lines, blanks around commas, a carriage return, a plus sign and
// trailing text are all taken. Out-of-range values are checked in the order hour (0-23), minute
// (0-59), second (0-59). A refusal prints its message and " again..." and then asks again.
TEST(ReadTime, AcceptedAndRefusedAnswers) {
  struct Case {
    const char* input;
    std::array<int, 3> want;
    std::string out;
  };
  const Case cases[] = {
      {"10,45,50\n", {10, 45, 50}, time_prompt + " 10 45 50\n"},
      {"10\n45\n\n50\n", {10, 45, 50}, time_prompt + " 10 45 50\n"},  // values over several lines
      {" 0 , 0 ,0\r\n", {0, 0, 0}, time_prompt + "  0  0  0\n"},
      {"+7 8 9 rest of line\n", {7, 8, 9}, time_prompt + "  7  8  9\n"},
      {"24,0,0\n23,59,59\n", {23, 59, 59},
       time_prompt + " 24  0  0\n hour between 0 and 23 please\n again...\n" + time_prompt +
           " 23 59 59\n"},
      // Negative values were accepted; they are refused like any other.
      {"-1,0,0\n1,-1,0\n1,1,-1\n1,1,1\n", {1, 1, 1},
       time_prompt + " -1  0  0\n hour between 0 and 23 please\n again...\n" + time_prompt +
           "  1 -1  0\n minute between 0 and 59 please\n again...\n" + time_prompt +
           "  1  1 -1\n second between 0 and 59 please\n again...\n" + time_prompt + "  1  1  1\n"},
      {"12,60,0\n12,0,60\n100,0,0\n12,0,0\n", {12, 0, 0},
       time_prompt + " 12 60  0\n minute between 0 and 59 please\n again...\n" + time_prompt +
           " 12  0 60\n second between 0 and 59 please\n again...\n" + time_prompt +
           " **  0  0\n hour between 0 and 23 please\n again...\n" + time_prompt + " 12  0  0\n"},
  };
  for (const Case& c : cases) {
    // The -9 presets differ from every accepted answer, so an output that is not written shows up.
    int h = -9, m = -9, s = -9;
    EXPECT_EQ(transcript(c.input, [&] { r_time(h, m, s); }), c.out) << c.input;
    EXPECT_EQ((std::array{h, m, s}), c.want) << c.input;
  }
}

// Each read starts on a new line: what is left on the line is dropped.
TEST(ReadTime, EachReadStartsOnANewLine) {
  // Both readers take input from this scripted console. The fourth value on the first line must be
  // dropped so that the second read finds 5 6 7.
  scripted::console console("1 2 3 4\n5 6 7\n");
  testing::internal::CaptureStdout();
  int a[3], b[3];
  r_time(a[0], a[1], a[2]);
  retime(b[0], b[1], b[2]);
  // The prompts and echoes are captured only to keep them off the test output; this test checks
  // the values alone.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::array{a[0], a[1], a[2], b[0], b[1], b[2]}), (std::array{1, 2, 3, 5, 6, 7}));
}

// The date reader refuses a year before 1900, a month outside 1-12, a day of zero or below, and a
// day past the month's length. Each refusal has its own message and repeat line, and the checks
// shown here run in that order.
TEST(ReadDate, AcceptedAndRefusedAnswers) {
  struct Case {
    const char* input;
    std::array<int, 3> want;
    std::string out;
  };
  const Case cases[] = {
      {"2024,2,29\n", {2024, 2, 29}, date_prompt + " 2024  2 29\n"},
      {"2023,2,29\n2023,2,28\n", {2023, 2, 28},
       date_prompt + " 2023  2 29\n *** Vuraruro/r_date: this month has only 28 days\n" +
           "                      again...\n" + date_prompt + " 2023  2 28\n"},
      {"1899,1,1\n1900,1,1\n", {1900, 1, 1},
       date_prompt + " 1899  1  1\n *** Vuraruro/r_date: iyear must be greater than 1900\n" +
           "                      again ...\n" + date_prompt + " 1900  1  1\n"},
      {"2023,13,1\n2023,0,1\n2023,12,31\n", {2023, 12, 31},
       date_prompt + " 2023 13  1\n *** Vuraruro/r_date: imonth must be between 1 or 12 \n" +
           "                      again...\n" + date_prompt +
           " 2023  0  1\n *** Vuraruro/r_date: imonth must be between 1 or 12 \n" +
           "                      again...\n" + date_prompt + " 2023 12 31\n"},
      // A day of 0 or less was accepted; it is refused and asked again.
      {"2023,4,0\n2023,4,-3\n2023,4,30\n", {2023, 4, 30},
       date_prompt + " 2023  4  0\n *** Vuraruro/r_date: iday must be > 0\n" +
           "                      again...\n" + date_prompt +
           " 2023  4 -3\n *** Vuraruro/r_date: iday must be > 0\n" +
           "                      again...\n" + date_prompt + " 2023  4 30\n"},
  };
  for (const Case& c : cases) {
    int y = -9, m = -9, d = -9;
    EXPECT_EQ(transcript(c.input, [&] { r_date(y, m, d); }), c.out) << c.input;
    EXPECT_EQ((std::array{y, m, d}), c.want) << c.input;
  }
}

// Reads the frame code into a 5-character text between guard bytes.
std::string read_frame(const std::string& input, std::string& out) {
  // The five middle bytes are handed to the reader, and a '#' guard sits at each end. If either
  // guard changes afterwards, the reader wrote outside the span it was given. The returned text is
  // the code padded with blanks, such as "gei  ".
  std::array<char, 7> buf;
  buf.fill('#');
  out = transcript(input, [&] { r_coordinate_system(std::span<char>(buf.data() + 1, 5)); });
  EXPECT_EQ(buf.front(), '#');
  EXPECT_EQ(buf.back(), '#');
  return std::string(buf.begin() + 1, buf.end() - 1);
}

// Only the seven exact lower-case codes are taken. "GSE" is refused for its case, "gsmx" for being
// too long, and "sm" for being too short. An answer in quotes is taken as the code inside them.
TEST(ReadCoordinateSystem, AcceptsOnlyTheLowerCaseCodes) {
  const std::string refused = " Only gei, geo, mag, sma, gsm, gse or gsq please...\n again...\n";
  std::string out;
  for (const char* code : {"gei", "geo", "mag", "sma", "gsm", "gse", "gsq"}) {
    EXPECT_EQ(read_frame(std::string(code) + "\n", out), std::string(code) + "  ");
    EXPECT_EQ(out, sys_prompt + " " + code + "\n");
  }
  EXPECT_EQ(read_frame("GSE\ngsmx\nsm\ngse\n", out), "gse  ");
  EXPECT_EQ(out, sys_prompt + " GSE\n" + refused + sys_prompt + " gsmx\n" + refused + sys_prompt +
                     " sm\n" + refused + sys_prompt + " gse\n");
  EXPECT_EQ(read_frame("'gsm'\n", out), "gsm  ");
}

// With a three-character array, the code fills it exactly and leaves no room for padding.
TEST(ReadCoordinateSystem, ShortEntryTakesAnyLength) {
  std::array<char, 3> exact;
  transcript("mag\n", [&] { recsys(exact); });
  EXPECT_EQ(std::string(exact.begin(), exact.end()), "mag");
}

// R = 1, tet = 90 and phi = 0 give x = sin 90° = 1 and y = 0 exactly, since sin 0 = 0. z = cos 90°
// in float is only near zero, so the expected "then" line is built with the same 1PE formatting
// instead of fixed text.
TEST(ReadCoordinateValues, SphericalAnswer) {
  std::array<char, 4> cs;
  float x = -9, y = -9, z = -9;
  const std::string out = transcript("s\n1,90,0\n", [&] { r_coordinate_values(x, y, z, cs); });
  // x = r sin(tet) cos(phi), y = r sin(tet) sin(phi), z = r cos(tet).
  const float tet = 90.0f * 0.017453292f;
  EXPECT_FLOAT_EQ(x, std::sin(tet));
  EXPECT_EQ(y, 0.0f);
  EXPECT_NEAR(z, 0.0f, 1e-7f);
  std::string then = " then x,y,z = ";
  for (float v : {x, y, z}) fortio::put_1pe(then, v, 11, 3);
  EXPECT_EQ(out, coord_prompt + " s\nR,tet, phi (RE,deg.) ?\n  1.000000E+00   90.000    0.000\n" +
                     then + "(RE)\n");
  // These first 25 characters pin the x field, 1.000E+00, apart from the near-zero z.
  EXPECT_EQ(then.substr(0, 25), " then x,y,z =   1.000E+00");
  EXPECT_EQ(std::string(cs.begin(), cs.end()), "s   ");
}

// "x" and upper-case "S" are both refused with the same text. The value 2.5d0 is read as 2.5. A
// point on the z axis gives R = 2.5 and tet = phi = 0. A one-character cs array is enough to hold
// 'c'.
TEST(ReadCoordinateValues, CartesianAnswerAfterRefusals) {
  std::array<char, 1> cs;
  float x = -9, y = -9, z = -9;
  const std::string out =
      transcript("x\nS\nc\n0, 0, 2.5d0\n", [&] { recoor(x, y, z, cs); });
  EXPECT_EQ((std::array{x, y, z}), (std::array{0.0f, 0.0f, 2.5f}));
  EXPECT_EQ(cs[0], 'c');
  const std::string refused = " only c or s\n again...\n";
  EXPECT_EQ(out, coord_prompt + " x\n" + refused + coord_prompt + " S\n" + refused + coord_prompt +
                     " c\n x,y,z ? (RE) \n 0 0 2.5\n then R,tet,phi=   2.500E+00   0.000   0.000"
                     " (RE,deg.)\n");
}

// (0, -3, 0) lies in the xy plane, so tet is 90. It also lies on the negative y axis, so phi is
// printed as -90.
TEST(ReadCoordinateValues, CartesianToDegrees) {
  std::array<char, 1> cs;
  float x, y, z;
  const std::string out = transcript("c\n0 -3 0\n", [&] { r_coordinate_values(x, y, z, cs); });
  EXPECT_NE(out.find(" then R,tet,phi=   3.000E+00  90.000 -90.000 (RE,deg.)\n"), std::string::npos)
      << out;
}

// The end of the input, a read error or an unreadable value ends the run
// with a message on standard error and exit status 2, after the prompts
// that were answered.
struct EndCase {
  // The name labels the parameterised test, the input is written to a file for the reader, and
  // call is a lambda without captures stored as a plain function pointer. message is a regular
  // expression matched against standard error, which is why * and parentheses are escaped.
  const char* name;
  const char* input;
  void (*call)();
  const char* message;
};

// The cases cover empty input, input that runs out after a refusal, a line with too few values,
// text, a real number or an out-of-range integer where an integer is due, and text or NaN where a
// finite real is due.
const EndCase end_cases[] = {
    {"time_empty_input", "", [] { int h, m, s; r_time(h, m, s); },
     "\\*\\*\\* Vuraruro/r_time: end of console input while reading hour, minute, second"},
    {"time_input_ends_after_refusal", "24,0,0\n", [] { int h, m, s; retime(h, m, s); },
     "end of console input while reading hour, minute, second"},
    {"time_too_few_values", "10,45\n", [] { int h, m, s; r_time(h, m, s); },
     "end of console input while reading hour, minute, second"},
    {"time_not_a_number", "ten,45,50\n", [] { int h, m, s; r_time(h, m, s); },
     "r_time: \"ten\" on console input is not an integer \\(reading hour, minute, second\\)"},
    {"time_real_for_integer", "10.5,45,50\n", [] { int h, m, s; r_time(h, m, s); },
     "\"10.5\" on console input is not an integer"},
    {"time_integer_overflow", "99999999999,0,0\n", [] { int h, m, s; r_time(h, m, s); },
     "\"99999999999\" on console input is not an integer"},
    {"date_input_ends_after_refusals", "2023,2,29\n1899,1,1\n", [] { int y, m, d; redate(y, m, d); },
     "r_date: end of console input while reading year, month, day"},
    {"frame_input_ends", "GSM\n", [] { std::array<char, 3> c; r_coordinate_system(c); },
     "r_coordinate_system: end of console input while reading a frame code"},
    {"coordinates_input_ends", "s\n1,2\n", [] { std::array<char, 1> c; float x, y, z; r_coordinate_values(x, y, z, c); },
     "r_coordinate_values: end of console input while reading R, tet, phi"},
    {"coordinates_not_a_number", "c\n1,x,3\n", [] { std::array<char, 1> c; float x, y, z; r_coordinate_values(x, y, z, c); },
     "\"x\" on console input is not a finite real number \\(reading x, y, z\\)"},
    {"coordinates_nan", "c\n1,nan,3\n", [] { std::array<char, 1> c; float x, y, z; r_coordinate_values(x, y, z, c); },
     "\"nan\" on console input is not a finite real number"},
};

class ConsoleReadersEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ConsoleReadersEnd, EndsWithAReadError) {
  const EndCase& c = GetParam();
  // Standard output is redirected inside the death-test child, so the file holds what the child
  // printed before it exited. Exit code 99 marks an input file that could not be opened, which is
  // distinct from the expected 2.
  const auto dir = testutil::temp_dir("readers");
  const std::string out = (dir / "stdout.txt").string();
  const std::string in = (dir / "stdin.txt").string();
  testutil::write_file(in, c.input);
  EXPECT_EXIT(
      {
        testutil::redirect_stdout(out);
        std::FILE* f = std::fopen(in.c_str(), "r");
        if (!f) std::_Exit(99);
        set_console_input(f);
        c.call();
        std::_Exit(98);  // a reader that returns has not ended the run
      },
      ::testing::ExitedWithCode(2), c.message);
  // Every answer that was read was prompted for and echoed first.
  const std::string printed = testutil::read_file(out);
  // Every case's reader prints its prompt before its first read, so even an empty input leaves
  // text in this file.
  EXPECT_FALSE(printed.empty());
}

// Each instance is named after its case's name field, so gtest needs those names to be letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(AllReaders, ConsoleReadersEnd, ::testing::ValuesIn(end_cases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

// r_coordinate_system needs room for three characters, so a two-character array stops the run.
void frame_into_two_characters() {
  std::array<char, 2> c;
  r_coordinate_system(c);
}
// An empty span holds no character, while r_coordinate_values needs at least one for the c or s
// answer.
void position_into_empty_text() {
  float x, y, z;
  r_coordinate_values(x, y, z, std::span<char>());
}

// Each stop is preceded by a line giving the size actually passed, 2 and then 0.
TEST(ConsoleReaders, TooShortTextStops) {
  EXPECT_STOP(frame_into_two_characters(),
              "*** Vuraruro/r_coordinate_system: csys must hold at least 3 characters",
              " *** Vuraruro/r_coordinate_system: csys holds 2 characters\n");
  EXPECT_STOP(position_into_empty_text(),
              "*** Vuraruro/r_coordinate_values: cs must hold at least 1 character",
              " *** Vuraruro/r_coordinate_values: cs holds 0 characters\n");
}

}  // namespace
}  // namespace vuraruro
