#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wav_reader.h"
#include "tests/support/test_paths.h"

// The WAV reader's sample forms, its refusals and its forward-only reading of a FIFO. Every
// expected sample is the coded value over the form's full scale, worked out by hand.
namespace orx::support {
namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* id, uint32_t size, const std::vector<uint8_t>& body) {
  out.insert(out.end(), id, id + 4);
  PutLe(out, size, 4);
  out.insert(out.end(), body.begin(), body.end());
}

struct WavForm {
  uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible (its sub-format is `subTag`)
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  uint16_t subTag = 1;
  uint32_t channelMask = 0;
};

std::vector<uint8_t> FormatChunkBody(const WavForm& f) {
  std::vector<uint8_t> b;
  PutLe(b, f.tag, 2);
  PutLe(b, f.channels, 2);
  PutLe(b, f.rate, 4);
  PutLe(b, f.rate * f.channels * (f.bits / 8u), 4);
  PutLe(b, f.channels * (f.bits / 8u), 2);
  PutLe(b, f.bits, 2);
  if (f.tag == 0xFFFE) {
    PutLe(b, 22, 2);  // extension size
    PutLe(b, f.bits, 2);
    PutLe(b, f.channelMask, 4);
    PutLe(b, f.subTag, 2);
    const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), rest, rest + 14);
  }
  return b;
}

// RIFF WAVE with the given format chunk body, an optional chunk before the data, and the data
// chunk (its size field `dataSize`, or the bytes' count when it is ~0).
std::vector<uint8_t> WavFile(const std::vector<uint8_t>& format, const std::vector<uint8_t>& data,
                             const std::vector<uint8_t>& otherChunk = {}, uint32_t dataSize = ~0u) {
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  PutChunk(body, "fmt ", static_cast<uint32_t>(format.size()), format);
  if (!otherChunk.empty()) {
    PutChunk(body, "LIST", static_cast<uint32_t>(otherChunk.size()), otherChunk);
    if (otherChunk.size() & 1) body.push_back(0);
  }
  PutChunk(body, "data", dataSize == ~0u ? static_cast<uint32_t>(data.size()) : dataSize, data);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  PutLe(file, static_cast<uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::string WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<float> ReadAll(WavReader& wav, int64_t frames) {
  std::vector<float> out(static_cast<size_t>(frames * wav.channels()), -9.0f);
  std::string error;
  EXPECT_EQ(wav.Read(0, frames, out.data(), error), frames) << error;
  return out;
}

TEST(WavReader, EverySampleFormDecodesToItsFullScaleValue) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  auto floatBytes = [](std::vector<float> values) {
    std::vector<uint8_t> b;
    for (float v : values) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      PutLe(b, bits, 4);
    }
    return b;
  };
  struct Row {
    const char* name;
    WavForm form;
    std::vector<uint8_t> data;
    std::vector<float> samples;
  } rows[] = {
      {"8-bit, unsigned around 128", {.bits = 8}, {0x00, 0x80, 0xFF, 0x40}, {-1.0f, 0.0f, 127 / 128.0f, -0.5f}},
      {"16-bit", {.bits = 16}, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40}, {-1.0f, 32767 / 32768.0f, 0.5f}},
      {"24-bit, its sign from the top byte",
       {.bits = 24},
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40},
       {-1.0f, static_cast<float>(8388607 / 8388608.0), static_cast<float>(-1 / 8388608.0), 0.5f}},
      {"32-bit integer",
       {.bits = 32},
       {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x20},
       {-1.0f, -0.5f, 0.25f}},
      {"32-bit float, what is not finite is silence",
       {.tag = 3, .bits = 32},
       floatBytes({0.75f, kNaN, -kInf, kInf, -0.125f}),
       {0.75f, 0.0f, 0.0f, 0.0f, -0.125f}},
      // Beyond it, the resampler's sums of 3e38 overflowed into NaN: the samples are held at it.
      {"32-bit float, what lies beyond full scale is held at it",
       {.tag = 3, .bits = 32},
       floatBytes({1.5f, -2.0f, 3e38f, -std::numeric_limits<float>::max(), 1.0f, -1.0f, 0.999f}),
       {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.999f}},
      {"extensible PCM, 24-bit stereo",
       {.tag = 0xFFFE, .channels = 2, .bits = 24, .subTag = 1, .channelMask = 3},
       {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0},
       {0.5f, -0.5f}},
      {"extensible float",
       {.tag = 0xFFFE, .channels = 1, .bits = 32, .subTag = 3, .channelMask = 4},
       floatBytes({-0.25f}),
       {-0.25f}},
  };
  const std::string dir = orx::test::MakeTempDir("wavforms");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = WriteFile(dir, "clip.wav", WavFile(FormatChunkBody(row.form), row.data));
    WavReader wav;
    std::string error;
    ASSERT_TRUE(wav.Open(path, error)) << error;
    EXPECT_EQ(wav.sampleRate(), 48000);
    EXPECT_EQ(wav.channels(), row.form.channels);
    EXPECT_EQ(wav.channelMask(), row.form.channelMask);
    const int64_t frames = static_cast<int64_t>(row.samples.size()) / row.form.channels;
    EXPECT_EQ(ReadAll(wav, frames), row.samples);
  }
}

