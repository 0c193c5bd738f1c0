// Helpers shared by the tests of the matrix toolkit: fixture files, the text a
// routine prints on an output channel, and literal matrices written by rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fortio/channel.h"
#include "testutil.h"
#include "vuraruro/matrix.h"

namespace matrix_support {

inline std::string fixture(const std::string& name) {
  const std::string path = std::string(VOXFILL_SOURCE_DIR) + "/tests/vuraruro/fixtures/" + name;
  const std::string text = testutil::read_file(path);
  EXPECT_FALSE(text.empty()) << "missing fixture " << path;
  return text;
}

// Everything `print` writes on channel `unit`, through a temporary file
// attached for the call.
template <class Print>
std::string channel_output(int unit, Print&& print) {
  const std::string path = (testutil::temp_dir("channel") / "channel.txt").string();
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot create " << path;
    return {};
  }
  fortio::attach_channel(unit, file);
  print();
  fortio::detach_channel(unit);
  std::fclose(file);
  return testutil::read_file(path);
}

// A matrix written row by row, as one reads it on paper.
inline vuraruro::mat33 rows(float a11, float a12, float a13, float a21, float a22, float a23,
                            float a31, float a32, float a33) {
  return {a11, a21, a31, a12, a22, a32, a13, a23, a33};
}

inline const vuraruro::mat33 identity = rows(1, 0, 0, 0, 1, 0, 0, 0, 1);

}  // namespace matrix_support
