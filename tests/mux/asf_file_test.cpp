// ASF files written through qvacmux.so for the engine's ASF target (and by the core for the
// fault cases), read back by ffprobe and ffmpeg and walked packet by packet: fixed-size packets
// whose payloads and padding add up, one media object per picture with its own time, key-frame
// objects at the I pictures (VC-1 with its headers in the stream too), the simple index pointing
// at them, the audio spread of audio-only WMA, the creation date.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "media/media_codes.h"
#include "tests/mux/asf_walk.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/mux/avi_fixtures.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/mux/mux_component_driver.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/own_encoder_fixtures.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

using orx::test::RunProcess;

enum class Video { kNone, kMpeg4B2, kOurWmv9, kOurVc1 };
enum class Audio { kNone, kMp2, kWma, kOurWma, kLpcm48 };  // kWma: ffmpeg's wmav2

struct AsfCase {
  const char* name;
  Video video;
  Audio audio;
};

void PrintTo(const AsfCase& c, std::ostream* os) { *os << c.name; }

int Frames() { return kOrxSanitizedBuild ? 15 : 30; }

// The codec-private bytes ffprobe shows for the first audio stream.
std::vector<uint8_t> Extradata(const std::string& path) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", "-show_data", path});
  std::vector<uint8_t> bytes;
  std::istringstream in(result.out);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("extradata=", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.size() < 10 || line[8] != ':') break;
    const std::string hex = line.substr(10, 40);
    for (size_t i = 0; i + 1 < hex.size(); ++i) {
      if (hex[i] == ' ') continue;
      if (hex[i + 1] == ' ') break;
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  return bytes;
}

// ffmpeg's WMA (wmav2) frames and their codec-private record, whose bytes 6-9 carry the block
// size as our encoder's record does.
struct WmaStream {
  EsFixture fixture;
  std::vector<uint8_t> codecPrivate;
  uint32_t blockAlign = 0;
};

WmaStream MakeWmaStream(double seconds) {
  WmaStream wma;
  wma.fixture.path = MakeEsFile("wmav2-44100-128-" + std::to_string(seconds) + ".asf",
                                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-ac", "2", "-t",
                                 std::to_string(seconds), "-c:a", "wmav2", "-b:a", "128k", "-f", "asf"});
  // The frames, all of one block size, as ffmpeg copies them out of its file.
  auto size = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size",
                          "-read_intervals", "%+#1", "-of", "csv=p=0", wma.fixture.path});
  wma.blockAlign = static_cast<uint32_t>(std::stoul(size.out));
  const std::vector<uint8_t> frames = CopyStream(wma.fixture.path, "0:a:0", "data");
  EXPECT_EQ(frames.size() % wma.blockAlign, 0u);
  for (size_t at = 0; at + wma.blockAlign <= frames.size(); at += wma.blockAlign) {
    EsSample frame;
    frame.bytes.assign(frames.begin() + static_cast<long>(at), frames.begin() + static_cast<long>(at + wma.blockAlign));
    frame.timeMs = std::llround(static_cast<double>(wma.fixture.samples.size()) * 2048 * 1000 / 44100);
    frame.key = true;
    wma.fixture.samples.push_back(std::move(frame));
  }
  wma.codecPrivate = Extradata(wma.fixture.path);
  EXPECT_EQ(wma.codecPrivate.size(), 10u);
  wma.codecPrivate.resize(10);
  for (int i = 0; i < 4; ++i) wma.codecPrivate[6 + i] = static_cast<uint8_t>(wma.blockAlign >> (8 * i));
  return wma;
}

// ffprobe's packet count of one stream.
std::string PacketCount(const std::string& path, const std::string& stream) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream, "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", path});
  return result.out.substr(0, result.out.find('\n'));
}

// The time field of every packet of one stream, in ms. ffmpeg's ASF reader gives an object's
// presentation time as the packet's decode time stamp.
std::vector<double> PacketTimes(const std::string& path, const std::string& stream) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=dts_time",
                            "-of", "csv=p=0", path});
  std::vector<double> times;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line) * 1000.0);
  return times;
}

// ffmpeg's decode of the file, without the null writer's complaint that the time stamps it is
// given go backwards: ffmpeg's ASF reader takes each object's presentation time for its decode
// time, so B pictures, which come before their anchors in time, look like steps back.
std::string WithoutDtsComplaints(const std::string& text) {
  std::istringstream in(text);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.find("non monotonically increasing dts") == std::string::npos) kept += line + "\n";
  return kept;
}
std::string AsfDecodeErrors(const std::string& path) { return WithoutDtsComplaints(DecodeErrors(path)); }

// The checksums of the pictures ffmpeg decodes from the file, in the order it gives them,
// after `inputArgs` (a seek) and at most `frames` of them (0: all).
std::vector<std::string> PictureSums(const std::string& path, const std::vector<std::string>& inputArgs,
                                     int frames = 0) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
  argv.insert(argv.end(), {"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough"});
  if (frames > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(frames)});
  argv.insert(argv.end(), {"-f", "framemd5", "-"});
  std::vector<std::string> sums;
  std::istringstream in(RunProcess(argv).out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
  return sums;
}

// The time each picture's object carries, pictures in decode order at 25 a second: without B
// pictures its presentation time; with them its decode time, which at a steady rate is the
// presentation times in display order, one picture earlier.
std::vector<int64_t> ObjectTimesMs(const std::vector<EsSample>& pictures) {
  std::vector<int64_t> times;
  for (const EsSample& picture : pictures) times.push_back(picture.timeMs);
  const bool bPictures =
      std::any_of(pictures.begin(), pictures.end(), [](const EsSample& p) { return p.pictureType == 'B'; });
  if (!bPictures) return times;
  std::vector<int64_t> shown = times;
  std::sort(shown.begin(), shown.end());
  for (size_t i = 0; i < times.size(); ++i) times[i] = shown[i] - 40;
  return times;
}

