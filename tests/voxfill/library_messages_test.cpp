// The log filter of library messages: which lines it writes, holds back and
// counts, and that it writes the same however the log is cut into writes
// (the record pipeline replays a record's text in one piece, the serial loop
// prints it line by line).
#include "voxfill/library_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "common/captured_output.h"
#include "fortio/fortio.h"

namespace {

// The two libraries' set-up messages as they print them (time_param.cpp,
// epoch.cpp): a record of 2031 gets both.
std::string frame_warning(int year) {
  return " * VURARURO/cp_geo_dipole_dir: Warning! year=" + std::to_string(year) +
         " [1900-2025] only, result for 2025\n";
}
// The empty lines before and after the two text lines belong to the message. In the third case a
// repeat drops them along with the text, leaving " b\n c\n".
const std::string field_warning =
    "\n\n **** RECALC_08 WARNS: YEAR IS OUT OF INTERVAL 1965-2030: IYEAR=2031\n"
    "      CALCULATIONS WILL BE DONE FOR IYEAR=2030\n\n";

// The message is given without the leading blank and the newline of its line. That is why the
// cases pass substr(1, size() - 2) of a frame warning.
std::string repeated(int times, const std::string& message) {
  return " library message shown once above, repeated " + std::to_string(times) + " more times: " + message + "\n";
}

// The log through the filter, written in pieces of `piece` characters (0:
// in one piece), then the filter's report.
std::string filtered(const std::string& log, std::size_t piece) {
  testutil::captured_output out;
  voxfill::library_message_filter filter;
  // A piece of 0 means the whole log in one write. With a 10-character log and a piece of 7, the
  // loop writes characters 0 to 6 and then 7 to 9, because substr clips the last piece. An empty
  // log writes nothing.
  const std::size_t step = piece == 0 ? log.size() : piece;
  for (std::size_t at = 0; at < log.size(); at += step) fortio::write_out(log.substr(at, step));
  // The unfinished last line of the first case comes out unchanged, and the held-back repeat
  // counts are expected at the very end. Both must therefore appear by the time finish returns.
  filter.finish();
  return out.text();
}

// The first copy of each message stays in its place and later copies are held back. In the fourth
// case 2026 is met twice and 2025 three times, so the report says 1 and 2 more times, in the order
// first met. 2027 is met once, so it gets no report line.
TEST(LibraryMessageFilter, EachMessageOnceInItsPlaceAndItsRepeatsCounted) {
  struct Case {
    const char* what;
    std::string log, expected;
  } const cases[] = {
      {"no message: unchanged, empty lines and an unfinished last line too", " a\n\n\n b\n  \n c\n\n d",
       " a\n\n\n b\n  \n c\n\n d"},
      {"frame and field warnings of every record",
       " file opened\n" + frame_warning(2031) + field_warning + " record # 1\n" + frame_warning(2031) + field_warning +
           " record # 2\n" + frame_warning(2031) + field_warning + " end\n",
       " file opened\n" + frame_warning(2031) + field_warning + " record # 1\n record # 2\n end\n" +
           repeated(2, frame_warning(2031).substr(1, frame_warning(2031).size() - 2)) +
           repeated(2, "**** RECALC_08 WARNS: YEAR IS OUT OF INTERVAL 1965-2030: IYEAR=2031") +
           repeated(2, "CALCULATIONS WILL BE DONE FOR IYEAR=2030")},
      {"the field warning after an ordinary line: its empty lines go with it",
       " a\n" + field_warning + " b\n" + field_warning + field_warning + " c\n",
       " a\n" + field_warning + " b\n c\n" +
           repeated(2, "**** RECALC_08 WARNS: YEAR IS OUT OF INTERVAL 1965-2030: IYEAR=2031") +
           repeated(2, "CALCULATIONS WILL BE DONE FOR IYEAR=2030")},
      {"distinct messages each shown once, counted in the order first met",
       frame_warning(2026) + frame_warning(2025) + " x\n" + frame_warning(2026) + frame_warning(2027) +
           frame_warning(2025) + frame_warning(2025),
       frame_warning(2026) + frame_warning(2025) + " x\n" + frame_warning(2027) +
           repeated(1, frame_warning(2026).substr(1, frame_warning(2026).size() - 2)) +
           repeated(2, frame_warning(2025).substr(1, frame_warning(2025).size() - 2))},
      {"an error head of the coordinate library",
       " *** Vuraruro/cp_gei_sun_dir: year = 1900\n\n *** Vuraruro/cp_gei_sun_dir: year = 1900\n",
       " *** Vuraruro/cp_gei_sun_dir: year = 1900\n\n" + repeated(1, "*** Vuraruro/cp_gei_sun_dir: year = 1900")},
  };
  for (const Case& c : cases) {
    // Each case is rerun with the log cut at 1, 2, 7 and 64 characters, so lines and messages get
    // split across writes. Every cut must give the same output as one piece.
    for (const std::size_t piece : {0, 1, 2, 7, 64}) {
      EXPECT_EQ(filtered(c.log, piece), c.expected) << c.what << ", pieces of " << piece;
    }
  }
}

// A head counts only with its leading blank, as the third false case shows. The program's own
// lines starting with "***" are not messages, while the field warning's indented second line is.
TEST(LibraryMessageFilter, OnlyTheLibrariesHeadsAreMessages) {
  struct Case {
    const char* line;
    bool message;
  } const cases[] = {
      {" * VURARURO/cp_geo_dipole_dir: Warning! year=2025 [1900-2025] only, result for 2025", true},
      {" *** Vuraruro/cv_date_to_doty: imonth must be >0 and <13", true},
      {" **** RECALC_08 WARNS: YEAR IS OUT OF INTERVAL 1965-2030: IYEAR=2031", true},
      {"      CALCULATIONS WILL BE DONE FOR IYEAR=2030", true},
      {" *** file cannot be openned, ignored", false},
      {" *** anomalie magfield on this file, ignored", false},
      {"* VURARURO/cp_geo_dipole_dir: Warning!", false},
      {" record # 1 igx,igy,igz= 113 81 81  idta,Kp,kp4= 4 0 1", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(voxfill::is_library_message(c.line), c.message) << c.line;
}

TEST(LibraryMessageFilter, GivesTheOutputBackWhenFinished) {
  testutil::captured_output out;
  {
    voxfill::library_message_filter filter;
    fortio::write_out(frame_warning(2025) + frame_warning(2025));
    filter.finish();
    // This copy is written after finish and comes out in full. It is not added to the earlier
    // count, so the filter no longer acts once finished.
    fortio::write_out(frame_warning(2025));
  }
  // The report for the single held-back repeat sits between the first copy and the copy written
  // after finish.
  EXPECT_EQ(out.text(), frame_warning(2025) +
                            repeated(1, frame_warning(2025).substr(1, frame_warning(2025).size() - 2)) +
                            frame_warning(2025));
}

}  // namespace
