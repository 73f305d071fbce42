/*
 * Runs generated pictures and tones through the two encoder libraries and keeps what they deliver
 * as an EsFixture for the multiplexer tests. The video fixtures start from PlanarEncode, change
 * its subtype and parameters, and pass through OurVideo; the audio ones make PCM and pass through
 * OurAudio. Both paths split the deliveries into the format record and the samples, and write the
 * whole stream to a temporary file. DecodedWmv9PictureTypes goes the other way: it wraps a
 * fixture's samples in a file and counts what ffprobe decodes. When a library or source is
 * unavailable the fixture comes back empty.
 */
#include "tests/mux/own_encoder_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "media/media_codes.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"

namespace orx::mux::test {
namespace {

// A delivered data buffer as one sample: timed when the encoder put a time on it.
EsSample SampleOf(const std::vector<uint8_t>& data, uint32_t flags, uint64_t timestamp) {
  // The time counts only when the flag says so; otherwise the sample is untimed at 0.
  // DecodedWmv9PictureTypes relies on `timed` to tell the first buffer of a picture from the
  // pieces after it.
  EsSample sample;
  sample.bytes = data;
  sample.timed = (flags & QVA_BUFFLAG_TIMESTAMP) != 0;
  sample.timeMs = sample.timed ? static_cast<int64_t>(timestamp) : 0;
  sample.key = (flags & QVA_BUFFLAG_SYNCPOINT) != 0;
  return sample;
}

std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  // A failed write is reported but does not stop the caller, which still gets the path.
  const std::string path = orx::test::MakeTempDir("mux-own") + "/" + name;
  EXPECT_TRUE(WriteBytes(path, bytes)) << path;
  return path;
}

// Codes `frames` frames of a lavfi source through libqvavenc.so as the setup asks, and keeps
// the delivered format record (and, when asked, its codec-private bytes), the data buffers and
// the stream.
EsFixture OurVideo(const orx::venc::test::HostEncode& setup, const std::string& lavfi, int frames,
                   const std::string& fileName, bool withCodecPrivate) {
  using namespace orx::venc::test;
  EsFixture fixture;
  VencLibrary library;
  // ASSERT macros need a void function, so the failure is added by hand and an empty fixture
  // returned.
  if (!library.Loaded()) {
    ADD_FAILURE() << "libqvavenc.so: " << library.Error();
    return fixture;
  }
  const int width = static_cast<int>(setup.input.width);
  const int height = static_cast<int>(setup.input.height);
  const SourceVideo source = LavfiSource(lavfi, width, height, frames);
  // The encoding below reads `frames` frames from the source by index, so a shorter source has to
  // be turned away first.
  if (source.frames < frames) {
    ADD_FAILURE() << "no lavfi source of " << frames << " frames";
    return fixture;
  }
  if (withCodecPrivate) fixture.codecPrivate = OutputCodecPrivate(library, setup);
  const HostResult result = EncodeThroughHost(library, setup, frames, source.FrameBytes(),
                                              [&](int i, uint8_t* out) { source.Read(i, out); });
  // These checks do not end the function: the fixture is still filled with whatever arrived, and
  // the test is marked failed.
  EXPECT_TRUE(result.ended) << "the video encoder gave no end marker";
  EXPECT_TRUE(result.errors.empty()) << "the video encoder reported " << result.errors.size() << " errors";
  for (const VencSink::Output& output : result.outputs) {
    // Only the first format record is kept, and it never becomes a sample. Buffers without data
    // are dropped, so an empty end marker adds no sample.
    if (output.flags & QVA_BUFFLAG_FORMAT) {
      if (fixture.format.empty()) fixture.format = output.data;
    } else if (!output.data.empty()) {
      fixture.samples.push_back(SampleOf(output.data, output.flags, output.timestamp));
    }
  }
  // The bytes are the host's own record of the stream, not the samples joined again.
  fixture.bytes = result.stream;
  fixture.path = WriteFixture(fileName, fixture.bytes);
  return fixture;
}

// 4:2:0 frames of the given size and rate coded at the given bit rate (the output's subtype and
// parameters are the caller's): the set-up every fixture below shares.
orx::venc::test::HostEncode PlanarEncode(int width, int height, uint32_t framesPer1000s, uint32_t bitRate) {
  using namespace orx::venc::test;
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             framesPer1000s);
  // The output starts as MPEG-2. OurMpeg2Video leaves it so; the MPEG-4 and VC-1 fixtures replace
  // the subtype and keep the size, rate and bit rate.
  setup.output = Mpeg2Format(static_cast<uint32_t>(width), static_cast<uint32_t>(height), framesPer1000s, bitRate);
  // Milliseconds per frame: 25000 frames per 1000 s gives 40, 29970 gives about 33.367.
  setup.frameMs = 1000000.0 / framesPer1000s;
  return setup;
}

}  // namespace