struct AsfInputs {
  EsFixture video;
  const char* videoCodec = nullptr;       // ffprobe's name
  const char* videoCopyFormat = nullptr;  // ffmpeg's raw form of the copied-out stream
  EsFixture audio;
  WmaStream wma;
  ComponentRun run;
};

AsfInputs MakeAsfInputs(const AsfCase& c) {
  AsfInputs in;
  in.run.outputType = QVA_MTYPE_ASF;
  const double seconds = Frames() / 25.0;
  if (c.video == Video::kMpeg4B2) {
    in.video = Mpeg4Video(352, 288, "25", Frames());
    in.run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV4, 352, 288, 25000, 2000000));
    in.run.video.samples = &in.video.samples;
    in.videoCodec = "mpeg4";
    in.videoCopyFormat = "m4v";
  } else if (c.video == Video::kOurWmv9) {
    in.video = OurWmv9Video(352, 288, Frames(), 2000000);
    in.run.video.format = in.video.format;
    in.run.video.samples = &in.video.samples;
    in.videoCodec = "wmv3";
    in.videoCopyFormat = "data";
  } else if (c.video == Video::kOurVc1) {
    in.video = OurVc1Video(352, 288, Frames(), 2000000);
    in.run.video.format = in.video.format;
    in.run.video.samples = &in.video.samples;
    in.videoCodec = "vc1";
    in.videoCopyFormat = "data";
  }
  if (c.audio == Audio::kMp2) {
    in.audio = Mp2Audio(48000, 192, 1.0);
    in.run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
    in.run.audio.samples = &in.audio.samples;
  } else if (c.audio == Audio::kWma) {
    in.wma = MakeWmaStream(seconds);
    AudioMediaType type = MakeAudioType(QVA_MSUBTYPE_WMA, 44100, 2, 128000);
    type.codecPrivateLength = static_cast<uint32_t>(in.wma.codecPrivate.size());
    std::memcpy(type.codecPrivate, in.wma.codecPrivate.data(), in.wma.codecPrivate.size());
    in.run.audio.format = RecordBytes(type);
    in.run.audio.samples = &in.wma.fixture.samples;
  } else if (c.audio == Audio::kOurWma) {
    in.audio = OurWmaAudio(seconds);
    in.run.audio.format = in.audio.format;
    in.run.audio.samples = &in.audio.samples;
  } else if (c.audio == Audio::kLpcm48) {
    // PCM reaches the pin little-endian, as the host renders it.
    in.audio = PcmAudioBigEndian(seconds);
    in.run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_PCM, 48000, 2, 1536000));
    in.run.audio.samples = &in.audio.samples;
    in.run.audio.littleEndian16 = true;
  }
  return in;
}

// The video media objects as the file holds them, in file order: those payloads that start one.
std::vector<AsfPayloadRead> ObjectStarts(const AsfFileRead& file, uint32_t stream) {
  std::vector<AsfPayloadRead> starts;
  for (const AsfPacketRead& packet : file.packets)
    for (const AsfPayloadRead& payload : packet.payloads)
      if (payload.stream == stream && payload.offset == 0) starts.push_back(payload);
  return starts;
}

// Every packet follows the rules: the padding-length type by the padding, multiple payloads
// exactly when the first payload's remaining bytes leave 44 or more bytes of room.
void CheckPacketRules(const AsfFileRead& file) {
  bool sawWord = false, sawMultiple = false, sawSingle = false;
  for (const AsfPacketRead& packet : file.packets) {
    if (packet.wordPadding) {
      EXPECT_GE(packet.padding, 255u) << packet.at;
      sawWord = true;
    } else {
      EXPECT_LT(packet.padding, 256u) << packet.at;
    }
    ASSERT_FALSE(packet.payloads.empty()) << packet.at;
    EXPECT_TRUE(packet.multiple || packet.payloads.size() == 1) << packet.at;
    if (!file.audioSpread) {
      const AsfPayloadRead& first = packet.payloads.front();
      const uint32_t room = file.packetSize - (packet.errorCorrection ? 3 : 0);
      EXPECT_EQ(packet.multiple, first.objectSize - first.offset + 44 < room) << packet.at;
    }
    (packet.multiple ? sawMultiple : sawSingle) = true;
  }
  EXPECT_TRUE(sawMultiple || sawSingle);
  (void)sawWord;
}

// The simple index: entry i names the packet where the latest key-frame video object presented
// at or before i seconds (presentation time, preroll included) starts, the first key frame for
// the seconds before it, and the index reaches the first second at or after the last key frame.
void CheckSimpleIndex(const AsfFileRead& file) {
  ASSERT_TRUE(file.hasIndex);
  ASSERT_FALSE(file.index.empty());
  struct Key {
    size_t packet;
    uint32_t presentation;
    uint32_t object;
    size_t packets;  // from the one it starts in to the one holding its last byte
  };
  std::vector<Key> keys;
  for (size_t i = 0; i < file.packets.size(); ++i)
    for (const AsfPayloadRead& p : file.packets[i].payloads)
      if (p.stream == 1 && p.key && p.offset == 0) keys.push_back({i, p.presentation, p.object, 0});
  ASSERT_FALSE(keys.empty());
  for (Key& key : keys) {
    for (size_t i = key.packet; i < file.packets.size() && key.packets == 0; ++i)
      for (const AsfPayloadRead& p : file.packets[i].payloads)
        if (p.stream == 1 && p.object == key.object && p.offset + p.length == p.objectSize) key.packets = i - key.packet + 1;
  }
  EXPECT_EQ(file.index.size(), (keys.back().presentation + 999) / 1000 + 1);
  size_t k = 0;
  for (size_t i = 0; i < file.index.size(); ++i) {
    while (k + 1 < keys.size() && keys[k + 1].presentation <= i * 1000) ++k;
    const AsfIndexRead& entry = file.index[i];
    // The count says how many packets a reader takes in to have the whole key frame.
    EXPECT_EQ(entry.count, keys[k].packets) << "index entry " << i;
    if (entry.packet != keys[k].packet) {
      ADD_FAILURE() << "index entry " << i << " names packet " << entry.packet << ", not " << keys[k].packet
                    << " where the key frame presented at " << keys[k].presentation << " ms starts";
      break;
    }
  }
}

