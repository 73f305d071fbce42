// Parameters and queries: the stream media type merge and its duration estimate, the loop,
// speed and statistics ids, the display parameters, markers, preroll; and the calls that reach
// a role's component while other threads take the graph down or build it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/playback/auto_connect.h"
#include "engine/playback/debug_command.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/playback_test_hooks.h"
#include "media/media_codes.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

using PlaybackParams = PlaybackTest;

TEST_F(PlaybackParams, StreamMediaTypeRefusesSmallRecords) {
  EXPECT_EQ(QVAengine_GetStreamMediaType(handle_, nullptr), QVA_ERR_NOTFOUND);
  uint8_t small[100] = {};
  const uint32_t size = sizeof small;
  std::memcpy(small, &size, 4);
  EXPECT_EQ(QVAengine_GetStreamMediaType(handle_, reinterpret_cast<StreamMediaType*>(small)), QVA_ERR_TOOSMALL);
}

// The listing of the stream prints the length and position of a file past 4 GB whole.
TEST_F(PlaybackParams, TheStreamListingShowsByteCountsPastFourGigabytes) {
  SetPlaybackCommandStringHook(nullptr);  // the line runs through the interpreter
  ConnectHeld(VideoGraph());
  struct Row {
    const char* name;
    uint64_t bytes;
    const char* shown;
  };
  const Row rows[] = {
      {.name = "3 GB", .bytes = 3000000000ull, .shown = "LenInBytes=3000000000 "},
      {.name = "5 GB", .bytes = 5000000000ull, .shown = "LenInBytes=5000000000 "},
      {.name = "64 GB and a byte", .bytes = (64ull << 30) + 1, .shown = "LenInBytes=68719476737 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine_->stream.LenInBytes = row.bytes;
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVAengine_ExecCommandString(handle_, "show streammediatype", 0, 0), QVA_SUCCESS);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(row.shown), std::string::npos) << printed;
  }
}

// The estimate takes its integer steps in a fixed order (the truncations show in the rows), and
// files of 64 GB or more, or long ones at a low rate, keep their whole duration.
TEST_F(PlaybackParams, DurationIsEstimatedFromTheBitRate) {
  struct Row {
    const char* name;
    uint64_t bytes;
    uint32_t average;
    uint32_t maximum;
    uint64_t duration;
    bool estimated;
  };
  const Row rows[] = {
      {.name = "40 MB at 4 Mbit/s", .bytes = 40000000, .average = 4000000, .maximum = 0, .duration = 80000,
       .estimated = true},
      {.name = "rate 800: none", .bytes = 40000000, .average = 800, .maximum = 0, .duration = 0, .estimated = false},
      {.name = "the peak rate without an average", .bytes = 40000000, .average = 0, .maximum = 8000000,
       .duration = 40000, .estimated = true},
      {.name = "1 GB takes the sixteenths", .bytes = 1000000000, .average = 4000000, .maximum = 0,
       .duration = 1953000, .estimated = true},
      {.name = "64 GB at 4 Mbit/s", .bytes = 64ull << 30, .average = 4000000, .maximum = 0,
       .duration = 134217500, .estimated = true},
      {.name = "100 GB at 8 Mbit/s", .bytes = 100000000000ull, .average = 8000000, .maximum = 0,
       .duration = 97656000, .estimated = true},
      {.name = "430 MB at 801 bit/s, past 32 bits of ms", .bytes = 430000000, .average = 801, .maximum = 0,
       .duration = 4479166500ull, .estimated = true},
  };
  ConnectHeld(VideoGraph());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine_->stream.LenInBytes = row.bytes;
    engine_->stream.BitrateAverage = row.average;
    engine_->stream.BitrateMax = row.maximum;
    StreamMediaType out{};
    out.size = sizeof out;
    ASSERT_EQ(QVAengine_GetStreamMediaType(handle_, &out), QVA_SUCCESS);
    EXPECT_EQ(static_cast<uint64_t>(out.LenInTime), row.duration);
    EXPECT_EQ((out.StreamFlags & 0x800000) != 0, row.estimated);
    EXPECT_EQ(static_cast<uint64_t>(out.LenInBytes), row.bytes);
    // Seeking is allowed: seekable, by time when a duration is known; no reverse play.
    EXPECT_NE(out.StreamFlags & 0x8000, 0u);
    EXPECT_EQ((out.StreamFlags & 0x10000) != 0, row.duration != 0);
    EXPECT_EQ(out.StreamFlags & 0x20000, 0u);
  }
}

