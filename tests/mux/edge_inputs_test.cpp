// The multiplexer on edge inputs, each read back by ffprobe and ffmpeg: H.264 whose key pictures
// carry nal_ref_idc 2; a track beyond 13.25 hours, MPEG audio whose frames hold other than 1152
// samples, PCM pieces of several sizes, holes in PCM and coded audio's times and a stream that
// starts after the other in MP4 and QuickTime; AC-3 in a transport stream and
// its program map when an input brought no sample, and the AVI, ASF, MP4 and QuickTime files of
// such an input; the files a size limit cuts (every frame in one of them, also when one stream
// has ended first); an ASF file's play duration; and the decoder configuration that an MPEG-4
// Part 2 stream's own headers give MP4 and ASF files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "mux/core/mux_interfaces.h"
#include "tests/mux/avi_fixtures.h"
#include "tests/mux/es_fixtures.h"
#include "tests/mux/mp4_file_checks.h"
#include "tests/mux/mp4_fixtures.h"
#include "tests/mux/mux_harness.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

using orx::test::RunProcess;

std::string WriteOutput(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = orx::test::MakeTempDir("mux-edges") + "/" + name;
  EXPECT_TRUE(WriteBytes(path, bytes));
  return path;
}

// What ffprobe says beyond errors while it reads the file's streams and packets.
std::string ProbeWarnings(const std::string& path) {
  return RunProcess({"ffprobe", "-v", "warning", "-show_streams", "-count_packets", path}).err;
}

std::string StreamField(const std::string& path, const std::string& stream, const std::string& field) {
  auto result = RunProcess({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream, "-show_entries",
                            "stream=" + field, "-of", "csv=p=0", path});
  return result.out.substr(0, result.out.find('\n'));
}

// An MP4 or QuickTime track's duration is its sample count times the samples of one frame: a
// Layer III frame at the MPEG-2 rates (16, 22.05, 24 kHz) holds 576 of them, and such a track
// lasted twice as long as its audio (2 s of 24 kHz MP3 in a track of 4.13 s, each frame 48 ms
// after the one before instead of 24 ms).
TEST(Mp4EdgeInputs, MpegAudioTracksLastAsLongAsTheirFrames) {
  struct Case {
    const char* name;
    uint32_t muxType;
    bool layer3;
    int sampleRate;
    int kbps;
    int frameSamples;
  } cases[] = {
      {"MP3 at 24 kHz in MP4", kMuxMp4, true, 24000, 64, 576},
      {"MP3 at 22.05 kHz in QuickTime", kMuxQuickTime, true, 22050, 64, 576},
      {"MP3 at 48 kHz in MP4", kMuxMp4, true, 48000, 128, 1152},
      {"MP2 at 24 kHz in QuickTime", kMuxQuickTime, false, 24000, 64, 1152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EsFixture audio = c.layer3 ? Mp3Audio(c.sampleRate, c.kbps, 1.0) : Mp2Audio(c.sampleRate, c.kbps, 1.0);
    ASSERT_FALSE(audio.samples.empty());
    CoreRun run;
    run.muxType = c.muxType;
    run.audioClass = kAudioClassMpeg;
    run.audioFormat.sampleRate = static_cast<uint32_t>(c.sampleRate);
    run.audioFormat.channels = 2;
    run.audioFormat.bitrate = static_cast<uint32_t>(c.kbps * 1000);
    run.audio = &audio.samples;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::string path = WriteOutput(out.segments[0], c.muxType == kMuxMp4 ? "audio.mp4" : "audio.mov");
    EXPECT_EQ(ProbeWarnings(path), "");
    EXPECT_EQ(StreamField(path, "a:0", "nb_read_packets"), std::to_string(audio.samples.size()));
    const double frameSeconds = static_cast<double>(c.frameSamples) / c.sampleRate;
    EXPECT_NEAR(ProbeStreamSeconds(path, "a:0"), frameSeconds * static_cast<double>(audio.samples.size()), 0.001);
    const std::vector<double> pts = ProbePacketPts(path, "a:0");
    ASSERT_EQ(pts.size(), audio.samples.size());
    EXPECT_NEAR((pts.back() - pts.front()) / static_cast<double>(pts.size() - 1), frameSeconds * 1000, 0.5)
        << "ms from one frame to the next";
    EXPECT_TRUE(CopyStream(path, "0:a", c.layer3 ? "mp3" : "mp2") == audio.bytes) << "the frames come back changed";
  }
}

size_t CountedPackets(const std::string& path, const std::string& stream) {
  const std::string count = StreamField(path, stream, "nb_read_packets");
  return count.empty() || count == "N/A" ? 0 : std::stoul(count);
}

// Gives the IDR slices and parameter sets of an Annex B byte run nal_ref_idc 2 (a value other
// encoders write for them; ours and x264 write 3).
void ReferenceLevelTwo(std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    uint8_t& header = bytes[i + 3];
    const uint32_t type = header & 0x1F;
    if (type == 5 || type == 7 || type == 8) header = static_cast<uint8_t>((header & 0x9F) | 2 << 5);
  }
}

