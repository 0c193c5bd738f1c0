// Output channels: standard output through the output sink, attached files,
// and the refusals that keep a print-out from being lost.
#include "fortio/channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/captured_output.h"
#include "fortio/fortio.h"
#include "testutil.h"

namespace {

// Channel 6 is open without any attach. With nothing capturing output, its lines reach the process
// stdout. Each put_channel_line adds a newline, so empty text gives a blank line.
TEST(Channel, SixIsStandardOutputThroughTheSink) {
  EXPECT_TRUE(fortio::channel_is_open(fortio::standard_output_channel));
  testing::internal::CaptureStdout();
  fortio::put_channel_line(6, " line one");
  fortio::put_channel_line(6, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " line one\n\n");

  // While host exists, channel 6 text is collected in host.text().
  testutil::captured_output host;
  fortio::put_channel_line(6, " to the host");
  EXPECT_EQ(host.text(), " to the host\n");
}

TEST(Channel, AttachedFilesGetTheirOwnLines) {
  const auto dir = testutil::temp_dir("channel");
  const std::string pa = (dir / "a.txt").string(), pb = (dir / "b.txt").string(), pc = (dir / "c.txt").string();
  std::FILE* a = std::fopen(pa.c_str(), "w");
  std::FILE* b = std::fopen(pb.c_str(), "w");
  std::FILE* c = std::fopen(pc.c_str(), "w");
  ASSERT_TRUE(a && b && c);
  fortio::attach_channel(10, a);
  // Negative numbers are valid channel numbers too.
  fortio::attach_channel(-3, b);  // any number other than 6 will do
  EXPECT_TRUE(fortio::channel_is_open(10));
  fortio::put_channel_line(10, " first");
  fortio::put_channel_line(-3, "other");
  fortio::put_channel_line(10, "");
  // The explicit length of 8 carries the embedded NUL, and the file must hold all of it.
  fortio::put_channel_line(10, std::string_view("with\0nul", 8));
  // Attaching again replaces the file.
  fortio::attach_channel(10, c);
  // From here on, channel 10 writes to c, while a keeps what it already received.
  fortio::put_channel_line(10, "to c");
  fortio::detach_channel(10);
  fortio::detach_channel(-3);
  fortio::detach_channel(10);  // already detached: nothing happens
  EXPECT_FALSE(fortio::channel_is_open(10));
  EXPECT_FALSE(fortio::channel_is_open(-3));
  // The test closes the files itself after detaching them. Reading only after fclose ensures
  // buffered lines have reached disk.
  std::fclose(a);
  std::fclose(b);
  std::fclose(c);
  // Expected length is 7 + 1 + 9 = 17: " first\n", then "\n", then "with\0nul\n".
  EXPECT_EQ(testutil::read_file(pa), std::string(" first\n\nwith\0nul\n", 17));
  EXPECT_EQ(testutil::read_file(pb), "other\n");
  EXPECT_EQ(testutil::read_file(pc), "to c\n");
}

// EXPECT_EXIT runs each block in a child process, so attaches made there do not carry over. Each
// refusal must exit with code 2 and a message naming the channel.
TEST(ChannelDeathTest, RefusalsNameTheChannel) {
  EXPECT_EXIT(fortio::put_channel_line(7, "lost?"), testing::ExitedWithCode(2),
              "output channel 7 is not attached");
  // Detaching makes a channel unattached again, so a later write is refused exactly as if it had
  // never been attached.
  EXPECT_EXIT(
      {
        std::FILE* f = std::tmpfile();
        fortio::attach_channel(8, f);
        fortio::detach_channel(8);
        fortio::put_channel_line(8, "after detach");
      },
      testing::ExitedWithCode(2), "output channel 8 is not attached");
  EXPECT_EXIT(fortio::attach_channel(6, std::tmpfile()), testing::ExitedWithCode(2),
              "output channel 6 is standard output");
  EXPECT_EXIT(fortio::attach_channel(9, nullptr), testing::ExitedWithCode(2), "output channel 9: cannot attach a null file");
}

// A write error is not ignored: the process exits with code 2 naming the channel.
TEST(ChannelDeathTest, AFailedWriteIsAnError) {
  const auto dir = testutil::temp_dir("channel");
  const std::string path = (dir / "read_only.txt").string();
  testutil::write_file(path, "x\n");
  EXPECT_EXIT(
      {
        std::FILE* f = std::fopen(path.c_str(), "r");
        fortio::attach_channel(12, f);
        fortio::put_channel_line(12, "cannot go into a read-only stream");
      },
      testing::ExitedWithCode(2), "output channel 12: write failed");
  // _IONBF makes the write reach /dev/full inside put_channel_line itself, so the out-of-space
  // error appears there rather than at a later flush.
  EXPECT_EXIT(
      {
        std::FILE* f = std::fopen("/dev/full", "w");
        std::setvbuf(f, nullptr, _IONBF, 0);
        fortio::attach_channel(13, f);
        fortio::put_channel_line(13, "disk full");
      },
      testing::ExitedWithCode(2), "output channel 13: write failed");
}

}  // namespace
