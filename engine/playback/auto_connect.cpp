// Automatic connection: the stream identified by the prescan picks a built-in solution, whose
// graph text is then connected; and the connected graph written back as a graph text.
#include "engine/playback/auto_connect.h"

#include <string>

#include "engine/catalogue/component_calls.h"
#include "engine/playback/engine_record.h"
#include "engine/playback/graph_language.h"
#include "engine/playback/solutions.h"
#include "engine/prescan/container_prescan.h"
#include "engine/text/engine_strings.h"

namespace {

constexpr uint32_t kMTypeAudio = 0x20000;
constexpr uint32_t kMTypeVideo = 0x40000;
constexpr uint32_t kNoSubtype = 0x80000000u;

// An AVI file's audio suffix by subtype ("" for one without a solution of its own).
const char* AviAudioSuffix(uint32_t a, bool mulaw) {
  switch (a) {
    case 0x13: return "_mp3";
    case 0x10: return "_mpa";
    case 0x401: return "_aac";
    case 0x200: return "_ac3";
    case 0x400: return "_pcm";
    case 0x800000: return mulaw ? "_mulaw" : "";
    default: return "";
  }
}

SolutionPick Name(const char* name) { return {name, QVA_SUCCESS}; }
SolutionPick Status(QVAStatus status) { return {"", status}; }

// An automatic connect that ends before its graph is connected takes down the reader it loaded
// to identify the stream: nothing else would release it (no graph holds it), and it keeps its
// file open.
QVAStatus FailWithoutReader(QVAEngine* engine, QVAStatus status) {
  const RoleChange change(engine);
  UnloadReader(engine);
  ForgetStreamRecords(engine);  // nor what its identification learnt
  return status;
}

SolutionPick PickAvi(const SolutionInputs& in) {
  const uint32_t v = in.videoSubtype;
  const uint32_t a = in.audioSubtype;
  const char* base = nullptr;
  if (in.hasVideo) {
    switch (v) {
      case 5: base = "avimpv4"; break;
      case 0x100000: base = "divx"; break;
      case 0x43: base = "aviwmv"; break;
      case 1: base = "avimpv"; break;
      default: break;
    }
  }
  if (base == nullptr) {
    // No video, or one without a solution: the audio alone.
    if (!in.hasAudio) return Status(QVA_ERR_FORMAT);
    switch (a) {
      case 0x13: return Name("avi_mp3");
      case 0x10: return Name("avi_mpa");
      case 0x401: return Name("avi_aac");
      case 0x200: return Name("avi_ac3");
      case 0x400: return Name("avi_pcm");
      default: return Name("");
    }
  }
  std::string name = base;
  if (in.hasAudio) name += AviAudioSuffix(a, name == "avimpv4");
  return {name, QVA_SUCCESS};
}

}  // namespace

SolutionPick PickSolution(const SolutionInputs& in) {
  const uint32_t s = in.streamSubtype;
  const uint32_t v = in.videoSubtype;
  const uint32_t a = in.audioSubtype;
  switch (in.streamMType) {
    case 0x20000:
      if (!in.hasAudio) return Status(QVA_ERR_UNSUPPORTED);
      switch (s) {
        case 0x10: case 0x11: case 0x12: return Name("mpa");
        case 0x13: return Name("mp3");
        case 0x100: case 0x101: return Name("wmta");
        case 0x200: return Name("ac3");
        case 0x401: return Name("aac");
        case 0x402: return Name("ogg");
        default: return Status(QVA_ERR_FORMAT);
      }
    case 0x20001:
      return Name("pcm");
    case 0x40000:
      if (!in.hasVideo) return Status(QVA_ERR_FORMAT);
      if (s == 1 || s == 2) return Name("mpv");
      if (s == 5) return Name("mpv4");
      if (s == 7) return Name("h264");
      return Status(QVA_ERR_FORMAT);
    case 0x80003:
    case 0x80005:
      if (in.hasAudio) {
        if ((a & 0x13) == 0x13) return Name("mpegps_mpa3");
        if ((a & 0x10) != 0) return Name("mpegps_mpa");
        if ((a & 0x200) != 0) return Name("mpegps_ac3");
        if ((a & 0x400) != 0) return Name("mpegps_pcm");
      }
      return Name("mpegpsv");
    case 0x80009:
      if (!in.hasVideo) return Name("");
      if (v == 2) {
        if (in.hasAudio && (a & 0x10) != 0) return Name("mpegts_mpa");
        if (in.hasAudio && (a & 0x200) != 0) return Name("mpegts_ac3");
        return Name("mpegts");
      }
      if (v == 7) {
        if (in.hasAudio && (a & 0x10) != 0) return Name("mts_mpa");
        if (in.hasAudio && (a & 0x200) != 0) return Name("mts_ac3");
        if (in.hasAudio && (a & 0x401) != 0) return Name("mts_aac");
        return Name("mts");
      }
      return Name("");
    case 0x80010:
    case 0x80030: {
      const bool audio = in.hasAudio && a == 0x100;
      const bool video = in.hasVideo && v == 0x43;
      if (audio && video) return Name("wmt");
      if (video) return Name("wmtv");
      if (audio) return Name("wmta");
      return Status(QVA_ERR_FORMAT);
    }
    case 0x80040:
      return PickAvi(in);
    case 0x81000:
      if (in.hasVideo && v == 5) {
        if (in.hasAudio && in.audioMType == kMTypeAudio && a == 0x10) return Name("mp4_mpa");
        if (in.hasAudio && in.audioMType == kMTypeAudio && a == 0x401) return Name("mp4_aac");
        return Name("mp4");
      }
      if (in.hasVideo && v == 7) {
        if (in.hasAudio && in.audioMType == kMTypeAudio && a == 0x10) return Name("h264_mpa");
        if (in.hasAudio && in.audioMType == kMTypeAudio && a == 0x401) return Name("h264_aac");
        return Name("avc");
      }
      if (in.hasAudio && a == 0x10) return Name("mp4a_mpa");
      if (in.hasAudio && a == 0x401) return Name("mp4a_aac");
      return Name("");
    case 0x82000:
      if (in.hasVideo && v == 7) {
        if (in.hasAudio && in.audioMType == kMTypeAudio && a == 0x401) return Name("avc_aac");
        return Name("avc");
      }
      return Name("");
    default:
      return Status(QVA_ERR_UNSUPPORTED);
  }
}

