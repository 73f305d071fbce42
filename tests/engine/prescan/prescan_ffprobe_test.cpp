// QVAengine_Prescan through the file-reader double on ffmpeg-made fixtures: the container's
// MType and subtype as the prescan prescribes them, and the audio and video fields against
// ffprobe's description of the same file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/catalogue/component_loader.h"
#include "engine/prescan/container_prescan.h"
#include "media/media_codes.h"
#include "tests/engine/prescan/prescan_fixtures.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

using namespace prescan_test;

namespace {

// What the prescan reports of a file held in memory.
struct MemoryPrescan {
  explicit MemoryPrescan(const std::vector<uint8_t>& bytes) {
    ComponentInstance* reader = NewMemoryReader(bytes.data(), bytes.size());
    result = QVAengine_Prescan(reader, &stream, &audio, &video);
    ReleaseReader(reader);
  }
  uint32_t result = 0;
  StreamMediaType stream{};
  AudioMediaType audio{};
  VideoMediaType video{};
};

constexpr uint32_t kAny = 0xFFFFFFFFu;
// An audio subtype of 0 (none found) or MPEG audio, as the muxer's layout decides.
constexpr uint32_t kNoneOrMpegAudio = 0xFFFFFFFEu;

enum Check : unsigned {
  kVideoSize = 1,     // width and height as ffprobe gives them
  kVideoSize16 = 2,   // rounded up to 16, the coded size beside them
  kFrameRate = 4,     // frames per 1000 s within 1
  kAudioFormat = 8,   // sample rate and channels
  kDuration = 16,     // within 100 ms
  kAudioBitrate = 32, // within 10 %
};

struct Row {
  const char* fixture;
  uint32_t result;
  uint32_t streamMType;
  uint32_t streamSubtype;
  uint32_t videoSubtype;
  uint32_t audioSubtype;
  unsigned checks;
};

struct Prescanned {
  uint32_t result = 0;
  StreamMediaType stream{};
  AudioMediaType audio{};
  VideoMediaType video{};
  uint64_t positionAfter = 1;
};

Prescanned Prescan(const std::string& path) {
  Prescanned out;
  ComponentInstance* reader = OpenFileReader(path);
  EXPECT_NE(reader, nullptr) << path;
  if (reader == nullptr) return out;
  out.result = QVAengine_Prescan(reader, &out.stream, &out.audio, &out.video);
  out.positionAfter = State(reader).position;
  ReleaseReader(reader);
  return out;
}

}  // namespace

