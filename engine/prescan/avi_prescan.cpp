// The AVI branch of the prescan: header lists, the video and audio streams' formats, and the
// first data chunks when the audio format is still unknown.
#include <cstring>

#include "engine/prescan/audio_probes.h"
#include "engine/prescan/container_prescan.h"
#include "engine/prescan/riff_reader.h"
#include "engine/text/engine_trace.h"
#include "media/media_codes.h"

namespace {

uint32_t Word(const RiffChunk* chunk, uint32_t offset) {
  if (chunk == nullptr || offset + 4 > chunk->dataLength) return 0;
  const uint8_t* p = chunk->data + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Half(const RiffChunk* chunk, uint32_t offset) {
  if (chunk == nullptr || offset + 2 > chunk->dataLength) return 0;
  return static_cast<uint16_t>(chunk->data[offset] | chunk->data[offset + 1] << 8);
}

struct FourCCSubtype {
  char code[5];
  uint32_t subtype;
  uint32_t version;  // 0: none; 1: by the compression code (412 DIVX, 500 DX50)
};

const FourCCSubtype kVideoCodes[] = {
    {"MPG1", QVA_MSUBTYPE_MPV, 0},   {"MPEG", QVA_MSUBTYPE_MPV, 0},    {"MMES", QVA_MSUBTYPE_MPV, 0},
    {"MP2V", QVA_MSUBTYPE_MPV, 0},   {"CRAM", QVA_MSUBTYPE_MPV, 0},    {"MSVC", QVA_MSUBTYPE_MPV, 0},
    {"MP42", 6, 0},                  {"M4S2", QVA_MSUBTYPE_MPV4, 0},   {"M4CC", QVA_MSUBTYPE_MPV4, 0},
    {"m4cc", QVA_MSUBTYPE_MPV4, 0},  {"XVID", QVA_MSUBTYPE_MPV4, 0},   {"xvid", QVA_MSUBTYPE_MPV4, 0},
    {"SEDG", QVA_MSUBTYPE_MPV4, 0},  {"WMV1", QVA_MSUBTYPE_WMV7, 0},   {"wmv1", QVA_MSUBTYPE_WMV7, 0},
    {"WMV2", QVA_MSUBTYPE_WMV8, 0},  {"wmv2", QVA_MSUBTYPE_WMV8, 0},   {"WMV3", QVA_MSUBTYPE_WMV9, 0},
    {"wmv3", QVA_MSUBTYPE_WMV9, 0},  {"MP43", QVA_MSUBTYPE_DIVX, 311}, {"mp43", QVA_MSUBTYPE_DIVX, 311},
    {"DIV3", QVA_MSUBTYPE_DIVX, 311}, {"div3", QVA_MSUBTYPE_DIVX, 311}, {"DIV4", QVA_MSUBTYPE_DIVX, 311},
    {"div4", QVA_MSUBTYPE_DIVX, 311}, {"DVX4", QVA_MSUBTYPE_DIVX, 1},  {"dvx4", QVA_MSUBTYPE_DIVX, 1},
    {"DIVX", QVA_MSUBTYPE_DIVX, 1},  {"divx", QVA_MSUBTYPE_DIVX, 1},
};

bool Is(uint32_t code, const char* text) { return std::memcmp(&code, text, 4) == 0; }

const FourCCSubtype* LookUp(uint32_t code) {
  for (const FourCCSubtype& row : kVideoCodes)
    if (Is(code, row.code)) return &row;
  return nullptr;
}

void ReadVideo(const AviStreamInfo& info, StreamMediaType* stream, VideoMediaType* video) {
  const uint32_t handler = Word(info.strh, 4);
  const uint32_t scale = Word(info.strh, 20);
  const uint32_t rate = Word(info.strh, 24);
  // A scale of 0 gives no frame rate rather than a division by zero.
  video->FrameRate = scale != 0 ? static_cast<uint32_t>(static_cast<uint64_t>(rate) * 1000 / scale) : 0;
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "AVI: Frame Rate %d Rate is %d scale is %d\n", video->FrameRate,
                  rate, scale);
  uint32_t compression = 0;
  if (info.strf != nullptr) {  // without a bitmap header the size stays unknown
    video->width = video->secondWidth = Word(info.strf, 4);
    video->height = video->secondHeight = Word(info.strf, 8);
    compression = Word(info.strf, 16);
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "AVI: Width is %d height is %d\n", video->width, video->height);
  }
  stream->AviVideoScale = scale;
  stream->AviVideoRate = rate;
  stream->AviStreamCount = 1;
  video->FormatID = handler;
  video->MType = QVA_MTYPE_VIDEO;
  const FourCCSubtype* row = LookUp(handler);
  if (row == nullptr) row = LookUp(compression);
  if (row != nullptr) {
    video->subtype = row->subtype;
    if (row->version == 1) {
      if (Is(compression, "DIVX") || Is(compression, "divx")) video->versionCode = 412;
      if (Is(compression, "DX50") || Is(compression, "dx50")) video->versionCode = 500;
    } else {
      video->versionCode = row->version;
    }
  }
  if (video->subtype != QVA_MSUBTYPE_MPV4) {
    for (const char* code : {"div3", "DIV3", "DX50", "dx50", "DIVX", "divx"})
      if (Is(compression, code)) video->subtype = QVA_MSUBTYPE_DIVX;
  }
}

