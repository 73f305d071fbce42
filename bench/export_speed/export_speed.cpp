// The cost of the host and the export bridge: the 300-frame 720x480 pattern exported at
// 6 Mbit/s (the engine benchmark's rate, bench/tengine_speed) to an MPEG-2 elementary stream
// through the host, the plug-in and the transcode engine, as orx-export does, in this process;
// against the same engine fed the same frames directly with the same configuration (the one the
// export gave the engine, so the instance count and the bit rate are equal), and against
// `ffmpeg -threads 1 -c:v mpeg2video` on the same frames at the same bit rate. The system asks
// for the export at no less than 0.9x the engine's frame rate. Times are wall-clock seconds,
// the best of three runs.
//
// The engine alone is given the frames in the layout the export's host rendered them in (the
// plug-in asks for planar 4:2:0 once its source is opened so) with the source subtype the
// export's engine took them in; every run's stream must be the export's, or the comparison
// codes other pictures and the bench fails.
//
// The engine fed frames rendered beforehand gets them for nothing, while the export pays the
// host's render of each frame on the host's two render threads (the pattern drawn, about 2 ms
// of processor time a frame at 720x480 on a loaded machine, about as much as the encoder
// spends on it): the road can go no faster than that render, and it takes processors from the
// encoder. So two more rows: the host's render alone (frames disposed of as they complete),
// and the engine fed by the host's own renderer without the plug-in (frames lent by reference
// at their completion, at most 30 out, given back and disposed of as the export does). The
// export against the latter is the cost of the plug-in's road; against the engine alone, the
// comparison the target was set on, which counts the host's render on one side only.
//
// The H.264 rows: orx-export as a user runs it (`--type H264`, video only, into MP4; `--type
// 264B` into its elementary stream) on the real clip (../shared/media/tree.avi at 720x480, 300
// frames, 29.97 frames per second) at 2 Mbit/s, N 15, M 3, against the x264 program on the same
// Y4M file at the same rate and key interval, CAVLC:
//   x264 --preset veryfast --no-cabac --threads 1 --bframes 2 --b-pyramid none (and
//     --threads auto, for information)
//   x264 --preset ultrafast --no-cabac --threads 1
// Ours with ORX_PROCESSOR_COUNT=1 (one encoder instance) and with all processors. Printed:
// frames per second (wall clock, best of three), bytes, PSNR-Y against the source. Asked for:
// one instance at least 0.9x veryfast's frames per second at a PSNR-Y at most 0.5 dB below it
// (bytes within 3 %) and at or above ultrafast's PSNR-Y; all processors (four or more) at least
// 3x veryfast's one-thread speed. `export_speed h264` runs only these rows.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transcode/tengine.h"
#include "host/export_command.h"
#include "host/frame_source.h"
#include "host/host_frame.h"
#include "host/host_services.h"
#include "host/param_store.h"
#include "host/plugin_host.h"
#include "host/sequence_render.h"
#include "platform/cpuid.h"
#include "platform/host_sdk/suites.h"
#include "platform/registry.h"
#include "plugin/startup/exporter_startup.h"
#include "plugin/export/host_pixel_formats.h"
#include "plugin/export/tengine_calls.h"
#include "support/test_pattern.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

extern "C" int32_t xSDKExport(int32_t selector, orx::host_sdk::StandardParameters* standard,
                              void* record, void* unusedRecord);

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr int kFrames = 300;
constexpr int kRuns = 3;

// What the export gave the engine, kept by a table that passes every call on.
QVATengineConfig g_config{};
StreamMediaType g_target{};
// The pixel format the host rendered the export's frames in, the last one it took up (the
// plug-in asks for the layout of the source it opened, and the process keeps that source from
// export to export: planar 4:2:0 here).
uint32_t g_hostFormat = 0;

// The engine's source as the export ended up giving it frames: its configuration's subtype is
// the one the export started with, before the first frame's format reopened the source.
VideoMediaType ExportedSource() {
  VideoMediaType source = g_config.sourceVideo;
  source.subtype = orx::plugin::SubtypeForPixelFormat(g_hostFormat);
  return source;
}