namespace {

QVAStatus AutoConnectClaimed(QVAHandle handle, QVAEngine* engine, const char* solution, const char* url,
                             uint32_t urlType) {
  // 1. A connected graph goes first; a named solution needs no identification.
  if (GraphMayBeConnected(engine)) QVAengine_Disconnect(handle, 0);
  std::string name = solution != nullptr ? solution : "";
  if (name.empty()) {
    // The reader and the stream's records change: calls from other threads see no graph.
    const RoleChange change(engine);
    // 2-3. Identify the stream through the file reader.
    const QVAStatus loaded = LoadReader(handle, "freader", url, urlType);
    if (loaded != QVA_SUCCESS) return FailWithoutReader(engine, loaded);
    engine->stream = StreamMediaType{};
    engine->stream.size = sizeof(StreamMediaType);
    engine->audio = AudioMediaType{};
    engine->audio.size = sizeof(AudioMediaType);
    engine->video = VideoMediaType{};
    engine->video.size = sizeof(VideoMediaType);
    const QVAStatus scanned = QVAengine_Prescan(engine->reader, &engine->stream, &engine->audio, &engine->video);
    if (scanned != QVA_SUCCESS) return FailWithoutReader(engine, scanned);
    // 4. Which streams are present, and wanted.
    const EngineSettings& settings = SettingsInForce(engine);
    bool hasVideo = engine->video.MType == kMTypeVideo && engine->video.subtype != 0 &&
                    engine->video.subtype != kNoSubtype;
    bool hasAudio = engine->audio.MType == kMTypeAudio && engine->audio.subtype != 0 &&
                    engine->audio.subtype != kNoSubtype;
    if (hasVideo && settings.videoEnable == 0) {
      EngineTrace(engine, kTraceCalls, "QVAengine_AutoConnect() ignoring video: not enabled\n");
      hasVideo = false;
    }
    if (hasAudio && settings.audioEnable == 0) {
      EngineTrace(engine, kTraceCalls, "QVAengine_AutoConnect() ignoring audio: not enabled\n");
      hasAudio = false;
    }
    // 5. Back to the start of the stream, opened again.
    CompCommand(engine->reader, CMD_SEEK, 0, 0);
    comp::OpenURL(engine->reader, url, urlType, &engine->stream);
    EngineTrace(engine, kTraceCalls, "QVAengine_AutoConnect() selecting type: %x\n", engine->stream.MType);
    const uint64_t pixels = static_cast<uint64_t>(engine->video.width) * engine->video.height;
    if (hasVideo && settings.maxVideoPixels != 0 && pixels > settings.maxVideoPixels) {
      EngineTrace(engine, kTraceCalls, "QVAengine_AutoConnect() Video pixels too large: (W=%d x H=%d) > %d\n",
                  static_cast<int>(engine->video.width), static_cast<int>(engine->video.height),
                  static_cast<int>(settings.maxVideoPixels));
      hasVideo = false;
    }
    // 6. The pick.
    const SolutionInputs inputs{engine->stream.MType, engine->stream.subtype, engine->video.subtype,
                                engine->audio.MType,  engine->audio.subtype,  hasVideo,
                                hasAudio};
    const SolutionPick pick = PickSolution(inputs);
    if (pick.status != QVA_SUCCESS) return FailWithoutReader(engine, pick.status);
    name = pick.name;
  }
  // 7. The solution's graph.
  EngineTrace(engine, kTraceCalls, "QVAengine_AutoConnect() Solution: %s\n", name.c_str());
  if (name.empty()) {
    EngineTrace(engine, kTraceError, "QVAengine_AutoConnect() could not find solution\n");
    return FailWithoutReader(engine, QVA_ERR_UNKNOWNFORMAT);
  }
  const SolutionEntry* entry = FindSolution(name.c_str());
  if (entry == nullptr) {
    EngineTrace(engine, kTraceError, "QVAengine_AutoConnect() Solution not defined: %s\n", name.c_str());
    return FailWithoutReader(engine, QVA_ERR_FORMAT);
  }
  {
    const RoleChange change(engine);
    StrCopyN(engine->solution, entry->name, sizeof entry->name);
  }
  const std::string text = entry->graphText;  // the table may change while the graph connects
  return ConnectGraphText(handle, text.c_str(), url, urlType, true);
}

}  // namespace

