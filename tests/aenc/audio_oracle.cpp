/*
 * Supplies test PCM, turns coded audio back into PCM and measures how close the two are. Signals
 * come from ffmpeg as raw 16-bit samples or are computed here, while decoded audio comes back as
 * WAV so that its own header gives the rate and channel count. Both routes end in the same
 * byte-to-sample copy. A comparison first finds the decoder's delay by correlation and then passes
 * that lag to the signal-to-noise measures. The bandwidth measure stands apart and rests on the
 * FFT defined here. No state is kept between calls.
 */
#include "tests/aenc/audio_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/ffmpeg.h"
#include "tests/support/ffmpeg_output_cache.h"
#include "tests/support/process.h"

namespace orx::test {
namespace {

const char* kSpeechFolder = "/usr/share/sounds/alsa";
// The order matters: MakeSpeech starts each channel three names further round this list, so moving
// an entry changes the signal.
const char* kSpeechFiles[] = {"Front_Center.wav", "Front_Left.wav", "Front_Right.wav",
                              "Rear_Center.wav",  "Rear_Left.wav",  "Rear_Right.wav",
                              "Side_Left.wav",    "Side_Right.wav"};

// Copies the bytes unchanged, so s16le data needs a little-endian host. An odd last byte is
// dropped: 7 bytes give 3 samples. On empty input it answers false, with rate and channels already
// set.
bool BytesToPcm(const std::string& bytes, int rate, int channels, Pcm& out) {
  out.rate = rate;
  out.channels = channels;
  out.samples.resize(bytes.size() / 2);
  if (out.samples.empty()) return false;  // nothing decoded (and no buffer to copy into)
  std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * 2);
  return true;
}

// Runs ffmpeg with the given input arguments and converts to 16-bit PCM at rate and channels;
// `reusable` when the inputs never change (lavfi sources, the speech recordings), so that an
// earlier run's output may answer.
bool RunToPcm(const std::vector<std::string>& inputArgs, int rate, int channels, Pcm& out, std::string* log,
              const std::vector<std::string>& filterArgs, bool reusable) {
  if (RequireProgram("ffmpeg").empty()) return false;
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-v", "error"};
  args.insert(args.end(), inputArgs.begin(), inputArgs.end());
  args.insert(args.end(), filterArgs.begin(), filterArgs.end());
  args.insert(args.end(), {"-f", "s16le", "-acodec", "pcm_s16le", "-ar", std::to_string(rate),
                           "-ac", std::to_string(channels), "-"});
  ProcessResult r;
  if (reusable) {
    // RunReusableFfmpeg takes the arguments without the program name, while RunProcess below needs
    // it as the first element.
    r = RunReusableFfmpeg(args);
  } else {
    args.insert(args.begin(), "ffmpeg");
    r = RunProcess(args);
  }
  // Filled before the exit status is looked at, so a failed run still hands its messages to the
  // caller.
  if (log) *log = r.err;
  if (r.exitCode != 0) return false;
  return BytesToPcm(r.out, rate, channels, out);
}

// The samples of a WAV stream as ffmpeg writes it to a pipe (16-bit PCM; the data chunk runs to
// the end, its length unknown when the header was written).
bool WavToPcm(const std::string& bytes, Pcm& out) {
  // The casts to uint8_t keep bytes of 0x80 and above from being sign-extended. Low byte first:
  // 0x80 0xBB reads as 0xBB80, which is 48000.
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  int rate = 0, channels = 0;
  // Walks the chunks after the 12-byte RIFF/WAVE header; each has a 4-byte id and a 4-byte size,
  // and at least those 8 bytes must remain.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = u32(at + 4);
    at += 8;
    if (id == "data") {
      // The data chunk can only be read once a fmt chunk has given rate and channels, so a stream
      // with data first is refused.
      if (rate <= 0 || channels <= 0) return false;
      // Takes everything up to the end of the bytes and ignores the chunk's size field, which a
      // pipe writer could not fill in.
      return BytesToPcm(bytes.substr(at), rate, channels, out);
    }
    if (id == "fmt ") {
      // Offsets within the fmt body: channels at 2, rate at 4, bits per sample at 14. Anything but
      // 16 bits is refused, because BytesToPcm copies whole int16_t values.
      if (size < 16 || at + 16 > bytes.size() || u16(at + 14) != 16) return false;
      channels = static_cast<int>(u16(at + 2));
      rate = static_cast<int>(u32(at + 4));
    }
    // RIFF pads chunks to an even length, so a chunk of 5 bytes advances by 6. Without the pad
    // byte the next id would be read one byte early.
    at += size + (size & 1);
  }
  return false;
}

}  // namespace

