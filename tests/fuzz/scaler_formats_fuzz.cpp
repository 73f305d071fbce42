// libFuzzer target: the scaler core on format records as they arrive from upstream, unchecked
// (a format-change buffer's bytes, a SetFormat record). The input holds the input and output
// records, then a byte choosing the mode and how far the buffers' sizes miss the frames'. A
// pair the check accepts must scale within the buffers it was given (the sanitizers watch the
// exact-size buffers), and a scaled frame is the output format's whole 4:2:0 frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vscaler/video_scaler.h"

namespace {

using namespace orx::vscaler;

// Frames up to 64K samples: the size check admits far larger ones, which only take time here.
constexpr size_t kMaxFuzzArea = size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 * sizeof(VideoMediaType) + 1) return 0;
  VideoMediaType input, output;
  std::memcpy(&input, data, sizeof input);
  std::memcpy(&output, data + sizeof input, sizeof output);
  const uint8_t choice = data[2 * sizeof(VideoMediaType)];
  Scaler_DefaultPictureSize(input);
  Scaler_DefaultPictureSize(output);
  if (Scaler_CheckFormats(input, &output) != kScalerOk) return 0;
  const size_t inputArea = size_t{input.width} * input.height;
  const size_t outputArea = size_t{output.width} * output.height;
  if (inputArea > kMaxFuzzArea || outputArea > kMaxFuzzArea) return 0;

  VideoScaler* scaler = Scaler_Create();
  if (scaler == nullptr) std::abort();
  const uint32_t mode = choice & 1 ? kScaleModeResize : 2;
  if (Scaler_Setup(scaler, mode, &input, &output) != kScalerOk) std::abort();
  // Each buffer exactly its frame, or one byte short of it (bits 1 and 2).
  const size_t inputBytes = InputFrameBytes(input) - ((choice >> 1) & 1);
  const size_t outputBytes = PlanarBytes(outputArea) - ((choice >> 2) & 1);
  std::vector<uint8_t> in(inputBytes), out(outputBytes);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + choice);
  uint32_t length = 0;
  const ScaleOutcome outcome = Scaler_ScaleFrame(scaler, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                                 static_cast<uint32_t>(out.size()), &length);
  const bool whole = inputBytes == InputFrameBytes(input) && outputBytes == PlanarBytes(outputArea);
  if (whole != (outcome == ScaleOutcome::kScaled)) std::abort();
  if (outcome == ScaleOutcome::kScaled ? length != PlanarBytes(outputArea) : length != 0) std::abort();
  Scaler_Destroy(scaler);
  return 0;
}
