// Layer III streams decoded by ffmpeg and mpg123: every Huffman table in use, and every rate,
// bit rate and channel count the exporters offer with MP3 coded through libqvaaenc.so.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <random>

#include "aenc/layer3/layer3_state.h"
#include "aenc/layer3/layer3_tables.h"
#include "media/media_codes.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/aenc/exporter_choice_check.h"
#include "tests/aenc/layer3_test_support.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

// The frequency (Hz) of the strongest line of channel 0 below `maxHz`, over 16384 samples from
// the middle.
double StrongestFrequency(const Pcm& pcm, double maxHz) {
  constexpr size_t kSize = 16384;
  if (pcm.Frames() < kSize) return -1;
  const size_t start = (pcm.Frames() - kSize) / 2;
  std::vector<std::complex<double>> x(kSize);
  for (size_t i = 0; i < kSize; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / kSize);
    x[i] = hann * pcm.samples[(start + i) * static_cast<size_t>(pcm.channels)];
  }
  for (size_t i = 1, j = 0; i < kSize; ++i) {
    size_t bit = kSize >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= kSize; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < kSize; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
  size_t best = 1;
  for (size_t k = 1; k < kSize / 2 && static_cast<double>(k) * pcm.rate / kSize < maxHz; ++k) {
    if (std::abs(x[k]) > std::abs(x[best])) best = k;
  }
  return static_cast<double>(best) * pcm.rate / kSize;
}

// Pairs of the table's sweep in each granule: 40 (the sweep moves on through the lines from
// granule to granule, so no other line keeps one magnitude), or 6 for table 1, whose values are
// no larger than the strong line's.
int SlicePairs(int table) { return aenc::kLayer3HuffmanTables[table].size <= 2 ? 6 : 40; }

// A mono 48 kHz stream written from made-up spectra through the coder's own counting and
// writers, with `table` fixed for the big-value regions and `count1` for the quadruples: each
// granule holds a slice of every pair the table codes (linbits too), one strong line of the
// table's largest value at `toneLine`, a closing pair (which keeps a table of largest value 1
// in the big values), and all 16 count1 quadruples.
std::vector<uint8_t> TableStream(int table, int count1, int toneLine, int frames, bool* tableUsed) {
  aenc::AudioEncoderConfig config = Layer3Config(48000, 1, 320000);
  EncoderPtr e = MakeEncoder(config);
  if (!e) return {};
  MemoryBitstream out;
  e->Init(&out);
  for (int& t : e->layer3ForcedTables) t = table;
  e->layer3ForcedCount1 = count1;
  const aenc::Layer3HuffmanTable& t = aenc::kLayer3HuffmanTables[table];
  const int linbitsMax = t.linbits ? std::min(15 + (1 << t.linbits) - 1, 8191) : 0;
  const int largest = t.linbits ? linbitsMax : t.size - 1;
  std::mt19937 random(static_cast<unsigned>(table * 2 + count1));
  std::vector<std::pair<int, int>> pairs;
  for (int x = 0; x < t.size; ++x) {
    for (int y = 0; y < t.size; ++y) pairs.push_back({x, y});
  }
  std::shuffle(pairs.begin(), pairs.end(), random);
  auto widen = [&](int v) { return t.linbits && v == 15 ? 15 + static_cast<int>(random() % (linbitsMax - 14)) : v; };
  const double gainOffset = 4 * std::log2(0.05 / std::pow(largest, 4.0 / 3.0));
  const int q = std::max(-210, std::min(45, static_cast<int>(std::lround(gainOffset))));
  aenc::Layer3WorkArea& w = *e->l3Work.get();
  aenc::Layer3State& st = *e->l3State;
  const int kSlicePairs = SlicePairs(table);
  size_t next = 0;
  *tableUsed = true;
  for (int f = 0; f < frames; ++f) {
    const int bits = e->frameBytes * 8;
    int used = 0;
    for (int g = 0; g < 2; ++g) {
      int32_t* ix = w.ix[g][0];
      float* xr = w.xr[g][0];
      std::fill(ix, ix + 576, 0);
      for (int p = 0; p < kSlicePairs; ++p, ++next) {
        ix[2 * p] = widen(pairs[next % pairs.size()].first);
        ix[2 * p + 1] = widen(pairs[next % pairs.size()].second);
      }
      ix[toneLine] = largest;
      ix[2 * kSlicePairs] = ix[2 * kSlicePairs + 1] = std::max(largest, 2);
      for (int k = 0; k < 16; ++k) {
        const int at = 2 * kSlicePairs + 2 + 4 * k, pattern = (k + f) % 16;
        for (int b = 0; b < 4; ++b) ix[at + b] = (pattern >> (3 - b)) & 1;
      }
      // Every sign random but the strong line's, whose signs follow a sinusoid at the line's
      // centre frequency: its coefficient's phase moves by -pi (line + 1/2) per granule, so
      // that from pi / 4 the signs run +, +, -, - for an even line.
      for (int i = 0; i < 576; ++i) xr[i] = random() % 2 ? 1.0f : -1.0f;
      const int granule = 2 * f + g;
      const double phase = M_PI / 4 - M_PI * (toneLine + 0.5) * granule;
      xr[toneLine] = std::cos(phase) >= 0 ? 1.0f : -1.0f;
      aenc::Layer3GranuleRecord& r = st.granules[g][0];
      r = aenc::Layer3GranuleRecord{};
      r.part23Length = static_cast<uint32_t>(e->Layer3CountBits(ix, r));
      r.globalGain = static_cast<uint32_t>(q + 210);
      if (r.tableSelect[0] != static_cast<uint32_t>(table) || r.count1TableSelect != static_cast<uint32_t>(count1))
        *tableUsed = false;
      used += static_cast<int>(r.part23Length);
    }
    const int mainBits = bits - 168;
    if (used > mainBits) return {};
    st.stuffingBits = static_cast<uint32_t>(mainBits - used);  // the rest is ancillary zeros
    e->Layer3WriteFrame(bits);
  }
  e->EndOfStream();
  return out.Joined();
}

