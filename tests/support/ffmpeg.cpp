#include "tests/support/ffmpeg.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

std::vector<ProbeSection> ProbeSections(const std::string& path, const std::vector<std::string>& args,
                                        std::string* messages) {
  if (RequireProgram("ffprobe").empty()) return {};
  std::vector<std::string> all = {"ffprobe", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"-of", "default", path});
  ProcessResult r = RunProcess(all);
  if (messages) *messages = r.err;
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

// YUV4MPEG2 carries the size after the filters in its header line, so one pass both sizes and
// fills the frames (a raw output would need a first pass to learn the size, a second start of
// ffmpeg per decode). Unlike the raw muxer, the YUV4MPEG2 one checks that the times rise, which
// -xerror turns into a failure for a decoder that hands out pictures with repeated or falling
// times (field pictures); the times are not written, so the pictures are numbered.
std::vector<std::string> PicturesOutput(const std::string& map, const std::string& destination) {
  return {"-map", map, "-fps_mode", "passthrough", "-bsf:v", "setts=ts=N", "-f", "yuv4mpegpipe",
          "-pix_fmt", "yuv420p", destination};
}

namespace {

// A video decode's outputs: the caller's output arguments (filters, a frame count) on its
// pictures, which go to destination, then its further outputs.
std::vector<std::string> VideoOutputArgs(const DecodeOptions& options, const std::string& destination) {
  std::vector<std::string> args = options.outputArgs;
  const std::vector<std::string> pictures = PicturesOutput("0:v:0", destination);
  args.insert(args.end(), pictures.begin(), pictures.end());
  args.insert(args.end(), options.moreOutputs.begin(), options.moreOutputs.end());
  return args;
}

// Whether the YUV4MPEG2 bytes fed to the reader were a whole stream of at least one frame; says
// why not in log.
bool WholeDecodedStream(const Y4mStreamReader& reader, const RawVideo& out, std::string* log) {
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

// The output arguments of a file that is input `index` of a shared run: its -map arguments name
// it as input 0.
std::vector<std::string> AsInput(std::vector<std::string> outputArgs, size_t index) {
  for (size_t i = 1; i < outputArgs.size(); ++i) {
    std::string& map = outputArgs[i];
    if (outputArgs[i - 1] != "-map" || map.empty() || map[0] != '0') continue;
    if (map.size() == 1 || map[1] == ':' || map[1] == '?') map = std::to_string(index) + map.substr(1);
  }
  return outputArgs;
}

// ffmpeg's strict decode of the files in one run: whether it exited with 0 and printed nothing.
bool SharedStrictDecodeIsClean(const std::vector<FileDecode>& files) {
  std::vector<std::string> args = {RequireProgram("ffmpeg"), "-nostdin", "-hide_banner", "-v", "error", "-xerror", "-y"};
  for (const FileDecode& file : files) {
    args.insert(args.end(), file.inputArgs.begin(), file.inputArgs.end());
    args.insert(args.end(), {"-i", file.path});
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<std::string> outputs = AsInput(files[i].outputArgs, i);
    args.insert(args.end(), outputs.begin(), outputs.end());
  }
  const ProcessResult r = RunProcess(args);
  return r.exitCode == 0 && r.err.empty();
}

// Files a shared run takes at most (each holds a few descriptors and a decoder in ffmpeg).
constexpr size_t kFilesPerSharedRun = 32;

}  // namespace

bool DecodeVideo(const std::string& path, RawVideo& out, const DecodeOptions& options,
                 std::string* log) {
  if (RequireProgram("ffmpeg").empty()) return false;
  const bool reusable = (options.reusable || IsMediaFile(path)) && options.moreOutputs.empty();
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-v", "error"};
  if (options.xerror) args.push_back("-xerror");
  args.insert(args.end(), options.inputArgs.begin(), options.inputArgs.end());
  args.insert(args.end(), {"-i", path});
  // The frames are filled as the output arrives (a long video is never held twice).
  const std::vector<std::string> outputs = VideoOutputArgs(options, "-");
  args.insert(args.end(), outputs.begin(), outputs.end());
  out.width = out.height = 0;
  out.frames.clear();
  Y4mStreamReader reader(out);
  ProcessOptions streaming;
  streaming.onOutput = [&](const char* bytes, size_t size) { reader.Feed(bytes, size); };
  ProcessResult r = RunFfmpeg(args, reusable, streaming);
  if (log) *log = r.err;
  if (r.exitCode != 0) return false;
  // A strict decode is clean only when ffmpeg printed nothing: some damage (an H.264 stream cut
  // within a picture) is concealed and reported with exit status 0. The shared media are
  // sources, not what a test checks, and one of them carries such messages of its own.
  if (options.xerror && !r.err.empty() && !IsMediaFile(path)) return false;
  return WholeDecodedStream(reader, out, log);
}

bool ReadDecodedPictures(const std::string& path, RawVideo& out, std::string* log) {
  out.width = out.height = 0;
  out.frames.clear();
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    if (log) *log += "cannot read " + path;
    return false;
  }
  Y4mStreamReader reader(out);
  reader.Feed(bytes.data(), bytes.size());
  return WholeDecodedStream(reader, out, log);
}