// H.264 whose IDR pictures and parameter sets carry nal_ref_idc 2: the picture type was read from
// a table of header bytes that held values 1 and 3 only, so such pictures had no type, and the
// probe, which waits for the first I picture, never started the video: the MP4 file and the
// transport stream came out empty, and the run answered success.
TEST(H264EdgeInputs, ReferenceLevelTwoKeepsItsKeyPictures) {
  H264Stream video = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 30, .bFrames = 2});
  for (EsSample& buffer : video.buffers) ReferenceLevelTwo(buffer.bytes);
  ReferenceLevelTwo(video.annexBHeader);
  for (std::vector<uint8_t>& slice : video.slices)
    if ((slice[0] & 0x1F) == 5) slice[0] = static_cast<uint8_t>((slice[0] & 0x9F) | 2 << 5);
  {
    SCOPED_TRACE("MP4");
    std::vector<EsSample> samples;
    const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(kMuxMp4, &video, nullptr, samples));
    ASSERT_FALSE(bytes.empty());
    CheckMp4File(WriteOutput(bytes, "idc2.mp4"), {.majorBrand = "isom", .video = &video});
  }
  {
    SCOPED_TRACE("transport stream");
    CoreRun run;
    run.muxType = kMuxTransport;
    run.codecHint = kHintH264;
    run.videoFormat = VideoFormatAt25(352, 288);
    run.video = &video.buffers;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::string path = WriteOutput(out.segments[0], "idc2.ts");
    EXPECT_EQ(CountedPackets(path, "v:0"), video.pictureTimesMs.size());
    EXPECT_EQ(DecodeErrors(path), "");
  }
}

// A track beyond 13.25 hours outlasts the 32-bit durations of the movie's 90 kHz time scale: its
// headers take version 1 and their 64-bit times. 14 hours of 8 kHz AAC (393750 frames) said
// 2678 s in its movie and track headers.
TEST(Mp4EdgeInputs, FourteenHoursOfAudioKeepTheirDuration) {
  ORX_RELEASE_ONLY();  // (some 400000 samples)
  constexpr int kRate = 8000;
  constexpr size_t kFrames = 14ull * 3600 * kRate / 1024;
  AacStream audio;
  audio.sampleRate = kRate;
  audio.channels = 1;
  audio.bitRate = 8000;
  const std::vector<uint8_t> silence = {0x01, 0x18, 0x20, 0x07};  // one silent mono raw block
  for (size_t i = 0; i < kFrames; ++i) {
    EsSample frame;
    frame.bytes = silence;
    frame.timeMs = static_cast<int64_t>(i * 1024 * 1000 / kRate);
    audio.frames.push_back(std::move(frame));
  }
  // The track presents its frames less the coder's priming frame.
  const double seconds = static_cast<double>(kFrames - 1) * 1024 / kRate;
  for (const uint32_t muxType : {uint32_t{kMuxMp4}, uint32_t{kMuxQuickTime}}) {
    SCOPED_TRACE(muxType == kMuxMp4 ? "MP4" : "QuickTime");
    std::vector<EsSample> none;
    const std::vector<uint8_t> bytes = RunMp4Core(MakeMp4CoreRun(muxType, nullptr, &audio, none));
    ASSERT_FALSE(bytes.empty());
    const Mp4BoxTree tree = ReadMp4Boxes(bytes);
    for (const char* box : {"moov/mvhd", "moov/trak[0]/tkhd"}) {
      const Mp4Box* header = tree.Find(box);
      ASSERT_NE(header, nullptr) << box;
      EXPECT_EQ(bytes[header->payload], 1) << box << ": version";
    }
    const std::string path = WriteOutput(bytes, muxType == kMuxMp4 ? "long.m4a" : "long.mov");
    auto probe = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=duration", "-of",
                             "csv=p=0", path});
    std::istringstream lines(probe.out);
    std::string line;
    int durations = 0;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      EXPECT_NEAR(std::stod(line), seconds, 0.01) << line;
      ++durations;
    }
    EXPECT_EQ(durations, 2) << probe.out << probe.err;
  }
}

