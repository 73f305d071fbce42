// Starting, stopping and emptying the graph's components in the order the engine needs, the
// stream index the trick modes play from, and looping.
#include <cstring>

#include "engine/playback/engine_record.h"
#include "engine/seekindex/index_builders.h"
#include "engine/seekindex/media_index.h"

namespace {

constexpr uint32_t kAudioRendererBits = QVA_TYPE_AUDIO | QVA_TYPE_MULTIPLEXER;  // 0x100080
constexpr uint32_t kVideoRendererBits = QVA_TYPE_VIDEO | QVA_TYPE_MULTIPLEXER;  // 0x200080
constexpr uint32_t kStopEndsSource = 0x1;

// The play range a source plays an index by lives in the header's reserved tail (the 32 bytes
// after the end time), little-endian like every field of the block.
constexpr uint32_t kPlayFromEntry = 90;
constexpr uint32_t kPlayToEntry = 94;
constexpr uint32_t kPlayStep = 98;
constexpr uint32_t kPlayFlag = 102;
constexpr uint32_t kPlayStepEveryKey = 0x10;

void Put32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WritePlayRange(uint8_t* index, uint32_t from, uint32_t to) {
  Put32(index + kPlayFromEntry, from);
  Put32(index + kPlayToEntry, to);
  Put32(index + kPlayStep, kPlayStepEveryKey);
  Put32(index + kPlayFlag, 1);
}

// The entry at or after the position; when none lies after it, the last key entry.
uint32_t PlayStartEntry(uint8_t* index, uint64_t position) {
  uint32_t number = 0;
  if (MediaIndex_FindByPosition(index, position, 0, &number) != nullptr) return number;
  const MediaIndexHeader header = MediaIndexHeader_Read(index);
  for (uint32_t n = header.entryCount >= 2 ? header.entryCount - 1 : 0; n-- > 0;) {
    if ((MediaIndexEntry_Read(MediaIndex_Entry(index, n)).flags & kIndexEntryKey) != 0) return n;
  }
  return 0;
}

uint32_t EntryCount(const uint8_t* index) { return MediaIndexHeader_Read(index).entryCount; }

// Switches the looping of a source that loops by itself, and keeps whether it loops now: one that
// refused the switch does not, and its end is the engine's to loop.
void SwitchSourceLoop(QVAEngine* engine, ComponentInstance* source, uint32_t on) {
  const QVAStatus switched =
      comp::SetParam(source, QVA_PARAM_LOOP, reinterpret_cast<void*>(static_cast<uintptr_t>(on)), 4);
  engine->sourceLoops = on != 0 && switched == QVA_SUCCESS ? 1 : 0;
}

QVAStatus SendBufferFlags(ComponentInstance* component, uint32_t flags) {
  PinBufferConfig config{};
  config.flags = flags;
  config.pinIndex = 0;
  return comp::SetParam(component, QVA_PARAM_BUFFERS, &config, sizeof config);
}

// Step 9 of the start: play the source from the index.
QVAStatus PlayFromIndex(QVAEngine* engine, uint32_t speed, uint64_t position) {
  EngineTrace(engine, kTraceCommands, "_startcomps() Trick Play: Use Index (Speed=0x%X)\n", speed);
  uint8_t* index = nullptr;
  bool built = false;
  QVAStatus refused = QVA_SUCCESS;
  {
    // The index is built and its range written while no other thread builds or copies it, so an
    // application's copy holds the range whole (before or after this start).
    const std::unique_lock<std::mutex> hold = HoldIndex(engine);
    // The source plays from this block even if the application replaces the index meanwhile.
    index = engine->index.load();
    if (index == nullptr) {
      const IndexBuildScope build(engine);
      // The build ends the source; when it succeeds the source plays again from the index, so
      // that end is no end of the stream (with the decoders stopped for the change of direction
      // it may be the end of the last stream running).
      HoldSourceEnds(engine);
      built = true;
      comp::End(engine->source);
      BuildIndexLocked(engine, engine->source, engine->current.indexOptions | kIndexAskReader | kIndexTellReader,
                       &index);
      if (index != nullptr) NewIndex(engine, index);
    }
    // An index of fewer than two entries (the end entry counts as one) has no range to play,
    // whether built here, at the connect or given by the application (with none, the range's
    // last entry would wrap round to 4294967295).
    if (index == nullptr || EntryCount(index) < 2) {
      refused = QVA_ERR_SPEED;
    } else {
      engine->current.indexOptions &= ~kIndexRebuild;
      const uint32_t first = PlayStartEntry(index, position);
      const uint32_t last = EntryCount(index) - 1;
      WritePlayRange(index, first, SpeedIsReverse(speed) ? 0 : last);
    }
  }
  // Out of the index lock: a counted end tells the application, whose callback may ask for the
  // index. A refused speed leaves the source ended, and its end counts as before.
  if (built) ReleaseSourceEnds(engine, refused != QVA_SUCCESS);
  if (refused != QVA_SUCCESS) return refused;
  comp::Start(engine->source);
  if (engine->source == nullptr || engine->source->methods.QVAComp_SendCommand == nullptr) return QVA_ERR_UNSUPPORTED;
  return engine->source->methods.QVAComp_SendCommand(engine->source, CMD_PLAY_INDEX, speed,
                                                     reinterpret_cast<uintptr_t>(index), 0, 0, 0);
}

}  // namespace

