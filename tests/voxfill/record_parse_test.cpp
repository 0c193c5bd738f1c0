// The vector record parse against the scalar reads it stands in for: every
// line, well formed or not, must give the same status and, when read, the
// same time and the same floats bit for bit. The scalar reads are the oracle.
#include "voxfill/record_parse.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/sample_orbit.h"
#include "common/record_line.h"
#include "common/testutil.h"
#include "voxfill/file_stage.h"

namespace {

using voxfill::parse_kernel;

// The vector kernels this processor runs.
std::vector<parse_kernel> vector_kernels() {
  std::vector<parse_kernel> ks;
  for (const parse_kernel k : {parse_kernel::sse41, parse_kernel::avx2}) {
    if (voxfill::parse_kernel_supported(k)) ks.push_back(k);
  }
  return ks;
}

struct read_result {
  int status = -1;
  voxfill::record_time t{};
  std::uint32_t bits[6] = {};
};

read_result read_with(parse_kernel k, const std::string& line) {
  read_result r;
  float v[6] = {};
  r.status = voxfill::read_record(k, line, r.t, v[0], v[1], v[2], v[3], v[4], v[5]);
  for (int i = 0; i < 6; ++i) r.bits[i] = std::bit_cast<std::uint32_t>(v[i]);
  return r;
}

// Same outcome from kernel k as from the scalar reads; reports the line.
void expect_same(parse_kernel k, const std::string& line) {
  const read_result want = read_with(parse_kernel::scalar, line);
  const read_result got = read_with(k, line);
  ASSERT_EQ(got.status, want.status) << voxfill::parse_kernel_name(k) << " [" << line << "]";
  if (want.status != 0) return;
  const auto& a = got.t;
  const auto& b = want.t;
  ASSERT_TRUE(a.iyear == b.iyear && a.imon == b.imon && a.iday == b.iday && a.ih == b.ih && a.im == b.im &&
              a.is == b.is)
      << voxfill::parse_kernel_name(k) << " [" << line << "]";
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(got.bits[i], want.bits[i]) << voxfill::parse_kernel_name(k) << " real " << i << " [" << line << "]";
  }
}

// True when kernel k reads the line itself rather than leaving it to the
// scalar reads.
bool vouched(parse_kernel k, const std::string& line) {
  if (line.size() < voxfill::parse_layout_bytes) return false;
  voxfill::record_time t;
  float v[6];
  return voxfill::parse_layout(k, line.data(), t, v);
}

TEST(RecordParse, KernelNames) {
  EXPECT_STREQ(voxfill::parse_kernel_name(parse_kernel::scalar), "scalar");
  EXPECT_STREQ(voxfill::parse_kernel_name(parse_kernel::sse41), "sse41");
  EXPECT_STREQ(voxfill::parse_kernel_name(parse_kernel::avx2), "avx2");
  EXPECT_STREQ(voxfill::parse_kernel_name(parse_kernel::automatic),
               voxfill::parse_kernel_name(voxfill::parse_kernel_in_use()));
  EXPECT_TRUE(voxfill::parse_kernel_supported(voxfill::parse_kernel_in_use()));
  // The scalar kernel never vouches for a line: it is the reads themselves.
  const std::string line =
      testutil::record_line("2004-09-01T00:00:00.000Z", -49.4901f, 15.0627f, -18.7801f, -36911.5f, 18819.8f, -45838.9f);
  EXPECT_FALSE(vouched(parse_kernel::scalar, line));
}

// The widest kernel of the processor, as automatic picks it without the
// environment's say.
parse_kernel widest_kernel() {
  if (voxfill::parse_kernel_supported(parse_kernel::avx2)) return parse_kernel::avx2;
  if (voxfill::parse_kernel_supported(parse_kernel::sse41)) return parse_kernel::sse41;
  return parse_kernel::scalar;
}

