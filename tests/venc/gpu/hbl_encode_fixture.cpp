/*
 * Codes a panning texture with the encoder under test and decodes the result with ffmpeg for
 * comparison. A request becomes one or more sequences run in turn on a single encoder, and each
 * yields its stream, the input frames it was fed and a statistics word. Standard output is
 * captured around the encoder's whole life, from before the GPU is enabled until after its
 * release. Decoding goes through temporary files, with results kept in the order of the encodes.
 * Problems are recorded as test expectations, so these functions must be called from a running
 * test.
 */
#include "tests/venc/gpu/hbl_encode_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/me/me_fixtures.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::test {
namespace {

// The extension follows the codec. If the file cannot be opened the path is still returned, and
// the failure is left to show up when that path is decoded.
std::string WriteStream(const HblEncoded& encoded, const std::string& name) {
  const std::vector<uint8_t>& stream = encoded.stream;
  const std::string path = orx::test::MakeTempDir("hbl_encode") + "/" + name + (encoded.h264 ? ".h264" : ".m2v");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return path;
  std::fwrite(stream.data(), 1, stream.size(), file);
  std::fclose(file);
  return path;
}

}  // namespace

namespace {

// One sequence on an opened-before or new encoder: configured, opened, coded, finished and
// closed (not released).
HblEncoded EncodeHblSequence(CVideoEncoder* video, const HblSequence& sequence) {
  const int width = sequence.width, height = sequence.height, frames = sequence.frames;
  // The texture grows with the number of pictures to make room for the pan: 20 pictures add 60
  // columns and 20 rows to the margins. A faster pan in the SampleTexture call below needs more
  // room here.
  const int textureWidth = width + 2 * kTextureMargin + 3 * frames;
  const std::vector<uint8_t> texture = MakeTexture(textureWidth, height + 2 * kTextureMargin + frames, 11);
  HblEncoded encoded;
  encoded.h264 = sequence.h264;
  CollectingBitStream out;
  EncoderSettings s = sequence.h264 ? H264Settings(width, height, 6, 5, width * height * 20)
                                    : Mpeg2Settings(width, height, 6, width * height * 20);
  s.anchorDistance = 3;
  if (sequence.gpu) s.workerFlags |= WORKER_GPU;
  // The encoder is handed the address of a local, so the sequence must be closed before this
  // function returns.
  s.bitStream = &out;
  EXPECT_TRUE(video->Configure(&s));
  EXPECT_TRUE(video->Open());
  // I420 layout: luma, then U and V at a quarter of its size each. The 128 fill is the flat chroma
  // that stays in place when movingChroma is off.
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2, 128);
  encoded.input.width = width;
  encoded.input.height = height;
  for (int f = 0; f < frames; ++f) {
    SampleTexture(texture, textureWidth, kTextureMargin, kTextureMargin, 5 * f, 2 * f, frame.data(), width, width,
                  height);
    // Chroma that moves with the luma, so its prediction is judged too.
    uint8_t* u = frame.data() + width * height;
    uint8_t* v = u + width * height / 4;
    for (int y = 0; y < height / 2 && sequence.movingChroma; ++y)
      for (int x = 0; x < width / 2; ++x) {
        // U copies the luma at even positions and V inverts the luma one row down and one column
        // right. Chroma (1, 1) takes U from luma (2, 2) and V from 255 minus luma (3, 3), so
        // swapped or misplaced planes change the picture.
        u[y * width / 2 + x] = frame[static_cast<size_t>(2 * y * width + 2 * x)];
        v[y * width / 2 + x] = static_cast<uint8_t>(255 - frame[static_cast<size_t>((2 * y + 1) * width + 2 * x + 1)]);
      }
    encoded.input.frames.push_back(frame);
    EXPECT_EQ(EncodeI420Picture(video, frame.data(), width, height, f), 1);
  }
  video->Finish();
  int32_t statistics[5] = {};
  // Read while the sequence is still open; the stream is collected after Close, so it includes
  // what finishing and closing write.
  video->GetStatistics(statistics);
  video->Close();
  encoded.stream = out.Collected();
  encoded.gpuWord = statistics[4];
  return encoded;
}

}  // namespace

std::vector<HblEncoded> EncodeHblSequences(int mode, const std::vector<HblSequence>& sequences) {
  IMPEGVideoEncoder* made = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&made, 0));
  auto* video = static_cast<CVideoEncoder*>(made);
  ::testing::internal::CaptureStdout();
  // Done once, before the first sequence is configured, and inside the capture so that its
  // messages are kept.
  if (mode != 0) video->EnableGpu(mode);
  std::vector<HblEncoded> encoded;
  for (const HblSequence& sequence : sequences) encoded.push_back(EncodeHblSequence(video, sequence));
  video->Release();
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // There is one capture for the whole run, so the sequences of one call share the same text.
  for (HblEncoded& one : encoded) one.printed = printed;
  return encoded;
}

HblEncoded EncodeHblPan(int mode, bool h264, bool movingChroma, int width, int height, int frames) {
  return EncodeHblSequences(mode, {{mode != 0, h264, movingChroma, width, height, frames}}).front();
}

const HblEncoded& SharedHblPan(int mode, bool h264, bool movingChroma) {
  // References into a std::map stay valid when entries are added, so a test may hold several
  // results at once.
  static std::map<std::tuple<int, bool, bool>, HblEncoded> encoded;
  // An encode made under an injected failure would stay in the map and be handed to later tests.
  EXPECT_EQ(std::getenv("GCXSTANDIN_FAIL"), nullptr);
  const std::tuple<int, bool, bool> key{mode, h264, movingChroma};
  auto found = encoded.find(key);
  if (found == encoded.end()) found = encoded.emplace(key, EncodeHblPan(mode, h264, movingChroma)).first;
  return found->second;
}

std::vector<HblDecoded> HblDecodeEach(const std::vector<const HblEncoded*>& encodes, const std::string& name) {
  std::vector<orx::test::VideoDecode> decodes;
  for (size_t i = 0; i < encodes.size(); ++i) {
    orx::test::VideoDecode decode;
    decode.path = WriteStream(*encodes[i], name + std::to_string(i));
    decode.options.inputArgs = {"-err_detect", "explode", "-f", encodes[i]->h264 ? "h264" : "mpegvideo"};
    decodes.push_back(decode);
  }
  const std::vector<orx::test::DecodedVideo> decoded = orx::test::DecodeVideos(decodes);
  // Entries start with pictures at -1, which is what a failed decode keeps, so indexes still match
  // those of encodes.
  std::vector<HblDecoded> results(encodes.size());
  for (size_t i = 0; i < encodes.size(); ++i) {
    EXPECT_TRUE(decoded[i].ok) << decodes[i].path << ": " << decoded[i].log;
    if (!decoded[i].ok) continue;
    results[i].pictures = static_cast<int>(decoded[i].video.frames.size());
    results[i].video = decoded[i].video;
    results[i].psnr = orx::test::ComparePsnr(encodes[i]->input, decoded[i].video);
  }
  return results;
}

}  // namespace orx::venc::test