QVAStatus StartComponents(QVAEngine* engine, uint32_t speed, uint32_t prerollPause, uint64_t position) {
  EngineSettings& settings = SettingsInForce(engine);
  const bool normal = SpeedIsNormal(speed);
  QVAStatus result = QVA_SUCCESS;
  // 1. The encoders.
  comp::Start(engine->audioEncoder);
  comp::Start(engine->videoEncoder);
  // 2. Audio at a normal speed.
  if (HasAudioStreams(engine) && normal) {
    StartAudioRenderer(engine);
    comp::Start(engine->audioDecoder);
  }
  // 3. Video, or no trick modes for audio alone.
  if (HasVideoStreams(engine) && engine->videoRenderer != nullptr) {
    StartVideoRenderer(engine);
  } else if (HasAudioStreams(engine) && engine->audioRenderer != nullptr &&
             (SpeedIsReverse(speed) || SpeedTrickRate(speed) != kSpeedNormal)) {
    result = QVA_ERR_SPEED;
  }
  // 4. The decoders, demultiplexer and source, once.
  if (engine->componentsStarted.load() == 0 && result == QVA_SUCCESS) {
    if (HasVideoStreams(engine)) {
      comp::Start(engine->videoDecoder);
      engine->enabledStreams.fetch_or(ENGINESTREAM_VIDEO);
    }
    if (engine->demux != engine->source) comp::Start(engine->demux);
    // Marked before the source can report anything of its first run.
    SetSourceRunDue(engine, engine->source != nullptr);
    comp::Start(engine->source);
    engine->componentsStarted = 1;
  } else {
    EngineTrace(engine, kTraceCommands, "_startcomps() already started\n");
  }
  // 5. A source that loops by itself.
  const uint32_t loopOptions = LoopOptions(settings);
  if (engine->source != nullptr && (loopOptions & LOOPOPT_LOOPSOURCE) != 0) {
    SwitchSourceLoop(engine, engine->source, (loopOptions & LOOPOPT_ON) != 0 ? 1 : 0);
  }
  // 6. One buffer at a time in the trick modes.
  if ((settings.trickOptions & TRICKOPT_LOWBUF) != 0 && engine->videoDecoder != nullptr) {
    SendBufferFlags(engine->videoDecoder, normal ? QVA_PINBUF_NO_FILL_LIMIT : QVA_PINBUF_FILL_LIMIT_ONE);
  }
  // 7. Play downstream first.
  if (HasAudioStreams(engine) && normal) CompCommand(engine->audioDecoder, CMD_PLAY, speed);
  if (HasVideoStreams(engine)) {
    CompCommand(engine->videoDecoder, CMD_PLAY, speed == kSpeedFastest ? kSpeedNormal : speed);
  }
  if (engine->demux != engine->source) CompCommand(engine->demux, CMD_PLAY, speed);
  // 8. The source, its index cleared.
  CompCommand(engine->source, CMD_PLAY_INDEX, kSpeedNormal);
  const QVAStatus sourcePlay = CompCommand(engine->source, CMD_PLAY, speed);
  if (sourcePlay != QVA_SUCCESS) {
    // 9. The source refused the speed.
    if (!SpeedIsReverse(speed) && (settings.trickIndexRate == 0 || SpeedTrickRate(speed) < settings.trickIndexRate ||
                                   engine->index == nullptr)) {
      if (!normal) {
        result = CompCommand(engine->source, CMD_PLAY, kSpeedNormal);
      } else if (result == QVA_SUCCESS) {
        result = sourcePlay;
      }
    } else {
      result = PlayFromIndex(engine, speed, position);
    }
  }
  // 10. Preroll.
  if (prerollPause != 0 && result == QVA_SUCCESS) {
    if (HasVideoStreams(engine)) {
      CompCommand(engine->videoRenderer, engine->current.prerollCommand, 0, 0, 0, engine->current.prerollTimeout);
    }
    if (normal && HasAudioStreams(engine) && engine->audioDecoder != nullptr) {
      CompCommand(engine->audioRenderer, engine->current.prerollCommand, 0, 0, 0, engine->current.prerollTimeout);
    }
  }
  return result;
}

