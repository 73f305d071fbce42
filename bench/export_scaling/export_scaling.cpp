// The MPEG-2 export as a user runs it (`orx-export export --type MPG2`, an elementary stream
// from a 4:2:0 Y4M file) against `ffmpeg -c:v mpeg2video -g 15 -bf 2` on the same file, in one
// run. ffmpeg encodes first at the clip's rate; ours is then set to the rate ffmpeg reached, so
// that both spend the same bits. Two clips: 720x480, 339 frames of lavfi testsrc2 (flat,
// animated-looking), and 1920x1080, 480 frames of ../shared/media/tree.avi scaled and looped
// (`export_scaling FRAMES` takes a longer HD clip, at least 480 frames: with seven instances
// the export runs in rounds of whole batches, and the last round, partly idle, and the set-up
// weigh less on a longer clip).
//
// For each: one processor (the process bound to processor 0, ORX_PROCESSOR_COUNT=1; ffmpeg
// -threads 1), in the host's default pixel format (planar 4:2:0 for these 4:2:0 files) and in
// 'vuya' (the packed 4:4:4 road); then at 1080p, 1, 2, 4 and all processors (bound to the first
// N; ffmpeg -threads 0 at all), ours with the default settings, whose encoder instances follow
// the processors (at most 7), and the all-processor export's instances bound to one processor
// with a fixed compute loop alone and on all processors at once (where the extra CPU time of
// several processors goes: the instances themselves, or the processors slowing each other); last
// the one-processor export and the all-processor one run in turn, whose ratio the drift of the
// load between the first table and the last does not move, and the same pair again with the
// machine's free memory touched just before each run (on a virtual machine whose host takes
// free memory back, fresh pages cost far more than their clearing: that pair and the timed
// first touch of 512 MB show what it costs each side; the 5x asked is judged on the first pair). Printed: frames per second, CPU
// seconds (and the system's part of them), busy processors (CPU time / wall time), page faults,
// the bit rate reached, PSNR-Y against the source, and the average bytes of I, P and B pictures,
// for the one-processor streams and the all-processor one. Times are the best
// of the runs (ORX_BENCH_RUNS, 2). The load of the machine before and after the run is printed
// with the figures: on a busy machine the wall-clock ratios say little. Our exports see a
// processor that passes the exporters' gate (ORX_CPUID_TABLE, SSE2 and SSE3 kernels), so the
// bench runs, with the same kernels, on processors the plug-in would refuse.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Clip {
  std::string name;
  std::string path;
  int width;
  int height;
  int frames;
  double fps;
  uint32_t rateKbps;  // ffmpeg's target; ours takes what ffmpeg reached
};

struct Measure {
  double wall = 1e30;
  double cpu = 0;
  double sys = 0;      // of cpu, the kernel's part (clearing fresh pages, copies into files)
  double faults = 0;   // page faults (a fresh 2 MB huge page counts one)
  bool ok = false;
  std::string err;
};

// CPU time, system time and page faults of the children waited for so far.
struct ChildUsage {
  double cpu = 0;
  double sys = 0;
  double faults = 0;
};

ChildUsage ChildrenSoFar() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  ChildUsage usage;
  usage.sys = u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
  usage.cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + usage.sys;
  usage.faults = static_cast<double>(u.ru_minflt + u.ru_majflt);
  return usage;
}

int Runs() {
  const char* text = std::getenv("ORX_BENCH_RUNS");
  int n = text != nullptr ? std::atoi(text) : 2;
  return n < 1 ? 1 : n;
}

// An export of ours (or ffmpeg's), bound to processors 0 .. cpus-1, with its environment.
struct Job {
  std::vector<std::string> argv;
  int cpus;
  std::map<std::string, std::string> env;
  size_t warmBytes = 0;  // memory the bench touches and frees just before each run
};

// Seconds to write one byte of every page of a fresh anonymous mapping of the given size, with
// huge pages asked for as the encoder's frame memory asks; the mapping is freed again.
double TouchFreshMemory(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return 0;
  madvise(block, bytes, MADV_HUGEPAGE);
  auto* bytesAt = static_cast<volatile uint8_t*>(block);
  const Clock::time_point start = Clock::now();
  for (size_t at = 0; at < bytes; at += 4096) bytesAt[at] = 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  munmap(block, bytes);
  return seconds;
}

