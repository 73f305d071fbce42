#pragma once
// Component parameter ids of the media records (the framework's own ids live in the
// framework), and the two parameter records only the engine defines.
#include <cstdint>

#include "media/record_layout.h"

// 4 bytes, value 0: a writer or video renderer of a transcode target with QVA_TFLAG_NO_OUTPUT_FILE
// gets it instead of being opened on the output file.
inline constexpr uint32_t QVA_PARAM_NO_OUTPUT_FILE = 14;
// A reader's own seek index: a MediaIndex block (header and entries in their file layout).
inline constexpr uint32_t QVA_PARAM_STREAMINDEX = 9;
inline constexpr uint32_t QVA_PARAM_DEMUX_SETTINGS = 0x20001;  // DemuxSettings
inline constexpr uint32_t QVA_PARAM_VIDEO_DISPLAY = 0x50001;
inline constexpr uint32_t QVA_PARAM_VIDEOACCEL = 0x50002;
inline constexpr uint32_t QVA_PARAM_TRACKS = 0x50003;
inline constexpr uint32_t QVA_PARAM_SOURCE_SETTINGS = 0x50004;  // SourceSettings
inline constexpr uint32_t QVA_PARAM_VIDEOENCODER = 0x50005;  // VideoEncoderParams, 212 bytes
// 4 bytes, get only: 1 when the video encoder codes the sequence its parameters and formats
// configure as fields (an interlaced sequence), 0 when it codes progressive frames. MULTIVENC
// asks its first instance, so that it converts packed frames with each field's own chroma.
inline constexpr uint32_t QVA_PARAM_VIDEOENCODER_FIELDS = 0x50006;
// 4 bytes, 0 or 1: the audio encoder puts an ADTS header before every AAC frame. Our addition:
// the engine sets it when the audio encoder is the last component of its target (an elementary
// .aac file, which players cannot open as bare raw data blocks); into a multiplexer the frames
// stay raw.
inline constexpr uint32_t QVA_PARAM_AUDIOENCODER_ADTS = 0x40006;

// QVA_PARAM_SOURCE_SETTINGS: nine words sent unchanged to a file source's video component. No
// component reads it; the file-source path writes only ownEncoder, the other words stay 0.
struct SourceSettings {
  uint32_t reserved0[4];
  uint32_t ownEncoder;  // 1 when the file-source path gives a test source its own encoder
  uint32_t reserved20[4];
};

// QVA_PARAM_DEMUX_SETTINGS: sent to a file source's demultiplexer only when passThrough is 1.
struct DemuxSettings {
  uint32_t passThrough;  // 1 with transcode flag 0x2 or 0x4
  uint32_t reserved4[20];
};

static_assert(sizeof(SourceSettings) == 36);
ORX_ASSERT_FIELD(SourceSettings, reserved0, 0);
ORX_ASSERT_FIELD(SourceSettings, ownEncoder, 16);
ORX_ASSERT_FIELD(SourceSettings, reserved20, 20);
static_assert(sizeof(DemuxSettings) == 84);
ORX_ASSERT_FIELD(DemuxSettings, passThrough, 0);
ORX_ASSERT_FIELD(DemuxSettings, reserved4, 4);

// --- The playback engine's parameters (the engine sends or answers them; the readers,
// decoders and renderers that act on them are outside the system) ---
inline constexpr uint32_t QVA_PARAM_CLOCK = 2;       // ClockParam
inline constexpr uint32_t QVA_PARAM_LOOP = 6;        // by value: 1 loop, 0 do not
inline constexpr uint32_t QVA_PARAM_SYNCMODE = 7;    // by value: QVA_SYNCMODE_*
inline constexpr uint32_t QVA_PARAM_PLAYSPEED = 12;  // the engine's play speed, 4 bytes (get only)
// The audio renderer's own ids, which the engine forwards unread.
inline constexpr uint32_t QVA_PARAM_AUDIO_FIRST = 0x40001;
inline constexpr uint32_t QVA_PARAM_AUDIO_LAST = 0x40003;

inline constexpr uint32_t QVA_SYNCMODE_IGNOREPTS = 0;
inline constexpr uint32_t QVA_SYNCMODE_PLAY = 1;

#pragma pack(push, 1)
// QVA_PARAM_CLOCK: the audio clock handed between renderers and to the video decoder. The source
// component is a pointer, so it sits after the fixed 34 bytes instead of at byte 18, where the
// record keeps a zero word.
struct ClockParam {
  uint32_t flags;  // QVA_CLOCK_*
  uint16_t mark;   // 0x81
  uint64_t timeMs;
  uint32_t reserved14;
  uint32_t reserved18;  // 0 (the source component, which is a pointer, is at the end)
  uint32_t skippingThreshold;  // ms
  uint32_t syncAdjust;  // ms
  uint32_t reserved30;  // 0
  void* sourceComponent;  // the component that reported the time, or none
};
#pragma pack(pop)
inline constexpr uint32_t QVA_CLOCK_TIME_VALID = 0x1;
inline constexpr uint32_t QVA_CLOCK_THRESHOLD_VALID = 0x2;
inline constexpr uint32_t QVA_CLOCK_ADJUST_VALID = 0x4;
inline constexpr uint32_t QVA_CLOCK_RESET = 0x8;
inline constexpr uint16_t kClockMark = 0x81;
static_assert(sizeof(ClockParam) == 34 + sizeof(void*));
ORX_ASSERT_FIELD(ClockParam, mark, 4);
ORX_ASSERT_FIELD(ClockParam, timeMs, 6);
ORX_ASSERT_FIELD(ClockParam, reserved18, 18);
ORX_ASSERT_FIELD(ClockParam, skippingThreshold, 22);
ORX_ASSERT_FIELD(ClockParam, syncAdjust, 26);
ORX_ASSERT_FIELD(ClockParam, reserved30, 30);
ORX_ASSERT_FIELD(ClockParam, sourceComponent, 34);

