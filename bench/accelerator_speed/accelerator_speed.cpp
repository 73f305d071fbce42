// Wall-clock speed of one MPEG-2 encoder with the encode accelerator at 1, 2, 4 and 8
// motion-estimation workers and in the per-row mode, as ratios against the 1-worker run of the same
// process, with the encoder without the accelerator beside them (the cost of one worker). tree.avi
// at 720x576 interlaced, 272 frames looped, 6 Mbit/s, N 15, M 3; the best of three runs each, taken
// in rounds (every configuration once a round). Two rows: the default search through libqvavenc.so
// and the test host (engine flag 0x100, +88 the workers, 255 the per-row mode), and the widest
// search the settings allow on CVideoEncoder driven directly: both search ranges at the limits the
// sequence checks accept (the f_code limits of MPEG-2 main level, 1023 across and 127 down, where
// the settings derive 63 and 31) and both search windows raised to those ranges; each picture's
// range is then bounded by the picture and its distance to the reference. Without the accelerator
// motion search takes about a third of the encoder thread's processor time on the default row and
// about four fifths on the wide row (about two fifths with the windows raised to 63 x 31 only).
// Targets with at least 4 processors: 4 workers >= 1.3x on the default row and >= 1.8x on the wide
// row, 8 workers never more than 5 % below 4, the per-row mode >= 1.1x.
// Before and after the rows it prints how far apart processors 0 and 1 are, where the encoder
// thread and the first worker run: the round trip of a cache line between them and how late a
// thread asleep on processor 1 runs once woken. With one worker every job's pictures and
// macroblock records cross between the two, and a job posted to a sleeping worker waits for that
// wake-up, so the cost of one worker against none follows these figures. On a virtual machine
// they change with where the host places its virtual processors (a round trip of 200 ns to
// 1.8 us, a wake-up of 50 us with a tail of milliseconds when processor 1 was idle). It also
// prints what the release that wakes the sleeping thread costs the thread that releases: the
// encoder thread pays it for every sleeping worker it hands a band to, up to seven a picture with 8
// workers against up to three with 4. Where an idle processor halts and its wake-up goes through the
// host (about 18 us a release on the virtual machine these figures come from, against a picture's
// motion search of about 650 us of work), those releases take about as much of the encoder
// thread's time as the shorter bands of 8 workers save, which holds the default row's 8 workers
// near 4; the wide row's search is long enough that they do not.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/semaphore.h"
#include "platform/thread.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/gop_plan.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/usable_processors.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::bench {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFrames = 272;
constexpr uint32_t kBitRate = 6000000;
constexpr int kRuns = 3;
constexpr int kNoAccelerator = -1;
constexpr int kPerRow = 255;

test::HostEncode Setup(int workers) {
  test::HostEncode setup;
  setup.input = test::PlanarFormat(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 25000);
  setup.output = test::Mpeg2Format(kWidth, kHeight, 25000, kBitRate);
  setup.params = test::ExportParams(15, 3, kBitRate);
  // The host reuses its frame buffers and output records as an export host's pools do, rather
  // than clearing a fresh 64 KB record for every get on the encoder's thread.
  setup.recycleBuffers = true;
  if (workers != kNoAccelerator) {
    setup.params.engineFlags |= VEP_ENGINE_ACCELERATOR;
    setup.params.encoderCount = static_cast<uint32_t>(workers);
  }
  return setup;
}

