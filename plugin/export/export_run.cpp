#include "plugin/export/export_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "media/coded_frame_size.h"
#include "media/frame_rate_table.h"
#include "media/media_codes.h"
#include "platform/debug_output.h"
#include "platform/host_sdk/identifiers.h"
#include "platform/host_sdk/suites.h"
#include "platform/host_sdk/utf16_text.h"
#include "platform/message_box.h"
#include "plugin/export/enc_session.h"
#include "plugin/export/enc_session_targets.h"
#include "plugin/export/export_settings_load.h"
#include "plugin/params/file_name_from_utf16.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/param_access.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

constexpr float kProgressStep = 0.005f;
// A report goes out at least every this many frames too: the host answers a cancel or a
// suspend only to a report, and in a long sequence the steps of 0.005 lie far apart (one of
// 2000000000 frames reported first after 10 million, so Ctrl-C took hours to stop it).
constexpr int kMostFramesBetweenReports = 300;
constexpr uint32_t kAudioPumpMs = 250;
constexpr uint32_t kReservePerPixel = 120;

// The host services of one export, acquired at its start and released at its end, also when
// the export stops by an exception (memory refused part way): the entry's guard answers the
// host, and the suites and renderers must not stay acquired behind it.
struct ExportSuites {
  const BasicSuite* basic = nullptr;
  const SequenceRenderSuite* render = nullptr;
  const ExportProgressSuite* progress = nullptr;
  const ErrorSuite* error = nullptr;
  const SequenceAudioSuite* audio = nullptr;
  // The instance whose renderers are released with the suites, once the export has one.
  ExporterInstance* instance = nullptr;
  uint32_t exporterId = 0;

  ExportSuites() = default;
  ExportSuites(const ExportSuites&) = delete;
  ExportSuites& operator=(const ExportSuites&) = delete;
  ~ExportSuites() { ReleaseAll(); }

  // The renderers first, each before its suite. Idempotent.
  void ReleaseAll() {
    if (instance != nullptr && audio != nullptr && instance->audioRendererId != 0) {
      audio->ReleaseAudioRenderer(exporterId, instance->audioRendererId);
      instance->audioRendererId = 0;
    }
    Release(kSequenceAudioSuite, audio);
    if (instance != nullptr && render != nullptr && instance->videoRendererId != 0) {
      render->ReleaseVideoRenderer(exporterId, instance->videoRendererId);
      instance->videoRendererId = 0;
    }
    Release(kSequenceRenderSuite, render);
    Release(kErrorSuite, error);
    Release(kExportProgressSuite, progress);
  }

  template <typename Suite>
  bool Acquire(const SuiteName& name, const Suite*& out) {
    const void* suite = nullptr;
    if (basic->AcquireSuite(name.name, name.version, &suite) != 0 || suite == nullptr) return false;
    out = static_cast<const Suite*>(suite);
    return true;
  }
  template <typename Suite>
  void Release(const SuiteName& name, const Suite*& suite) {
    if (suite != nullptr) basic->ReleaseSuite(name.name, name.version);
    suite = nullptr;
  }
};

// Progress reports of one export: steps of at least 0.005 of the bar are reported, and at
// least every 300th frame; a suspended host is waited for; any other non-zero answer stops the
// export.
struct ProgressReporter {
  const ExportProgressSuite* suite;
  uint32_t exporterId;
  float last = 0.0f;
  float saved = 0.0f;
  int32_t stopAnswer = 0;

  int unreported = 0;  // calls of Report since the last report

  bool Report(float p) {
    if (suite == nullptr) return true;
    if (p - last < kProgressStep && ++unreported < kMostFramesBetweenReports) return true;
    return Send(p);
  }
  bool Send(float p) {
    if (suite == nullptr) return true;
    unreported = 0;
    int32_t answer = suite->UpdateProgress(exporterId, p);
    if (answer == kProgressSuspended) answer = suite->WaitForResume(exporterId);
    if (answer != 0) {
      stopAnswer = answer;
      return false;
    }
    last = saved = p;
    return true;
  }
};

float Fraction(int64_t t, int64_t start, int64_t duration) {
  return duration > 0
             ? static_cast<float>(static_cast<double>(t - start) / static_cast<double>(duration))
             : 1.0f;
}

