// orx-export: the command-line host of the exporter plug-in.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/basic_suite.h"
#include "host/dvd_compliance.h"
#include "host/export_command.h"
#include "host/frame_source.h"
#include "host/host_services.h"
#include "host/output_staging.h"
#include "host/param_store.h"
#include "host/plugin_host.h"
#include "host/source_description.h"
#include "host/stream_read_scope.h"
#include "platform/debug_output.h"
#include "platform/export.h"
#include "platform/processor_count.h"
#include "platform/host_sdk/utf16_text.h"

namespace {

using namespace orx::host;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitPlugin = 2;
constexpr int kExitNoExporter = 3;
constexpr int kExitHostCheck = 4;
constexpr int kExitExportFailed = 5;
constexpr int kExitCancelled = 6;
// Standard input is one stream: it cannot hold the Y4M and the WAV at once.
constexpr const char* kBothOnStandardInput = "--input - and --audio - cannot both read standard input";

std::mutex g_logMutex;
std::string g_pluginLog;

// The plug-in's last debug lines (at most count), for the report of a failed export: they say
// which step failed. Printed only when ORX_DEBUG has not already shown them all.
void PrintPluginLogTail(size_t count) {
  if (orx::platform::DebugToStderrEnabled()) return;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::istringstream in(g_pluginLog);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
  }
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    std::fprintf(stderr, "orx-export: log: %s\n", lines[i].c_str());
}

const char kUsage[] =
    "usage: orx-export [--plugin PATH] COMMAND [options]\n"
    "commands:\n"
    "  list              register the exporters and list them\n"
    "  params [--json]   the exporter's parameters after defaults, post-processing and edits\n"
    "  summary           the three summary lines\n"
    "  output-settings   what an export would produce\n"
    "  extension         the output file's extension\n"
    "  help --button ID  press a help button (ORXMuxHelpButton, ORXVideoHelpButton,\n"
    "                    ORXAudioHelpButton)\n"
    "  export --output FILE  export the source into FILE (progress bar on standard error;\n"
    "                    Ctrl-C, SIGTERM, SIGHUP or SIGQUIT cancel)\n"
    "options:\n"
    "  --type FOURCC     the exporter (MPG2, MP2B, H264, 264B; default: the first registered)\n"
    "  --unregistered-type FOURCC  hand the plug-in a file type it did not register (F4V_),\n"
    "                    as a host holding an old preset would\n"
    "  --input FILE.y4m  the source video (4:2:0; - reads standard input, which like a FIFO\n"
    "                    needs --frames N), or --pattern WxH@RATE, the built-in moving\n"
    "                    test picture (default 720x480@29.97)\n"
    "  --frames N        export the first N frames (the pattern has 300 unless given)\n"
    "  --audio FILE.wav  the source audio (- reads standard input), or --tone [HZ] (a sine,\n"
    "                    1000 Hz unless given, 48 kHz)\n"
    "  --set ID=VALUE    a user's edit, validated by the plug-in (repeatable, in order); a value\n"
    "                    outside the parameter's range or list is refused, and so is any edit\n"
    "                    of a parameter the exporter hides or shows disabled\n"
    "  --unlisted        let --set values off a parameter's list (and its range) through, as a\n"
    "                    host holding an old preset would; the plug-in still validates them\n"
    "export test options:\n"
    "  --render-threads N      render threads (at least 2; default 2)\n"
    "  --completion ORDER      in-order (default), shuffle[:W] (within W frames, default 8)\n"
    "                          or early-final (the last frame completes inside its request)\n"
    "  --seed N                seed of the shuffled order\n"
    "  --late-frame F          with shuffled completion, render frame F only once every other\n"
    "                          frame the plug-in may hold has been completed (a render thread\n"
    "                          held off its processor)\n"
    "  --pixel-format FMT[@F]  render vuya, bgra, yuy2, yv12 or yvi2 whatever the plug-in\n"
    "                          prefers, from frame F on (repeatable)\n"
    "  --cancel-at F           cancel at the first progress report after frame F is requested\n"
    "  --suspend-at F          suspend once at the first report after frame F is requested\n"
    "  --fail-write N          the N-th write to the output file fails\n"
    "  --no-progress           no progress bar\n";