// QVA_PARAM_VIDEOACCEL: what the video renderer offers the decoder and the audio renderer for
// direct presentation. The engine copies it whole and reads nothing of it; its reset form is all
// zero but for the connection word, -1.
struct VideoAccelParam {
  uint32_t rendererData0[5];
  int32_t connection;  // -1: none
  uint32_t rendererData24[14];
};
static_assert(sizeof(VideoAccelParam) == 80);
ORX_ASSERT_FIELD(VideoAccelParam, connection, 20);

// QVA_PARAM_VIDEO_DISPLAY: where and how the video renderer shows the picture.
struct VideoDisplayParam {
  uint32_t flags;  // QVA_DISPLAY_*
  uint32_t reserved4;
  uint32_t firstRect[4];   // x, y, width, height; valid with QVA_DISPLAY_FIRST_RECT
  uint32_t secondRect[4];  // valid with QVA_DISPLAY_SECOND_RECT
  uint32_t firstValue;     // valid with QVA_DISPLAY_FIRST_VALUE
  uint32_t secondValue;    // valid with QVA_DISPLAY_SECOND_VALUE
  uint32_t reserved48[2];
};
inline constexpr uint32_t QVA_DISPLAY_ENABLE = 0x1;
inline constexpr uint32_t QVA_DISPLAY_CENTER = 0x4;
inline constexpr uint32_t QVA_DISPLAY_NOCENTER = 0x8;
inline constexpr uint32_t QVA_DISPLAY_FIRST_RECT = 0x10;
inline constexpr uint32_t QVA_DISPLAY_SECOND_RECT = 0x20;
inline constexpr uint32_t QVA_DISPLAY_FIRST_VALUE = 0x40;
inline constexpr uint32_t QVA_DISPLAY_SECOND_VALUE = 0x80;
inline constexpr uint32_t QVA_DISPLAY_ROTATION = 0xF000;  // ROT0 to ROT270
inline constexpr uint32_t QVA_DISPLAY_BIT16 = 0x10000;
inline constexpr uint32_t QVA_DISPLAY_AUTOENABLE = 0x100000;
// The groups a later record replaces only when it has a bit of them.
inline constexpr uint32_t QVA_DISPLAY_MODE_BITS = 0x300003;   // ENABLE, 2, AUTOENABLE, 0x200000
inline constexpr uint32_t QVA_DISPLAY_OTHER_BITS = 0x40002C;  // CENTER, NOCENTER, 0x20, 0x400000
static_assert(sizeof(VideoDisplayParam) == 56);
ORX_ASSERT_FIELD(VideoDisplayParam, firstRect, 8);
ORX_ASSERT_FIELD(VideoDisplayParam, secondRect, 24);
ORX_ASSERT_FIELD(VideoDisplayParam, firstValue, 40);
ORX_ASSERT_FIELD(VideoDisplayParam, secondValue, 44);

// QVA_PARAM_TRACKS: a demultiplexer's track list; the engine reads only the count.
struct TracksParam {
  uint32_t selector;  // QVA_TRACKS_AUDIO or QVA_TRACKS_VIDEO
  uint8_t tracks[8212];
  uint32_t trackCount;
  uint32_t reserved8220[2];
};
inline constexpr uint32_t QVA_TRACKS_AUDIO = 4;
inline constexpr uint32_t QVA_TRACKS_VIDEO = 8;
static_assert(sizeof(TracksParam) == 8228);
ORX_ASSERT_FIELD(TracksParam, trackCount, 8216);

// The playback engine's saved position (QVAengine_GetMarker, QVAengine_Resume).
struct PlaybackMarker {
  uint32_t version;  // 3
  uint32_t size;     // 80
  uint32_t reserved8;
  char solution[32];
  uint32_t graphState;
  uint32_t engineState;
  uint32_t playSpeed;
  uint64_t timeMs;
  uint32_t timeValid;
  uint32_t reserved68;
  uint64_t position;  // bytes
};
inline constexpr uint32_t kPlaybackMarkerVersion = 3;
static_assert(sizeof(PlaybackMarker) == 80);
ORX_ASSERT_FIELD(PlaybackMarker, solution, 12);
ORX_ASSERT_FIELD(PlaybackMarker, graphState, 44);
ORX_ASSERT_FIELD(PlaybackMarker, engineState, 48);
ORX_ASSERT_FIELD(PlaybackMarker, playSpeed, 52);
ORX_ASSERT_FIELD(PlaybackMarker, timeMs, 56);
ORX_ASSERT_FIELD(PlaybackMarker, timeValid, 64);
ORX_ASSERT_FIELD(PlaybackMarker, position, 72);