// Runs the job once and keeps it in best when it is the fastest run so far; false when it failed
// (best then carries the error).
bool RunInto(const Job& job, Measure& best) {
  std::vector<std::string> bound = {"taskset", "-c", job.cpus == 1 ? "0" : "0-" + std::to_string(job.cpus - 1)};
  bound.insert(bound.end(), job.argv.begin(), job.argv.end());
  orx::test::ProcessOptions options;
  options.setEnv = job.env;
  if (job.warmBytes > 0) TouchFreshMemory(job.warmBytes);
  const ChildUsage before = ChildrenSoFar();
  Clock::time_point start = Clock::now();
  orx::test::ProcessResult r = orx::test::RunProcess(bound, options);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const ChildUsage after = ChildrenSoFar();
  if (r.exitCode != 0) {
    best.ok = false;
    best.err = r.err;
    return false;
  }
  best.ok = true;
  if (wall < best.wall) {
    best.wall = wall;
    best.cpu = after.cpu - before.cpu;
    best.sys = after.sys - before.sys;
    best.faults = after.faults - before.faults;
  }
  return true;
}

// Runs argv bound to processors 0 .. cpus-1, best wall time of the runs with its CPU time.
Measure Timed(const std::vector<std::string>& argv, int cpus,
              const std::map<std::string, std::string>& env = {}) {
  Measure best;
  for (int run = 0; run < Runs(); ++run) {
    if (!RunInto({argv, cpus, env}, best)) break;
  }
  return best;
}

// Two jobs run in turn (a, b, a, b ...), best of each: both see the machine as it is over the
// same minutes. Timed one after the other, a ratio of the two takes in how the load of a shared
// machine drifts between them.
std::pair<Measure, Measure> TimedInTurn(const Job& a, const Job& b) {
  Measure bestA, bestB;
  for (int run = 0; run < Runs(); ++run) {
    if (!RunInto(a, bestA) || !RunInto(b, bestB)) break;
  }
  return {bestA, bestB};
}

// Per picture type (I, P, B, and '*' for the whole stream): pictures, their average bytes and
// PSNR-Y against the source from the mean squared error of every luma sample. ffprobe lists the
// types and sizes in display order; ffmpeg decodes the stream and the source through pipes, frame
// n against frame n.
struct TypeFigures {
  int count = 0;
  double bytes = 0;
  double squares = 0;
  double samples = 0;
  double AverageBytes() const { return count ? bytes / count : 0.0; }
  double Psnr() const {
    if (samples == 0) return 0.0;
    double mse = squares / samples;
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }
};

std::map<char, TypeFigures> StreamFigures(const std::string& stream, const std::string& source, int width,
                                          int height) {
  std::map<char, TypeFigures> figures;
  orx::test::ProcessResult probe = orx::test::RunProcess(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type,pkt_size",
       "-of", "default=nw=1", stream});
  std::vector<std::pair<char, double>> pictures;  // display order
  std::istringstream lines(probe.out);
  std::string line;
  double size = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("pkt_size=", 0) == 0) size = std::atof(line.c_str() + 9);
    if (line.rfind("pict_type=", 0) == 0 && line.size() > 10) pictures.emplace_back(line[10], size);
  }
  auto open = [](const std::string& path) {
    std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt yuv420p -";
    return popen(command.c_str(), "r");
  };
  FILE* a = open(stream);
  FILE* b = open(source);
  if (a == nullptr || b == nullptr) return figures;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t frame = luma + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  std::vector<uint8_t> fa(frame), fb(frame);
  for (size_t n = 0; std::fread(fa.data(), 1, frame, a) == frame && std::fread(fb.data(), 1, frame, b) == frame;
       ++n) {
    double squares = 0;
    for (size_t i = 0; i < luma; ++i) {
      double d = static_cast<double>(fa[i]) - fb[i];
      squares += d * d;
    }
    char type = n < pictures.size() ? pictures[n].first : '?';
    for (char key : {type, '*'}) {
      TypeFigures& f = figures[key];
      f.count++;
      f.bytes += n < pictures.size() ? pictures[n].second : 0.0;
      f.squares += squares;
      f.samples += static_cast<double>(luma);
    }
  }
  pclose(a);
  pclose(b);
  return figures;
}

double FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<double>(f.tellg()) : 0.0;
}

std::vector<std::string> OursArgs(const Clip& clip, double kbps, const std::string& out,
                                  const std::vector<std::string>& extra) {
  std::vector<std::string> a = {orx::test::ProgramDir() + "/orx-export", "export", "--type", "MPG2",
                                "--input", clip.path, "--frames", std::to_string(clip.frames),
                                "--set", "ORXMultiplexerContainer=0", "--set",
                                "ORXAverageBitrate=" + std::to_string(kbps), "--no-progress",
                                "--output", out};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

std::vector<std::string> FfmpegArgs(const Clip& clip, const std::string& threads, const std::string& out) {
  std::string rate = std::to_string(clip.rateKbps) + "k";
  return {"ffmpeg", "-nostdin", "-v", "error", "-i", clip.path, "-threads", threads, "-c:v", "mpeg2video",
          "-b:v", rate, "-g", "15", "-bf", "2", "-y", out};
}

void PrintRow(const char* what, const Clip& clip, const Measure& m) {
  if (!m.ok) {
    std::printf("  %-34s failed: %s\n", what, m.err.c_str());
    return;
  }
  std::printf("  %-34s %7.1f frames/s  %6.2f s wall  %6.2f CPU-s (%5.2f sys)  %4.1f busy  %6.0f page faults\n",
              what, clip.frames / m.wall, m.wall, m.cpu, m.sys, m.cpu / m.wall, m.faults);
}

void PrintQuality(const char* what, const Clip& clip, const std::string& stream) {
  std::map<char, TypeFigures> f = StreamFigures(stream, clip.path, clip.width, clip.height);
  double kbps = FileBytes(stream) * 8.0 * clip.fps / clip.frames / 1000.0;
  std::printf("  %-7s %7.1f kbit/s  PSNR-Y %6.2f dB", what, kbps, f['*'].Psnr());
  for (char type : {'I', 'P', 'B'}) {
    std::printf("  %c %3d x %6.0f B %5.2f dB", type, f[type].count, f[type].AverageBytes(), f[type].Psnr());
  }
  std::printf("\n");
}

// The same files, byte for byte.
bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::string(std::istreambuf_iterator<char>(fa), {}) == std::string(std::istreambuf_iterator<char>(fb), {});
}

// The machine's own share of the extra CPU time of several busy processors: a fixed amount of
// compute on data that stays in the first-level cache (sums of absolute differences, as the
// motion search does), timed as CPU time of its thread, once alone on processor 0 and then on
// processors 0 .. n-1 at once. On a machine whose processors do not slow each other the two
// are equal; on a virtual machine sharing its host's cores they are not, and the encoders'
// CPU time per frame grows by as much whatever the software does.
double ComputeLoopCpuSeconds(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  std::vector<uint8_t> a(16384), b(16384);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 7);
    b[i] = static_cast<uint8_t>(i * 13);
  }
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  uint64_t sum = 0;
  for (uint32_t round = 0; round < 40000; ++round) {
    const size_t shift = round & 4095;
    for (size_t i = 0; i < a.size(); ++i) sum += static_cast<uint64_t>(std::abs(a[i] - b[(i + shift) & 16383]));
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  volatile uint64_t keep = sum;
  (void)keep;
  return static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
}

