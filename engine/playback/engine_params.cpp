// Parameters and queries of the playback engine: routing by role, the display parameters the
// engine keeps, the media-type queries that merge the components' answers with what the engine
// learnt at open, markers, priorities, preroll and the settings applied after a connect.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/playback/engine_record.h"
#include "engine/playback/playback_test_hooks.h"
#include "engine/seekindex/index_builders.h"
#include "engine/seekindex/media_index.h"
#include "engine/text/code_names.h"

namespace {

// StreamFlags of StreamMediaType as the engine reads and sets them.
constexpr uint32_t kStreamTimeValid = 0x800;
constexpr uint32_t kStreamStartValid = 0x1000;
constexpr uint32_t kStreamEndValid = 0x2000;
constexpr uint32_t kStreamSeekable = 0x8000;
constexpr uint32_t kStreamSeekableByTime = 0x10000;
constexpr uint32_t kStreamReversible = 0x20000;
constexpr uint32_t kStreamDurationEstimated = 0x800000;

// The role a QVA_PARAM_STATISTICS request names by the class word of its record, for the get
// and the set alike; 3 when the record cannot hold the word, unsupported without a record or
// without the role it names.
QVAStatus StatisticsTarget(const EngineRoles& roles, const void* data, uint32_t size, ComponentInstance** target) {
  if (data == nullptr) return QVA_ERR_UNSUPPORTED;
  if (size < offsetof(CompStatistics, typeFlags) + sizeof(uint32_t)) return QVA_ERR_BADARG;
  uint32_t classWord = 0;
  std::memcpy(&classWord, static_cast<const uint8_t*>(data) + offsetof(CompStatistics, typeFlags), sizeof classWord);
  *target = nullptr;
  if ((classWord & 0x200008) == 0x200008) *target = roles.videoDecoder;
  else if ((classWord & 0x100008) == 0x100008) *target = roles.audioDecoder;
  else if ((classWord & 0x200080) == 0x200080) *target = roles.videoRenderer;
  else if ((classWord & 0x100080) == 0x100080) *target = roles.audioRenderer;
  return *target != nullptr ? QVA_SUCCESS : QVA_ERR_UNSUPPORTED;
}

uint32_t FirstWord(const void* data) {
  uint32_t word = 0;
  std::memcpy(&word, data, sizeof word);
  return word;
}

// The size of the caller's media type record: its size word, or a whole record when the word is
// below 16 (not set).
template <typename Record>
uint32_t StatedSize(const Record* out) {
  return out->size < 16 ? static_cast<uint32_t>(sizeof(Record)) : out->size;
}

// The size word of the record a decoder fills for the engine: the caller's, but never beyond the
// engine's own record, which a decoder that fills as far as the word says would overrun.
template <typename Record>
uint32_t AskedSize(uint32_t stated) {
  return std::min<uint32_t>(stated, static_cast<uint32_t>(sizeof(Record)));
}

// Copies an answer into the caller's record, no further than the size the caller states (a
// record cut short keeps that size word).
template <typename Record>
void CopyOut(Record* out, Record answer, uint32_t stated) {
  const size_t bytes = std::min<size_t>(stated, sizeof(Record));
  if (bytes < sizeof(Record)) answer.size = stated;
  std::memcpy(out, &answer, bytes);
}

// Builds the stream index from the source when the engine has none (under the index lock).
void EnsureIndex(QVAEngine* engine, ComponentInstance* source) {
  if (engine->index != nullptr) return;
  const IndexBuildScope build(engine);
  uint8_t* built = nullptr;
  BuildIndexLocked(engine, source, engine->current.indexOptions | kIndexAskReader | kIndexTellReader, &built);
  if (built != nullptr) NewIndex(engine, built);
}

QVAStatus SetPriority(ComponentInstance* component, uint32_t priority) {
  return comp::SetParam(component, QVA_PARAM_PRIORITY, reinterpret_cast<void*>(static_cast<uintptr_t>(priority)), 4);
}

void MergeDisplay(QVAEngine* engine, const VideoDisplayParam& in) {
  VideoDisplayParam& out = engine->display;
  if (engine->displaySet.load() == 0) {
    out = in;
    engine->displaySet = 1;
    EngineTrace(engine, kTraceCalls, "QVAengine_SetParam(VIDEO_DISPLAY) First time: uiFlags=0x%X\n", in.flags);
  } else {
    out.flags = (out.flags & ~QVA_DISPLAY_BIT16) | (in.flags & QVA_DISPLAY_BIT16);
    if ((in.flags & QVA_DISPLAY_FIRST_RECT) != 0) {
      std::memcpy(out.firstRect, in.firstRect, sizeof out.firstRect);
      out.flags |= QVA_DISPLAY_FIRST_RECT;
    }
    if ((in.flags & QVA_DISPLAY_SECOND_RECT) != 0) {
      std::memcpy(out.secondRect, in.secondRect, sizeof out.secondRect);
      out.flags |= QVA_DISPLAY_SECOND_RECT;
    }
    if ((in.flags & QVA_DISPLAY_FIRST_VALUE) != 0) out.firstValue = in.firstValue;
    if ((in.flags & QVA_DISPLAY_SECOND_VALUE) != 0) out.secondValue = in.secondValue;
    for (uint32_t group : {QVA_DISPLAY_ROTATION, QVA_DISPLAY_MODE_BITS, QVA_DISPLAY_OTHER_BITS}) {
      if ((in.flags & group) != 0) out.flags = (out.flags & ~group) | (in.flags & group);
    }
  }
  if ((out.flags & QVA_DISPLAY_MODE_BITS) == 0) {
    EngineTrace(engine, kTraceCalls, "QVAengine_SetParam(VIDEO_DISPLAY) Setting AUTOENABLE\n");
    out.flags |= QVA_DISPLAY_AUTOENABLE;
  }
}

}  // namespace