// The packets' send times follow the file: they never go back, no packet is sent after a payload
// in it is presented, and the last is sent within the preroll and half a second of the last
// object's presentation; the file's send duration reaches the last packet. (Every packet of a
// file with audio other than audio spread was sent at 0, and the send duration was 0.)
void CheckSendTimes(const AsfFileRead& file) {
  ASSERT_FALSE(file.packets.empty());
  uint32_t previous = 0;
  uint32_t lastPresentation = 0;
  for (const AsfPacketRead& packet : file.packets) {
    EXPECT_GE(packet.sendTime, previous) << "packet at " << packet.at << " is sent before the one before it";
    previous = packet.sendTime;
    for (const AsfPayloadRead& p : packet.payloads) {
      EXPECT_LE(packet.sendTime, p.presentation) << "packet at " << packet.at << " is sent after it is presented";
      lastPresentation = std::max(lastPresentation, p.presentation);
    }
  }
  EXPECT_GE(int64_t{file.packets.back().sendTime}, int64_t{lastPresentation} - int64_t(file.preroll) - 500)
      << "the last packet is sent long before its time";
  EXPECT_GE(file.sendDuration, uint64_t{file.packets.back().sendTime} * 10000);
}

uint64_t FileTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) +
         11644473600ull * 10000000;
}

class AsfComponentFiles : public ::testing::TestWithParam<AsfCase> {};