TEST_F(PlaybackParams, SourceAndDemultiplexerRecordsMerge) {
  ConnectHeld(VideoGraph());
  StreamMediaType source{};
  source.size = sizeof source;
  source.MType = 0x1111;
  source.LenInBytes = 5000;
  source.BlockSize = 7;
  source.BitrateAverage = 1000;
  source.Start = 11;
  Control("mpegdec").outputFormat = source;
  StreamMediaType demux{};
  demux.size = sizeof demux;
  demux.MType = 0x80005;
  demux.subtype = 3;
  demux.BitrateAverage = 2000;
  demux.DataOffset = 44;
  Control("mpegdemux").inputFormat = demux;
  engine_->stream.LenInBytes = 0;  // so the source's length shows
  engine_->stream.StreamFlags = 0x2000;
  engine_->stream.End = 9000;
  // A source that is not the demultiplexer answers its output format.
  ComponentInstance* realSource = engine_->source;
  engine_->source = engine_->videoDecoder;
  StreamMediaType out{};
  out.size = sizeof out;
  const QVAStatus result = QVAengine_GetStreamMediaType(handle_, &out);
  engine_->source = realSource;
  ASSERT_EQ(result, QVA_SUCCESS);
  EXPECT_EQ(out.MType, 0x80005u);   // always the demultiplexer's
  EXPECT_EQ(out.subtype, 3u);
  EXPECT_EQ(static_cast<uint64_t>(out.LenInBytes), 5000u);  // the demultiplexer's is 0
  EXPECT_EQ(out.BlockSize, 7u);
  EXPECT_EQ(out.BitrateAverage, 2000u);  // the demultiplexer's where non-zero
  EXPECT_EQ(out.DataOffset, 44u);
  EXPECT_EQ(static_cast<uint64_t>(out.Start), 11u);
  EXPECT_EQ(static_cast<uint64_t>(out.End), 9000u);  // the engine's own, flagged
  EXPECT_NE(out.StreamFlags & 0x2000, 0u);
}

TEST_F(PlaybackParams, LoopSpeedAndStatisticsIds) {
  ConnectHeld(VideoGraph());
  // The loop and speed queries answer 0 and write nothing into a record below 4 bytes.
  uint8_t two[2] = {0xAB, 0xCD};
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_PLAYSPEED, two, 2), QVA_SUCCESS);
  EXPECT_EQ(two[0], 0xAB);
  EXPECT_EQ(two[1], 0xCD);
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_LOOP, two, 2), QVA_SUCCESS);
  EXPECT_EQ(two[0], 0xAB);
  uint32_t loop = 7;
  EXPECT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_LOOP, reinterpret_cast<void*>(uintptr_t{1}), 4), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_LOOP, &loop, 4), QVA_SUCCESS);
  EXPECT_EQ(loop, 1u);
  // Statistics are routed by the class word at byte 12, which a record below 16 bytes lacks.
  uint8_t shortRecord[12] = {};
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_STATISTICS, shortRecord, sizeof shortRecord), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_STATISTICS, shortRecord, sizeof shortRecord), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_STATISTICS, nullptr, 290), QVA_ERR_UNSUPPORTED);
  CompStatistics request{};
  request.size = sizeof request;
  request.typeFlags = 0x200008;
  ClearCalls();
  QVAengine_GetParam(handle_, QVA_PARAM_STATISTICS, &request, sizeof request);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"mpegdec GetParam 0x8 290"}));
  request.typeFlags = 0x4;
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_STATISTICS, &request, sizeof request), QVA_ERR_UNSUPPORTED);
  EXPECT_EQ(QVAengine_GetParam(handle_, 0x777, &loop, 4), QVA_ERR_UNSUPPORTED);
  // Preroll goes to the demultiplexer.
  ClearCalls();
  EXPECT_EQ(QVAengine_SetPreroll(handle_, 3000), QVA_SUCCESS);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"mpegdemux SetParam BUFFERS flags=0x0 pin=0 size=0 hold=3000"}));
}