struct Options {
  std::string plugin;
  std::string command;
  std::string type;
  std::string unregisteredType;  // --unregistered-type: a file type the plug-in did not register
  std::string button;
  bool json = false;
  bool unlisted = false;  // --unlisted: values inside a range but off its list pass
  SourceDescription source;
  std::vector<std::pair<std::string, std::string>> edits;
  ExportOptions exportOptions;
};

bool ParseCount(const std::string& text, int64_t low, int64_t& out) {
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > (1LL << 40)) return false;
  out = v;
  return true;
}

std::string ExecutableFolder() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The plug-in beside the executable, else in the build tree's library folder beside it.
std::string DefaultPluginPath() {
  std::string folder = ExecutableFolder();
  std::string beside = folder + "/ExporterORXEncoder.so";
  if (::access(beside.c_str(), R_OK) == 0) return beside;
  return folder + "/../lib/ExporterORXEncoder.so";
}

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--plugin") {
      if (!next(o.plugin)) return false;
      // A bare file name is a file in the working directory, as every other path given here;
      // the library loader would look for it only in the system's library folders.
      if (!o.plugin.empty() && o.plugin.find('/') == std::string::npos) o.plugin = "./" + o.plugin;
    } else if (a == "--type") {
      if (!next(o.type)) return false;
    } else if (a == "--unregistered-type") {
      if (!next(o.unregisteredType)) return false;
    } else if (a == "--button") {
      if (!next(o.button)) return false;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--unlisted") {
      o.unlisted = true;
    } else if (a == "--input") {
      // Opened once, here: its header describes the sequence, its frames are exported. A
      // stream's header is read once every source is open (below).
      auto input = std::make_shared<FrameSource>();
      if (!next(v)) return false;
      if (v == "-" && o.exportOptions.audioFile == "-") {
        error = kBothOnStandardInput;
        return false;
      }
      if (!input->Open(v, error)) return false;
      if (!input->streamed()) DescribeY4mSource(input->header(), o.source);
      o.exportOptions.input = v;
      o.exportOptions.openedInput = std::move(input);
    } else if (a == "--pattern") {
      if (!next(v) || !ParsePattern(v, o.source, error)) return false;
      // The last of --input and --pattern names the video, as a repeated --input does.
      o.exportOptions.input.clear();
      o.exportOptions.openedInput.reset();
    } else if (a == "--audio") {
      // Its header is read here (a stream's once every source is open, below); its samples
      // are read as the export asks for them.
      auto wav = std::make_shared<orx::support::WavReader>();
      if (!next(v)) return false;
      if (v == "-" && o.exportOptions.input == "-") {
        error = kBothOnStandardInput;
        return false;
      }
      if (!wav->OpenSource(v, error)) return false;
      // The sequence's audio runs at 48 kHz, as an editing host's project does: a WAV at another
      // rate is resampled to the export's rate when it is rendered.
      o.source.audioSampleRate = 48000.0;
      o.exportOptions.audioWav = std::move(wav);
      o.exportOptions.audioFile = v;
      o.exportOptions.tone = false;
    } else if (a == "--tone") {
      o.source.audioSampleRate = 48000.0;
      // The last of --audio and --tone names the audio.
      o.exportOptions.tone = true;
      o.exportOptions.audioWav.reset();
      o.exportOptions.audioFile.clear();
      // An optional frequency follows.
      if (i + 1 < argc) {
        char* end = nullptr;
        double hz = std::strtod(argv[i + 1], &end);
        if (end != argv[i + 1] && *end == '\0') {
          if (!(hz > 0.0 && hz < 24000.0)) {
            error = "--tone takes a frequency between 0 and 24000 Hz";
            return false;
          }
          o.exportOptions.toneHz = hz;
          ++i;
        }
      }
    } else if (a == "--output") {
      if (!next(o.exportOptions.output)) return false;
    } else if (a == "--frames" || a == "--render-threads" || a == "--cancel-at" ||
               a == "--suspend-at" || a == "--fail-write" || a == "--seed" ||
               a == "--late-frame") {
      int64_t n = 0;
      int64_t low = a == "--render-threads" ? 2 : a == "--frames" || a == "--fail-write" ? 1 : 0;
      // The seed is a 32-bit word: a larger one wrapped into another seed unsaid.
      int64_t most = a == "--render-threads" ? 64 : a == "--seed" ? UINT32_MAX : 0;
      if (!next(v)) return false;
      if (!ParseCount(v, low, n) || (most > 0 && n > most)) {
        std::string bounds = low > 0 ? " of at least " + std::to_string(low) : "";
        if (most > 0) bounds += (low > 0 ? " and at most " : " of at most ") + std::to_string(most);
        error = a + " takes a whole number" + bounds;
        return false;
      }
      ExportOptions& e = o.exportOptions;
      if (a == "--frames") e.frames = n;
      else if (a == "--render-threads") e.renderThreads = static_cast<int>(n);
      else if (a == "--cancel-at") e.cancelAtFrame = n;
      else if (a == "--suspend-at") e.suspendAtFrame = n;
      else if (a == "--fail-write") e.failWrite = n;
      else if (a == "--late-frame") e.lateFrame = n;
      else e.seed = static_cast<uint32_t>(n);
    } else if (a == "--completion") {
      if (!next(v)) return false;
      if (!ParseCompletionOrder(v, o.exportOptions.order, o.exportOptions.shuffleWindow)) {
        error = "--completion takes in-order, shuffle[:W] (W from 1 to 30) or early-final";
        return false;
      }
    } else if (a == "--pixel-format") {
      std::pair<int64_t, uint32_t> forced;
      if (!next(v)) return false;
      if (!ParseForcedFormat(v, forced)) {
        error = "--pixel-format takes vuya, bgra, yuy2, yv12 or yvi2, optionally with @FRAME";
        return false;
      }
      o.exportOptions.forcedFormats.push_back(forced);
    } else if (a == "--no-progress") {
      o.exportOptions.showProgress = false;
    } else if (a == "--set") {
      if (!next(v)) return false;
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        error = "--set takes ID=VALUE";
        return false;
      }
      o.edits.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--help" || a == "-h") {
      o.command = "usage";
    } else if (!a.empty() && a[0] != '-' && o.command.empty()) {
      o.command = a;
    } else {
      error = "unknown argument " + a;
      return false;
    }
  }
  // The headers of piped sources, now that all are open: one program writing both FIFOs opens
  // each for writing, which waits for its reader, before it writes either header.
  if (const auto& input = o.exportOptions.openedInput; input != nullptr && input->streamed()) {
    if (!input->ReadStreamHeader(error)) return false;
    DescribeY4mSource(input->header(), o.source);
  }
  if (const auto& wav = o.exportOptions.audioWav; wav != nullptr && !wav->ReadStreamHeader(error))
    return false;
  if (o.command.empty()) {
    error = "no command given";
    return false;
  }
  return true;
}

