/*
 * Checks choose_kernel against an environment variable and a test for what the processor runs. In
 * the cases, a setting that names a runnable kernel exactly is taken. An unset or unmatched
 * setting, or one naming a kernel the processor lacks, gives the first runnable kernel in list
 * order. For example, "wide" without wide support gives narrow.
 */
#include "fortio/kernel_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

enum class kernel { wide, narrow, scalar };

const char* name_of(kernel k) { return k == kernel::wide ? "wide" : k == kernel::narrow ? "narrow" : "scalar"; }

TEST(ChooseKernel, TheEnvironmentNamesOnlyAKernelTheProcessorRuns) {
  constexpr const char* variable = "VOXFILL_TEST_KERNEL";
  const struct {
    const char* setting;  // null: unset
    bool has_wide, has_narrow;
    kernel want;
  } cases[] = {
      {nullptr, true, true, kernel::wide},       {nullptr, false, true, kernel::narrow},
      {nullptr, false, false, kernel::scalar},   {"scalar", true, true, kernel::scalar},
      {"narrow", true, true, kernel::narrow},    {"wide", false, true, kernel::narrow},
      {"wide", false, false, kernel::scalar},    {"Wide", true, true, kernel::wide},
      {"", true, false, kernel::wide},           {"narrow ", true, true, kernel::wide},
  };
  for (const auto& c : cases) {
    if (c.setting) {
      ::setenv(variable, c.setting, 1);
    } else {
      ::unsetenv(variable);
    }
    // scalar always counts as runnable, so every case has an answer.
    const auto has = [&](kernel k) {
      return k == kernel::scalar || (k == kernel::wide ? c.has_wide : c.has_narrow);
    };
    // The list order wide, narrow, scalar is also the order used for the fallback.
    EXPECT_EQ(fortio::choose_kernel(variable, {kernel::wide, kernel::narrow, kernel::scalar}, name_of, has), c.want)
        << (c.setting ? c.setting : "(unset)") << " " << c.has_wide << c.has_narrow;
  }
  ::unsetenv(variable);
}

}  // namespace