TEST_F(PlaybackParams, DisplayParametersMerge) {
  struct Row {
    const char* name;
    uint32_t flags;
    uint32_t rect[4];
    uint32_t expectFlags;
    uint32_t expectFirstX;
    uint32_t expectSecondX;
  };
  // Without a video renderer the engine keeps the merged record.
  const Row rows[] = {
      {.name = "first record: copied, AUTOENABLE added", .flags = 0x10, .rect = {1, 2, 3, 4},
       .expectFlags = 0x10 | 0x100000, .expectFirstX = 1, .expectSecondX = 1},
      {.name = "second rectangle only", .flags = 0x20, .rect = {5, 6, 7, 8}, .expectFlags = 0x30 | 0x100000,
       .expectFirstX = 1, .expectSecondX = 5},
      {.name = "ENABLE replaces the mode group", .flags = 0x1, .rect = {9, 9, 9, 9}, .expectFlags = 0x31,
       .expectFirstX = 1, .expectSecondX = 5},
      {.name = "rotation only", .flags = 0x4000, .rect = {0, 0, 0, 0}, .expectFlags = 0x4031, .expectFirstX = 1,
       .expectSecondX = 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VideoDisplayParam in{};
    in.flags = row.flags;
    std::memcpy(in.firstRect, row.rect, sizeof in.firstRect);
    std::memcpy(in.secondRect, row.rect, sizeof in.secondRect);
    ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_VIDEO_DISPLAY, &in, sizeof in), QVA_SUCCESS);
    VideoDisplayParam out{};
    ASSERT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_VIDEO_DISPLAY, &out, sizeof out), QVA_SUCCESS);
    EXPECT_EQ(out.flags, row.expectFlags);
    EXPECT_EQ(out.firstRect[0], row.expectFirstX);
    EXPECT_EQ(out.secondRect[0], row.expectSecondX);
  }
  VideoDisplayParam out{};
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_VIDEO_DISPLAY, &out, 40), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_VIDEO_DISPLAY, &out, 40), QVA_ERR_BADARG);
}

TEST_F(PlaybackParams, MarkerTakenWhilePlayingIsResumed) {
  uint32_t size = 0;
  EXPECT_EQ(QVAengine_GetMarker(handle_, nullptr, nullptr), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_GetMarker(handle_, nullptr, &size), QVA_SUCCESS);
  EXPECT_EQ(size, 80u);
  PlaybackMarker marker{};
  size = 40;
  EXPECT_EQ(QVAengine_GetMarker(handle_, &marker, &size), QVA_ERR_TOOSMALL);
  size = sizeof marker;
  EXPECT_EQ(QVAengine_GetMarker(handle_, &marker, &size), QVA_ERR_NOTOPEN);
  ConnectHeld(VideoGraph());
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  engine_->streams[kStreamVideo].lastTime = 1234;
  engine_->streams[kStreamVideo].timeKnown = 1;
  ASSERT_EQ(QVAengine_GetMarker(handle_, &marker, &size), QVA_SUCCESS);
  EXPECT_EQ(marker.version, 3u);
  EXPECT_EQ(marker.size, 80u);
  EXPECT_EQ(marker.graphState, QVA_STATE_PLAYING);
  EXPECT_EQ(marker.engineState, ENGINESTATE_PLAYING);
  EXPECT_EQ(marker.playSpeed, kSpeedNormal);
  EXPECT_EQ(marker.timeValid, 1u);
  EXPECT_EQ(static_cast<uint64_t>(marker.timeMs), 1234u);
  // Resumed: a seek to its time, then PLAY at its speed.
  EXPECT_EQ(QVAengine_Resume(handle_, &marker, 20, 0), QVA_ERR_TOOSMALL);
  ClearCalls();
  EXPECT_EQ(QVAengine_Resume(handle_, &marker, sizeof marker, 0), QVA_SUCCESS);
  std::vector<std::string> lines = Lines();
  const auto seek = std::find(lines.begin(), lines.end(), "mpegdemux Cmd SEEK 0x4 0x4D2 0x0 t=4000");
  ASSERT_NE(seek, lines.end());
  EXPECT_NE(std::find(seek, lines.end(), "vidrend Cmd PLAY 0x10000 0x0 0x0 t=0"), lines.end());
  EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
  // A marker taken while seeking answers 24 after the seek.
  marker.graphState = QVA_STATE_SEEKING;
  ClearCalls();
  EXPECT_EQ(QVAengine_Resume(handle_, &marker, sizeof marker, 0), QVA_ERR_WRONGSTATE);
  lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "mpegdemux Cmd SEEK 0x4 0x4D2 0x0 t=4000"), lines.end());
}