// A stream that starts after the other starts that much later in an MP4 or QuickTime movie,
// behind an empty edit. Both tracks began at the movie's start: audio whose first frame came 2 s
// after the first picture played 2 s early (ffprobe: both streams from 0), and so did pictures
// that came after the audio. Streams that start together keep their tracks as they were.
TEST(Mp4EdgeInputs, AStreamThatStartsLaterStartsLaterInTheMovie) {
  const EsFixture video = Mpeg4Video(352, 288, "25", 25);
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  auto delayed = [](const EsFixture& fixture, int64_t ms) {
    EsFixture later = fixture;
    for (EsSample& sample : later.samples) sample.timeMs += ms;
    return later;
  };
  const EsFixture lateAudio = delayed(audio, 2000), lateVideo = delayed(video, 1600);
  const EsFixture bothLateVideo = delayed(video, 2000);
  struct Case {
    const char* name;
    const EsFixture* video;
    const EsFixture* audio;
    double audioStart, videoStart;  // seconds in the movie
  } cases[] = {
      {"audio 2 s after the pictures", &video, &lateAudio, 2.0, 0.0},
      {"pictures 1.6 s after the audio", &lateVideo, &audio, 0.0, 1.6},
      {"both 2 s late", &bothLateVideo, &lateAudio, 0.0, 0.0},
  };
  for (uint32_t muxType : {kMuxMp4, kMuxMp4Portable, kMuxQuickTime}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", type " << muxType);
      CoreRun run;
      run.muxType = muxType;
      run.videoFormat = VideoFormatAt25(352, 288);
      run.audioFormat.bitrate = 192000;
      run.video = &c.video->samples;
      run.audio = &c.audio->samples;
      MemoryBitStream out;
      ASSERT_TRUE(RunCore(run, out));
      const std::string path = WriteOutput(out.segments[0], muxType == kMuxQuickTime ? "late.mov" : "late.mp4");
      EXPECT_EQ(ProbeWarnings(path), "");
      EXPECT_EQ(DecodeErrors(path), "");
      EXPECT_NEAR(std::stod(StreamField(path, "a:0", "start_time")), c.audioStart, 0.001);
      EXPECT_NEAR(std::stod(StreamField(path, "v:0", "start_time")), c.videoStart, 0.001);
      // The movie lasts to the end of the later stream: 1 s of either after its start.
      auto probe = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
      EXPECT_NEAR(std::stod(probe.out), std::max(c.audioStart, c.videoStart) + 1.0, 0.015);
    }
  }
}

// A PCM piece in MP4 and QuickTime lasts as many frames as its bytes hold. Every piece lasted as
// long as the last one, taken for two channels: 1 s of pieces of 1601 and 1602 frames ended by
// one of 100 lasted 53 ms, and in mono 26 ms.
TEST(Mp4EdgeInputs, PcmPiecesLastAsLongAsTheirFrames) {
  struct Case {
    const char* name;
    uint32_t muxType;
    uint32_t channels;
    uint32_t sampleRate;
  } cases[] = {
      {"stereo in MP4", kMuxMp4, 2, 48000},
      {"stereo in QuickTime", kMuxQuickTime, 2, 48000},
      {"mono in QuickTime", kMuxQuickTime, 1, 48000},
      // A sound description's 16.16 rate cannot hold 96 kHz: the shifted rate wrapped round to
      // 30464 Hz, at which a reader played the track.
      {"96 kHz stereo in QuickTime", kMuxQuickTime, 2, 96000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rate = std::to_string(c.sampleRate);
    const std::string file = MakeEsFile("pcm-s16be-" + rate + "-" + std::to_string(c.channels) + ".pcm",
                                        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + rate, "-ac",
                                         std::to_string(c.channels), "-t", "1", "-f", "s16be"});
    const std::vector<uint8_t> pcm = ReadBytes(file);
    const size_t frameBytes = 2 * c.channels;
    // Pieces of 1601 and 1602 frames in turn (29.97 pictures a second), the last ones of 100.
    std::vector<EsSample> pieces;
    for (size_t at = 0, n = 0; at < pcm.size(); ++n) {
      const size_t frames = pcm.size() - at <= 1700 * frameBytes ? 100 : n % 2 == 0 ? 1601 : 1602;
      const size_t bytes = std::min(frames * frameBytes, pcm.size() - at);
      EsSample piece;
      piece.bytes.assign(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + bytes));
      piece.timeMs = static_cast<int64_t>(at / frameBytes * 1000 / c.sampleRate);
      pieces.push_back(std::move(piece));
      at += bytes;
    }
    std::vector<uint8_t> played;
    for (const EsSample& piece : pieces) played.insert(played.end(), piece.bytes.begin(), piece.bytes.end());
    CoreRun run;
    run.muxType = c.muxType;
    run.audioClass = kAudioClassLpcm;
    run.audioFormat.sampleRate = c.sampleRate;
    run.audioFormat.channels = c.channels;
    run.audioFormat.bitsPerSample = 16;
    run.audioFormat.bitrate = c.sampleRate * 16 * c.channels;
    run.audio = &pieces;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::string path = WriteOutput(out.segments[0], c.muxType == kMuxMp4 ? "pcm.mp4" : "pcm.mov");
    EXPECT_EQ(ProbeWarnings(path), "");
    EXPECT_EQ(StreamField(path, "a:0", "channels"), std::to_string(c.channels));
    EXPECT_EQ(StreamField(path, "a:0", "sample_rate"), rate);
    EXPECT_EQ(StreamField(path, "a:0", "nb_read_packets"), std::to_string(pieces.size()));
    const double seconds = static_cast<double>(played.size() / frameBytes) / c.sampleRate;
    EXPECT_NEAR(ProbeStreamSeconds(path, "a:0"), seconds, 0.001);
    EXPECT_TRUE(CopyStream(path, "0:a", "s16be") == played) << "the samples come back changed";
  }
}