QVAStatus QVAengine_GetParam(QVAHandle handle, uint32_t id, void* data, uint32_t size) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  const RoleUse use(engine);
  const EngineRoles& roles = use.roles();
  switch (id) {
    case 3:
    case 10:
    case QVA_PARAM_TRACKS:
      return comp::GetParam(roles.demux, id, data, size);
    case QVA_PARAM_LOOP:
      if (data != nullptr && size >= 4) {
        const uint32_t on = (LoopOptions(SettingsInForce(engine)) & LOOPOPT_ON) != 0 ? 1 : 0;
        std::memcpy(data, &on, sizeof on);
      }
      return QVA_SUCCESS;
    case QVA_PARAM_STATISTICS: {
      ComponentInstance* target = nullptr;
      const QVAStatus status = StatisticsTarget(roles, data, size, &target);
      return status == QVA_SUCCESS ? comp::GetParam(target, id, data, size) : status;
    }
    case QVA_PARAM_STREAMINDEX: {
      if (!use.held()) return QVA_ERR_UNSUPPORTED;  // no graph, no index while the graph changes
      // A second caller waits for the build under way instead of building again, and the copy
      // below is never taken while a trick-play start writes its range into the block. A caller
      // inside a component's callback gets no lock while a build is under way (the build may be
      // waiting for that very thread): it is answered as by an engine without an index. Inside
      // the source's callback no build begins: it ends the source, whose worker this may be.
      std::unique_lock<std::mutex> hold = HoldIndexForQuery(engine);
      if (hold.owns_lock() && !InCallbackOf(roles.source)) EnsureIndex(engine, roles.source);
      // Read once: another thread may replace it meanwhile (the one read stays whole, retired).
      const uint8_t* const index = hold.owns_lock() ? engine->index.load() : nullptr;
      if (index == nullptr) {
        if (hold.owns_lock()) hold.unlock();
        const QVAStatus status = comp::GetParam(roles.demux, id, data, size);
        return roles.demux != nullptr ? status : comp::GetParam(roles.source, id, data, size);
      }
      engine->current.indexOptions &= ~kIndexRebuild;
      if (data == nullptr || size < kMediaIndexHeaderSize) return QVA_ERR_BADARG;
      uint32_t requestFlags = 0;
      std::memcpy(&requestFlags, static_cast<uint8_t*>(data) + 4, sizeof requestFlags);
      if ((requestFlags & kMediaIndexHeaderOnly) != 0) {
        std::memcpy(data, index, kMediaIndexHeaderSize);
        return QVA_SUCCESS;
      }
      const uint32_t whole = FirstWord(index);
      if (size < whole) return QVA_ERR_BADARG;
      std::memcpy(data, index, whole);
      return QVA_SUCCESS;
    }
    case QVA_PARAM_PLAYSPEED:
      if (data != nullptr && size >= 4) {
        const uint32_t speed = engine->playSpeed.load();
        std::memcpy(data, &speed, sizeof speed);
      }
      return QVA_SUCCESS;
    case QVA_PARAM_VIDEO_DISPLAY:
      if (roles.videoRenderer != nullptr) return comp::GetParam(roles.videoRenderer, id, data, size);
      if (data == nullptr || size < sizeof(VideoDisplayParam)) return QVA_ERR_BADARG;
      {
        std::lock_guard<std::mutex> hold(engine->displayLock);
        std::memcpy(data, &engine->display, sizeof engine->display);
      }
      return QVA_SUCCESS;
    default:
      if (id >= QVA_PARAM_AUDIO_FIRST && id <= QVA_PARAM_AUDIO_LAST) {
        return comp::GetParam(roles.audioRenderer, id, data, size);
      }
      return QVA_ERR_UNSUPPORTED;
  }
}

