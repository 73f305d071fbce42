#pragma once
// MPEG-2 (or H.264) encodes of a panning texture (176x144 unless asked otherwise) for the
// kernel-library GPU modes: the stream, the input, what the encoder printed to standard output
// and its statistics word 4.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"

namespace orx::venc::test {

struct HblEncoded {
  std::vector<uint8_t> stream;
  orx::test::RawVideo input;
  std::string printed;
  int32_t gpuWord = -2;  // 1 while the estimator runs a GPU mode
  bool h264 = false;
};

inline constexpr int kHblEncodeFrames = 20;

// mode 0: the CPU encode (no EnableGpu); else EnableGpu(mode) and the GPU worker flag.
// movingChroma: chroma taken from the luma (else flat 128, which no layout difference between
// the paths' frame buffers can change).
// width x height (even) and frames pictures instead of 176x144 and kHblEncodeFrames when given.
HblEncoded EncodeHblPan(int mode, bool h264 = false, bool movingChroma = false, int width = 176, int height = 144,
                        int frames = kHblEncodeFrames);

// EncodeHblPan's encode at 176x144 with kHblEncodeFrames pictures, coded once per process: under
// the sanitizers a suite's cases run in one process, where most of the time goes to the
// software runtime running the search kernels, and cases that check other properties of the
// same encode share it. Not for encodes under injected runtime failures (GCXSTANDIN_FAIL).
const HblEncoded& SharedHblPan(int mode, bool h264, bool movingChroma);

// One sequence of several that one encoder codes in turn (configured, opened, finished and
// closed each), asking for the GPU or not.
struct HblSequence {
  bool gpu = true;
  bool h264 = false;
  bool movingChroma = false;
  int width = 176, height = 144, frames = kHblEncodeFrames;
};

// The sequences coded by one encoder after EnableGpu(mode) (none for mode 0); each result holds
// everything the encoder printed.
std::vector<HblEncoded> EncodeHblSequences(int mode, const std::vector<HblSequence>& sequences);

// An encode's stream as ffmpeg decodes it with every error fatal: its pictures (-1: the decode
// failed), the decoded video and its PSNR against the input.
struct HblDecoded {
  int pictures = -1;
  orx::test::RawVideo video;
  orx::test::PsnrReport psnr;
};

// Each encode decoded once (files named after name and the encode's index), the clean decodes
// sharing one start of ffmpeg; a failed decode is reported as a test failure with ffmpeg's text.
std::vector<HblDecoded> HblDecodeEach(const std::vector<const HblEncoded*>& encodes, const std::string& name);

}  // namespace orx::venc::test