namespace {

// VC-1 of a lavfi pattern at 25 frames/s, GOP 15, in the given output subtype and anchor distance.
EsFixture OurVc1Form(uint32_t subtype, int width, int height, int frames, uint32_t bitRate, const char* fileName,
                     uint32_t anchorDistance) {
  using namespace orx::venc::test;
  HostEncode setup = PlanarEncode(width, height, 25000, bitRate);
  setup.output.subtype = subtype;
  // The first two values are the GOP length and the distance between anchors: 1 gives no B
  // pictures, 3 gives two between anchors.
  setup.params = ExportParams(15, anchorDistance, bitRate, 1);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return OurVideo(setup, "testsrc2=size=" + size + ":rate=25", frames, fileName, true);
}

}  // namespace

EsFixture OurMpeg4Video(int width, int height, uint32_t framesPer1000s, int frames, uint32_t bitRate) {
  using namespace orx::venc::test;
  HostEncode setup = PlanarEncode(width, height, framesPer1000s, bitRate);
  setup.output.subtype = QVA_MSUBTYPE_MPV4;
  setup.params = ExportParams(15, 3, bitRate, 1);
  // A rate that is not whole is turned back into its exact fraction, since lavfi would otherwise
  // run at a rounded one: 29970 * 1.001 = 29999.97, rounded to 30000, gives "30000/1001"; 25000
  // gives "25".
  const std::string rate = framesPer1000s % 1000 == 0 ? std::to_string(framesPer1000s / 1000)
                                                       : std::to_string(std::llround(framesPer1000s * 1.001)) + "/1001";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return OurVideo(setup, "testsrc2=size=" + size + ":rate=" + rate, frames, "video.m4v", false);
}

EsFixture OurWmv9Video(int width, int height, int frames, uint32_t bitRate, uint32_t anchorDistance) {
  return OurVc1Form(QVA_MSUBTYPE_WMV9, width, height, frames, bitRate, "video.wmv9", anchorDistance);
}

EsFixture OurVc1Video(int width, int height, int frames, uint32_t bitRate) {
  return OurVc1Form(QVA_MSUBTYPE_VC1, width, height, frames, bitRate, "video.vc1", 1);
}