// One export runs at a time in a process: the pass record and the export state are the
// process's. Held from the export selector's start to its end.
std::atomic<bool> g_exportRunning{false};

// The claimed export works on its own copy of the export state: a parameter selector the host
// calls meanwhile (another exporter's settings) keeps to the process's.
struct RunningExport {
  const bool claimed = !g_exportRunning.exchange(true);
  RunningExport() {
    if (claimed) BeginRunningExportState();
  }
  ~RunningExport() {
    if (!claimed) return;
    EndRunningExportState();
    g_exportRunning = false;
  }
};

std::string OutputPath(const ExporterInstance& instance, FileObject file) {
  if (instance.fileSuite == nullptr) return std::string();
  char16_t path[kTextChars] = {};
  int32_t length = 0;
  if (instance.fileSuite->GetPlatformPath(file, &length, path) != 0) return std::string();
  return FileNameFromUtf16(path, kTextChars);
}

// One pass: its start, the frame loop or the audio loop, its finish and its end.
struct PassRun {
  StandardParameters* standard;
  ExportRecord* record;
  ExportSuites& suites;
  ProgressReporter& progress;
  int64_t ticksPerSecond;
  int64_t ticksPerFrame;
  float videoShare;
  float audioShare;

  int32_t Run(bool& stopped) {
    ExporterInstance& instance = *InstanceOf(record->privateData);
    int64_t start = record->startTime, end = record->endTime, duration = end - start;
    int32_t started = EncSession_Start(record, standard, suites.render);
    if (instance.fileSuite != nullptr) instance.fileSuite->Open(record->fileObject);
    const SequenceAudioSuite* audio = record->exportAudio ? suites.audio : nullptr;
    // The record's end time is the sequence's last tick: its audio runs to the tick after it. Up
    // to the last tick, cut to whole milliseconds, the sequence's last millisecond was never asked.
    // The quarter-second pumps stop at whole milliseconds; the last one runs to that tick.
    int64_t endMs = TicksToMilliseconds(end + 1, ticksPerSecond);
    const int64_t endTicks = end + 1;
    if (started == 0 && record->exportVideo) {
      int64_t audioMark = 0;
      // The next frame's time is formed only when it lies within the sequence: a frame duration
      // near the largest tick count (a preset's) would otherwise wrap round past the end.
      for (int64_t t = start; t <= end; t += ticksPerFrame) {
        const bool final = ticksPerFrame > end - t;
        int64_t ms = TicksToMilliseconds(t, ticksPerSecond);
        int32_t f = EncSession_RequestFrame(standard, suites.render, t, record, final);
        if (f == kFrameRequestCancel || f == kFrameRequestError) break;
        if (!progress.Report(Fraction(t, start, duration) * videoShare)) break;
        if (audio != nullptr && (audioMark == 0 || ms - audioMark >= kAudioPumpMs)) {
          // A quarter second ahead, but never past the sequence: audio beyond its end would
          // make the container's audio outlast its video.
          EncSession_PumpAudio(standard, suites.render, audio,
                               std::min<int64_t>(ms + kAudioPumpMs, endMs),
                               record);
          audioMark = audioMark == 0 ? 1 : ms;
        }
        if (final) break;
      }
      // A stopped export is discarded: the audio it did not reach is not asked for (that of a
      // long sequence took as long to pump as to code, and kept a cancel waiting for it).
      EncSession_Finish(standard, suites.render, progress.stopAnswer == 0 ? audio : nullptr, endMs, record, endTicks);
      if (progress.stopAnswer == 0) progress.Send(progress.saved);
    } else if (started == 0 && record->exportAudio) {
      float base = progress.saved;
      for (int64_t t = start; t <= end; t += ticksPerFrame) {
        int32_t r =
            EncSession_PumpAudio(standard, suites.render, audio, TicksToMilliseconds(t, ticksPerSecond), record);
        if (r == kFrameRequestCancel || r == kFrameRequestError) break;
        if (!progress.Report(Fraction(t, start, duration) * audioShare + base)) break;
        if (ticksPerFrame > end - t) break;
      }
      EncSession_Finish(standard, suites.render, progress.stopAnswer == 0 ? audio : nullptr, endMs, record, endTicks);
      if (progress.stopAnswer == 0) progress.Send(progress.last);
    } else {
      EncSession_Finish(standard, suites.render, audio, endMs, record, endTicks);
    }
    EncSession_End(standard, record);
    // A host may learn only at the close that a write it held back was lost: the pass fails.
    bool closeFailed = false;
    if (instance.fileSuite != nullptr) {
      if (const int32_t closed = instance.fileSuite->Close(record->fileObject); closed != 0) {
        platform::DebugOutput("ORX Encoder: the host could not close the output file (answer " +
                              std::to_string(closed) + "); what it still held may be lost\n");
        closeFailed = true;
      }
    }
    stopped = progress.stopAnswer != 0;
    if (started != 0) return started;
    return EncSession_PassFailed() || closeFailed ? kResultExportFailed : 0;
  }
};

