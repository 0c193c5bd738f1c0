// Version getter and banner: the fixed head of the banner line by line, the
// version line's F4.1 layout, and the date copied into caller texts.
#include "vuraruro/library_info.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vuraruro {
namespace {

TEST(Version, NumberAndDate) {
  struct Case {
    std::size_t length;
    std::string date;
  };
  const Case cases[] = {{14, "Nov 2021      "}, {20, "Nov 2021            "}, {8, "Nov 2021"}};
  for (const Case& c : cases) {
    std::vector<char> buf(c.length + 2, '#');
    float vernum = 0;
    g_orvex_version_number(vernum, std::span<char>(buf.data() + 1, c.length));
    EXPECT_EQ(vernum, 3.3f);
    EXPECT_EQ(std::string(buf.begin() + 1, buf.end() - 1), c.date);
    EXPECT_EQ(buf.front(), '#');
    EXPECT_EQ(buf.back(), '#');
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Banner, FixedHeadThenDescription) {
  testing::internal::CaptureStdout();
  print_orvex_info();
  const std::string text = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = lines_of(text);
  const std::vector<std::string> head = {
      " ",
      std::string(53, '*'),
      " ",
      "    Coordinates Transformation Library  VURARURO",
      " ",
      "        Revised Version  3.3 - Nov 2021      ",
      " ",
      "               ___________________",
  };
  ASSERT_GT(lines.size(), head.size() + 3);  // a description follows the head
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.empty());  // blank lines hold one blank, as in the head
    EXPECT_LE(line.size(), 80u) << line;
  }

  testing::internal::CaptureStdout();
  plibinf();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
}

}  // namespace
}  // namespace vuraruro