// FNV-1a over a stream's bytes, to tell whether two runs wrote the same stream.
uint64_t HashBytes(uint64_t hash, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
  return hash;
}
constexpr uint64_t kHashStart = 0xCBF29CE484222325ull;
QVAStatus KeepConfig(QVAHandle engine, const QVATengineConfig* config) {
  g_config = *config;
  return QVATengine_SetConfig(engine, config);
}
QVAStatus KeepTarget(QVAHandle engine, const StreamMediaType* target, uint32_t targetWord,
                     orx::plugin::TengineWriteFn write, void* writeContext, void* writeExtra, uint32_t reserved) {
  g_target = *target;
  return QVATengine_OpenTarget(engine, target, targetWord, write, writeContext, writeExtra, reserved);
}
const orx::plugin::TengineCalls kKeepingCalls{
    &QVATengine_Create,      &KeepConfig,          &QVATengine_OpenVideoSource,
    &QVATengine_OpenAudioSource, &KeepTarget,      &QVATengine_Control,
    &QVATengine_Run,         &QVATengine_DeliverVideo, &QVATengine_DeliverAudio,
    &QVATengine_Flush,       &QVATengine_Wait,     &QVATengine_Release, nullptr};

double ExportSeconds(const std::string& output) {
  using namespace orx;
  host::SourceDescription source;
  source.width = kWidth;
  source.height = kHeight;
  plugin::ResetStartupStateForTest();
  host::SetCurrentSource(source);
  host::PluginHost plugin;
  plugin.UseEntry(&xSDKExport);
  int32_t final = 0;
  std::vector<host::RegisteredExporter> exporters = plugin.Startup(final);
  const host::RegisteredExporter* mpeg2 = nullptr;
  for (const host::RegisteredExporter& e : exporters) {
    if (e.fileType == 0x4D504732) mpeg2 = &e;  // 'MPG2'
  }
  if (mpeg2 == nullptr) {
    std::fprintf(stderr, "export_speed: the MPEG-2 exporter did not register\n");
    return -1.0;
  }
  host::ExporterSession session(plugin, *mpeg2);
  session.Begin();
  session.GenerateDefaults();
  session.PostProcess();
  int32_t answer = 0;
  std::string error;
  session.SetAndValidate("ORXMultiplexerContainer", "0", answer, error);
  // 6 Mbit/s, as the engine's own benchmark (bench/tengine_speed) encodes.
  session.SetAndValidate("ORXAverageBitrate", "6000", answer, error);
  host::ExportOptions options;
  options.output = output;
  options.frames = kFrames;
  options.showProgress = false;
  host::ExportOutcome outcome;
  Clock::time_point start = Clock::now();
  bool ran = host::RunHostExport(session, source, options, outcome, error);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::vector<uint32_t> formats = host::CurrentRenderStatistics().formats;
  if (!formats.empty()) g_hostFormat = formats.back();
  session.End();
  host::DropStore(mpeg2->exporterId);
  if (!ran || outcome.answer != 0) {
    std::fprintf(stderr, "export_speed: the export failed (%s, answer %d)\n", error.c_str(),
                 outcome.answer);
    return -1.0;
  }
  return seconds;
}

// The engine alone: the frames, rendered beforehand in the layout the export's host rendered
// them in, lent by reference as the bridge lends them; the stream hashed, not kept.
struct DirectSink {
  std::mutex mutex;
  std::condition_variable ended;
  bool end = false;
  size_t bytes = 0;
  uint64_t hash = kHashStart;
};
QVAStatus DirectWrite(QVAHandle, ComponentBuffer* buffer, void* context, void*) {
  auto* sink = static_cast<DirectSink*>(context);
  std::lock_guard<std::mutex> lock(sink->mutex);
  sink->bytes += buffer->length;
  if (!(buffer->flags & QVA_BUFFLAG_FORMAT)) sink->hash = HashBytes(sink->hash, buffer->data, buffer->length);
  if (buffer->length == 0 && (buffer->flags & QVA_BUFFLAG_EOS)) {
    sink->end = true;
    sink->ended.notify_all();
  }
  return QVA_SUCCESS;
}
QVAStatus DirectRelease(QVAHandle, ComponentBuffer*, void*, void*) { return QVA_SUCCESS; }