// The host's own check after an instance ended: every suite released, every block freed.
bool SuitesBalance() {
  bool ok = true;
  for (const auto& [key, count] : SuiteRegistry::Instance().Outstanding()) {
    if (count != 0) {
      std::fprintf(stderr, "orx-export: \"%s\" version %d acquired %d more times than released\n",
                   key.first.c_str(), key.second, count);
      ok = false;
    }
  }
  if (SuiteRegistry::Instance().liveBlocks() != 0) {
    std::fprintf(stderr, "orx-export: %d memory blocks were not freed\n",
                 SuiteRegistry::Instance().liveBlocks());
    ok = false;
  }
  return ok;
}

void PrintOutputSettings(const orx::host_sdk::OutputSettingsRecord& r) {
  std::printf("width=%d\nheight=%d\nticksPerFrame=%lld\npixelAspect=%d:%d\nfieldOrder=%d\n"
              "audioSampleRate=%.17g\naudioSampleType=%d\naudioChannels=%d\nbytesPerSecond=%d\n",
              r.width, r.height, static_cast<long long>(r.ticksPerFrame), r.pixelAspectNum,
              r.pixelAspectDen, r.fieldOrder, r.audioSampleRate, r.audioSampleType,
              r.audioChannelType, r.videoBytesPerSecond);
}

void PrintParams(const ParamStore& store) {
  for (const StoredParam& p : store.params()) {
    std::printf("%-24s %-28s = %s%s%s\n", p.id.c_str(), p.named ? p.name.c_str() : "",
                ParamValueJson(p.type, p.value).c_str(), p.hidden ? " (hidden)" : "",
                p.disabled ? " (disabled)" : "");
  }
}

