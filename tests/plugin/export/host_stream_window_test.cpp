// The host's Y4M stream (standard input, a FIFO) is read forward, and a render thread reads a
// frame only after the export has asked for up to 30 frames beyond it (its frame slots). Each
// frame read must be the one asked for, whatever the export's rate beside the source's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "host/frame_source.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::host {
namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 16;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int kRequests = 60;
constexpr int kRequestsAhead = 30;  // the export's frame slots

// Frame i of the stream is filled with i.
std::string StreamOf(int frames) {
  std::string text = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) +
                     " F240:1 Ip A1:1 C420jpeg\n";
  for (int i = 0; i < frames; ++i) {
    text += "FRAME\n";
    text.append(kFrameBytes, static_cast<char>(i));
  }
  return text;
}

TEST(HostStreamWindow, ARenderThreadBehindTheRequestsReadsTheFrameItAskedFor) {
  struct Row {
    const char* name;
    int sourceFrames;  // source frames per `exportFrames` exported frames
    int exportFrames;
  };
  const Row rows[] = {
      {"the source's rate", 1, 1},
      {"twice the source's rate (each frame shown twice)", 1, 2},
      // Below the source's rate the window held the last 96 frames read, not asked for: a render
      // 30 requests behind found its frame gone and took one from later in the source (36 and
      // 48 of the 60 frames here; an export of 240 frames per second at 29.97 showed them).
      {"a quarter of the source's rate", 4, 1},
      {"240 frames per second at 29.97", 240 * 1001, 30000},
  };
  const std::string dir = test::MakeTempDir("stream-window");
  int fifoNumber = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto sourceIndex = [&row](int request) {
      return static_cast<int64_t>(request) * row.sourceFrames / row.exportFrames;
    };
    const std::string stream = StreamOf(static_cast<int>(sourceIndex(kRequests - 1)) + 1);
    const std::string fifo = dir + "/video" + std::to_string(fifoNumber++) + ".y4m";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FrameSource source;
    std::string error;
    ASSERT_TRUE(source.Open(fifo, error)) << error;
    std::thread writer = test::WriteIntoFifo(fifo, stream);
    ASSERT_TRUE(source.ReadStreamHeader(error)) << error;
    std::vector<uint8_t> frame(source.frameBytes());
    std::vector<int> wrong;
    auto render = [&](int request) {
      const int64_t index = sourceIndex(request);
      if (!source.Read(index, frame.data()) || frame[0] != static_cast<uint8_t>(index)) wrong.push_back(request);
    };
    // The export asks for each frame (its frame info) before it requests it; the render of a
    // request comes when the frame slots let 30 more requests go ahead of it.
    for (int request = 0; request < kRequests; ++request) {
      EXPECT_TRUE(source.HasFrame(sourceIndex(request))) << request;
      if (request >= kRequestsAhead) render(request - kRequestsAhead);
    }
    for (int request = kRequests - kRequestsAhead; request < kRequests; ++request) render(request);
    writer.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRequests << " frames were another frame, the first "
                               << (wrong.empty() ? -1 : wrong.front());
  }
}

}  // namespace
}  // namespace orx::host