bool MakePcm(const std::vector<std::string>& inputArgs, int rate, int channels, Pcm& out,
             std::string* log, const std::vector<std::string>& filterArgs) {
  // Not reusable: the caller's arguments may name files whose content changes between runs.
  return RunToPcm(inputArgs, rate, channels, out, log, filterArgs, false);
}

bool MakeTone(double frequency, int rate, int channels, double seconds, Pcm& out) {
  char source[160];
  std::snprintf(source, sizeof source, "aevalsrc=0.5*sin(2*PI*%.6f*t):s=%d:d=%.3f", frequency, rate,
                seconds);
  return RunToPcm({"-f", "lavfi", "-i", source}, rate, channels, out, nullptr, {}, true);
}

// The same seed gives the same samples. Noise and tone add up, so the default amplitude peaks at
// about 7000; amplitude plus 1000 must stay within int16_t.
Pcm NoisePcm(size_t frames, int channels, unsigned seed, int amplitude) {
  Pcm pcm;
  pcm.rate = 48000;
  pcm.channels = channels;
  pcm.samples.resize(frames * static_cast<size_t>(channels));
  std::mt19937 random(seed);
  for (size_t i = 0; i < pcm.samples.size(); ++i) {
    // Integer division gives the frame index, so the tone is in phase across channels: in stereo,
    // samples 6 and 7 are both frame 3. The noise is drawn anew for each sample and differs
    // between channels.
    double t = static_cast<double>(i / static_cast<size_t>(channels)) / 48000.0;
    pcm.samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 700 * t) +
                                          static_cast<int>(random() % 2001) - 1000);
  }
  return pcm;
}

bool MakeSweep(int rate, int channels, double seconds, Pcm& out) {
  char source[200];
  // The phase is 50*t + (top-50)*t*t/(2*seconds), whose derivative is the frequency: 50 Hz at t =
  // 0 and top at t = seconds. At a rate of 48000, top is 23500.
  double top = rate / 2.0 - 500;
  std::snprintf(source, sizeof source, "aevalsrc=0.5*sin(2*PI*(50*t+(%.1f-50)*t*t/(2*%.3f))):s=%d:d=%.3f", top,
                seconds, rate, seconds);
  return RunToPcm({"-f", "lavfi", "-i", source}, rate, channels, out, nullptr, {}, true);
}

bool MakeSpeech(int rate, int channels, double seconds, Pcm& out) {
  std::vector<std::string> files;
  for (const char* name : kSpeechFiles) {
    std::string path = std::string(kSpeechFolder) + "/" + name;
    if (std::filesystem::exists(path)) files.push_back(path);
  }
  if (files.size() < 2) {
    ADD_FAILURE() << "the speech recordings of " << kSpeechFolder
                  << " are missing: install the Debian package alsa-utils (see packages.txt)";
    return false;
  }
  // Each channel is the recordings joined in a different order, looped to the length.
  std::vector<std::string> args;
  std::string filter;
  int inputs = 0;
  for (int ch = 0; ch < channels; ++ch) {
    std::string labels;
    for (size_t i = 0; i < files.size(); ++i) {
      // Each channel opens its own set of inputs, and the input number runs on across channels.
      // With all eight files, channel 0 uses inputs 0 to 7 from Front_Center, and channel 1 uses 8
      // to 15 from Rear_Center.
      args.insert(args.end(), {"-i", files[(i + ch * 3) % files.size()]});
      labels += "[" + std::to_string(inputs++) + ":a]";
    }
    // Joins the channel's inputs, loops the result endlessly and cuts it to the wanted length. The
    // cut is what ends the stream.
    filter += labels + "concat=n=" + std::to_string(files.size()) + ":v=0:a=1,aloop=loop=-1:size=2e9," +
              "atrim=duration=" + std::to_string(seconds) + "[c" + std::to_string(ch) + "];";
  }
  if (channels == 2) {
    filter += "[c0][c1]join=inputs=2:channel_layout=stereo[out]";
  } else {
    // Gives the single channel the same [out] label as the stereo branch, so that one -map serves
    // both.
    filter += "[c0]anull[out]";
  }
  return RunToPcm(args, rate, channels, out, nullptr, {"-filter_complex", filter, "-map", "[out]"}, true);
}