// The time of one encode. An encode that fails ends the benchmark: its time would stand for a
// speed that was never reached.
double Seconds(const char* what, const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) {
    std::fprintf(stderr, "the %s encode failed\n", what);
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether an encode through the host ended without errors and gave a stream.
bool Completed(const test::HostResult& result) {
  return result.ended && result.errors.empty() && !result.stream.empty();
}

// The default row: qvavenc through the test host, from the instance's creation to its release.
// The host's copy of the deliveries afterwards (8 MB into fresh memory, a fifth of the encode's
// time on a busy machine) is not timed: it would add the same serial time to every
// configuration and press the ratios towards 1.
double HostSeconds(test::VencLibrary& library, const std::vector<std::vector<uint8_t>>& frames, int workers) {
  const test::HostEncode setup = Setup(workers);
  const test::HostResult result = test::EncodeThroughHost(library, setup, frames);
  if (!Completed(result)) {
    std::fprintf(stderr, "the default-search encode failed\n");
    std::exit(1);
  }
  return result.encodeSeconds;
}

// The wide row: CVideoEncoder on a thread of its own (the accelerator pins its caller), with
// the widest search the sequence checks accept.
EncoderSettings WideSettings() {
  const test::HostEncode setup = Setup(kNoAccelerator);
  return test::WidestSearch(test::ComponentSettings(setup.params, setup.input, setup.output));
}

double WideSeconds(const std::vector<std::vector<uint8_t>>& frames, int workers) {
  EncoderSettings base = WideSettings();
  if (workers != kNoAccelerator) {
    base.workerFlags = WORKER_ACCELERATOR;
    base.workerCounts = workers;
  }
  return Seconds("wide-search", [&] {
    bool completed = false;
    std::thread encoder([&] {
      // At the priority the component gives its worker thread, with or without the pool.
      platform::SetThreadPriorityLevel(platform::CurrentThreadId(), 15);
      EncoderSettings s = base;
      test::CollectingBitStream out;
      s.bitStream = &out;
      IMPEGVideoEncoder* made = nullptr;
      if (!NewMPEGVideoEncoder(&made, 0)) return;
      auto* video = static_cast<CVideoEncoder*>(made);
      if (video->Configure(&s) && video->Open()) {
        completed = true;
        for (size_t i = 0; i < frames.size(); ++i) {
          EncodeFrameRequest request{};
          request.data = frames[i].data();
          request.fourcc = FOURCC_I420;
          request.width = kWidth;
          request.height = kHeight;
          request.timeStamp = static_cast<int64_t>(40 * i);
          request.flags = ENCODE_TOP_FIELD_FIRST;
          completed = video->EncodeFrame(&request) != 0 && completed;
        }
        video->Drain();
        completed = video->Finish() && completed;
        completed = video->Close() && completed && !out.Collected().empty();
      } else {
        std::fprintf(stderr, "the wide-search encoder did not open\n");
      }
      video->Release();
    });
    encoder.join();
    return completed;
  });
}

struct Row {
  const char* name;
  double none = 0;
  double seconds[5] = {};  // 1, 2, 4, 8 workers, per-row
};

constexpr int kCounts[] = {1, 2, 4, 8, kPerRow};

// The runs go in rounds, every configuration of the row once a round, and each keeps its best
// round: a stretch of a busy or slow machine then costs every configuration alike instead of
// all the runs of the one it happened to fall on.
void MeasureInRounds(Row& row, const std::function<double(int workers)>& seconds) {
  row.none = 1e30;
  for (double& s : row.seconds) s = 1e30;
  for (int round = 0; round < kRuns; ++round) {
    row.none = std::min(row.none, seconds(kNoAccelerator));
    for (int i = 0; i < 5; ++i) row.seconds[i] = std::min(row.seconds[i], seconds(kCounts[i]));
  }
}

// Processors 0 and 1: the round trip of one cache line between them, and the delay of a thread
// asleep on 1 from its wake-up on 0 to its running, as a median and a 99th percentile.
struct ProcessorDistance {
  bool measured = false;
  double roundTripNs = 0;
  double wakeMedianUs = 0;
  double wakeP99Us = 0;
  double releaseMedianUs = 0;  // the release that wakes it, on the releasing thread
};

ProcessorDistance MeasureProcessorDistance() {
  constexpr int kRoundTrips = 20000;
  constexpr int kWakeUps = 300;
  ProcessorDistance distance;
  platform::Semaphore* wake = platform::CreateSemaphore(0, 1, "distance wake");
  platform::Semaphore* back = platform::CreateSemaphore(0, 1, "distance back");
  const uint64_t ownProcessors = CallingThreadAffinity();
  // Each side says whether it runs on its processor (1) or not (-1); both measure only when
  // both do.
  std::atomic<int> farPinned{0};
  std::atomic<int> nearPinned{0};
  alignas(64) std::atomic<int> ball{0};
  std::chrono::steady_clock::time_point woken{};
  std::vector<double> delays;
  std::vector<double> releases;
  std::thread far([&] {
    farPinned = platform::SetThreadAffinity(nullptr, 2) ? 1 : -1;
    while (nearPinned.load() == 0) std::this_thread::yield();
    if (farPinned.load() < 0 || nearPinned.load() < 0) return;
    for (int i = 0; i < kRoundTrips; ++i) {
      while (ball.load(std::memory_order_acquire) != 2 * i + 1) {
      }
      ball.store(2 * i + 2, std::memory_order_release);
    }
    for (int i = 0; i < kWakeUps; ++i) {
      platform::WaitSemaphore(wake, platform::kWaitForever);
      delays.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - woken).count());
      platform::ReleaseSemaphore(back, 1);
    }
  });
  while (farPinned.load() == 0) std::this_thread::yield();
  const bool both = wake != nullptr && back != nullptr && farPinned.load() > 0 && platform::SetThreadAffinity(nullptr, 1);
  nearPinned = both ? 1 : -1;
  if (both) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      ball.store(2 * i + 1, std::memory_order_release);
      while (ball.load(std::memory_order_acquire) != 2 * i + 2) {
      }
    }
    distance.roundTripNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kRoundTrips;
    // Each wake-up comes after a pause long enough for the far thread to be asleep.
    for (int i = 0; i < kWakeUps; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      woken = std::chrono::steady_clock::now();
      platform::ReleaseSemaphore(wake, 1);
      releases.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - woken).count());
      platform::WaitSemaphore(back, platform::kWaitForever);
    }
  }
  far.join();
  if (both) {
    std::sort(delays.begin(), delays.end());
    distance.wakeMedianUs = delays[kWakeUps / 2];
    distance.wakeP99Us = delays[kWakeUps * 99 / 100];
    std::sort(releases.begin(), releases.end());
    distance.releaseMedianUs = releases[kWakeUps / 2];
    distance.measured = true;
  }
  if (ownProcessors != 0) platform::SetThreadAffinity(nullptr, ownProcessors);
  platform::DestroySemaphore(wake);
  platform::DestroySemaphore(back);
  return distance;
}