std::map<char, int> DecodedWmv9PictureTypes(const EsFixture& video, int width, int height) {
  std::vector<std::vector<uint8_t>> pictures;  // a timed buffer and the pieces after it
  for (const EsSample& sample : video.samples) {
    // A timed sample opens a new picture and untimed ones are added to it. The empty() test lets a
    // leading untimed sample open one too, as back() on an empty vector is undefined.
    if (sample.timed || pictures.empty()) pictures.emplace_back();
    pictures.back().insert(pictures.back().end(), sample.bytes.begin(), sample.bytes.end());
  }
  std::vector<uint8_t> file;
  // Little-endian, lowest byte first, whatever the host's byte order.
  const auto put32 = [&file](uint32_t value) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  // The test bitstream's header: frame count and marker, the 4-byte sequence header, the size,
  // and 12 bytes of level, buffer and rate (unknown: millisecond times).
  put32(static_cast<uint32_t>(pictures.size()) | 0xC5000000u);
  // The length of the sequence header that follows. It is fixed, so codecPrivate must hold exactly
  // 4 bytes, or every later field is read from the wrong place.
  put32(4);
  file.insert(file.end(), video.codecPrivate.begin(), video.codecPrivate.end());
  // The height comes before the width in this header.
  put32(static_cast<uint32_t>(height));
  put32(static_cast<uint32_t>(width));
  put32(12);
  put32(0);
  put32(0);
  put32(0xFFFFFFFFu);
  // Each picture is preceded by its size and its time in milliseconds. At the 25 frames/s of these
  // fixtures a picture lasts 40 ms, so the third is stamped 80.
  for (size_t i = 0; i < pictures.size(); ++i) {
    put32(static_cast<uint32_t>(pictures[i].size()));
    put32(static_cast<uint32_t>(40 * i));
    file.insert(file.end(), pictures[i].begin(), pictures[i].end());
  }
  std::map<char, int> counts;
  const std::string path = WriteFixture("wmv9-pictures.rcv", file);
  for (const orx::test::ProbeSection& section : orx::test::ProbeSections(path, {"-show_frames", "-select_streams", "v:0"})) {
    const auto type = section.values.find("pict_type");
    // Sections other than frames, and frames with no picture type, are passed over, so the map
    // stays empty when nothing decodes.
    if (section.name == "FRAME" && type != section.values.end() && !type->second.empty()) ++counts[type->second[0]];
  }
  return counts;
}

EsFixture OurMpeg2Video(int width, int height, uint32_t framesPer1000s, int frames, uint32_t bitRate) {
  using namespace orx::venc::test;
  HostEncode setup = PlanarEncode(width, height, framesPer1000s, bitRate);
  setup.params = ExportParams(15, 3, bitRate, 0);
  // Two fields per frame that move apart, so the pictures are truly interlaced.
  const std::string fieldRate = framesPer1000s == 29970 ? "60000/1001" : std::to_string(framesPer1000s / 500);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // tinterlace weaves two source pictures into one frame and halves the rate, so the source runs
  // at the field rate: 25000 / 500 = 50 pictures/s become 25 frames/s, and 60000/1001 becomes
  // 30000/1001.
  return OurVideo(setup, "testsrc2=size=" + size + ":rate=" + fieldRate + ",tinterlace=mode=interleave_top", frames,
                  "video.m2v", false);
}

