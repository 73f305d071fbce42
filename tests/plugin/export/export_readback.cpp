/*
 * Makes pattern source video, then measures what an export holds against it through ffmpeg and
 * ffprobe. The video checks form a chain: one probes the stream, the next decodes it, and the last
 * compares both results with the reference, so a caller who already has a description or decoded
 * pictures can enter further down. Frame times come either from an extra output of a decode,
 * parsed afterwards, or from a separate ffprobe run. Audio is decoded to raw samples, which can be
 * scored against the source once the delay is found.
 */
#include "tests/plugin/export/export_readback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/test_pattern.h"
#include "tests/support/process.h"

namespace orx::plugin::test {

using orx::test::ProcessResult;
using orx::test::RawVideo;

RawVideo PatternVideo(int width, int height, int frames) {
  RawVideo v;
  v.width = width;
  v.height = height;
  for (int i = 0; i < frames; ++i) {
    v.frames.emplace_back(support::TestPatternFrameBytes(width, height));
    support::RenderTestPattern(width, height, i, v.frames.back().data());
  }
  return v;
}

namespace {

// ffprobe's text of a number; NaN where it printed none ("N/A" for a value it could not
// learn), so that no comparison passes on it as it would on 0.
double ProbedNumber(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod leaves end at the start of the text when it converts nothing. Text after a number is
  // ignored, so "30000/1001" reads as 30000.
  return end == text.c_str() ? std::nan("") : value;
}

}  // namespace

double FieldMean(const uint8_t* plane, int width, int rows, int parity) {
  double sum = 0;
  int counted = 0;
  // Steps by two to stay in one field. With 480 rows, parity 0 takes rows 2 to 476 and parity 1
  // rows 3 to 477, 238 each. When no row is left the result is 0/0, a NaN.
  for (int r = 2 + parity; r < rows - 2; r += 2, ++counted) {
    for (int x = 0; x < width; ++x) sum += plane[static_cast<size_t>(r) * width + x];
  }
  return sum / (static_cast<double>(counted) * width);
}

double Number(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? -1.0 : ProbedNumber(it->second);
}

orx::test::PsnrReport ExpectVideoStream(const std::string& path, const RawVideo& reference,
                                        const char* rate, double minFrame, const char* codec) {
  SCOPED_TRACE(path);
  // The frame count comes from the decoded pictures: ffprobe only describes the stream.
  return ExpectDecodedVideo(path, reference, orx::test::ProbeStream(path, "v:0"), rate, minFrame, codec);
}

orx::test::PsnrReport ExpectDecodedVideo(const std::string& path, const RawVideo& reference,
                                         const std::map<std::string, std::string>& probed, const char* rate,
                                         double minFrame, const char* codec,
                                         const orx::test::DecodeOptions& options, std::string* log) {
  SCOPED_TRACE(path);
  RawVideo decoded;
  std::string messages;
  // A failed decode is recorded but does not stop the function, so the log is still handed over
  // and the comparisons still run.
  EXPECT_TRUE(orx::test::DecodeVideo(path, decoded, options, &messages)) << messages;
  if (log) *log = messages;
  return ExpectDescribedPictures(reference, probed, decoded, rate, minFrame, codec);
}

orx::test::PsnrReport ExpectDescribedPictures(const RawVideo& reference, const std::map<std::string, std::string>& probed,
                                              const RawVideo& decoded, const char* rate, double minFrame,
                                              const char* codec) {
  // A missing key reads as an empty string, so it shows up as a failed comparison below.
  auto value = [&probed](const char* key) {
    auto it = probed.find(key);
    return it == probed.end() ? std::string() : it->second;
  };
  EXPECT_EQ(value("codec_name"), codec);
  EXPECT_EQ(value("width"), std::to_string(reference.width));
  EXPECT_EQ(value("height"), std::to_string(reference.height));
  // Compared as text, so the caller must spell the rate as ffprobe does, "30000/1001" and not
  // "29.97".
  EXPECT_EQ(value("r_frame_rate"), rate);
  EXPECT_EQ(decoded.frames.size(), reference.frames.size());
  orx::test::PsnrReport psnr = orx::test::ComparePsnr(reference, decoded);
  for (size_t i = 0; i < psnr.lumaPerFrame.size(); ++i)
    EXPECT_GE(psnr.lumaPerFrame[i], minFrame) << "frame " << i;
  // This floor holds whatever minFrame is: with minFrame at 30, single frames may lie at 31 dB,
  // but the average must still reach 35.
  EXPECT_GE(psnr.lumaAverage, 35.0);
  return psnr;
}

std::vector<std::string> FrameTimesOutput(const std::string& timesPath) {
  // One line per picture in the decoder's order with its time in the stream's own time base
  // (-enc_time_base -1: nothing is rounded to a frame rate). The muxer allows equal times, so
  // that the reader sees them; falling ones fail the strict decode.
  return {"-map", "0:v:0", "-fps_mode", "passthrough", "-enc_time_base:v", "-1", "-c:v", "wrapped_avframe",
          "-f", "framecrc", "-y", timesPath};
}

std::vector<double> ReadFrameTimes(const std::string& timesPath) {
  std::ifstream in(timesPath);
  EXPECT_TRUE(in.good()) << timesPath;
  double timeBase = 0.0;
  std::vector<double> times;
  for (std::string line; std::getline(in, line);) {
    int num = 0, den = 0;
    // The time base line has to precede the picture lines, which are scaled by it as they are
    // read. After "#tb 0: 1/90000", a pts of 3003 becomes about 0.0334 s.
    if (std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den) == 2 && den > 0) {
      timeBase = static_cast<double>(num) / den;
      continue;
    }
    long long dts = 0, pts = 0;
    if (line.empty() || line[0] == '#') continue;
    if (std::sscanf(line.c_str(), "0, %lld, %lld,", &dts, &pts) == 2) times.push_back(pts * timeBase);
  }
  EXPECT_GT(timeBase, 0.0) << timesPath;
  return times;
}