// A marker taken while paused resumes paused at its time, one taken stopped resumes stopped.
TEST_F(PlaybackParams, MarkerTakenPausedOrStoppedResumesInItsState) {
  struct Row {
    uint32_t command;      // sent after PLAY, before the marker is taken
    uint32_t graphState;   // the marker's
    uint32_t resumedState;
  };
  const Row rows[] = {
      {CMD_PAUSE, QVA_STATE_PAUSED, ENGINESTATE_PAUSED},
      {CMD_STOP, QVA_STATE_STOPPED, ENGINESTATE_STOPPED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    ConnectHeld(VideoGraph());
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_EQ(Send(row.command), QVA_SUCCESS);
    engine_->streams[kStreamVideo].lastTime = 1234;
    engine_->streams[kStreamVideo].timeKnown = 1;
    PlaybackMarker marker{};
    uint32_t size = sizeof marker;
    ASSERT_EQ(QVAengine_GetMarker(handle_, &marker, &size), QVA_SUCCESS);
    EXPECT_EQ(marker.graphState, row.graphState);
    // The engine plays on elsewhere; the marker brings it back.
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_EQ(MachineState(), ENGINESTATE_PLAYING);
    ClearCalls();
    EXPECT_EQ(QVAengine_Resume(handle_, &marker, sizeof marker, 0), QVA_SUCCESS);
    EXPECT_EQ(MachineState(), row.resumedState);
    TearDown();
    SetUp();
  }
}

TEST_F(PlaybackParams, VideoAndAudioMediaTypesFallBackToWhatTheEngineLearnt) {
  VideoMediaType video{};
  video.size = sizeof video;
  AudioMediaType audio{};
  audio.size = sizeof audio;
  // Nothing known, no decoder.
  EXPECT_EQ(QVAengine_GetVideoMediaType(handle_, &video, nullptr), QVA_ERR_NOTFOUND);
  EXPECT_EQ(QVAengine_GetAudioMediaType(handle_, &audio, nullptr), QVA_ERR_NOTFOUND);
  EXPECT_EQ(QVAengine_SetVideoMediaType(handle_, &video), QVA_ERR_NOTFOUND);
  EXPECT_EQ(QVAengine_SetAudioMediaType(handle_, &audio), QVA_ERR_NOTFOUND);
  // The decoders do not answer their input format: the engine's records stand in.
  ConnectHeld(VideoGraph());
  engine_->video.MType = QVA_MTYPE_VIDEO;
  engine_->video.width = 352;
  engine_->video.height = 288;
  EXPECT_EQ(QVAengine_GetVideoMediaType(handle_, &video, nullptr), QVA_SUCCESS);
  EXPECT_EQ(video.width, 352u);
  EXPECT_EQ(video.height, 288u);
  ClearCalls();
  EXPECT_EQ(QVAengine_SetVideoMediaType(handle_, &video), QVA_SUCCESS);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"mpegdec SetFormat 0 0"}));
}

// A caller may state a record larger than the engine knows (a newer host's). The engine asks the
// decoder to fill a record of its own, and a decoder may fill as far as the size word says: the
// word it is handed never reaches past the engine's record (it was the caller's word, so a
// decoder filling 4 KB more wrote past the engine's record on its stack). The caller's record
// is filled as far as the engine's reaches.
TEST_F(PlaybackParams, ADecoderIsNeverAskedToFillMoreThanTheEnginesRecord) {
  ConnectHeld(AudioVideoGraph());
  engine_->video.MType = QVA_MTYPE_VIDEO;
  engine_->video.width = 352;
  engine_->audio.MType = QVA_MTYPE_AUDIO;
  engine_->audio.SamplRate = 44100;
  struct Row {
    const char* name;
    uint32_t extra;  // bytes the caller's record states beyond the engine's
  };
  const Row rows[] = {{"the engine's size", 0}, {"4 KB larger", 4096}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> videoRecord(sizeof(VideoMediaType) + row.extra, 0xEE);
    auto* video = reinterpret_cast<VideoMediaType*>(videoRecord.data());
    video->size = static_cast<uint32_t>(videoRecord.size());
    EXPECT_EQ(QVAengine_GetVideoMediaType(handle_, video, nullptr), QVA_SUCCESS);
    EXPECT_EQ(Control("mpegdec").inputFormatSizeAsked.load(), sizeof(VideoMediaType));
    EXPECT_EQ(video->width, 352u);
    if (row.extra != 0) {
      EXPECT_EQ(videoRecord.back(), 0xEE);  // nothing past the engine's record
    }

    std::vector<uint8_t> audioRecord(sizeof(AudioMediaType) + row.extra, 0xEE);
    auto* audio = reinterpret_cast<AudioMediaType*>(audioRecord.data());
    audio->size = static_cast<uint32_t>(audioRecord.size());
    EXPECT_EQ(QVAengine_GetAudioMediaType(handle_, audio, nullptr), QVA_SUCCESS);
    EXPECT_EQ(Control("mpadec").inputFormatSizeAsked.load(), sizeof(AudioMediaType));
    EXPECT_EQ(audio->SamplRate, 44100u);
  }
}

