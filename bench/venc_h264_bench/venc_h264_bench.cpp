// One qvavenc H.264 instance against the x264 program on tree.avi decoded to 4:2:0 and looped:
// 720x576 (272 frames) at 2 Mbit/s and 1920x1080 (120 frames) at 8 Mbit/s, progressive, N 15,
// M 3. References, single-threaded CAVLC at the same rate and key interval:
//   x264 --preset veryfast --no-cabac --threads 1 --bframes 2 --b-pyramid none
//   x264 --preset ultrafast --no-cabac --threads 1
// Prints frames per second, bytes and Y-PSNR (ffmpeg's psnr filter against the source) of each
// and the ratios, and each stream's rate as a share of the rate asked for. x264's average-rate
// mode keeps no decoder buffer and runs about 5 % above the asked rate on this clip; ours keeps
// its buffer and comes out above the rate only by what the buffer drew down from its start
// level over the short clip (about 2 %), so PSNR differences are read with the bytes in view.
// Asked for: against veryfast a speed ratio of at least 1.0, Y-PSNR at most 0.5 dB below and
// bytes at most 1.03 times; against ultrafast Y-PSNR at or above and a speed ratio of at least
// 0.5. Times are user CPU seconds of the encoding process (ours: the whole
// test host, frames lent from memory), the best of three runs.
//
// `venc_h264_bench --ours-only DIR [FRAMES [RUNS]]` runs only our encoder, once a row (the first
// FRAMES frames of each when given and not 0), and leaves the streams as DIR/720x576.264 and
// DIR/1920x1080.264: for comparing stream bytes before and after a change and for profiling.
// With RUNS above 1 each row is encoded that many times in the one process and every run's
// time is printed, to tell the spread of one process's runs from that between processes.

#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/cpu_time.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"

namespace orx::venc::bench {
namespace {

constexpr int kRuns = 3;
constexpr double kFramesPerSecond = 25.0;

struct Row {
  const char* name;
  int width, height, frames;
  uint32_t bitRate;
};

struct Result {
  double seconds = -1.0;
  size_t bytes = 0;
  double psnr = 0.0;
};

double ChildrenUserSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

Result RunOurs(test::VencLibrary& library, const Row& row, const test::SourceVideo& source,
               const std::string& path, int runs, bool psnr, bool printRuns = false) {
  test::HostEncode setup;
  setup.input = test::PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000);
  setup.output = test::Mpeg2Format(row.width, row.height, 25000, row.bitRate);
  setup.output.subtype = QVA_MSUBTYPE_H264;
  setup.params = test::ExportParams(15, 3, row.bitRate, 1);
  // Output records and frame buffers are reused as an export host's pools are, instead of a
  // fresh 64 KB record filled with a pattern at every get.
  setup.recycleBuffers = true;
  const size_t frameBytes = static_cast<size_t>(row.width) * row.height * 3 / 2;
  // The frames are read before the clock starts, so that the host lends them from memory as
  // an export's source does, instead of reading the file for every frame inside the timing.
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < row.frames; ++i) frames.push_back(source.Frame(i));
  Result result;
  std::vector<uint8_t> stream;
  for (int run = 0; run < runs; ++run) {
    const double start = orx::test::UserCpuSeconds();
    test::HostResult encoded = test::EncodeThroughHost(
        library, setup, row.frames, frameBytes,
        [&](int i, uint8_t* to) { std::copy(frames[i].begin(), frames[i].end(), to); });
    const double seconds = orx::test::UserCpuSeconds() - start;
    if (printRuns) std::printf("  run %d: %.3f s user\n", run + 1, seconds);
    result.seconds = run == 0 ? seconds : std::min(result.seconds, seconds);
    stream = std::move(encoded.stream);
  }
  if (!WriteFile(path, stream)) return {};
  result.bytes = stream.size();
  if (psnr) result.psnr = test::StreamLumaPsnr(path, source, row.frames);
  return result;
}

Result RunX264(const Row& row, const test::SourceVideo& source, const std::string& y4m,
               const std::string& path, const std::vector<std::string>& preset) {
  std::vector<std::string> argv = {orx::test::RequireProgram("x264")};
  argv.insert(argv.end(), preset.begin(), preset.end());
  for (const std::string& a :
       {std::string("--no-cabac"), std::string("--threads"), std::string("1"), std::string("--bitrate"),
        std::to_string(row.bitRate / 1000), std::string("--keyint"), std::string("15"),
        std::string("--min-keyint"), std::string("15"), std::string("--no-scenecut"),
        std::string("--quiet"), std::string("-o"), path, y4m}) {
    argv.push_back(a);
  }
  Result result;
  for (int run = 0; run < kRuns; ++run) {
    const double start = ChildrenUserSeconds();
    const orx::test::ProcessResult r = orx::test::RunProcess(argv);
    const double seconds = ChildrenUserSeconds() - start;
    if (r.exitCode != 0) {
      std::fprintf(stderr, "x264 failed: %s\n", r.err.c_str());
      return {};
    }
    result.seconds = run == 0 ? seconds : std::min(result.seconds, seconds);
  }
  std::string bytes;
  orx::test::ReadFileBytes(path, bytes);
  result.bytes = bytes.size();
  result.psnr = test::StreamLumaPsnr(path, source, row.frames);
  return result;
}