// A transcription error in a table shows as a decode error (a code read as another length) or
// as a wrong strongest line (a code read as other values).
TEST(Layer3Stream, EveryTableDecodes) {
  ORX_RELEASE_ONLY();
  const int toneLine = 10;
  const double toneHz = (toneLine + 0.5) * 48000 / 1152.0;
  const std::string dir = MakeTempDir("l3tables");
  for (int table = 1; table < 32; ++table) {
    if (table == 4 || table == 14) continue;  // not used by the standard
    const int count1 = table % 2;  // count1 tables A and B in turn
    SCOPED_TRACE(testing::Message() << "table " << table << ", count1 table " << (count1 ? "B" : "A"));
    bool used = false;
    std::vector<uint8_t> stream = TableStream(table, count1, toneLine, 24, &used);
    ASSERT_FALSE(stream.empty());
    EXPECT_TRUE(used);
    const std::string path = dir + "/table" + std::to_string(table) + ".mp3";
    Mp3Verdict v = CheckMp3(stream, path, false);
    EXPECT_TRUE(v.ffmpegClean) << v.log;
    EXPECT_TRUE(v.mpg123Clean) << v.log;
    Pcm mpg123;
    std::string log;
    ASSERT_TRUE(DecodeWithMpg123(path, mpg123, &log)) << log;
    // Within the slices' lines: the closing pair and the quadruples above them may be louder.
    const double sliceHz = 2 * SlicePairs(table) * 48000 / 1152.0;
    EXPECT_NEAR(StrongestFrequency(v.decoded, sliceHz), toneHz, 25.0) << "ffmpeg";
    EXPECT_NEAR(StrongestFrequency(mpg123, sliceHz), toneHz, 25.0) << "mpg123";
  }
}

using Choice = ExporterChoice;

// The tone's SNR floor after alignment, calibrated once on this coder (the lowest of the table
// was 82.7 dB, 48000 Hz stereo at 96 kbit/s); it guards against regressions and is not a target
// to tune toward.
constexpr double kToneSnrFloorDb = 75.0;