TEST_P(AsfComponentFiles, ReadBackWhole) {
  const AsfCase& c = GetParam();
  AsfInputs in = MakeAsfInputs(c);
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir("asf") + "/out.asf";
  const uint64_t before = FileTimeNow();
  RunComponentToFile(in.run, sink, path);
  const uint64_t after = FileTimeNow();
  if (HasFatalFailure()) return;
  const std::vector<uint8_t> bytes = sink.Bytes();

  const AsfFileRead file = WalkAsf(bytes);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.dataPackets, file.packets.size());
  EXPECT_EQ(file.filePropertiesPackets, file.packets.size());
  EXPECT_EQ(file.fileSize, bytes.size());
  EXPECT_EQ(file.flags, 2u);
  // The creation date is the time of the run.
  EXPECT_GE(file.creationDate, before);
  EXPECT_LE(file.creationDate, after);
  CheckPacketRules(file);
  CheckSendTimes(file);
  EXPECT_EQ(orx::test::ProbeFormat(path)["format_name"], "asf");
  EXPECT_EQ(AsfDecodeErrors(path), "");

  if (c.video != Video::kNone) {
    // The pictures: our encoder delivers one over several buffers, the time on the first.
    std::vector<EsSample> pictures;
    for (const EsSample& sample : in.video.samples)
      if (sample.timed) pictures.push_back(sample);
    auto probe = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(probe["codec_name"], in.videoCodec);
    EXPECT_EQ(probe["width"], "352");
    EXPECT_EQ(probe["height"], "288");
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(pictures.size()));
    // What comes before the first timed buffer (the VC-1 sequence header) is carried by the
    // stream's codec-private bytes, not by a media object.
    const auto firstTimed = std::find_if(in.video.samples.begin(), in.video.samples.end(),
                                         [](const EsSample& sample) { return sample.timed; });
    EXPECT_TRUE(CopyStream(path, "0:v:0", in.videoCopyFormat) ==
                Concatenate(std::vector<EsSample>(firstTimed, in.video.samples.end())))
        << "the video comes back changed";
    // One media object per picture, B pictures with their own times.
    const std::vector<AsfPayloadRead> objects = ObjectStarts(file, 1);
    ASSERT_EQ(objects.size(), pictures.size());
    const std::vector<double> pts = PacketTimes(path, "v:0");
    ASSERT_EQ(pts.size(), pictures.size());
    const std::vector<int64_t> times = ObjectTimesMs(pictures);
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_NEAR(pts[i] - pts[0], static_cast<double>(times[i] - times[0]), 1.0) << i;
      // Our VC-1 fixtures code an I picture every 15 (GOP 15, M 1); the advanced profile's
      // were once all marked as plain pictures, its headers and start codes read as the
      // picture header.
      const bool key = pictures[i].pictureType != 0 ? pictures[i].pictureType == 'I' : i % 15 == 0;
      EXPECT_EQ(objects[i].key, key) << i;
    }
    CheckSimpleIndex(file);
    // ffmpeg seeks by the index: a seek to 0.3 s starts at the first key frame and gives a
    // picture shown near 0.3 s, not the next key frame's (0.48 or 0.6 s, 12 or 15 pictures on).
    const std::vector<std::string> all = PictureSums(path, {});
    const std::vector<std::string> seek = PictureSums(path, {"-ss", "0.3"}, 1);
    ASSERT_EQ(seek.size(), 1u);
    const auto shown = std::find(all.begin(), all.end(), seek[0]);
    ASSERT_NE(shown, all.end()) << "the picture a seek to 0.3 s gives is none of the full decode's";
    EXPECT_GE(shown - all.begin(), 4) << "the picture a seek to 0.3 s gives";
    EXPECT_LE(shown - all.begin(), 8) << "the picture a seek to 0.3 s gives";
  }
  if (c.audio == Audio::kMp2) {
    EXPECT_EQ(orx::test::ProbeStream(path, "a:0")["codec_name"], "mp2");
    EXPECT_TRUE(CopyStream(path, "0:a:0", "mp2") == Concatenate(in.audio.samples)) << "the audio comes back changed";
    EXPECT_FALSE(file.audioSpread);
  }
  if (c.audio == Audio::kWma) {
    EXPECT_EQ(orx::test::ProbeStream(path, "a:0")["codec_name"], "wmav2");
    EXPECT_EQ(PacketCount(path, "a:0"), std::to_string(in.wma.fixture.samples.size()));
    EXPECT_TRUE(CopyStream(path, "0:a:0", "data") == Concatenate(in.wma.fixture.samples))
        << "the audio comes back changed";
    // The packet size follows the first frame: L + 30, grown by L + 17 until 2048.
    const uint32_t l = in.wma.blockAlign;
    uint32_t expected = l + 30;
    while (expected < 2048) expected += l + 17;
    EXPECT_EQ(file.packetSize, expected);
    EXPECT_TRUE(file.audioSpread);
    for (const AsfPacketRead& packet : file.packets) EXPECT_TRUE(packet.errorCorrection) << packet.at;
  }
  if (c.audio == Audio::kLpcm48) {
    // The wave format names little-endian PCM, and the samples are little-endian as they came
    // in (they went out big-endian, as the program streams carry them, and played as noise).
    EXPECT_EQ(orx::test::ProbeStream(path, "a:0")["codec_name"], "pcm_s16le");
    std::vector<uint8_t> wave = Concatenate(in.audio.samples);
    for (size_t i = 0; i + 1 < wave.size(); i += 2) std::swap(wave[i], wave[i + 1]);
    EXPECT_TRUE(CopyStream(path, "0:a:0", "s16le") == wave) << "the audio comes back changed";
  }
  if (c.audio == Audio::kOurWma) {
    // Our blocks come back unchanged, and the standard decoder reads them from the file exactly
    // as from a WAV file of format tag 0x161 holding the same blocks.
    EXPECT_EQ(orx::test::ProbeStream(path, "a:0")["codec_name"], "wmav2");
    const std::vector<uint8_t> blocks = Concatenate(in.audio.samples);
    EXPECT_TRUE(CopyStream(path, "0:a:0", "data") == blocks) << "the audio comes back changed";
    orx::test::Pcm fromAsf;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeAudio(path, fromAsf, &log)) << log;
    const orx::test::WmaVerdict fromWav =
        orx::test::DecodeWmaBlocks(blocks, 44100, 2, 128000, orx::test::MakeTempDir("asf-wav"), "blocks");
    ASSERT_TRUE(fromWav.clean) << fromWav.log;
    EXPECT_GT(fromAsf.Frames(), 0u);
    EXPECT_TRUE(fromAsf.samples == fromWav.decoded.samples)
        << "decoded " << fromAsf.Frames() << " frames from ASF, " << fromWav.decoded.Frames() << " from WAV";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AsfComponentFiles,
                         ::testing::Values(AsfCase{"Mpeg4B2_Mp2", Video::kMpeg4B2, Audio::kMp2},
                                           AsfCase{"VideoOnly_Mpeg4B2", Video::kMpeg4B2, Audio::kNone},
                                           AsfCase{"AudioOnly_Wma", Video::kNone, Audio::kWma},
                                           AsfCase{"AudioOnly_OurWma", Video::kNone, Audio::kOurWma},
                                           AsfCase{"Mpeg4B2_OurWma", Video::kMpeg4B2, Audio::kOurWma},
                                           AsfCase{"OurWmv9_OurWma", Video::kOurWmv9, Audio::kOurWma},
                                           AsfCase{"OurVc1_Mp2", Video::kOurVc1, Audio::kMp2},
                                           AsfCase{"Mpeg4B2_Lpcm48", Video::kMpeg4B2, Audio::kLpcm48}),
                         [](const ::testing::TestParamInfo<AsfCase>& info) { return std::string(info.param.name); });

struct EarlyEndCase {
  const char* name;
  Audio audio;
  int pictures;        // of 50
  double audioSeconds;  // of 2 s
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class AsfEarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

// One stream ends long before the other: what is held for the next packet when the audio ends
// goes out, the other stream runs on alone, and every picture and audio object comes back whole,
// in its count; the data packets, the file size and the index agree with what was written.
TEST_P(AsfEarlyEnd, NothingLost) {
  ORX_RELEASE_ONLY();
  const EarlyEndCase& c = GetParam();
  const EsFixture allPictures = Mpeg4Video(352, 288, "25", 50);
  const std::vector<EsSample> pictures(allPictures.samples.begin(), allPictures.samples.begin() + c.pictures);
  const EsFixture audio = c.audio == Audio::kMp2 ? Mp2Audio(48000, 192, c.audioSeconds) : OurWmaAudio(c.audioSeconds);
  ComponentRun run;
  run.outputType = QVA_MTYPE_ASF;
  run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV4, 352, 288, 25000, 2000000));
  run.video.samples = &pictures;
  run.audio.format = c.audio == Audio::kMp2 ? RecordBytes(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000)) : audio.format;
  run.audio.samples = &audio.samples;
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir("asf-early-end") + "/out.asf";
  RunComponentToFile(run, sink, path);
  if (HasFatalFailure()) return;
  const std::vector<uint8_t> bytes = sink.Bytes();
  const AsfFileRead file = WalkAsf(bytes);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.dataPackets, file.packets.size());
  EXPECT_EQ(file.fileSize, bytes.size());
  EXPECT_EQ(file.audioSpread, c.audio == Audio::kOurWma);
  CheckPacketRules(file);
  CheckSimpleIndex(file);
  CheckSendTimes(file);
  EXPECT_EQ(AsfDecodeErrors(path), "");
  EXPECT_EQ(PacketCount(path, "v:0"), std::to_string(pictures.size()));
  EXPECT_EQ(PacketCount(path, "a:0"), std::to_string(audio.samples.size()));
  std::vector<uint8_t> m4v;
  for (const EsSample& picture : pictures) m4v.insert(m4v.end(), picture.bytes.begin(), picture.bytes.end());
  EXPECT_TRUE(CopyStream(path, "0:v:0", "m4v") == m4v) << "the video comes back changed";
  EXPECT_TRUE(CopyStream(path, "0:a:0", c.audio == Audio::kMp2 ? "mp2" : "data") == Concatenate(audio.samples))
      << "the audio comes back changed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsfEarlyEnd,
    ::testing::Values(EarlyEndCase{"AudioEndsEarly_Mp2", Audio::kMp2, 50, 0.3},
                      EarlyEndCase{"VideoEndsEarly_Mp2", Audio::kMp2, 6, 2.0},
                      EarlyEndCase{"AudioEndsEarly_OurWma", Audio::kOurWma, 50, 0.3},
                      EarlyEndCase{"VideoEndsEarly_OurWma", Audio::kOurWma, 6, 2.0}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) { return std::string(info.param.name); });