// The stream's bit rate over the clip's duration as a share of the rate asked for.
double ShareOfAskedRate(const Row& row, const Result& r) {
  const double seconds = row.frames / kFramesPerSecond;
  return static_cast<double>(r.bytes) * 8.0 / seconds / static_cast<double>(row.bitRate);
}

void Print(const char* name, const Row& row, const Result& r) {
  std::printf("  %-34s %7.3f s  %6.1f frames/s  %9zu bytes (%.3f of the rate)  Y-PSNR %.2f dB\n", name,
              r.seconds, row.frames / r.seconds, r.bytes, ShareOfAskedRate(row, r), r.psnr);
}

}  // namespace
}  // namespace orx::venc::bench

int main(int argc, char** argv) {
  using namespace orx::venc;
  const bool oursOnly = argc >= 3 && std::string(argv[1]) == "--ours-only";
  const int frameLimit = oursOnly && argc >= 4 ? std::atoi(argv[3]) : 0;
  const int oursRuns = oursOnly && argc >= 5 ? std::max(1, std::atoi(argv[4])) : 1;
  test::VencLibrary library;
  if (!test::LoadedForBenchmark(library)) return 1;
  bench::Row rows[] = {{"720x576, 2 Mbit/s", 720, 576, 272, 2000000},
                       {"1920x1080, 8 Mbit/s", 1920, 1080, 120, 8000000}};
  if (oursOnly) {
    for (bench::Row& row : rows) {
      if (frameLimit > 0) row.frames = std::min(row.frames, frameLimit);
      const test::SourceVideo source = test::TreeSource(row.width, row.height, row.frames);
      if (!test::TreeSourceReady(source, row.frames)) return 1;
      const std::string path =
          std::string(argv[2]) + "/" + std::to_string(row.width) + "x" + std::to_string(row.height) + ".264";
      const bench::Result ours = bench::RunOurs(library, row, source, path, oursRuns, false, oursRuns > 1);
      if (ours.seconds <= 0) return 1;
      std::printf("%s: %d frames, %.3f s user%s, %zu bytes (%.3f of the rate) -> %s\n", row.name, row.frames,
                  ours.seconds, oursRuns > 1 ? " (best run)" : "", ours.bytes, bench::ShareOfAskedRate(row, ours),
                  path.c_str());
    }
    return 0;
  }
  // The folder holds the y4m input and the streams, a few hundred MB: it goes on every return.
  const orx::test::TempFolder folder("venc_h264_bench");
  const std::string& dir = folder.path();
  if (dir.empty()) return 1;
  for (const bench::Row& row : rows) {
    const test::SourceVideo source = test::TreeSource(row.width, row.height, row.frames);
    if (!test::TreeSourceReady(source, row.frames)) return 1;
    orx::test::RawVideo raw;
    raw.width = row.width;
    raw.height = row.height;
    for (int i = 0; i < row.frames; ++i) raw.frames.push_back(source.Frame(i));
    const std::string y4m = dir + "/in.y4m";
    if (!orx::test::WriteY4mFile(y4m, raw, 25, 1)) return 1;
    sync();  // written back before x264 reads it and anything is timed, not in the runs' middle
    raw.frames.clear();
    const bench::Result ours = bench::RunOurs(library, row, source, dir + "/qvavenc.264", bench::kRuns, true);
    const bench::Result veryfast =
        bench::RunX264(row, source, y4m, dir + "/veryfast.264",
                       {"--preset", "veryfast", "--bframes", "2", "--b-pyramid", "none"});
    const bench::Result ultrafast =
        bench::RunX264(row, source, y4m, dir + "/ultrafast.264", {"--preset", "ultrafast"});
    if (ours.seconds <= 0 || veryfast.seconds <= 0 || ultrafast.seconds <= 0) return 1;
    std::printf("H.264 %s, %d frames of tree.avi, progressive, N 15, M 3:\n", row.name, row.frames);
    bench::Print("x264 veryfast (CAVLC, 1 thread)", row, veryfast);
    bench::Print("x264 ultrafast (CAVLC, 1 thread)", row, ultrafast);
    bench::Print("qvavenc (one instance)", row, ours);
    std::printf("  against veryfast: speed %.2f (at least 1.0), Y-PSNR %+.2f dB (at least -0.5), "
                "bytes %.3f (at most 1.03)\n",
                veryfast.seconds / ours.seconds, ours.psnr - veryfast.psnr,
                static_cast<double>(ours.bytes) / static_cast<double>(veryfast.bytes));
    std::printf("  against ultrafast: speed %.2f (at least 0.5), Y-PSNR %+.2f dB (at least 0), bytes %.3f\n",
                ultrafast.seconds / ours.seconds, ours.psnr - ultrafast.psnr,
                static_cast<double>(ours.bytes) / static_cast<double>(ultrafast.bytes));
  }
  return 0;
}