// The largest frames: where a mono granule's share of the frame is more than its 12-bit
// part2_3_length can say (32 kHz at 256 and 320 kbit/s), each granule still codes at most 4095
// bits, and every rate and channel count at those rates decodes to its tone.
TEST(Layer3Stream, LargestFramesDecode) {
  struct Case {
    int rate, channels, bitrate;
  } cases[] = {{32000, 1, 256000}, {32000, 1, 320000}, {44100, 1, 320000},
               {48000, 1, 320000}, {32000, 2, 320000}, {48000, 2, 320000}};
  const std::string dir = MakeTempDir("l3largest");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.bitrate / 1000 << " kbit/s");
    Pcm tone;
    ASSERT_TRUE(MakeTone(1000, c.rate, c.channels, 0.5, tone));
    aenc::AudioEncoderConfig config = Layer3Config(c.rate, c.channels, c.bitrate);
    EncoderPtr encoder = MakeEncoder(config);
    ASSERT_TRUE(encoder);
    const std::vector<uint8_t> stream = EncodePcm(*encoder, tone);
    Mp3Verdict v = CheckMp3(stream, dir + "/largest.mp3", false);
    ASSERT_TRUE(v.ffmpegClean) << v.log;
    EXPECT_TRUE(v.mpg123Clean) << v.log;
    const int lag = AlignmentLag(tone, v.decoded, 3000);
    // A granule whose length field wrapped decodes as noise (3 dB); a 1 kHz tone codes above 70 dB.
    EXPECT_GE(SnrDb(tone, v.decoded, lag, 2048, tone.Frames() - 2048), 60.0);
  }
}

// Silence after the last sample a decoder needs to put it out (the component's
// kLayer3CodecDelaySamples): the flush rule's frame count follows from it.
constexpr size_t kLayer3Delay = 1057;

StreamRequest Mp3Request(const Choice& c) {
  StreamRequest request;
  request.rate = c.rate;
  request.channels = c.channels;
  request.subtype = QVA_MSUBTYPE_MPA3;
  request.bitrate = static_cast<uint32_t>(c.bitrate);
  request.chunkBytes = static_cast<uint32_t>(c.rate / 4 * c.channels * 2);  // 250 ms, as the host renders
  return request;
}

// The frame sizes the padding accumulator gives: frameBytes, + 1 for the padded frames.
void CheckFrameSizes(const std::vector<size_t>& sizes, const Choice& c) {
  const int perFrame = 144000 * (c.bitrate / 1000);
  const int frameBytes = perFrame / c.rate, remainder = perFrame % c.rate;
  int accumulator = -remainder;
  for (size_t i = 0; i < sizes.size(); ++i) {
    int bytes = frameBytes;
    if (remainder) {
      if (accumulator > remainder - c.rate) {
        accumulator -= remainder;
      } else {
        accumulator += c.rate - remainder;
        ++bytes;
      }
    }
    ASSERT_EQ(static_cast<int>(sizes[i]), bytes) << "frame " << i;
  }
}

// Codes pcm through the component into path and checks the stream's framing and frame sizes.
void Code(AencLibrary& library, const Pcm& pcm, const Choice& c, const std::string& path) {
  std::vector<uint8_t> stream = EncodeThroughComponent(library, pcm, Mp3Request(c));
  EXPECT_TRUE(WriteBytes(path, stream)) << path;
  std::vector<size_t> sizes = MpegFrameSizes(stream);
  EXPECT_FALSE(sizes.empty()) << "broken framing";
  EXPECT_EQ(sizes.size(), ExpectedFrames(pcm.Frames(), 1152, kLayer3Delay));
  CheckFrameSizes(sizes, c);
}

// The coded file read back: ffmpeg's strict decode, mpg123, mp3val and ffprobe.
void CheckCoded(const AudioDecode& decode, const Pcm& pcm, const Choice& c, const std::string& path) {
  Mp3Verdict v = CheckMp3File(path, decode);
  EXPECT_TRUE(v.ffmpegClean) << v.log;
  EXPECT_TRUE(v.mpg123Clean) << v.log;
  EXPECT_TRUE(v.mp3valClean) << v.log;
  auto info = ProbeStream(path, "a:0", true);
  EXPECT_EQ(info["codec_name"], "mp3");
  EXPECT_EQ(info["sample_rate"], std::to_string(c.rate));
  EXPECT_EQ(info["channels"], std::to_string(c.channels));
  EXPECT_EQ(info["bit_rate"], std::to_string(c.bitrate));
  EXPECT_EQ(info["nb_read_frames"], std::to_string(ExpectedFrames(pcm.Frames(), 1152, kLayer3Delay)));
}