namespace {

// Stereo PCM coded by libqvaaenc.so as `subtype` at the PCM's rate and `bitrate`.
EsFixture OurAudio(const orx::test::Pcm& pcm, uint32_t subtype, uint32_t bitrate, const char* name) {
  using namespace orx::test;
  EsFixture fixture;
  AencLibrary library;
  const int rate = pcm.rate;
  // A missing library or PCM that is not stereo gives an empty fixture without a test failure
  // here; the caller sees it by the empty format and samples.
  if (!library.Loaded() || pcm.channels != 2) return fixture;
  AudioSink sink;
  {
    // The sink is declared outside this block, so it outlives the encoder that delivers into it,
    // and the encoder is gone before the deliveries are read.
    AencInstance encoder(library, sink);
    EXPECT_EQ(encoder.Open(PcmType(static_cast<uint32_t>(rate), 2), CodedType(subtype, bitrate)), QVA_SUCCESS);
    // 100 ms pieces, each stamped with its time, as an export's audio arrives.
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.samples.data());
    const size_t total = pcm.samples.size() * sizeof(int16_t);
    // A tenth of a second in bytes, always whole stereo frames: 4800 * 2 * 2 = 19200 at 48 kHz,
    // 4410 * 2 * 2 = 17640 at 44.1 kHz.
    const size_t piece = static_cast<size_t>(rate) / 10 * 2 * sizeof(int16_t);
    for (size_t at = 0; at < total; at += piece) {
      const auto length = static_cast<uint32_t>(std::min(piece, total - at));
      // at / piece is the piece's index, so at 48 kHz the piece at byte 38400 is stamped 200 ms.
      // The last piece may be shorter, but its start is still a multiple of 100 ms.
      EXPECT_EQ(encoder.Push(bytes + at, length, QVA_BUFFLAG_TIMESTAMP, at / piece * 100), QVA_SUCCESS);
    }
    EXPECT_EQ(encoder.PushEnd(), QVA_SUCCESS);
    // The end must be pushed before this wait, and the wait must end before the encoder is
    // destroyed, so that the deliveries cover the whole input.
    EXPECT_TRUE(sink.WaitFor(QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EOS)) << "the audio encoder gave no end marker";
    EXPECT_EQ(encoder.ErrorStatus(), QVA_SUCCESS);
  }
  for (const OutputSink::Delivery& delivered : sink.Deliveries()) {
    // As in OurVideo the first format record is kept, but here a buffer flagged as an end is
    // skipped even when it carries data.
    if (delivered.flags & QVA_BUFFLAG_FORMAT) {
      if (fixture.format.empty()) fixture.format = delivered.data;
    } else if (!(delivered.flags & (QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI)) && !delivered.data.empty()) {
      fixture.samples.push_back(SampleOf(delivered.data, delivered.flags, delivered.timestamp));
    }
  }
  fixture.bytes = sink.Stream();
  fixture.path = WriteFixture(name, fixture.bytes);
  return fixture;
}

// A 1000 Hz tone coded the same way.
EsFixture OurToneAudio(double seconds, uint32_t subtype, int rate, uint32_t bitrate, const char* name) {
  orx::test::Pcm pcm;
  if (!orx::test::MakeTone(1000.0, rate, 2, seconds, pcm)) return EsFixture{};
  return OurAudio(pcm, subtype, bitrate, name);
}

}  // namespace

EsFixture OurMp2Audio(double seconds) { return OurToneAudio(seconds, QVA_MSUBTYPE_MPA2, 48000, 192000, "audio.mp2"); }

EsFixture OurMp3Audio(double seconds) { return OurToneAudio(seconds, QVA_MSUBTYPE_MPA3, 48000, 128000, "audio.mp3"); }

EsFixture OurWmaAudio(double seconds) {
  return OurToneAudio(seconds, QVA_MSUBTYPE_WMA, 44100, 128000, "audio.wmablocks");
}

EsFixture OurClick(uint32_t subtype, uint32_t bitrate, double seconds, double clickSeconds, const char* name) {
  orx::test::Pcm pcm;
  pcm.rate = 48000;
  pcm.channels = 2;
  // Two interleaved values per frame, all zero: one second gives 96000 values.
  pcm.samples.assign(static_cast<size_t>(seconds * pcm.rate) * 2, 0);
  const size_t click = static_cast<size_t>(clickSeconds * pcm.rate);
  // 48 frames at 48 kHz are 1 ms, one full period of the tone. The second condition cuts the click
  // short at the end of the PCM, and leaves pure silence when it would start past it.
  for (size_t n = 0; n < 48 && click + n < pcm.Frames(); ++n) {
    // The sine starts at 0, so the first nonzero value is one frame after the click's nominal time
    // (n = 1 gives 2088); the peak of 16000 comes at n = 12.
    const auto value = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / pcm.rate));
    pcm.samples[2 * (click + n)] = pcm.samples[2 * (click + n) + 1] = value;
  }
  return OurAudio(pcm, subtype, bitrate, name);
}

EsFixture OurAacClick(double seconds, double clickSeconds) {
  return OurClick(QVA_MSUBTYPE_AAC, 128000, seconds, clickSeconds, "click.aac");
}

}  // namespace orx::mux::test
