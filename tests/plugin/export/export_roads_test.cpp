// The same input by different roads gives the same coded streams: orx-export with the real
// engine and component libraries, the streams taken out of their containers by ffmpeg (-c copy)
// and compared byte for byte. A setting or a frame lost on one road shows as a difference from
// the others. Each table encodes several SD exports, so the tests run in the release
// configuration only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;
using orx::test::RawVideo;

std::string WholeFile(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(orx::test::ReadFileBytes(path, bytes)) << path;
  return bytes;
}

// The NAL units of an H.264 byte stream, without their start codes and the zero bytes before
// the next one: the coded content, whatever length of start code a writer chose.
std::vector<std::string> AnnexBUnits(const std::string& stream) {
  std::vector<std::string> units;
  size_t at = stream.find(std::string("\0\0\1", 3));
  while (at != std::string::npos) {
    const size_t begin = at + 3;
    at = stream.find(std::string("\0\0\1", 3), begin);
    size_t end = at == std::string::npos ? stream.size() : at;
    while (end > begin && stream[end - 1] == '\0') --end;
    units.push_back(stream.substr(begin, end - begin));
  }
  return units;
}

// A 48 kHz stereo WAV of two tones, one on each side, `seconds` long.
void WriteTwoToneWav(const std::string& path, double seconds) {
  std::vector<int16_t> samples;
  const int count = static_cast<int>(seconds * 48000);
  for (int i = 0; i < count; ++i) {
    samples.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440.0 * i / 48000)));
    samples.push_back(static_cast<int16_t>(7000 * std::sin(2 * M_PI * 660.0 * i / 48000)));
  }
  WriteWav(path, 48000, samples);
}

class ExportRoads : public orx::test::ExportFolderTest {
 protected:
  ExportRoads() : ExportFolderTest("export_roads", "1") {}

  // testsrc2 at 720x480 and 29.97 Hz into dir_/name.
  RawVideo WriteClip(const std::string& name, int frames) {
    RawVideo clip;
    std::string log;
    EXPECT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=720x480:rate=30000/1001", frames, clip, &log)) << log;
    EXPECT_TRUE(orx::test::WriteY4mFile(dir_ + "/" + name, clip, 30000, 1001));
    return clip;
  }

  ProcessResult Export(const std::string& type, const std::string& output, const std::vector<std::string>& args,
                       const orx::test::ProcessOptions& options) {
    std::vector<std::string> all = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress"};
    if (type == "F4V_") all.insert(all.end(), {"--unregistered-type", "F4V_"});
    all.insert(all.end(), {"--type", type, "--output", dir_ + "/" + output});
    all.insert(all.end(), args.begin(), args.end());
    return orx::test::RunProcess(all, options);
  }

  // One stream of a file, copied out of its container by ffmpeg into the format given.
  std::string CopyOut(const std::string& file, const std::vector<std::string>& streamArgs) {
    const std::string out = dir_ + "/copied";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", dir_ + "/" + file, "-c", "copy"};
    argv.insert(argv.end(), streamArgs.begin(), streamArgs.end());
    argv.insert(argv.end(), {"-y", out});
    const ProcessResult r = orx::test::RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
    return WholeFile(out);
  }
};

