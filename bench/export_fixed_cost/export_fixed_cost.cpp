// What a tiny export costs beyond its coding: the loading of the plug-in and its components,
// the start and stop of their workers and the waits at the end of the export. A host that
// exports many short clips, or opens the exporter for a preview, pays it every time.
//
// Every exporter (MPG2, MP2B, H264, 264B) exports 1, 2 and 5 frames of the test pattern at
// 176x144 and 720x480, without audio and with a tone; then the commands that only load the
// plug-in (list, params, summary). Printed per row: the wall time and the CPU time (user and
// system) of the best of ORX_BENCH_RUNS runs (3), the wall time the process spent not running
// on any processor (wall - CPU, the waits, when it is positive), and the ratio of the wall time
// to ffmpeg's run coding the same frames from lavfi with the nearest codec (mpeg2video or
// libx264, -threads 1, the tone as mp2 or aac), the peer that has no such fixed cost. The
// machine's load is printed before and after: on a busy machine the wall times say little.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/exporter_environment.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cost {
  double wall = 1e9;
  double cpu = 0;
  bool failed = false;
};

double ChildrenCpuSoFar() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

int Runs() {
  const char* text = std::getenv("ORX_BENCH_RUNS");
  const int n = text != nullptr ? std::atoi(text) : 3;
  return n < 1 ? 1 : n;
}

// The best of the runs (the least wall time, with that run's CPU time).
Cost Measure(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Cost best;
  for (int run = 0; run < Runs(); ++run) {
    orx::test::ProcessOptions options;
    options.setEnv = env;
    const double cpuBefore = ChildrenCpuSoFar();
    const Clock::time_point start = Clock::now();
    const orx::test::ProcessResult result = orx::test::RunProcess(argv, options);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ChildrenCpuSoFar() - cpuBefore;
    if (result.exitCode != 0) {
      std::fprintf(stderr, "export_fixed_cost: %s failed (%d): %s\n", argv[0].c_str(), result.exitCode,
                   result.err.c_str());
      best.failed = true;
      return best;
    }
    if (wall < best.wall) best = Cost{wall, cpu, false};
  }
  return best;
}

void PrintLoad(const char* when) {
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("load %s: %.2f %.2f %.2f on %ld processors\n", when, load[0], load[1], load[2],
              sysconf(_SC_NPROCESSORS_ONLN));
}

void PrintRow(const std::string& name, const Cost& ours, const Cost* peer) {
  if (ours.failed) {
    std::printf("%-34s failed\n", name.c_str());
    return;
  }
  std::printf("%-34s wall %6.3f s  cpu %6.3f s  waits %6.3f s", name.c_str(), ours.wall, ours.cpu,
              std::max(0.0, ours.wall - ours.cpu));
  if (peer != nullptr && !peer->failed && peer->wall > 0) {
    std::printf("  ffmpeg wall %6.3f s  ratio %5.2f", peer->wall, ours.wall / peer->wall);
  }
  std::printf("\n");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool haveFfmpeg = !orx::test::FindProgram("ffmpeg").empty();
  const orx::test::TempFolder folder("export_fixed_cost");
  const std::string& dir = folder.path();
  if (dir.empty()) return 1;
  // Both exporter pairs registered, no GPU request; a processor that passes the exporters' gate.
  const std::map<std::string, std::string> env = orx::test::AllExportersProcessOptions(dir).setEnv;
  const std::string program = orx::test::ProgramDir() + "/orx-export";

  PrintLoad("before");
  for (const char* command : {"list", "params", "summary"}) {
    PrintRow(command, Measure({program, command}, env), nullptr);
  }
  struct Exporter {
    const char* type;
    const char* extension;
    const char* ffmpegVideo;
    const char* ffmpegAudio;
    const char* ffmpegFormat;
  };
  const Exporter exporters[] = {
      {.type = "MPG2", .extension = ".mpg", .ffmpegVideo = "mpeg2video", .ffmpegAudio = "mp2", .ffmpegFormat = "vob"},
      {.type = "MP2B", .extension = ".mpg", .ffmpegVideo = "mpeg2video", .ffmpegAudio = "mp2", .ffmpegFormat = "mpeg2video"},
      {.type = "H264", .extension = ".mp4", .ffmpegVideo = "libx264", .ffmpegAudio = "aac", .ffmpegFormat = "mp4"},
      {.type = "264B", .extension = ".264", .ffmpegVideo = "libx264", .ffmpegAudio = "aac", .ffmpegFormat = "h264"},
  };
  for (const Exporter& exporter : exporters) {
    for (const char* size : {"176x144", "720x480"}) {
      for (int frames : {1, 2, 5}) {
        for (bool audio : {false, true}) {
          std::vector<std::string> ours = {program, "export", "--type", exporter.type, "--pattern",
                                           std::string(size) + "@29.97", "--frames", std::to_string(frames),
                                           "--no-progress", "--output", dir + "/out" + exporter.extension};
          if (audio) ours.push_back("--tone");
          const Cost cost = Measure(ours, env);
          Cost peer;
          const bool elementary = std::string(exporter.ffmpegFormat) == "mpeg2video" ||
                                  std::string(exporter.ffmpegFormat) == "h264";
          if (haveFfmpeg) {
            std::vector<std::string> ff = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=" + std::string(size) + ":rate=30000/1001"};
            if (audio) {
              ff.insert(ff.end(), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000"});
            }
            ff.insert(ff.end(), {"-frames:v", std::to_string(frames), "-c:v", exporter.ffmpegVideo, "-threads", "1"});
            if (audio && !elementary) {
              ff.insert(ff.end(), {"-c:a", exporter.ffmpegAudio, "-shortest"});
            } else {
              ff.push_back("-an");
            }
            ff.insert(ff.end(), {"-f", exporter.ffmpegFormat, "-y", dir + "/peer.out"});
            peer = Measure(ff, {});
          }
          PrintRow(std::string(exporter.type) + " " + size + " " + std::to_string(frames) + "f" +
                       (audio ? " tone" : ""),
                   cost, haveFfmpeg ? &peer : nullptr);
        }
      }
    }
  }
  PrintLoad("after");
  return 0;
}