// A hole in PCM times is silence: the pieces after a 0.2 s hole were written back to back, so
// the rest of the audio played 0.2 s early and the track was 0.2 s short.
TEST(Mp4EdgeInputs, AHoleInPcmTimesIsSilence) {
  const std::string file = MakeEsFile("pcm-s16be-48000-2.pcm", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                                                "-ac", "2", "-t", "1", "-f", "s16be"});
  const std::vector<uint8_t> pcm = ReadBytes(file);
  constexpr size_t kPieceBytes = 1920 * 4;  // 40 ms
  constexpr size_t kHoleAt = 10 * kPieceBytes;  // 0.4 s
  constexpr size_t kHoleBytes = 9600 * 4;  // 0.2 s
  std::vector<EsSample> pieces;
  for (size_t at = 0; at < pcm.size(); at += kPieceBytes) {
    EsSample piece;
    piece.bytes.assign(pcm.begin() + static_cast<long>(at),
                       pcm.begin() + static_cast<long>(std::min(pcm.size(), at + kPieceBytes)));
    piece.timeMs = static_cast<int64_t>(at / 192) + (at >= kHoleAt ? 200 : 0);
    pieces.push_back(std::move(piece));
  }
  std::vector<uint8_t> played(pcm.begin(), pcm.begin() + static_cast<long>(kHoleAt));
  played.resize(played.size() + kHoleBytes, 0);
  played.insert(played.end(), pcm.begin() + static_cast<long>(kHoleAt), pcm.end());
  for (const uint32_t muxType : {kMuxMp4, kMuxQuickTime}) {
    SCOPED_TRACE(muxType);
    CoreRun run;
    run.muxType = muxType;
    run.audioClass = kAudioClassLpcm;
    run.audioFormat.sampleRate = 48000;
    run.audioFormat.channels = 2;
    run.audioFormat.bitsPerSample = 16;
    run.audioFormat.bitrate = 48000 * 16 * 2;
    run.audio = &pieces;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::string path = WriteOutput(out.segments[0], muxType == kMuxMp4 ? "hole.mp4" : "hole.mov");
    EXPECT_EQ(ProbeWarnings(path), "");
    EXPECT_NEAR(ProbeStreamSeconds(path, "a:0"), 1.2, 0.001);
    const std::vector<uint8_t> copied = CopyStream(path, "0:a", "s16be");
    EXPECT_EQ(copied.size(), played.size());
    EXPECT_TRUE(copied == played) << "the audio is not the input with silence in its hole";
  }
}