void ExpectStrictDecode(const std::string& path) {
  const ProcessResult r = orx::test::DecodeStrictly(path);
  EXPECT_EQ(r.exitCode, 0) << path << ": " << r.err;
  // Anything printed fails the check, even when the exit code is 0.
  EXPECT_EQ(r.err, "") << path;
}

std::vector<int16_t> DecodeAudio(const std::string& path) {
  std::string raw = path + ".s16";
  // Forcing two channels and 48 kHz gives every source the same layout, so a mono stream also
  // arrives as left and right pairs.
  ProcessResult r =
      orx::test::DecodeStrictly(path, {}, {"-map", "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "48000", "-y", raw});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string bytes;
  orx::test::ReadFileBytes(raw, bytes);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

double AlignedSnr(const std::vector<float>& source, const std::vector<int16_t>& decoded) {
  int64_t frames = static_cast<int64_t>(std::min(source.size(), decoded.size()) / 2);
  constexpr int64_t kMaxLag = 2400;
  constexpr int64_t kEdge = 4096;  // the coder's start and end are left out
  // Needs 12992 frames, about 0.27 s at 48 kHz. Anything shorter scores 0 dB, so that a minimum
  // set by the caller fails.
  if (frames < 2 * kEdge + 2 * kMaxLag) return 0.0;
  auto src = [&](int64_t i, int c) { return static_cast<double>(source[2 * i + c]) * 32767.0; };
  auto dec = [&](int64_t i, int c) { return static_cast<double>(decoded[2 * i + c]); };
  // Keeps i + lag inside both buffers for every lag tried: the lowest index is 6496 - 2400 = 4096,
  // and the upper end mirrors it.
  const int64_t first = kEdge + kMaxLag, last = frames - kEdge - kMaxLag;
  // The lag from a quarter second of the middle; the SNR over everything but the edges.
  int64_t bestLag = 0;
  // Starts below any real sum, so the first lag is taken even if its correlation is negative.
  double best = -1e300;
  const int64_t middle = (first + last) / 2, span = std::min<int64_t>(6000, (last - first) / 2);
  for (int64_t lag = -kMaxLag; lag <= kMaxLag; ++lag) {
    double sum = 0.0;
    for (int64_t i = middle - span; i < middle + span; ++i)
      sum += src(i, 0) * dec(i + lag, 0) + src(i, 1) * dec(i + lag, 1);
    if (sum > best) best = sum, bestLag = lag;
  }
  double signal = 0.0, noise = 0.0;
  for (int64_t i = first; i < last; ++i) {
    for (int c = 0; c < 2; ++c) {
      // A positive lag means the decoded audio runs late: at lag 1000, source frame 10000 is
      // compared with decoded frame 11000.
      double d = src(i, c) - dec(i + bestLag, c);
      signal += src(i, c) * src(i, c);
      noise += d * d;
    }
  }
  // Identical audio has no noise to divide by and scores a fixed 99 dB.
  return noise > 0.0 ? 10.0 * std::log10(signal / noise) : 99.0;
}

// A WAV file of 16-bit stereo samples.
void WriteWav(const std::string& path, uint32_t rate, const std::vector<int16_t>& samples) {
  // Lowest byte first, as WAV requires: 48000 (0xBB80) becomes 80 BB 00 00.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  std::ofstream out(path, std::ios::binary);
  // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44 header bytes plus the data.
  // A stereo frame takes 4 bytes, so 48000 Hz gives 192000 bytes per second.
  out << "RIFF" << u32(36 + bytes) << "WAVEfmt " << u32(16) << u16(1) << u16(2) << u32(rate)
      << u32(rate * 4) << u16(4) << u16(16) << "data" << u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::vector<double> FrameTimes(const std::string& path) {
  orx::test::ProcessResult r = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                      "-show_entries", "frame=best_effort_timestamp_time",
                                                      "-of", "csv=p=0", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<double> times;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // A frame without a time stays in the list as NaN, so later entries keep their frame's index.
    if (!line.empty()) times.push_back(ProbedNumber(line));
  }
  return times;
}

}  // namespace orx::plugin::test