QVAStatus QVAengine_SetParam(QVAHandle handle, uint32_t id, void* data, uint32_t size) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  const RoleUse use(engine);
  const EngineRoles& roles = use.roles();
  switch (id) {
    case 3:
    case 10:
    case QVA_PARAM_TRACKS:
      return comp::SetParam(roles.demux, id, data, size);
    case QVA_PARAM_LOOP: {
      const uint32_t on = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
      SetLoop(engine, roles.source, on);
      return QVA_SUCCESS;
    }
    case QVA_PARAM_STATISTICS: {
      ComponentInstance* target = nullptr;
      const QVAStatus status = StatisticsTarget(roles, data, size, &target);
      return status == QVA_SUCCESS ? comp::SetParam(target, id, data, size) : status;
    }
    case QVA_PARAM_STREAMINDEX: {
      // The engine keeps its own copy of the caller's index.
      if (!use.held()) return QVA_ERR_UNSUPPORTED;  // the index goes with the graph that changes
      if (data == nullptr || size < kMediaIndexHeaderSize || !MediaIndex_IsWhole(static_cast<uint8_t*>(data), size)) {
        return QVA_ERR_BADARG;
      }
      const uint32_t whole = FirstWord(data);
      auto* copy = static_cast<uint8_t*>(std::malloc(whole));
      if (copy == nullptr) return QVA_ERR_NOMEMORY;
      std::memcpy(copy, data, whole);
      return NewIndex(engine, copy);
    }
    case QVA_PARAM_VIDEO_DISPLAY: {
      if (data == nullptr || size < sizeof(VideoDisplayParam)) return QVA_ERR_BADARG;
      VideoDisplayParam in{};
      std::memcpy(&in, data, sizeof in);
      VideoDisplayParam merged{};
      {
        std::lock_guard<std::mutex> hold(engine->displayLock);
        MergeDisplay(engine, in);
        merged = engine->display;
      }
      if (roles.videoRenderer == nullptr) return QVA_SUCCESS;
      return comp::SetParam(roles.videoRenderer, id, &merged, sizeof merged);
    }
    default:
      if (id >= QVA_PARAM_AUDIO_FIRST && id <= QVA_PARAM_AUDIO_LAST) {
        return comp::SetParam(roles.audioRenderer, id, data, size);
      }
      return QVA_ERR_UNSUPPORTED;
  }
}