// A hole in coded audio's times is carried in the track's sample times: the frame before it
// lasts until the frame after it starts. Written back to back, every frame after a 0.2 s hole
// played 0.2 s early and the track was 0.2 s short.
TEST(Mp4EdgeInputs, AHoleInCodedAudioTimesKeepsTheTimesAfterIt) {
  const EsFixture mp2 = Mp2Audio(48000, 192, 1.0);
  const EsFixture mp3 = Mp3Audio(48000, 128, 1.0);
  const AacStream aac = MakeAacStream(48000, 2, 128, 1.0);
  struct Case {
    const char* name;
    uint32_t muxType;
    uint32_t audioClass;
    uint32_t bitRate;
    const std::vector<EsSample>* frames;
    const char* copyFormat;  // null: the frames are not compared
  } cases[] = {
      {"MP2 in MP4", kMuxMp4, kAudioClassMpeg, 192000, &mp2.samples, "mp2"},
      {"MP3 in QuickTime", kMuxQuickTime, kAudioClassMpeg, 128000, &mp3.samples, "mp3"},
      {"AAC in MP4", kMuxMp4, kAudioClassAac, 128000, &aac.frames, nullptr},
  };
  constexpr int64_t kHoleAtMs = 400;
  constexpr int64_t kHoleMs = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.frames->size(), 30u);
    std::vector<EsSample> frames = *c.frames;
    for (EsSample& frame : frames)
      if (frame.timeMs >= kHoleAtMs) frame.timeMs += kHoleMs;
    CoreRun run;
    run.muxType = c.muxType;
    run.audioClass = c.audioClass;
    run.audioFormat.sampleRate = 48000;
    run.audioFormat.channels = 2;
    run.audioFormat.bitrate = c.bitRate;
    run.audio = &frames;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::string path = WriteOutput(out.segments[0], c.muxType == kMuxMp4 ? "hole.mp4" : "hole.mov");
    EXPECT_EQ(ProbeWarnings(path), "");
    EXPECT_EQ(DecodeErrors(path), "");
    const std::vector<double> pts = ProbePacketPts(path, "a:0");
    ASSERT_EQ(pts.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const double expected = static_cast<double>(frames[i].timeMs - frames[0].timeMs);
      ASSERT_NEAR(pts[i] - pts[0], expected, 1.0) << "frame " << i << " is presented at its own time";
    }
    const double frameSeconds = (pts[1] - pts[0]) / 1000;
    EXPECT_NEAR(ProbeStreamSeconds(path, "a:0"),
                static_cast<double>(frames.back().timeMs - frames[0].timeMs) / 1000 + frameSeconds, 0.002);
    if (c.copyFormat != nullptr) {
      std::vector<uint8_t> bytes;
      for (const EsSample& frame : frames) bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
      EXPECT_TRUE(CopyStream(path, "0:a", c.copyFormat) == bytes) << "the frames come back changed";
    }
  }
}

// AC-3 in a transport stream (stream type 0x81) is carried as its bare frames. Each audio packet
// began with the DVD's 4-byte substream header, inside the PES payload whose length left it out:
// ffprobe found PES packets of the wrong size, a copy held 644 bytes more than the 1 s of AC-3
// that went in, and the decode met corrupt packets.
TEST(TransportEdgeInputs, Ac3FramesAreCarriedBare) {
  const EsFixture ac3 = Ac3Audio(1.0);
  const EsFixture video = Mpeg2Video(352, 288, "25", 25);
  ASSERT_FALSE(ac3.samples.empty());
  CoreRun run;
  run.muxType = kMuxTransport;
  run.audioClass = kAudioClassAc3;
  run.audioFormat.sampleRate = 48000;
  run.audioFormat.channels = 2;
  run.audioFormat.bitrate = 192000;
  run.audio = &ac3.samples;
  run.video = &video.samples;
  MemoryBitStream out;
  ASSERT_TRUE(RunCore(run, out));
  const std::string path = WriteOutput(out.segments[0], "ac3.ts");
  EXPECT_EQ(ProbeWarnings(path), "");
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(StreamField(path, "a:0", "codec_name"), "ac3");
  EXPECT_EQ(StreamField(path, "a:0", "nb_read_packets"), std::to_string(ac3.samples.size()));
  EXPECT_TRUE(CopyStream(path, "0:a", "ac3") == ac3.bytes) << "the frames come back changed";
  const std::vector<double> pts = ProbePacketPts(path, "a:0");
  ASSERT_EQ(pts.size(), ac3.samples.size());
  EXPECT_NEAR(pts.back() - pts.front(), 1536.0 * 1000 / 48000 * static_cast<double>(pts.size() - 1), 1.0);
}

// A transport stream's program map lists the streams that started. An input connected but ended
// before its first sample was listed all the same: the map named a video stream that never came
// (ffprobe: "start time for stream 0 is not set"), and the clock reference went on its PID.
TEST(TransportEdgeInputs, ProgramMapListsTheStreamsThatStarted) {
  const EsFixture video = Mpeg2Video(352, 288, "25", 25);
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  const std::vector<EsSample> none;
  struct Case {
    const char* name;
    const std::vector<EsSample>* video;
    const std::vector<EsSample>* audio;
    const char* codec;  // the one stream's
  } cases[] = {
      {"video without pictures", &none, &audio.samples, "mp2"},
      {"audio without frames", &video.samples, &none, "mpeg2video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreRun run;
    run.muxType = kMuxTransport;
    run.audioFormat.sampleRate = 48000;
    run.audioFormat.channels = 2;
    run.audioFormat.bitrate = 192000;
    run.video = c.video;
    run.audio = c.audio;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::string path = WriteOutput(out.segments[0], "one-stream.ts");
    EXPECT_EQ(ProbeWarnings(path), "");
    EXPECT_EQ(DecodeErrors(path), "");
    auto streams = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=nb_streams", "-of", "csv=p=0", path});
    EXPECT_EQ(streams.out, "1\n");
    const std::string codec = StreamField(path, "0", "codec_name");
    EXPECT_EQ(codec.substr(0, codec.find(',')), c.codec);  // (side data may follow)
  }
}

// The lines of an ffmpeg log but those that contain `note`.
std::string WithoutLines(const std::string& log, const std::string& note) {
  std::istringstream in(log);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.find(note) == std::string::npos) kept += line + "\n";
  return kept;
}