// True when the export's audio is PCM at a rate other than 48 kHz going into a container: an
// elementary export writes its PCM as it is, every container goes through the multiplexer.
bool PcmRateTheMultiplexerRefuses(const ExportRecord& record, const ExporterInstance& instance) {
  if (record.exportAudio == 0 || ChoiceOf<AudioCodecChoice>(instance.audioCodec) != AudioCodecChoice::kPcm) {
    return false;
  }
  const ContainerChoice container = GlobalExportState().containerChoice;
  const bool multiplexed = container != ContainerChoice::kElementary && container != ContainerChoice::kEncoreCompatible;
  return multiplexed && instance.audioSampleRate != 48000.0;
}

// True when the export's audio asks for a channel count other than mono or stereo (a preset's
// value, off the parameter's list): the host would be asked for an audio renderer of that many
// channels, and then to fill them through the pass's two channel buffers.
bool ChannelCountNotHeld(const ExportRecord& record, const ExporterInstance& instance) {
  return record.exportAudio != 0 && instance.audioChannelType != 1 && instance.audioChannelType != 2;
}

// True when the export's video codec would state another frame rate than the export's.
bool FrameRateTheVideoCannotState(const ExportRecord& record, const ExporterInstance& instance,
                                  int64_t ticksPerSecond) {
  if (record.exportVideo == 0 ||
      VideoSubtypeForChoice(GlobalExportState().videoCodecChoice) == QVA_MSUBTYPE_H264) {
    return false;
  }
  const uint32_t rate = FramesPer1000Seconds(instance, ticksPerSecond);
  // A rate between the table's (a preset's, off the exporter's list) would be coded at the next
  // one up: 20 frames a second played as 23.976, shorter than the audio beside it.
  return std::none_of(std::begin(kFrameRateTable), std::end(kFrameRateTable),
                      [rate](const FrameRateEntry& entry) { return IsTableRate(rate, entry); });
}

// True when the export's PCM audio would reach no program or transport stream: PCM goes
// straight into their multiplexer and nowhere else. A file of its own (an elementary export's
// side file) wants a file writer component the engine does not hold, and the MP4, QuickTime and
// ASF forms an audio encoder, which does not code PCM, so the engine's set-up of the pass that
// carries the audio always fails (in a two-pass export after the whole video pass had been
// rendered and coded), with a line that named only the engine's status.
bool PcmAudioFindsNoGraph(const ExportRecord& record) {
  const ExportState& state = GlobalExportState();
  if (state.config.transcodeFlags != 0 || record.exportAudio == 0 ||
      AudioSubtypeForChoice(state.audioCodecChoice) != QVA_MSUBTYPE_PCM) {
    return false;
  }
  const uint32_t videoSubtype = VideoSubtypeForChoice(state.videoCodecChoice);
  // A two-pass export carries its audio in a pass without the video.
  const bool videoBeside = record.exportVideo != 0 &&
                           !ExportTakesTwoPasses(record.fileType, state.containerChoice, true, true, videoSubtype);
  const uint32_t target =
      TargetStreamType(state.containerChoice, videoBeside, true, videoSubtype, QVA_MSUBTYPE_PCM).MType;
  return target != QVA_MTYPE_MPEG2_PS && target != QVA_MTYPE_MPEG2_TS;
}

