// Time fields at their limits, on long synthetic streams fed straight to the multiplexer core:
// a program or transport stream that runs past the 33-bit wrap of its 90 kHz clock (26.5 hours),
// of which only the stretch around the wrap is kept and read back; an MP4 or QuickTime movie
// longer than 32 bits of its 90 kHz movie clock hold (13.25 hours), kept as a sparse file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "mux/core/mux_interfaces.h"
#include "tests/mux/mux_harness.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

// Keeps, in order, the writes whose 27 MHz clock position lies in [from, to); counts the rest.
class WindowBitStream final : public IMuxBitStream {
 public:
  WindowBitStream(uint64_t from, uint64_t to) : from_(from), to_(to) {}
  uint8_t* GetBuffer(uint32_t size) override {
    if (buffer_.size() < std::max(size, kMinBitStreamBuffer)) buffer_.resize(std::max(size, kMinBitStreamBuffer));
    return buffer_.data();
  }
  uint8_t* Write(MuxWriteDesc* desc, uint32_t count) override {
    total += count;
    if (desc->position >= from_ && desc->position < to_) kept.insert(kept.end(), desc->data, desc->data + count);
    return buffer_.data();
  }
  void Reset() override {}

  std::vector<uint8_t> kept;
  uint64_t total = 0;

 private:
  uint64_t from_;
  uint64_t to_;
  std::vector<uint8_t> buffer_;
};

// ffprobe's packet times of the first audio stream, in seconds, in file order.
// Writes `frames` copies of one audio frame, `frameMs` apart, through a multiplexer of the type
// into `out`, then ends the stream; the multiplexer must report no failure.
void WriteAudioFrames(uint32_t muxType, MuxAudioFormat format, const std::vector<uint8_t>& frame, int64_t frames,
                      int64_t frameMs, IMuxBitStream* out) {
  MuxConfig config;
  config.audioPresent = 1;
  config.muxType = muxType;
  config.bitStream = out;
  config.audioFormat = &format;
  IMultiplexer* mux = NewMultiplexer();
  ASSERT_TRUE(mux->Open(&config));
  for (int64_t i = 0; i < frames;) {
    MuxSampleDesc sample;
    sample.data = frame.data();
    sample.length = static_cast<uint32_t>(frame.size());
    sample.flags = kSampleTimeValid;
    sample.time = static_cast<double>(i * frameMs) / 1000.0;
    if (mux->Write(kStreamAudio, &sample) >= sample.length) ++i;
    mux->NextStream();
  }
  MuxSampleDesc end;
  end.flags = kSampleEndOfStream;
  mux->Write(kStreamAudio, &end);
  EXPECT_EQ(mux->Failure(), 0u);
  mux->Close();
  mux->Release();
}

std::vector<double> AudioPacketSeconds(const std::string& path) {
  const auto probe = orx::test::RunProcess(
      {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  std::vector<double> seconds;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.rfind("N/A", 0) != 0) seconds.push_back(std::stod(line));
  }
  return seconds;
}

// 26.7 hours of 16 kHz Layer II audio (72 ms frames) as one program or transport stream. Across
// the wrap of the 90 kHz clock every frame keeps its place 72 ms after the one before, and the
// program stream's clock goes on from the pack before.
TEST(ClockWrap, ProgramAndTransportStreamsRunOnAcrossIt) {
  ORX_RELEASE_ONLY();  // (1.3 million frames a row)
  const EsFixture mp2 = Mp2Audio(16000, 8, 1.0);
  ASSERT_GT(mp2.samples.size(), 3u);
  const std::vector<uint8_t> frame = mp2.samples[3].bytes;
  constexpr int64_t kFrameMs = 72;
  constexpr int64_t kFrames = 96000000 / kFrameMs;
  constexpr uint64_t kWrap27MHz = (uint64_t{1} << 33) * 300;
  constexpr uint64_t kHalfWindow27MHz = 20ull * 27000000;
  for (const uint32_t muxType : {uint32_t{kMuxDvd}, uint32_t{kMuxTransport}}) {
    SCOPED_TRACE(muxType == kMuxDvd ? "program stream" : "transport stream");
    WindowBitStream out(kWrap27MHz - kHalfWindow27MHz, kWrap27MHz + kHalfWindow27MHz);
    WriteAudioFrames(muxType, MuxAudioFormat{}, frame, kFrames, kFrameMs, &out);
    ASSERT_FALSE(out.kept.empty());

    if (muxType == kMuxDvd) {
      const ProgramStreamWalk walk = WalkProgramStream(out.kept, 2048);
      EXPECT_TRUE(walk.everyPackStartsWithBa);
      ASSERT_GT(walk.scr27MHz.size(), 2u);
      size_t wrapped = 0;
      for (size_t i = 1; i < walk.scr27MHz.size(); ++i) {
        const uint64_t before = walk.scr27MHz[i - 1];
        const uint64_t now = walk.scr27MHz[i];
        if (now < before) ++wrapped;
        const uint64_t step = (now + kWrap27MHz - before) % kWrap27MHz;
        EXPECT_LT(step, 27000000u * 10) << "pack " << i << ": the clock jumps from " << before << " to " << now;
      }
      EXPECT_EQ(wrapped, 1u) << "the clock wraps once in the window";
    }

    const std::string path =
        orx::test::MakeTempDir("clock-wrap") + (muxType == kMuxDvd ? "/wrap.mpg" : "/wrap.ts");
    ASSERT_TRUE(WriteBytes(path, out.kept));
    const std::vector<double> seconds = AudioPacketSeconds(path);
    // 40 s of 72 ms frames, less those cut by the window's edges.
    EXPECT_GT(seconds.size(), 540u);
    for (size_t i = 1; i < seconds.size(); ++i) {
      ASSERT_NEAR(seconds[i] - seconds[i - 1], kFrameMs / 1000.0, 0.0015)
          << "packet " << i << " at " << seconds[i] << " s after " << seconds[i - 1] << " s";
    }
  }
}