void PrintComputeLoopScaling(int processors) {
  const double alone = ComputeLoopCpuSeconds(0);
  std::vector<double> together(static_cast<size_t>(processors));
  std::vector<std::thread> threads;
  for (int p = 0; p < processors; ++p) {
    threads.emplace_back([&together, p] { together[static_cast<size_t>(p)] = ComputeLoopCpuSeconds(p); });
  }
  for (std::thread& t : threads) t.join();
  double sum = 0;
  for (double t : together) sum += t;
  const double mean = sum / processors;
  std::printf(" a fixed compute loop: %.3f CPU-s alone, %.3f CPU-s each (mean) on %d processors at once: "
              "%.2fx the CPU time for the same work\n",
              alone, mean, processors, alone > 0 ? mean / alone : 0.0);
}

// What a fresh page costs. A process's memory comes to it as pages the kernel clears on their
// first touch; the all-processor export touches some 630 MB of them at 1080p (each encoder
// instance its frame queue and frame store), the one-instance export some 180 MB. On a virtual
// machine whose host takes back the guest's free memory a few seconds after it was freed (a
// balloon device reporting free pages), that first touch also waits for the host to give each
// page back, and runs many times slower than the clearing itself. Timed here on 512 MB after a
// pause of 4 s, then again at once, while the pages freed a moment ago are still the guest's.
void PrintFreshMemoryTouch() {
  constexpr size_t kBytes = size_t{512} << 20;
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double rested = TouchFreshMemory(kBytes);
  const double again = TouchFreshMemory(kBytes);
  const double gb = static_cast<double>(kBytes) / (1u << 30);
  if (rested > 0 && again > 0) {
    std::printf(" fresh memory: 512 MB first touched at %.2f GB/s after a pause of 4 s, at %.2f GB/s right after "
                "it was freed\n",
                gb / rested, gb / again);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  const int hdFrames = argc > 1 ? std::atoi(argv[1]) : 480;
  if (argc > 2 || hdFrames < 480) {
    std::fprintf(stderr, "usage: export_scaling [FRAMES]  (the 1080p clip's length, at least 480)\n");
    return 1;
  }
  for (const char* program : {"ffmpeg", "ffprobe", "taskset"}) {
    if (orx::test::FindProgram(program).empty()) {
      std::fprintf(stderr, "export_scaling: %s is missing\n", program);
      return 1;
    }
  }
  const int all = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  // The folder holds the two Y4M sources (1.7 GB) and the streams: it goes on every return.
  const orx::test::TempFolder folder("export_scaling");
  const std::string& dir = folder.path();
  if (dir.empty()) return 1;
  // The machine settings: no GPU request.
  std::ofstream(dir + "/registry") << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n";
  std::ofstream(dir + "/cpuid") << "0 0 0000000D 68747541 444D4163 69746E65\n1 0 00000F00 0 00000001 178BFBFF\n"
                                   "80000000 0 80000008 0 0 0\n80000001 0 0 0 000000C0 0\n";
  const std::map<std::string, std::string> oneEnv = {{"ORX_REGISTRY", dir + "/registry"},
                                                     {"ORX_CPUID_TABLE", dir + "/cpuid"},
                                                     {"ORX_PROCESSOR_COUNT", "1"}};

  std::vector<Clip> clips = {
      {"720x480 testsrc2", dir + "/synthetic480.y4m", 720, 480, 339, 30000.0 / 1001, 1840},
      {"1920x1080 tree.avi", dir + "/tree1080.y4m", 1920, 1080, hdFrames, 30000.0 / 1001, 7500},
  };
  orx::test::ProcessResult made = orx::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001",
       "-frames:v", "339", "-pix_fmt", "yuv420p", "-y", clips[0].path});
  if (made.exitCode != 0) return std::fprintf(stderr, "export_scaling: %s\n", made.err.c_str()), 1;
  made = orx::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-stream_loop", "-1", "-i", orx::test::MediaPath("tree.avi"),
       "-vf", "setpts=N/(30000/1001)/TB,scale=1920:1080:flags=bicubic", "-r", "30000/1001", "-frames:v",
       std::to_string(hdFrames),
       "-pix_fmt", "yuv420p", "-y", clips[1].path});
  if (made.exitCode != 0) return std::fprintf(stderr, "export_scaling: %s\n", made.err.c_str()), 1;
  // The 1.7 GB of sources just written go to the disk before anything is timed: the kernel
  // writes them back some 30 s later otherwise, in the middle of the first table's runs.
  sync();

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%d processors, load average %.2f %.2f %.2f before the run\n", all, load[0], load[1], load[2]);

  double oursOneHd = 0;
  double ffmpegOneHd = 0;
  double hdKbps = 0;
  for (size_t c = 0; c < clips.size(); ++c) {
    const Clip& clip = clips[c];
    std::printf("\n%s, %d frames, ffmpeg aimed at %u kbit/s\n", clip.name.c_str(), clip.frames, clip.rateKbps);
    std::string ffOut = dir + "/ffmpeg" + std::to_string(c) + ".m2v";
    Measure ff = Timed(FfmpegArgs(clip, "1", ffOut), 1);
    double kbps = FileBytes(ffOut) * 8.0 * clip.fps / clip.frames / 1000.0;
    std::string ours = dir + "/ours" + std::to_string(c) + ".m2v";
    Measure def = Timed(OursArgs(clip, kbps, ours, {}), 1, oneEnv);
    Measure vuya = Timed(OursArgs(clip, kbps, dir + "/vuya.m2v", {"--pixel-format", "vuya"}), 1, oneEnv);
    std::printf(" one processor:\n");
    PrintRow("ffmpeg -threads 1", clip, ff);
    PrintRow("ours, default pixel format", clip, def);
    PrintRow("ours, --pixel-format vuya", clip, vuya);
    if (ff.ok && def.ok) std::printf("  ours / ffmpeg (default format)     %6.2fx (1.2x asked)\n", ff.wall / def.wall);
    if (ff.ok && vuya.ok) std::printf("  ours / ffmpeg (vuya)               %6.2fx\n", ff.wall / vuya.wall);
    std::printf(" equal bits:\n");
    PrintQuality("ffmpeg", clip, ffOut);
    PrintQuality("ours", clip, ours);
    if (c == 1) {
      oursOneHd = def.ok ? def.wall : 0;
      ffmpegOneHd = ff.ok ? ff.wall : 0;
      hdKbps = kbps;
    }
  }

  const Clip& hd = clips[1];
  std::printf("\n%s at %.0f kbit/s by processors\n", hd.name.c_str(), hdKbps);
  std::vector<int> counts = {1, 2, 4};
  if (all > 4) counts.push_back(all);
  double oursAll = 0;
  double inTurnRatio = 0;  // the one-processor figure over the all-processor export, run in turn
  double warmRatio = 0;    // the same with the guest's free memory touched just before each run
  Measure oneRow, allRow;
  for (int n : counts) {
    const std::map<std::string, std::string> env = {{"ORX_REGISTRY", dir + "/registry"},
                                                    {"ORX_CPUID_TABLE", dir + "/cpuid"}};
    Measure def = Timed(OursArgs(hd, hdKbps, dir + "/n" + std::to_string(n) + ".m2v", {}), n, env);
    const int instances = std::min(n, 7);
    std::string label = "ours, " + std::to_string(instances) + " encoder instance" + (instances == 1 ? "" : "s");
    std::printf(" %d processor%s:\n", n, n == 1 ? "" : "s");
    PrintRow(label.c_str(), hd, def);
    if (n == all && def.ok) oursAll = def.wall;
    if (n == 1) oneRow = def;
    if (n == all) allRow = def;
  }
  if (all > 1) {
    // Where the extra CPU time of the all-processor export goes: its instances (the same stream)
    // bound to one processor, where they take turns instead of running at once, against one
    // instance (what the instances' set-up and their batches' own groups of pictures cost), and
    // against all processors (what running at once costs: the machine's share, which the fixed
    // compute loop measures apart from the encoder).
    const std::map<std::string, std::string> env = {{"ORX_REGISTRY", dir + "/registry"},
                                                    {"ORX_CPUID_TABLE", dir + "/cpuid"},
                                                    {"ORX_PROCESSOR_COUNT", std::to_string(all)}};
    const std::string sameStream = dir + "/same1.m2v";
    Measure same = Timed(OursArgs(hd, hdKbps, sameStream, {}), 1, env);
    const std::string allStream = dir + "/n" + std::to_string(all) + ".m2v";
    std::printf(" the %d-processor export's instances on one processor (%s):\n", all,
                SameFile(sameStream, allStream) ? "the same stream" : "NOT the same stream");
    PrintRow("ours, bound to processor 0", hd, same);
    if (same.ok && oneRow.ok && allRow.ok && oneRow.cpu > 0 && same.cpu > 0) {
      std::printf(" CPU-s: one instance %.2f; the instances taking turns %.2f (%.2fx); at once on %d processors "
                  "%.2f (%.2fx of taking turns)\n",
                  oneRow.cpu, same.cpu, same.cpu / oneRow.cpu, all, allRow.cpu, allRow.cpu / same.cpu);
    }
    PrintComputeLoopScaling(all);
    // The one-processor figure and the all-processor export in turn: the ratio without the drift
    // of the load between the first table and this one, minutes apart.
    const std::map<std::string, std::string> allEnv = {{"ORX_REGISTRY", dir + "/registry"},
                                                       {"ORX_CPUID_TABLE", dir + "/cpuid"}};
    const auto [one, every] = TimedInTurn({OursArgs(hd, hdKbps, dir + "/turn1.m2v", {}), 1, oneEnv},
                                          {OursArgs(hd, hdKbps, dir + "/turnall.m2v", {}), all, allEnv});
    std::printf(" the one-processor figure and the %d-processor export run in turn:\n", all);
    PrintRow("ours, one processor", hd, one);
    PrintRow("ours, all processors", hd, every);
    if (one.ok && every.ok) inTurnRatio = one.wall / every.wall;
    // The same pair with each export's fresh pages already the guest's: the bench touches and
    // frees 1 GB (more than the all-processor export's peak) just before each run. The ratio
    // asked for is the one above; this one shows what the host's taking back of free memory
    // costs each side.
    PrintFreshMemoryTouch();
    constexpr size_t kWarmBytes = size_t{1} << 30;
    const auto [oneWarm, everyWarm] =
        TimedInTurn({OursArgs(hd, hdKbps, dir + "/turn1.m2v", {}), 1, oneEnv, kWarmBytes},
                    {OursArgs(hd, hdKbps, dir + "/turnall.m2v", {}), all, allEnv, kWarmBytes});
    std::printf(" the same pair, each run right after the bench touched and freed 1 GB:\n");
    PrintRow("ours, one processor", hd, oneWarm);
    PrintRow("ours, all processors", hd, everyWarm);
    if (oneWarm.ok && everyWarm.ok) warmRatio = oneWarm.wall / everyWarm.wall;
  }
  Measure ffAll = Timed(FfmpegArgs(hd, "0", dir + "/ffall.m2v"), all);
  std::printf(" %d processors:\n", all);
  PrintRow("ffmpeg -threads 0", hd, ffAll);
  std::printf(" equal bits, all processors:\n");
  PrintQuality("ffmpeg", hd, dir + "/ffall.m2v");
  PrintQuality("ours", hd, dir + "/n" + std::to_string(counts.back()) + ".m2v");
  if (ffAll.ok && oursAll < 1e30) {
    std::printf("\nall processors: ours / ffmpeg -threads 0        %6.2fx (2x asked)\n", ffAll.wall / oursAll);
    std::printf("all processors: ours / our one-processor figure %6.2fx (5x asked)\n", oursOneHd / oursAll);
  }
  if (inTurnRatio > 0) {
    std::printf("all processors: ours / our one-processor figure, run in turn %6.2fx (5x asked)\n", inTurnRatio);
  }
  if (warmRatio > 0) {
    std::printf("all processors: the same, fresh memory warmed before each run %6.2fx (not the target's figure)\n",
                warmRatio);
  }
  if (ffmpegOneHd > 0 && oursOneHd > 0) {
    std::printf("one processor at 1080p: ours / ffmpeg -threads 1 %6.2fx (1.2x asked)\n", ffmpegOneHd / oursOneHd);
  }
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f after the run\n", load[0], load[1], load[2]);
  return 0;
}