bool DecodeAudio(const std::string& path, Pcm& out, std::string* log,
                 const std::vector<std::string>& inputArgs) {
  if (RequireProgram("ffmpeg").empty()) return false;
  // WAV output carries the decoded rate and channel count in its header.
  ProcessResult r = DecodeStrictly(path, inputArgs, {"-f", "wav", "-acodec", "pcm_s16le", "-"});
  if (log) *log = r.err;
  // Text on stderr fails the decode even when the exit status is 0.
  if (r.exitCode != 0 || !r.err.empty()) return false;
  return WavToPcm(r.out, out);
}

std::vector<AudioDecode> DecodeAudioFiles(const std::vector<std::string>& paths) {
  std::vector<AudioDecode> results(paths.size());
  if (paths.empty() || RequireProgram("ffmpeg").empty()) return results;
  // Every input mapped to a WAV file of its own; -xerror stops the run at any file's error.
  std::vector<std::string> args = {RequireProgram("ffmpeg"), "-nostdin", "-v", "error", "-xerror", "-y"};
  for (const std::string& path : paths) args.insert(args.end(), {"-i", path});
  std::vector<std::string> outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Each output lies beside its input, so the paths must differ from one another or two decodes
    // would write the same file.
    outputs.push_back(paths[i] + ".decoded.wav");
    args.insert(args.end(), {"-map", std::to_string(i) + ":a", "-f", "wav", "-acodec", "pcm_s16le", outputs[i]});
  }
  const ProcessResult shared = RunProcess(args);
  bool allClean = shared.exitCode == 0 && shared.err.empty();
  // Stops at the first file that cannot be read or parsed; the results filled so far are then
  // replaced below.
  for (size_t i = 0; i < paths.size() && allClean; ++i) {
    std::string bytes;
    allClean = ReadFileBytes(outputs[i], bytes) && WavToPcm(bytes, results[i].decoded);
    results[i].clean = allClean;
  }
  // Runs whether or not the shared decode worked, so no decoded copies stay behind.
  for (const std::string& output : outputs) std::remove(output.c_str());
  if (allClean) return results;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Clears what the shared run may have left, so the verdict, samples and log come from this
    // file's own decode alone.
    results[i] = AudioDecode{};
    results[i].clean = DecodeAudio(paths[i], results[i].decoded, &results[i].log);
  }
  return results;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A file that cannot be opened leaves the stream in a failed state, which the returned value
  // reports as false.
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

bool WritePcm(const std::string& path, const Pcm& pcm) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(pcm.samples.data()),
             static_cast<std::streamsize>(pcm.samples.size() * 2));
  return static_cast<bool>(file);
}

int AlignmentLag(const Pcm& reference, const Pcm& decoded, int maxLag) {
  size_t frames = reference.Frames();
  // Skips up to 4096 frames at the start and compares up to 16384. A reference of 48000 frames
  // uses frames 4096 to 20479.
  size_t start = std::min<size_t>(frames / 4, 4096);
  size_t length = std::min<size_t>(16384, frames > start ? frames - start : 0);
  int best = 0;
  double bestValue = -1e300;
  for (int lag = 0; lag <= maxLag; ++lag) {
    // Larger lags reach still further, so the search ends once the stretch would run past the
    // decoded audio. If not even lag 0 fits, the answer is 0.
    if (start + length + lag > decoded.Frames()) break;
    double sum = 0;
    for (size_t i = start; i < start + length; ++i)
      sum += double(reference.samples[i * reference.channels]) *
             decoded.samples[(i + lag) * decoded.channels];
    // The strict comparison keeps the smallest lag among equals, so a silent reference gives 0.
    if (sum > bestValue) {
      bestValue = sum;
      best = lag;
    }
  }
  return best;
}

double SnrDb(const Pcm& reference, const Pcm& decoded, int lag, size_t first, size_t last) {
  double signal = 0, noise = 0;
  int channels = std::min(reference.channels, decoded.channels);
  // Limits the range to frames that exist in decoded after the shift. The reference is not checked
  // here, so the caller's last must not exceed its frame count, and lag must not be negative.
  last = std::min(last, decoded.Frames() > size_t(lag) ? decoded.Frames() - lag : 0);
  for (size_t i = first; i < last; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      double r = reference.samples[i * reference.channels + ch];
      double d = decoded.samples[(i + lag) * decoded.channels + ch];
      signal += r * r;
      noise += (r - d) * (r - d);
    }
  }
  // Avoids dividing by zero: identical samples, and also an empty range, answer 200 dB.
  if (noise <= 0) return 200;
  return 10 * std::log10(signal / noise);
}