std::vector<uint8_t> RunAsfCore(const std::vector<EsSample>* video, const std::vector<EsSample>* audio) {
  CoreRun run;
  run.muxType = kMuxAsf;
  run.videoFormat.frameRateNum = 25000;
  run.video = video;
  run.audio = audio;
  MemoryBitStream out;
  EXPECT_TRUE(RunCore(run, out));
  return out.segments.front();
}

// Key frames presented 0 ms and 2.52 s after the first picture: the entries up to the second
// key frame's presentation name the first, the rest the second (they named the second from 1 s
// on, so a seek to 1 s started 1.5 s late); seeks by the index decode.
TEST(AsfCore, SimpleIndexOfTwoKeyFrames) {
  ORX_RELEASE_ONLY();
  EsFixture video;
  video.path = MakeEsFile("mpeg4-keys-0-2.5.m4v", {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25", "-frames:v",
                                                   "75", "-c:v", "mpeg4", "-bf", "2", "-g", "300", "-sc_threshold",
                                                   "1000000000", "-force_key_frames", "0,2.5", "-f", "m4v"});
  video.bytes = ReadBytes(video.path);
  video.samples = SplitVideoByProbe(video.path, 25.0);
  const std::vector<uint8_t> bytes = RunAsfCore(&video.samples, nullptr);
  const AsfFileRead file = WalkAsf(bytes);
  ASSERT_EQ(file.error, "");
  std::vector<AsfPayloadRead> keys;
  std::vector<size_t> keyPackets;
  for (size_t i = 0; i < file.packets.size(); ++i)
    for (const AsfPayloadRead& p : file.packets[i].payloads)
      if (p.key && p.offset == 0) {
        keys.push_back(p);
        keyPackets.push_back(i);
      }
  ASSERT_EQ(keys.size(), 2u);
  // The key frames are shown 2.52 s apart; with B pictures their objects carry decode times.
  std::vector<size_t> keyPictures;
  for (size_t i = 0; i < video.samples.size(); ++i)
    if (video.samples[i].pictureType == 'I') keyPictures.push_back(i);
  ASSERT_EQ(keyPictures.size(), 2u);
  EXPECT_EQ(video.samples[keyPictures[1]].timeMs - video.samples[keyPictures[0]].timeMs, 2520);
  const std::vector<int64_t> times = ObjectTimesMs(video.samples);
  EXPECT_EQ(int64_t{keys[1].presentation} - int64_t{keys[0].presentation},
            times[keyPictures[1]] - times[keyPictures[0]]);
  CheckSimpleIndex(file);
  const std::string path = orx::test::MakeTempDir("asf-index") + "/out.asf";
  ASSERT_TRUE(WriteBytes(path, bytes));
  for (const char* at : {"1", "2.5"}) {
    auto seek = orx::test::DecodeStrictly(path, {"-ss", at}, {"-frames:v", "1", "-f", "null", "-"});
    EXPECT_EQ(seek.exitCode, 0) << at;
    EXPECT_EQ(WithoutDtsComplaints(seek.err), "") << at;
  }
}

// Key frames 0 s, 9 h 6 min 8 s (the 32768th second) and 10 h after the first picture: the
// index holds an entry for every second to the last key frame, its last entry pointing at it
// (it stopped at 32768 entries, so seconds from 9 h 6 min on had none).
TEST(AsfCore, SimpleIndexReachesPastNineHours) {
  EsFixture video;
  video.path = MakeEsFile("mpeg4-keys-3.m4v", {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v",
                                               "3", "-c:v", "mpeg4", "-g", "1", "-f", "m4v"});
  video.samples = SplitVideoByProbe(video.path, 25.0);
  ASSERT_EQ(video.samples.size(), 3u);
  const int64_t times[] = {0, 32768000, 36000000};
  for (size_t i = 0; i < 3; ++i) video.samples[i].timeMs = times[i];
  const std::vector<uint8_t> bytes = RunAsfCore(&video.samples, nullptr);
  const AsfFileRead file = WalkAsf(bytes);
  ASSERT_EQ(file.error, "");
  std::vector<size_t> keyPackets;
  for (size_t i = 0; i < file.packets.size(); ++i)
    for (const AsfPayloadRead& p : file.packets[i].payloads)
      if (p.key && p.offset == 0) keyPackets.push_back(i);
  ASSERT_EQ(keyPackets.size(), 3u);
  CheckSimpleIndex(file);
  ASSERT_GE(file.index.size(), 36001u);
  EXPECT_EQ(file.index[36000].packet, keyPackets[1]) << "10 h less the preroll names the key frame before it";
  EXPECT_EQ(file.index.back().packet, keyPackets[2]);
}