// The plug-in's last debug line: the reason it gives for a failed pass.
std::string LastPluginLogLine() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::istringstream in(g_pluginLog);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) last = line;
  }
  return last;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT: the first cancels a running export (the plug-in sees it
// at its next progress report and the host removes what it wrote); a second one, or one that
// arrives while no export runs (an input still opening, say) or while a thread waits on a piped
// source (a stalled writer would hold the cancel back for ever), ends the process at once after
// removing the staged output. Nothing is ever left under the output's own name, except once
// the export is complete: a signal while its files are moved into place lets the move finish
// (the export then ends as a success), and one after it ends the process with the output kept.
// The handler may run on two threads at once (two signals taken by two of the process's
// threads): the count is one atomic step, so that neither signal is lost and the second always
// ends the process. A lock-free atomic is safe in a signal handler.
std::atomic<int> g_signalsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int) {
  const int seen = g_signalsSeen.fetch_add(1) + 1;
  // Before asking whether a read waits: a read of a piped source that begins after this
  // sees the stop and does not wait on its writer (a stalled one would hold the cancel).
  NoteStopAsked();
  if (seen > 1 || !ExportSelectorRunning() || ReadingStream()) {
    const OutputAtSignal output = DiscardStagedOutputFromSignal();
    if (output == OutputAtSignal::kBeingMovedIntoPlace) return;
    static const char kNothing[] = "\norx-export: stopped by a signal; no output was written\n";
    static const char kKept[] =
        "\norx-export: stopped by a signal after the export was complete; its output is kept\n";
    const bool kept = output == OutputAtSignal::kInPlace;
    ssize_t ignored = kept ? ::write(STDERR_FILENO, kKept, sizeof kKept - 1)
                           : ::write(STDERR_FILENO, kNothing, sizeof kNothing - 1);
    (void)ignored;
    ::_exit(kExitCancelled);
  }
  RequestCancel();
}

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
  // A reader of the progress bar or the status lines that went away (`2>&1 | head -1`) ends
  // nothing: the write fails and the export goes on. SIGPIPE killed the export at its next
  // progress line and left its staging file behind.
  ::signal(SIGPIPE, SIG_IGN);
  // An output grown past the file size limit (`ulimit -f`) raised SIGXFSZ, whose default action
  // ended the process without a word and left the staging file behind. Ignored, the write
  // answers EFBIG and the export fails as any failed write does, naming the file and the reason.
  ::signal(SIGXFSZ, SIG_IGN);
}

// Standard input, output or error closed by the caller (`2>&-`) are opened on /dev/null. The
// first file the export opened took the free number, and the progress bar, the engine's status
// lines or the messages were written into the output. False when /dev/null cannot be opened.
bool OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one (the ones below are open).
    int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