double EngineSeconds(const std::vector<orx::host_sdk::HostFrame>& frames, size_t& bytes, uint64_t& hash) {
  constexpr uint32_t kFrameFlags = 0x110000C;  // video, time stamp, external, by reference
  constexpr uint32_t kEndFlags = 0x114000;     // video, end of stream, end of input
  DirectSink sink;
  QVATengineConfig config = g_config;
  config.sourceVideo = ExportedSource();
  StreamMediaType target = g_target;
  Clock::time_point start = Clock::now();
  QVAHandle engine = nullptr;
  if (QVATengine_Create(&engine) != QVA_SUCCESS ||
      QVATengine_SetConfig(engine, &config) != QVA_SUCCESS ||
      QVATengine_OpenVideoSource(engine, &config.sourceVideo, &DirectRelease, nullptr) !=
          QVA_SUCCESS ||
      QVATengine_OpenTarget(engine, &target, 0, &DirectWrite, &sink, nullptr, 0) != QVA_SUCCESS ||
      QVATengine_Run(engine, 0) != QVA_SUCCESS) {
    std::fprintf(stderr, "export_speed: the engine did not start\n");
    if (engine != nullptr) QVATengine_Release(engine);
    return -1.0;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    ComponentBuffer buffer{};
    buffer.flags = kFrameFlags;
    buffer.timestamp = static_cast<uint64_t>(i) * 1001 / 30;
    buffer.data = const_cast<uint8_t*>(frames[i].pixels.data());
    buffer.capacity = buffer.length = static_cast<uint32_t>(frames[i].pixels.size());
    QVATengine_DeliverVideo(engine, &buffer, 0,
                            const_cast<orx::host_sdk::HostFrame*>(&frames[i]), 0xFFFFFFFFu);
  }
  ComponentBuffer marker{};
  marker.flags = kEndFlags;
  QVATengine_DeliverVideo(engine, &marker, 0, nullptr, 10000);
  {
    std::unique_lock<std::mutex> lock(sink.mutex);
    sink.ended.wait_for(lock, std::chrono::seconds(60), [&sink] { return sink.end; });
  }
  QVATengine_Flush(engine, 0);
  QVATengine_Wait(engine, 0, 5000);
  QVATengine_Release(engine);
  bytes = sink.bytes;
  hash = sink.hash;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The host's renderer driven without the plug-in: the pattern rendered by the host's render
// threads (their count and in-order completion as in the export), at most 30 frames out, as the
// export's frame slots allow. With an engine, each finished frame is lent to it by reference and
// disposed of when the engine gives it back; without one, each is disposed of at its completion
// (the host's render alone). The export pays this render; the engine fed frames rendered
// beforehand does not.
struct HostFedRun {
  QVAHandle engine = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  int slots = orx::host::kMaxOutstandingFrames;
  int completed = 0;
  std::atomic<int> failed{0};
};
void FreeSlot(HostFedRun& run, bool completion) {
  std::lock_guard<std::mutex> lock(run.mutex);
  ++run.slots;
  if (completion) ++run.completed;
  run.changed.notify_all();
}
void HostFedFrame(uint32_t, void* reference, int64_t time, orx::host_sdk::FrameHandle frame,
                  orx::host_sdk::FrameCompletionReturn* frameReturn) {
  constexpr uint32_t kFrameFlags = 0x110000C;  // video, time stamp, external, by reference
  auto& run = *static_cast<HostFedRun*>(reference);
  char* pixels = nullptr;
  const bool rendered = frame != nullptr && orx::host::PPixSuiteTable()->GetPixels(frame, &pixels) == 0;
  if (!rendered || run.engine == nullptr) {
    if (!rendered) ++run.failed;
    FreeSlot(run, true);
    return;
  }
  ComponentBuffer buffer{};
  buffer.flags = kFrameFlags;
  buffer.timestamp = static_cast<uint64_t>(time) * 1001 / 30;
  buffer.data = reinterpret_cast<uint8_t*>(pixels);
  buffer.capacity = buffer.length = static_cast<uint32_t>(orx::host::HostFrameBytes(g_hostFormat, kWidth, kHeight));
  QVAStatus delivered = QVA_ERR_TIMEOUT;
  while (delivered == QVA_ERR_TIMEOUT || delivered == QVA_ERR_NOBUFFERS)
    delivered = QVATengine_DeliverVideo(run.engine, &buffer, 0, frame, 100);
  if (delivered != QVA_SUCCESS) {
    ++run.failed;
    FreeSlot(run, true);
    return;
  }
  frameReturn->hostDisposesFrame = 0;
  std::lock_guard<std::mutex> lock(run.mutex);
  ++run.completed;
  run.changed.notify_all();
}
QVAStatus HostFedRelease(QVAHandle, ComponentBuffer*, void* context, void* senderHandle) {
  if (senderHandle == nullptr) return QVA_SUCCESS;
  orx::host::PPixSuiteTable()->Dispose(static_cast<orx::host_sdk::FrameHandle>(senderHandle));
  FreeSlot(*static_cast<HostFedRun*>(context), false);
  return QVA_SUCCESS;
}

// Seconds for the host's render of the pattern, into the engine (withEngine) or alone.
double HostFedSeconds(bool withEngine, size_t& bytes, uint64_t& hash) {
  using namespace orx;
  constexpr uint32_t kEndFlags = 0x114000;  // video, end of stream, end of input
  host::FrameSource source;
  source.UsePattern(kWidth, kHeight, kFrames);
  host::RenderSettings settings;
  settings.source = &source;
  settings.endTime = kFrames - 1;
  host::SetRenderSettings(settings);
  const host_sdk::SequenceRenderSuite* render = host::SequenceRenderSuiteTable();
  HostFedRun run;
  DirectSink sink;
  QVATengineConfig config = g_config;
  config.sourceVideo = ExportedSource();
  StreamMediaType target = g_target;
  Clock::time_point start = Clock::now();
  uint32_t renderer = 0;
  if (render->MakeVideoRenderer(0, &renderer, 1) != 0 ||
      render->SetAsyncRenderCompletionProc(renderer, &HostFedFrame, &run) != 0) {
    std::fprintf(stderr, "export_speed: the host's renderer did not start\n");
    return -1.0;
  }
  if (withEngine &&
      (QVATengine_Create(&run.engine) != QVA_SUCCESS ||
       QVATengine_SetConfig(run.engine, &config) != QVA_SUCCESS ||
       QVATengine_OpenVideoSource(run.engine, &config.sourceVideo, &HostFedRelease, &run) != QVA_SUCCESS ||
       QVATengine_OpenTarget(run.engine, &target, 0, &DirectWrite, &sink, nullptr, 0) != QVA_SUCCESS ||
       QVATengine_Run(run.engine, 0) != QVA_SUCCESS)) {
    std::fprintf(stderr, "export_speed: the engine did not start\n");
    if (run.engine != nullptr) QVATengine_Release(run.engine);
    render->ReleaseVideoRenderer(0, renderer);
    return -1.0;
  }
  host_sdk::RenderParams params{};
  params.pixelFormats = &g_hostFormat;
  params.pixelFormatCount = 1;
  params.width = kWidth;
  params.height = kHeight;
  params.pixelAspectNum = params.pixelAspectDen = 1;
  for (int i = 0; i < kFrames; ++i) {
    {
      std::unique_lock<std::mutex> lock(run.mutex);
      run.changed.wait(lock, [&run] { return run.slots > 0; });
      --run.slots;
    }
    uint32_t requestId = 0;
    if (render->QueueAsyncVideoFrameRender(renderer, i, &requestId, &params, 0, nullptr) != 0) {
      FreeSlot(run, true);
      ++run.failed;
    }
  }
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.changed.wait(lock, [&run] { return run.completed == kFrames; });
  }
  if (run.engine != nullptr) {
    ComponentBuffer marker{};
    marker.flags = kEndFlags;
    QVATengine_DeliverVideo(run.engine, &marker, 0, nullptr, 10000);
    {
      std::unique_lock<std::mutex> lock(sink.mutex);
      sink.ended.wait_for(lock, std::chrono::seconds(60), [&sink] { return sink.end; });
    }
    QVATengine_Flush(run.engine, 0);
    QVATengine_Wait(run.engine, 0, 5000);
    QVATengine_Release(run.engine);
  }
  render->ReleaseVideoRenderer(0, renderer);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bytes = sink.bytes;
  hash = sink.hash;
  if (run.failed != 0 || (withEngine && !sink.end)) {
    std::fprintf(stderr, "export_speed: %d frames of the host's render were lost\n", run.failed.load());
    return -1.0;
  }
  return seconds;
}

