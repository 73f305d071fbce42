/*
 * Wraps coded blocks in a WAV file, has it decoded, and measures how close the result is to the
 * input. The block layout computed from rate and bit rate supplies the header fields, so both must
 * be the values the blocks were coded with. The SNR measurement is a separate step on the decoded
 * samples and makes up for the block the decoder withholds.
 */
#include "tests/aenc/wma_test_support.h"

#include <algorithm>

#include "aenc/wma/wma_coder.h"

namespace orx::test {
namespace {

// Writes the low byte first and drops anything above the given width: 0x161 in 2 bytes becomes
// 0x61, 0x01.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> WmaWavFile(const std::vector<uint8_t>& blocks, int rate, int channels,
                                int bitrate) {
  const aenc::WmaBlockLayout layout = aenc::WmaFrameLayout(rate, bitrate);
  std::vector<uint8_t> format;
  PutLe(format, 0x161, 2);
  PutLe(format, static_cast<uint32_t>(channels), 2);
  PutLe(format, static_cast<uint32_t>(rate), 4);
  // Whole bytes per second, rounded down: 39691 bit/s is stated as 4961, which a reader takes as
  // 39688.
  PutLe(format, static_cast<uint32_t>(bitrate / 8), 4);
  PutLe(format, static_cast<uint32_t>(layout.bytes), 2);
  PutLe(format, 16, 2);
  PutLe(format, 10, 2);  // extra bytes: the codec-private record
  PutLe(format, static_cast<uint32_t>(layout.samples), 4);
  PutLe(format, 1, 2);  // encode options
  PutLe(format, static_cast<uint32_t>(layout.bytes), 4);
  std::vector<uint8_t> file;
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header. It counts WAVE (4), the format chunk's header
  // (8) and body (28), the data chunk's header (8) and the blocks.
  PutLe(file, static_cast<uint32_t>(4 + 8 + format.size() + 8 + blocks.size()), 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(file, static_cast<uint32_t>(format.size()), 4);
  file.insert(file.end(), format.begin(), format.end());
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  PutLe(file, static_cast<uint32_t>(blocks.size()), 4);
  file.insert(file.end(), blocks.begin(), blocks.end());
  return file;
}

WmaVerdict DecodeWmaBlocks(const std::vector<uint8_t>& blocks, int rate, int channels, int bitrate,
                           const std::string& dir, const std::string& name) {
  WmaVerdict verdict;
  const std::string path = dir + "/" + name + ".wav";
  if (!WriteBytes(path, WmaWavFile(blocks, rate, channels, bitrate))) {
    // clean stays false and decoded stays empty, so a failed write reads as a failed decode with
    // its reason in the log.
    verdict.log = "cannot write " + path;
    return verdict;
  }
  verdict.clean = DecodeAudio(path, verdict.decoded, &verdict.log);
  return verdict;
}

double AlignedSnrDb(const Pcm& input, const Pcm& decoded, int* lagOut) {
  // The standard decoder's output begins one block (N samples) into the input: decoded[j] is
  // input[j + N]. Padded with N + 16 silent samples, the decoded stream aligns at a lag of about
  // 16, searched nearby only, as a tone would align at any whole period.
  constexpr int kSlack = 16;
  const int n = aenc::WmaFrameLayout(input.rate, 1).samples;
  Pcm shifted = decoded;
  shifted.samples.insert(shifted.samples.begin(), static_cast<size_t>(n + kSlack) * decoded.channels, int16_t{0});
  const int lag = AlignmentLag(input, shifted, 2 * kSlack);
  // Takes the padding back out. With N = 2048, a found lag of 16 gives 16 - 16 - 2048 = -2048, one
  // block early.
  if (lagOut) *lagOut = lag - kSlack - n;
  const size_t frames = input.Frames();
  const size_t margin = frames <= 8192 ? static_cast<size_t>(n) : 4096;
  // Too short to trim both ends, so everything is measured: 4000 frames with N = 2048 are fewer
  // than two margins of 2048.
  if (frames <= 2 * margin) return SnrDb(input, shifted, lag, 0, frames);
  return SnrDb(input, shifted, lag, margin, frames - margin);
}

}  // namespace orx::test
