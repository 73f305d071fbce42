#include "host/export_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include "host/export_file_suite.h"
#include "host/field_order.h"
#include "host/frame_source.h"
#include "host/host_frame.h"
#include "host/host_services.h"
#include "host/output_staging.h"
#include "host/sequence_audio.h"

namespace orx::host {

using namespace host_sdk;

namespace {

// Whether both paths name one existing file (through links or other spellings too).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The absolute name of path with its folder's links resolved, or "" when its folder does not
// exist or it names no file in one.
std::string ResolvedName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "";
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string absolute = resolved;
  std::free(resolved);
  if (absolute.back() != '/') absolute += '/';
  return absolute + name;
}

// Whether both paths name one file, existing or still to be made.
bool NamesOneFile(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  const std::string resolved = ResolvedName(a);
  return !resolved.empty() && resolved == ResolvedName(b);
}

// The file the plug-in opens for a log name: a leading single backslash (a drive's root) is
// the working folder and backslashes separate folders.
std::string LogFileOnDisk(std::string name) {
  if (name.size() > 1 && name[0] == '\\' && name[1] != '\\') name.erase(0, 1);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// The plug-in opens its log file for appending as each pass starts, creating it when missing:
// a log named as the output or its audio side file left an empty file of that name behind a
// failed or cancelled export, and one named as a source had the source opened for writing.
// False with error set when the log names any of them.
bool LogFileNamesNoFileOfTheExport(const ExportOptions& options, bool audio, std::string& error) {
  if (options.logFile.empty()) return true;
  const std::string log = LogFileOnDisk(options.logFile);
  auto refuse = [&](const std::string& what, const std::string& path) {
    error = "the log file ORXLogFile=" + options.logFile + " names " + what + " " + path +
            ", which the plug-in would open to log into; choose another log file";
    return false;
  };
  // The files as the staging names them: an output that is a link is written through it.
  std::string output;
  if (!FollowOutputLinks(options.output, output, error)) return false;
  for (const std::string& name : ExportFileNames(output, audio && options.audioBesideOutput)) {
    if (NamesOneFile(log, name)) return refuse(name == output ? "the output" : "the export's file", name);
  }
  for (const std::string* source : {&options.input, &options.audioFile}) {
    if (!source->empty() && *source != "-" && NamesOneFile(log, *source)) return refuse("the source", *source);
  }
  return true;
}

std::atomic<bool> g_selectorRunning{false};

// The audio side file as the user will find it: the output's stem with the ending, or where it
// lies when the ending is not known.
std::string SideFileName(const std::string& output, const std::string& ending) {
  return ending.empty() ? "beside " + output : OutputStem(output) + "." + ending;
}

}  // namespace

bool ExportSelectorRunning() { return g_selectorRunning.load(); }

bool ParseCompletionOrder(const std::string& text, CompletionOrder& order, int& window) {
  if (text == "in-order") {
    order = CompletionOrder::kInOrder;
    return true;
  }
  if (text == "early-final") {
    order = CompletionOrder::kEarlyFinal;
    return true;
  }
  if (text.compare(0, 7, "shuffle") != 0) return false;
  order = CompletionOrder::kShuffled;
  if (text.size() == 7) return true;
  if (text[7] != ':') return false;
  char* end = nullptr;
  long w = std::strtol(text.c_str() + 8, &end, 10);
  if (*end != '\0' || w < 1 || w > kMaxOutstandingFrames) return false;
  window = static_cast<int>(w);
  return true;
}

bool ParseForcedFormat(const std::string& text, std::pair<int64_t, uint32_t>& out) {
  std::string name = text.substr(0, text.find('@'));
  int64_t from = 0;
  if (name.size() != text.size()) {
    char* end = nullptr;
    long long f = std::strtoll(text.c_str() + name.size() + 1, &end, 10);
    if (*end != '\0' || end == text.c_str() + name.size() + 1 || f < 0) return false;
    from = f;
  }
  if (name.size() != 4) return false;
  // The word's bytes in memory spell the name.
  uint32_t format = static_cast<uint32_t>(static_cast<unsigned char>(name[0])) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 8) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 16) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(name[3])) << 24);
  if (!HostRendersFormat(format)) return false;
  out = {from, format};
  return true;
}

