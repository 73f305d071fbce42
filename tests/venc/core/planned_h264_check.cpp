/*
 * Captures the pictures an encoder reports while it codes a clip, then decodes the written stream
 * and compares the two sets by display number. The check function points a thread-local at its own
 * local store, and the picture callback fills that store during encoding and finishing. Only after
 * the encoder is released is the stream written to a file and decoded.
 */
#include "tests/venc/core/planned_h264_check.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::test {
namespace {

// The reconstructions the picture callback reports on this thread, by display number.
struct Reconstructions {
  int width = 0;
  int height = 0;
  std::map<int, std::vector<uint8_t>> pictures;
};
// The callback's arguments carry no context of the caller's, so the store is reached through this
// pointer. It is null outside a check, and on other threads, where reports are dropped.
thread_local Reconstructions* t_reconstructions = nullptr;

void KeepReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (t_reconstructions == nullptr) return;
  // A second report for the same display number replaces the first.
  t_reconstructions->pictures[displayNumber] =
      PlanarReconstruction(*stats, t_reconstructions->width, t_reconstructions->height);
}

}  // namespace

void ExpectPlannedH264DecodesToItsReconstruction(EncoderSettings settings, const orx::test::RawVideo& clip,
                                                 const PrepareFrame& prepare, const std::string& folder,
                                                 const std::string& name) {
  CollectingBitStream out;
  settings.bitStream = &out;
  settings.pictureCallback = &KeepReconstruction;
  Reconstructions reconstructions{settings.width, settings.height, {}};
  t_reconstructions = &reconstructions;

  IMPEGVideoEncoder* video = nullptr;
  ASSERT_TRUE(NewMPEGVideoEncoder(&video, 0));
  ASSERT_TRUE(video->Configure(&settings));
  ASSERT_TRUE(video->Open());
  const bool interlaced = settings.progressiveSequence == 0;
  int pictures = 0;
  for (size_t f = 0; f < clip.frames.size(); ++f) {
    EncodeFrameRequest request{};
    request.data = clip.frames[f].data();
    request.fourcc = FOURCC_I420;
    request.width = settings.width;
    request.height = settings.height;
    // Milliseconds at 25 fps, counting earlier repeats: if frame 0 has repeatCount 2, frame 1 is
    // stamped 120.
    request.timeStamp = 40 * pictures;
    // Whole frames: no lead picture of its own before a repeat group.
    request.flags = ENCODE_PROGRESSIVE_FRAME | (interlaced ? ENCODE_TOP_FIELD_FIRST : 0);
    if (prepare) prepare(static_cast<int>(f), request, video);
    // Read after prepare, which may have set the repeat count.
    pictures += 1 + request.repeatCount;
    EXPECT_EQ(video->EncodeFrame(&request), 1) << "frame " << f;
  }
  FinishAndRelease(video);
  // Cleared only after finishing, since pictures still held back may be reported there.
  t_reconstructions = nullptr;

  const std::string path = orx::test::MakeTempDir(folder) + "/" + name + ".h264";
  ASSERT_TRUE(WriteBytes(path, out.Collected()));
  orx::test::RawVideo decoded;
  std::string log;
  ASSERT_TRUE(DecodeStrictH264(path, decoded, &log)) << log.substr(0, 2000);
  // Must hold before the loop, which indexes the decoded frames up to this count.
  ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(pictures));
  ASSERT_EQ(reconstructions.pictures.size(), static_cast<size_t>(pictures));
  for (int d = 0; d < pictures; ++d) {
    // A display number never reported yields an empty picture here, and so counts as a difference.
    EXPECT_TRUE(decoded.frames[static_cast<size_t>(d)] == reconstructions.pictures[d])
        << "picture " << d << " differs";
  }
}

}  // namespace orx::venc::test