// True when the export's AAC or WMA audio goes into the multiplexer beside a video that does not
// lead it to a container naming that audio. The multiplexer picks its container by the video
// it is given: QuickTime for H.264, MP4 for MPEG-4 Part 2, ASF for WMV9 and VC-1, and a DVD
// program stream for MPEG-2 or for no video (an audio pass of its own); AAC is named only by
// the first two, WMA only by ASF. It refused the audio once the stream opened, after the
// export's pass (after the video pass too, in a two-pass export) had been coded in full.
bool MultiplexerCannotNameTheAudio(const ExportRecord& record) {
  const ExportState& state = GlobalExportState();
  const uint32_t audioSubtype = AudioSubtypeForChoice(state.audioCodecChoice);
  if (state.config.transcodeFlags != 0 || record.exportAudio == 0 || record.exportVideo == 0 ||
      (audioSubtype != QVA_MSUBTYPE_AAC && audioSubtype != QVA_MSUBTYPE_WMA)) {
    return false;
  }
  const uint32_t videoSubtype = VideoSubtypeForChoice(state.videoCodecChoice);
  // A two-pass export carries its audio in a pass without the video.
  const bool videoBeside = !ExportTakesTwoPasses(record.fileType, state.containerChoice, true, true, videoSubtype);
  const uint32_t target =
      TargetStreamType(state.containerChoice, videoBeside, true, videoSubtype, audioSubtype).MType;
  if (target != QVA_MTYPE_MPEG2_PS && target != QVA_MTYPE_MP4 && target != QVA_MTYPE_ASF) return false;
  const uint32_t video = videoBeside ? videoSubtype : 0;
  if (audioSubtype == QVA_MSUBTYPE_AAC) return video != QVA_MSUBTYPE_MPV4 && video != QVA_MSUBTYPE_H264;
  return (video & QVA_MSUBTYPE_WM_FAMILY) == 0;
}

// True when the export's WMA audio would go into a file of its own (an elementary export's side
// file, or an elementary audio-only export): the file writer takes the coded blocks alone, without
// the codec-private record that gives their size, rate and flags, and no decoder reads them.
// Only ASF names WMA.
bool WmaWouldBeWrittenBare(const ExportRecord& record) {
  const ExportState& state = GlobalExportState();
  if (state.config.transcodeFlags != 0 || record.exportAudio == 0 ||
      AudioSubtypeForChoice(state.audioCodecChoice) != QVA_MSUBTYPE_WMA) {
    return false;
  }
  const uint32_t videoSubtype = VideoSubtypeForChoice(state.videoCodecChoice);
  const bool videoBeside = record.exportVideo != 0 &&
                           !ExportTakesTwoPasses(record.fileType, state.containerChoice, true, true, videoSubtype);
  return TargetStreamType(state.containerChoice, videoBeside, true, videoSubtype, QVA_MSUBTYPE_WMA).MType ==
         QVA_MTYPE_AUDIO;
}

// True when the export's video goes through the engine's scaler from a sequence of odd width or
// height: the scaler takes even frame sizes only, as the exporter's own sizes are.
bool ScalerRefusesTheSequence(const ExportRecord& record, const ExporterInstance& instance) {
  const ExportState& state = GlobalExportState();
  const SequenceInfo& sequence = state.sequence;
  if (record.exportVideo == 0 || state.scalingChoice == 0 || sequence.captured == 0) return false;
  const bool scaled = sequence.width != instance.width || sequence.height != instance.height;
  return scaled && ((sequence.width | sequence.height) & 1) != 0;
}

// The line that refuses the export's video frame size, or none when the video encoders code
// it. The sequence's own size reaches the exporter's frame size as its default, past the
// checks on a Width or Height edit: an odd side, or one outside the encoders' range, went to
// the encoders, which refused it only once the pass ran, with a last line that named no cause.
std::string CodedSizeRefusal(const ExportRecord& record, const ExporterInstance& instance) {
  if (record.exportVideo == 0 || VideoEncodersCodeFrameSize(instance.width, instance.height)) return {};
  const std::string refusal = "ORX Encoder: the frame size " + std::to_string(instance.width) + "x" +
                              std::to_string(instance.height) + " cannot be coded: ";
  if (!CodedFrameSideInRange(instance.width) || !CodedFrameSideInRange(instance.height)) {
    return refusal + "the video encoders take widths and heights from " +
           std::to_string(kSmallestCodedFrameSide) + " to " + std::to_string(kLargestCodedFrameSide) +
           " pixels; choose a Width and Height in that range\n";
  }
  return refusal + "the video encoders take even widths and heights only; choose an even Width and Height\n";
}

}  // namespace