// The AVI, ASF, MP4 and QuickTime files of an input connected but ended before its first sample
// hold the other stream alone: one stream in the file, every sample of it, and a clean read and
// decode. (ffmpeg's ASF reader gives B pictures decode times that step back, and its AVI reader
// gives MPEG audio counted in bytes no duration of its own, so it tells that it estimates one.)
TEST(ContainerEdgeInputs, AStreamWithoutSamplesIsLeftOut) {
  const EsFixture video = Mpeg4Video(352, 288, "25", 25);
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  const std::vector<EsSample> none;
  for (const auto& [type, extension] : {std::pair<uint32_t, const char*>{kMuxAvi, "avi"}, {kMuxAsf, "asf"},
                                        {kMuxMp4, "mp4"}, {kMuxQuickTime, "mov"}}) {
    for (const bool videoAlone : {true, false}) {
      SCOPED_TRACE(std::string(extension) + (videoAlone ? ", audio without frames" : ", video without pictures"));
      CoreRun run;
      run.muxType = type;
      run.videoFormat = VideoFormatAt25(352, 288);
      run.video = videoAlone ? &video.samples : &none;
      run.audio = videoAlone ? &none : &audio.samples;
      MemoryBitStream out;
      ASSERT_TRUE(RunCore(run, out));
      const std::string path = WriteOutput(out.segments[0], std::string("one-stream.") + extension);
      EXPECT_EQ(WithoutLines(ProbeWarnings(path), "Estimating duration from bitrate"), "");
      EXPECT_EQ(WithoutLines(DecodeErrors(path), "non monotonically increasing dts"), "");
      auto streams = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=nb_streams", "-of", "csv=p=0", path});
      EXPECT_EQ(streams.out, "1\n");
      const std::string codec = StreamField(path, "0", "codec_name");
      EXPECT_EQ(codec.substr(0, codec.find(',')), videoAlone ? "mpeg4" : "mp2");
      EXPECT_EQ(StreamField(path, "0", "nb_read_packets"),
                std::to_string(videoAlone ? video.samples.size() : audio.samples.size()));
    }
  }
}

// Under a size limit the MP4, QuickTime and AVI writers start a new file with the streams probed
// anew. A stream that had already ended was waited for as well: the next file never started,
// and the writer took no sample of the other stream again (the component's pump would offer it
// for ever). Every file is whole, and the files together hold every sample.
TEST(SizeLimitEdgeInputs, AStreamThatEndedIsNotAwaited) {
  const H264Stream h264 = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 60, .bFrames = 2});
  const H264Stream shortH264 = MakeH264Stream({.width = 352, .height = 288, .rate = "25", .frames = 10, .bFrames = 2});
  const AacStream aac = MakeAacStream(48000, 2, 128, 2.4);
  const AacStream shortAac = MakeAacStream(48000, 2, 128, 0.4);
  const EsFixture mpeg2 = Mpeg2Video(352, 288, "25", 60);
  const EsFixture mp2 = Mp2Audio(48000, 192, 0.4);
  struct Case {
    const char* name;
    uint32_t muxType;
    const H264Stream* h264 = nullptr;
    const AacStream* aac = nullptr;
    const EsFixture* mpeg2 = nullptr;
    const EsFixture* mp2 = nullptr;
    uint64_t limit;
  } cases[] = {
      {.name = "MP4, the audio ends first", .muxType = kMuxMp4, .h264 = &h264, .aac = &shortAac, .limit = 60000},
      {.name = "QuickTime, the video ends first", .muxType = kMuxQuickTime, .h264 = &shortH264, .aac = &aac,
       .limit = 30000},
      {.name = "AVI, the audio ends first", .muxType = kMuxAvi, .mpeg2 = &mpeg2, .mp2 = &mp2, .limit = 250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EsSample> videoSamples;
    CoreRun run;
    if (c.h264 != nullptr) {
      run = MakeMp4CoreRun(c.muxType, c.h264, c.aac, videoSamples);
    } else {
      run.muxType = c.muxType;
      run.audioFormat.sampleRate = 48000;
      run.audioFormat.channels = 2;
      run.audioFormat.bitrate = 192000;
      run.video = &c.mpeg2->samples;
      run.audio = &c.mp2->samples;
    }
    run.maxFileSize = c.limit;
    const size_t pictures = c.h264 != nullptr ? c.h264->pictureTimesMs.size() : c.mpeg2->samples.size();
    const size_t frames = c.aac != nullptr ? c.aac->frames.size() : c.mp2->samples.size();
    MemoryBitStream out;
    if (!RunCore(run, out)) continue;  // (it says the writer stopped taking samples)
    ASSERT_GE(out.segments.size(), 2u) << "the limit made no second file";
    size_t videoPackets = 0, audioPackets = 0;
    for (size_t i = 0; i < out.segments.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      const std::string path = WriteOutput(out.segments[i], c.muxType == kMuxAvi ? "part.avi" : "part.mp4");
      EXPECT_EQ(DecodeErrors(path), "");
      videoPackets += CountedPackets(path, "v:0");
      audioPackets += CountedPackets(path, "a:0");
    }
    EXPECT_EQ(videoPackets, pictures);
    EXPECT_EQ(audioPackets, frames);
  }
}