double FfmpegSeconds(const std::string& y4m, uint32_t bitRate, const std::string& out) {
  std::string rate = std::to_string(bitRate);
  Clock::time_point start = Clock::now();
  orx::test::ProcessResult r = orx::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", y4m, "-threads", "1", "-c:v", "mpeg2video",
       "-b:v", rate, "-maxrate", rate, "-bufsize", std::to_string(112 * 16384), "-g", "15", "-bf",
       "2", "-y", out});
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (r.exitCode != 0) {
    std::fprintf(stderr, "export_speed: ffmpeg failed: %s\n", r.err.c_str());
    return -1.0;
  }
  return seconds;
}

constexpr int kH264Frames = 300;
constexpr int kH264Kbps = 2000;

struct H264Result {
  double seconds = -1.0;
  size_t bytes = 0;
  double psnr = 0.0;
  bool ok() const { return seconds > 0.0; }
  double fps() const { return kH264Frames / seconds; }
};

// Runs argv three times: the best wall time, the output's bytes and its PSNR-Y against the
// source (ffmpeg decodes it).
H264Result TimedH264(const std::vector<std::string>& argv, const orx::test::ProcessOptions& options,
                     const std::string& output, const orx::test::RawVideo& source) {
  H264Result result;
  for (int run = 0; run < kRuns; ++run) {
    Clock::time_point start = Clock::now();
    orx::test::ProcessResult r = orx::test::RunProcess(argv, options);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exitCode != 0) {
      std::fprintf(stderr, "export_speed: %s failed: %s\n", argv[0].c_str(), r.err.c_str());
      return {};
    }
    result.seconds = run == 0 ? seconds : std::min(result.seconds, seconds);
  }
  std::string bytes;
  orx::test::ReadFileBytes(output, bytes);
  result.bytes = bytes.size();
  orx::test::RawVideo decoded;
  if (!orx::test::DecodeVideo(output, decoded) || decoded.frames.size() != source.frames.size()) {
    std::fprintf(stderr, "export_speed: %s does not decode to %zu frames\n", output.c_str(),
                 source.frames.size());
    return {};
  }
  result.psnr = orx::test::ComparePsnr(source, decoded).lumaAverage;
  return result;
}