QVAStatus GetStreamMediaType(QVAEngine* engine, const EngineRoles& roles, StreamMediaType* out) {
  // 1. The source's output format.
  QVAStatus result = QVA_ERR_NOTFOUND;
  if (roles.source != nullptr && roles.source != roles.demux) {
    result = comp::GetFormat(roles.source, 1, 0, out);
    EngineTrace(engine, kTraceCalls, "QVAengine_GetStreamMediaType() StreamSource result: 0x%X\n", result);
  }
  // 2. Merged with the demultiplexer's input format.
  if (roles.demux != nullptr) {
    StreamMediaType local{};
    local.size = sizeof local;
    const QVAStatus demuxResult = comp::GetFormat(roles.demux, 0, 0, &local);
    EngineTrace(engine, kTraceCalls, "QVAengine_GetStreamMediaType() Demux result: 0x%X\n", demuxResult);
    if (demuxResult == QVA_SUCCESS) {
      if (result != QVA_SUCCESS) {
        *out = local;
      } else {
        out->size = local.size;
        out->MType = local.MType;
        out->subtype = local.subtype;
        out->MFlags = local.MFlags;
        if (local.LenInBytes != 0) out->LenInBytes = local.LenInBytes;
        if (local.LenInTime != 0) out->LenInTime = local.LenInTime;
        if (local.Start != 0) out->Start = local.Start;
        if (local.End != 0) out->End = local.End;
        if (local.BlockSize != 0) out->BlockSize = local.BlockSize;
        if (local.DataOffset != 0) out->DataOffset = local.DataOffset;
        if (local.BitrateMax != 0) out->BitrateMax = local.BitrateMax;
        if (local.BitrateAverage != 0) out->BitrateAverage = local.BitrateAverage;
      }
      result = QVA_SUCCESS;
    }
  }
  // 3. What the engine learnt at open and prescan, and the duration estimate (only with a graph:
  //    its records change with it).
  if (result == QVA_SUCCESS) {
    // A whole copy: an index build on another thread may be writing the record back.
    const StreamMediaType own = StreamRecord(engine);
    if (own.LenInBytes != 0) out->LenInBytes = own.LenInBytes;
    if (own.LenInTime != 0) out->LenInTime = own.LenInTime;
    if ((own.StreamFlags & kStreamStartValid) != 0) {
      out->Start = own.Start;
      out->StreamFlags |= kStreamStartValid;
    }
    if ((own.StreamFlags & kStreamEndValid) != 0 && own.End != 0) {
      out->End = own.End;
      out->StreamFlags |= kStreamEndValid;
    }
    if (own.BlockSize != 0) out->BlockSize = own.BlockSize;
    if (own.DataOffset != 0) out->DataOffset = own.DataOffset;
    if (own.BitrateMax != 0) out->BitrateMax = own.BitrateMax;
    if (own.BitrateAverage != 0) out->BitrateAverage = own.BitrateAverage;
    if (out->LenInTime == 0) {
      const uint32_t rate = own.BitrateAverage != 0 ? own.BitrateAverage : own.BitrateMax;
      if (rate > 800) {
        // Integer steps in this order (their truncations shape the result); 64-bit, so that a
        // file of 64 GB or more, or a long one at a low rate, does not wrap to a short duration.
        const uint64_t length = own.LenInBytes;
        uint64_t duration;
        if (length < 429496730u) {
          duration = length * 10u / (rate / 8u) * 100u;
        } else {
          duration = (length >> 4) / (rate / 250u) * 500u;
        }
        if (duration != 0) {
          out->LenInTime = duration;
          out->StreamFlags |= kStreamDurationEstimated;
        }
      }
    }
    const EngineSettings& settings = SettingsInForce(engine);
    if (settings.canSeek != 0 && (out->StreamFlags & (kStreamSeekable | kStreamSeekableByTime)) == 0) {
      out->StreamFlags |= kStreamSeekable;
      if (out->LenInTime != 0) out->StreamFlags |= kStreamSeekableByTime;
    }
    if (settings.canReverse != 0) out->StreamFlags |= kStreamReversible;
  }
  // 4. The current time.
  if (engine->streams[kStreamAudio].timeKnown.load() != 0 && StreamEnabled(engine, ENGINESTREAM_AUDIO)) {
    out->currentTime = engine->streams[kStreamAudio].lastTime.load();
    out->StreamFlags |= kStreamTimeValid;
  } else if (engine->streams[kStreamVideo].timeKnown.load() != 0 && StreamEnabled(engine, ENGINESTREAM_VIDEO)) {
    out->currentTime = engine->streams[kStreamVideo].lastTime.load();
    out->StreamFlags |= kStreamTimeValid;
  } else {
    out->StreamFlags &= ~kStreamTimeValid;
    out->currentTime = 0;
  }
  return result;
}

QVAStatus QVAengine_GetStreamMediaType(QVAHandle handle, StreamMediaType* out) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (out == nullptr) return QVA_ERR_NOTFOUND;
  if (out->size < sizeof(StreamMediaType)) {
    EngineTrace(engine, kTraceError, "QVAengine_GetStreamMediaType() Buf too small: %d<%d bytes\n",
                static_cast<int>(out->size), static_cast<int>(sizeof(StreamMediaType)));
    return QVA_ERR_TOOSMALL;
  }
  const RoleUse use(engine);
  return GetStreamMediaType(engine, use.roles(), out);
}