// A key frame presented on a whole second is the one that second's entry names: the entry is
// the latest key frame at or before its time, and a seek to that second starts there.
TEST(AsfCore, KeyFrameOnAWholeSecondNamesItsEntry) {
  EsFixture video;
  video.path = MakeEsFile("mpeg4-keys-3.m4v", {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v",
                                               "3", "-c:v", "mpeg4", "-g", "1", "-f", "m4v"});
  video.samples = SplitVideoByProbe(video.path, 25.0);
  ASSERT_EQ(video.samples.size(), 3u);
  // The preroll moves the presentation off the sample's time: the second key frame is moved a
  // millisecond at a time until it lands on a whole second.
  bool landed = false;
  for (int64_t ms = 2000; ms < 3000 && !landed; ++ms) {
    video.samples[1].timeMs = ms;
    video.samples[2].timeMs = 4000;
    const AsfFileRead file = WalkAsf(RunAsfCore(&video.samples, nullptr));
    ASSERT_EQ(file.error, "");
    std::vector<uint32_t> presentations;
    for (const AsfPacketRead& packet : file.packets)
      for (const AsfPayloadRead& p : packet.payloads)
        if (p.key && p.offset == 0) presentations.push_back(p.presentation);
    ASSERT_EQ(presentations.size(), 3u);
    if (presentations[1] % 1000 != 0) continue;
    landed = true;
    CheckSimpleIndex(file);
  }
  EXPECT_TRUE(landed);
}

// Presentation times are 32-bit milliseconds: a stream whose times run past 2^32 ms from the
// first (49.7 days, the preroll included) ends the file whole before the first object it cannot
// time, and the run fails. The objects beyond went out with their times wrapped round to the
// file's start (a picture 49.7 days in was presented at 0.23 s), and the run succeeded.
TEST(AsfFaults, TimesStopBeforeTheirThirtyTwoBitsRunOut) {
  constexpr int64_t kLimitMs = int64_t{UINT32_MAX};
  EsFixture video;
  video.path = MakeEsFile("mpeg4-keys-3.m4v", {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v",
                                               "3", "-c:v", "mpeg4", "-g", "1", "-f", "m4v"});
  video.samples = SplitVideoByProbe(video.path, 25.0);
  ASSERT_EQ(video.samples.size(), 3u);
  const int64_t pictureTimes[] = {0, kLimitMs - 3000, kLimitMs};
  for (size_t i = 0; i < 3; ++i) video.samples[i].timeMs = pictureTimes[i];
  // MP2 frames of 24 ms: the first at 0, the rest from 3 s before the limit on, past it.
  EsFixture audio = Mp2Audio(48000, 192, 3.6);
  ASSERT_GT(audio.samples.size(), 130u);
  for (size_t i = 1; i < audio.samples.size(); ++i) audio.samples[i].timeMs = kLimitMs - 3000 + 24 * int64_t(i - 1);
  struct Row {
    const char* name;
    const std::vector<EsSample>* samples;
    bool video;
  } rows[] = {
      {"pictures", &video.samples, true},
      {"MP2 frames", &audio.samples, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CoreRun run;
    run.muxType = kMuxAsf;
    run.videoFormat.frameRateNum = 25000;
    run.video = row.video ? row.samples : nullptr;
    run.audio = row.video ? nullptr : row.samples;
    MemoryBitStream out;
    EXPECT_FALSE(RunCore(run, out)) << "the run succeeded with times it could not hold";
    const AsfFileRead file = WalkAsf(out.segments.front());
    ASSERT_EQ(file.error, "");
    std::vector<uint32_t> presentations;
    for (const AsfPacketRead& packet : file.packets)
      for (const AsfPayloadRead& p : packet.payloads)
        if (p.offset == 0) presentations.push_back(p.presentation);
    ASSERT_FALSE(presentations.empty());
    // The first object, at time 0, is presented at the preroll: the objects that fit are those
    // presented at most 2^32 - 1 ms after the time base.
    const int64_t preroll = presentations.front();
    const size_t fit = static_cast<size_t>(std::count_if(row.samples->begin(), row.samples->end(),
                                                         [&](const EsSample& e) { return e.timeMs + preroll <= kLimitMs; }));
    EXPECT_LT(fit, row.samples->size());
    EXPECT_EQ(presentations.size(), fit);
    EXPECT_TRUE(std::is_sorted(presentations.begin(), presentations.end())) << "a time wrapped round";
    EXPECT_EQ(file.dataPackets, file.packets.size());
  }
}

// A picture above the old 1 MB object buffer goes out whole.
TEST(AsfFaults, PictureAboveOneMegabyteWrittenWhole) {
  EsFixture video;
  video.path = MakeEsFile("mpeg4-noise-1920x1088-2.m4v",
                          {"-f", "lavfi", "-i", "testsrc2=size=1920x1088:rate=25,noise=alls=100:allf=t", "-frames:v",
                           "2", "-c:v", "mpeg4", "-g", "1", "-q:v", "1", "-qmin", "1", "-f", "m4v"});
  video.bytes = ReadBytes(video.path);
  video.samples = SplitVideoByProbe(video.path, 25.0);
  ASSERT_EQ(video.samples.size(), 2u);
  ASSERT_GT(video.samples.front().bytes.size(), 2u << 20);
  const std::vector<uint8_t> bytes = RunAsfCore(&video.samples, nullptr);
  ASSERT_EQ(WalkAsf(bytes).error, "");
  const std::string path = orx::test::MakeTempDir("asf-large") + "/out.asf";
  ASSERT_TRUE(WriteBytes(path, bytes));
  EXPECT_EQ(AsfDecodeErrors(path), "");
  EXPECT_TRUE(CopyStream(path, "0:v:0", "m4v") == video.bytes) << "the picture comes back cut";
}

// Pictures delivered over several buffers (the time and picture-start mark on the first): the
// untimed pieces join their picture's object; every picture, B pictures too, is an object of its
// own with its own time.
TEST(AsfFaults, PiecesJoinTheirPictureAndBPicturesStandAlone) {
  const EsFixture video = Mpeg4Video(352, 288, "25", Frames());
  std::vector<EsSample> pieces;
  for (const EsSample& picture : video.samples) {
    const size_t half = picture.bytes.size() / 2;
    EsSample first = picture;
    first.bytes.assign(picture.bytes.begin(), picture.bytes.begin() + static_cast<long>(half));
    EsSample rest = picture;
    rest.bytes.assign(picture.bytes.begin() + static_cast<long>(half), picture.bytes.end());
    rest.timed = false;
    rest.key = false;
    pieces.push_back(first);
    pieces.push_back(rest);
  }
  const std::vector<uint8_t> bytes = RunAsfCore(&pieces, nullptr);
  const AsfFileRead file = WalkAsf(bytes);
  ASSERT_EQ(file.error, "");
  const std::vector<AsfPayloadRead> objects = ObjectStarts(file, 1);
  ASSERT_EQ(objects.size(), video.samples.size());
  const std::vector<int64_t> times = ObjectTimesMs(video.samples);
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i].objectSize, video.samples[i].bytes.size()) << i;
    EXPECT_EQ(static_cast<int64_t>(objects[i].presentation) - static_cast<int64_t>(objects[0].presentation),
              times[i] - times[0])
        << i << " (" << video.samples[i].pictureType << ")";
  }
  const std::string path = orx::test::MakeTempDir("asf-pieces") + "/out.asf";
  ASSERT_TRUE(WriteBytes(path, bytes));
  EXPECT_EQ(AsfDecodeErrors(path), "");
  EXPECT_TRUE(CopyStream(path, "0:v:0", "m4v") == video.bytes);
}