// The audio media type query with the renderer's output format: the renderer's answer is the
// result only after the audio type itself was answered. A decoder that did not answer, with
// nothing learnt at open, made the query succeed on the renderer's answer with an empty record.
TEST_F(PlaybackParams, TheRendererOutputDoesNotTurnAnUnansweredAudioTypeIntoSuccess) {
  struct Row {
    const char* name;
    uint32_t learntMType;       // the engine's own audio type (0: nothing learnt)
    bool rendererAnswers;
    QVAStatus result;
  };
  const Row rows[] = {
      {"nothing learnt, renderer answers", 0, true, QVA_ERR_UNSUPPORTED},
      {"learnt, renderer answers", QVA_MTYPE_AUDIO, true, QVA_SUCCESS},
      {"learnt, renderer does not answer", QVA_MTYPE_AUDIO, false, QVA_ERR_UNSUPPORTED},
  };
  ConnectHeld(AudioVideoGraph());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine_->audio = AudioMediaType{};
    engine_->audio.size = sizeof(AudioMediaType);
    engine_->audio.MType = row.learntMType;
    engine_->audio.SamplRate = 44100;
    StreamMediaType rendererFormat{};
    rendererFormat.size = row.rendererAnswers ? sizeof rendererFormat : 0;
    rendererFormat.MType = QVA_MTYPE_AUDIO;
    Control("audrend").outputFormat = rendererFormat;
    AudioMediaType audio{};
    audio.size = sizeof audio;
    StreamMediaType output{};  // room for what the renderer double writes
    output.size = sizeof output;
    EXPECT_EQ(QVAengine_GetAudioMediaType(handle_, &audio, reinterpret_cast<AudioMediaType*>(&output)), row.result);
    if (row.learntMType != 0) {
      EXPECT_EQ(audio.SamplRate, 44100u);
    }
  }
  Control("audrend").outputFormat = StreamMediaType{};
}

// The video and audio media type queries write no further than the size word of the caller's
// record says (a word below 16 asks for a whole record); they wrote a whole record whatever it
// said, past the end of a smaller one.
TEST_F(PlaybackParams, MediaTypeQueriesWriteNoFurtherThanTheCallersSize) {
  struct Row {
    const char* name;
    bool video;
    uint32_t sizeWord;
    size_t written;
  };
  const Row rows[] = {
      {.name = "video, 40 bytes", .video = true, .sizeWord = 40, .written = 40},
      {.name = "video, 100 bytes", .video = true, .sizeWord = 100, .written = 100},
      {.name = "video, whole", .video = true, .sizeWord = sizeof(VideoMediaType), .written = sizeof(VideoMediaType)},
      {.name = "video, size word not set", .video = true, .sizeWord = 0, .written = sizeof(VideoMediaType)},
      {.name = "audio, 32 bytes", .video = false, .sizeWord = 32, .written = 32},
      {.name = "audio, whole", .video = false, .sizeWord = sizeof(AudioMediaType), .written = sizeof(AudioMediaType)},
  };
  ConnectHeld(AudioVideoGraph());
  engine_->video.size = sizeof(VideoMediaType);
  engine_->video.MType = QVA_MTYPE_VIDEO;
  engine_->video.width = 352;
  engine_->video.height = 288;
  engine_->video.FormatID = 0x1234;
  engine_->audio.size = sizeof(AudioMediaType);
  engine_->audio.MType = QVA_MTYPE_AUDIO;
  engine_->audio.SamplRate = 48000;
  engine_->audio.FormatID = 0x5678;
  constexpr uint8_t kGuard = 0xA5;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    alignas(8) uint8_t record[sizeof(VideoMediaType) + 64];
    std::memset(record, kGuard, sizeof record);
    std::memcpy(record, &row.sizeWord, sizeof row.sizeWord);
    const QVAStatus result = row.video
                                 ? QVAengine_GetVideoMediaType(handle_, reinterpret_cast<VideoMediaType*>(record), nullptr)
                                 : QVAengine_GetAudioMediaType(handle_, reinterpret_cast<AudioMediaType*>(record), nullptr);
    ASSERT_EQ(result, QVA_SUCCESS);
    const size_t untouched = std::count(record + row.written, record + sizeof record, kGuard);
    EXPECT_EQ(untouched, sizeof record - row.written);
    // What lies within the record is the answer, its size word as the caller set it when cut.
    uint32_t sizeWord = 0;
    std::memcpy(&sizeWord, record, sizeof sizeWord);
    if (row.video) {
      VideoMediaType whole{};
      std::memcpy(&whole, record, row.written);
      EXPECT_EQ(whole.width, 352u);
      EXPECT_EQ(whole.height, 288u);
      if (row.written == sizeof whole) {
        EXPECT_EQ(whole.FormatID, 0x1234u);
      }
      EXPECT_EQ(sizeWord, row.written < sizeof whole ? row.sizeWord : sizeof whole);
    } else {
      AudioMediaType whole{};
      std::memcpy(&whole, record, row.written);
      EXPECT_EQ(whole.SamplRate, 48000u);
      if (row.written == sizeof whole) {
        EXPECT_EQ(whole.FormatID, 0x5678u);
      }
      EXPECT_EQ(sizeWord, row.written < sizeof whole ? row.sizeWord : sizeof whole);
    }
  }
}