QVAStatus QVAengine_AutoConnect(QVAHandle handle, const char* solution, uint32_t, const char* url, uint32_t urlType) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  // A hook of a running command cannot connect (see ConnectStatements): refused before the
  // graph or the reader is touched.
  if (OnStateMachineThread(engine)) {
    EngineTrace(engine, kTraceError, "QVAengine_AutoConnect() Connect busy: called by a hook of a running command\n");
    return QVA_ERR_BUSY;
  }
  // Nor can a component's callback replace a connected graph (see ConnectStatements): the
  // disconnect would only be queued, and the identification would reopen the reader of the graph
  // it takes down.
  if (InComponentCallback(engine) && GraphMayBeConnected(engine)) {
    EngineTrace(engine, kTraceError, "QVAengine_AutoConnect() Connect busy: called by a component's callback\n");
    return QVA_ERR_BUSY;
  }
  // Neither can one while another connect is in progress (such as an "open" in the post-connect
  // hook of the connect that is finishing): refused before it takes that connect's graph down,
  // as the connect itself would refuse it after. The connect is claimed from here, through the
  // identification of the stream to the graph's connect: a connect on another thread meanwhile
  // would open its own file on the reader being identified or connected, or take it away.
  const ConnectClaim claim(engine);
  if (!claim.held()) {
    EngineTrace(engine, kTraceError, "QVAengine_AutoConnect() Connect busy\n");
    return QVA_ERR_BUSY;
  }
  return AutoConnectClaimed(handle, engine, solution, url, urlType);
}

namespace {

std::string ShortName(ComponentInstance* component) {
  return std::string(component->shortName, strnlen(component->shortName, sizeof component->shortName));
}

// "up.pin->down.pin;", or "up.pin;" without a downstream component.
void WriteConnection(std::string* text, ComponentInstance* up, uint32_t upPin, ComponentInstance* down,
                     uint32_t downPin) {
  *text += ShortName(up) + "." + std::to_string(upPin);
  if (down != nullptr) *text += "->" + ShortName(down) + "." + std::to_string(downPin);
  *text += ";";
}

}  // namespace

QVAStatus QVAengine_QueryGraph(QVAHandle handle, char* out, uint32_t stringType) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (out == nullptr) return QVA_ERR_BADARG;
  // A graph that changes meanwhile is no graph yet (or no more).
  const RoleUse use(engine);
  if (!use.held() || engine->graph == nullptr) return QVA_ERR_NOTOPEN;
  if (stringType > 1) return QVA_ERR_STRINGTYPE;
  const EngineRoles& roles = use.roles();
  std::string text;
  bool wrote = false;
  // 1. The reader, and what it feeds: the demultiplexer, else the decoder (so that the text
  //    connects the same graph again).
  if (roles.reader != nullptr && roles.reader != roles.demux) {
    text += ShortName(roles.reader) + ".SetStream();";
    wrote = true;
    ComponentInstance* fed = roles.demux;
    if (fed == nullptr) fed = roles.videoDecoder != nullptr ? roles.videoDecoder : roles.audioDecoder;
    if (fed != nullptr) WriteConnection(&text, roles.reader, 0, fed, 0);
  }
  // 2. The demultiplexer's outputs.
  if (roles.demux != nullptr) {
    if (!wrote && roles.reader != nullptr) text += ShortName(roles.reader) + ".SetStream();";
    if (roles.videoDecoder != nullptr) WriteConnection(&text, roles.demux, 0, roles.videoDecoder, 0);
    if (roles.audioDecoder != nullptr) WriteConnection(&text, roles.demux, 1, roles.audioDecoder, 0);
  }
  // 3-4. The decoders' outputs.
  if (roles.videoDecoder != nullptr) {
    ComponentInstance* down = roles.videoEncoder != nullptr ? roles.videoEncoder : roles.videoRenderer;
    WriteConnection(&text, roles.videoDecoder, 0, down, 0);
  }
  if (roles.audioDecoder != nullptr) {
    ComponentInstance* down = roles.audioEncoder != nullptr ? roles.audioEncoder : roles.audioRenderer;
    WriteConnection(&text, roles.audioDecoder, 0, down, 0);
  }
  StrCopyN(out, text.c_str(), kQueryGraphSize - 1);
  return QVA_SUCCESS;
}
