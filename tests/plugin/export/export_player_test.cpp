// What a player makes of every file type the exporters write, with ffmpeg and ffprobe as the
// player: a clip that flashes white at its first, eighth, middle and last frames, with a click
// in its audio at each flash, is exported once per file type. The click is heard when the flash
// is seen, at every flash alike (the coder's delay where nothing in the file takes it out, never
// more than one audio frame and half a picture), and the audio ends with the video; a player
// that seeks to a time shows the picture the source has there; the packets flagged as key
// frames are the I pictures, no more and no fewer. Release only: a table of CIF encodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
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

constexpr int kWidth = 352, kHeight = 288, kFrames = 50, kRate = 25, kWavRate = 48000;
constexpr int kFlashes[] = {0, 7, kFrames / 2, kFrames - 1};
constexpr double kFrameSeconds = 1.0 / kRate;

bool IsFlash(int frame) { return std::find(std::begin(kFlashes), std::end(kFlashes), frame) != std::end(kFlashes); }

// Dark frames, each with a bright bar at a place of its own and a background that moves, so a
// decoded picture names the source frame it shows; the flash frames are white.
orx::test::RawVideo SourceClip() {
  orx::test::RawVideo clip;
  clip.width = kWidth;
  clip.height = kHeight;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> frame(clip.FrameBytes(), 128);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool bar = x >= 6 * i && x < 6 * i + 6;
        frame[y * kWidth + x] = IsFlash(i) ? 235 : bar ? 200 : static_cast<uint8_t>(16 + (x * 7 + i * 13) % 48);
      }
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

// Silence with a 5 ms full-scale 1 kHz burst on both channels at every flash frame's time.
std::vector<int16_t> ClickTrack() {
  const int64_t samples = int64_t{kFrames} * kWavRate / kRate;
  std::vector<int16_t> track(static_cast<size_t>(samples) * 2, 0);
  for (int flash : kFlashes) {
    const int64_t at = int64_t{flash} * kWavRate / kRate;
    for (int n = 0; n < kWavRate / 200 && at + n < samples; ++n) {
      const auto v = static_cast<int16_t>(30000 * std::sin(2 * M_PI * 1000.0 * n / kWavRate));
      track[2 * (at + n)] = track[2 * (at + n) + 1] = v;
    }
  }
  return track;
}

// One file type: the exporter and its edits, the file and its audio side file, and what a
// player may make of it.
struct PlayerRow {
  const char* name;
  std::vector<std::string> edits;
  const char* output;
  const char* sideFile = nullptr;  // the audio of an elementary export
  int audioFrameSamples = 1152;    // one coded audio frame
  // Samples by which the heard click trails the seen flash: Layer II's 481 and Layer III's 1057
  // (coder and decoder), AAC's 1024 of priming in an ADTS file; 0 where an edit list leaves the
  // priming out.
  int coderDelay = 481;
  // ffmpeg's VC-1 decoder holds every picture back one frame (it cannot know the stream has no
  // B pictures) and times it from the next one's stamp, and its WMA decoder hands out nothing
  // for the first blocks: the click at 0 is not heard and the pictures come one frame late, so
  // the click may come up to a picture early and a seek shows the frame before the time asked.
  bool vc1AndWma = false;
  // How far the decoded audio may run past the video's end: one audio frame, and for WMA a
  // block more (the coder's flush block, heard as silence after the last picture).
  int endSlackSamples = 1152;
  bool timeStamped = true;  // a multiplexed file; an elementary stream has no times
  // Seeks and key flags are checked in the files that index their key frames (MP4, QuickTime,
  // F4V, ASF). In a program stream ffmpeg takes any packet's time stamp as a place to start,
  // decodes from the next I picture, and shows nothing when the time is past the last one.
  bool indexed = false;
};