// The application's calls that reach the component of a role.
enum class RoleCall : uint32_t {
  kGetParam,
  kSetParam,
  kStreamMediaType,
  kVideoMediaType,  // with the decoder's output format
  kSetVideoMediaType,
  kAudioMediaType,  // with the renderer's output format
  kPreroll,
  kQueryGraph,
  kCallbacks,
  kShowComponents,  // "debug show comps"
  kApplySettings,   // a configuration text: the settings reach the audio renderer and demultiplexer
};

struct RoleCallRow {
  const char* name;
  RoleCall call;
  uint32_t id = 0;  // the parameter of kGetParam and kSetParam
};

constexpr uint32_t kAudioLevel = QVA_PARAM_AUDIO_FIRST;

const RoleCallRow kRoleCalls[] = {
    {.name = "audio level read (audio renderer)", .call = RoleCall::kGetParam, .id = kAudioLevel},
    {.name = "audio level set (audio renderer)", .call = RoleCall::kSetParam, .id = kAudioLevel},
    {.name = "display read (video renderer)", .call = RoleCall::kGetParam, .id = QVA_PARAM_VIDEO_DISPLAY},
    {.name = "display set (video renderer)", .call = RoleCall::kSetParam, .id = QVA_PARAM_VIDEO_DISPLAY},
    {.name = "video decoder statistics", .call = RoleCall::kGetParam, .id = QVA_PARAM_STATISTICS},
    {.name = "audio renderer statistics set", .call = RoleCall::kSetParam, .id = QVA_PARAM_STATISTICS},
    {.name = "track count (demultiplexer)", .call = RoleCall::kGetParam, .id = QVA_PARAM_TRACKS},
    {.name = "track selection (demultiplexer)", .call = RoleCall::kSetParam, .id = QVA_PARAM_TRACKS},
    {.name = "stream media type (source, demultiplexer)", .call = RoleCall::kStreamMediaType},
    {.name = "video media type (video decoder)", .call = RoleCall::kVideoMediaType},
    {.name = "video media type set (video decoder)", .call = RoleCall::kSetVideoMediaType},
    {.name = "audio media type (audio decoder, renderer)", .call = RoleCall::kAudioMediaType},
    {.name = "preroll (demultiplexer)", .call = RoleCall::kPreroll},
    {.name = "graph query (every role)", .call = RoleCall::kQueryGraph},
    {.name = "callbacks (every role)", .call = RoleCall::kCallbacks},
    {.name = "component listing (every role)", .call = RoleCall::kShowComponents},
    {.name = "configuration applied (audio renderer, demultiplexer)", .call = RoleCall::kApplySettings},
};