enum class BVideo { kMpeg2, kH264, kH264NoB, kMpeg4 };
struct PictureTimesCase {
  const char* name;
  BVideo video;
};
void PrintTo(const PictureTimesCase& c, std::ostream* os) { *os << c.name; }
class AsfPictureTimes : public ::testing::TestWithParam<PictureTimesCase> {};

// A player gets every picture, in display order, at its time. With B pictures the objects
// carried their presentation times in decode order: ffmpeg, which feeds its decoder by them,
// gave each anchor picture the time of the next and dropped the pictures whose times went back
// (MPEG-2 and H.264 with two B pictures between anchors: 13 and 12 of 30 pictures). The decode
// at the player's frame rate gives the elementary stream's pictures, numbered 0 to 29 without a
// gap (MPEG-2's decoder holds every picture back one more, with or without B pictures, so its
// numbers are not looked at).
TEST_P(AsfPictureTimes, EveryPictureComesOutAtItsTime) {
  const PictureTimesCase& c = GetParam();
  std::string elementary;
  MemoryBitStream out;
  if (c.video == BVideo::kH264 || c.video == BVideo::kH264NoB) {
    const H264Stream h264 = MakeH264Stream(
        {.width = 352, .height = 288, .rate = "25", .frames = 30, .bFrames = c.video == BVideo::kH264 ? 2 : 0});
    elementary = h264.path;
    std::vector<EsSample> led;
    CoreRun run = MakeMp4CoreRun(kMuxAsf, &h264, nullptr, led);
    run.video = &h264.buffers;
    ASSERT_TRUE(RunCore(run, out));
  } else {
    const EsFixture video = c.video == BVideo::kMpeg2 ? Mpeg2Video(352, 288, "25", 30) : Mpeg4Video(352, 288, "25", 30);
    ASSERT_TRUE(std::any_of(video.samples.begin(), video.samples.end(),
                            [](const EsSample& p) { return p.pictureType == 'B'; }) ||
                c.video == BVideo::kMpeg2);
    elementary = orx::test::MakeTempDir("asf-times-es") + "/in.es";
    ASSERT_TRUE(WriteBytes(elementary, Concatenate(video.samples)));
    CoreRun run;
    run.muxType = kMuxAsf;
    run.videoFormat = VideoFormatAt25(352, 288);
    run.video = &video.samples;
    ASSERT_TRUE(RunCore(run, out));
  }
  const std::string path = orx::test::MakeTempDir("asf-times") + "/out.asf";
  ASSERT_TRUE(WriteBytes(path, out.segments.front()));
  const std::vector<std::string> expected = PictureSums(elementary, {});
  ASSERT_EQ(expected.size(), 30u);
  auto played = RunProcess({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
  std::vector<std::string> sums;
  std::vector<int64_t> numbers;
  std::istringstream in(played.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
    numbers.push_back(std::stoll(line.substr(line.find(',') + 1)));
  }
  EXPECT_TRUE(sums == expected) << sums.size() << " pictures played of " << expected.size();
  if (c.video == BVideo::kMpeg2) return;
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int64_t>(i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, AsfPictureTimes,
                         ::testing::Values(PictureTimesCase{"Mpeg2", BVideo::kMpeg2},
                                           PictureTimesCase{"H264", BVideo::kH264},
                                           PictureTimesCase{"H264WithoutB", BVideo::kH264NoB},
                                           PictureTimesCase{"Mpeg4", BVideo::kMpeg4}),
                         [](const ::testing::TestParamInfo<PictureTimesCase>& info) {
                           return std::string(info.param.name);
                         });

// H.264 whose format record is an avcC, as our encoder's format change carries it: the ASF
// payloads are Annex B, and so are the stream's codec-private bytes, the SPS and PPS behind start
// codes. The avcC went into the header as it came, and a reader took it for the length-prefixed
// form and read every start code as a NAL length: no picture decoded. The pictures ffmpeg decodes
// from the file are those it decodes from the elementary stream.
TEST(AsfFaults, H264FormatRecordGoesOutAsAnnexB) {
  const H264Stream h264 = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = Frames()});
  VideoMediaType type = MakeVideoType(QVA_MSUBTYPE_H264, 352, 288, 25000, 2000000);
  ASSERT_LE(h264.avcC.size(), sizeof(type.codecPrivate));
  type.codecPrivateLength = static_cast<uint32_t>(h264.avcC.size());
  std::memcpy(type.codecPrivate, h264.avcC.data(), h264.avcC.size());
  ComponentRun run;
  run.outputType = QVA_MTYPE_ASF;
  run.video.format = RecordBytes(type);
  run.video.samples = &h264.buffers;
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir("asf-h264") + "/out.asf";
  RunComponentToFile(run, sink, path);
  if (HasFatalFailure()) return;
  EXPECT_EQ(AsfDecodeErrors(path), "");
  auto probe = orx::test::ProbeStream(path, "v:0", true);
  EXPECT_EQ(probe["codec_name"], "h264");
  EXPECT_EQ(probe["nb_read_frames"], std::to_string(h264.pictureTimesMs.size()));
  const std::vector<std::string> expected = PictureSums(h264.path, {});
  ASSERT_EQ(expected.size(), h264.pictureTimesMs.size());
  EXPECT_TRUE(PictureSums(path, {}) == expected) << "the pictures decoded from the file differ";
}

// Only an H.264 picture with an IDR slice is a key frame. The I picture that opens an open group
// (the parameter sets again before it, as our encoder sends them) was marked one and named by the
// simple index, and a player that seeks there shows the B pictures after it, which refer to the
// group before, broken. Read from the file's own packets: the one IDR picture of 30 is the only
// key frame, and every index entry names it.
TEST(AsfFaults, OnlyIdrPicturesOfH264AreKeyFrames) {
  const H264Stream h264 = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 30, .openGops = true});
  ASSERT_EQ(std::count(h264.idr.begin(), h264.idr.end(), true), 1) << "the fixture's later groups are open";
  std::vector<EsSample> led;  // led by a header sample, which an ASF file needs not
  CoreRun run = MakeMp4CoreRun(kMuxAsf, &h264, nullptr, led);
  run.video = &h264.buffers;
  MemoryBitStream out;
  ASSERT_TRUE(RunCore(run, out));
  const AsfFileRead file = WalkAsf(out.segments.front());
  ASSERT_EQ(file.error, "");
  std::vector<uint32_t> keyObjects;
  uint32_t objects = 0;
  for (const AsfPacketRead& packet : file.packets) {
    for (const AsfPayloadRead& p : packet.payloads) {
      if (p.stream != 1 || p.offset != 0) continue;
      ++objects;
      if (p.key) keyObjects.push_back(objects);
    }
  }
  EXPECT_EQ(objects, h264.idr.size()) << "one object per picture";
  EXPECT_EQ(keyObjects, std::vector<uint32_t>{1}) << "only the IDR picture, the first, is a key frame";
  CheckSimpleIndex(file);
}

