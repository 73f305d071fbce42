#include "tests/support/ffmpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/y4m.h"
#include "tests/support/ffmpeg_output_cache.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/support/y4m_stream_reader.h"

namespace orx::test {
namespace {

std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    if (out.count(key)) continue;  // keep the first section's value
    out[key] = line.substr(eq + 1);
  }
  return out;
}

// Runs ffmpeg with args, from the kept outputs when reusable (see RunReusableFfmpeg).
ProcessResult RunFfmpeg(std::vector<std::string> args, bool reusable, const ProcessOptions& options = {}) {
  if (reusable) return RunReusableFfmpeg(args, options);
  args.insert(args.begin(), "ffmpeg");
  return RunProcess(args, options);
}

}  // namespace

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream,
                                               bool countFrames) {
  if (RequireProgram("ffprobe").empty()) return {};
  std::vector<std::string> args = {"ffprobe", "-v", "error", "-select_streams", stream};
  if (countFrames) args.push_back("-count_frames");
  args.insert(args.end(), {"-show_streams", "-of", "default=noprint_wrappers=1", path});
  ProcessResult r = RunProcess(args);
  if (r.exitCode != 0) return {};
  return ParseKeyValues(r.out);
}

std::map<std::string, std::string> ProbeFormat(const std::string& path) {
  if (RequireProgram("ffprobe").empty()) return {};
  ProcessResult r = RunProcess({"ffprobe", "-v", "error", "-show_format", "-of",
                                "default=noprint_wrappers=1", path});
  if (r.exitCode != 0) return {};
  return ParseKeyValues(r.out);
}

std::vector<ProbeSection> ProbeSections(const std::string& path, const std::vector<std::string>& args) {
  if (RequireProgram("ffprobe").empty()) return {};
  std::vector<std::string> all = {"ffprobe", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"-of", "default", path});
  ProcessResult r = RunProcess(all);
  if (r.exitCode != 0) return {};
  std::vector<ProbeSection> sections;
  int depth = 0;  // the lines of sections within a section (side data) are left out
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      if (line[1] == '/') {
        --depth;
      } else if (++depth == 1) {
        sections.push_back({line.substr(1, line.size() - 2), {}});
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || depth != 1) continue;
    sections.back().values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return sections;
}

bool DecodeVideo(const std::string& path, RawVideo& out, const DecodeOptions& options,
                 std::string* log) {
  if (RequireProgram("ffmpeg").empty()) return false;
  const bool reusable = (options.reusable || IsMediaFile(path)) && options.moreOutputs.empty();
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-v", "error"};
  if (options.xerror) args.push_back("-xerror");
  args.insert(args.end(), options.inputArgs.begin(), options.inputArgs.end());
  args.insert(args.end(), {"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough"});
  args.insert(args.end(), options.outputArgs.begin(), options.outputArgs.end());
  // YUV4MPEG2 carries the size after the filters in its header line, so one pass both sizes
  // and fills the frames (a raw output would need a first pass to learn the size, a second
  // start of ffmpeg per decode). The frames are filled as the output arrives (a long video is
  // never held twice). Unlike the raw muxer, the YUV4MPEG2 one checks that the times rise,
  // which -xerror turns into a failure for a decoder that hands out pictures with repeated or
  // falling times (field pictures); the times are not written, so the pictures are numbered.
  args.insert(args.end(), {"-bsf:v", "setts=ts=N", "-f", "yuv4mpegpipe", "-pix_fmt", "yuv420p", "-"});
  args.insert(args.end(), options.moreOutputs.begin(), options.moreOutputs.end());
  out.width = out.height = 0;
  out.frames.clear();
  Y4mStreamReader reader(out);
  ProcessOptions streaming;
  streaming.onOutput = [&](const char* bytes, size_t size) { reader.Feed(bytes, size); };
  ProcessResult r = RunFfmpeg(args, reusable, streaming);
  if (log) *log = r.err;
  if (r.exitCode != 0) return false;
  if (!reader.Error().empty()) {
    if (log) *log += reader.Error();
    return false;
  }
  if (out.frames.empty()) {
    if (log) *log += "no frame decoded";
    return false;
  }
  if (!reader.BetweenFrames()) {
    if (log) *log += "the last frame is cut short";
    return false;
  }
  return true;
}