void PrintProcessorDistance(const char* when) {
  const ProcessorDistance d = MeasureProcessorDistance();
  if (!d.measured) {
    std::printf("processors 0 and 1 %s: not measured (the process may not run on both)\n", when);
    return;
  }
  std::printf("processors 0 and 1 %s: a cache line there and back %.0f ns; a thread asleep on 1 runs %.0f us after "
              "its wake-up (99th percentile %.0f us); the release that wakes it takes %.1f us on 0\n",
              when, d.roundTripNs, d.wakeMedianUs, d.wakeP99Us, d.releaseMedianUs);
}

// The machine's load average over the last minute, before and after the rows. Work of other
// programs on the processors slows the configurations unevenly: a worker pinned to a busy
// processor shares it (the 8-worker run pins one to every processor), while the encoder
// thread's higher priority keeps its own pace, so ratios taken under load say little about the
// accelerator.
void PrintLoad(const char* when) {
  double load[1] = {};
  if (getloadavg(load, 1) != 1) {
    std::printf("load average %s: not known\n", when);
    return;
  }
  std::printf("load average %s: %.2f over the last minute\n", when, load[0]);
}

constexpr const char* kLabels[] = {"1 worker", "2 workers", "4 workers", "8 workers", "per-row"};

void Print(const Row& row) {
  std::printf("%s (frames/s, wall clock, best of %d; ratio against 1 worker):\n", row.name, kRuns);
  std::printf("  no accelerator %7.1f  (%.2fx)\n", kFrames / row.none, row.seconds[0] / row.none);
  for (int i = 0; i < 5; ++i) {
    std::printf("  %-14s %7.1f  (%.2fx)\n", kLabels[i], kFrames / row.seconds[i], row.seconds[0] / row.seconds[i]);
  }
}