bool RunHostExport(ExporterSession& session, const SourceDescription& description,
                   const ExportOptions& options, ExportOutcome& outcome, std::string& error) {
  outcome = ExportOutcome{};
  if (options.output.empty()) {
    error = "export needs --output FILE";
    return false;
  }
  // The export truncates its output first: a source given as the output would be lost.
  for (const std::string* source : {&options.input, &options.audioFile}) {
    if (!source->empty() && SameFile(*source, options.output)) {
      error = "the output " + options.output + " is the source " + *source +
              ": the export would overwrite it";
      return false;
    }
  }
  if (!LogFileNamesNoFileOfTheExport(options, options.audioWav != nullptr || options.tone, error)) return false;
  std::shared_ptr<FrameSource> opened = options.openedInput;
  if (opened == nullptr) {
    opened = std::make_shared<FrameSource>();
    if (!options.input.empty()) {
      if (!opened->OpenY4m(options.input, error)) return false;
    } else {
      if (description.width <= 0 || description.height <= 0) {
        error = "the pattern needs a frame size";
        return false;
      }
      opened->UsePattern(description.width, description.height,
                         options.frames < 0 ? 300 : options.frames);
    }
  }
  const FrameSource& source = *opened;
  int64_t frames = source.frameCount();
  if (source.streamed()) {
    // The exporter is told the sequence's length before the export starts.
    if (options.frames < 0) {
      error = "--input " + options.input +
              " is a pipe or FIFO: give its length with --frames N (a stream that ends sooner "
              "ends the sequence there)";
      return false;
    }
    if (!source.HasFrame(0)) {
      const std::string damage = source.SourceError();
      error = "--input " + options.input + (damage.empty() ? " has no frames" : ": " + damage);
      return false;
    }
    frames = options.frames;
  }
  if (options.frames >= 0 && options.frames < frames) frames = options.frames;
  if (frames <= 0) {
    error = "there is no frame to export";
    return false;
  }
  if (options.firstFrame < 0 || options.firstFrame >= frames) {
    error = "the export's range starts after the sequence's end";
    return false;
  }
  if (!SourceRateUsable(description, error)) return false;
  bool audio = options.audioWav != nullptr || options.tone;

  // The sequence spans frames x the source frame duration; its end time is its last tick, so
  // that a loop over t <= end asks for exactly that many frames. The rate is reduced first: the
  // duration divides before it multiplies (as the exporter's listed rates do, so that a listed
  // rate's frames fall on the export's), and a numerator not reduced ("F700000000:28000000" for
  // 25 frames per second) truncated that quotient to a duration of another rate.
  const int64_t common = std::gcd(static_cast<int64_t>(description.rateNum), static_cast<int64_t>(description.rateDen));
  const int64_t rateNum = description.rateNum / common, rateDen = description.rateDen / common;
  int64_t ticksPerFrame = kTicksPerSecond / rateNum * rateDen;
  if (ticksPerFrame <= 0) {
    error = "the source frame rate is too high";
    return false;
  }
  // The sequence's end time is a 64-bit tick count: more frames than it holds wrapped it.
  if (frames > std::numeric_limits<int64_t>::max() / ticksPerFrame) {
    error = "--frames " + std::to_string(frames) + " is longer than a sequence can last (at most " +
            std::to_string(std::numeric_limits<int64_t>::max() / ticksPerFrame) +
            " frames at this rate)";
    return false;
  }
  RenderSettings render;
  render.source = &source;
  render.threads = options.renderThreads;
  render.order = options.order;
  render.shuffleWindow = options.shuffleWindow;
  render.seed = options.seed;
  render.lateFrame = options.lateFrame;
  render.forcedFormats = options.forcedFormats;
  render.startTime = 0;
  render.endTime = frames * ticksPerFrame - 1;
  render.ticksPerFrame = ticksPerFrame;
  // An interlaced source is rendered in the field order the export codes, which the exporter's
  // output settings state (asked only of such a source: a progressive one is handed as it is),
  // and resized, where the export is of another size, field by field.
  const char interlace = options.input.empty() ? 'p' : source.header().interlace;
  if (interlace == 't' || interlace == 'b') {
    render.fieldsApart = true;
    host_sdk::OutputSettingsRecord settings{};
    if (session.OutputSettings(settings) == 0) render.fieldShift = FieldOrderShift(interlace, settings.fieldOrder);
  }
  SetRenderSettings(render);

  AudioSettings audioSettings;
  audioSettings.wav = options.audioWav.get();
  audioSettings.toneHz = options.toneHz;
  audioSettings.ticksPerSecond = kTicksPerSecond;
  audioSettings.endTime = render.endTime;
  SetAudioSettings(audioSettings);

  ProgressSettings progress;
  progress.totalFrames = frames;
  progress.cancelAtFrame = options.cancelAtFrame;
  progress.suspendAtFrame = options.suspendAtFrame;
  progress.showBar = options.showProgress;
  SetProgressSettings(progress);
  ResetReservedMemory();

  // Written beside the output and moved into place only on success: an earlier file of the
  // output's name survives every failure.
  OutputStaging staging;
  if (!staging.Prepare(options.output, audio && options.audioBesideOutput, error)) return false;
  for (const std::string* kept : {&options.input, &options.audioFile}) {
    if (!kept->empty() && *kept != "-") staging.KeepUntouched(*kept);
  }

  ExportRecord record{};
  record.exportAudio = audio ? 1 : 0;
  record.exportVideo = 1;
  record.startTime = options.firstFrame * ticksPerFrame;
  record.endTime = render.endTime;
  record.fileObject = NewExportFileObject(staging.stagingPath(), options.failWrite);

  outcome.frames = frames;
  g_selectorRunning = true;
  outcome.answer = session.Export(record);
  g_selectorRunning = false;
  outcome.render = CurrentRenderStatistics();
  outcome.progress = CurrentProgressRecord();
  // A cancel asked for after the plug-in's last progress report (a signal while it finished its
  // files: a two-pass export moves them after its passes) reached no report, and the export
  // answered success. It was asked for while the export ran, so the export is cancelled all the
  // same: nothing is moved into place.
  if (CancelRequested()) outcome.progress.cancelled = true;
  outcome.reservedMemory = ReservedMemory();

  ExportFileStatistics written = ExportFileStatisticsOf(record.fileObject);
  if (written.failed) {
    // An export whose audio goes beside the output writes it through the same file object
    // after the video, in a second open: a failure there is the side file's, not the video's.
    std::string failedFile = options.output;
    if (audio && options.audioBesideOutput && written.failedOpen >= 2) {
      failedFile = "the audio side file " + SideFileName(options.output, options.audioSideFileEnding);
    }
    // A write made to fail by --fail-write has no system error; it is named as one would be.
    outcome.failureReason = "cannot write " + failedFile + ": " +
                            (written.error != 0 ? std::string(std::strerror(written.error))
                                                : "its write " + std::to_string(options.failWrite) +
                                                      " failed (--fail-write " +
                                                      std::to_string(options.failWrite) + ")");
  }
  // An export that answered success but wrote nothing has not exported anything.
  struct stat st {};
  if (outcome.answer == 0 && !outcome.progress.cancelled) {
    if (::stat(staging.stagingPath().c_str(), &st) != 0) {
      // The file written was taken away while the export ran (its folder removed or moved):
      // what it wrote is lost, and the user is told so rather than that nothing was written.
      outcome.emptyOutput = true;
      outcome.failureReason = "cannot write " + options.output + ": the file the export wrote, " +
                              staging.stagingPath() + ", was removed while it ran: " +
                              std::strerror(errno);
    } else if (st.st_size == 0) {
      outcome.emptyOutput = true;
      outcome.failureReason = "nothing was written to " + options.output;
    }
  }
  // An export with audio whose exporter never asked for a sample dropped the audio.
  if (outcome.answer == 0 && !outcome.progress.cancelled && !outcome.emptyOutput && audio &&
      CurrentAudioStatistics().framesRendered == 0) {
    outcome.emptyOutput = true;
    outcome.failureReason = "the exporter took no audio, so " + options.output +
                            " would have had none";
  }
  // A streamed source whose frames stopped at a damaged frame header or a failed read did not
  // end there, and a file whose frame could not be read gave no picture of it: frames are
  // missing, so the export is not taken.
  const std::string sourceError = source.SourceError();
  if (outcome.answer == 0 && !outcome.progress.cancelled && !outcome.emptyOutput &&
      !sourceError.empty()) {
    outcome.sourceDamaged = true;
    outcome.failureReason = "--input " + options.input + ": " + sourceError;
  }
  // A source that ends inside a frame the export asked for loses that frame; the frames before
  // it are exported, and the user is told which one is missing.
  const std::string cut = source.CutFrame();
  if (!cut.empty() && (source.streamed() || options.frames < 0 || options.frames > source.frameCount())) {
    outcome.sourceWarning = "--input " + options.input + " " + cut +
                            "; that frame is left out, and the video ends with the frame before it";
  }
  // A WAV whose samples end before its data chunk says they do, where the export reached that
  // end: the audio after it is silence, and the user is told where the samples stop. A
  // conversion to another rate reads on past the sequence's end; a cut there is in audio the
  // export does not use, and is not worth a word.
  if (options.audioWav != nullptr) {
    const double sequenceSeconds =
        static_cast<double>(render.endTime + 1) / static_cast<double>(kTicksPerSecond);
    const auto usedFrames =
        static_cast<int64_t>(std::ceil(sequenceSeconds * options.audioWav->sampleRate()));
    const std::string audioCut = options.audioWav->CutNote(usedFrames);
    if (!audioCut.empty()) {
      outcome.audioWarning = "--audio " + options.audioFile + " " + audioCut + "; the audio is silent after them";
    }
  }
  // A WAV that could not be read part way would leave its audio short: not taken either. The
  // plug-in fails such an export itself (its audio request failed); the read error is the
  // reason the user is given.
  const std::string audioError = CurrentAudioStatistics().readError;
  if (!outcome.progress.cancelled && !outcome.emptyOutput && !outcome.sourceDamaged &&
      outcome.failureReason.empty() && !audioError.empty()) {
    outcome.sourceDamaged = true;
    outcome.failureReason = "--audio " + options.audioFile + ": " + audioError;
  }
  // A file the host failed to write or close is not taken, whatever the plug-in answered.
  if (outcome.answer == 0 && !outcome.progress.cancelled && !outcome.emptyOutput &&
      !outcome.sourceDamaged && !written.failed) {
    std::string moveError;
    outcome.committed = staging.Commit(moveError);
    if (!outcome.committed) outcome.failureReason = moveError;
  } else {
    outcome.partialOutputDiscarded = written.opens > 0;
    staging.Discard();
  }
  // The bar is filled only for an export that is taken: the host's checks above may still
  // refuse one the plug-in answered success for.
  FinishProgressBar(outcome.committed);
  auto fault = [&outcome](const std::string& text) {
    outcome.hostFault = true;
    outcome.hostFaultText += "orx-export: " + text + "\n";
  };
  if (outcome.render.overLimit) {
    fault("more than " + std::to_string(kMaxOutstandingFrames) +
          " frames were outstanding at once (" + std::to_string(outcome.render.maxOutstanding) +
          ")");
  }
  if (LiveHostFrames() != 0)
    fault(std::to_string(LiveHostFrames()) + " rendered frames were never disposed of");
  if (LiveVideoRenderers() != 0) fault("the plug-in did not release its video renderer");
  ExportFileStatistics file = ExportFileStatisticsOf(record.fileObject);
  if (file.open) fault("the plug-in left the output file open");
  AudioStatistics audioStats = CurrentAudioStatistics();
  if (audioStats.renderersMade != audioStats.renderersReleased) {
    fault("the plug-in did not release its audio renderer");
  }
  ForgetExportFileObjects();
  return true;
}

}  // namespace orx::host