TEST(RecordParseDeathTest, EnvironmentChoosesTheKernel) {
  // The choice is made once per process: each case runs in a process of its
  // own, started afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct choice {
    const char* name;
    parse_kernel want;
  };
  const choice choices[] = {
      {"scalar", parse_kernel::scalar},
      {"sse41", voxfill::parse_kernel_supported(parse_kernel::sse41) ? parse_kernel::sse41 : widest_kernel()},
      {"avx2", voxfill::parse_kernel_supported(parse_kernel::avx2) ? parse_kernel::avx2 : widest_kernel()},
      {"avx512", widest_kernel()},  // no such parse kernel
      {"", widest_kernel()},
  };
  for (const choice& c : choices) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          ::setenv("VOXFILL_PARSE_KERNEL", c.name, 1);
          std::exit(voxfill::parse_kernel_in_use() == c.want ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(RecordParse, SampleGeneratorRecordsAsTheScalarReads) {
  if (vector_kernels().empty()) GTEST_SKIP() << "no vector kernel on this processor";
  // Records no other test or benchmark reads: another year and seed, with
  // some malformed lines among them.
  sample_orbit::options opt;
  opt.year = 2007, opt.month = 2, opt.day = 27, opt.days = 3;
  opt.seed = 20070227;
  opt.max_records = 24000;
  opt.malformed = 40;
  opt.out_dir = testutil::temp_dir("record_parse").string();
  const auto files = sample_orbit::write_files(opt);
  long long lines = 0, taken = 0;
  for (const auto& f : files) {
    std::istringstream in(testutil::read_file(f));
    for (std::string line; std::getline(in, line);) {
      ++lines;
      for (const parse_kernel k : vector_kernels()) {
        expect_same(k, line);
        taken += vouched(k, line) ? 1 : 0;
      }
    }
  }
  std::filesystem::remove_all(opt.out_dir);
  ASSERT_EQ(lines, 24000);
  // Every well-formed line is the vector kernels' own.
  EXPECT_EQ(taken, (lines - opt.malformed) * static_cast<long long>(vector_kernels().size()));
}

// A line of the layout built from random characters of each column's kind,
// with now and then a character the layout does not put there.
class line_maker {
 public:
  explicit line_maker(std::uint64_t seed) : rng_(seed) {}

  std::string line() {
    std::string s;
    for (int i = 0; i < 4; ++i) s += digit();
    s += pick("-");
    s += digit(), s += digit(), s += pick("-"), s += digit(), s += digit(), s += pick("T");
    s += digit(), s += digit(), s += pick(":"), s += digit(), s += digit(), s += pick(":");
    s += digit(), s += digit();
    s += ".000Z ";
    for (int f = 0; f < 6; ++f) {
      s += ' ';
      s += pick(" +-");
      s += "0.";
      for (int i = 0; i < 6; ++i) s += digit();
      s += 'E';
      const char power_sign = pick("+-");
      s += power_sign;
      // Mostly powers the kernels take (up to E+16 and E-04, so that a whole
      // line of them is common), else any two digits.
      const unsigned p = below(16) != 0 ? below(power_sign == '+' ? 17 : 5) : below(100);
      s += static_cast<char>('0' + p / 10);
      s += static_cast<char>('0' + p % 10);
    }
    s += " C1";
    // One character in four lines replaced by one of the troublemakers.
    if (below(4) == 0) {
      const char odd[] = {' ', '\t', 'x', 'D', 'e', '.', '+', '-', '0', '9', '/', ':', static_cast<char>(0xC3),
                          static_cast<char>(0xA9), '\0', static_cast<char>(0x80), static_cast<char>(0xFF)};
      s[below(static_cast<unsigned>(s.size()))] = odd[below(sizeof odd)];
    }
    return s;
  }

  unsigned below(unsigned n) { return static_cast<unsigned>(rng_.next() % n); }

 private:
  char digit() {
    return static_cast<char>('0' + below(10));
  }
  char pick(const char* choices) { return choices[below(static_cast<unsigned>(std::strlen(choices)))]; }
  sample_orbit::splitmix64 rng_;
};

TEST(RecordParse, RandomLinesAsTheScalarReads) {
  if (vector_kernels().empty()) GTEST_SKIP() << "no vector kernel on this processor";
  line_maker make(42);
  long long read = 0, taken = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string line = make.line();
    // Dates mostly within the accepted years, so that most lines are read.
    if (make.below(8) != 0) line[0] = make.below(2) == 0 ? '1' : '2', line[1] = make.below(2) == 0 ? '9' : '0';
    if (make.below(2) == 0) line[5] = '0', line[8] = '1';
    // Every length around the layout's last column and the tag's.
    if (make.below(8) == 0) line.resize(voxfill::parse_layout_bytes - 3 + make.below(8));
    for (const parse_kernel k : vector_kernels()) {
      expect_same(k, line);
      taken += vouched(k, line) ? 1 : 0;
      read += read_with(k, line).status == 0 ? 1 : 0;
    }
  }
  // Both outcomes met often: the comparison is not of refusals alone.
  EXPECT_GT(taken, 50000);
  EXPECT_GT(read, 20000);
}