int RunExportCommand(ExporterSession& session, const Options& o, bool audioBesideOutput,
                     const std::string& audioSideFileEnding, const std::string& logFile) {
  ExportOptions options = o.exportOptions;
  options.audioBesideOutput = audioBesideOutput;
  options.audioSideFileEnding = audioSideFileEnding;
  options.logFile = logFile;
  std::stable_sort(options.forcedFormats.begin(), options.forcedFormats.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ExportOutcome outcome;
  std::string error;
  bool ran = RunHostExport(session, o.source, options, outcome, error);
  if (!ran) {
    std::fprintf(stderr, "orx-export: %s\n", error.c_str());
    return kExitUsage;
  }
  std::fputs(outcome.hostFaultText.c_str(), stderr);
  for (const std::string* warning : {&outcome.sourceWarning, &outcome.audioWarning}) {
    if (!warning->empty()) std::fprintf(stderr, "orx-export: warning: %s\n", warning->c_str());
  }
  int status = kExitOk;
  const char* kept = " (any earlier file of that name is untouched)";
  if (outcome.progress.cancelled) {
    std::fprintf(stderr, "orx-export: the export was cancelled; nothing was written to %s%s\n",
                 options.output.c_str(), kept);
    status = kExitCancelled;
  } else if (outcome.answer != 0 || !outcome.committed) {
    PrintPluginLogTail(8);
    std::string reason = outcome.failureReason;
    if (reason.empty()) reason = LastPluginLogLine();
    if (reason.empty()) reason = "the plug-in gave no reason";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    // The plug-in's answer is named only when it gave one: a failure of the host's own (the
    // output's commit) comes with answer 0, which reads as if nothing had failed.
    std::string answer;
    if (outcome.answer != 0) {
      char text[32];
      std::snprintf(text, sizeof text, " (answer 0x%X)", static_cast<uint32_t>(outcome.answer));
      answer = text;
    }
    std::fprintf(stderr, "orx-export: the export failed%s; nothing was written to %s: %s\n", answer.c_str(),
                 options.output.c_str(), reason.c_str());
    status = kExitExportFailed;
  } else {
    // The frames the plug-in rendered at the export's rate (50 source frames at 25 fps are 60
    // exported frames at 29.97), not the source's count.
    std::fprintf(stderr, "orx-export: exported %lld frames to %s\n",
                 static_cast<long long>(outcome.render.requests), options.output.c_str());
  }
  if (outcome.hostFault) status = kExitHostCheck;
  return status;
}

// Whether the export's audio goes to a file of its own beside the output: the elementary
// containers (0 "None (Elementary)", 7 "None (Encore Compatible)") always put it there, the
// multiplexed ones carry it in the output itself.
bool AudioGoesBesideOutput(const ParamStore& store) {
  for (const StoredParam& p : store.params()) {
    if (p.id == "ORXMultiplexerContainer") return p.value.intValue == 0 || p.value.intValue == 7;
  }
  return false;
}

// The ending the plug-in gives the audio side file, by the audio codec's value (the order of
// its codec list: PCM, MPEG-1 Layer II, Layer III, WMA, AAC), or "" for another value.
std::string AudioSideFileEnding(const ParamStore& store) {
  static const char* const kEndings[] = {"pcm", "mpa", "mp3", "wma", "aac"};
  for (const StoredParam& p : store.params()) {
    if (p.id == "ADBEAudioCodec" && p.value.intValue >= 0 && p.value.intValue < 5) {
      return kEndings[p.value.intValue];
    }
  }
  return "";
}

// The plug-in's log file as the exporter names it, or "" when it has no log parameter.
std::string LogFileOf(const ParamStore& store) {
  for (const StoredParam& p : store.params()) {
    if (p.id == "ORXLogFile" && p.type == orx::host_sdk::kParamString) {
      return orx::host_sdk::Utf16ToUtf8(p.value.text, orx::host_sdk::kTextChars);
    }
  }
  return "";
}

// The program-stream container is the DVD form: an export whose settings cannot make a
// DVD-compliant stream is still written as asked, with one warning naming what is not.
void WarnWhenNotDvdCompliant(ExporterSession& session, const ParamStore& store, const Options& o) {
  const StoredParam* container = nullptr;
  for (const StoredParam& p : store.params()) {
    if (p.id == "ORXMultiplexerContainer") container = &p;
  }
  if (container == nullptr || container->value.intValue != 1) return;
  // A pattern without a size is refused as the export starts: no settings to warn about.
  if (o.exportOptions.input.empty() && (o.source.width <= 0 || o.source.height <= 0)) return;
  orx::host_sdk::OutputSettingsRecord record;
  if (session.OutputSettings(record) != 0) return;
  DvdExportSettings settings;
  // The size written is the export's own. The output settings give the size the frames are
  // rendered at, which is the sequence's when the plug-in's scaler makes the export size.
  settings.width = record.width;
  settings.height = record.height;
  for (const StoredParam& p : store.params()) {
    if (p.id == "ADBEVideoWidth") settings.width = p.value.intValue;
    if (p.id == "ADBEVideoHeight") settings.height = p.value.intValue;
  }
  settings.ticksPerFrame = record.ticksPerFrame;
  settings.ticksPerSecond = kTicksPerSecond;
  bool audio = o.exportOptions.audioWav != nullptr || o.exportOptions.tone;
  settings.audioSampleRate = audio ? record.audioSampleRate : 0.0;
  std::string problems = DvdComplianceProblems(settings);
  if (!problems.empty()) {
    std::fprintf(stderr, "orx-export: warning: the program stream will not be DVD-compliant: %s\n",
                 problems.c_str());
  }
}

// When the exporter's rate is not on its list, sets the listed rate nearest to sourceTicks (a
// frame's duration), as an editing host picks a preset. Answers false, having said why, when
// the plug-in refuses it.
bool MoveOffListRate(ExporterSession& session, const RegisteredExporter& exporter, int64_t sourceTicks) {
  StoredParam* fps = StoreFor(exporter.exporterId).FindParam(0, "ADBEVideoFPS");
  if (fps == nullptr || fps->list.empty()) return true;
  if (NearestListedFrameDuration(*fps, fps->value.timeValue) == fps->value.timeValue) return true;
  int64_t nearest = NearestListedFrameDuration(*fps, sourceTicks);
  std::string error;
  int32_t answer = 0;
  if (session.SetAndValidate("ADBEVideoFPS", std::to_string(nearest), answer, error) && answer == 0) {
    return true;
  }
  std::fprintf(stderr, "orx-export: cannot export at the listed frame rate nearest the source's: %s\n",
               error.empty() ? LastPluginLogLine().c_str() : error.c_str());
  return false;
}

int RunInstance(PluginHost& host, const RegisteredExporter& exporter, const Options& o) {
  ExporterSession session(host, exporter);
  int32_t answer = session.Begin();
  if (answer != 0) {
    std::fprintf(stderr, "orx-export: begin instance answered %d\n", answer);
    return kExitPlugin;
  }
  // A parameter set the plug-in could not build (out of memory part way) would export with
  // what it had built so far, a frame rate or a size the user did not get to choose.
  if ((answer = session.GenerateDefaults()) != 0 || (answer = session.PostProcess()) != 0) {
    std::fprintf(stderr, "orx-export: the plug-in could not set up its parameters (answer %d): %s\n",
                 answer, LastPluginLogLine().c_str());
    return kExitPlugin;
  }
  int status = kExitOk;
  // The export's rate comes from the exporter's list: a source at a rate it does not list is
  // exported at the listed rate nearest to it (and resampled by time), as an editing host
  // picks a preset; a later --set may choose another. An edit can change the list under the
  // rate (a Blu-ray export's TV standard: PAL lists 25 where NTSC listed 29.97, and the plug-in
  // keeps the rate it had), so until the user sets a rate, it follows the list after each edit.
  int64_t sourceTicks = 0;
  if (StoredParam* fps = StoreFor(exporter.exporterId).FindParam(0, "ADBEVideoFPS")) {
    sourceTicks = fps->value.timeValue;
  }
  if (!MoveOffListRate(session, exporter, sourceTicks)) status = kExitPlugin;
  bool rateChosen = false;
  for (const auto& [id, value] : o.edits) {
    if (status != kExitOk) break;
    std::string error;
    if (!session.SetAndValidate(id, value, answer, error, o.unlisted)) {
      std::fprintf(stderr, "orx-export: %s\n", error.c_str());
      status = kExitUsage;
      break;
    }
    // The plug-in could not validate the edit (it answers 7 when memory was refused): no value
    // of the user's was refused, so this is no usage error.
    if (answer == orx::host_sdk::kResultOutOfMemory) {
      std::fprintf(stderr, "orx-export: the plug-in could not validate %s=%s (answer %d): %s\n",
                   id.c_str(), value.c_str(), answer, LastPluginLogLine().c_str());
      status = kExitPlugin;
      break;
    }
    // The plug-in's validation refused the edit (and put the value back): it says why last.
    if (answer != 0) {
      std::fprintf(stderr, "orx-export: the plug-in refused %s=%s: %s\n", id.c_str(),
                   value.c_str(), LastPluginLogLine().c_str());
      status = kExitUsage;
      break;
    }
    if (id == "ADBEVideoFPS") {
      rateChosen = true;
    } else if (!rateChosen && !MoveOffListRate(session, exporter, sourceTicks)) {
      status = kExitPlugin;
    }
  }
  std::string fileType = FourCcText(exporter.fileType);
  const ParamStore& store = StoreFor(exporter.exporterId);
  // A query the plug-in could not serve is reported, not printed as an answer.
  auto queryRefused = [&](const char* query, int32_t queryAnswer) {
    answer = queryAnswer;
    if (answer == 0) return false;
    std::fprintf(stderr, "orx-export: the %s query answered %d\n", query, answer);
    status = kExitPlugin;
    return true;
  };
  if (status == kExitOk) {
    if (o.command == "params") {
      if (o.json) std::fputs(store.ToJson(fileType).c_str(), stdout);
      else PrintParams(store);
    } else if (o.command == "summary") {
      orx::host_sdk::ParamSummaryRecord record;
      if (!queryRefused("summary", session.Summary(record, true, true))) {
        std::printf("video: %s\naudio: %s\nbitrate: %s\n",
                    orx::host_sdk::Utf16ToUtf8(record.videoSummary, 256).c_str(),
                    orx::host_sdk::Utf16ToUtf8(record.audioSummary, 256).c_str(),
                    orx::host_sdk::Utf16ToUtf8(record.bitrateSummary, 256).c_str());
      }
    } else if (o.command == "output-settings") {
      orx::host_sdk::OutputSettingsRecord record;
      if (!queryRefused("output settings", session.OutputSettings(record))) PrintOutputSettings(record);
    } else if (o.command == "extension") {
      std::string extension;
      if (!queryRefused("extension", session.Extension(extension))) std::printf("%s\n", extension.c_str());
    } else if (o.command == "export") {
      if (fileType == "MPG2") WarnWhenNotDvdCompliant(session, store, o);
      status = RunExportCommand(session, o, AudioGoesBesideOutput(store), AudioSideFileEnding(store),
                                LogFileOf(store));
    } else if (o.command == "help") {
      if (o.button.empty()) {
        std::fprintf(stderr, "orx-export: help needs --button ID\n");
        status = kExitUsage;
      } else {
        std::string error;
        if (!session.Button(o.button, answer, error)) {
          std::fprintf(stderr, "orx-export: %s\n", error.c_str());
          status = kExitUsage;
        } else if (answer != 0) {
          std::fprintf(stderr, "orx-export: the help button answered %d\n", answer);
          status = kExitPlugin;
        }
      }
    }
  }
  session.End();
  DropStore(exporter.exporterId);
  if (!SuitesBalance()) return kExitHostCheck;
  return status;
}

}  // namespace