bool ExportTakesTwoPasses(uint32_t fileType, ContainerChoice container, bool video, bool audio,
                          uint32_t videoSubtype) {
  if (!video || !audio) return false;
  // The Blu-ray H.264 type follows the Blu-ray MPEG-2 type: its container 7 carries video only,
  // so the audio needs its own pass.
  if (fileType == kFileTypeMp2b || fileType == kFileType264b) return container != ContainerChoice::kMpeg2Program;
  // Any container that comes out as an elementary video stream (the elementary one, 7, or a
  // container that cannot carry the video, as QuickTime with MPEG-4 Part 2) has no room for
  // the audio: in one pass it was silently left out.
  return TargetStreamType(container, true, true, videoSubtype, 0).MType == QVA_MTYPE_VIDEO;
}

const char* SideFileExtension(AudioCodecChoice codec) {
  switch (codec) {
    case AudioCodecChoice::kPcm:
      return "pcm";
    case AudioCodecChoice::kMpegLayer2:
      return "mpa";
    case AudioCodecChoice::kMpegLayer3:
      return "mp3";
    case AudioCodecChoice::kWma:
      return "wma";
    case AudioCodecChoice::kAac:
      return "aac";
    default:
      return "raw";
  }
}

std::string ReplaceFileExtension(const std::string& path, const char* extension) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasDot ? path.substr(0, dot) : path) + "." + extension;
}

int MoveFileIntoPlace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  int error = errno;
  if (error == EACCES || error == EEXIST) {
    std::remove(to.c_str());
    if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  }
  return error;
}

namespace {

// MoveFileIntoPlace, saying which move failed and why: the export fails on it, and this line is
// the cause its host shows (without it, the last line was whatever the engine said last).
bool MoveOrSayWhy(const std::string& from, const std::string& to) {
  const int error = MoveFileIntoPlace(from, to);
  if (error == 0) return true;
  platform::DebugOutput("ORX Encoder: cannot move " + from + " to " + to + ": " + std::strerror(error) + "\n");
  return false;
}

}  // namespace