const std::vector<PlayerRow>& Rows() {
  static const std::vector<PlayerRow> rows = [] {
    const std::string pal = "ADBEVideoFPS=48000000";
    return std::vector<PlayerRow>{
        {.name = "MPEG-2 program stream", .edits = {"--type", "MPG2", "--set", pal}, .output = "ps.mpg"},
        {.name = "MPEG-2 elementary and its .mpa",
         .edits = {"--type", "MPG2", "--set", pal, "--set", "ORXMultiplexerContainer=0"},
         .output = "es.m2v", .sideFile = "es.mpa", .timeStamped = false},
        {.name = "MPEG-2 elementary and its .mp3",
         .edits = {"--type", "MPG2", "--set", pal, "--set", "ORXMultiplexerContainer=0", "--set", "ADBEAudioCodec=2"},
         .output = "l3.m2v", .sideFile = "l3.mp3", .coderDelay = 1057, .timeStamped = false},
        {.name = "Blu-ray MPEG-2 Encore-compatible and its .mpa",
         .edits = {"--type", "MP2B", "--set", "ORXTVStandard=1", "--set", "ORXMultiplexerContainer=7"},
         .output = "bdm2.m2v", .sideFile = "bdm2.mpa", .timeStamped = false},
        {.name = "H.264 MP4", .edits = {"--type", "H264", "--set", pal}, .output = "h.mp4",
         .audioFrameSamples = 1024, .coderDelay = 0, .endSlackSamples = 1024, .indexed = true},
        {.name = "H.264 QuickTime", .edits = {"--type", "H264", "--set", pal, "--set", "ORXMultiplexerContainer=3"},
         .output = "h.mov", .audioFrameSamples = 1024, .coderDelay = 0, .endSlackSamples = 1024, .indexed = true},
        {.name = "F4V", .edits = {"--unregistered-type", "F4V_", "--set", pal}, .output = "f.f4v",
         .audioFrameSamples = 1024, .coderDelay = 0, .endSlackSamples = 1024, .indexed = true},
        {.name = "H.264 elementary and its .aac",
         .edits = {"--type", "H264", "--set", pal, "--set", "ORXMultiplexerContainer=0"},
         .output = "h.264", .sideFile = "h.aac", .audioFrameSamples = 1024, .coderDelay = 1024,
         .endSlackSamples = 1024, .timeStamped = false},
        {.name = "Blu-ray H.264 elementary and its .mpa", .edits = {"--type", "264B", "--set", "ORXTVStandard=1"},
         .output = "bd.264", .sideFile = "bd.mpa", .timeStamped = false},
        {.name = "ASF, VC-1 and WMA",
         .edits = {"--type", "MPG2", "--set", pal, "--unlisted", "--set", "ORXVideoCodec=5", "--set",
                   "ORXMultiplexerContainer=4", "--set", "ADBEAudioCodec=3"},
         .output = "w.asf", .audioFrameSamples = 2048, .coderDelay = 0, .vc1AndWma = true, .endSlackSamples = 4096,
         .indexed = true},
    };
  }();
  return rows;
}

// ffprobe's reading of a file in one run: its first video and audio streams, every video
// packet (position, key flag), every decoded picture (packet position, key flag, picture type,
// time) and the time of the first decoded audio frame.
struct PlayerProbe {
  std::map<std::string, std::string> video, audio;
  struct Packet {
    long long pos;
    bool key;
  };
  struct Picture {
    long long pos;
    bool key;
    std::string type;
    double time;  // NaN where ffmpeg has none (a picture its decoder held back to the end)
  };
  std::vector<Packet> packets;
  std::vector<Picture> pictures;
  double firstAudioTime = -1.0;
};

