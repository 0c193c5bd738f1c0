#include "fortio/status.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ReadStatus, EveryStatusHasItsOwnNumber) {
  // A record reader reports fortio's statuses and its own date statuses
  // through one status: no two may share a number, and only success is 0.
  const fortio::read_status all[] = {
      fortio::read_ok,       fortio::read_end,      fortio::read_bad_integer, fortio::read_bad_real,
      fortio::read_overflow, fortio::read_io_error, fortio::read_bad_year,    fortio::read_bad_month,
      fortio::read_bad_day,  fortio::read_short_line,
  };
  std::set<int> seen;
  for (const auto s : all) EXPECT_TRUE(seen.insert(s).second) << s;
  EXPECT_EQ(fortio::read_ok, 0);
  EXPECT_EQ(fortio::read_end, -1);  // the end of a file is not an error
}

}  // namespace