// Every container an exporter offers carries the same coded video and audio: the elementary
// stream and its side file against the streams copied out of the program stream, MP4, QuickTime
// and F4V files, each type with settings away from its defaults, given before and after the
// container. The AAC of the .aac side file is not compared with the multiplexed one: its ADTS
// headers are counted in the frames' bit budget, so its raw data blocks are coded in 56 bits
// less each. Every audio stream decodes to the sequence's length, padded to whole coder frames.
TEST_F(ExportRoads, EveryContainerCarriesTheSameCodedStreams) {
  ORX_RELEASE_ONLY();
  const int frames = 45;
  WriteClip("clip.y4m", frames);
  WriteTwoToneWav(dir_ + "/clip.wav", 2.0);
  const std::vector<std::string> mpeg2 = {"--set", "ORXAverageBitrate=5000", "--set", "ORXKeyframeSpacing=12",
                                          "--set", "ORXSubKeySpacing=2", "--set", "ORXQuality=2",
                                          "--set", "ORXAudioBitRate=192000"};
  const std::vector<std::string> mpeg2Mbps = {"--set", "ORXAverageBitrate=5", "--set", "ORXKeyframeSpacing=12",
                                              "--set", "ORXSubKeySpacing=2", "--set", "ORXQuality=2",
                                              "--set", "ORXAudioBitRate=192000"};
  const std::vector<std::string> h264 = {"--set", "ORXAverageBitrate=2000", "--set", "ORXKeyframeSpacing=12",
                                         "--set", "ORXSubKeySpacing=2", "--set", "ORXQuality=2",
                                         "--set", "ORXAudioBitRate=192000"};
  const std::vector<std::string> h264Mbps = {"--set", "ORXAverageBitrate=2", "--set", "ORXKeyframeSpacing=12",
                                             "--set", "ORXSubKeySpacing=2", "--set", "ORXQuality=2",
                                             "--set", "ORXAudioBitRate=192000"};
  enum class Video { kMpeg2Es, kMpeg2Ps, kH264Es, kH264Boxed };
  struct Row {
    const char* type;
    const char* container;  // ORXMultiplexerContainer, "" for the type's default
    bool containerFirst;    // the container set before the other settings, else after them
    const std::vector<std::string>* settings;
    const char* output;
    Video video;
    const char* sideFile;  // the elementary export's audio, "" in the file itself
  };
  const Row rows[] = {
      {"MPG2", "0", true, &mpeg2, "mpg2-0.m2v", Video::kMpeg2Es, "mpg2-0.mpa"},
      {"MPG2", "0", false, &mpeg2, "mpg2-0b.m2v", Video::kMpeg2Es, "mpg2-0b.mpa"},
      {"MPG2", "", false, &mpeg2, "mpg2-1.mpg", Video::kMpeg2Ps, ""},
      {"MPG2", "1", false, &mpeg2, "mpg2-1b.mpg", Video::kMpeg2Ps, ""},
      {"MP2B", "", false, &mpeg2Mbps, "mp2b-7.m2v", Video::kMpeg2Es, "mp2b-7.mpa"},
      {"MP2B", "0", true, &mpeg2Mbps, "mp2b-0.m2v", Video::kMpeg2Es, "mp2b-0.mpa"},
      {"MP2B", "1", true, &mpeg2Mbps, "mp2b-1.mpg", Video::kMpeg2Ps, ""},
      {"MP2B", "1", false, &mpeg2Mbps, "mp2b-1b.mpg", Video::kMpeg2Ps, ""},
      {"H264", "0", true, &h264, "h264-0.264", Video::kH264Es, "h264-0.aac"},
      {"H264", "0", false, &h264, "h264-0b.264", Video::kH264Es, "h264-0b.aac"},
      {"H264", "", false, &h264, "h264-2.mp4", Video::kH264Boxed, ""},
      {"H264", "3", true, &h264, "h264-3.mov", Video::kH264Boxed, ""},
      {"H264", "3", false, &h264, "h264-3b.mov", Video::kH264Boxed, ""},
      {"F4V_", "", false, &h264, "f4v-6.f4v", Video::kH264Boxed, ""},
      {"F4V_", "0", false, &h264, "f4v-0.264", Video::kH264Es, "f4v-0.aac"},
      {"264B", "", false, &h264Mbps, "264b-0.264", Video::kH264Es, "264b-0.mpa"},
      {"264B", "7", true, &h264Mbps, "264b-7.264", Video::kH264Es, "264b-7.mpa"},
      {"264B", "7", false, &h264Mbps, "264b-7b.264", Video::kH264Es, "264b-7b.mpa"},
  };
  // The first stream of each kind that a row gave, and the row that gave it.
  std::map<std::string, std::pair<std::string, std::string>> first;
  auto expectSame = [&](const std::string& kind, const std::string& row, const std::string& bytes) {
    EXPECT_FALSE(bytes.empty()) << kind;
    auto [it, inserted] = first.emplace(kind, std::make_pair(row, bytes));
    EXPECT_TRUE(inserted || it->second.second == bytes)
        << kind << " of " << row << " differs from that of " << it->second.first;
  };
  const int64_t sequenceSamples = int64_t{frames} * 1001 * 48000 / 30000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    std::vector<std::string> args = {"--input", "clip.y4m", "--audio", "clip.wav"};
    const std::vector<std::string> container = {"--set", std::string("ORXMultiplexerContainer=") + row.container};
    if (*row.container != '\0' && row.containerFirst) args.insert(args.end(), container.begin(), container.end());
    args.insert(args.end(), row.settings->begin(), row.settings->end());
    if (*row.container != '\0' && !row.containerFirst) args.insert(args.end(), container.begin(), container.end());
    const ProcessResult r = Export(row.type, row.output, args, options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string video = row.video == Video::kMpeg2Es || row.video == Video::kMpeg2Ps ? "MPEG-2" : "H.264";
    const std::string rowName = std::string(row.type) + " " + row.output;
    switch (row.video) {
      case Video::kMpeg2Es:
        expectSame(video, rowName, WholeFile(dir_ + "/" + row.output));
        break;
      case Video::kMpeg2Ps:
        expectSame(video, rowName, CopyOut(row.output, {"-map", "0:v", "-f", "mpeg2video"}));
        expectSame("Layer II", rowName, CopyOut(row.output, {"-map", "0:a", "-f", "mp2"}));
        break;
      case Video::kH264Es: {
        const std::vector<std::string> units = AnnexBUnits(WholeFile(dir_ + "/" + row.output));
        std::string joined;
        for (const std::string& unit : units) joined += std::to_string(unit.size()) + ":" + unit;
        expectSame(video, rowName, joined);
        break;
      }
      case Video::kH264Boxed: {
        const std::vector<std::string> units =
            AnnexBUnits(CopyOut(row.output, {"-map", "0:v", "-bsf:v", "h264_mp4toannexb", "-f", "h264"}));
        std::string joined;
        for (const std::string& unit : units) joined += std::to_string(unit.size()) + ":" + unit;
        expectSame(video, rowName, joined);
        expectSame("AAC in a file", rowName, CopyOut(row.output, {"-map", "0:a", "-f", "adts"}));
        break;
      }
    }
    const std::string side = *row.sideFile != '\0' ? dir_ + "/" + row.sideFile : std::string();
    if (!side.empty() && side.substr(side.size() - 4) == ".mpa") expectSame("Layer II", rowName, WholeFile(side));
    if (!side.empty() && side.substr(side.size() - 4) == ".aac") expectSame("AAC side file", rowName, WholeFile(side));
    const std::vector<int16_t> audio = DecodeAudio(side.empty() ? dir_ + "/" + row.output : side);
    const int64_t samples = static_cast<int64_t>(audio.size() / 2);
    EXPECT_GE(samples, sequenceSamples);
    EXPECT_LE(samples, sequenceSamples + 2 * 1152);
  }
  EXPECT_EQ(first.size(), 5u);
}