PlayerProbe ProbePlayer(const std::string& path) {
  const ProcessResult r = orx::test::RunProcess(
      {"ffprobe", "-v", "error", "-show_entries",
       "stream=index,codec_type,codec_name,sample_rate:packet=stream_index,pos,flags:"
       "frame=media_type,stream_index,key_frame,pict_type,pkt_pos,best_effort_timestamp_time",
       "-of", "compact", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  PlayerProbe probe;
  std::vector<std::pair<std::string, PlayerProbe::Packet>> packets;  // ffprobe lists the streams last
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::map<std::string, std::string> f;
    std::istringstream items(line);
    std::string section, item;
    std::getline(items, section, '|');
    while (std::getline(items, item, '|')) {
      const size_t equals = item.find('=');
      if (equals != std::string::npos) f[item.substr(0, equals)] = item.substr(equals + 1);
    }
    if (section == "stream" && f["codec_type"] == "video" && probe.video.empty()) {
      probe.video = f;
    } else if (section == "stream" && f["codec_type"] == "audio" && probe.audio.empty()) {
      probe.audio = f;
    } else if (section == "packet") {
      packets.push_back({f["stream_index"], {std::atoll(f["pos"].c_str()), f["flags"].find('K') != std::string::npos}});
    } else if (section == "frame" && f["media_type"] == "video") {
      const std::string& time = f["best_effort_timestamp_time"];
      probe.pictures.push_back({std::atoll(f["pkt_pos"].c_str()), f["key_frame"] == "1", f["pict_type"],
                                time == "N/A" ? std::nan("") : std::atof(time.c_str())});
    } else if (section == "frame" && f["media_type"] == "audio" && probe.firstAudioTime < 0.0) {
      probe.firstAudioTime = std::atof(f["best_effort_timestamp_time"].c_str());
    }
  }
  for (const auto& [stream, packet] : packets) {
    if (!probe.video.empty() && stream == probe.video["index"]) probe.packets.push_back(packet);
  }
  return probe;
}

// The source frame a decoded luma picture is closest to (by PSNR).
int NearestSourceFrame(const orx::test::RawVideo& source, const uint8_t* luma) {
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight;
  int nearest = -1;
  double best = -1.0;
  for (int i = 0; i < kFrames; ++i) {
    const double psnr = orx::test::PlanePsnr(source.frames[i].data(), luma, bytes);
    if (psnr > best) best = psnr, nearest = i;
  }
  return nearest;
}

class ExportPlayer : public ::testing::Test {
 protected:
  // Every row's file, exported once for the whole suite.
  static void SetUpTestSuite() {
    if (kOrxSanitizedBuild) return;
    dir_ = new std::string(orx::test::MakeTempDir("export_player"));
    source_ = new orx::test::RawVideo(SourceClip());
    const std::string y4m = *dir_ + "/flashes.y4m", wav = *dir_ + "/clicks.wav";
    ASSERT_TRUE(orx::test::WriteY4mFile(y4m, *source_, kRate, 1));
    WriteWav(wav, kWavRate, ClickTrack());
    const orx::test::ProcessOptions options = AllExportersProcessOptions(*dir_);
    exported_ = new std::map<std::string, std::string>;
    for (const PlayerRow& row : Rows()) {
      std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                       "--output", *dir_ + "/" + row.output, "--input", y4m, "--audio", wav};
      args.insert(args.end(), row.edits.begin(), row.edits.end());
      const ProcessResult r = orx::test::RunProcess(args, options);
      (*exported_)[row.name] = r.exitCode == 0 ? std::string() : "exit " + std::to_string(r.exitCode) + ": " + r.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete source_;
    delete exported_;
    dir_ = nullptr, source_ = nullptr, exported_ = nullptr;
  }

  void SetUp() override { ORX_RELEASE_ONLY(); }

  static std::string Path(const char* file) { return *dir_ + "/" + file; }

  static std::string* dir_;
  static orx::test::RawVideo* source_;
  static std::map<std::string, std::string>* exported_;
};

std::string* ExportPlayer::dir_ = nullptr;
orx::test::RawVideo* ExportPlayer::source_ = nullptr;
std::map<std::string, std::string>* ExportPlayer::exported_ = nullptr;

// Each flash is seen at its frame and each click heard with it, all four alike: late by the
// coder's delay where the file leaves it in, within one audio frame and half a picture in any
// case; and the audio, its delay set aside, ends within one audio frame of the video's end.
TEST_F(ExportPlayer, TheClicksAreHeardWhenTheFlashesAreSeen) {
  for (const PlayerRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ((*exported_)[row.name], "");
    const std::string path = Path(row.output);
    const std::string audioPath = row.sideFile != nullptr ? Path(row.sideFile) : path;
    const PlayerProbe probe = ProbePlayer(path);
    const PlayerProbe audioProbe = row.sideFile != nullptr ? ProbePlayer(audioPath) : probe;
    ASSERT_FALSE(audioProbe.audio.empty()) << "no audio in " << audioPath;
    ASSERT_EQ(probe.pictures.size(), static_cast<size_t>(kFrames));
    const int codedRate = static_cast<int>(Number(audioProbe.audio, "sample_rate"));
    ASSERT_GT(codedRate, 0);

    // A player's decode: the pictures at the source's size and the audio mixed to one channel.
    const std::string luma = path + ".gray", pcm = path + ".s16";
    std::vector<std::string> outputs;
    if (row.sideFile != nullptr) outputs = {"-i", audioPath};
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    outputs.insert(outputs.end(), {"-map", "0:v:0", "-fps_mode", "passthrough", "-s", size, "-f", "rawvideo",
                                   "-pix_fmt", "gray", "-y", luma, "-map", row.sideFile != nullptr ? "1:a:0" : "0:a:0",
                                   "-f", "s16le", "-ac", "1", "-y", pcm});
    const ProcessResult decoded = orx::test::DecodeStrictly(path, {}, outputs);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    std::string pictures, sound;
    ASSERT_TRUE(orx::test::ReadFileBytes(luma, pictures));
    ASSERT_TRUE(orx::test::ReadFileBytes(pcm, sound));
    const size_t pictureBytes = static_cast<size_t>(kWidth) * kHeight;
    ASSERT_EQ(pictures.size(), pictureBytes * kFrames);

    std::vector<int> seen;
    for (int i = 0; i < kFrames; ++i) {
      long sum = 0;
      for (size_t p = 0; p < pictureBytes; ++p) sum += static_cast<uint8_t>(pictures[i * pictureBytes + p]);
      if (sum / static_cast<long>(pictureBytes) > 128) seen.push_back(i);
    }
    EXPECT_EQ(seen, std::vector<int>(std::begin(kFlashes), std::end(kFlashes)));

    std::vector<int16_t> audio(sound.size() / 2);
    std::memcpy(audio.data(), sound.data(), audio.size() * 2);
    std::vector<size_t> heard;
    for (size_t n = 0; n < audio.size(); ++n) {
      if (std::abs(audio[n]) < 8000) continue;
      heard.push_back(n);
      n += codedRate / 20;  // past this click's burst
    }
    const double audioStart = row.timeStamped ? audioProbe.firstAudioTime : 0.0;
    const double delay = static_cast<double>(row.coderDelay) / codedRate;
    const double tolerance = static_cast<double>(row.audioFrameSamples) / codedRate + kFrameSeconds / 2;
    // The first click falls in the blocks the WMA decoder keeps to itself.
    const size_t firstHeard = row.vc1AndWma ? 1 : 0;
    ASSERT_EQ(heard.size(), std::size(kFlashes) - firstHeard);
    std::vector<double> offsets;
    for (size_t c = 0; c < heard.size(); ++c) {
      const int flash = kFlashes[c + firstHeard];
      // ffmpeg times the VC-1 picture it flushes at the end from nothing: one frame on.
      double flashSeen = flash * kFrameSeconds;
      if (row.timeStamped) {
        flashSeen = std::isnan(probe.pictures[flash].time) && row.vc1AndWma
                        ? probe.pictures[flash - 1].time + kFrameSeconds
                        : probe.pictures[flash].time;
      }
      const double clickHeard = audioStart + static_cast<double>(heard[c]) / codedRate;
      offsets.push_back(clickHeard - flashSeen);
      SCOPED_TRACE("flash at frame " + std::to_string(flash));
      EXPECT_LE(std::abs(offsets.back()), tolerance);
      // The file's time stamps and the click's first loud sample: a millisecond and a half.
      if (!row.vc1AndWma) {
        EXPECT_NEAR(offsets.back(), delay, 0.0015);
      }
    }
    const auto [earliest, latest] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_LE(*latest - *earliest, 0.0015) << "the clicks drift from the flashes";

    const double videoStart = row.timeStamped ? probe.pictures.front().time : 0.0;
    const double videoEnd = videoStart + kFrames * kFrameSeconds;
    const double audioEnd = audioStart + static_cast<double>(audio.size()) / codedRate - delay;
    EXPECT_GE(audioEnd, videoEnd - static_cast<double>(row.audioFrameSamples) / codedRate);
    EXPECT_LE(audioEnd, videoEnd + static_cast<double>(row.endSlackSamples) / codedRate)
        << "the audio and the video do not end together";
  }
}

// A seek to a key frame, into the middle of a group of pictures and to a frame near the end
// shows the source's frame at that time (ffmpeg -ss before -i, strict decoding).
TEST_F(ExportPlayer, ASeekShowsTheFrameTheSourceHasThere) {
  for (const PlayerRow& row : Rows()) {
    if (!row.indexed) continue;
    SCOPED_TRACE(row.name);
    ASSERT_EQ((*exported_)[row.name], "");
    const std::string path = Path(row.output);
    const PlayerProbe probe = ProbePlayer(path);
    ASSERT_EQ(probe.pictures.size(), static_cast<size_t>(kFrames));
    int secondKey = -1;
    for (int i = 1; i < kFrames && secondKey < 0; ++i) {
      if (probe.pictures[i].type == "I") secondKey = i;
    }
    ASSERT_GT(secondKey, 0) << "one I picture only";
    // ffmpeg shows a VC-1 picture one frame late, so a seek there lands a frame early.
    const int earlyBy = row.vc1AndWma ? 1 : 0;
    for (int target : {secondKey, secondKey + 5, kFrames - 3}) {
      ASSERT_FALSE(IsFlash(target) || IsFlash(target - earlyBy));
      SCOPED_TRACE("seek to frame " + std::to_string(target));
      char at[32];
      std::snprintf(at, sizeof at, "%.3f", target * kFrameSeconds);
      const std::string picture = path + ".seek" + std::to_string(target);
      const ProcessResult r = orx::test::DecodeStrictly(
          path, {"-ss", at},
          {"-map", "0:v:0", "-frames:v", "1", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-f",
           "rawvideo", "-pix_fmt", "gray", "-y", picture});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::string luma;
      ASSERT_TRUE(orx::test::ReadFileBytes(picture, luma));
      ASSERT_EQ(luma.size(), static_cast<size_t>(kWidth) * kHeight) << "no picture after the seek";
      EXPECT_EQ(NearestSourceFrame(*source_, reinterpret_cast<const uint8_t*>(luma.data())), target - earlyBy);
    }
  }
}

// The packets flagged as key frames are the ones that decode to I pictures (IDR pictures for
// H.264, which the decoder alone flags as key frames) and the first is one; the pictures come
// out at their frame times, one frame apart, in order.
TEST_F(ExportPlayer, KeyFlagsAndTimesMatchThePictures) {
  for (const PlayerRow& row : Rows()) {
    if (!row.indexed) continue;
    SCOPED_TRACE(row.name);
    ASSERT_EQ((*exported_)[row.name], "");
    const PlayerProbe probe = ProbePlayer(Path(row.output));
    ASSERT_EQ(probe.packets.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(probe.pictures.size(), static_cast<size_t>(kFrames));
    // By the packet's place in the file: an ASF data packet holds several pictures.
    std::multiset<long long> flagged, keyPictures;
    for (const PlayerProbe::Packet& p : probe.packets) {
      if (p.key) flagged.insert(p.pos);
    }
    for (const PlayerProbe::Picture& p : probe.pictures) {
      if (p.key) {
        EXPECT_EQ(p.type, "I") << "a key frame that is not an I picture at " << p.pos;
        keyPictures.insert(p.pos);
      }
    }
    EXPECT_TRUE(probe.packets.front().key);
    EXPECT_EQ(flagged, keyPictures);
    for (int i = 0; i < kFrames; ++i) {
      if (row.vc1AndWma && i == kFrames - 1 && std::isnan(probe.pictures[i].time)) continue;  // flushed untimed
      EXPECT_NEAR(probe.pictures[i].time - probe.pictures.front().time, i * kFrameSeconds, 0.0011) << "picture " << i;
    }
  }
}

}  // namespace
}  // namespace orx::plugin::test