QVAStatus StopComponents(QVAEngine* engine, uint32_t mask) {
  if (engine->componentsStarted.load() == 0) {
    EngineTrace(engine, kTraceCommands, "_stopcomps() not started\n");
    return QVA_SUCCESS;
  }
  const uint32_t componentTimeout = engine->current.componentTimeout;
  const bool audio = HasAudioStreams(engine);
  const bool video = HasVideoStreams(engine);
  if (video) CompCommand(engine->videoDecoder, CMD_PAUSE);
  if (audio) CompCommand(engine->audioDecoder, CMD_PAUSE);
  comp::End(engine->audioEncoder);
  comp::End(engine->videoEncoder);
  comp::SetParam(engine->source, QVA_PARAM_LOOP, nullptr, 4);
  engine->sourceLoops = 0;
  SetSyncEnable(engine, engine->graphState.load(), 0);
  if (audio) {
    CompCommand(engine->audioRenderer, CMD_STOP, 0, 0, 0, componentTimeout);
    CompCommand(engine->audioDecoder, CMD_STOP, 0, 0, 0, componentTimeout);
  }
  if (video) {
    CompCommand(engine->videoRenderer, CMD_STOP, 0, 0, 0, componentTimeout);
    CompCommand(engine->videoDecoder, CMD_STOP, 0, 0, 0, componentTimeout);
  }
  CompCommand(engine->source, CMD_PAUSE);
  CompCommand(engine->demux, CMD_STOP);
  comp::End(engine->videoDecoder);
  if ((mask & kAudioRendererBits) == kAudioRendererBits) EndAudioRenderer(engine);
  comp::End(engine->audioDecoder);
  if ((mask & kVideoRendererBits) == kVideoRendererBits) EndVideoRenderer(engine);
  if (engine->demux != engine->source) comp::End(engine->demux);
  if ((mask & kStopEndsSource) != 0 && engine->source != nullptr) {
    comp::End(engine->source);
  } else {
    CompCommand(engine->source, CMD_PLAY_INDEX, kSpeedNormal);
  }
  engine->componentsStarted = 0;
  SetSourceRunDue(engine, false);
  return QVA_SUCCESS;
}