// The index and object buffers cannot be had: the start fails with status 4.
TEST(AsfFaults, NoMemoryForTheIndexFailsTheStart) {
  const EsFixture video = Mpeg4Video(352, 288, "25", Frames());
  orx::test::ScopedEnv noBlocks("ORX_TEST_MUX_INDEX_BLOCKS", "0");
  ComponentRun run;
  run.outputType = QVA_MTYPE_ASF;
  run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV4, 352, 288, 25000, 2000000));
  run.video.samples = &video.samples;
  MuxLibrary library;
  MuxSink sink;
  ComponentResult result;
  RunComponent(library, run, sink, result);
  ASSERT_EQ(result.setupStatus, 0);
  EXPECT_EQ(result.errorStatus, 4u);
  EXPECT_TRUE(sink.Bytes().empty()) << "nothing is written";
}

// MPEG-4 video whose layer states no rate (ffmpeg's at a fixed quantiser) is stated at the rate
// its format gives when that is above its profile's: the file said 384 kbit/s, its profile's
// ceiling, for a stream of more than 1 Mbit/s, and a reader that keeps a buffer by the stated
// rate (the extended stream properties' leaky bucket, which ffprobe reports) ran short.
TEST(AsfFaults, Mpeg4WithoutAStatedRateIsStatedAtItsFormatsRate) {
  const EsFixture video = Mpeg4Video(352, 288, "25", 30);
  ASSERT_FALSE(video.samples.empty());
  const uint64_t bytes = Concatenate(video.samples).size();
  // In whole bytes a second, as the file states it.
  const auto coded = static_cast<uint32_t>((bytes * 25 + video.samples.size() - 1) / video.samples.size() * 8);
  ASSERT_GT(coded, 768000u) << "the fixture is coded above its profile's ceiling";
  CoreRun run;
  run.muxType = kMuxAsf;
  run.videoFormat = VideoFormatAt25(352, 288);
  run.videoFormat.bitrate = coded;
  run.video = &video.samples;
  MemoryBitStream out;
  ASSERT_TRUE(RunCore(run, out));
  const std::string path = orx::test::MakeTempDir("asf-mpeg4-rate") + "/out.asf";
  ASSERT_TRUE(WriteBytes(path, out.segments.front()));
  const std::string stated = orx::test::ProbeStream(path, "v:0")["bit_rate"];
  ASSERT_FALSE(stated.empty());
  EXPECT_GE(std::stoll(stated), coded) << "the file states less than the stream carries";
}

}  // namespace
}  // namespace orx::mux::test
