/*
 * Checks that open_data_file hands back a readable stream only for an existing regular file and
 * returns nullptr for every other kind of name. Each case opens one path and either expects
 * nullptr or reads the first line. Accepted streams must also be close-on-exec and in blocking
 * mode. A missing name must not be created as a side effect of the attempt.
 */
#include "fortio/data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testutil.h"

namespace {

TEST(DataFile, OnlyRegularFilesAreOpened) {
  const auto dir = testutil::temp_dir("datafile");
  testutil::write_file(dir / "data.txt", "line\n");
  testutil::write_file(dir / "readonly.txt", "ro\n");
  // The file can only be read, yet it is still accepted, which shows the open asks for reading
  // only.
  std::filesystem::permissions(dir / "readonly.txt", std::filesystem::perms::owner_read);
  // With no writer, opening this FIFO for reading would block, so refusing it must not involve
  // waiting. ASSERT is used because the fifo case depends on this succeeding.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ::mkfifo((dir / "fifo_ro").c_str(), 0444);
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::string name;
    const char* first_line;  // nullptr: refused
  } cases[] = {
      {(dir / "data.txt").string(), "line\n"},
      {(dir / "readonly.txt").string(), "ro\n"},
      {(dir / "missing.txt").string(), nullptr},  // refused, never created
      {(dir / "sub").string(), nullptr},
      {(dir / "fifo").string(), nullptr},     // would wait for ever for a writer
      {(dir / "fifo_ro").string(), nullptr},  // read-only: even the fallback must not wait
      {"/dev/null", nullptr},
      {"/dev/zero", nullptr},
      {(dir / "no_dir" / "x").string(), nullptr},
  };
  for (const auto& c : cases) {
    std::FILE* f = fortio::open_data_file(c.name);
    if (!c.first_line) {
      EXPECT_EQ(f, nullptr) << c.name;
      // Closes a wrongly accepted stream so that one failing case does not leak a descriptor into
      // the rest.
      if (f) std::fclose(f);
      continue;
    }
    ASSERT_NE(f, nullptr) << c.name;
    char buf[16] = {};
    // fgets keeps the newline, which is why the expected first lines end in "\n".
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    EXPECT_EQ(got ? std::string(buf) : std::string(), c.first_line) << c.name;
    // Closed on exec, and reads block again (no EAGAIN on a slow device).
    EXPECT_NE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC, 0) << c.name;
    EXPECT_EQ(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0) << c.name;
    std::fclose(f);
  }
  // Checked after the loop, because the refused open of missing.txt must have left nothing behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.txt")) << "a name that names nothing is never created";
}

}  // namespace