// The wave format tag of MPEG audio Layer I and II.
constexpr uint16_t kMpegAudioLayer12 = 0x50;

uint32_t AudioSubtype(uint32_t tag) {
  switch (tag) {
    case 1: case 2: case 0x11: case 0xFFFE: return QVA_MSUBTYPE_PCM;
    case 6: case 7: return 0x800000;
    case 0x55: return QVA_MSUBTYPE_MPA3;
    case 0x92: case 0x2000: return QVA_MSUBTYPE_AC3;
    // AAC (raw, ADTS and two older tags): left unnamed, its first chunk was searched for MPEG
    // audio frames and a chance match taken (ffmpeg's AAC came out as MPEG audio at 32 kHz).
    case 0xFF: case 0x1600: case 0x706D: case 0xA106: return QVA_MSUBTYPE_AAC;
    case 0x161: return QVA_MSUBTYPE_WMA;
    case 0x162: return QVA_MSUBTYPE_WMAPRO;
    default: return QVA_MSUBTYPE_UNDEFINED;
  }
}

void ReadAudio(const AviStreamInfo& info, AudioMediaType* audio) {
  const uint16_t tag = Half(info.strf, 0);
  audio->MType = QVA_MTYPE_AUDIO;
  audio->Layer = tag;
  audio->FormatID = tag;
  audio->Channels = Half(info.strf, 2);
  audio->SamplRate = Word(info.strf, 4);
  audio->Bitrate = Word(info.strf, 8) * 8;
  audio->BitsPerSample = Half(info.strf, 14);
  audio->subtype = AudioSubtype(tag);
  if (tag == 0x55) audio->Layer = 3;
}

// How the index builder times the stream's chunks. The header's sample size, scale and rate
// say it: a stream of fixed-size samples (PCM, constant-rate MPEG audio) is timed by its bytes,
// at rate x sample size / scale bytes a second; one without (a chunk is one frame, as ffmpeg
// writes MPEG audio) by its chunks, each a frame of 1152 samples (576 for a block alignment of
// 576), at the sample rate that makes such a frame last scale / rate seconds. ffmpeg's MPEG
// audio has scale 3 and rate 125 (1152 / 48000 s), which the rate alone timed 384 times too
// long, and 16-bit PCM a block alignment of 2, which the alignment alone took for frames.
AviAudioRecord AudioTiming(const AviStreamInfo& info) {
  const uint32_t scale = Word(info.strh, 20), rate = Word(info.strh, 24), sampleSize = Word(info.strh, 44);
  AviAudioRecord record{};
  record.samplesPerFrame = Half(info.strf, 12);
  record.kind = sampleSize == 0 ? 1 : 0;
  const uint64_t perUnit = sampleSize != 0 ? sampleSize : record.samplesPerFrame == 576 ? 576 : 1152;
  const uint64_t timingRate = scale != 0 ? static_cast<uint64_t>(rate) * perUnit / scale : 0;
  record.rate = static_cast<uint32_t>(timingRate <= 0xFFFFFFFFu ? timingRate : 0);
  return record;
}