double SegmentalSnrDb(const Pcm& reference, const Pcm& decoded, int lag) {
  // 20 ms in frames: 960 at 48000 Hz. A shorter remainder at the end is not measured.
  size_t segment = static_cast<size_t>(reference.rate / 50);
  size_t frames = std::min(reference.Frames(), decoded.Frames() > size_t(lag) ? decoded.Frames() - lag : 0);
  double total = 0;
  int counted = 0;
  // The energy of a whole segment at -60 dBFS: 32.768 squared, about 1074, for each sample. A 48
  // kHz stereo segment has 1920 samples, so the limit is about 2.06 million.
  double silence = segment * reference.channels * std::pow(32768.0 * 0.001, 2);
  for (size_t begin = 0; begin + segment <= frames; begin += segment) {
    double signal = 0;
    for (size_t i = begin * reference.channels; i < (begin + segment) * reference.channels; ++i)
      signal += double(reference.samples[i]) * reference.samples[i];
    if (signal < silence) continue;
    double snr = SnrDb(reference, decoded, lag, begin, begin + segment);
    // The clamp keeps single segments from ruling the mean: an exact match counts 60 rather than
    // 200, and a segment with more noise than signal counts 0.
    total += std::clamp(snr, 0.0, 60.0);
    ++counted;
  }
  return counted ? total / counted : 0;
}

void Fft(std::vector<std::complex<double>>& values, bool inverse) {
  const size_t size = values.size();
  // Puts the values in bit-reversed order, which the in-place stages below need. j counts upwards
  // with its bits mirrored: for size 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j
  // keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < size; ++i) {
    size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  // The twiddle factors of the largest stage, taken directly (a running product drifts over
  // long transforms); the smaller stages use every (size / len)-th of them.
  std::vector<std::complex<double>> twiddles(size / 2);
  const double sign = inverse ? 1 : -1;
  for (size_t k = 0; k < size / 2; ++k) twiddles[k] = std::polar(1.0, sign * 2 * M_PI * double(k) / double(size));
  // Each stage merges pairs of transforms of len / 2 into one of len, so the stages must run from
  // small to large. Both inputs are read into a and b before either is overwritten.
  for (size_t len = 2; len <= size; len <<= 1) {
    const size_t stride = size / len;
    for (size_t i = 0; i < size; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> a = values[i + k], b = values[i + k + len / 2] * twiddles[k * stride];
        values[i + k] = a + b;
        values[i + k + len / 2] = a - b;
      }
    }
  }
  if (inverse) {
    for (std::complex<double>& v : values) v /= double(size);
  }
}

double SpectralBandwidthHz(const Pcm& pcm, double fraction) {
  // Power spectrum summed over Hann-windowed blocks of 2048 samples of every channel.
  constexpr int kSize = 2048;
  // Real input has a mirrored spectrum, so bins 0 to 1024, from DC to half the rate, hold all that
  // is needed.
  std::vector<double> power(kSize / 2 + 1, 0.0);
  std::vector<std::complex<double>> block(kSize);
  for (int ch = 0; ch < pcm.channels; ++ch) {
    // Blocks do not overlap, and a remainder under 2048 frames is left out.
    for (size_t start = 0; start + kSize <= pcm.Frames(); start += kSize) {
      for (int n = 0; n < kSize; ++n) {
        // Fades each block to zero at its edges, so that the cut does not spread a tone's energy
        // over distant bins and raise the measured bandwidth.
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * n / kSize);
        block[n] = hann * pcm.samples[(start + n) * pcm.channels + ch];
      }
      Fft(block, false);
      for (int k = 0; k <= kSize / 2; ++k) power[k] += std::norm(block[k]);
    }
  }
  double total = 0;
  for (double p : power) total += p;
  double above = 0;
  // Adds up energy from the top bin down and stops where the sum reaches the fraction. Bins are
  // rate / 2048 apart, so at 48000 Hz bin 512 means 12000 Hz. With no energy at all, as for
  // silence or input shorter than one block, a positive fraction is met at once and half the rate
  // is returned.
  for (int k = kSize / 2; k >= 0; --k) {
    above += power[k];
    if (above >= fraction * total) return double(k) * pcm.rate / kSize;
  }
  return 0;
}

}  // namespace orx::test