// The real clip: tree.avi scaled to 720x480, looped to 300 frames.
bool MakeRealClip(const std::string& y4m, orx::test::RawVideo& clip) {
  std::string log;
  orx::test::RawVideo decoded;
  if (!orx::test::DecodeVideo(orx::test::MediaPath("tree.avi"), decoded, {false, {}, {"-vf", "scale=720:480"}}, &log) ||
      decoded.frames.empty()) {
    std::fprintf(stderr, "export_speed: cannot decode tree.avi: %s\n", log.c_str());
    return false;
  }
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frames.clear();
  for (int i = 0; i < kH264Frames; ++i) clip.frames.push_back(decoded.frames[i % decoded.frames.size()]);
  // On the disk before anything is timed: the kernel writes a fresh file back some 30 s later
  // otherwise, in the middle of the runs.
  const bool written = orx::test::WriteY4mFile(y4m, clip, 30000, 1001);
  sync();
  return written;
}

void PrintH264(const char* name, const H264Result& r) {
  std::printf("  %-46s %7.1f frames/s  %9zu bytes  PSNR-Y %.2f dB\n", name, r.fps(), r.bytes, r.psnr);
}

// The H.264 rows; answers whether every target was met.
bool RunH264Rows(const std::string& dir) {
  using namespace orx;
  if (test::FindProgram("x264").empty()) {
    std::fprintf(stderr, "export_speed: x264 is missing\n");
    return false;
  }
  const std::string y4m = dir + "/tree.y4m";
  test::RawVideo clip;
  if (!MakeRealClip(y4m, clip)) return false;
  // The exporters registered ("ShowOnGUI" 0x60000) on a processor that passes the gate.
  std::ofstream(dir + "/h264-registry") << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
                                           "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  std::ofstream(dir + "/cpuid") << "0 0 0000000D 68747541 444D4163 69746E65\n1 0 00000F00 0 00000001 178BFBFF\n"
                                   "80000000 0 80000008 0 0 0\n80000001 0 0 0 000000C0 0\n";
  test::ProcessOptions options;
  options.setEnv["ORX_REGISTRY"] = dir + "/h264-registry";
  options.setEnv["ORX_CPUID_TABLE"] = dir + "/cpuid";
  test::ProcessOptions single = options;
  single.setEnv["ORX_PROCESSOR_COUNT"] = "1";
  const std::string orxExport = test::ProgramDir() + "/orx-export";
  auto ours = [&](const char* type, const std::string& output, const test::ProcessOptions& o) {
    const bool bluRay = std::strcmp(type, "264B") == 0;
    std::vector<std::string> argv = {orxExport, "export", "--type", type, "--no-progress", "--input", y4m,
                                     "--output", output, "--set",
                                     bluRay ? "ORXMultiplexerContainer=7" : "ORXMultiplexerContainer=2",
                                     "--set", bluRay ? "ORXAverageBitrate=2" : "ORXAverageBitrate=2000"};
    return TimedH264(argv, o, output, clip);
  };
  auto x264 = [&](const std::vector<std::string>& preset, const char* threads, const std::string& output) {
    std::vector<std::string> argv = {test::FindProgram("x264")};
    argv.insert(argv.end(), preset.begin(), preset.end());
    for (const std::string& a : {std::string("--no-cabac"), std::string("--threads"), std::string(threads),
                                 std::string("--bitrate"), std::to_string(kH264Kbps), std::string("--keyint"),
                                 std::string("15"), std::string("--min-keyint"), std::string("15"),
                                 std::string("--no-scenecut"), std::string("--quiet"), std::string("-o"), output, y4m})
      argv.push_back(a);
    return TimedH264(argv, {}, output, clip);
  };
  const std::vector<std::string> veryfastPreset = {"--preset", "veryfast", "--bframes", "2", "--b-pyramid", "none"};
  const H264Result veryfast = x264(veryfastPreset, "1", dir + "/veryfast.264");
  const H264Result veryfastAuto = x264(veryfastPreset, "auto", dir + "/veryfast-auto.264");
  const H264Result ultrafast = x264({"--preset", "ultrafast"}, "1", dir + "/ultrafast.264");
  if (!veryfast.ok() || !veryfastAuto.ok() || !ultrafast.ok()) return false;
  const unsigned processors = std::thread::hardware_concurrency();
  std::printf("\nH.264, tree.avi at 720x480, %d frames, %d kbit/s, N 15, M 3 (%u processors):\n", kH264Frames,
              kH264Kbps, processors);
  PrintH264("x264 veryfast (CAVLC, 1 thread)", veryfast);
  PrintH264("x264 veryfast (CAVLC, --threads auto)", veryfastAuto);
  PrintH264("x264 ultrafast (CAVLC, 1 thread)", ultrafast);
  bool met = true;
  for (const char* type : {"H264", "264B"}) {
    const std::string output = dir + "/ours." + (std::strcmp(type, "H264") == 0 ? "mp4" : "264");
    const H264Result one = ours(type, output, single);
    const H264Result all = ours(type, output, options);
    if (!one.ok() || !all.ok()) return false;
    const std::string name = std::string("orx-export --type ") + type;
    PrintH264((name + ", one processor").c_str(), one);
    PrintH264((name + ", all processors").c_str(), all);
    const double speed = one.fps() / veryfast.fps(), dpsnr = one.psnr - veryfast.psnr;
    const double bytes = static_cast<double>(one.bytes) / static_cast<double>(veryfast.bytes);
    const double allSpeed = all.fps() / veryfast.fps();
    std::printf("    one processor / veryfast: speed %.3f (at least 0.9 asked), PSNR-Y %+.2f dB (at least -0.5),"
                " bytes %.3f (within 3 %%)\n", speed, dpsnr, bytes);
    std::printf("    one processor - ultrafast PSNR-Y: %+.2f dB (at least 0 asked)\n", one.psnr - ultrafast.psnr);
    std::printf("    all processors / veryfast one thread: speed %.3f (at least 3 asked with four or more)\n",
                allSpeed);
    met = met && speed >= 0.9 && dpsnr >= -0.5 && std::fabs(bytes - 1.0) <= 0.03 && one.psnr >= ultrafast.psnr &&
          (processors < 4 || allSpeed >= 3.0);
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orx;
  if (test::FindProgram("ffmpeg").empty()) {
    std::fprintf(stderr, "export_speed: ffmpeg is missing\n");
    return 1;
  }
  // The folder holds the sources and the streams (about 160 MB): it goes on every return.
  const test::TempFolder folder("export_speed");
  const std::string& dir = folder.path();
  if (dir.empty()) return 1;
  if (argc > 1 && std::strcmp(argv[1], "h264") == 0) return RunH264Rows(dir) ? 0 : 2;
  ::setenv("ORX_REGISTRY", (dir + "/registry").c_str(), 1);
  platform::RegistryWriteDword("HKCU\\Software\\ORX\\AdobePluginCS4", "GPUFlags", 0);
  platform::RegistryWriteString("HKCU\\Software\\ORX\\AdobePluginCS4", "InstallPath",
                                test::LibraryDir());
  // A processor that passes the exporters' registration gate (leaf 0x80000001 ECX bits 6, 7).
  std::vector<platform::CpuidTableEntry> table;
  platform::ParseCpuidTable(
      "0 0 0000000D 68747541 444D4163 69746E65\n1 0 00000F00 0 00000001 178BFBFF\n"
      "80000000 0 80000008 0 0 0\n80000001 0 0 0 000000C0 0\n",
      table);
  platform::SetCpuidTable(table);
  host::RegisterHostSuites();
  plugin::SetTengineCallsForTest(&kKeepingCalls);

  // The frames: the pattern as the host renders it (laid out as the export's host rendered
  // them, once the first export shows that), and as a Y4M file for ffmpeg.
  test::RawVideo raw;
  raw.width = kWidth;
  raw.height = kHeight;
  for (int i = 0; i < kFrames; ++i) {
    raw.frames.emplace_back(support::TestPatternFrameBytes(kWidth, kHeight));
    support::RenderTestPattern(kWidth, kHeight, i, raw.frames.back().data());
  }
  test::WriteY4mFile(dir + "/pattern.y4m", raw, 30000, 1001);
  sync();  // written back before the runs are timed, not in their middle
  std::vector<host_sdk::HostFrame> frames(kFrames);

  double exportBest = 1e30, engineBest = 1e30, ffmpegBest = 1e30, renderBest = 1e30, hostFedBest = 1e30;
  size_t engineBytes = 0, hostFedBytes = 0, noBytes = 0;
  uint64_t exportHash = 0, engineHash = 0, hostFedHash = 0, noHash = 0;
  bool sameStreams = true;
  for (int run = 0; run < kRuns; ++run) {
    double e = ExportSeconds(dir + "/export.m2v");
    if (e < 0) return 1;
    exportBest = std::min(exportBest, e);
    std::string exported;
    test::ReadFileBytes(dir + "/export.m2v", exported);
    exportHash = HashBytes(kHashStart, reinterpret_cast<const uint8_t*>(exported.data()), exported.size());
    if (!raw.frames.empty()) {
      for (int i = 0; i < kFrames; ++i) {
        frames[i].pixelFormat = g_hostFormat;
        host::PackHostFrame(raw.frames[i].data(), kWidth, kHeight, frames[i]);
      }
      raw.frames.clear();
    }
    double d = EngineSeconds(frames, engineBytes, engineHash);
    if (d < 0) return 1;
    engineBest = std::min(engineBest, d);
    double r = HostFedSeconds(false, noBytes, noHash);
    if (r < 0) return 1;
    renderBest = std::min(renderBest, r);
    double h = HostFedSeconds(true, hostFedBytes, hostFedHash);
    if (h < 0) return 1;
    hostFedBest = std::min(hostFedBest, h);
    sameStreams = sameStreams && engineHash == exportHash && hostFedHash == exportHash;
    double f = FfmpegSeconds(dir + "/pattern.y4m", g_config.targetVideo.BitrateAverage,
                             dir + "/ffmpeg.m2v");
    if (f < 0) return 1;
    ffmpegBest = std::min(ffmpegBest, f);
  }
  plugin::SetTengineCallsForTest(nullptr);
  double exportFps = kFrames / exportBest, engineFps = kFrames / engineBest,
         ffmpegFps = kFrames / ffmpegBest;
  std::printf("720x480, %d frames, %u bit/s, encoder count word %u (the export's)\n", kFrames,
              g_config.targetVideo.BitrateAverage, g_config.encoderParams.encoderCount);
  std::printf("orx-export road     %8.1f frames/s\n", exportFps);
  std::printf("engine alone        %8.1f frames/s (%zu bytes)\n", engineFps, engineBytes);
  const char* layout = g_hostFormat == host_sdk::kPixelFormatYv12   ? "yv12"
                       : g_hostFormat == host_sdk::kPixelFormatYvi2 ? "yvi2"
                       : g_hostFormat == host_sdk::kPixelFormatVuya ? "vuya"
                                                                    : "another layout";
  std::printf("ffmpeg mpeg2video   %8.1f frames/s (one thread)\n", ffmpegFps);
  const double renderFps = kFrames / renderBest, hostFedFps = kFrames / hostFedBest;
  std::printf("host render alone   %8.1f frames/s (the pattern into '%s', the host's render threads)\n",
              renderFps, layout);
  std::printf("engine fed by host  %8.1f frames/s (%zu bytes; the same render, no plug-in)\n", hostFedFps,
              hostFedBytes);
  std::printf("export / engine     %8.3f (at least 0.9 asked; the export pays the host's render, the engine"
              " alone does not)\n", exportFps / engineFps);
  std::printf("export / engine fed by host %8.3f (the plug-in's road alone: both pay the host's render)\n",
              exportFps / hostFedFps);
  std::printf("export / ffmpeg     %8.3f\n", exportFps / ffmpegFps);
  std::printf("every run coded the export's stream: %s\n", sameStreams ? "yes" : "NO (the comparison is not fair)");
  const bool h264Met = RunH264Rows(dir);
  if (!sameStreams) return 1;
  return exportFps / engineFps >= 0.9 && h264Met ? 0 : 2;
}