// A table of whole files against ffprobe: release only (the malformed and container cases
// cover the sanitizers).
TEST(PrescanAgainstFfprobe, EveryFixture) {
  ORX_RELEASE_ONLY();
  const Row rows[] = {
      {"ps_mp2.vob", 0, QVA_MTYPE_MPEG2_PS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA,
       kVideoSize16 | kFrameRate | kAudioFormat | kDuration | kAudioBitrate},
      {"ps_ac3.vob", 0, QVA_MTYPE_MPEG2_PS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_AC3, kVideoSize16 | kFrameRate | kDuration},
      {"ps_pcm.vob", 0, QVA_MTYPE_MPEG2_PS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_PCM, kVideoSize16 | kFrameRate | kDuration},
      {"ps_video_only.vob", 0, QVA_MTYPE_MPEG2_PS, 0, QVA_MSUBTYPE_MPV2, 0, kVideoSize16 | kFrameRate | kDuration},
      // A video PES makes the video MPEG-2 before its sequence header is seen, so an MPEG-1
      // system stream reports subtype 2 as well.
      {"vcd.mpg", 0, QVA_MTYPE_MPEG1_SYSTEMS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA,
       kVideoSize16 | kFrameRate | kAudioFormat | kAudioBitrate | kDuration},
      // Whether the scan finds the audio depends on where ffmpeg's muxer puts its first packets:
      // with one pack per 35 packets the scan meets the audio before its second pack, and the
      // audio search's MPEG count restarts at every packet boundary, so none is found (ffmpeg
      // 5.1.9 lays the file out so that it is). What is found is MPEG audio.
      {"system.mpg", 0, QVA_MTYPE_MPEG1_SYSTEMS, 0, QVA_MSUBTYPE_MPV2, kNoneOrMpegAudio,
       kVideoSize16 | kFrameRate | kDuration},
      {"ts188.ts", 0, QVA_MTYPE_MPEG2_TS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA,
       kVideoSize16 | kFrameRate | kAudioFormat | kDuration},
      // A transport stream's audio is read from its packets' payloads joined, and its video
      // named by the program map.
      {"ts_mono_mp2.ts", 0, QVA_MTYPE_MPEG2_TS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA,
       kVideoSize16 | kFrameRate | kAudioFormat | kDuration | kAudioBitrate},
      {"ts_aac.ts", 0, QVA_MTYPE_MPEG2_TS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      // AAC in LATM form is not read: audio of a format not read, not a file without audio.
      {"ts_latm.ts", 0, QVA_MTYPE_MPEG2_TS, 0, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_UNDEFINED, kDuration},
      {"ts_h264.ts", 0, QVA_MTYPE_MPEG2_TS, 0, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_MPA,
       kAudioFormat | kDuration | kAudioBitrate},
      {"ts192.m2ts", 0, QVA_MTYPE_MPEG2_TS, 0, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_MPA, kAudioFormat | kDuration},
      {"video.m1v", 0, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV, QVA_MSUBTYPE_MPV, 0, kVideoSize16 | kFrameRate},
      {"video.m2v", 0, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPV2, 0, kVideoSize16 | kFrameRate},
      // ffmpeg's MPEG-4 stream repeats its headers at every key picture: a video object start
      // (counted as a picture) and a group-of-VOPs code (0xB3, counted as a sequence header)
      // make it MPEG-1, and the next visual object code (0xB5) after that one header MPEG-2.
      {"video.m4v", 0, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPV2, 0, 0},
      {"video.h264", 0, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_H264, 0, 0},
      {"xvid_mp3.avi", 0, QVA_MTYPE_AVI, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA3,
       kVideoSize | kFrameRate | kAudioFormat | kAudioBitrate},
      {"dx50_mp2.avi", 0, QVA_MTYPE_AVI, 0, QVA_MSUBTYPE_DIVX, QVA_MSUBTYPE_MPA, kVideoSize | kFrameRate | kAudioFormat},
      {"div3_ac3.avi", 0, QVA_MTYPE_AVI, 0, QVA_MSUBTYPE_DIVX, QVA_MSUBTYPE_AC3, kVideoSize | kFrameRate | kAudioFormat},
      {"mpg1_pcm.avi", 0, QVA_MTYPE_AVI, 0, QVA_MSUBTYPE_MPV, QVA_MSUBTYPE_PCM,
       kVideoSize | kFrameRate | kAudioFormat | kAudioBitrate},
      {"wmv2_mulaw.avi", 0, QVA_MTYPE_AVI, 0, QVA_MSUBTYPE_WMV8, kAny, kVideoSize | kFrameRate | kAudioFormat},
      // ffmpeg writes MPEG audio a frame a chunk: a frame of 1 KB or more in a chunk of its own
      // is MPEG audio, not a chance match (the audio was lost, its header's fields cleared).
      {"mp2_mono_384k.avi", 0, QVA_MTYPE_AVI, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA,
       kVideoSize | kFrameRate | kAudioFormat | kAudioBitrate},
      {"mp2_44k_320k.avi", 0, QVA_MTYPE_AVI, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA,
       kVideoSize | kFrameRate | kAudioFormat | kAudioBitrate},
      {"audio_only.avi", QVA_ERR_UNKNOWNFORMAT, QVA_MTYPE_AVI, 0, 0, 0, 0},
      {"h264_aac.mp4", 0, QVA_MTYPE_AVC, 0, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      {"h264_aac.mov", 0, QVA_MTYPE_AVC, 0, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      // An MP4 sample entry says 2 channels whatever the AAC holds: they are the decoder
      // configuration's.
      {"mono_aac.mp4", 0, QVA_MTYPE_AVC, 0, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      // Audio alone has no video, its movie box before or after the media (the prescan took
      // any MP4 file for one with H.264 video).
      {"mono.m4a", 0, QVA_MTYPE_MP4, 0, 0, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      {"stereo_tail.m4a", 0, QVA_MTYPE_MP4, 0, 0, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      {"mono.3gp", 0, QVA_MTYPE_MP4, 0, kAny, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      // A QuickTime file's brand does not make its video H.264.
      {"mpeg4_aac.mov", 0, QVA_MTYPE_MP4, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_AAC, kAudioFormat | kDuration},
      {"mpeg4_aac.avi", 0, QVA_MTYPE_AVI, 0, kAny, QVA_MSUBTYPE_AAC, kVideoSize | kFrameRate | kAudioFormat},
      // MPEG audio in MP4 has an "mp4a" sample entry whose object type names MPEG audio; in
      // QuickTime an entry of its own (".mp3", ".mp2"). It was all taken for AAC (or, in
      // QuickTime, not found); every layer is MPA, as the MP4 playback solutions name it.
      {"mpeg4_mp2.mp4", 0, QVA_MTYPE_MP4, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA, kAudioFormat | kDuration},
      {"mp3.mp4", 0, QVA_MTYPE_MP4, 0, 0, QVA_MSUBTYPE_MPA, kAudioFormat | kDuration},
      {"mpeg4_mp3.mov", 0, QVA_MTYPE_MP4, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA, kAudioFormat | kDuration},
      {"mpeg4_mp2.mov", 0, QVA_MTYPE_MP4, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA, kAudioFormat | kDuration},
      {"vorbis.ogg", 0, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_OGG, 0, QVA_MSUBTYPE_OGG, kAudioFormat},
      {"pcm.wav", 0, QVA_MTYPE_WAV, QVA_MSUBTYPE_PCM, 0, QVA_MSUBTYPE_PCM, kAudioFormat | kAudioBitrate},
      {"mp3.wav", 0, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA3, 0, QVA_MSUBTYPE_MPA3, kAudioFormat | kAudioBitrate},
      {"audio.aiff", 0, QVA_MTYPE_WAV, QVA_MSUBTYPE_PCM, 0, QVA_MSUBTYPE_PCM, kAudioFormat | kAudioBitrate},
      {"audio.ac3", 0, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_AC3, 0, QVA_MSUBTYPE_AC3, kAudioFormat | kAudioBitrate},
      {"audio.aac", 0, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_AAC, 0, QVA_MSUBTYPE_AAC, kAudioFormat},
      // The start-code scan runs over the audio data too; what it makes of it is no matter.
      {"id3.mp3", 0, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA3, kAny, QVA_MSUBTYPE_MPA3, kAudioFormat | kAudioBitrate},
      {"wma.asf", 0, QVA_MTYPE_ASF, 0, 0, QVA_MSUBTYPE_WMA, kDuration},
      // wmv2 is not a supported ASF video: nothing is recognised, and the answer is still 0.
      {"wmv2_wma.asf", 0, 0, 0, 0, 0, 0},
  };
  MakeFixtures();
  // ffprobe describes them all before the checks, three runs side by side.
  std::vector<std::string> paths;
  for (const Row& row : rows) paths.push_back(FixturePath(row.fixture));
  const std::map<std::string, FfprobeDescription> descriptions = DescribeAll(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    const Row& row = rows[i];
    const std::string& path = paths[i];
    SCOPED_TRACE(row.fixture);
    const Prescanned p = Prescan(path);
    EXPECT_EQ(p.result, row.result);
    EXPECT_EQ(p.positionAfter, 0u) << "the reader is left at byte 0";
    EXPECT_EQ(p.stream.MType, row.streamMType) << std::hex << p.stream.MType;
    if (row.streamSubtype != kAny) {
      EXPECT_EQ(p.stream.subtype, row.streamSubtype) << std::hex << p.stream.subtype;
    }
    if (row.videoSubtype != kAny) {
      EXPECT_EQ(p.video.subtype, row.videoSubtype) << std::hex << p.video.subtype;
    }
    if (row.audioSubtype == kNoneOrMpegAudio) {
      EXPECT_TRUE(p.audio.subtype == 0 || p.audio.subtype == QVA_MSUBTYPE_MPA) << std::hex << p.audio.subtype;
    } else if (row.audioSubtype != kAny) {
      EXPECT_EQ(p.audio.subtype, row.audioSubtype) << std::hex << p.audio.subtype;
    }
    const FfprobeDescription& probe = descriptions.at(path);
    auto v = [&](const char* key) { return probe.Field("video", key); };
    auto a = [&](const char* key) { return probe.Field("audio", key); };
    if (row.checks & kVideoSize) {
      EXPECT_EQ(p.video.width, v("width"));
      EXPECT_EQ(p.video.height, v("height"));
    }
    if (row.checks & kVideoSize16) {
      EXPECT_EQ(p.video.secondWidth, v("width"));
      EXPECT_EQ(p.video.secondHeight, v("height"));
      EXPECT_EQ(p.video.width, (static_cast<uint32_t>(v("width")) + 15) & ~15u);
      EXPECT_EQ(p.video.height, (static_cast<uint32_t>(v("height")) + 15) & ~15u);
    }
    if (row.checks & kFrameRate) {
      EXPECT_NEAR(p.video.FrameRate, v("r_frame_rate") * 1000, 1);
    }
    if (row.checks & kAudioFormat) {
      EXPECT_EQ(p.audio.SamplRate, a("sample_rate"));
      EXPECT_EQ(p.audio.Channels, a("channels"));
    }
    if (row.checks & kDuration) {
      EXPECT_NEAR(static_cast<double>(p.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
    }
    if (row.checks & kAudioBitrate) {
      const double expected = a("bit_rate");
      ASSERT_GT(expected, 0) << "ffprobe reports no audio bit rate";
      EXPECT_NEAR(p.audio.Bitrate, expected, expected * 0.1);
    }
  }
}

// Where a WAV file's samples start and end, against ffprobe's first packet and the file's size.
// ffmpeg writes a "LIST" chunk of tags between "fmt " and "data" (unless told to be bit-exact):
// the data offset stayed at 44, inside that chunk, so a play from the start began with the
// tags' bytes as samples (34 bytes: half a stereo frame off, its channels swapped), and the end
// of the data was unknown. A streamed WAV's data size of 0xFFFFFFFF wrapped the end round to
// just before the start. A "JUNK" chunk before "fmt " (room kept for a 64-bit header) left the
// format unread: no rate, no channels, the data taken from byte 44. The 64-bit form ("RF64", its
// data size in a "ds64" chunk) was not recognised, or taken for MPEG audio from byte 0.
TEST(PrescanAgainstFfprobe, WavDataChunk) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    uint32_t channels;  // of the 48 kHz audio
    bool rf64 = false;  // its sizes stand in "ds64": a streamed one has none to clear
  };
  const Row rows[] = {
      {.name = "tags.wav", .args = {"-ac", "2", "-c:a", "pcm_s16le"}, .channels = 2},
      {.name = "tags-mp3.wav", .args = {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "wav"}, .channels = 1},
      {.name = "bitexact.wav", .args = {"-ac", "2", "-c:a", "pcm_s16le", "-fflags", "+bitexact"}, .channels = 2},
      // A "JUNK" chunk before "fmt " keeps room for a 64-bit header.
      {.name = "junk-first.wav", .args = {"-ac", "2", "-c:a", "pcm_s16le", "-rf64", "auto"}, .channels = 2},
      {.name = "junk-first-mp3.wav",
       .args = {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "wav", "-rf64", "auto"},
       .channels = 1},
      {.name = "rf64.wav", .args = {"-ac", "2", "-c:a", "pcm_s16le", "-rf64", "always"}, .channels = 2, .rf64 = true},
      {.name = "rf64-mp3.wav",
       .args = {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "wav", "-rf64", "always"},
       .channels = 1,
       .rf64 = true},
  };
  const std::string folder = orx::test::MakeTempDir("prescan-wav");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/" + row.name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", "1"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.push_back(path);
    const orx::test::ProcessResult made = orx::test::RunProcess(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const orx::test::ProcessResult first = orx::test::RunProcess(
        {orx::test::RequireProgram("ffprobe"), "-v", "error", "-select_streams", "a", "-read_intervals", "%+#1",
         "-show_entries", "packet=pos", "-of", "csv=p=0", path});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const uint32_t dataStart = static_cast<uint32_t>(std::stoul(first.out));
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const Prescanned p = Prescan(path);
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.stream.DataOffset, dataStart);
    EXPECT_EQ(p.stream.IndexOffset, bytes.size()) << "the data runs to the end of the file";
    EXPECT_EQ(p.audio.SamplRate, 48000u);
    EXPECT_EQ(p.audio.Channels, row.channels);
    if (row.rf64) continue;

    SCOPED_TRACE("streamed: the sizes unknown");
    for (const size_t at : {size_t{4}, size_t{dataStart} - 4}) {
      for (size_t i = 0; i < 4; ++i) bytes[at + i] = 0xFF;
    }
    const MemoryPrescan scanned(bytes);
    EXPECT_EQ(scanned.result, 0u);
    const StreamMediaType& stream = scanned.stream;
    EXPECT_EQ(stream.DataOffset, dataStart);
    EXPECT_EQ(stream.IndexOffset, 0xFFFFFFFFu);
  }
}

// A transport stream's program map names its streams' codecs; our multiplexer carries ADTS AAC
// (stream type 0x0F) in private stream 1 (0xBD) PES packets, which ffmpeg reads as AAC. The
// prescan read every 0xBD stream as AC-3 and reported ATSC AC-3 at 0 Hz and 0 channels; it
// reads a stream the map names ADTS AAC as AAC, whatever its PES stream id.
TEST(PrescanAgainstFfprobe, TransportStreamAacByItsProgramMap) {
  const std::string folder = orx::test::MakeTempDir("prescan-ts-aac");
  const std::string path = folder + "/aac.ts";
  const orx::test::ProcessResult made = orx::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f", "lavfi",
       "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "mpeg2video", "-c:a", "aac", "-ac", "1", "-f",
       "mpegts", path});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const FfprobeDescription probe = Describe(path);
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % 188, 0u);
  for (const uint8_t audioId : {uint8_t{0xC0}, uint8_t{0xBD}}) {
    SCOPED_TRACE(audioId == 0xC0 ? "AAC in an audio PES" : "AAC in private stream 1");
    // The audio PES packets start where a packet's payload starts with 00 00 01 C0.
    uint32_t rewritten = 0;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
      uint8_t* packet = bytes.data() + at;
      if ((packet[1] & 0x40) == 0) continue;
      const size_t payload = 4 + ((packet[3] & 0x20) != 0 ? 1u + packet[4] : 0u);
      if (payload + 4 > 188) continue;
      uint8_t* pes = packet + payload;
      if (pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] == 0xC0 || pes[3] == 0xBD)) {
        pes[3] = audioId;
        ++rewritten;
      }
    }
    ASSERT_GT(rewritten, 0u);
    const MemoryPrescan scanned(bytes);
    EXPECT_EQ(scanned.result, 0u);
    const StreamMediaType& stream = scanned.stream;
    const AudioMediaType& audio = scanned.audio;
    EXPECT_EQ(stream.MType, QVA_MTYPE_MPEG2_TS);
    EXPECT_EQ(audio.subtype, QVA_MSUBTYPE_AAC) << std::hex << audio.subtype;
    EXPECT_EQ(audio.SamplRate, probe.Field("audio", "sample_rate"));
    EXPECT_EQ(audio.Channels, probe.Field("audio", "channels"));
  }
}