// Writes a file at its own offsets with the audio's bytes before `audioFrom` left out: they stay
// a hole of zeros, so a long movie's header, movie box, patches and last frames are read back
// without the rest of its media on disk.
class SparseFileBitStream final : public IMuxBitStream {
 public:
  SparseFileBitStream(const std::string& path, uint64_t audioFrom)
      : fd_(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644)), audioFrom_(audioFrom) {}
  ~SparseFileBitStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Opened() const { return fd_ >= 0; }
  // Gives the file its whole length (the hole at its end, if any) and closes it.
  bool Finish() {
    const bool sized = ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return ok && sized && closed;
  }
  uint8_t* GetBuffer(uint32_t wanted) override {
    if (buffer_.size() < std::max(wanted, kMinBitStreamBuffer)) buffer_.resize(std::max(wanted, kMinBitStreamBuffer));
    return buffer_.data();
  }
  uint8_t* Write(MuxWriteDesc* desc, uint32_t count) override {
    const uint64_t at = desc->kind == kWriteSeekThenWrite ? desc->position : end_;
    if (desc->kind != kWriteAudioPack || at >= audioFrom_) {
      ok = ok && ::pwrite(fd_, desc->data, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
    }
    end_ = at + count;
    size = std::max(size, end_);
    return buffer_.data();
  }
  void Reset() override {}

  uint64_t size = 0;
  bool ok = true;

 private:
  int fd_;
  uint64_t audioFrom_;
  uint64_t end_ = 0;
  std::vector<uint8_t> buffer_;
};

// What ffprobe reads of a file's first audio stream: the file's and the stream's durations, and
// the times of the packets from `from` seconds on, in file order.
struct ProbedTail {
  double fileSeconds = -1;
  double streamSeconds = -1;
  std::vector<double> packetSeconds;
};

ProbedTail ProbeTail(const std::string& path, double from) {
  const auto probe = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-read_intervals",
                                            std::to_string(from) + "%", "-show_entries",
                                            "format=duration:stream=duration:packet=pts_time", "-of", "flat", path});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  ProbedTail tail;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t quote = line.find('"');
    if (quote == std::string::npos || line.compare(quote, 4, "\"N/A") == 0) continue;
    const double value = std::stod(line.substr(quote + 1));
    if (line.rfind("format.duration=", 0) == 0) tail.fileSeconds = value;
    if (line.rfind("streams.stream.0.duration=", 0) == 0) tail.streamSeconds = value;
    if (line.rfind("packets.packet.", 0) == 0) tail.packetSeconds.push_back(value);
  }
  return tail;
}

// 14 hours of 16 kHz Layer II audio (72 ms frames) as MP4, QuickTime and the portable form. At the
// movie's 90 kHz clock the movie, track and edit durations need more than 32 bits: each file
// states the whole 14 hours, and its last frames are read back at their times, 72 ms apart.
TEST(MovieClock, AMovieLongerThanThirtyTwoBitsOfItsClockStaysWhole) {
  ORX_RELEASE_ONLY();  // (700000 frames a row)
  const EsFixture mp2 = Mp2Audio(16000, 8, 1.0);
  ASSERT_GT(mp2.samples.size(), 3u);
  const std::vector<uint8_t> frame = mp2.samples[3].bytes;
  constexpr int64_t kFrameMs = 72;
  constexpr int64_t kFrames = 14 * 3600 * 1000 / kFrameMs;
  constexpr double kSeconds = kFrames * kFrameMs / 1000.0;
  const std::string dir = orx::test::MakeTempDir("movie-clock");
  for (const uint32_t muxType : {uint32_t{kMuxMp4}, uint32_t{kMuxQuickTime}, uint32_t{kMuxMp4Portable}}) {
    SCOPED_TRACE(muxType == kMuxMp4 ? "MP4" : muxType == kMuxQuickTime ? "QuickTime" : "portable MP4");
    const std::string path = dir + (muxType == kMuxQuickTime ? "/long.mov" : "/long.mp4");
    // The last 30 s of frames are written (a reader finds no packets in the hole of zeros).
    SparseFileBitStream out(path, (kFrames - 30000 / kFrameMs) * frame.size());
    ASSERT_TRUE(out.Opened());
    MuxAudioFormat format;
    format.channels = 1;
    format.sampleRate = 16000;
    format.bitrate = 8000;
    WriteAudioFrames(muxType, format, frame, kFrames, kFrameMs, &out);
    ASSERT_TRUE(out.Finish());

    // The coder's lead-in is edited out of the start: the whole is within a frame of 14 hours.
    const ProbedTail probed = ProbeTail(path, kSeconds - 2);
    EXPECT_NEAR(probed.fileSeconds, kSeconds, 0.1);
    EXPECT_NEAR(probed.streamSeconds, kSeconds, 0.1);
    const std::vector<double>& seconds = probed.packetSeconds;
    ASSERT_GT(seconds.size(), 10u);
    for (size_t i = 1; i < seconds.size(); ++i) {
      ASSERT_NEAR(seconds[i] - seconds[i - 1], kFrameMs / 1000.0, 0.0015) << "packet " << i << " at " << seconds[i];
    }
    EXPECT_NEAR(seconds.back(), kSeconds - kFrameMs / 1000.0, 0.1) << "the last frame at its time";
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace orx::mux::test