// Writes a file into a FIFO on a thread of its own, as another program would, and lets go of
// the FIFO when the export ends without reading it (its open would wait for ever).
class FifoWriter {
 public:
  FifoWriter(std::string fifo, std::string bytes) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the reader has gone
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  ~FifoWriter() {
    const int release = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) ::close(release);
    thread_.join();
  }

 private:
  std::string fifo_;
  std::thread thread_;
};

// The same frames and samples reach the exporter by every road a host offers: a Y4M file, its
// frames on standard input and through a FIFO, the first frames of a longer file, the WAV on
// standard input and through a FIFO, more render threads, shuffled, late and early completions
// and a suspend, and every pixel format that carries 4:2:0 without loss (the host converts
// 'vuya' and 'yuy2' from the planar source and back); the built-in pattern gives the stream of a
// file holding its frames, and a 59.94 Hz source exported at 29.97 Hz that of a file holding its
// even frames (the frames taken by time).
// Each road gives the elementary video and audio side file of the first row of its source, byte
// for byte, for the MPEG-2 and the H.264 exporter ('bgra' goes through RGB and is left out). The
// MPEG-2 export at 29.97 Hz codes fields, whose packed frames are converted field by field: the
// line-pair 4:4:4 of a progressive source does not come back from that byte for byte, so the
// packed rows are the H.264 exporter's (progressive frames) alone; each field's colour in the
// packed formats is ExportFieldChroma's.
TEST_F(ExportRoads, EveryRoadOfOneSourceGivesTheSameStreams) {
  ORX_RELEASE_ONLY();
  ::signal(SIGPIPE, SIG_IGN);
  const int frames = 30;
  const std::string n = std::to_string(frames);
  const RawVideo clip = WriteClip("long.y4m", frames + 15);
  RawVideo head = clip;
  head.frames.resize(frames);
  ASSERT_TRUE(orx::test::WriteY4mFile(dir_ + "/clip.y4m", head, 30000, 1001));
  ASSERT_TRUE(orx::test::WriteY4mFile(dir_ + "/pattern.y4m", PatternVideo(720, 480, frames), 30000, 1001));
  RawVideo doubleRate;
  std::string log;
  ASSERT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=720x480:rate=60000/1001", 2 * frames, doubleRate, &log))
      << log;
  ASSERT_TRUE(orx::test::WriteY4mFile(dir_ + "/double-rate.y4m", doubleRate, 60000, 1001));
  RawVideo everyOther = doubleRate;
  everyOther.frames.clear();
  for (int i = 0; i < 2 * frames; i += 2) everyOther.frames.push_back(doubleRate.frames[i]);
  ASSERT_TRUE(orx::test::WriteY4mFile(dir_ + "/every-other.y4m", everyOther, 30000, 1001));
  WriteTwoToneWav(dir_ + "/clip.wav", 1.5);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.y4m").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.wav").c_str(), 0644), 0);
  enum class Feed { kNone, kVideoOnStandardInput, kAudioOnStandardInput, kVideoFifo, kAudioFifo };
  struct Row {
    const char* name;
    const char* source;  // the rows of one source give the stream of its first row
    std::vector<std::string> args;
    Feed feed = Feed::kNone;
    bool packed = false;  // the host renders packed 4:4:4 or 4:2:2 frames
  };
  const std::vector<std::string> files = {"--input", "clip.y4m", "--audio", "clip.wav"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), files.begin(), files.end());
    return more;
  };
  const Row rows[] = {
      {"files", "clip", files},
      {"video on standard input", "clip", {"--input", "-", "--frames", n, "--audio", "clip.wav"},
       Feed::kVideoOnStandardInput},
      {"video through a FIFO", "clip", {"--input", "fifo.y4m", "--frames", n, "--audio", "clip.wav"}, Feed::kVideoFifo},
      {"the first frames of a longer file", "clip", {"--input", "long.y4m", "--frames", n, "--audio", "clip.wav"}},
      {"WAV on standard input", "clip", {"--input", "clip.y4m", "--audio", "-"}, Feed::kAudioOnStandardInput},
      {"WAV through a FIFO", "clip", {"--input", "clip.y4m", "--audio", "fifo.wav"}, Feed::kAudioFifo},
      {"three render threads", "clip", with({"--render-threads", "3"})},
      {"eight render threads, shuffled", "clip", with({"--render-threads", "8", "--completion", "shuffle:8", "--seed", "5"})},
      {"vuya", "clip", with({"--pixel-format", "vuya"}), Feed::kNone, true},
      {"yuy2", "clip", with({"--pixel-format", "yuy2"}), Feed::kNone, true},
      {"yv12", "clip", with({"--pixel-format", "yv12"})},
      {"yvi2", "clip", with({"--pixel-format", "yvi2"})},
      {"vuya, then yuy2, then yvi2", "clip",
       with({"--pixel-format", "vuya", "--pixel-format", "yuy2@7", "--pixel-format", "yvi2@19"}), Feed::kNone, true},
      {"a frame rendered late", "clip", with({"--late-frame", "5"})},
      {"a suspend", "clip", with({"--suspend-at", "10"})},
      {"the last frame completed inside its request", "clip", with({"--completion", "early-final"})},
      {"pattern file", "pattern", {"--input", "pattern.y4m", "--audio", "clip.wav"}},
      {"pattern", "pattern", {"--pattern", "720x480@29.97", "--frames", n, "--audio", "clip.wav"}},
      {"every other frame of a 59.94 Hz source", "halved", {"--input", "every-other.y4m", "--audio", "clip.wav"}},
      {"a 59.94 Hz source exported at 29.97 Hz", "halved",
       {"--input", "double-rate.y4m", "--audio", "clip.wav", "--set", "ADBEVideoFPS=40040000"}},
  };
  const struct {
    const char* type;
    const char* video;
    const char* audio;
  } exporters[] = {{"MPG2", "out.m2v", "out.mpa"}, {"H264", "out.264", "out.aac"}};
  for (const auto& exporter : exporters) {
    std::map<std::string, std::pair<std::string, std::string>> firstOfSource;
    for (const Row& row : rows) {
      if (row.packed && std::string(exporter.type) == "MPG2") continue;
      SCOPED_TRACE(std::string(exporter.type) + ", " + row.name);
      std::vector<std::string> args = row.args;
      args.insert(args.end(), {"--set", "ORXMultiplexerContainer=0"});
      orx::test::ProcessOptions options = options_;
      if (row.feed == Feed::kVideoOnStandardInput) options.input = WholeFile(dir_ + "/clip.y4m");
      if (row.feed == Feed::kAudioOnStandardInput) options.input = WholeFile(dir_ + "/clip.wav");
      ProcessResult r;
      {
        std::unique_ptr<FifoWriter> writer;
        if (row.feed == Feed::kVideoFifo)
          writer = std::make_unique<FifoWriter>(dir_ + "/fifo.y4m", WholeFile(dir_ + "/clip.y4m"));
        if (row.feed == Feed::kAudioFifo)
          writer = std::make_unique<FifoWriter>(dir_ + "/fifo.wav", WholeFile(dir_ + "/clip.wav"));
        r = Export(exporter.type, exporter.video, args, options);
      }
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string video = WholeFile(dir_ + "/" + exporter.video);
      const std::string audio = WholeFile(dir_ + "/" + exporter.audio);
      ASSERT_FALSE(video.empty());
      ASSERT_FALSE(audio.empty());
      auto [it, inserted] = firstOfSource.emplace(row.source, std::make_pair(video, audio));
      if (inserted) {
        EXPECT_EQ(orx::test::ProbeStream(dir_ + "/" + exporter.video, "v:0", true)["nb_read_frames"], n);
        continue;
      }
      EXPECT_TRUE(video == it->second.first) << "the video differs from that of the first " << row.source << " row";
      EXPECT_TRUE(audio == it->second.second) << "the audio differs from that of the first " << row.source << " row";
    }
  }
}