// A size limit cuts a program or transport stream at a sequence header: that picture goes to the
// next file, while the audio before its time still goes into this one. In a transport stream the
// first audio frame after the cut went out as the rest of the PES packet before it (the picture
// sent on left its length behind), and a reader dropped it: 49 of 50 frames came back.
TEST(SizeLimitEdgeInputs, EveryFrameReachesOneFile) {
  const EsFixture video = Mpeg2Video(352, 288, "25", 30);
  const EsFixture audio = Mp2Audio(48000, 192, 1.2);
  for (const uint32_t muxType : {uint32_t{kMuxTransport}, uint32_t{kMuxDvd}}) {
    SCOPED_TRACE(muxType == kMuxTransport ? "transport stream" : "DVD program stream");
    CoreRun run;
    run.muxType = muxType;
    run.audioFormat.sampleRate = 48000;
    run.audioFormat.channels = 2;
    run.audioFormat.bitrate = 192000;
    run.video = &video.samples;
    run.audio = &audio.samples;
    run.maxFileSize = 100000;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    ASSERT_GE(out.segments.size(), 2u) << "the limit made no second file";
    size_t pictures = 0;
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < out.segments.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      const std::string path = WriteOutput(out.segments[i], muxType == kMuxTransport ? "part.ts" : "part.mpg");
      EXPECT_EQ(DecodeErrors(path), "");
      pictures += CountedPackets(path, "v:0");
      if (CountedPackets(path, "a:0") == 0) continue;  // (all audio may lie before a cut)
      const std::vector<uint8_t> part = CopyStream(path, "0:a", "mp2");
      frames.insert(frames.end(), part.begin(), part.end());
    }
    EXPECT_EQ(pictures, video.samples.size());
    EXPECT_EQ(frames.size(), audio.bytes.size());
    EXPECT_TRUE(frames == audio.bytes) << "the audio frames of the files differ from what went in";
  }
}

// Audio alone past a size limit begins the next file at a frame the next file's probe can start
// on: one with a time. Coders may time only some of their buffers; the cut fell at an untimed
// frame, which the probe refused, and every frame up to the next timed one was dropped (MP4 and
// the program stream lost one of 84 frames, the transport stream 4).
TEST(SizeLimitEdgeInputs, AudioFramesWithoutTimesAreKeptAcrossACut) {
  const EsFixture audio = Mp2Audio(48000, 192, 2.0);
  std::vector<EsSample> someTimed = audio.samples;
  for (size_t i = 0; i < someTimed.size(); ++i) someTimed[i].timed = i % 3 == 0;
  const struct {
    const char* name;
    uint32_t muxType;
    const char* file;
  } cases[] = {
      {"MP4", kMuxMp4, "part.mp4"},
      {"DVD program stream", kMuxDvd, "part.mpg"},
      {"transport stream", kMuxTransport, "part.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreRun run;
    run.muxType = c.muxType;
    run.audioFormat.sampleRate = 48000;
    run.audioFormat.channels = 2;
    run.audioFormat.bitrate = 192000;
    run.audio = &someTimed;
    run.maxFileSize = 30000;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    ASSERT_GE(out.segments.size(), 2u) << "the limit made no second file";
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < out.segments.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      const std::vector<uint8_t> part = CopyStream(WriteOutput(out.segments[i], c.file), "0:a", "mp2");
      frames.insert(frames.end(), part.begin(), part.end());
    }
    EXPECT_EQ(frames.size(), audio.bytes.size());
    EXPECT_TRUE(frames == audio.bytes) << "the audio frames of the files differ from what went in";
  }
}

