// libFuzzer target: the WAV reader on any bytes (every frame read, as a whole file and by a
// span across the data's end), then the host's conversion of what it reads to 48 kHz.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/wav_stream.h"
#include "support/audio_clip.h"
#include "support/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/orx-fuzz-wav-" + std::to_string(::getpid()) + ".wav";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  orx::support::AudioClip clip;
  std::string error;
  if (!orx::support::ReadWavFile(path, clip, error)) return 0;
  orx::support::WavReader wav;
  if (!wav.Open(path, error)) return 0;
  std::vector<float> span(static_cast<size_t>(16 * wav.channels()));
  wav.Read(clip.frames() - 8, 16, span.data(), error);
  // The host converts only the span an export reaches (plus a second for the filter); a
  // two-second export bounds the work here the same way: at most three seconds of the file,
  // handed out at 48 kHz in quarter-second blocks until the conversion ends.
  const auto inputFrames = static_cast<int64_t>(std::ceil(3.0 * wav.sampleRate()));
  orx::host::WavStream stream(wav, 48000, inputFrames);
  if (!stream.Start(0, error)) return 0;
  std::vector<float> block(static_cast<size_t>(12000 * wav.channels()));
  for (int i = 0; i < 16; ++i) {
    if (!stream.Read(12000, block.data(), error)) break;
  }
  return 0;
}