// System streams of MPEG audio alone, against ffprobe: they start at their first audio stamp,
// as others start at their first picture's. Counted from 0, the duration took in the muxer's
// start offset (ffmpeg's 5 s transport stream read as 6.4 s, its program streams as 5.5 s), and
// a stream started shortly before the stamps wrap had no start to unwrap its end against.
TEST(PrescanAgainstFfprobe, SystemStreamsOfAudioAlone) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    uint32_t mtype;
    bool startAsFfprobe;  // ffprobe gives a wrapped stream a start below 0
  };
  const Row rows[] = {
      {"audio.vob", {"-f", "vob"}, QVA_MTYPE_MPEG2_PS, true},
      {"audio.mpg", {"-f", "mpeg"}, QVA_MTYPE_MPEG1_SYSTEMS, true},
      {"audio.ts", {"-f", "mpegts"}, QVA_MTYPE_MPEG2_TS, true},
      {"wrapping.ts", {"-output_ts_offset", "95441", "-f", "mpegts"}, QVA_MTYPE_MPEG2_TS, false},
  };
  const std::string folder = orx::test::MakeTempDir("prescan-audio-alone");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/" + row.name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", "5", "-c:a", "mp2"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.push_back(path);
    const orx::test::ProcessResult made = orx::test::RunProcess(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const FfprobeDescription probe = Describe(path);
    const Prescanned p = Prescan(path);
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.stream.MType, row.mtype) << std::hex << p.stream.MType;
    EXPECT_EQ(p.audio.subtype, QVA_MSUBTYPE_MPA) << std::hex << p.audio.subtype;
    EXPECT_EQ(p.stream.StreamFlags & 0x3000, 0x3000u);
    if (row.startAsFfprobe) {
      EXPECT_NEAR(static_cast<double>(p.stream.Start), probe.Field("format", "start_time") * 1000, 1);
    }
    // From the first stamp to the last: short of ffprobe's by up to an audio frame.
    EXPECT_NEAR(static_cast<double>(p.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
    EXPECT_EQ(p.stream.End, p.stream.Start + p.stream.LenInTime);
  }
}