TEST(WavReader, FilesItCannotReadAreRefusedWithTheirReason) {
  const std::vector<uint8_t> twoFrames = {0, 0, 0, 0};
  auto withFormat = [&](WavForm f) { return WavFile(FormatChunkBody(f), twoFrames); };
  std::vector<uint8_t> notRiff = withFormat({});
  notRiff[0] = 'X';
  std::vector<uint8_t> notWave = withFormat({});
  notWave[8] = 'X';
  std::vector<uint8_t> shortFormat = WavFile(std::vector<uint8_t>(12, 0), twoFrames);
  std::vector<uint8_t> longFormat = WavFile(std::vector<uint8_t>(42, 0), twoFrames);
  std::vector<uint8_t> cutFormat = withFormat({});
  cutFormat.resize(12 + 8 + 10);  // the format chunk's size says 16, ten bytes follow
  std::vector<uint8_t> noFormat = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(noFormat, "data", 4, twoFrames);
  std::vector<uint8_t> noData = {'R', 'I', 'F', 'F', 28, 0, 0, 0, 'W', 'A', 'V', 'E'};
  PutChunk(noData, "fmt ", 16, FormatChunkBody({}));
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    const char* reason;  // follows the path in the error
  } rows[] = {
      {"no RIFF", notRiff, " is not a WAV file"},
      {"no WAVE", notWave, " is not a WAV file"},
      {"a file shorter than its RIFF header", {'R', 'I', 'F', 'F'}, " is not a WAV file"},
      {"a format chunk of 12 bytes", shortFormat, " has a damaged format chunk"},
      {"a format chunk of 42 bytes", longFormat, " has a damaged format chunk"},
      {"a format chunk cut short", cutFormat, " has a damaged format chunk"},
      {"data before any format", noFormat, " has no format chunk"},
      {"a format and no data", noData, " has no data chunk"},
      {"ADPCM", withFormat({.tag = 2, .bits = 4}), ": only PCM (8 to 32 bits) or 32-bit float WAV files are read"},
      {"12-bit PCM", withFormat({.bits = 12}), ": only PCM (8 to 32 bits) or 32-bit float WAV files are read"},
      {"64-bit float", withFormat({.tag = 3, .bits = 64}),
       ": only PCM (8 to 32 bits) or 32-bit float WAV files are read"},
      {"extensible with a coding it does not read", withFormat({.tag = 0xFFFE, .bits = 16, .subTag = 2}),
       ": only PCM (8 to 32 bits) or 32-bit float WAV files are read"},
      {"no channels", withFormat({.channels = 0}), ": 0 channels (1 to 8 are read)"},
      {"nine channels", withFormat({.channels = 9}), ": 9 channels (1 to 8 are read)"},
      {"a rate of 0", withFormat({.rate = 0}), ": a sample rate of 0 Hz (1 to 768000 are read)"},
      {"a rate above 768 kHz", withFormat({.rate = 768001}), ": a sample rate of 768001 Hz (1 to 768000 are read)"},
  };
  const std::string dir = orx::test::MakeTempDir("wavrefusals");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = WriteFile(dir, "clip.wav", row.file);
    WavReader wav;
    std::string error;
    EXPECT_FALSE(wav.Open(path, error));
    EXPECT_EQ(error, path + row.reason);
  }
  WavReader wav;
  std::string error;
  EXPECT_FALSE(wav.Open(dir + "/absent.wav", error));
  EXPECT_EQ(error.rfind("cannot open " + dir + "/absent.wav: ", 0), 0u) << error;
}

