/*
 * Drives a video encoder from start to end for tests and examines what comes out. EncodeRamp
 * configures and opens an encoder, feeds it generated pictures through EncodeI420Picture, and ends
 * with FinishAndRelease before it reads the collected bytes. The remaining helpers work on
 * results: a reconstruction is repacked as planar samples, a stream file is decoded by ffmpeg and
 * its pictures counted, and a byte stream is cut into NAL units.
 */
#include "tests/venc/core/ramp_encode_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/support/ffmpeg.h"
#include "tests/support/h264_parameter_sets.h"
#include "tests/support/process.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "venc/common/picture.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/sequence_header.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::test {

// Whatever is not overwritten here keeps the value Mpeg2Settings gave it.
EncoderSettings H264Settings(int width, int height, int frameRateIndex, int streamType, int bitRate) {
  EncoderSettings s = Mpeg2Settings(width, height, frameRateIndex, bitRate);
  s.codec = CODEC_H264;
  s.streamType = streamType;
  s.videoFormat = 2;
  s.quietChecks = 1;
  s.vbvBufferSize = 0;
  return s;
}

std::vector<uint8_t> EncodeRamp(const EncoderSettings& given, int frames,
                                    const EncoderSettings* between, std::vector<int32_t>* statistics) {
  // Two or more sub-encoders code the picture in horizontal bands.
  IMPEGVideoEncoder* video = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&video, given.subEncoderCount >= 2 ? 1 : 0));
  CollectingBitStream out;
  // The copy lets the encoder write to the local stream without altering the caller's settings.
  EncoderSettings s = given;
  s.bitStream = &out;
  EXPECT_TRUE(video->Configure(&s));
  EXPECT_TRUE(video->Open());
  const size_t lumaSize = static_cast<size_t>(s.width) * s.height;
  // Chroma stays at the neutral 128 throughout; the loop below rewrites only the luma part.
  std::vector<uint8_t> frame(lumaSize * 3 / 2, 128);
  for (int f = 0; f < frames; ++f) {
    // Sample x of picture f is x + 3f modulo 256: x = 10 in picture 2 gives 16, and x = 255 in
    // picture 1 wraps to 2.
    for (size_t i = 0; i < lumaSize; ++i) frame[i] = static_cast<uint8_t>((i % s.width + 3 * f) & 255);
    EXPECT_EQ(EncodeI420Picture(video, frame.data(), s.width, s.height, f), 1);
    if (f == 0 && between != nullptr) {
      uint8_t header[kSequenceHeaderCapacity];
      EXPECT_GT(video->GetSequenceHeader(between, header), 0);
    }
  }
  // Must come before the bytes are collected, so that they include anything written while
  // finishing.
  const std::vector<int32_t> words = FinishAndRelease(video);
  if (statistics != nullptr) *statistics = words;
  return out.Collected();
}

int EncodeI420Picture(IMPEGVideoEncoder* video, const uint8_t* picture, int width, int height, int index,
                      uint32_t flags) {
  EncodeFrameRequest request{};
  request.data = picture;
  request.fourcc = FOURCC_I420;
  request.width = width;
  request.height = height;
  request.timeStamp = 40 * index;
  request.flags = flags;
  return video->EncodeFrame(&request);
}

std::vector<uint8_t> PlanarReconstruction(const PictureStatistics& stats, int width, int height) {
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  // A 4x4 picture takes 16 + 2 * 4 = 24 bytes, with Cb at offset 16 and Cr at 20.
  std::vector<uint8_t> planar(w * h + 2 * (w / 2) * (h / 2));
  for (size_t y = 0; y < h; ++y) std::memcpy(planar.data() + y * w, stats.reconLuma + y * stats.stride, w);
  uint8_t* cb = planar.data() + w * h;
  uint8_t* cr = cb + (w / 2) * (h / 2);
  for (size_t y = 0; y < h / 2; ++y) {
    // Interleaved chroma has w / 2 pairs, so a row is as wide as a luma row and uses the same
    // stride, with half as many rows.
    const uint8_t* row = stats.reconChroma + y * stats.stride;
    for (size_t x = 0; x < w / 2; ++x) {
      cb[y * (w / 2) + x] = row[2 * x];
      cr[y * (w / 2) + x] = row[2 * x + 1];
    }
  }
  return planar;
}

// The statistics are read after Finish, so they cover the whole sequence, and before Close. The
// caller must not use the pointer afterwards.
std::vector<int32_t> FinishAndRelease(IMPEGVideoEncoder* video) {
  video->Finish();
  std::vector<int32_t> statistics(5, 0);
  video->GetStatistics(statistics.data());
  video->Close();
  video->Release();
  return statistics;
}

int StrictlyDecodedPictures(const std::string& path, const std::string& format, std::string* errors) {
  // One checksum line per picture. The pictures are counted, not timed: each is passed on with
  // its decode index as its time stamp, since an elementary reader's own stamps may go backwards
  // (MPEG-4 with B pictures) and the checksum writer would drop or, under -xerror, fail on them.
  const orx::test::ProcessResult decode = orx::test::DecodeStrictly(
      path, {"-err_detect", "explode", "-f", format},
      {"-vf", "setpts=N", "-fps_mode", "passthrough", "-f", "framecrc", "-"});
  // Filled before the exit code is tested, so the caller has the messages when -1 is returned.
  if (errors != nullptr) *errors = decode.err;
  if (decode.exitCode != 0) return -1;
  int pictures = 0;
  std::istringstream lines(decode.out);
  // The framecrc output starts with header lines marked '#', which are not pictures.
  for (std::string line; std::getline(lines, line);) pictures += !line.empty() && line[0] != '#' ? 1 : 0;
  return pictures;
}

std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> units;
  const std::vector<orx::test::StartCodeUnit> found = orx::test::SplitStartCodeUnits(bytes);
  for (size_t n = 0; n < found.size(); ++n) {
    // The zero byte of a four-byte start code belongs to the next unit; the last keeps its own.
    const size_t end = n + 1 < found.size() ? found[n].payloadEnd : found[n].end;
    units.emplace_back(bytes.begin() + static_cast<long>(found[n].begin), bytes.begin() + static_cast<long>(end));
  }
  return units;
}

}  // namespace orx::venc::test