// Transport streams as users have them, against ffprobe: the duration, and the audio the
// program carries. Time stamps wrap to 0 after 2^33 ticks (about 26.5 hours): a stream started
// shortly before (here 95441 s) ended below its start, and the prescan gave it no duration. The
// 192-byte form carries AC-3 in an extended stream (0xFD) the program map names AC-3, which the
// audio search passed over: the audio was lost.
TEST(PrescanAgainstFfprobe, TransportStreamsUsersHave) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    uint32_t videoSubtype;
    uint32_t audioSubtype;
  };
  const std::vector<std::string> mpeg2 = {"-c:v", "mpeg2video", "-b:v", "1M", "-g", "12"};
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  const Row rows[] = {
      {"plain.ts", with(mpeg2, {"-c:a", "mp2", "-f", "mpegts"}), QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA},
      {"wrapping.ts", with(mpeg2, {"-c:a", "mp2", "-output_ts_offset", "95441", "-f", "mpegts"}), QVA_MSUBTYPE_MPV2,
       QVA_MSUBTYPE_MPA},
      {"wrapping_h264.ts", with(h264, {"-c:a", "aac", "-output_ts_offset", "95441.5", "-f", "mpegts"}),
       QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC},
      {"ac3.ts", with(h264, {"-c:a", "ac3", "-f", "mpegts"}), QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AC3_ATSC},
      {"ac3.m2ts", with(h264, {"-c:a", "ac3", "-mpegts_m2ts_mode", "1", "-f", "mpegts"}), QVA_MSUBTYPE_H264,
       QVA_MSUBTYPE_AC3_ATSC},
      {"ac3_mpeg2.m2ts", with(mpeg2, {"-c:a", "ac3", "-mpegts_m2ts_mode", "1", "-f", "mpegts"}), QVA_MSUBTYPE_MPV2,
       QVA_MSUBTYPE_AC3_ATSC},
  };
  const std::string folder = orx::test::MakeTempDir("prescan-ts-users");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/" + row.name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=176x144:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", "3"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.push_back(path);
    const orx::test::ProcessResult made = orx::test::RunProcess(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const FfprobeDescription probe = Describe(path);
    const Prescanned p = Prescan(path);
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.stream.MType, QVA_MTYPE_MPEG2_TS) << std::hex << p.stream.MType;
    EXPECT_EQ(p.video.subtype, row.videoSubtype) << std::hex << p.video.subtype;
    EXPECT_EQ(p.audio.subtype, row.audioSubtype) << std::hex << p.audio.subtype;
    // The duration runs from the first picture's stamp to the last stamp, so it falls short of
    // ffprobe's by up to a frame and an audio frame.
    EXPECT_NEAR(static_cast<double>(p.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
    EXPECT_EQ(p.stream.End, p.stream.Start + p.stream.LenInTime);
  }
}