QVAStatus EmptyComponents(QVAEngine* engine, uint32_t preCommand, uint32_t postCommand) {
  const uint32_t componentTimeout = engine->current.componentTimeout;
  const bool audio = HasAudioStreams(engine);
  const bool video = HasVideoStreams(engine);
  // 1-2. Release paused renderers and send the pre-command down the chains.
  const uint32_t videoState = CompStateOf(engine->videoRenderer);
  const uint32_t audioState = CompStateOf(engine->audioRenderer);
  if (preCommand != 0) {
    if ((videoState & (QVA_STATE_PAUSING | QVA_STATE_PAUSED)) != 0) CompCommand(engine->videoRenderer, CMD_PLAY);
    if ((audioState & (QVA_STATE_PAUSING | QVA_STATE_PAUSED)) != 0) CompCommand(engine->audioRenderer, CMD_PLAY);
    if (preCommand == CMD_STOP) CompCommand(engine->source, CMD_PAUSE);
    if (video) {
      CompCommand(engine->videoDecoder, preCommand, 0, 0, 0, componentTimeout);
      CompCommand(engine->videoRenderer, preCommand, 0, 0, 0, componentTimeout);
    }
    if (audio) {
      CompCommand(engine->audioDecoder, preCommand, 0, 0, 0, componentTimeout);
      CompCommand(engine->audioRenderer, preCommand, 0, 0, 0, componentTimeout);
    }
    CompCommand(engine->demux, preCommand, 0, 0, 0, componentTimeout);
    if (preCommand == CMD_STOP) CompCommand(engine->source, CMD_PAUSE, 0, 0, 0, componentTimeout);
  }
  // 3. No synchronisation while empty.
  SetSyncEnable(engine, engine->graphState.load(), 0);
  // 4. Empty every queue.
  if (audio) {
    CompCommand(engine->audioRenderer, CMD_EMPTY);
    CompCommand(engine->audioDecoder, CMD_EMPTY);
  }
  if (video) {
    CompCommand(engine->videoRenderer, CMD_EMPTY);
    CompCommand(engine->videoDecoder, CMD_EMPTY);
  }
  CompCommand(engine->demux, CMD_EMPTY);
  // 5. The post-command.
  if (postCommand != 0) {
    CompCommand(engine->demux, postCommand);
    if (StreamEnabled(engine, ENGINESTREAM_VIDEO)) {
      CompCommand(engine->videoDecoder, postCommand);
      CompCommand(engine->videoRenderer, postCommand);
    }
    if (StreamEnabled(engine, ENGINESTREAM_AUDIO)) {
      CompCommand(engine->audioDecoder, postCommand);
      CompCommand(engine->audioRenderer, postCommand);
    }
  }
  return QVA_SUCCESS;
}

QVAStatus LoadIndex(QVAEngine* engine, uint32_t noBuild) {
  // One build at a time: an application thread may be building the index for its query.
  const std::unique_lock<std::mutex> hold = HoldIndex(engine);
  if (engine->index != nullptr) return QVA_SUCCESS;
  const IndexBuildScope build(engine);
  EngineSettings& settings = SettingsInForce(engine);
  uint32_t options = settings.indexOptions;
  if (noBuild != 0) options &= ~(kIndexBuild | kIndexRebuild);
  options |= kIndexAskReader | kIndexTellReader;
  uint8_t* built = nullptr;
  QVAStatus result = BuildIndexLocked(engine, engine->source, options, &built);
  if (built == nullptr) return result;
  NewIndex(engine, built);
  const MediaIndexHeader header = MediaIndexHeader_Read(built);
  if ((header.flags & 0x800) != 0 && (header.flags & 0x1000) == 0) {
    // The times are written into a copy and the record takes them whole: other threads read it.
    StreamMediaType stream = StreamRecord(engine);
    if ((stream.StreamFlags & 0x1000) == 0 && header.startTime != 0) stream.Start = header.startTime;
    if ((stream.StreamFlags & 0x2000) == 0 && header.endTime != 0) stream.End = header.endTime;
    if (header.duration != 0) {
      stream.LenInTime = header.duration;
      stream.StreamFlags &= ~0x800000u;
    }
    PutStreamRecord(engine, stream);
    result = comp::SetFormat(engine->source, 0, 0, &stream);
  }
  if (header.entryCount < 2) {
    EngineTrace(engine, kTraceCommands, "_loadindex() NoReverse: uiTotalIndexes=%d\n",
                static_cast<int>(header.entryCount));
    settings.canReverse = 0;
  }
  return result;
}

QVAStatus SetLoop(QVAEngine* engine, ComponentInstance* source, uint32_t on) {
  EngineSettings& settings = SettingsInForce(engine);
  SettingWord& loopOptions = settings.loopOptions;
  if (on != 0) {
    loopOptions.fetch_or(LOOPOPT_ON);
  } else {
    loopOptions.fetch_and(~LOOPOPT_ON);
  }
  if (source != nullptr && (loopOptions.load() & LOOPOPT_LOOPSOURCE) != 0) SwitchSourceLoop(engine, source, on);
  return QVA_SUCCESS;
}
