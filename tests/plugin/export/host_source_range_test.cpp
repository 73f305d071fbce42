// A Y4M source whose samples span the full range (XCOLORRANGE=FULL, as ffmpeg writes a "pc"
// range picture) is read into the studio range every export codes and states: its samples were
// handed over as they stood, so a decoder stretched them again (75% grey of ffmpeg's bars shown
// at 204 instead of 191, black and white beyond the studio range clipped). A file that says
// nothing of its range, or says it is limited, is read as it is. From a file and from a stream.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/frame_source.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::host {
namespace {
// Its own namespace: the test program's files are compiled together, whose helpers share names.
namespace source_range {

constexpr int kSide = 16;
constexpr size_t kLumaBytes = kSide * kSide;
constexpr size_t kFrameBytes = kLumaBytes * 3 / 2;
constexpr uint8_t kLevels[] = {0, 1, 64, 128, 200, 254, 255};

uint8_t SampleAt(size_t i) { return kLevels[i % sizeof kLevels]; }

std::string FileOf(const std::string& tags) {
  std::string text = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg" + tags + "\n";
  for (int frame = 0; frame < 2; ++frame) {
    text += "FRAME\n";
    for (size_t i = 0; i < kFrameBytes; ++i) text.push_back(static_cast<char>(SampleAt(i)));
  }
  return text;
}

TEST(HostSourceRange, AFullRangeSourceIsReadIntoTheStudioRange) {
  struct Row {
    const char* name;
    const char* tags;
    bool streamed;
    bool full;
  };
  const Row rows[] = {
      {"full range, file", " XYSCSS=420JPEG XCOLORRANGE=FULL", false, true},
      {"full range, stream", " XCOLORRANGE=FULL", true, true},
      {"limited range, file", " XCOLORRANGE=LIMITED", false, false},
      {"no range tag, file", " XYSCSS=420JPEG", false, false},
      {"no range tag, stream", "", true, false},
  };
  const std::string dir = test::MakeTempDir("source-range");
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/source" + std::to_string(number++) + ".y4m";
    const std::string bytes = FileOf(row.tags);
    FrameSource source;
    std::string error;
    struct Writer {
      std::thread thread;
      ~Writer() {
        if (thread.joinable()) thread.join();
      }
    } writer;
    if (row.streamed) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      ASSERT_TRUE(source.Open(path, error)) << error;
      writer.thread = test::WriteIntoFifo(path, bytes);
      ASSERT_TRUE(source.ReadStreamHeader(error)) << error;
    } else {
      std::ofstream(path, std::ios::binary) << bytes;
      ASSERT_TRUE(source.Open(path, error)) << error;
    }
    ASSERT_EQ(source.frameBytes(), kFrameBytes);
    for (int64_t index : {0, 1}) {
      std::vector<uint8_t> frame(kFrameBytes);
      ASSERT_TRUE(source.Read(index, frame.data())) << index;
      int wrong = 0;
      for (size_t i = 0; i < kFrameBytes; ++i) {
        const double v = SampleAt(i);
        const double studio = i < kLumaBytes ? 16 + v * 219 / 255 : 128 + (v - 128) * 224 / 255;
        const long want = row.full ? std::lround(studio) : static_cast<long>(v);
        if (frame[i] != want && wrong++ < 5) {
          ADD_FAILURE() << "frame " << index << ", " << (i < kLumaBytes ? "luma" : "chroma") << " sample of " << v
                        << ": " << int{frame[i]} << " where " << want;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace source_range
}  // namespace
}  // namespace orx::host