QVAStatus QVAengine_GetVideoMediaType(QVAHandle handle, VideoMediaType* out, VideoMediaType* outDecoderOutput) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (out == nullptr) return QVA_ERR_BADARG;
  const RoleUse use(engine);
  if (!use.held()) return QVA_ERR_NOTFOUND;  // the stream's records change with the graph
  ComponentInstance* decoder = use.roles().videoDecoder;
  const VideoMediaType& own = engine->video;
  QVAStatus result = QVA_ERR_NOTFOUND;
  // The answer is made whole here and copied out as far as the caller's record reaches.
  const uint32_t stated = StatedSize(out);
  VideoMediaType answer{};
  answer.size = AskedSize<VideoMediaType>(stated);
  bool answered = false;
  if (decoder != nullptr) {
    answered = true;  // the record cleared, at least
    result = comp::GetFormat(decoder, 0, 0, &answer);
    if (answer.size == AskedSize<VideoMediaType>(stated)) answer.size = stated;  // the caller's word, as it gave it
    if (result == QVA_SUCCESS && own.MType != 0) {
      answer.VideoFlags |= own.VideoFlags;
      if (answer.FrameRate == 0) answer.FrameRate = own.FrameRate;
      if (answer.width == 0) answer.width = own.width;
      if (answer.height == 0) answer.height = own.height;
      if (answer.secondWidth == 0) answer.secondWidth = own.secondWidth;
      if (answer.secondHeight == 0) answer.secondHeight = own.secondHeight;
      if (answer.PARh == 0) answer.PARh = own.PARh;
      if (answer.PARv == 0) answer.PARv = own.PARv;
      if (answer.BitrateAverage == 0) answer.BitrateAverage = own.BitrateAverage;
      if (answer.BitrateMax == 0) answer.BitrateMax = own.BitrateMax;
      if (answer.FormatID == 0) answer.FormatID = own.FormatID;
    }
  }
  if (result != QVA_SUCCESS && own.MType != 0) {
    answer = own;
    answered = true;
    result = QVA_SUCCESS;
  }
  if (answered) CopyOut(out, answer, stated);
  if (outDecoderOutput != nullptr) {
    const QVAStatus second = comp::GetFormat(decoder, 1, 0, outDecoderOutput);
    if (result == QVA_SUCCESS) result = second;
  }
  return result;
}

QVAStatus QVAengine_GetAudioMediaType(QVAHandle handle, AudioMediaType* out, AudioMediaType* outRendererOutput) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (out == nullptr) return QVA_ERR_BADARG;
  const RoleUse use(engine);
  if (!use.held()) return QVA_ERR_NOTFOUND;  // the stream's records change with the graph
  const EngineRoles& roles = use.roles();
  const AudioMediaType& own = engine->audio;
  QVAStatus result = QVA_ERR_NOTFOUND;
  // The answer is made whole here and copied out as far as the caller's record reaches.
  const uint32_t stated = StatedSize(out);
  AudioMediaType answer{};
  answer.size = AskedSize<AudioMediaType>(stated);
  bool answered = false;
  if (roles.audioDecoder != nullptr) {
    answered = true;  // the record cleared, at least
    result = comp::GetFormat(roles.audioDecoder, 0, 0, &answer);
    if (answer.size == AskedSize<AudioMediaType>(stated)) answer.size = stated;  // the caller's word, as it gave it
    if (result == QVA_SUCCESS && own.MType != 0) {
      if (answer.MType == 0) answer.MType = own.MType;
      if (answer.subtype == 0) answer.subtype = own.subtype;
      if (answer.SamplRate == 0) answer.SamplRate = own.SamplRate;
      if (answer.Channels == 0) answer.Channels = own.Channels;
      if (answer.Bitrate == 0) answer.Bitrate = own.Bitrate;
      if (answer.BitsPerSample == 0) answer.BitsPerSample = own.BitsPerSample;
      if (answer.Framesize == 0) answer.Framesize = own.Framesize;
      if (answer.Length == 0) answer.Length = own.Length;
      if (answer.reserved44 == 0) answer.reserved44 = own.reserved44;
      if (answer.secondBitrate == 0) answer.secondBitrate = own.secondBitrate;
      if (answer.FormatID == 0) answer.FormatID = own.FormatID;
      answer.AudioFlags |= own.AudioFlags;
      answer.ModeFlags |= own.ModeFlags;
    }
  }
  if (result != QVA_SUCCESS && own.MType != 0) {
    answer = own;
    answered = true;
    result = QVA_SUCCESS;
  }
  if (answered) CopyOut(out, answer, stated);
  if (outRendererOutput != nullptr && roles.audioRenderer != nullptr) {
    // The renderer's answer is the result only after an audio type was answered: a caller must
    // not take an unanswered record for the stream's audio type.
    const QVAStatus second = comp::GetFormat(roles.audioRenderer, 1, 0, outRendererOutput);
    if (result == QVA_SUCCESS) result = second;
  }
  return result;
}