// An ASF file's play duration (ffprobe's duration) runs to the end of its last picture and its
// last audio object. It ran to their start: one picture lasted 0 s (ffprobe: no duration), 25
// pictures at 25 per second 0.96 s, 42 MP2 frames (1.008 s) 0.984 s.
TEST(AsfEdgeInputs, PlayDurationRunsToTheEndOfTheLastObject) {
  const EsFixture pictures = Mpeg4Video(352, 288, "25", 25);
  const EsFixture picture = Mpeg4Video(352, 288, "25", 1);
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  // The same audio 5 s later: the duration counts from the first object.
  EsFixture later = audio;
  for (EsSample& frame : later.samples) frame.timeMs += 5000;
  const double audioSeconds = static_cast<double>(audio.samples.size()) * 1152 / 48000;
  struct Case {
    const char* name;
    const EsFixture* video;
    const EsFixture* audio;
    double seconds;
  } cases[] = {
      {"25 pictures", &pictures, nullptr, 1.0},
      {"one picture", &picture, nullptr, 0.04},
      {"audio alone", nullptr, &audio, audioSeconds},
      {"audio alone from 5 s on", nullptr, &later, audioSeconds},
      {"pictures and audio", &pictures, &audio, std::max(audioSeconds, 1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreRun run;
    run.muxType = kMuxAsf;
    run.audioFormat.sampleRate = 48000;
    run.audioFormat.channels = 2;
    run.audioFormat.bitrate = 192000;
    run.videoFormat.frameRateNum = 25000;
    run.videoFormat.frameRateDen = 1000;
    if (c.video != nullptr) run.video = &c.video->samples;
    if (c.audio != nullptr) run.audio = &c.audio->samples;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::string path = WriteOutput(out.segments[0], "out.asf");
    auto probe = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    const std::string duration = probe.out.substr(0, probe.out.find('\n'));
    ASSERT_TRUE(!duration.empty() && duration != "N/A") << "no duration";
    EXPECT_NEAR(std::stod(duration), c.seconds, 0.0015);
  }
}

// An MPEG-4 Part 2 stream whose format record carries no decoder configuration gives the MP4
// and ASF files the headers before its first picture (visual object sequence, object and layer,
// user data, group of pictures). The copy ran to the picture header, past the picture's start
// code, so the configuration ended in a picture with nothing in it: ffprobe warned that its time
// increment did not fit the layer ("missing VOL header").
TEST(Mpeg4Configuration, EndsBeforeTheFirstPicture) {
  const EsFixture video = Mpeg4Video(352, 288, "25", 15);
  ASSERT_FALSE(video.samples.empty());
  const std::vector<uint8_t>& first = video.samples.front().bytes;
  const uint8_t kVopStart[4] = {0, 0, 1, 0xB6};
  const auto vop = std::search(first.begin(), first.end(), std::begin(kVopStart), std::end(kVopStart));
  ASSERT_NE(vop, first.end());
  // The decoder configuration descriptor, then the sync-layer descriptor (tag 6, length 1, 2).
  std::vector<uint8_t> configuration(first.begin(), vop);
  configuration.insert(configuration.end(), {6, 1, 2});
  for (const uint32_t muxType : {uint32_t{kMuxMp4}, uint32_t{kMuxAsf}}) {
    const bool mp4 = muxType == kMuxMp4;
    SCOPED_TRACE(mp4 ? "MP4" : "ASF");
    CoreRun run;
    run.muxType = muxType;
    run.videoFormat = VideoFormatAt25(352, 288);
    run.video = &video.samples;
    MemoryBitStream out;
    ASSERT_TRUE(RunCore(run, out));
    const std::vector<uint8_t>& bytes = out.segments[0];
    const std::string path = WriteOutput(bytes, mp4 ? "video.mp4" : "video.asf");
    EXPECT_EQ(ProbeWarnings(path), "");
    EXPECT_EQ(StreamField(path, "v:0", "nb_read_packets"), std::to_string(video.samples.size()));
    // (ffmpeg's ASF reader gives B pictures decode times behind their anchors': the ASF tables
    // decode ASF files with that complaint taken out.)
    if (mp4) {
      EXPECT_EQ(DecodeErrors(path), "");
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), configuration.begin(), configuration.end()), bytes.end())
          << "the esds does not hold the headers up to the first picture";
    }
  }
}

}  // namespace
}  // namespace orx::mux::test