// Each target: its verdict, or why it cannot be judged here.
int Judge(const Row& def, const Row& wide, int processors) {
  const auto ratio = [](const Row& r, int i) { return r.seconds[0] / r.seconds[i]; };
  struct Target {
    const char* what;
    double value;
    double needed;
  };
  const Target targets[] = {
      {"default row, 4 workers / 1 worker", ratio(def, 2), 1.3},
      {"wide row, 4 workers / 1 worker", ratio(wide, 2), 1.8},
      {"default row, 8 workers / 4 workers", def.seconds[2] / def.seconds[3], 0.95},
      {"wide row, 8 workers / 4 workers", wide.seconds[2] / wide.seconds[3], 0.95},
      {"default row, per-row / 1 worker", ratio(def, 4), 1.1},
  };
  int missed = 0;
  for (const Target& t : targets) {
    if (processors < 4) {
      std::printf("  %-38s %.2f (target %.2f: not judged, %d processors)\n", t.what, t.value, t.needed, processors);
      continue;
    }
    const bool met = t.value >= t.needed;
    missed += met ? 0 : 1;
    std::printf("  %-38s %.2f (target %.2f: %s)\n", t.what, t.value, t.needed, met ? "met" : "MISSED");
  }
  return missed;
}

}  // namespace
}  // namespace orx::venc::bench

int main(int argc, char** argv) {
  using namespace orx::venc;
  test::VencLibrary library;
  if (!test::LoadedForBenchmark(library)) return 1;
  const test::SourceVideo source = test::TreeSource(bench::kWidth, bench::kHeight, bench::kFrames);
  if (!test::TreeSourceReady(source, bench::kFrames)) return 1;
  const std::vector<std::vector<uint8_t>> frames = test::FramesInMemory(source, bench::kFrames);
  const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("MPEG-2 720x576 interlaced, %d frames of tree.avi, 6 Mbit/s, N 15, M 3; %d processors\n",
              bench::kFrames, processors);
  // "accelerator_speed one W [wide]": one encode with W workers (0: no accelerator, 255: the
  // per-row mode), timed once, for a profiler to look at.
  if (argc >= 3 && std::string(argv[1]) == "one") {
    const int w = std::atoi(argv[2]);
    const int workers = w == 0 ? bench::kNoAccelerator : w;
    const bool wide = argc >= 4 && std::string(argv[3]) == "wide";
    double seconds = 0;
    if (wide) {
      seconds = bench::WideSeconds(frames, workers);
    } else {
      seconds = bench::HostSeconds(library, frames, workers);
    }
    std::printf("%s, %s: %.2f s, %.1f frames/s\n", wide ? "widest search" : "default search",
                w == 0 ? "no accelerator" : w == bench::kPerRow ? "per-row" : (std::to_string(w) + " workers").c_str(),
                seconds, bench::kFrames / seconds);
    return 0;
  }

  bench::PrintLoad("before the rows");
  bench::PrintProcessorDistance("before the rows");
  bench::Row def{.name = "default search, qvavenc through the test host"};
  bench::MeasureInRounds(def, [&](int workers) { return bench::HostSeconds(library, frames, workers); });
  bench::Print(def);

  const EncoderSettings widest = bench::WideSettings();

  std::printf("widest search: ranges %d x %d, windows %d x %d\n", widest.searchRangeX, widest.searchRangeY,
              widest.searchParams[0].windowHalfWidth, widest.searchParams[0].windowHalfHeight);
  bench::Row wide{.name = "widest search (ranges at the f_code limits, windows at the ranges), CVideoEncoder directly"};
  bench::MeasureInRounds(wide, [&](int workers) { return bench::WideSeconds(frames, workers); });
  bench::Print(wide);

  bench::PrintProcessorDistance("after the rows");
  bench::PrintLoad("after the rows");
  std::printf("targets:\n");
  const int missed = bench::Judge(def, wide, processors);
  if (missed != 0) std::printf("%d target(s) missed\n", missed);
  return 0;
}