QVAStatus QVAengine_SetVideoMediaType(QVAHandle handle, const VideoMediaType* type) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (type == nullptr) return QVA_ERR_NOTFOUND;
  const RoleUse use(engine);
  const EngineRoles& roles = use.roles();
  if (roles.videoEncoder != nullptr) return comp::SetFormat(roles.videoEncoder, 1, 0, type);
  if (roles.videoDecoder != nullptr) return comp::SetFormat(roles.videoDecoder, 0, 0, type);
  return QVA_ERR_NOTFOUND;
}

QVAStatus QVAengine_SetAudioMediaType(QVAHandle handle, const AudioMediaType* type) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (type == nullptr) return QVA_ERR_NOTFOUND;
  const RoleUse use(engine);
  ComponentInstance* encoder = use.roles().audioEncoder;
  if (encoder == nullptr) return QVA_ERR_NOTFOUND;
  return comp::SetFormat(encoder, 1, 0, type);
}

QVAStatus QVAengine_GetMarker(QVAHandle handle, void* marker, uint32_t* inOutSize) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (inOutSize == nullptr) return QVA_ERR_BADARG;
  if (marker == nullptr) {
    *inOutSize = sizeof(PlaybackMarker);
    return QVA_SUCCESS;
  }
  if (*inOutSize < sizeof(PlaybackMarker)) return QVA_ERR_TOOSMALL;
  const RoleUse use(engine);
  if (!use.held() || engine->connected.load() == 0) return QVA_ERR_NOTOPEN;  // no graph, or one that changes
  StreamMediaType stream{};
  stream.size = sizeof stream;
  const QVAStatus query = GetStreamMediaType(engine, use.roles(), &stream);
  PlaybackMarker out{};
  out.version = kPlaybackMarkerVersion;
  out.size = sizeof out;
  std::memcpy(out.solution, engine->solution, sizeof out.solution);
  out.graphState = engine->graphState.load();
  out.engineState = engine->engineState.load();
  out.playSpeed = engine->playSpeed.load();
  if (query == QVA_SUCCESS && (stream.StreamFlags & kStreamTimeValid) != 0) {
    out.timeMs = stream.currentTime;
    out.timeValid = 1;
  }
  EngineTrace(engine, kTraceCalls, "QVAengine_GetMarker() Ver=0x%X GraphState=%s Solution=%s\n", out.version,
              QVALookupText(kQVAStateTexts, out.graphState), out.solution);
  std::memcpy(marker, &out, sizeof out);
  return QVA_SUCCESS;
}

QVAStatus QVAengine_Resume(QVAHandle handle, const void* marker, uint32_t size, uint32_t) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (marker == nullptr) return QVA_ERR_BADARG;
  if (size != 0 && size < sizeof(PlaybackMarker)) return QVA_ERR_TOOSMALL;
  PlaybackMarker in{};
  std::memcpy(&in, marker, sizeof in);
  auto seek = [&](uint32_t type, uint64_t value) {
    return QVAengine_SendCommand(handle, CMD_SEEK, type, static_cast<uint32_t>(value),
                                 static_cast<uint32_t>(value >> 32), 0, QVA_INFINITE);
  };
  if (in.timeValid != 0) {
    if (seek(kSeekTime, in.timeMs) != QVA_SUCCESS && in.position != 0) seek(kSeekPosition, in.position);
  } else if (in.position != 0) {
    seek(kSeekPosition, in.position);
  }
  if ((in.graphState & (QVA_STATE_STARTING | QVA_STATE_PLAYING)) != 0) {
    return QVAengine_SendCommand(handle, CMD_PLAY, in.playSpeed, 0, 0, 0, QVA_INFINITE);
  }
  if ((in.graphState & (QVA_STATE_PAUSING | QVA_STATE_PAUSED)) != 0) {
    return QVAengine_SendCommand(handle, CMD_PAUSE, 0, 0, 0, 0, QVA_INFINITE);
  }
  if ((in.graphState & (QVA_STATE_IDLE | QVA_STATE_STOPPED)) != 0) {
    return QVAengine_SendCommand(handle, CMD_STOP, 0, 0, 0, 0, QVA_INFINITE);
  }
  return QVA_ERR_WRONGSTATE;
}