// A transport stream past 4 GB (a long broadcast recording): its duration comes from the last
// time stamps, read in the file's last megabytes. Those lay beyond what a 32-bit seek names, so
// the search passed them over and the stream had no duration. A sparse fixture (a recording,
// a hole of 4.5 GB, the recording again), against ffprobe's duration of the recording it ends
// with (ffprobe itself reads through the hole for minutes).
TEST(PrescanAgainstFfprobe, TransportStreamPastFourGigabytes) {
  const std::string folder = orx::test::MakeTempDir("prescan-ts-large");
  const std::string made = folder + "/recording.ts";
  const orx::test::ProcessResult r = orx::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f", "lavfi",
       "-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "mpeg2video", "-b:v", "1M", "-g", "12", "-c:a",
       "mp2", "-f", "mpegts", made});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const FfprobeDescription probe = Describe(made);
  std::ifstream in(made, std::ios::binary);
  const std::vector<char> recording((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(made.c_str());
  const std::string path = folder + "/large.ts";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(recording.data(), static_cast<std::streamsize>(recording.size()));
    out.seekp(static_cast<std::streamoff>(recording.size() + (uint64_t{9} << 29)));
    out.write(recording.data(), static_cast<std::streamsize>(recording.size()));
  }
  const Prescanned p = Prescan(path);
  std::remove(path.c_str());
  std::remove(folder.c_str());
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.stream.MType, QVA_MTYPE_MPEG2_TS) << std::hex << p.stream.MType;
  // From the first picture's stamp to the last stamp: short of ffprobe's by up to a frame.
  EXPECT_NEAR(static_cast<double>(p.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
  EXPECT_EQ(p.stream.End, p.stream.Start + p.stream.LenInTime);
  EXPECT_EQ(p.positionAfter, 0u);
}

namespace {

// A copy of an MP4 or QuickTime file whose movie box follows its media, the media box grown past
// 4 GB by a hole (a sparse file: no gigabytes written). The 8-byte "free" or "wide" box a writer
// leaves before a 32-bit media box becomes the media box's 64-bit header, so every chunk offset
// stays true. False when the file is not laid out so.
bool WithMediaPastFourGigabytes(const std::string& small, const std::string& large) {
  std::ifstream in(small, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  for (size_t at = 0; at + 16 <= bytes.size() && be32(at) >= 8;) {
    const std::string type(&bytes[at + 4], 4);
    if (be32(at) == 8 && (type == "free" || type == "wide") && std::string(&bytes[at + 12], 4) == "mdat") {
      const size_t media = at + 16;
      const size_t after = at + 8 + be32(at + 8);
      if (after >= bytes.size()) return false;
      const uint64_t size = 16 + (after - media) + (uint64_t{9} << 29);
      std::ofstream out(large, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(at));
      const char header[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't', static_cast<char>(size >> 56), static_cast<char>(size >> 48),
                               static_cast<char>(size >> 40), static_cast<char>(size >> 32), static_cast<char>(size >> 24),
                               static_cast<char>(size >> 16), static_cast<char>(size >> 8), static_cast<char>(size)};
      out.write(header, sizeof header);
      out.write(bytes.data() + media, static_cast<std::streamsize>(after - media));
      out.seekp(static_cast<std::streamoff>(at + size));
      out.write(bytes.data() + after, static_cast<std::streamsize>(bytes.size() - after));
      return static_cast<bool>(out);
    }
    at += be32(at);
  }
  return false;
}

// A copy of an MP4 file whose movie box ends it, the box grown by a "free" box of `extra` bytes at
// its end, as a long recording's sample tables grow it. False when the movie box is not last.
bool WithMovieGrown(const std::string& small, const std::string& large, uint32_t extra) {
  std::ifstream in(small, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  auto put32 = [](char* to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<char>(v >> (24 - 8 * i));
  };
  for (size_t at = 0; at + 8 <= bytes.size() && be32(at) >= 8; at += be32(at)) {
    if (std::string(&bytes[at + 4], 4) != "moov" || at + be32(at) != bytes.size()) continue;
    put32(&bytes[at], be32(at) + extra);
    std::vector<char> free(extra, 0);
    put32(free.data(), extra);
    std::memcpy(free.data() + 4, "free", 4);
    std::ofstream out(large, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.write(free.data(), static_cast<std::streamsize>(free.size()));
    return static_cast<bool>(out);
  }
  return false;
}

// The prescan's description of the MP4 or QuickTime file at path against the row, and against
// ffprobe's stream list of the same file: a video stream exactly when the prescan names one, and
// the audio's format.
void ExpectMp4AsFfprobe(const std::string& path, const Row& row) {
  const FfprobeDescription probe = Describe(path);
  const Prescanned p = Prescan(path);
  EXPECT_EQ(p.result, row.result);
  EXPECT_EQ(p.positionAfter, 0u);
  EXPECT_EQ(p.stream.MType, row.streamMType) << std::hex << p.stream.MType;
  EXPECT_EQ(p.stream.subtype, row.streamSubtype) << std::hex << p.stream.subtype;
  EXPECT_EQ(p.video.subtype, row.videoSubtype) << std::hex << p.video.subtype;
  EXPECT_EQ(p.audio.subtype, row.audioSubtype) << std::hex << p.audio.subtype;
  EXPECT_EQ(probe.Field("video", "width") > 0, p.video.subtype != 0);
  EXPECT_EQ(p.audio.SamplRate, probe.Field("audio", "sample_rate"));
  EXPECT_EQ(p.audio.Channels, probe.Field("audio", "channels"));
  // The movie header's duration, read wherever the movie box lies.
  EXPECT_NEAR(static_cast<double>(p.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
}

}  // namespace

// MP4 files whose movie box, after the media, is larger than the tail the prescan reads (a long
// recording's sample tables run to megabytes), against ffprobe. The audio's sample description
// was looked for in that tail alone, so such a file lost its audio; it is read in the sound track.
TEST(PrescanAgainstFfprobe, Mp4MovieLargerThanTheTail) {
  const Row rows[] = {
      {"stereo_tail.m4a", 0, QVA_MTYPE_MP4, 0, 0, QVA_MSUBTYPE_AAC, kAudioFormat},
      {"mono_aac.mp4", 0, QVA_MTYPE_AVC, 0, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, kAudioFormat},
  };
  const std::string folder = orx::test::MakeTempDir("prescan-mp4-movie");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string path = folder + "/" + row.fixture;
    ASSERT_TRUE(WithMovieGrown(FixturePath(row.fixture), path, 2 * kPrescanTailWindow));
    ExpectMp4AsFfprobe(path, row);
    std::remove(path.c_str());
  }
  std::remove(folder.c_str());
}

// MP4 and QuickTime files whose movie box lies past 4 GB, after a long recording's media: their
// streams against ffprobe's of the same file. The movie box's tracks and the audio in the file's
// tail were read only within a 32-bit seek's reach, so such a file lost its audio, and one of
// audio alone was reported with H.264 video it does not have.
TEST(PrescanAgainstFfprobe, Mp4MoviePastFourGigabytes) {
  const Row rows[] = {
      {"stereo_tail.m4a", 0, QVA_MTYPE_MP4, 0, 0, QVA_MSUBTYPE_AAC, kAudioFormat},
      {"mono_aac.mp4", 0, QVA_MTYPE_AVC, 0, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, kAudioFormat},
      {"mpeg4_aac.mov", 0, QVA_MTYPE_MP4, 0, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_AAC, kAudioFormat},
  };
  const std::string folder = orx::test::MakeTempDir("prescan-mp4-large");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string path = folder + "/" + row.fixture;
    if (!WithMediaPastFourGigabytes(FixturePath(row.fixture), path)) {
      ADD_FAILURE() << "no 32-bit media box after an 8-byte free box";
      std::remove(path.c_str());
      continue;
    }
    ExpectMp4AsFfprobe(path, row);
    std::remove(path.c_str());
  }
  std::remove(folder.c_str());
}

// MP4 and QuickTime files as users have them, against ffprobe's duration: the movie header states
// it (the prescan read none, and a caller estimated one from the audio's rate alone: a 10 s file
// was taken for 37 s). A cut with an edit list, a track that starts late and a movie of several
// sound tracks state their whole length. A fragmented file's movie header holds only the samples
// before its first fragment (ffmpeg's first second, or none): without an extends header its
// duration is unknown, not that second.
TEST(PrescanAgainstFfprobe, Mp4DurationsOfFilesUsersHave) {
  ORX_RELEASE_ONLY();  // seven ffmpeg runs; the header forms are hand-made in PrescanEdges
  struct Row {
    const char* name;
    std::vector<std::string> args;  // after the two test sources, or after the 3 s file
    bool fromFile;                   // made from the 3 s file rather than the sources
    bool known;                      // the duration is stated (else 0)
  };
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  const Row rows[] = {
      {"movie_at_end.mp4", h264, false, true},
      {"cut_by_edit_list.mp4", {"-ss", "1.3"}, true, true},
      {"audio_starts_late.mp4", {"-itsoffset", "1"}, true, true},
      {"two_sound_tracks.mov",
       {"-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:v", "mpeg4", "-c:a:0", "aac", "-c:a:1", "mp2"}, false, true},
      {"fragmented.mp4", with(h264, {"-movflags", "+frag_keyframe"}), false, false},
      {"fragmented_empty_movie.mp4", with(h264, {"-movflags", "+frag_keyframe+empty_moov"}), false, false},
  };
  const std::string folder = orx::test::MakeTempDir("prescan-mp4-duration");
  const std::string whole = folder + "/whole.mp4";
  std::vector<std::string> made = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=176x144:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100", "-t", "3"};
  made.insert(made.end(), h264.begin(), h264.end());
  made.push_back(whole);
  const orx::test::ProcessResult first = orx::test::RunProcess(made);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/" + row.name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (row.fromFile) {
      // The cut and the late track are stream copies of the 3 s file, as an editor makes them.
      const std::vector<std::string> input = row.args[0] == "-ss"
                                                 ? std::vector<std::string>{"-ss", row.args[1], "-i", whole}
                                                 : std::vector<std::string>{"-i", whole, row.args[0], row.args[1], "-i",
                                                                            whole, "-map", "0:v", "-map", "1:a"};
      argv.insert(argv.end(), input.begin(), input.end());
      argv.insert(argv.end(), {"-c", "copy"});
    } else {
      argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100", "-t", "3"});
      argv.insert(argv.end(), row.args.begin(), row.args.end());
    }
    argv.push_back(path);
    const orx::test::ProcessResult r = orx::test::RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const FfprobeDescription probe = Describe(path);
    const Prescanned p = Prescan(path);
    std::remove(path.c_str());
    EXPECT_EQ(p.result, 0u);
    EXPECT_NE(p.stream.MType, 0u);
    EXPECT_EQ(p.positionAfter, 0u);
    if (row.known) {
      EXPECT_NEAR(static_cast<double>(p.stream.LenInTime), probe.Field("format", "duration") * 1000, 100);
      EXPECT_EQ(p.stream.Start, 0u);
      EXPECT_EQ(p.stream.End, p.stream.LenInTime);
      EXPECT_EQ(p.stream.StreamFlags & 0x3000u, 0x3000u) << std::hex << p.stream.StreamFlags;
    } else {
      EXPECT_EQ(p.stream.LenInTime, 0u);
      EXPECT_EQ(p.stream.StreamFlags & 0x3000u, 0u) << std::hex << p.stream.StreamFlags;
    }
  }
  std::remove(whole.c_str());
  std::remove(folder.c_str());
}

// A stream whose pictures change size part way (two encodes joined, as an editor or a broadcast
// recording makes them), against ffprobe: the size is the first sequence header's, the one the
// stream starts with. The scan took each sequence header it met in its window, so the size
// reported was the last one's in the file's first 96 KB.
TEST(PrescanAgainstFfprobe, MpegVideoThatChangesSize) {
  struct Row {
    const char* name;
    const char* format;
  };
  const Row rows[] = {
      {"joined.m2v", "mpeg2video"},
      {"joined.vob", "vob"},
      {"joined.ts", "mpegts"},
  };
  const std::string folder = orx::test::MakeTempDir("prescan-size-change");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/" + row.name;
    std::ofstream joined(path, std::ios::binary);
    for (const char* size : {"176x144", "352x288"}) {
      const std::string part = folder + "/part-" + size + "-" + row.name;
      const orx::test::ProcessResult made = orx::test::RunProcess(
          {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", std::string("testsrc2=rate=25:size=") + size,
           "-t", "0.6", "-c:v", "mpeg2video", "-b:v", "1M", "-g", "12", "-f", row.format, part});
      ASSERT_EQ(made.exitCode, 0) << made.err;
      std::ifstream in(part, std::ios::binary);
      joined << in.rdbuf();
    }
    joined.close();
    const FfprobeDescription probe = Describe(path);
    const Prescanned p = Prescan(path);
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.video.subtype, QVA_MSUBTYPE_MPV2) << std::hex << p.video.subtype;
    EXPECT_EQ(p.video.secondWidth, probe.Field("video", "width"));
    EXPECT_EQ(p.video.secondHeight, probe.Field("video", "height"));
    EXPECT_EQ(p.video.FrameRate, 25000u);
  }
}
