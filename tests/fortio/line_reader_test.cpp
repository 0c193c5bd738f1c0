#include "fortio/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

TEST(LineReader, SplitsLinesAcrossBufferRefills) {
  const auto dir = testutil::temp_dir("lines");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::string(static_cast<std::size_t>(i % 37), 'x') + std::to_string(i) + "\n";
  text += "\n\r\nlast line without feed";
  testutil::write_file(dir / "f.txt", text);
  std::FILE* f = std::fopen((dir / "f.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  fortio::line_reader reader(f, 16);  // smaller than some lines: the buffer must grow
  std::string_view line;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(reader.next(line), fortio::read_ok);
    EXPECT_EQ(line, std::string(static_cast<std::size_t>(i % 37), 'x') + std::to_string(i));
  }
  ASSERT_EQ(reader.next(line), fortio::read_ok);
  EXPECT_EQ(line, "");
  ASSERT_EQ(reader.next(line), fortio::read_ok);
  EXPECT_EQ(line, "");
  ASSERT_EQ(reader.next(line), fortio::read_ok);
  EXPECT_EQ(line, "last line without feed");
  EXPECT_EQ(reader.next(line), fortio::read_end);
  EXPECT_EQ(reader.next(line), fortio::read_end);
  std::fclose(f);
}

// The lines of `text` as line_reader (with a buffer of buffer_size) and
// input_lines read them.
std::vector<std::string> reader_lines(const std::string& text, std::size_t buffer_size) {
  const auto dir = testutil::temp_dir("lines");
  testutil::write_file(dir / "f.txt", text);
  std::FILE* f = std::fopen((dir / "f.txt").c_str(), "r");
  fortio::line_reader reader(f, buffer_size);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line) == fortio::read_ok) lines.emplace_back(line);
  std::fclose(f);
  return lines;
}

std::vector<std::string> input_lines_of(const std::string& text) {
  const auto dir = testutil::temp_dir("input");
  testutil::write_file(dir / "f.txt", text);
  std::FILE* f = std::fopen((dir / "f.txt").c_str(), "r");
  fortio::input_lines input(f);
  std::vector<std::string> lines;
  for (std::string line; input.next(line);) lines.push_back(line);
  std::fclose(f);
  return lines;
}

TEST(LineReader, LineEndsAndLongLines) {
  const std::size_t k = fortio::max_line_bytes;
  const std::string kept(k, 'a');
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {"one\r\ntwo\r\n", V{"one", "two"}},                       // CR LF is a line end
      {"one\r\ntwo\r", V{"one", "two"}},                           // also before the end of the file
      {"a\rb\r\n\r\n", V{"a\rb", ""}},                            // a CR inside a line is data
      {"\r\r\n", V{"\r"}},
      {kept + "\nnext", V{kept, "next"}},                           // exactly the kept length
      {kept + "\r\nnext\n", V{kept, "next"}},
      {kept + "b\nnext\n", V{kept, "next"}},                        // the rest is skipped
      {kept + "\r\r\n", V{kept}},
      {kept + std::string(5 * k + 3, 'b') + "\n\nlast", V{kept, "", "last"}},
      {std::string(3 * k, '\0'), V{std::string(k, '\0')}},          // binary, no line feed at all
  };
  for (const auto& c : cases) {
    for (const std::size_t buffer : {std::size_t{7}, k, k + 1, std::size_t{1} << 20})
      EXPECT_EQ(reader_lines(c.text, buffer), c.want) << buffer << " " << c.text.substr(0, 20);
    EXPECT_EQ(input_lines_of(c.text), c.want) << c.text.substr(0, 20);
  }
}

TEST(LineReader, AFileWithoutLineFeedsKeepsItsMemoryBounded) {
  // 64 MiB without a line feed, then two real lines: a line is cut to what
  // is kept, whatever its length, and the reading goes on after it.
  const auto dir = testutil::temp_dir("nolf");
  {
    std::FILE* f = std::fopen((dir / "big").c_str(), "w");
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fputs("\nrecord\nend", f);
    std::fclose(f);
  }
  std::FILE* f = std::fopen((dir / "big").c_str(), "r");
  fortio::line_reader reader(f, 1 << 16);
  std::string_view line;
  ASSERT_EQ(reader.next(line), fortio::read_ok);
  EXPECT_EQ(line.size(), fortio::max_line_bytes);
  ASSERT_EQ(reader.next(line), fortio::read_ok);
  EXPECT_EQ(line, "record");
  ASSERT_EQ(reader.next(line), fortio::read_ok);
  EXPECT_EQ(line, "end");
  EXPECT_EQ(reader.next(line), fortio::read_end);
  std::fclose(f);
}

TEST(LineReader, ReportsASystemReadError) {
  // Reading a directory fails in the system call, not at the end of a file.
  std::FILE* f = std::fopen(testutil::temp_dir("dirread").c_str(), "r");
  ASSERT_NE(f, nullptr);
  fortio::line_reader reader(f);
  std::string_view line;
  EXPECT_EQ(reader.next(line), fortio::read_io_error);
  std::fclose(f);
}

// ready() against the definition it stands for: whether reading a line
// would wait. A pipe whose writer is still open waits until a line comes;
// one whose writer has closed, a file and a memory stream never wait.
TEST(InputLines, ReadyUnlessTheNextLineMustBeWaitedFor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* in = ::fdopen(fds[0], "r");
  ASSERT_NE(in, nullptr);
  fortio::input_lines lines(in);
  EXPECT_FALSE(lines.ready());  // nothing written, writer open: next() would wait
  ASSERT_EQ(::write(fds[1], "a.txt\n", 6), 6);
  EXPECT_TRUE(lines.ready());
  std::string line;
  ASSERT_TRUE(lines.next(line));
  EXPECT_EQ(line, "a.txt");
  EXPECT_FALSE(lines.ready());
  ::close(fds[1]);
  EXPECT_TRUE(lines.ready());  // the end is at hand
  EXPECT_FALSE(lines.next(line));
  std::fclose(in);

  char text[] = "b.txt\n";
  std::FILE* memory = ::fmemopen(text, sizeof text - 1, "r");
  fortio::input_lines from_memory(memory);
  EXPECT_TRUE(from_memory.ready());
  std::fclose(memory);

  std::FILE* file = std::tmpfile();
  fortio::input_lines from_file(file);
  EXPECT_TRUE(from_file.ready());
  std::fclose(file);
}

}  // namespace
