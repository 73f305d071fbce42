#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "support/y4m.h"
#include "tests/support/test_paths.h"

namespace orx::support {
namespace {

TEST(Y4m, WriteThenReadBack) {
  std::string dir = orx::test::MakeTempDir("y4m");
  Y4mHeader h;
  h.width = 6;  // odd chroma widths round up
  h.height = 4;
  h.rateNum = 30000;
  h.rateDen = 1001;
  h.interlace = 't';
  h.aspectNum = 10;
  h.aspectDen = 11;
  ASSERT_EQ(h.FrameBytes(), 6u * 4 + 2 * 3 * 2);
  std::vector<uint8_t> a(h.FrameBytes()), b(h.FrameBytes());
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 7);
    b[i] = static_cast<uint8_t>(255 - i);
  }
  Y4mWriter w;
  ASSERT_TRUE(w.Open(dir + "/clip.y4m", h));
  ASSERT_TRUE(w.WriteFrame(a.data(), a.size()));
  ASSERT_TRUE(w.WriteFrame(b.data(), b.size()));
  EXPECT_FALSE(w.WriteFrame(b.data(), b.size() - 1));  // wrong size refused
  ASSERT_TRUE(w.Close());

  Y4mReader r;
  ASSERT_TRUE(r.Open(dir + "/clip.y4m")) << r.error();
  EXPECT_EQ(r.header().width, 6);
  EXPECT_EQ(r.header().height, 4);
  EXPECT_EQ(r.header().rateNum, 30000);
  EXPECT_EQ(r.header().rateDen, 1001);
  EXPECT_EQ(r.header().interlace, 't');
  EXPECT_EQ(r.header().aspectNum, 10);
  std::vector<uint8_t> frame;
  ASSERT_TRUE(r.ReadFrame(frame));
  EXPECT_EQ(frame, a);
  ASSERT_TRUE(r.ReadFrame(frame));
  EXPECT_EQ(frame, b);
  EXPECT_FALSE(r.ReadFrame(frame));
  EXPECT_EQ(r.error(), "");  // a clean end
}

TEST(Y4m, HeaderParsing) {
  struct Row {
    const char* line;
    bool ok;
    int w, h;
    Y4mChroma chroma;
  };
  const Row rows[] = {
      {"YUV4MPEG2 W720 H480 F30000:1001 Ip A10:11 C420jpeg XYSCSS=420JPEG", true, 720, 480, Y4mChroma::k420},
      {"YUV4MPEG2 W320 H240 F15:1 C422", true, 320, 240, Y4mChroma::k422},
      {"YUV4MPEG2 W16 H16 F25:1 C444", true, 16, 16, Y4mChroma::k444},
      {"YUV4MPEG2 W16 H16 F25:1", true, 16, 16, Y4mChroma::k420},
      // Every field order the format names, unknown ('?') included, and nothing else.
      {"YUV4MPEG2 W16 H16 F25:1 It", true, 16, 16, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H16 F25:1 Ib", true, 16, 16, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H16 F25:1 Im", true, 16, 16, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H16 F25:1 I? A0:0", true, 16, 16, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H16 F25:1 Ix", false, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H16 F25:1 Itb", false, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H16 F25:1 C420p10", false, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W0 H16 F25:1", false, 0, 0, Y4mChroma::k420},
      // Sizes no int holds are refused, not wrapped (W4294967616 once read as 320).
      {"YUV4MPEG2 W4294967616 H16 F25:1", false, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H-4294967280 F25:1", false, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W99999999999999999999 H16 F25:1", false, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W16384 H16 F25:1", true, 16384, 16, Y4mChroma::k420},
      {"YUV4MPEG2 W16385 H16 F25:1", false, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W16 H16 F25:0", false, 0, 0, Y4mChroma::k420},
      {"MPEG2 W16 H16", false, 0, 0, Y4mChroma::k420},
  };
  for (const Row& row : rows) {
    Y4mHeader h;
    std::string error;
    EXPECT_EQ(ParseY4mHeader(row.line, h, &error), row.ok) << row.line << " " << error;
    if (row.ok) {
      EXPECT_EQ(h.width, row.w);
      EXPECT_EQ(h.height, row.h);
      EXPECT_EQ(h.chroma, row.chroma);
    }
  }
}

TEST(Y4m, TruncatedFrameIsAnError) {
  std::string dir = orx::test::MakeTempDir("y4m");
  std::string path = dir + "/short.y4m";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("YUV4MPEG2 W4 H2 F25:1\nFRAME\nabc", f);
  std::fclose(f);
  Y4mReader r;
  ASSERT_TRUE(r.Open(path));
  std::vector<uint8_t> frame;
  EXPECT_FALSE(r.ReadFrame(frame));
  EXPECT_EQ(r.error(), "truncated frame");
}

// Makes every later read of the descriptor this process holds open on path fail (EISDIR): the
// descriptor is made a copy of one open on a folder. What the reader's buffer already holds is
// still read from there.
void FailReadsOf(const std::string& path, const std::string& folder) {
  char wanted[PATH_MAX];
  ASSERT_NE(realpath(path.c_str(), wanted), nullptr);
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  int found = -1;
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted) found = std::atoi(entry->d_name);
  }
  closedir(fds);
  ASSERT_GE(found, 0) << "no descriptor open on " << path;
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folderFd, 0);
  ASSERT_EQ(dup2(folderFd, found), found);
  close(folderFd);
}

// A read that fails is told from the file's end, wherever it fails: a caller that reads until
// ReadFrame says no would otherwise take a damaged file for a whole one.
TEST(Y4m, AFailedReadIsAnErrorNotTheEnd) {
  struct Row {
    const char* name;
    int width, height;      // a frame larger than the reader's buffer is read past it
    int framesBeforeFault;  // frames read before the descriptor fails
  };
  const Row rows[] = {
      {"at the next frame line", 4, 2, 1},
      {"inside a frame", 512, 512, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = orx::test::MakeTempDir("y4m");
    const std::string path = dir + "/clip.y4m";
    Y4mHeader h;
    h.width = row.width;
    h.height = row.height;
    const std::vector<uint8_t> planes(h.FrameBytes(), 0x80);
    Y4mWriter w;
    ASSERT_TRUE(w.Open(path, h));
    // One frame: once it is read, the file's end is next, which a failed read must not pass for.
    ASSERT_TRUE(w.WriteFrame(planes.data(), planes.size()));
    ASSERT_TRUE(w.Close());

    Y4mReader r;
    ASSERT_TRUE(r.Open(path)) << r.error();
    std::vector<uint8_t> frame;
    for (int i = 0; i < row.framesBeforeFault; ++i) ASSERT_TRUE(r.ReadFrame(frame)) << r.error();
    FailReadsOf(path, dir);
    EXPECT_FALSE(r.ReadFrame(frame));
    EXPECT_EQ(r.error(), "cannot read " + path + ": Is a directory");
  }
  // A header whose read fails is not called damaged.
  const std::string dir = orx::test::MakeTempDir("y4m");
  Y4mReader r;
  EXPECT_FALSE(r.Open(dir));
  EXPECT_EQ(r.error(), "cannot read " + dir + ": Is a directory");
}

}  // namespace
}  // namespace orx::support