// The stream number of a data chunk id ("01wb": 1), from its first two characters.
uint32_t ChunkStream(uint32_t id) {
  auto digit = [](char c) -> uint32_t { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' ? c - 'A' + 10 : 0; };
  return digit(static_cast<char>(id)) * 16 + digit(static_cast<char>(id >> 8));
}

}  // namespace

uint32_t Prescan_Avi(ComponentInstance* reader, StreamMediaType* stream, AudioMediaType* audio,
                     VideoMediaType* video) {
  AviFile file{};
  uint32_t bitrate = 0, peak = 0;
  if (Avi_Open(&file, reader, &bitrate, &peak) != 0) {
    Avi_Close(&file);
    return 2;
  }
  stream->MType = QVA_MTYPE_AVI;
  stream->subtype = 0;
  stream->BitrateAverage = bitrate;
  stream->BitrateMax = peak;
  int videoStream = -1, audioStream = -1;
  uint32_t audioStreams = 0;
  for (uint32_t i = 0; i < file.streamCount; ++i) {
    const AviStreamInfo& info = *file.streams[i];
    if (info.type == 'v' && info.nameKind != 's') {
      if (videoStream < 0) videoStream = static_cast<int>(i);
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "AVI:Video Index is %d type is %c\n", i, info.type);
    } else if (info.type == 'a') {
      if (audioStream < 0) audioStream = static_cast<int>(i);
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "AVI:Audio Index is %d\n", i);
    } else if (info.type == 't') {
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "AVI:Text Index is %d\n", i);
    } else {
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "AVI:Unknown Index is %d\n", i);
    }
  }
  if (videoStream < 0) {
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_ERROR | ENGINEDEBUG_FLAG_TRACE,
                    "Pre-scan: The input AVI file does not contain a video stream.\n");
    Avi_Close(&file);
    return 0;
  }
  ReadVideo(*file.streams[videoStream], stream, video);
  bool audioKnown = false;
  for (uint32_t i = 0; i < file.streamCount; ++i) {
    const AviStreamInfo& info = *file.streams[i];
    if (info.type != 'a') continue;
    if (static_cast<int>(i) == audioStream) {
      ReadAudio(info, audio);
      audioKnown = audio->subtype != QVA_MSUBTYPE_UNDEFINED;
    }
    // The stream record holds room for kAviAudioRecordsMax records; later streams are counted
    // but not recorded (the index builder times recorded streams only).
    if (audioStreams < kAviAudioRecordsMax) {
      AviAudioRecord_Put(*stream, audioStreams, AudioTiming(info));
    }
    ++audioStreams;
  }
  stream->AviStreamCount += audioStreams;

  uint64_t walked = 0;
  RiffChunk chunk{};
  while (Avi_NextChunk(&file, &chunk) == 0) {
    if (audioStream >= 0 && !audioKnown && ChunkStream(chunk.id) == static_cast<uint32_t>(audioStream)) {
      // A stream the header names MPEG audio of Layer I or II, written a frame a chunk, is known
      // by a chunk that is one whole frame. The search takes a lone frame in 1 KB or more for a
      // chance match: frames that large (320 kbit/s at 44.1 kHz, 384 at 48) were refused chunk
      // after chunk, and the audio the header described was cleared.
      if (audio->FormatID == kMpegAudioLayer12 && chunk.dataLength == chunk.size &&
          MpegAudio_IsWholeFrame(chunk.data, chunk.dataLength)) {
        audioKnown = MpegAudio_Scan(chunk.data, chunk.dataLength, audio, nullptr) == 0;
      }
      // A chunk the search does not recognise leaves the stream as its header describes it:
      // the search clears the record, and the file came out as one without audio rather than
      // one with audio of a format not read.
      if (!audioKnown) {
        const AudioMediaType described = *audio;
        if (Prescan_Audio(audio, chunk.data, chunk.dataLength, stream, 1) == 0) {
          audioKnown = true;
        } else {
          *audio = described;
        }
      }
    }
    walked += chunk.size;
    if (walked >= 0x100000) break;
    if ((audioStream < 0 || audioKnown) && walked >= 0x10000) break;
  }
  stream->DataOffset = file.moviStart;
  stream->IndexOffset = file.moviEnd + 4;
  Avi_Close(&file);
  return 0;
}
