// One qvavenc instance writing MPEG-4 Part 2 (output subtype MPV4, H.263 quantisation) against
// `ffmpeg -threads 1 -c:v mpeg4 -b:v 4M -minrate 4M -maxrate 4M -bufsize 1835008 -g 15 -bf 2
// -mpeg_quant 0` on tree.avi decoded to raw 4:2:0 at 720x576 (each source frame one 25 fps frame,
// looped to 272 frames): 4 Mbit/s, N 15, M 3, progressive. Reports the frames per second, Y-PSNR
// and bytes of both and the speed ratio ours / ffmpeg; the system asks for a ratio of at least
// 1.5 at a Y-PSNR no more than 0.5 dB below. Times are user CPU seconds of the encoding process
// (ours: the whole test host, frames lent from memory), the best of three runs. On a machine
// busy with other work the user CPU seconds of both move with the load (ratios from 1.3 to 1.8
// were seen for the same build): compare figures taken on a quiet machine.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/cpu_time.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"

namespace {

using namespace orx::venc;

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFrames = 272;
constexpr uint32_t kBitRate = 4000000;

struct Contender {
  const char* name;
  std::string path;
  // Encodes once into path; answers the user CPU seconds, or a negative value on failure.
  std::function<double()> encode;
  double seconds = 1e30;
  double psnr = 0;
  long bytes = 0;
};

long FileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

}  // namespace

int main() {
  test::VencLibrary library;
  if (!test::LoadedForBenchmark(library)) return 1;
  const test::SourceVideo source = test::TreeSource(kWidth, kHeight, kFrames);
  if (!test::TreeSourceReady(source, kFrames)) return 1;
  const std::vector<std::vector<uint8_t>> frames = test::FramesInMemory(source, kFrames);
  const orx::test::TempFolder folder("venc_mpeg4_bench");  // removed on every return
  const std::string& dir = folder.path();
  if (dir.empty()) return 1;

  test::HostEncode setup;
  setup.input = test::PlanarFormat(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 25000);
  setup.output = test::Mpeg2Format(kWidth, kHeight, 25000, kBitRate);
  setup.output.subtype = QVA_MSUBTYPE_MPV4;
  setup.params = test::ExportParams(15, 3, kBitRate, 1);

  Contender contenders[2] = {
      {"ffmpeg -threads 1 mpeg4", dir + "/ffmpeg.m4v",
       [&] {
         return orx::test::BestFfmpegUserSeconds(
             {orx::test::RequireProgram("ffmpeg"), "-nostdin", "-benchmark", "-hide_banner", "-nostats", "-f",
              "rawvideo", "-pix_fmt", "yuv420p", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r",
              "25", "-i", source.path, "-frames:v", std::to_string(kFrames), "-threads", "1", "-c:v", "mpeg4", "-b:v",
              "4M", "-minrate", "4M", "-maxrate", "4M", "-bufsize", "1835008", "-g", "15", "-bf", "2", "-mpeg_quant",
              "0", "-f", "m4v", "-y", dir + "/ffmpeg.m4v"},
             1);
       }},
      {"qvavenc (one instance)", dir + "/qvavenc.m4v",
       [&] {
         const double start = orx::test::UserCpuSeconds();
         const test::HostResult result = test::EncodeThroughHost(library, setup, frames);
         const double seconds = orx::test::UserCpuSeconds() - start;
         std::FILE* f = std::fopen((dir + "/qvavenc.m4v").c_str(), "wb");
         if (f == nullptr) return -1.0;
         std::fwrite(result.stream.data(), 1, result.stream.size(), f);
         std::fclose(f);
         return seconds;
       }},
  };
  for (Contender& c : contenders) {
    for (int run = 0; run < 3; ++run) {
      const double seconds = c.encode();
      if (seconds < 0) return 1;
      c.seconds = std::min(c.seconds, seconds);
    }
    c.psnr = test::StreamLumaPsnr(c.path, source, kFrames);
    c.bytes = FileBytes(c.path);
  }
  std::printf("MPEG-4 Part 2 720x576 progressive, %d frames of tree.avi, 4 Mbit/s, N 15, M 3:\n", kFrames);
  for (const Contender& c : contenders) {
    std::printf("  %-26s %7.3f s  %6.1f frames/s  Y-PSNR %.2f dB  %ld bytes\n", c.name, c.seconds,
                kFrames / c.seconds, c.psnr, c.bytes);
  }
  std::printf("  speed ratio ours/ffmpeg %.2f (at least 1.5 asked), Y-PSNR difference %+.2f dB (at most 0.5 below)\n",
              contenders[0].seconds / contenders[1].seconds, contenders[1].psnr - contenders[0].psnr);
  return 0;
}