int32_t Exporter_Export(StandardParameters* standard, ExportRecord* record) {
  ExportSuites suites;
  suites.basic = BasicSuiteOf(standard);
  ExporterInstance* instance = record != nullptr ? InstanceOf(record->privateData) : nullptr;
  // Without the host's basic suite or an instance nothing can be acquired or exported.
  if (suites.basic == nullptr || instance == nullptr) return kResultExportFailed;
  // A second export while one runs (a host's second queue, or an export started while the last
  // one still tears down) reset the running pass's record and loaded its own settings into the
  // running export's: both wrote frames into one engine, and one answered success with nothing
  // written. It is refused before it touches anything.
  const RunningExport running;
  if (!running.claimed) {
    platform::DebugOutput("ORX Encoder: another export is running in this process; one export "
                          "runs at a time\n");
    return kResultExportFailed;
  }
  suites.instance = instance;
  suites.exporterId = record->exporterId;
  if (!suites.Acquire(kSequenceRenderSuite, suites.render)) {
    platform::MessageBox(nullptr,
                         "Error finding the Sequence Render Suite - stopping the encoder.\n"
                         "Check to see if you have the latest Adobe updates.",
                         "ORX Encoder", 0x30);
    return kResultNoSequenceRender;
  }
  suites.Acquire(kExportProgressSuite, suites.progress);
  suites.Acquire(kErrorSuite, suites.error);
  if (record->exportAudio) suites.Acquire(kSequenceAudioSuite, suites.audio);

  int64_t ticksPerSecond = 0;
  if (instance->timeSuite != nullptr) instance->timeSuite->GetTicksPerSecond(&ticksPerSecond);
  Exporter_LoadExportSettings(record, standard);
  int64_t ticksPerFrame =
      ParamAccess(instance->paramSuite, record->exporterId).GetTime(ADBEVideoFPS);

  int32_t answer = 0;
  // Steps of no length would never leave the frame loop.
  if (ticksPerSecond <= 0 || ticksPerFrame <= 0) answer = kResultExportFailed;
  // Ahead of the PCM rate: no rate would help PCM that goes into no program stream.
  if (answer == 0 && PcmAudioFindsNoGraph(*record)) {
    platform::DebugOutput("ORX Encoder: PCM audio is written only into an MPEG-2 program stream, not into "
                          "a file of its own or an MP4, QuickTime or ASF file; choose the Mpeg2 (Program) "
                          "multiplexing or another audio codec\n");
    answer = kResultExportFailed;
  }
  if (answer == 0 && PcmRateTheMultiplexerRefuses(*record, *instance)) {
    // The multiplexer takes 16-bit PCM at 48 kHz only and refused any other rate once the
    // audio came, half way through the export.
    platform::DebugOutput("ORX Encoder: PCM audio is multiplexed at 48 kHz only; choose 48 kHz "
                          "or another audio codec\n");
    answer = kResultExportFailed;
  }
  if (answer == 0 && ChannelCountNotHeld(*record, *instance)) {
    platform::DebugOutput("ORX Encoder: the audio is exported in mono or stereo only; choose 1 (Mono) "
                          "or 2 (Stereo) channels\n");
    answer = kResultExportFailed;
  }
  if (answer == 0 && FrameRateTheVideoCannotState(*record, *instance, ticksPerSecond)) {
    platform::DebugOutput("ORX Encoder: the video codec codes 12, 12.5, 14.985, 15, 23.976, 24, 25, "
                          "29.97, 30, 50, 59.94 or 60 frames per second; choose one of them\n");
    answer = kResultExportFailed;
  }
  if (answer == 0 && MultiplexerCannotNameTheAudio(*record)) {
    platform::DebugOutput(GlobalExportState().audioCodecChoice == AudioCodecChoice::kAac
                              ? "ORX Encoder: AAC audio is multiplexed only beside H.264 or MPEG-4 "
                                "video in the same file; choose MPEG audio\n"
                              : "ORX Encoder: WMA audio is multiplexed only beside WMV9 or VC-1 video "
                                "in the same file; choose MPEG audio\n");
    answer = kResultExportFailed;
  }
  if (answer == 0 && WmaWouldBeWrittenBare(*record)) {
    // The side file was written and the export answered success with audio nothing could play.
    platform::DebugOutput("ORX Encoder: WMA audio is written only into an ASF file beside WMV9 or VC-1 "
                          "video; choose MPEG audio\n");
    answer = kResultExportFailed;
  }
  if (const std::string refusal = answer == 0 ? CodedSizeRefusal(*record, *instance) : std::string();
      !refusal.empty()) {
    platform::DebugOutput(refusal);
    answer = kResultExportFailed;
  }
  if (answer == 0 && ScalerRefusesTheSequence(*record, *instance)) {
    // The engine's scaler refused the host's frames of such a sequence once the export ran:
    // every frame was rendered for a pass that failed (or, in 'vuya', wrote nothing).
    platform::DebugOutput("ORX Encoder: ORX's Near-Neighbor scaling takes sequences of even width "
                          "and height only; choose Adobe Default scaling\n");
    answer = kResultExportFailed;
  }

  if (answer == 0 &&
      suites.render->MakeVideoRenderer(record->exporterId, &instance->videoRendererId,
                                       ticksPerFrame) != 0) {
    // Without a renderer no frame would come: the export fails before anything is coded.
    platform::DebugOutput("ORX Encoder: the host could not make a video renderer\n");
    instance->videoRendererId = 0;
    answer = kResultExportFailed;
  }
  if (answer == 0) {
    if (instance->memorySuite != nullptr) {
      instance->memorySuite->ReserveMemory(record->exporterId,
                                           instance->width * instance->height * kReservePerPixel);
    }
    // Without the host's audio suite or an audio renderer no sample would come: the export
    // fails before anything is coded, as without a video renderer.
    if (record->exportAudio &&
        (suites.audio == nullptr ||
         suites.audio->MakeAudioRenderer(
             record->exporterId, record->startTime, static_cast<int32_t>(instance->audioChannelType),
             kAudioSampleTypeFloat32, static_cast<float>(instance->audioSampleRate),
             &instance->audioRendererId) != 0)) {
      platform::DebugOutput("ORX Encoder: the host could not make an audio renderer\n");
      instance->audioRendererId = 0;
      answer = kResultExportFailed;
    }
    bool video = record->exportVideo != 0, audio = record->exportAudio != 0;
    float videoShare = video ? (audio ? 0.9f : 1.0f) : 0.0f;
    float audioShare = audio ? (video ? 0.1f : 1.0f) : 0.0f;
    ExportState& state = GlobalExportState();
    bool twoPasses = ExportTakesTwoPasses(record->fileType, state.containerChoice, video, audio,
                                          VideoSubtypeForChoice(state.videoCodecChoice));
    std::string output, temporary, sideFile;
    if (twoPasses && answer == 0) {
      record->exportAudio = 0;
      state.config.audioEnabled = 0;
      output = OutputPath(*instance, record->fileObject);
      if (output.empty()) {
        // The audio pass writes through the same file object: without the video's path the
        // video could not be set aside first, and the audio would overwrite it.
        platform::DebugOutput("ORX Encoder: the output's path is unknown (too long?), so its "
                              "audio cannot go to a file of its own\n");
        answer = kResultExportFailed;
      } else {
        temporary = ReplaceFileExtension(output, "tmp");
        sideFile = ReplaceFileExtension(output, SideFileExtension(ChoiceOf<AudioCodecChoice>(instance->audioCodec)));
        if (temporary == output || sideFile == output) {
          // The video is set aside under the temporary name and the audio renamed to the side
          // file: an output that already bears either name would lose one of the streams (an
          // output named like its side file lost the audio and answered success).
          platform::DebugOutput("ORX Encoder: the output is named like its temporary or audio "
                                "side file, so its video and audio cannot be kept apart\n");
          answer = kResultExportFailed;
        } else if (struct stat st {}; ::lstat(temporary.c_str(), &st) == 0) {
          // The video set aside there would replace it, and then move on to the output's name:
          // a file of the user's under that name would be lost.
          platform::DebugOutput("ORX Encoder: a file already bears the name " + temporary +
                                ", under which the export sets its video aside; it is left "
                                "alone and the export stops\n");
          answer = kResultExportFailed;
        }
      }
    }

    ProgressReporter progress{suites.progress, record->exporterId};
    PassRun pass{standard,       record,        suites,     progress,
                 ticksPerSecond, ticksPerFrame, videoShare, audioShare};
    int passes = answer != 0 ? 0 : twoPasses ? 2 : 1;
    bool videoSetAside = false;
    for (int i = 0; i < passes; ++i) {
      bool stopped = false;
      answer = pass.Run(stopped);
      // A cancelled, stopped or failed pass ends the export: nothing is moved into place.
      if (stopped) answer = progress.stopAnswer;
      if (answer != 0) break;
      if (i == 0 && twoPasses) {
        record->exportAudio = 1;
        state.config.audioEnabled = 1;
        record->exportVideo = 0;
        state.config.videoEnabled = 0;
        // A video that cannot be set aside would be overwritten by the audio pass.
        if (!MoveOrSayWhy(output, temporary)) {
          answer = kResultExportFailed;
          break;
        }
        videoSetAside = true;
      }
    }
    // An audio pass that failed or was cancelled ends the export as a whole: the host removes
    // the output, and the video set aside for it goes too rather than stay behind unasked.
    if (answer != 0 && videoSetAside) std::remove(temporary.c_str());
    // A failed move leaves both files where they are and fails the export: nothing is lost.
    if (answer == 0 && twoPasses &&
        (!MoveOrSayWhy(output, sideFile) || !MoveOrSayWhy(temporary, output))) {
      answer = kResultExportFailed;
    }
  }

  suites.ReleaseAll();
  return answer;
}

}  // namespace orx::plugin