// A FIFO cannot seek: the chunk before the data is skipped by reading it, and the samples read are
// kept, so an earlier span can be asked again. A data size of 0 (a streamed file's) runs to the
// end, and frames past the end are silence.
TEST(WavReader, AFifoIsReadForwardAndKeepsWhatItRead) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 6000; ++i) PutLe(data, static_cast<uint32_t>(static_cast<int16_t>((i % 200 - 100) * 256)), 2);
  const std::vector<uint8_t> other(5001, 0x5A);  // odd: padded
  struct Row {
    const char* name;
    uint32_t dataSize;  // as the data chunk's size field says
    int64_t frames;     // the frames the stream holds
    bool heldOpen = false;  // the writer closes only once the spans within the data were read
  } rows[] = {
      {"a data size given", 12000, 6000},
      {"a data size shorter than the bytes", 8000, 4000},
      {"a data size of 0, read to the end", 0, 6000},
      // A read waited for a whole piece of the stream beyond the frames asked for.
      {"a writer that holds the stream open", 0, 6000, true},
  };
  const std::string dir = orx::test::MakeTempDir("wavfifo");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/clip.wav";
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::vector<uint8_t> file = WavFile(FormatChunkBody({}), data, other, row.dataSize);
    std::atomic<bool> readWithin{false};
    std::thread writer([&] {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      out.flush();
      while (row.heldOpen && !readWithin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    WavReader wav;
    std::string error;
    const bool opened = wav.Open(path, error);
    std::vector<float> late(1000, -9.0f), early(10, -9.0f), beyond(10, -9.0f);
    int64_t lateGot = -2, earlyGot = -2, beyondGot = -2;
    if (opened) {
      lateGot = wav.Read(3000, 1000, late.data(), error);
      earlyGot = wav.Read(-5, 10, early.data(), error);
      readWithin = true;
      beyondGot = wav.Read(row.frames - 4, 10, beyond.data(), error);
    }
    readWithin = true;
    writer.join();
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(lateGot, std::min<int64_t>(1000, row.frames - 3000));
    EXPECT_EQ(late[0], (3000 % 200 - 100) / 128.0f);
    EXPECT_EQ(late[999], row.frames >= 4000 ? (3999 % 200 - 100) / 128.0f : 0.0f);
    EXPECT_EQ(earlyGot, 5);
    EXPECT_EQ(early, (std::vector<float>{0, 0, 0, 0, 0, -100 / 128.0f, -99 / 128.0f, -98 / 128.0f, -97 / 128.0f,
                                         -96 / 128.0f}));
    EXPECT_EQ(beyondGot, 4);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(beyond[i], i < 4 ? ((row.frames - 4 + i) % 200 - 100) / 128.0f : 0.0f) << i;
  }
}

// A span past the end of a stream whose data chunk is empty is silence; nothing was kept to
// read it from.
TEST(WavReader, ASpanPastTheEndOfAnEmptyStreamIsSilence) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::vector<uint8_t> file = WavFile(FormatChunkBody({}), {}, {}, 0);
  ASSERT_EQ(::write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  ::close(ends[1]);
  {
    WavReader wav;
    std::string error;
    ASSERT_TRUE(wav.Open("/proc/self/fd/" + std::to_string(ends[0]), error)) << error;
    std::vector<float> span(16, -9.0f);
    EXPECT_EQ(wav.Read(100000, 16, span.data(), error), 0);
    EXPECT_EQ(span, std::vector<float>(16, 0.0f));
  }
  ::close(ends[0]);
}

// A regular file cut after it was opened (another program rewriting it) has lost the frames past
// the cut: a span that reaches them fails with the reason, while one before the cut is read.
// Before, the lost frames were silence and the read answered success with fewer frames.
TEST(WavReader, AFileCutAfterItWasOpenedFailsTheSpanPastTheCut) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 100; ++i) PutLe(data, static_cast<uint32_t>(static_cast<int16_t>(i * 256)), 2);
  const std::string dir = orx::test::MakeTempDir("wavcut");
  const std::vector<uint8_t> file = WavFile(FormatChunkBody({}), data);
  const std::string path = WriteFile(dir, "clip.wav", file);
  WavReader wav;
  std::string error;
  ASSERT_TRUE(wav.Open(path, error)) << error;
  // 40 of the 100 frames are left.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(file.size() - 60 * 2)), 0);
  std::vector<float> span(30, -9.0f);
  EXPECT_EQ(wav.Read(10, 30, span.data(), error), 30) << error;
  EXPECT_EQ(span[29], 39 / 128.0f);
  span.assign(30, -9.0f);
  EXPECT_EQ(wav.Read(30, 30, span.data(), error), -1);
  EXPECT_EQ(error, "cannot read " + path + ": the file is shorter than when it was opened");
}

}  // namespace
}  // namespace orx::support