ProcessResult DecodeStrictly(const std::string& path, const std::vector<std::string>& inputArgs,
                             const std::vector<std::string>& outputArgs, const ProcessOptions& options) {
  std::vector<std::string> args = {RequireProgram("ffmpeg"), "-nostdin", "-v", "error", "-xerror"};
  args.insert(args.end(), inputArgs.begin(), inputArgs.end());
  args.insert(args.end(), {"-i", path});
  args.insert(args.end(), outputArgs.begin(), outputArgs.end());
  return RunProcess(args, options);
}

bool GenerateLavfiVideo(const std::string& source, int frames, RawVideo& out, std::string* log) {
  DecodeOptions options;
  options.xerror = false;
  options.inputArgs = {"-f", "lavfi"};
  options.outputArgs = {"-frames:v", std::to_string(frames)};
  options.reusable = true;
  return DecodeVideo(source, out, options, log);
}

double PlanePsnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
  if (bytes == 0) return 100.0;
  uint64_t sse = 0;
  for (size_t i = 0; i < bytes; ++i) {
    int d = int(a[i]) - int(b[i]);
    sse += static_cast<uint64_t>(d * d);
  }
  if (sse == 0) return 100.0;
  double mse = double(sse) / double(bytes);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

PsnrReport ComparePsnr(const RawVideo& reference, const RawVideo& test) {
  PsnrReport report;
  if (reference.width != test.width || reference.height != test.height) return report;
  size_t n = std::min(reference.frames.size(), test.frames.size());
  size_t luma = static_cast<size_t>(reference.width) * reference.height;
  size_t chroma = (reference.FrameBytes() - luma);
  double sumY = 0, sumC = 0, minY = 1e9;
  for (size_t i = 0; i < n; ++i) {
    const auto& a = reference.frames[i];
    const auto& b = test.frames[i];
    double y = PlanePsnr(a.data(), b.data(), luma);
    double c = PlanePsnr(a.data() + luma, b.data() + luma, chroma);
    report.lumaPerFrame.push_back(y);
    sumY += y;
    sumC += c;
    minY = std::min(minY, y);
  }
  report.frames = n;
  if (n) {
    report.lumaAverage = sumY / n;
    report.chromaAverage = sumC / n;
    report.lumaMinimum = minY;
  }
  return report;
}

void CropToHeight(RawVideo& video, int height) {
  const size_t width = static_cast<size_t>(video.width);
  const size_t chromaWidth = (width + 1) / 2;
  const size_t fullChroma = chromaWidth * static_cast<size_t>((video.height + 1) / 2);
  const size_t keptChroma = chromaWidth * static_cast<size_t>((height + 1) / 2);
  for (std::vector<uint8_t>& frame : video.frames) {
    std::vector<uint8_t> kept(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(width * height));
    const uint8_t* chroma = frame.data() + width * static_cast<size_t>(video.height);
    for (int plane = 0; plane < 2; ++plane) {
      kept.insert(kept.end(), chroma + plane * fullChroma, chroma + plane * fullChroma + keptChroma);
    }
    frame = std::move(kept);
  }
  video.height = height;
}

bool WriteRawFile(const std::string& path, const RawVideo& video) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (const auto& frame : video.frames)
    f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  return static_cast<bool>(f);
}

bool WriteY4mFile(const std::string& path, const RawVideo& video, int rateNum, int rateDen) {
  support::Y4mHeader h;
  h.width = video.width;
  h.height = video.height;
  h.rateNum = rateNum;
  h.rateDen = rateDen;
  support::Y4mWriter w;
  if (!w.Open(path, h)) return false;
  for (const auto& frame : video.frames)
    if (!w.WriteFrame(frame.data(), frame.size())) return false;
  return w.Close();
}

bool ReadFileBytes(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace orx::test