QVAStatus CallRole(QVAHandle handle, const RoleCallRow& row) {
  switch (row.call) {
    case RoleCall::kGetParam:
    case RoleCall::kSetParam: {
      alignas(8) uint8_t record[sizeof(TracksParam)] = {};
      if (row.id == QVA_PARAM_STATISTICS) {
        CompStatistics statistics{};
        statistics.size = sizeof statistics;
        statistics.typeFlags = row.call == RoleCall::kGetParam ? 0x200008 : 0x100080;
        std::memcpy(record, &statistics, sizeof statistics);
      }
      if (row.id == QVA_PARAM_TRACKS) {
        const uint32_t selector = QVA_TRACKS_AUDIO;
        std::memcpy(record, &selector, sizeof selector);
      }
      return row.call == RoleCall::kGetParam ? QVAengine_GetParam(handle, row.id, record, sizeof record)
                                             : QVAengine_SetParam(handle, row.id, record, sizeof record);
    }
    case RoleCall::kStreamMediaType: {
      StreamMediaType stream{};
      stream.size = sizeof stream;
      return QVAengine_GetStreamMediaType(handle, &stream);
    }
    case RoleCall::kVideoMediaType: {
      VideoMediaType video{};
      video.size = sizeof video;
      VideoMediaType output{};
      output.size = sizeof output;
      return QVAengine_GetVideoMediaType(handle, &video, &output);
    }
    case RoleCall::kSetVideoMediaType: {
      VideoMediaType video{};
      video.size = sizeof video;
      return QVAengine_SetVideoMediaType(handle, &video);
    }
    case RoleCall::kAudioMediaType: {
      AudioMediaType audio{};
      audio.size = sizeof audio;
      AudioMediaType output{};
      output.size = sizeof output;
      return QVAengine_GetAudioMediaType(handle, &audio, &output);
    }
    case RoleCall::kPreroll:
      return QVAengine_SetPreroll(handle, 500);
    case RoleCall::kQueryGraph: {
      char text[kQueryGraphSize];
      return QVAengine_QueryGraph(handle, text, 0);
    }
    case RoleCall::kCallbacks:
      return QVAengine_SetCallbacks(handle, OnAppError, OnAppEvent, 0x55);
    case RoleCall::kShowComponents:
      return QVAengine_DebugCommand(handle, "debug show comps");
    case RoleCall::kApplySettings:
      return QVAengine_SetConfig(handle, "# nothing new, the settings in force applied again\n", 0);
  }
  return QVA_ERR_BADARG;
}