// The tone at every row; the sweep and the speech too for the rows that ask.
void CheckChoices(AencLibrary& library, const std::vector<ExporterRow>& rows) {
  CheckExporterChoices(rows, "mp3", kToneSnrFloorDb,
                       {[&](const Pcm& pcm, const Choice& c, const std::string& path) { Code(library, pcm, c, path); },
                        CheckCoded});
}

TEST(Mp3Export, EveryExporterChoice) {
  ORX_RELEASE_ONLY();
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  std::vector<ExporterRow> rows;
  for (int rate : {32000, 44100, 48000}) {
    for (int bitrate : {96000, 128000, 192000}) {
      for (int channels : {1, 2}) rows.push_back({{rate, bitrate, channels}, bitrate == 128000});
    }
  }
  CheckChoices(library, rows);
}

// The same checks (the tone), short, for the sanitizer build.
TEST(Mp3Export, OneChoicePerRoad) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  CheckChoices(library, {{{48000, 128000, 2}}, {{44100, 128000, 1}}});
}

double UserSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
}

// 60 s of speech, ours against ffmpeg's libmp3lame (CBR) on the same samples, both decoded by
// ffmpeg and aligned. Quality: segmental SNR (20 ms segments clamped to 0..60 dB, silent ones
// skipped), ours at least 0.8 of LAME's, with the 99th-percentile bandwidth of each beside it
// (LAME shapes its noise to the ear, so an SNR measure does not rank the two by what a listener
// hears; the figure guards regressions). Speed: user time, ours through the core against
// ffmpeg's whole encode, printed (bench/aenc_speed holds the measured ratio).
TEST(Mp3Export, SpeechAgainstLame) {
  ORX_RELEASE_ONLY();
  for (const Choice& c : {Choice{48000, 128000, 2}, Choice{44100, 192000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bitrate / 1000 << " kbit/s");
    Pcm speech;
    ASSERT_TRUE(MakeSpeech(c.rate, c.channels, 60.0, speech));
    const std::string dir = MakeTempDir("mp3");
    aenc::AudioEncoderConfig config = Layer3Config(c.rate, c.channels, c.bitrate);
    EncoderPtr encoder = MakeEncoder(config);
    ASSERT_TRUE(encoder);
    const double before = UserSeconds(RUSAGE_SELF);
    std::vector<uint8_t> stream = EncodePcm(*encoder, speech);
    const double ours = UserSeconds(RUSAGE_SELF) - before;
    ASSERT_TRUE(WriteBytes(dir + "/ours.mp3", stream));
    ASSERT_TRUE(WritePcm(dir + "/speech.raw", speech));
    const double childBefore = UserSeconds(RUSAGE_CHILDREN);
    ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(c.rate),
                                  "-ac", std::to_string(c.channels), "-i", dir + "/speech.raw", "-c:a", "libmp3lame",
                                  "-b:a", std::to_string(c.bitrate), dir + "/lame.mp3"});
    const double lame = UserSeconds(RUSAGE_CHILDREN) - childBefore;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Pcm oursDecoded, lameDecoded;
    std::string log;
    ASSERT_TRUE(DecodeAudio(dir + "/ours.mp3", oursDecoded, &log)) << log;
    ASSERT_TRUE(DecodeAudio(dir + "/lame.mp3", lameDecoded, &log)) << log;
    const double oursSnr = SegmentalSnrDb(speech, oursDecoded, AlignmentLag(speech, oursDecoded, 3000));
    const double lameSnr = SegmentalSnrDb(speech, lameDecoded, AlignmentLag(speech, lameDecoded, 3000));
    std::printf("%5d Hz %3d kbit/s speech, 60 s: segmental SNR ours %.2f dB, LAME %.2f dB, ratio %.3f; "
                "99th-percentile bandwidth ours %.0f Hz, LAME %.0f Hz, input %.0f Hz; user time ours %.2f s, "
                "ffmpeg with LAME %.2f s (speed ratio %.2f)\n",
                c.rate, c.bitrate / 1000, oursSnr, lameSnr, oursSnr / lameSnr, SpectralBandwidthHz(oursDecoded, 0.01),
                SpectralBandwidthHz(lameDecoded, 0.01), SpectralBandwidthHz(speech, 0.01), ours, lame,
                ours > 0 ? lame / ours : 0.0);
    EXPECT_GE(oursSnr, 0.8 * lameSnr);
  }
}

}  // namespace
}  // namespace orx::test
