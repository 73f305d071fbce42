// libFuzzer target: the WAV reader on any bytes (every frame read, as a whole file and by a
// span across the data's end), then the host's conversion of what it reads to 48 kHz; the same
// bytes again through a pipe, which the reader reads forward and keeps.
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

namespace {

// The host converts only the span an export reaches (plus a second for the filter); a
// two-second export bounds the work here the same way: at most three seconds of the file,
// handed out at 48 kHz in quarter-second blocks until the conversion ends.
void Convert(orx::support::WavReader& wav) {
  std::string error;
  const auto inputFrames = static_cast<int64_t>(std::ceil(3.0 * wav.sampleRate()));
  orx::host::WavStream stream(wav, 48000, inputFrames);
  if (!stream.Start(0, error)) return;
  std::vector<float> block(static_cast<size_t>(12000 * wav.channels()));
  for (int i = 0; i < 16; ++i) {
    if (!stream.Read(12000, block.data(), error)) break;
  }
}

void ReadFile(const std::string& path) {
  orx::support::AudioClip clip;
  std::string error;
  if (!orx::support::ReadWavFile(path, clip, error)) return;
  orx::support::WavReader wav;
  if (!wav.Open(path, error)) return;
  std::vector<float> span(static_cast<size_t>(16 * wav.channels()));
  wav.Read(clip.frames() - 8, 16, span.data(), error);
  Convert(wav);
}

// A pipe holds what was written before the reader starts (the input is kept below its 64 KiB).
void ReadPipe(const uint8_t* data, size_t size) {
  int ends[2];
  if (size > 60000 || ::pipe(ends) != 0) return;
  if (size > 0) (void)!::write(ends[1], data, size);
  ::close(ends[1]);
  {
    orx::support::WavReader wav;
    std::string error;
    if (wav.Open("/proc/self/fd/" + std::to_string(ends[0]), error)) {
      // Spans before the start, across the end, and again from frames already read past;
      // then forward in blocks from the start, as an export at the file's own rate reads it (the
      // conversion to another rate reads the same way, and runs on the file already).
      std::vector<float> span(static_cast<size_t>(16 * wav.channels()));
      for (int64_t first : {-8, 100000, 4}) wav.Read(first, 16, span.data(), error);
      std::vector<float> block(static_cast<size_t>(4096 * wav.channels()));
      const int64_t end = 3 * static_cast<int64_t>(wav.sampleRate());
      for (int64_t first = 0; first < end; first += 4096) {
        if (wav.Read(first, 4096, block.data(), error) < 4096) break;
      }
    }
  }
  ::close(ends[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/orx-fuzz-wav-" + std::to_string(::getpid()) + ".wav";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  ReadFile(path);
  ReadPipe(data, size);
  return 0;
}