// A thread that makes every call of the table, round after round, until it is destroyed.
class RoleCaller {
 public:
  explicit RoleCaller(QVAHandle handle)
      : thread_([this, handle] {
          while (!done_.load()) {
            for (const RoleCallRow& row : kRoleCalls) CallRole(handle, row);
            rounds_.fetch_add(1);
          }
        }) {}
  ~RoleCaller() {
    done_ = true;
    thread_.join();
  }
  RoleCaller(const RoleCaller&) = delete;
  RoleCaller& operator=(const RoleCaller&) = delete;
  uint32_t Rounds() const { return rounds_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<uint32_t> rounds_{0};
  std::thread thread_;
};

class PlaybackRoles : public PlaybackTest {
 protected:
  // Connects the audio and video graph and plays it, lets the caller make every call against the
  // whole graph, and takes the graph down: by the application's disconnect, or by the one the
  // stop hook queues on the state machine.
  void PlayAndDisconnect(const RoleCaller& caller, bool hookDisconnects) {
    std::snprintf(engine_->base.hooks[kHookStop].text, kHookTextSize, "%s",
                  hookDisconnects ? "volume down 1;close" : "");
    ASSERT_EQ(Connect(AudioVideoGraph(), media_), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    const uint32_t seen = caller.Rounds();
    ASSERT_TRUE(orx::test::PollUntil([&] { return caller.Rounds() >= seen + 2; }));
    if (hookDisconnects) {
      ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
      ASSERT_TRUE(orx::test::PollUntil([&] {
        std::lock_guard<std::mutex> hold(engine_->queueLock);
        return engine_->commandCount == 0 && MachineState() == ENGINESTATE_DISCONNECTED;
      }));
    } else {
      ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    }
    EXPECT_EQ(LiveDoubles(), 0);
    ClearCalls();  // the caller's calls are many
  }

  std::string media_ = SmallMediaFile(64 * 1024);
};

using PlaybackThreadsRoles = PlaybackRoles;

// An application thread makes every call of the table, round after round, while graphs come and
// go. No call may reach a component the engine released (a double released during one of its
// calls aborts the run; ASan sees a call that comes later, TSan the unguarded role words), and
// nothing may wait for ever: not the hooks' parameter calls on the state machine (the play, stop
// and pre-disconnect hooks change or read the volume), not the application's synchronous commands.
TEST_F(PlaybackThreadsRoles, ParameterCallsWhileGraphsComeAndGoReachNoReleasedComponent) {
  SetPlaybackCommandStringHook(nullptr);  // the hooks run through the interpreter
  engine_->base.indexOptions = 0;         // no index is read at connect
  std::snprintf(engine_->base.hooks[kHookPlay].text, kHookTextSize, "volume up 1");
  std::snprintf(engine_->base.hooks[kHookPreDisconnect].text, kHookTextSize, "volume");
  Control("mpegdemux").splitToPin1 = true;
  Control("mpegdemux").audioTracks = 1;
  constexpr uint32_t kCycles = 24;
  testing::internal::CaptureStdout();  // the component listings and the hooks' volume lines
  uint32_t rounds = 0;
  {
    const RoleCaller caller(handle_);
    for (uint32_t cycle = 0; cycle < kCycles && !HasFatalFailure(); ++cycle) {
      SCOPED_TRACE(cycle);
      PlayAndDisconnect(caller, cycle % 2 == 1);
    }
    rounds = caller.Rounds();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GE(rounds, 2 * kCycles);
}

// What the engine's role-change hook saw: a change that waited for calls under way.
orx::test::CountingEvent g_roleChangeWaited;
std::atomic<uint32_t> g_usesAtWait{0};

void OnRoleChangeWait(uint32_t usesUnderWay) {
  g_usesAtWait = usesUnderWay;
  g_roleChangeWaited.Raise();
}

// A parameter call is inside the audio renderer when a disconnect comes, queued as a hook queues
// it (the state machine runs it while nobody waits) or sent by the application (which holds the
// connect lock while it waits). The disconnect ends the components and then waits for that call
// before it releases any of them; calls made meanwhile find no graph at once, without reaching a
// component and without waiting for the connect lock or the state machine.
TEST_F(PlaybackThreadsRoles, ADisconnectWaitsForTheCallInsideAComponentAndLaterCallsFindNoGraph) {
  struct Row {
    const char* name;
    uint32_t timeout;  // of the CMD_DISCONNECT
  };
  const Row rows[] = {
      {.name = "queued without waiting, as a hook queues it", .timeout = 0},
      {.name = "the application's, waiting for it", .timeout = QVA_INFINITE},
  };
  SetPlaybackRoleChangeHook(OnRoleChangeWait);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_roleChangeWaited.Reset();
    ConnectHeld(AudioVideoGraph());
    const int live = LiveDoubles();
    Control("audrend").holdParamCalls = true;
    uint32_t level[4] = {};  // volume, pan and the rest of an audio level record
    QVAStatus inside = QVA_ERR_EXECUTION;
    std::thread caller([&] { inside = QVAengine_SetParam(handle_, kAudioLevel, level, sizeof level); });
    EXPECT_TRUE(WaitForHeldParamCalls(1));
    QVAStatus disconnected = QVA_ERR_EXECUTION;
    std::thread sender([&] { disconnected = Send(CMD_DISCONNECT, 0, 0, 0, row.timeout); });
    EXPECT_TRUE(g_roleChangeWaited.WaitFor());
    EXPECT_EQ(g_usesAtWait.load(), 1u);
    EXPECT_EQ(LiveDoubles(), live);  // nothing released yet
    ClearCalls();
    EXPECT_EQ(QVAengine_SetParam(handle_, kAudioLevel, level, sizeof level), QVA_ERR_UNSUPPORTED);
    TracksParam tracks{};
    tracks.selector = QVA_TRACKS_VIDEO;
    EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_TRACKS, &tracks, sizeof tracks), QVA_ERR_UNSUPPORTED);
    VideoDisplayParam display{};
    display.flags = 0x1;
    EXPECT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_VIDEO_DISPLAY, &display, sizeof display), QVA_SUCCESS);  // kept
    StreamMediaType stream{};
    stream.size = sizeof stream;
    EXPECT_EQ(QVAengine_GetStreamMediaType(handle_, &stream), QVA_ERR_NOTFOUND);
    char text[kQueryGraphSize];
    EXPECT_EQ(QVAengine_QueryGraph(handle_, text, 0), QVA_ERR_NOTOPEN);
    EXPECT_EQ(Lines(), std::vector<std::string>{});  // none reached a double
    ReleaseParamCalls("audrend");
    caller.join();
    sender.join();
    EXPECT_EQ(inside, QVA_SUCCESS);  // the renderer's own answer
    EXPECT_EQ(disconnected, QVA_SUCCESS);
    EXPECT_TRUE(orx::test::PollUntil([&] { return MachineState() == ENGINESTATE_DISCONNECTED && LiveDoubles() == 0; }));
    ResetDoubles();
  }
  SetPlaybackRoleChangeHook(nullptr);
}

}  // namespace
}  // namespace playback_test
