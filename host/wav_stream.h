#pragma once
// The source WAV's sample frames at an audio renderer's rate, read forward from a start frame
// as the exporter asks for them: at the file's own rate straight from the file, at another rate
// converted on the way with the high-quality setting of the system's resampling library. Only
// a block's worth of the file is held at a time, however long the file is.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/wav_reader.h"

typedef struct soxr* soxr_t;

namespace orx::host {

class WavStream {
 public:
  // The file's frames at `rate`. A conversion reads at most inputFrames frames of the file
  // (negative: all of it), and its output ends where the whole span's conversion ends.
  WavStream(support::WavReader& wav, int rate, int64_t inputFrames);
  ~WavStream();
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  // False with error set when the conversion cannot be set up.
  bool Start(int64_t frame, std::string& error);
  // The next `count` frames, interleaved by the file's channels into out: silence before frame 0
  // and past the end. False with error set when the file could not be read.
  bool Read(int64_t count, float* out, std::string& error);
  // The first frame of the file that later reads may still need: the next one read straight,
  // or the next one fed to the conversion (those before it are held in the conversion).
  int64_t NextFileFrame() const { return resampler_ != nullptr ? fed_ : std::max<int64_t>(position_, 0); }

 private:
  bool ReadConverted(int64_t count, float* out, std::string& error);

  support::WavReader& wav_;
  int rate_;
  int channels_;
  int64_t position_ = 0;
  // The conversion: the file's frames fed so far and not yet taken in, and its output so far.
  int64_t inputFrames_;
  soxr_t resampler_ = nullptr;
  std::vector<float> input_;
  size_t inputTaken_ = 0;  // frames of input_ the resampler has taken
  int64_t fed_ = 0;        // frames of the file read into the conversion
  bool inputEnded_ = false;
  bool outputEnded_ = false;
  int64_t produced_ = 0;   // frames the conversion has handed out
};

}  // namespace orx::host
