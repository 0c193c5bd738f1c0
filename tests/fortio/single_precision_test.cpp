#include "fortio/single_precision.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

TEST(SinglePrecision, FloatExpressionsRoundAtEachOperation) {
  // In float, 1e38 * 10 overflows before the division; evaluated in a wider
  // format it would come back as 1e38. And 1 + 2^-24 rounds back to 1.
  volatile float big = 1.0e38f, ten = 10.0f, one = 1.0f, tiny = 0x1p-24f;
  const float back = big * ten / ten;
  EXPECT_EQ(FLT_EVAL_METHOD, 0);
  EXPECT_TRUE(back > FLT_MAX);
  EXPECT_EQ(one + tiny - one, 0.0f);
}

}  // namespace
