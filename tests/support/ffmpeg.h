#pragma once
// The independent check of everything we write: ffmpeg decodes it, ffprobe describes it, and
// the decoded pictures are compared with what went in.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orx::test {

// Planar 4:2:0 frames (Y, then Cb, then Cr, tightly packed).
struct RawVideo {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;

  size_t FrameBytes() const {
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  }
};

struct DecodeOptions {
  bool xerror = true;                      // fail on the first decoding error
  std::vector<std::string> inputArgs;      // placed before -i (e.g. -f rawvideo -s WxH)
  std::vector<std::string> outputArgs;     // placed before the output (e.g. -vf ...)
  // The decoded frames depend only on the arguments and the input file (a lavfi source), so an
  // earlier run's output may answer (see RunReusableFfmpeg); decodes of the shared media
  // (IsMediaFile) always may.
  bool reusable = false;
  // Further outputs of the same decode, after the pictures' (e.g. "-map 0:a -f null -" decodes
  // the audio in the same run): a file is read and decoded once for all of them. A decode with
  // further outputs is never answered from the kept outputs.
  std::vector<std::string> moreOutputs = {};
};

// Decodes a file's first video stream to planar 4:2:0 at its own size, one frame per coded
// picture (-fps_mode passthrough). On failure answers false and puts ffmpeg's text in log. A
// strict decode (xerror) of a file other than the shared media fails too when ffmpeg printed
// anything, as DecodeStrictly's and a shared run's do.
bool DecodeVideo(const std::string& path, RawVideo& out, const DecodeOptions& options = {},
                 std::string* log = nullptr);

// The output arguments that write the video stream `map` names as YUV4MPEG2 to destination
// ("-": standard output), one numbered picture per decoded picture, as DecodeVideo reads them.
std::vector<std::string> PicturesOutput(const std::string& map, const std::string& destination);

// The pictures such an output wrote to a file: whether they are a whole stream of at least one
// frame (why not is added to log).
bool ReadDecodedPictures(const std::string& path, RawVideo& out, std::string* log = nullptr);

// Several decodes in one start of ffmpeg: a start loads a few hundred libraries, which takes
// longer than decoding a short test stream. Each decode answers as DecodeVideo answers for it
// alone: when the shared run reports anything (or a decode is not strict, or has further
// outputs), every decode of the batch runs again on its own, so each verdict and log is its own.
struct VideoDecode {
  std::string path;
  DecodeOptions options = {};
};
struct DecodedVideo {
  bool ok = false;
  RawVideo video;
  std::string log;
};
std::vector<DecodedVideo> DecodeVideos(const std::vector<VideoDecode>& decodes);

// One file's part of a strict decode that several files share: the arguments before its -i, and
// its outputs (each ending in its destination, a file or "-" for the null muxer), whose -map
// arguments name the file as input 0, as in a run of its own.
struct FileDecode {
  std::string path;
  std::vector<std::string> inputArgs;
  std::vector<std::string> outputArgs;
};

// ffmpeg's strict decode (-v error -xerror -y) of every file in one run. When that run exits
// with 0 and prints nothing, each file answers so; otherwise each file runs again on its own
// and answers its own run's status and messages (its outputs rewritten by that run).
std::vector<ProcessResult> DecodeFilesStrictly(const std::vector<FileDecode>& files);

// ffmpeg's strict decode of a file: errors only (-v error), and the first decoding error ends
// the run with a failing exit status (-xerror). inputArgs go before -i (a format, -err_detect
// explode, -ss), outputArgs after it (by default every stream decoded into the null muxer).
// A clean decode exits with 0 and prints nothing on standard error.
ProcessResult DecodeStrictly(const std::string& path, const std::vector<std::string>& inputArgs = {},
                             const std::vector<std::string>& outputArgs = {"-f", "null", "-"},
                             const ProcessOptions& options = {});

// Generates frames from an ffmpeg lavfi source, e.g. "testsrc2=size=720x480:rate=25" (reusable).
bool GenerateLavfiVideo(const std::string& source, int frames, RawVideo& out,
                        std::string* log = nullptr);

// ffprobe's key=value description of one stream ("v:0", "a:0"), with -count_frames when asked
// (then nb_read_frames holds the decoded count). Empty on failure.
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream,
                                               bool countFrames = false);

// ffprobe's format section (format_name, duration, ...).
std::map<std::string, std::string> ProbeFormat(const std::string& path);

// One ffprobe run's sections in the order it prints them (e.g. with "-show_streams",
// "-show_format": every stream's, then the format's), each its name ("STREAM", "FORMAT") and
// its key=value lines. Empty on failure. What ffprobe printed on its error stream goes to
// messages (args may raise its level, e.g. "-v", "warning").
struct ProbeSection {
  std::string name;
  std::map<std::string, std::string> values;
};
std::vector<ProbeSection> ProbeSections(const std::string& path, const std::vector<std::string>& args,
                                        std::string* messages = nullptr);

struct PsnrReport {
  std::vector<double> lumaPerFrame;
  double lumaAverage = 0;
  double lumaMinimum = 0;
  double chromaAverage = 0;  // over both chroma planes
  size_t frames = 0;         // frames compared (the shorter count)
};

// PSNR of an 8-bit plane pair; identical planes give 100 dB.
double PlanePsnr(const uint8_t* a, const uint8_t* b, size_t bytes);
PsnrReport ComparePsnr(const RawVideo& reference, const RawVideo& test);

// Keeps the top `height` lines of every frame (luma and both chroma planes), e.g. the picture
// a decoder shows in whole macroblocks below it.
void CropToHeight(RawVideo& video, int height);

bool WriteRawFile(const std::string& path, const RawVideo& video);
// A Y4M file of the frames, with the interlace tag ('p', 't', 'b') and the sample aspect (0:0 for
// none) given.
bool WriteY4mFile(const std::string& path, const RawVideo& video, int rateNum, int rateDen, char interlace = 'p',
                  int aspectNum = 0, int aspectDen = 0);
bool ReadFileBytes(const std::string& path, std::string& out);

}  // namespace orx::test
