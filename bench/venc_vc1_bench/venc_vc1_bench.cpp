// One qvavenc instance writing VC-1 (output subtype WMV9, main profile) against the nearest peer
// ffmpeg has, `ffmpeg -threads 1 -c:v mpeg4 -b:v 4M -g 15 -bf 0`, on tree.avi decoded to raw
// 4:2:0 at 720x576 (each source frame one 25 fps frame, looped to 272 frames): 4 Mbit/s, N 15,
// M 1, progressive. Our pictures are wrapped in an RCV file with the component's codec-private
// sequence header for the quality measurement. Reports the frames per second and the Y-PSNR of
// both and the speed ratio ours / ffmpeg; the system asks for a ratio of at least 1.0 at a
// Y-PSNR no more than 0.5 dB below. Times are user CPU seconds of the encoding process (ours:
// the whole test host), the best of three runs. Both read the frames from the same raw file:
// ffmpeg's rawvideo input reads each frame into its packet, the host reads each frame into the
// buffer it lends the encoder (from a pool of the buffers the encoder released, as an export's
// host does), so neither side copies a frame in user code on the way in; the output records
// the host lends the encoder are reused likewise.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/cpu_time.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/vc1_containers.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"

namespace orx::venc::bench {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFrames = 272;
constexpr uint32_t kBitRate = 4000000;
constexpr int kRuns = 3;

test::HostEncode Setup() {
  test::HostEncode setup;
  setup.input = test::PlanarFormat(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 25000);
  setup.output = test::Mpeg2Format(kWidth, kHeight, 25000, kBitRate);
  setup.output.subtype = QVA_MSUBTYPE_WMV9;
  setup.params = test::ExportParams(15, 1, kBitRate, 1);
  return setup;
}

// The source's frames read one after the other from its file, unbuffered: each read lands in
// the caller's buffer.
class FrameReader {
 public:
  explicit FrameReader(const test::SourceVideo& source)
      : file_(std::fopen(source.path.c_str(), "rb")), bytes_(source.FrameBytes()) {
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~FrameReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  bool Read(int index, uint8_t* out) {
    return file_ != nullptr && std::fseek(file_, static_cast<long>(bytes_ * static_cast<size_t>(index)), SEEK_SET) == 0 &&
           std::fread(out, 1, bytes_, file_) == bytes_;
  }

 private:
  std::FILE* file_;
  size_t bytes_;
};

double TimeOurs(test::VencLibrary& library, const test::SourceVideo& source, test::HostResult* last) {
  double best = 1e30;
  test::HostEncode setup = Setup();
  setup.recycleBuffers = true;
  for (int run = 0; run < kRuns; ++run) {
    FrameReader reader(source);
    bool read = true;
    const double start = orx::test::UserCpuSeconds();
    test::HostResult result = test::EncodeThroughHost(library, setup, kFrames, source.FrameBytes(),
                                                      [&](int i, uint8_t* out) { read = reader.Read(i, out) && read; });
    best = std::min(best, orx::test::UserCpuSeconds() - start);
    if (!read) return -1.0;
    *last = std::move(result);
  }
  return best;
}

double TimeFfmpeg(const test::SourceVideo& source, const std::string& out) {
  return orx::test::BestFfmpegUserSeconds(
      {orx::test::RequireProgram("ffmpeg"), "-nostdin", "-benchmark", "-hide_banner", "-nostats", "-f", "rawvideo",
       "-pix_fmt", "yuv420p", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", "25", "-i",
       source.path, "-frames:v", std::to_string(kFrames), "-threads", "1", "-c:v", "mpeg4", "-b:v", "4M", "-g",
       "15", "-bf", "0", "-y", out},
      kRuns);
}

}  // namespace
}  // namespace orx::venc::bench

int main() {
  using namespace orx::venc;
  test::VencLibrary library;
  if (!library.Loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.Path().c_str(), library.Error().c_str());
    return 1;
  }
  const test::SourceVideo source = test::TreeSource(bench::kWidth, bench::kHeight, bench::kFrames);
  if (source.frames < bench::kFrames) {
    std::fprintf(stderr, "cannot make the tree.avi source\n");
    return 1;
  }
  test::HostResult result;
  const double ours = bench::TimeOurs(library, source, &result);
  if (ours <= 0) {
    std::fprintf(stderr, "cannot read %s\n", source.path.c_str());
    return 1;
  }
  const std::vector<uint8_t> header = test::OutputCodecPrivate(library, bench::Setup());
  const std::vector<std::vector<uint8_t>> pictures = test::PicturesByTimeStamp(result);
  if (header.size() != 4 || pictures.size() != static_cast<size_t>(bench::kFrames)) {
    std::fprintf(stderr, "unexpected output: %zu header bytes, %zu pictures\n", header.size(), pictures.size());
    return 1;
  }
  std::vector<bool> keys(pictures.size(), false);
  for (size_t i = 0; i < keys.size(); i += 15) keys[i] = true;
  const std::vector<uint8_t> file = test::WrapRcv(header.data(), bench::kWidth, bench::kHeight, pictures, keys);
  const orx::test::TempFolder folder("venc_vc1_bench");  // removed on every return
  const std::string& dir = folder.path();
  if (dir.empty()) return 1;
  const std::string oursPath = dir + "/qvavenc.rcv";
  const std::string ffmpegPath = dir + "/ffmpeg.m4v";
  std::FILE* out = std::fopen(oursPath.c_str(), "wb");
  if (out == nullptr) return 1;
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  const double ffmpeg = bench::TimeFfmpeg(source, ffmpegPath);
  if (ffmpeg <= 0) return 1;
  const double oursPsnr = test::StreamLumaPsnr(oursPath, source, bench::kFrames);
  const double ffmpegPsnr = test::StreamLumaPsnr(ffmpegPath, source, bench::kFrames);
  size_t bytes = 0;
  for (const auto& p : pictures) bytes += p.size();
  std::printf("VC-1 main profile 720x576 progressive, %d frames of tree.avi, 4 Mbit/s, N 15, M 1:\n", bench::kFrames);
  std::printf("  ffmpeg -threads 1 mpeg4       %7.3f s  %6.1f frames/s  Y-PSNR %.2f dB\n", ffmpeg,
              bench::kFrames / ffmpeg, ffmpegPsnr);
  std::printf("  qvavenc (one instance)        %7.3f s  %6.1f frames/s  Y-PSNR %.2f dB  (%zu bytes)\n", ours,
              bench::kFrames / ours, oursPsnr, bytes);
  std::printf("  speed ratio ours/ffmpeg %.2f (at least 1.0 asked), Y-PSNR difference %+.2f dB (at most 0.5 below)\n",
              ffmpeg / ours, oursPsnr - ffmpegPsnr);
  return 0;
}