QVAStatus SetPriorities(QVAHandle handle, uint32_t reader, uint32_t demux, uint32_t audioDecoder,
                        uint32_t videoDecoder, uint32_t audioRenderer, uint32_t videoRenderer) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  // While the graph changes the current settings are taken afresh and nothing has a priority.
  const RoleUse use(engine);
  if (!use.held()) return QVA_SUCCESS;
  const EngineRoles& roles = use.roles();
  EngineSettings& s = engine->current;
  const struct {
    uint32_t value;
    SettingWord* setting;
    ComponentInstance* component;
  } rows[] = {
      {reader, &s.priorityReader, roles.reader},
      {demux, &s.priorityDemux, roles.demux},
      {audioDecoder, &s.priorityAudioDecoder, roles.audioDecoder},
      {videoDecoder, &s.priorityVideoDecoder, roles.videoDecoder},
      {audioRenderer, &s.priorityAudioRenderer, roles.audioRenderer},
      {videoRenderer, &s.priorityVideoRenderer, roles.videoRenderer},
  };
  for (const auto& row : rows) {
    if (row.value == 0) continue;
    // The settings applied again (a configuration on an application thread, the connect on the
    // state machine) leave the record as it is: only a new priority is written.
    if (*row.setting != row.value) *row.setting = row.value;
    SetPriority(row.component, row.value);
  }
  return QVA_SUCCESS;
}

QVAStatus QVAengine_SetPreroll(QVAHandle handle, uint32_t length) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  PinBufferConfig config{};
  config.flags = 0;
  config.pinIndex = 0;
  config.hold = length;   // the preroll length
  config.reserved22 = 0;
  config.reserved24 = 2u << 16;  // 2 in the half-word at byte 26
  const RoleUse use(engine);
  const EngineRoles& roles = use.roles();
  ComponentInstance* target = roles.demux != nullptr          ? roles.demux
                              : roles.audioDecoder != nullptr ? roles.audioDecoder
                                                              : roles.videoDecoder;
  comp::SetParam(target, QVA_PARAM_BUFFERS, &config, sizeof config);
  return QVA_SUCCESS;
}

void ApplySettings(QVAEngine* engine) {
  // A configuration applies its settings from any thread: the components are reached only while
  // the roles are held. While the graph changes there is nothing to apply them to (a connect
  // applies the current settings itself once it is built).
  const RoleUse use(engine);
  if (!use.held()) return;
  const uint32_t state = engine->engineState.load();
  const bool connected = engine->connected.load() != 0;
  if (connected && (state == ENGINESTATE_DISCONNECTED || state == ENGINESTATE_CONNECTED)) {
    const EngineSettings& s = engine->current;
    SetPriorities(engine->handle, s.priorityReader, s.priorityDemux, s.priorityAudioDecoder, s.priorityVideoDecoder,
                  s.priorityAudioRenderer, s.priorityVideoRenderer);
    if (s.prerollLength != 0) QVAengine_SetPreroll(engine->handle, s.prerollLength);
  }
  if (connected && (state < ENGINESTATE_PLAYING || state == ENGINESTATE_STOPPED)) UpdateStreamState(engine);
  ComponentInstance* audioRenderer = use.roles().audioRenderer;
  if (audioRenderer != nullptr) {
    ClockParam clock{};
    clock.flags = QVA_CLOCK_ADJUST_VALID;
    clock.mark = kClockMark;
    clock.syncAdjust = SettingsInForce(engine).syncAdjust;
    comp::SetParam(audioRenderer, QVA_PARAM_CLOCK, &clock, sizeof clock);
  }
}

void UpdateStreamState(QVAEngine* engine) {
  if (engine->demux == nullptr) return;
  auto count = [engine](uint32_t selector, uint32_t enable, bool present) -> uint32_t {
    if (enable == 0 || !present) return 0;
    auto* tracks = static_cast<TracksParam*>(std::calloc(1, sizeof(TracksParam)));
    if (tracks == nullptr) return 0xFFFFFFFFu;
    tracks->selector = selector;
    const QVAStatus status = comp::GetParam(engine->demux, QVA_PARAM_TRACKS, tracks, sizeof *tracks);
    const uint32_t answer = status == QVA_SUCCESS ? tracks->trackCount : 0xFFFFFFFFu;
    std::free(tracks);
    return answer;
  };
  const uint32_t audio = count(QVA_TRACKS_AUDIO, engine->current.audioEnable,
                               engine->audioRenderer != nullptr || engine->audioDecoder != nullptr);
  const uint32_t video = count(QVA_TRACKS_VIDEO, engine->current.videoEnable,
                               engine->videoRenderer != nullptr || engine->videoDecoder != nullptr);
  engine->streams[kStreamAudio].streamCount = audio;
  engine->streams[kStreamVideo].streamCount = video;
  EngineTrace(engine, kTraceStates, "_UpdateStreamState() AudioStreams=%d VideoStreams=%d\n", static_cast<int>(audio),
              static_cast<int>(video));
}