// The plug-in's debug lines and message boxes reach the host here.
// Called by every library's debugger output. A line that cannot be kept is dropped without a
// word: the entry guard's own report would come back here.
extern "C" ORX_EXPORT void OrxHostLog(const char* text) {
  try {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (text) g_pluginLog += text;
  } catch (...) {
  }
}

namespace {

// Runs the command line; command is set to its command once it is known.
int RunCommandLine(int argc, char** argv, std::string& command) {
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, o, error)) {
    std::fprintf(stderr, "orx-export: %s; see orx-export --help\n", error.c_str());
    return kExitUsage;
  }
  command = o.command;
  if (o.command == "usage") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  static const char* const kCommands[] = {"list", "params", "summary", "output-settings",
                                          "extension", "help", "export"};
  bool known = false;
  for (const char* c : kCommands) known = known || o.command == c;
  if (!known) {
    std::fprintf(stderr, "orx-export: unknown command %s; see orx-export --help\n",
                 o.command.c_str());
    return kExitUsage;
  }
  uint32_t wantedType = 0;
  if (!o.type.empty() && !ParseFourCc(o.type, wantedType)) {
    std::fprintf(stderr, "orx-export: --type takes a four-character code such as MPG2\n");
    return kExitUsage;
  }
  uint32_t unregisteredType = 0;
  if (!o.unregisteredType.empty()) {
    if (!ParseFourCc(o.unregisteredType, unregisteredType)) {
      std::fprintf(stderr, "orx-export: --unregistered-type takes a four-character code such as F4V_\n");
      return kExitUsage;
    }
    if (wantedType != 0 && wantedType != unregisteredType) {
      std::fprintf(stderr, "orx-export: --type and --unregistered-type name different file types\n");
      return kExitUsage;
    }
  }

  // A count the libraries cannot use is ignored there without a word; the stream then depends
  // on the processors counted instead, so the user hears of it.
  if (const std::string unused = orx::platform::UnusedProcessorCountText(); !unused.empty()) {
    std::fprintf(stderr,
                 "orx-export: warning: ORX_PROCESSOR_COUNT=%s is not a count from 1 to 32; the "
                 "%d processors this process may run on are counted instead\n",
                 unused.c_str(), orx::platform::HardwareUsableProcessorCount());
  }
  RegisterHostSuites();
  SetCurrentSource(o.source);
  PluginHost host;
  if (!host.Load(o.plugin.empty() ? DefaultPluginPath() : o.plugin, error)) {
    std::fprintf(stderr, "orx-export: %s\n", error.c_str());
    return kExitPlugin;
  }
  int32_t finalAnswer = 0;
  std::vector<RegisteredExporter> exporters = host.Startup(finalAnswer);
  if (o.command == "list") {
    for (const RegisteredExporter& e : exporters) {
      std::printf("%s  \"%s\"  extension %s  (answer %d)\n", FourCcText(e.fileType).c_str(),
                  e.name.c_str(), e.extension.c_str(), e.answer);
    }
    std::printf("registration done (answer %d)\n", finalAnswer);
  }
  // An error answer (memory refused part way) is no end of the list: the exporters it did not
  // register were missing, and orx-export blamed the processor or the registry for it.
  if (finalAnswer != orx::host_sdk::kResultRegistrationDone &&
      finalAnswer != orx::host_sdk::kResultExporterFollows) {
    std::fprintf(stderr, "orx-export: the plug-in's start-up failed (answer %d): %s\n", finalAnswer,
                 LastPluginLogLine().c_str());
    return kExitPlugin;
  }
  if (exporters.empty()) {
    std::fprintf(stderr,
                 "orx-export: the plug-in registered no exporter (it registers its exporters only "
                 "on processors with CPUID leaf 0x80000001 ECX bits 6 and 7, and only those that "
                 "\"ShowOnGUI\" selects)\n");
    return kExitNoExporter;
  }
  if (o.command == "list") return kExitOk;

  const RegisteredExporter* chosen = &exporters.front();
  if (wantedType != 0 || unregisteredType != 0) {
    const uint32_t type = unregisteredType != 0 ? unregisteredType : wantedType;
    chosen = nullptr;
    for (const RegisteredExporter& e : exporters) {
      if (e.fileType == type) chosen = &e;
    }
    if (chosen == nullptr && unregisteredType != 0) {
      // A preset names the file type; the plug-in's handlers get it with an exporter id that
      // registration never handed out, as no exporter of that type exists.
      RegisteredExporter preset = exporters.front();
      preset.exporterId = static_cast<uint32_t>(exporters.size()) + 1;
      preset.fileType = unregisteredType;
      preset.name.clear();
      preset.extension.clear();
      return RunInstance(host, preset, o);
    }
    if (chosen == nullptr) {
      std::fprintf(stderr, "orx-export: no exporter %s is registered\n", o.type.c_str());
      return kExitUsage;
    }
  }
  return RunInstance(host, *chosen, o);
}