TEST(RecordParse, ValuesAtTheEdgesOfEachField) {
  // Mantissas 0 and 999999, every sign of value and exponent, and the
  // exponents where the exact power of ten ends (E+16 and E-04 are the last
  // the kernels take; beyond them the scalar reads decide).
  const char* const reals[] = {" -0.000000E+00", "  0.000000E-99", " +0.999999E+16", " -0.999999E+17",
                               "  0.100000E-04", "  0.100000E-05", " -0.123456E+06", "  0.500000E+00",
                               " +0.000001E-04", "  0.999999E+99"};
  int taken = 0;
  for (const char* r : reals) {
    std::string line = "2004-09-01T23:59:59.000Z ";
    for (int f = 0; f < 6; ++f) line += r;
    line += " C1";
    for (const parse_kernel k : vector_kernels()) {
      expect_same(k, line);
      taken += vouched(k, line) ? 1 : 0;
    }
  }
  EXPECT_EQ(taken, 6 * static_cast<int>(vector_kernels().size()));
}

TEST(RecordParse, MalformedLinesAsTheScalarReads) {
  const std::string good =
      testutil::record_line("2004-09-01T00:00:04.000Z", -50.7024f, 15.9018f, -17.9295f, -36900.5f, 18819.4f, -45838.3f);
  ASSERT_EQ(read_with(parse_kernel::scalar, good).status, 0);
  struct edit {
    const char* what;
    std::size_t at;     // offset of the first character replaced
    std::string with;   // replacement; empty with cut set: the line ends at `at`
    bool cut;
    bool vouched;       // the kernels read the line themselves (its date may still be refused)
  };
  const edit edits[] = {
      {"letter in a mantissa", 30, "x", false, false},
      {"letter in an exponent", 38, "O", false, false},
      {"letter in the year", 2, "o", false, false},
      {"D exponent", 35, "D", false, false},
      {"lowercase exponent", 35, "e", false, false},
      {"missing field (blanks)", 25 + 14 * 3, std::string(14, ' '), false, false},
      {"lone sign", 25 + 14 * 2, "             -", false, false},
      {"tab before a field", 25, "\t", false, false},
      {"tab in the time", 10, "\t", false, true},  // a separator: not read
      {"tab for a time digit", 11, "\t", false, false},
      {"non-ASCII bytes in a field", 33, "\xC3\xA9", false, false},
      {"non-ASCII byte in the time", 15, "\xE2", false, false},
      {"blank inside a mantissa", 32, " ", false, false},
      {"blank in the hour", 12, " ", false, false},
      {"second 94 (not checked)", 17, "9", false, true},
      {"month 13", 5, "13", false, true},
      {"day 31 of September", 8, "31", false, true},
      {"year 1900", 0, "1900", false, true},
      {"sign where the blank is", 25, "-", false, false},
      {"no leading zero", 27, "1", false, false},
      {"exponent without sign", 36, "0", false, false},
      {"short line, cut in the last real", 100, "", true, false},
      {"short line, cut at the last digit", 108, "", true, false},
      {"line of the layout only", 109, "", true, true},
      {"empty line", 0, "", true, false},
  };
  const std::vector<parse_kernel> kernels = vector_kernels();
  for (const edit& e : edits) {
    std::string line = good;
    if (e.cut) {
      line.resize(e.at);
    } else {
      line.replace(e.at, e.with.size(), e.with);
    }
    SCOPED_TRACE(e.what);
    for (const parse_kernel k : kernels) {
      expect_same(k, line);
      EXPECT_EQ(vouched(k, line), e.vouched) << voxfill::parse_kernel_name(k);
    }
  }
}

}  // namespace