namespace {

std::atomic<PlaybackIndexWaitHook> g_indexWaitHook{nullptr};

}  // namespace

PlaybackIndexWaitHook SetPlaybackIndexWaitHook(PlaybackIndexWaitHook hook) { return g_indexWaitHook.exchange(hook); }

std::unique_lock<std::mutex> HoldIndex(QVAEngine* engine) {
  std::unique_lock<std::mutex> hold(engine->indexLock, std::try_to_lock);
  if (!hold.owns_lock()) {
    if (PlaybackIndexWaitHook observe = g_indexWaitHook.load()) observe();
    hold.lock();
  }
  return hold;
}

std::unique_lock<std::mutex> HoldIndexForQuery(QVAEngine* engine) {
  if (!InComponentCallback(engine)) return HoldIndex(engine);
  std::unique_lock<std::mutex> hold(engine->indexLock, std::defer_lock);
  for (;;) {
    // A build ends the source and reads through it: its worker (or this thread, the builder's
    // own, re-entered through a component) may be the one the build waits for.
    if (engine->indexBuilder.load() != std::thread::id()) return hold;
    // Otherwise the lock is held only for a copy or a play range, which ends without any
    // component: try again until it is free or a build begins.
    if (hold.try_lock()) return hold;
    std::this_thread::yield();
  }
}

IndexBuildScope::IndexBuildScope(QVAEngine* engine) : engine_(engine) {
  engine_->indexBuilder = std::this_thread::get_id();
}

IndexBuildScope::~IndexBuildScope() { engine_->indexBuilder = std::thread::id(); }

QVAStatus BuildIndexLocked(QVAEngine* engine, ComponentInstance* source, uint32_t options, uint8_t** outIndex) {
  // The builders write the stream fields they learn (times, the index offset) into the copy.
  StreamMediaType record = StreamRecord(engine);
  const QVAStatus status =
      QVAengine_PrescanGetIndex(source, &record, &engine->audio, &engine->video, outIndex, options);
  PutStreamRecord(engine, record);
  return status;
}

StreamMediaType StreamRecord(QVAEngine* engine) {
  const std::lock_guard<std::mutex> hold(engine->streamRecordLock);
  return engine->stream;
}

void PutStreamRecord(QVAEngine* engine, const StreamMediaType& record) {
  const std::lock_guard<std::mutex> hold(engine->streamRecordLock);
  engine->stream = record;
}

void ForgetStreamRecords(QVAEngine* engine) {
  PutStreamRecord(engine, StreamMediaType{});
  engine->audio = AudioMediaType{};
  engine->video = VideoMediaType{};
}

namespace {

void RetireIndex(QVAEngine* engine, uint8_t* index) {
  if (index == nullptr) return;
  std::lock_guard<std::mutex> hold(engine->retiredLock);
  engine->retiredIndexes.push_back(index);
}

}  // namespace

QVAStatus NewIndex(QVAEngine* engine, uint8_t* index) {
  uint8_t* const old = engine->index.exchange(index);
  if (old != index) RetireIndex(engine, old);
  if (index == nullptr) return QVA_ERR_BADARG;
  const uint32_t size = FirstWord(index);
  QVAStatus result = comp::SetParam(engine->reader, QVA_PARAM_STREAMINDEX, index, size);
  if (engine->demux != nullptr && engine->demux != engine->reader) {
    result = comp::SetParam(engine->demux, QVA_PARAM_STREAMINDEX, index, size);
  }
  return result;
}

void DropIndex(QVAEngine* engine) { RetireIndex(engine, engine->index.exchange(nullptr)); }

void FreeIndex(QVAEngine* engine) {
  uint8_t* const index = engine->index.exchange(nullptr);
  if (index != nullptr) Prescan_FreeIndex(index);
  std::vector<uint8_t*> retired;
  {
    std::lock_guard<std::mutex> hold(engine->retiredLock);
    retired.swap(engine->retiredIndexes);
  }
  for (uint8_t* block : retired) Prescan_FreeIndex(block);
}