// The video's bytes depend on the number of encoder instances, and on nothing else: on 1, 3 and
// 7 processors each count gives its own stream, the same on a second run, and every count
// decodes to all the source's frames, each near its source; the audio side file is the same on
// every count. More processors than seven make seven instances, and the instance count a user
// sets (shown and enabled by "ShowOnGUI" bits 0 and 8) gives the stream of as many processors. (The counts differ
// in quality by design: several instances close every batch and start each with its own rate
// control.)
TEST_F(ExportRoads, EachInstanceCountGivesItsOwnStreamOnEveryRun) {
  ORX_RELEASE_ONLY();
  const int frames = 90;  // seven batches of 13 pictures or fewer
  const RawVideo clip = WriteClip("clip.y4m", frames);
  std::ofstream(dir_ + "/encoders-shown") << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
                                             "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060101\n";
  struct Row {
    const char* processors;
    const char* encoders;  // ORXNumEncoders, "" for the processors' count
    const char* instances;
  };
  const Row rows[] = {{"1", "", "1"}, {"3", "", "3"}, {"7", "", "7"},  {"8", "", "7"},
                      {"32", "", "7"}, {"7", "3", "3"}, {"2", "3", "3"}, {"7", "1", "1"}};
  const struct {
    const char* type;
    const char* output;
    const char* audio;
    const char* codec;
  } exporters[] = {{"MPG2", "out.m2v", "out.mpa", "mpeg2video"}, {"H264", "out.264", "out.aac", "h264"}};
  for (const auto& exporter : exporters) {
    std::map<std::string, std::string> streams;  // by instance count
    std::string audio;  // of the first row
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(exporter.type) + " on " + row.processors + " processors, encoders " + row.encoders);
      orx::test::ProcessOptions options = options_;
      options.setEnv["ORX_PROCESSOR_COUNT"] = row.processors;
      std::vector<std::string> args = {"--input", "clip.y4m", "--tone", "--set", "ORXMultiplexerContainer=0"};
      if (*row.encoders != '\0') {
        options.setEnv["ORX_REGISTRY"] = dir_ + "/encoders-shown";
        args.insert(args.end(), {"--set", std::string("ORXNumEncoders=") + row.encoders});
      }
      const bool first = streams.count(row.instances) == 0;
      for (int run = 0; run < (first ? 2 : 1); ++run) {
        const ProcessResult r = Export(exporter.type, exporter.output, args, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string stream = WholeFile(dir_ + "/" + exporter.output);
        if (audio.empty()) audio = WholeFile(dir_ + "/" + exporter.audio);
        EXPECT_TRUE(WholeFile(dir_ + "/" + exporter.audio) == audio) << "the audio differs from the first row's";
        if (first && run == 0) {
          streams[row.instances] = stream;
          ExpectVideoStream(dir_ + "/" + exporter.output, clip, "30000/1001", 30.0, exporter.codec);
        } else {
          EXPECT_TRUE(stream == streams[row.instances]) << "not the stream of " << row.instances << " instances";
        }
      }
    }
    EXPECT_FALSE(streams["1"] == streams["3"]);
    EXPECT_FALSE(streams["3"] == streams["7"]);
  }
}

}  // namespace
}  // namespace orx::plugin::test