// What a command printed must have reached standard output: a listing lost to a full disk is
// no success (`params --json > settings.json` answered 0 with the file empty). A reader that
// went away (`params | head -1`) took what it wanted. An export's standard output holds only
// the engine's status lines, so the export's own status stands.
int StatusAfterStandardOutput(const std::string& command, int status) {
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && !std::ferror(stdout)) return status;
  if (command == "export" || status != kExitOk) return status;
  // A write to a pipe or socket fails only once its reader has gone (the error of a write
  // before the last is not kept).
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
    return status;
  std::fprintf(stderr, "orx-export: cannot write standard output%s%s; its text is incomplete\n",
               flushed ? "" : ": ", flushed ? "" : std::strerror(reason));
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenClosedStandardStreams()) {
    static const char kLine[] =
        "orx-export: a standard stream is closed and /dev/null cannot be opened in its place\n";
    ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    return kExitUsage;
  }
  InstallStopSignals();
  std::string command;
  int status = kExitOk;
  try {
    status = RunCommandLine(argc, argv, command);
  } catch (const std::bad_alloc&) {
    // Memory refused to orx-export's own code: one line instead of an abort, and the export's
    // staging file is already gone with the stack. Written without the C library's buffers,
    // which may need memory too.
    static const char kLine[] = "orx-export: out of memory: the system refused an allocation\n";
    ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
    return command == "export" ? kExitExportFailed : kExitPlugin;
  }
  return StatusAfterStandardOutput(command, status);
}