std::vector<DecodedVideo> DecodeVideos(const std::vector<VideoDecode>& decodes) {
  std::vector<DecodedVideo> results(decodes.size());
  std::vector<bool> answered(decodes.size(), false);
  // Strict decodes of the pictures alone can share a run: -xerror ends it at any file's error.
  std::vector<size_t> shareable;
  for (size_t i = 0; i < decodes.size(); ++i) {
    if (decodes[i].options.xerror && decodes[i].options.moreOutputs.empty()) shareable.push_back(i);
  }
  if (shareable.size() > 1 && !RequireProgram("ffmpeg").empty()) {
    const std::string dir = MakeTempDir("shared_decode");
    for (size_t first = 0; first < shareable.size(); first += kFilesPerSharedRun) {
      const size_t end = std::min(shareable.size(), first + kFilesPerSharedRun);
      std::vector<FileDecode> files;
      std::vector<std::string> pictures;
      for (size_t k = first; k < end; ++k) {
        const VideoDecode& decode = decodes[shareable[k]];
        pictures.push_back(dir + "/" + std::to_string(k) + ".y4m");
        files.push_back({decode.path, decode.options.inputArgs, VideoOutputArgs(decode.options, pictures.back())});
      }
      bool whole = SharedStrictDecodeIsClean(files);
      for (size_t k = first; k < end && whole; ++k) {
        DecodedVideo& result = results[shareable[k]];
        whole = ReadDecodedPictures(pictures[k - first], result.video, &result.log);
      }
      for (size_t k = first; k < end; ++k) {
        std::remove(pictures[k - first].c_str());
        if (whole) results[shareable[k]].ok = answered[shareable[k]] = true;
      }
    }
    ::rmdir(dir.c_str());
  }
  for (size_t i = 0; i < decodes.size(); ++i) {
    if (answered[i]) continue;
    results[i] = {};
    results[i].ok = DecodeVideo(decodes[i].path, results[i].video, decodes[i].options, &results[i].log);
  }
  return results;
}

std::vector<ProcessResult> DecodeFilesStrictly(const std::vector<FileDecode>& files) {
  std::vector<ProcessResult> results(files.size());
  const std::string ffmpeg = RequireProgram("ffmpeg");
  if (ffmpeg.empty()) return results;
  for (size_t first = 0; first < files.size(); first += kFilesPerSharedRun) {
    const size_t end = std::min(files.size(), first + kFilesPerSharedRun);
    const std::vector<FileDecode> some(files.begin() + static_cast<ptrdiff_t>(first),
                                       files.begin() + static_cast<ptrdiff_t>(end));
    if (some.size() > 1 && SharedStrictDecodeIsClean(some)) {
      for (size_t i = first; i < end; ++i) {
        results[i].exitCode = 0;
        results[i].started = true;
      }
      continue;
    }
    for (size_t i = first; i < end; ++i) {
      std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-xerror", "-y"};
      args.insert(args.end(), files[i].inputArgs.begin(), files[i].inputArgs.end());
      args.insert(args.end(), {"-i", files[i].path});
      args.insert(args.end(), files[i].outputArgs.begin(), files[i].outputArgs.end());
      results[i] = RunProcess(args);
    }
  }
  return results;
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

bool WriteY4mFile(const std::string& path, const RawVideo& video, int rateNum, int rateDen, char interlace,
                  int aspectNum, int aspectDen) {
  support::Y4mHeader h;
  h.width = video.width;
  h.height = video.height;
  h.rateNum = rateNum;
  h.rateDen = rateDen;
  h.interlace = interlace;
  h.aspectNum = aspectNum;
  h.aspectDen = aspectDen;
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
