// orx-export exports with the real transcode engine and component libraries, as a user runs
// it, and ffmpeg and ffprobe read back what it wrote: elementary streams from a file and from
// the built-in pattern, every host pixel format, odd completion orders, the audio side file,
// the DVD program stream, scaled exports, failures, the GPU request without a GPU runtime and
// the libraries the export loads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "support/audio_clip.h"
#include "support/test_pattern.h"
#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/vscaler/closed_form_resize.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;
using orx::test::RawVideo;

// Frames of a stream the sanitizer build encodes: short SD runs only there.
int Frames(int release, int sanitized = 10) { return kOrxSanitizedBuild ? sanitized : release; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The path with every link and ".." resolved; "" for a missing file.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

class ExportStream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orx::test::MakeTempDir("export_stream");
    std::ofstream(dir_ + "/cpuid") << GatePassingProcessorTableText();
    registry_ = "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n";
    options_.setEnv["ORX_REGISTRY"] = dir_ + "/registry";
    options_.setEnv["ORX_CPUID_TABLE"] = dir_ + "/cpuid";
    options_.workingDir = dir_;
  }

  // orx-export export --type MPG2 with the arguments, into dir_/name.
  ProcessResult Export(const std::string& name, std::vector<std::string> args,
                       const std::string& type = "MPG2") {
    std::ofstream(dir_ + "/registry") << registry_;
    std::vector<std::string> all = {orx::test::ProgramDir() + "/orx-export", "export", "--type",
                                    type, "--no-progress", "--output", dir_ + "/" + name};
    all.insert(all.end(), args.begin(), args.end());
    return orx::test::RunProcess(all, options_);
  }
  // The pattern into an elementary stream (a later --set may choose another container).
  std::vector<std::string> Pattern(const std::string& size, int frames) {
    return {"--pattern", size, "--frames", std::to_string(frames), "--set",
            "ORXMultiplexerContainer=0"};
  }

  std::string dir_;
  std::string registry_;
  orx::test::ProcessOptions options_;
};

// tree.avi re-timed to 720x480 at 30000/1001 and the 300-frame pattern: one pass to an .m2v
// that decodes as its source. The pattern run also shows which libraries the export loads:
// each one by name from the library output folder (the dynamic loader's own account).
TEST_F(ExportStream, VideoOnlyElementaryStreamsDecodeAsTheirSource) {
  RawVideo tree;
  std::string log;
  ASSERT_TRUE(orx::test::DecodeVideo(orx::test::MediaPath("tree.avi"), tree,
                                     {false, {}, {"-vf", "scale=720:480"}}, &log))
      << log;
  tree.frames.resize(std::min<size_t>(tree.frames.size(), Frames(1000)));
  ASSERT_TRUE(orx::test::WriteY4mFile(dir_ + "/tree.y4m", tree, 30000, 1001));
  ProcessResult r = Export("tree.m2v", {"--input", dir_ + "/tree.y4m", "--set",
                                        "ORXMultiplexerContainer=0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectVideoStream(dir_ + "/tree.m2v", tree);

  options_.setEnv["LD_DEBUG"] = "files";
  int frames = Frames(300);
  r = Export("pattern.m2v", Pattern("720x480@29.97", frames));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectVideoStream(dir_ + "/pattern.m2v", PatternVideo(720, 480, frames));
  EXPECT_FALSE(FileExists(dir_ + "/pattern.tmp"));

  std::istringstream lines(r.err);
  std::string line;
  std::vector<std::string> loaded;
  while (std::getline(lines, line)) {
    size_t at = line.find("file=");
    if (at == std::string::npos || line.find("dynamically loaded by") == std::string::npos)
      continue;
    std::string file = line.substr(at + 5, line.find(" [", at) - at - 5);
    // The C library may load its own helpers (libgcc_s) at run time.
    if (file.rfind("/lib", 0) == 0 || file.rfind("/usr/", 0) == 0) continue;
    if (std::find(loaded.begin(), loaded.end(), file) == loaded.end()) loaded.push_back(file);
  }
  // The plug-in lies beside the host or in the library folder (orx-export's "../lib").
  std::string libraries = Canonical(orx::test::LibraryDir());
  for (std::string& file : loaded) file = Canonical(file);
  for (const char* name : {"ExporterORXEncoder.so", "libqvavenc.so"}) {
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), libraries + "/" + name), loaded.end())
        << name;
  }
  for (const std::string& file : loaded) {
    EXPECT_EQ(file.rfind(libraries + "/", 0), 0u) << file;
  }
}

// No exporter lists MPEG-4 Part 2 (video codec choice 1), but a host holding such a value
// hands it through (--unlisted): the export writes an elementary MPEG-4 Part 2 stream that
// ffmpeg decodes strictly with every frame at the sequence's size and rate.
TEST_F(ExportStream, AnUnlistedMpeg4ChoiceWritesAnMpeg4Stream) {
  const int frames = Frames(90);
  std::vector<std::string> args = Pattern("720x480@29.97", frames);
  args.insert(args.end(), {"--unlisted", "--set", "ORXVideoCodec=1"});
  ProcessResult r = Export("clip.m4v", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string path = dir_ + "/clip.m4v";
  ProcessResult decode = orx::test::DecodeStrictly(path, {"-f", "m4v"});
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
  ProcessResult probe = orx::test::RunProcess(
      {orx::test::RequireProgram("ffprobe"), "-v", "error", "-count_frames", "-f", "m4v", "-show_entries",
       "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "default=nw=1", path});
  EXPECT_EQ(probe.out, "codec_name=mpeg4\nwidth=720\nheight=480\nr_frame_rate=30000/1001\nnb_read_frames=" +
                           std::to_string(frames) + "\n");
}

// Over several encoder instances each batch restarts its instance's sequence inside a second
// of the time code: the VOPs still carry their own frames' times, in order across every join
// (the second batch's 13 frames came out at the first batch's times, 0 to 12: time stamps that
// go back at every second join). One instance, two, three.
TEST_F(ExportStream, Mpeg4VopTimesRunOnAcrossTheJoinsOfSeveralInstances) {
  const int frames = 30;  // three batches of CIF frames
  for (const char* processors : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("instances ") + processors);
    options_.setEnv["ORX_PROCESSOR_COUNT"] = processors;
    std::vector<std::string> args = Pattern("352x288@25", frames);
    args.insert(args.end(), {"--unlisted", "--set", "ORXVideoCodec=1"});
    ProcessResult r = Export("joins.m4v", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string path = dir_ + "/joins.m4v";
    ProcessResult decode = orx::test::DecodeStrictly(path, {"-f", "m4v"});
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    ProcessResult probe = orx::test::RunProcess({orx::test::RequireProgram("ffprobe"), "-v", "error", "-f", "m4v",
                                                 "-show_entries", "frame=pts", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    std::istringstream lines(probe.out);
    std::vector<int64_t> pts;
    for (std::string line; std::getline(lines, line);) pts.push_back(std::stoll(line));
    ASSERT_EQ(pts.size(), static_cast<size_t>(frames));
    for (int i = 1; i < frames; ++i) EXPECT_EQ(pts[i], i * pts[1]) << "frame " << i;
  }
}

// No exporter lists VC-1 either; the unlisted choice 5 writes a VC-1 advanced profile
// elementary stream with its sequence and entry-point headers in the stream, which ffmpeg
// decodes strictly with every frame at the sequence's size, near the pattern, at every size: a
// QCIF picture, small enough for the simple profile, once came out as bare simple-profile
// pictures that no decoder could split. The sequence header declares the display aspect asked
// for (it declared none, so a 16:9 PAL picture showed as 5:4) and the export's frame rate (it
// declared none, so ffprobe took its default of 25 frames/s and a 29.97 export played slow).
TEST_F(ExportStream, AnUnlistedVc1ChoiceWritesAnAdvancedProfileStream) {
  struct Row {
    int width, height, frames;
    const char* aspect;  // ORXVideoAspect, and the display aspect ffprobe reads back
    const char* rate;    // the pattern's rate
    const char* stated;  // and the rate ffprobe reads back
  };
  const Row rows[] = {
      {.width = 720, .height = 480, .frames = Frames(60), .aspect = "4:3", .rate = "29.97", .stated = "30000/1001"},
      {.width = 720, .height = 576, .frames = Frames(30), .aspect = "16:9", .rate = "25", .stated = "25/1"},
      {.width = 176, .height = 144, .frames = Frames(30), .aspect = "4:3", .rate = "23.976", .stated = "24000/1001"},
      {.width = 16, .height = 16, .frames = Frames(30), .aspect = "16:9", .rate = "29.97", .stated = "30000/1001"}};
  for (const Row& row : rows) {
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    SCOPED_TRACE(size + "@" + row.rate);
    std::vector<std::string> args = Pattern(size + "@" + row.rate, row.frames);
    args.insert(args.end(), {"--unlisted", "--set", "ORXVideoCodec=5", "--set", std::string("ORXVideoAspect=") + row.aspect});
    ProcessResult r = Export(size + ".vc1", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string path = dir_ + "/" + size + ".vc1";
    ProcessResult decode = orx::test::DecodeStrictly(path, {"-err_detect", "explode", "-f", "vc1"});
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_EQ(decode.err, "");
    auto probe = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(probe["profile"], "Advanced");
    EXPECT_EQ(probe["display_aspect_ratio"], row.aspect);
    ExpectVideoStream(path, PatternVideo(row.width, row.height, row.frames), row.stated, 30.0, "vc1");
  }
}

// The plug-in carries the engine, the framework and the converter: it needs no library of
// ours and exports exactly its entry point.
TEST_F(ExportStream, ThePlugInIsOneLibraryWithOneEntryPoint) {
  std::string plugin = orx::test::LibraryDir() + "/ExporterORXEncoder.so";
  ProcessResult r = orx::test::RunProcess({"nm", "-D", "--defined-only", plugin});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  std::string address, kind, name;
  std::vector<std::string> exported;
  while (in >> address >> kind >> name) {
    if (kind != "A") exported.push_back(name);
  }
  EXPECT_EQ(exported, std::vector<std::string>{"xSDKExport"});
  r = orx::test::RunProcess({"readelf", "-d", "-W", plugin});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream dynamic(r.out);
  std::string line;
  while (std::getline(dynamic, line)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    bool system = false;
    for (const char* lib : {"libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "ld-linux",
                            "libasan.so", "libubsan.so", "libtsan.so"}) {
      system = system || line.find(lib) != std::string::npos;
    }
    EXPECT_TRUE(system) << line;
  }
}

// Whatever format the host renders, the stream carries the same picture: a wrong row or plane
// order would fall far below. The YUV layouts carry the source's own samples, so the streams of
// an export coded as progressive frames (30 frames/s) are the same bytes: 'vuya' costs a
// conversion to 4:4:4 and back that 'yv12' spares, and changes nothing else. (An interlaced
// export's packed frames are converted field by field, which the line-pair 4:4:4 of a
// progressive source does not give back: ExportFieldChroma.) A switch from 'vuya' to 'bgra' mid-export changes nothing either,
// into an elementary stream or a DVD program stream, with or without audio (the switch once
// ended the encoder's output in the middle: the program stream kept only the frames before it).
TEST_F(ExportStream, EveryHostPixelFormatGivesTheSameStream) {
  ORX_RELEASE_ONLY();
  const int frames = 60;
  RawVideo source = PatternVideo(720, 480, frames);
  std::vector<double> averages;
  std::map<std::string, std::string> streams;
  for (const char* format : {"vuya", "bgra", "yuy2", "yv12"}) {
    SCOPED_TRACE(format);
    std::string name = std::string(format) + ".m2v";
    std::vector<std::string> args = Pattern("720x480@30", frames);
    args.insert(args.end(), {"--pixel-format", format});
    ProcessResult r = Export(name, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    averages.push_back(ExpectVideoStream(dir_ + "/" + name, source, "30/1").lumaAverage);
    ASSERT_TRUE(orx::test::ReadFileBytes(dir_ + "/" + name, streams[format]));
  }
  for (double a : averages) EXPECT_LT(std::fabs(a - averages[0]), 0.5) << a << " against " << averages[0];
  EXPECT_TRUE(streams["vuya"] == streams["yv12"]);
  EXPECT_TRUE(streams["yuy2"] == streams["yv12"]);

  struct Row {
    const char* name;
    std::vector<std::string> container;
  };
  const Row rows[] = {{"switch.m2v", {}},
                      {"switch.mpg", {"--set", "ORXMultiplexerContainer=1"}},
                      {"switch-tone.mpg", {"--tone", "440", "--set", "ORXMultiplexerContainer=1"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = Pattern("720x480@29.97", frames);
    args.insert(args.end(), row.container.begin(), row.container.end());
    args.insert(args.end(), {"--pixel-format", "vuya", "--pixel-format", "bgra@30"});
    ProcessResult r = Export(row.name, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectVideoStream(dir_ + "/" + row.name, source);
  }
}

// Completions shuffled within 8 frames, and the last one delivered inside its request: the
// stream is still in display order, and the host's own checks (at most 30 frames outstanding,
// no frame left alive, suites and blocks balanced) pass, or orx-export would exit with 4.
TEST_F(ExportStream, OddCompletionOrdersKeepTheDisplayOrder) {
  int frames = Frames(90);
  RawVideo source = PatternVideo(720, 480, frames);
  for (const char* order : {"shuffle:8", "early-final"}) {
    SCOPED_TRACE(order);
    std::vector<std::string> args = Pattern("720x480@29.97", frames);
    args.insert(args.end(), {"--completion", order, "--render-threads", "4", "--seed", "7"});
    std::string name = std::string(order) == "early-final" ? "early.m2v" : "shuffled.m2v";
    ProcessResult r = Export(name, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectVideoStream(dir_ + "/" + name, source);
  }
}

// One frame's render held back until every other frame the plug-in may hold has been completed
// (a render thread kept off its processor on a loaded machine) still takes its own place in the
// stream: the reorder window once released the earliest of 29 waiting frames ahead of it, and
// the late frame came out after its successors. Behind the engine's scaler, which gives each
// frame back as soon as it is scaled, the plug-in went on requesting frames past the late one
// until the window overflowed, and the late frame ended the stream. Each decoded frame must
// match its own source frame (luma PSNR) better than any source frame up to 3 away; none lost
// or doubled.
TEST_F(ExportStream, AFrameRenderedLateKeepsItsPlace) {
  if (kOrxSanitizedBuild) GTEST_SKIP() << "needs more than 30 frames after the late one";
  const int frames = 90;
  const int late = 40;
  const RawVideo source = PatternVideo(720, 480, frames);
  // "ShowOnGUI" 0x60000 registers the H.264 exporters too.
  registry_ += "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  struct Row {
    const char* type;
    const char* name;
    const char* codec;
    std::vector<std::string> set = {};
    double minPsnr = 30.0;  // against the source (a scaled stream is decoded back to its size)
  };
  const Row rows[] = {
      {.type = "MPG2", .name = "late.m2v", .codec = "mpeg2video"},
      {.type = "H264", .name = "late.264", .codec = "h264"},
      {.type = "MPG2", .name = "late-scaled.m2v", .codec = "mpeg2video",
       .set = {"--set", "ORXScaler=1", "--set", "ADBEVideoWidth=352", "--set", "ADBEVideoHeight=240"},
       .minPsnr = 20.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = Pattern("720x480@29.97", frames);
    args.insert(args.end(), {"--completion", "shuffle:8", "--render-threads", "4", "--seed", "7",
                             "--late-frame", std::to_string(late)});
    args.insert(args.end(), row.set.begin(), row.set.end());
    ProcessResult r = Export(row.name, args, row.type);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/" + row.name, "v:0", true);
    EXPECT_EQ(v["codec_name"], row.codec);
    RawVideo decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeVideo(dir_ + "/" + row.name, decoded, {true, {}, {"-vf", "scale=720:480"}}, &log))
        << log;
    ASSERT_EQ(decoded.frames.size(), source.frames.size());
    const size_t luma = static_cast<size_t>(source.width) * source.height;
    for (int i = 0; i < frames; ++i) {
      int best = -1;
      double bestPsnr = -1.0;
      for (int j = std::max(0, i - 3); j <= std::min(frames - 1, i + 3); ++j) {
        const double psnr = orx::test::PlanePsnr(decoded.frames[i].data(), source.frames[j].data(), luma);
        if (psnr > bestPsnr) {
          bestPsnr = psnr;
          best = j;
        }
      }
      EXPECT_EQ(best, i) << "decoded frame " << i << " (" << bestPsnr << " dB)";
      EXPECT_GE(bestPsnr, row.minPsnr) << "decoded frame " << i;
    }
  }
}

// A write that fails answers an error and leaves no file; so do a cancel at 30 % and a failed
// audio pass.
TEST_F(ExportStream, AFailedWriteOrACancelLeavesNoFile) {
  int frames = Frames(60, 20);
  std::vector<std::string> args = Pattern("720x480@29.97", frames);
  args.insert(args.end(), {"--fail-write", "3"});
  ProcessResult r = Export("failed.m2v", args);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("the export failed"), std::string::npos) << r.err;
  // The log above the cause names no encoder output as lost: the instances' sequence end codes,
  // dropped on purpose as they are destroyed, are no loss.
  EXPECT_EQ(r.err.find("bytes of the stream are lost"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir_ + "/failed.m2v"));
  EXPECT_FALSE(FileExists(dir_ + "/failed.tmp"));

  args = Pattern("720x480@29.97", frames);
  args.insert(args.end(), {"--tone", "--cancel-at", std::to_string(frames * 3 / 10)});
  r = Export("cancelled.m2v", args);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_FALSE(FileExists(dir_ + "/cancelled.m2v"));
  EXPECT_FALSE(FileExists(dir_ + "/cancelled.tmp"));
  EXPECT_FALSE(FileExists(dir_ + "/cancelled.mpa"));

  // A rate the audio encoder cannot code (96 kHz) never reaches an export: the host refuses it
  // off the list, the plug-in's validation when it is let through.
  args = Pattern("720x480@29.97", frames);
  args.insert(args.end(), {"--tone", "--unlisted", "--set", "ADBEAudioRatePerSecond=96000"});
  r = Export("audio-failed.m2v", args);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("the audio encoder codes 32000, 44100 or 48000 Hz"), std::string::npos)
      << r.err;
  for (const char* name : {"audio-failed.m2v", "audio-failed.tmp", "audio-failed.mpa"})
    EXPECT_FALSE(FileExists(dir_ + "/" + name)) << name;
}

// The 'MPG2' elementary export with MPEG-1 Layer III audio (codec 2) writes real Layer III
// frames into the .mp3 side file (before, the engine dropped the encoder's refusal and Layer II
// frames went into it): mp3 at the chosen rate and bit rate, as long as the video, decoded
// without a message by ffmpeg and by mpg123, and sounding as the tone.
TEST_F(ExportStream, TheMp3SideFileHoldsLayerThree) {
  const int frames = 30;
  const double seconds = frames * kNtscFrameSeconds;
  support::AudioClip tone;
  tone.sampleRate = 48000;
  tone.channels = 2;
  for (int64_t i = 0; i < static_cast<int64_t>(seconds * 48000) + 48000; ++i) {
    float s = support::ToneSample(1000.0, 48000.0, i);
    tone.samples.insert(tone.samples.end(), {s, s});
  }
  struct Row {
    const char* name;
    std::vector<std::string> set;
    const char* rate;
    const char* bitrate;
  } rows[] = {
      {"default", {}, "48000", "128000"},
      {"192 kbit/s", {"--set", "ORXAudioBitRate=192000"}, "48000", "192000"},
      {"44.1 kHz", {"--set", "ADBEAudioRatePerSecond=44100"}, "44100", "128000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = Pattern("352x240@29.97", frames);
    args.insert(args.end(), {"--tone", "1000", "--set", "ORXMultiplexerContainer=0", "--set", "ADBEAudioCodec=2"});
    args.insert(args.end(), row.set.begin(), row.set.end());
    ProcessResult r = Export("out.m2v", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string mp3 = dir_ + "/out.mp3";
    std::map<std::string, std::string> a = orx::test::ProbeStream(mp3, "a:0");
    EXPECT_EQ(a["codec_name"], "mp3");
    EXPECT_EQ(a["sample_rate"], row.rate);
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["bit_rate"], row.bitrate);
    EXPECT_NEAR(Number(a, "duration"), seconds, 0.050);
    ProcessResult mpg123 = orx::test::RunProcess({"mpg123", "-q", "-t", mp3});
    EXPECT_EQ(mpg123.exitCode, 0) << mpg123.err;
    EXPECT_EQ(mpg123.err, "");
    EXPECT_GE(AlignedSnr(tone.samples, DecodeAudio(mp3)), 20.0);
    std::remove(mp3.c_str());
  }
}

// A 25 fps source exported at 29.97: the stream holds the frames rendered at the export's rate,
// and the closing line counts those, not the source's.
TEST_F(ExportStream, TheClosingLineCountsTheExportedFrames) {
  std::vector<std::string> args = Pattern("352x240@25", 50);
  args.insert(args.end(), {"--set", "ADBEVideoFPS=40040000"});
  ProcessResult r = Export("rate.m2v", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("exported 60 frames to"), std::string::npos) << r.err;
  EXPECT_EQ(orx::test::ProbeStream(dir_ + "/rate.m2v", "v:0", true)["nb_read_frames"], "60");
}

// The exporters and video codecs of the frame size tables, with the edits that choose them.
struct SizeTableExporter {
  const char* type;
  std::vector<std::string> set;
  const char* extension;
  const char* codec;         // ffprobe's name of the video codec
  const char* format = "";   // ffmpeg's input format of an elementary stream it cannot tell
  bool unregistered = false;  // a file type the plug-in never registers, handed over as such
  // The Blu-ray types grey Width and Height out: their frame dimension list chooses the size.
  bool sizeFromDimensionList = false;
};

std::vector<SizeTableExporter> SizeTableExporters() {
  return {
      {.type = "MPG2", .set = {"ORXMultiplexerContainer=1"}, .extension = "mpg", .codec = "mpeg2video"},
      {.type = "MPG2", .set = {"ORXMultiplexerContainer=0"}, .extension = "m2v", .codec = "mpeg2video"},
      {.type = "MP2B", .set = {"ORXMultiplexerContainer=7"}, .extension = "m2v", .codec = "mpeg2video",
       .sizeFromDimensionList = true},
      {.type = "MP2B", .set = {"ORXMultiplexerContainer=1"}, .extension = "mpg", .codec = "mpeg2video",
       .sizeFromDimensionList = true},
      {.type = "H264", .set = {"ORXMultiplexerContainer=2"}, .extension = "mp4", .codec = "h264"},
      {.type = "H264", .set = {"ORXMultiplexerContainer=3"}, .extension = "mov", .codec = "h264"},
      {.type = "H264", .set = {"ORXMultiplexerContainer=0"}, .extension = "264", .codec = "h264"},
      {.type = "264B", .set = {"ORXMultiplexerContainer=7"}, .extension = "264", .codec = "h264",
       .sizeFromDimensionList = true},
      {.type = "MPG2", .set = {"ORXMultiplexerContainer=0", "ORXVideoCodec=1"}, .extension = "m4v",
       .codec = "mpeg4", .format = "m4v"},
      {.type = "MPG2", .set = {"ORXMultiplexerContainer=0", "ORXVideoCodec=5"}, .extension = "vc1",
       .codec = "vc1", .format = "vc1"},
      {.type = "F4V_", .set = {}, .extension = "f4v", .codec = "h264", .unregistered = true},
  };
}

// An export the strict decode of several files reads back: the file, its exporter and
// the size and frame count its video must have.
struct ExpectedExport {
  std::string path;
  const SizeTableExporter* exporter;
  int width, height, frames;
};

// Every export decodes strictly at its exporter's codec, size and frame count, with one start of
// ffmpeg for all of them (a start loads a few hundred libraries; ffprobe was one more per file):
// every stream of each file decodes strictly, and its video's codec (the stream copy's header
// names it as ffprobe does), size and decoded pictures (YUV4MPEG2, one frame per picture) are the
// exporter's. A failing decode is run again alone and reports its own messages.
void ExpectExportsDecodeStrictly(const std::vector<ExpectedExport>& exports) {
  std::vector<orx::test::FileDecode> files;
  for (const ExpectedExport& e : exports) {
    orx::test::FileDecode file{e.path, {}, {"-map", "0", "-f", "null", "-"}};
    if (*e.exporter->format != '\0') file.inputArgs = {"-f", e.exporter->format};
    const std::vector<std::string> pictures = orx::test::PicturesOutput("0:v:0", e.path + ".y4m");
    file.outputArgs.insert(file.outputArgs.end(), pictures.begin(), pictures.end());
    file.outputArgs.insert(file.outputArgs.end(), {"-map", "0:v:0", "-c", "copy", "-f", "framecrc", e.path + ".crc"});
    files.push_back(std::move(file));
  }
  const std::vector<ProcessResult> decodes = orx::test::DecodeFilesStrictly(files);
  for (size_t i = 0; i < exports.size(); ++i) {
    const ExpectedExport& e = exports[i];
    SCOPED_TRACE(e.path);
    EXPECT_EQ(decodes[i].exitCode, 0) << decodes[i].err;
    std::string header;
    orx::test::ReadFileBytes(e.path + ".crc", header);
    const size_t codecAt = header.find("#codec_id 0: ");
    const std::string codec =
        codecAt == std::string::npos ? "" : header.substr(codecAt + 13, header.find('\n', codecAt) - codecAt - 13);
    RawVideo video;
    std::string log;
    EXPECT_TRUE(orx::test::ReadDecodedPictures(e.path + ".y4m", video, &log)) << log;
    EXPECT_EQ("codec_name=" + codec + "\nwidth=" + std::to_string(video.width) + "\nheight=" +
                  std::to_string(video.height) + "\nnb_read_frames=" + std::to_string(video.frames.size()) + "\n",
              std::string("codec_name=") + e.exporter->codec + "\nwidth=" + std::to_string(e.width) + "\nheight=" +
                  std::to_string(e.height) + "\nnb_read_frames=" + std::to_string(e.frames) + "\n");
  }
}

// A sequence the video encoders cannot code (an odd side, or one below 16 or above 4080 pixels),
// from the pattern and from a Y4M file of the same pictures, through every exporter and video
// codec, with the host's scaling and with the engine's: exported at its own size it is refused
// before the engine starts, with a last line that names the size and the sizes the encoders
// take, and nothing is written (every encoder refused such a frame only once the pass ran, and
// the export's last line named no cause); exported at a Width and Height the encoders take,
// which the host's scaling renders, it decodes strictly with every frame at that size (the
// Blu-ray types: at the 720x576 their PAL dimension list offers, the size their dialog lets a
// user choose).
TEST_F(ExportStream, ASequenceTheEncodersCannotCodeIsRefusedAtItsOwnSizeAndExportsAtAnother) {
  registry_ += "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  const char* const kOdd = "the video encoders take even widths and heights only";
  const char* const kRange = "the video encoders take widths and heights from 16 to 4080 pixels";
  struct Size {
    int width, height;              // the sequence's
    int exportWidth, exportHeight;  // the Width and Height that export it
    const char* reason;
  };
  const Size sizes[] = {
      {.width = 355, .height = 240, .exportWidth = 354, .exportHeight = 240, .reason = kOdd},
      {.width = 352, .height = 241, .exportWidth = 352, .exportHeight = 240, .reason = kOdd},
      {.width = 353, .height = 241, .exportWidth = 352, .exportHeight = 240, .reason = kOdd},
      {.width = 8, .height = 8, .exportWidth = 320, .exportHeight = 240, .reason = kRange},
      {.width = 14, .height = 240, .exportWidth = 320, .exportHeight = 240, .reason = kRange},
      {.width = 352, .height = 14, .exportWidth = 352, .exportHeight = 240, .reason = kRange},
      {.width = 4082, .height = 16, .exportWidth = 1920, .exportHeight = 240, .reason = kRange},
      {.width = 16, .height = 4096, .exportWidth = 320, .exportHeight = 1080, .reason = kRange},
      {.width = 4083, .height = 17, .exportWidth = 1920, .exportHeight = 240, .reason = kRange},
  };
  const int frames = 3;
  const std::vector<SizeTableExporter> exporters = SizeTableExporters();
  std::vector<ExpectedExport> exports;
  for (size_t e = 0; e < std::size(exporters); ++e) {
    const SizeTableExporter& exporter = exporters[e];
    const Size size = sizes[e % std::size(sizes)];
    const std::string own = std::to_string(size.width) + "x" + std::to_string(size.height);
    const std::string y4m = dir_ + "/" + own + ".y4m";
    if (!FileExists(y4m)) {
      ASSERT_TRUE(orx::test::WriteY4mFile(y4m, PatternVideo(size.width, size.height, frames), 25, 1));
    }
    for (const bool fromFile : {false, true}) {
      for (const char* scaler : {"0", "1"}) {
        std::vector<std::string> args = {"--frames", std::to_string(frames), "--unlisted", "--set",
                                          std::string("ORXScaler=") + scaler};
        if (fromFile) {
          args.insert(args.end(), {"--input", y4m});
        } else {
          args.insert(args.end(), {"--pattern", own + "@25"});
        }
        if (exporter.unregistered) args.insert(args.end(), {"--unregistered-type", exporter.type});
        for (const std::string& edit : exporter.set) args.insert(args.end(), {"--set", edit});
        const std::string name = std::string(exporter.type) + "_" + own + (fromFile ? "_y4m_" : "_pattern_") +
                                 scaler + "." + exporter.extension;
        SCOPED_TRACE(name);
        ProcessResult refused = Export(name, args, exporter.type);
        EXPECT_EQ(refused.exitCode, 5) << refused.err;
        const std::string line = "ORX Encoder: the frame size " + own + " cannot be coded: " + size.reason;
        EXPECT_NE(refused.err.find("nothing was written to " + dir_ + "/" + name + ": " + line), std::string::npos)
            << refused.err;
        // The plug-in's line is also the last of the log lines printed above, on its own line.
        EXPECT_NE(("\n" + refused.err).find("\norx-export: log: " + line), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out.find("TargetGraph"), std::string::npos) << refused.out;
        EXPECT_FALSE(FileExists(dir_ + "/" + name));

        // The host's scaling renders the chosen size; the engine's would take the sequence's.
        // The refusals code nothing; the table's encodes run in release only.
        if (std::string(scaler) != "0" || kOrxSanitizedBuild) continue;
        int width = size.exportWidth, height = size.exportHeight;
        if (exporter.sizeFromDimensionList) {
          // PAL keeps the sequence's 25 frames per second; 0x02D00240 is 720x576.
          width = 720;
          height = 576;
          args.insert(args.end(), {"--set", "ORXTVStandard=1", "--set", "ORXVideoDimension=47186496"});
        } else {
          args.insert(args.end(), {"--set", "ADBEVideoWidth=" + std::to_string(width), "--set",
                                   "ADBEVideoHeight=" + std::to_string(height)});
        }
        const std::string chosen = std::to_string(width) + "x" + std::to_string(height);
        ProcessResult exported = Export(name, args, exporter.type);
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        if (exported.err.find("DVD-compliant") != std::string::npos) {
          EXPECT_NE(exported.err.find("the frame size " + chosen + " is no DVD size"), std::string::npos)
              << exported.err;
        }
        exports.push_back({dir_ + "/" + name, &exporter, width, height, frames});
      }
    }
  }
  ExpectExportsDecodeStrictly(exports);
}

// The smallest and largest sides the video encoders take, and a size of odd macroblock counts
// that is no multiple of 16, export at the sequence's own size through every exporter and
// video codec, and decode strictly with every frame at that size: the check that refuses the
// sizes beyond them lets these through. Release only: a table of encodes.
TEST_F(ExportStream, TheEdgeSizesTheEncodersTakeExportAtTheirOwnSize) {
  ORX_RELEASE_ONLY();
  registry_ += "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  const int frames = 3;
  const std::vector<SizeTableExporter> exporters = SizeTableExporters();
  std::vector<ExpectedExport> exports;
  for (const SizeTableExporter& exporter : exporters) {
    for (const char* size : {"16x16", "4080x16", "16x4080", "50x34"}) {
      std::vector<std::string> args = {"--frames", std::to_string(frames), "--unlisted", "--pattern",
                                       std::string(size) + "@25"};
      if (exporter.unregistered) args.insert(args.end(), {"--unregistered-type", exporter.type});
      for (const std::string& edit : exporter.set) args.insert(args.end(), {"--set", edit});
      const std::string name = std::string(exporter.type) + "_" + size + "." + exporter.extension;
      SCOPED_TRACE(name);
      ProcessResult exported = Export(name, args, exporter.type);
      ASSERT_EQ(exported.exitCode, 0) << exported.err;
      const std::string side = size;
      exports.push_back({dir_ + "/" + name, &exporter, std::stoi(side.substr(0, side.find('x'))),
                         std::stoi(side.substr(side.find('x') + 1)), frames});
    }
  }
  ExpectExportsDecodeStrictly(exports);
}

// Two passes into an elementary .m2v and the .mpa side file, from a WAV file and from the
// tone: the audio is MPEG audio layer II at 48 kHz stereo, as long as the video, and sounds as
// the source.
TEST_F(ExportStream, ElementaryExportsWriteTheAudioSideFile) {
  int frames = Frames(150, 20);
  std::string wav = dir_ + "/source.wav";
  double seconds = frames * kNtscFrameSeconds;
  ProcessResult r = orx::test::RunProcess(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
       "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t)|0.25*sin(2*PI*660*t)+0.15*sin(2*PI*"
       "3100*t):s=48000:d=" + std::to_string(seconds + 1.0),
       "-c:a", "pcm_s16le", "-y", wav});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  support::AudioClip clip;
  std::string error;
  ASSERT_TRUE(support::ReadWavFile(wav, clip, error)) << error;

  support::AudioClip tone;
  tone.sampleRate = 48000;
  tone.channels = 2;
  for (int64_t i = 0; i < static_cast<int64_t>(seconds * 48000) + 48000; ++i) {
    float s = support::ToneSample(1000.0, 48000.0, i);
    tone.samples.insert(tone.samples.end(), {s, s});
  }

  struct Row {
    const char* name;
    std::vector<std::string> audio;
    const support::AudioClip* source;
  };
  const Row rows[] = {{"wav", {"--audio", wav}, &clip}, {"tone", {"--tone"}, &tone}};
  RawVideo video = PatternVideo(720, 480, frames);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = Pattern("720x480@29.97", frames);
    args.insert(args.end(), row.audio.begin(), row.audio.end());
    std::string base = dir_ + "/" + row.name;
    r = Export(std::string(row.name) + ".m2v", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectVideoStream(base + ".m2v", video);
    EXPECT_FALSE(FileExists(base + ".tmp"));
    std::map<std::string, std::string> a = orx::test::ProbeStream(base + ".mpa", "a:0");
    EXPECT_EQ(a["codec_name"], "mp2");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_NEAR(Number(a, "duration"), seconds, 0.050);
    EXPECT_GE(AlignedSnr(row.source->samples, DecodeAudio(base + ".mpa")), 20.0);
  }
}

// The WAV is read as the export asks for its audio: a recording of 1600 s (a sparse file of
// 307 MB of 16-bit stereo) exported for a third of a second costs no more memory than the same
// export with the tone, at the file's rate and converted from another. Before, the file was
// read whole first: its bytes and their floats took about 0.9 GB whatever the export's length.
TEST_F(ExportStream, ALongWavCostsTheMemoryOfWhatTheExportReads) {
  constexpr uint32_t kSeconds = 1600;
  auto sparseWav = [this](const std::string& name, uint32_t rate) {
    const uint32_t dataBytes = kSeconds * rate * 4;
    std::string header = "RIFF";
    auto put = [&header](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(36 + dataBytes, 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    header += "data";
    put(dataBytes, 4);
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(header.data(), static_cast<std::streamsize>(header.size()));
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size()) + dataBytes), 0);
    return path;
  };
  options_.setEnv["ORX_PROCESSOR_COUNT"] = "1";
  const std::vector<std::string> video = Pattern("352x240@29.97", 10);
  auto args = [&video](std::vector<std::string> audio) {
    audio.insert(audio.begin(), video.begin(), video.end());
    return audio;
  };
  ProcessResult tone = Export("tone.m2v", args({"--tone"}));
  ASSERT_EQ(tone.exitCode, 0) << tone.err;
  struct Row {
    const char* name;
    uint32_t rate;
  } rows[] = {{.name = "read at its own rate", .rate = 48000}, {.name = "converted", .rate = 44100}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string wav = sparseWav("long.wav", row.rate);
    ProcessResult r = Export("long.m2v", args({"--audio", wav}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LE(r.maxResidentKb, tone.maxResidentKb + 64 * 1024)
        << "with the tone " << tone.maxResidentKb << " KB";
    EXPECT_TRUE(FileExists(dir_ + "/long.mpa"));
  }
}

// Audio that no pass can carry is refused before the video is coded, with exit status 5 and
// the cause on the last line: PCM anywhere but in a program stream (a side file, or the MP4,
// QuickTime and ASF forms, finds no graph: the last line named only the engine's status 40),
// and AAC or WMA that the multiplexer's container for the video beside it (a DVD program stream
// for MPEG-2 video or none) cannot name. Before, the whole export (both passes of a two-pass
// one) was coded first. A user reaches PCM in an elementary export through the lists: PCM is
// offered with "Mpeg2 (Program)" ("ShowOnGUI" bit 0x1000000) and stays when the multiplexing
// changes. The combinations beside them that work still export.
TEST_F(ExportStream, AudioNoPassCanCarryIsRefusedBeforeTheVideoIsCoded) {
  constexpr char kPcmRefusal[] = "PCM audio is written only into an MPEG-2 program stream";
  struct Row {
    const char* name;
    const char* type;
    const char* container;
    const char* videoCodec;
    const char* audioCodec;
    const char* refusal = nullptr;  // the last line's cause, or none: it exports
    bool throughTheLists = false;   // the user's edits: PCM chosen in a program stream first
  } rows[] = {
      {.name = "pcm.m2v", .type = "MPG2", .container = "0", .videoCodec = "0", .audioCodec = "0",
       .refusal = kPcmRefusal},
      {.name = "pcm-listed.m2v", .type = "MPG2", .container = "0", .videoCodec = "0", .audioCodec = "0",
       .refusal = kPcmRefusal, .throughTheLists = true},
      {.name = "pcm-encore-listed.m2v", .type = "MP2B", .container = "7", .videoCodec = "0", .audioCodec = "0",
       .refusal = kPcmRefusal, .throughTheLists = true},
      {.name = "pcm-encore.m2v", .type = "MPG2", .container = "7", .videoCodec = "0", .audioCodec = "0",
       .refusal = kPcmRefusal},
      {.name = "pcm-mpeg4.mov", .type = "MPG2", .container = "3", .videoCodec = "1", .audioCodec = "0",
       .refusal = kPcmRefusal},
      {.name = "pcm-bluray.mp4", .type = "MP2B", .container = "2", .videoCodec = "0", .audioCodec = "0",
       .refusal = kPcmRefusal},
      // One pass: the MP4 target's audio encoder does not code PCM.
      {.name = "pcm-h264.mp4", .type = "H264", .container = "2", .videoCodec = "2", .audioCodec = "0",
       .refusal = kPcmRefusal},
      {.name = "aac-program.mpg", .type = "MPG2", .container = "1", .videoCodec = "0", .audioCodec = "4",
       .refusal = "AAC audio is multiplexed only beside H.264 or MPEG-4 video"},
      {.name = "wma-mpeg4.mp4", .type = "MPG2", .container = "2", .videoCodec = "1", .audioCodec = "3",
       .refusal = "WMA audio is multiplexed only beside WMV9 or VC-1 video"},
      {.name = "aac-bluray.mp4", .type = "MP2B", .container = "2", .videoCodec = "0", .audioCodec = "4",
       .refusal = "AAC audio is multiplexed only beside H.264 or MPEG-4 video"},
      {.name = "wma-bluray-vc1.asf", .type = "MP2B", .container = "4", .videoCodec = "5", .audioCodec = "3",
       .refusal = "WMA audio is multiplexed only beside WMV9 or VC-1 video"},
      {.name = "pcm-program.mpg", .type = "MPG2", .container = "1", .videoCodec = "0", .audioCodec = "0"},
      {.name = "pcm-bluray.mpg", .type = "MP2B", .container = "1", .videoCodec = "0", .audioCodec = "0"},
      {.name = "wma-vc1.asf", .type = "MPG2", .container = "4", .videoCodec = "5", .audioCodec = "3"},
      {.name = "aac-mpeg4.mp4", .type = "MPG2", .container = "2", .videoCodec = "1", .audioCodec = "4"},
      {.name = "aac-side-file.m2v", .type = "MPG2", .container = "0", .videoCodec = "0", .audioCodec = "4"},
  };
  // Every exporter, and PCM on the audio codec's list.
  registry_ += "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x01060000\n";
  options_.setEnv["ORX_DEBUG"] = "1";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The refusals code nothing; the table's encodes run in release only.
    if (row.refusal == nullptr && kOrxSanitizedBuild) continue;
    const std::vector<std::string> edits =
        row.throughTheLists
            ? std::vector<std::string>{"--set", "ORXMultiplexerContainer=1", "--set", "ADBEAudioCodec=0", "--set",
                                       std::string("ORXMultiplexerContainer=") + row.container}
            : std::vector<std::string>{"--unlisted", "--set", std::string("ORXMultiplexerContainer=") + row.container,
                                       "--set", std::string("ORXVideoCodec=") + row.videoCodec, "--set",
                                       std::string("ADBEAudioCodec=") + row.audioCodec};
    std::vector<std::string> args = {"--pattern", "176x144@25", "--frames", "30", "--tone"};
    args.insert(args.end(), edits.begin(), edits.end());
    ProcessResult r = Export(row.name, args, row.type);
    if (row.refusal == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 5) << r.err;
    const size_t lastLine = r.err.rfind('\n', r.err.size() - 2);
    EXPECT_NE(r.err.find(row.refusal, lastLine), std::string::npos) << r.err;
    // No pass was set up: nothing was rendered or coded.
    EXPECT_EQ(r.err.find("Don't copy back"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("TargetGraph"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(dir_ + "/" + row.name));
  }
}

// A container that comes out as an elementary video stream for the chosen video (an unlisted
// choice a host may hand through: 7 "Encore Compatible", QuickTime or F4V with MPEG-4 Part 2)
// has no room for the audio: it goes to the side file, as in the elementary container. Before,
// the export answered success with the audio silently left out.
TEST_F(ExportStream, ElementaryVideoContainersKeepTheAudioInTheSideFile) {
  struct Row {
    const char* name;
    const char* codec;
    const char* container;
    const char* decoder;
    const char* videoCodec;
  };
  const Row rows[] = {
      {.name = "mpeg2-7.m2v", .codec = "0", .container = "7", .decoder = "mpegvideo", .videoCodec = "mpeg2video"},
      {.name = "mpeg4-3.m4v", .codec = "1", .container = "3", .decoder = "m4v", .videoCodec = "mpeg4"},
      {.name = "mpeg4-6.m4v", .codec = "1", .container = "6", .decoder = "m4v", .videoCodec = "mpeg4"},
      {.name = "vc1-7.vc1", .codec = "5", .container = "7", .decoder = "vc1", .videoCodec = "vc1"},
  };
  const int frames = Frames(30);
  const double seconds = frames / 25.0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessResult r = Export(row.name, {"--pattern", "176x144@25", "--frames", std::to_string(frames), "--tone",
                                        "--unlisted", "--set", std::string("ORXVideoCodec=") + row.codec, "--set",
                                        std::string("ORXMultiplexerContainer=") + row.container});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string path = dir_ + "/" + row.name;
    const std::string base = path.substr(0, path.rfind('.'));
    ProcessResult decode = orx::test::DecodeStrictly(path, {"-f", row.decoder});
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    std::map<std::string, std::string> v = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(v["codec_name"], row.videoCodec);
    EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
    EXPECT_FALSE(FileExists(base + ".tmp"));
    std::map<std::string, std::string> a = orx::test::ProbeStream(base + ".mpa", "a:0");
    EXPECT_EQ(a["codec_name"], "mp2");
    EXPECT_NEAR(Number(a, "duration"), seconds, 0.050);
  }
}

// Audio that the chosen container cannot describe fails the export, which writes nothing:
// WMA in an MP4 file (no block size in its entry) or AAC in an ASF file (named PCM) answered
// success with a file whose audio no reader could play.
TEST_F(ExportStream, AudioTheContainerCannotNameFailsTheExport) {
  struct Row {
    const char* name;
    const char* videoCodec;
    const char* container;
    const char* audioCodec;
  };
  const Row rows[] = {{.name = "wma.mp4", .videoCodec = "1", .container = "2", .audioCodec = "3"},
                      {.name = "aac.asf", .videoCodec = "3", .container = "4", .audioCodec = "4"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessResult r = Export(row.name, {"--pattern", "176x144@25", "--frames", "10", "--tone", "--unlisted", "--set",
                                        std::string("ORXVideoCodec=") + row.videoCodec, "--set",
                                        std::string("ORXMultiplexerContainer=") + row.container, "--set",
                                        std::string("ADBEAudioCodec=") + row.audioCodec});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_FALSE(FileExists(dir_ + "/" + row.name));
  }
}

// A WAV of more than two channels exported in stereo is mixed down by speaker, so that every
// channel is heard: front and back left on the left, the right ones on the right, the centre
// on both at -3 dB, the low-frequency channel left out, each side scaled to sum to 1. Before,
// a stereo export took the first two channels only: a 5.1 film's dialogue, in the centre, was
// silently dropped. Each channel carries a tone of its own; the decoded side file must sound
// as the downmix computed here.
TEST_F(ExportStream, AMultichannelWavIsMixedDownToStereoByItsSpeakers) {
  const int frames = 30;
  const double seconds = frames * kNtscFrameSeconds;
  // ffmpeg writes the speakers' mask of the layout into the file.
  struct Row {
    const char* layout;
    std::vector<std::vector<double>> weights;  // per channel: left, right before scaling
  } rows[] = {
      {"5.1", {{1, 0}, {0, 1}, {M_SQRT1_2, M_SQRT1_2}, {0, 0}, {1, 0}, {0, 1}}},
      {"3.0(back)", {{1, 0}, {0, 1}, {M_SQRT1_2, M_SQRT1_2}}},
      {"quad", {{1, 0}, {0, 1}, {1, 0}, {0, 1}}},
  };
  const double hz[] = {440, 660, 1000, 60, 1500, 2200};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout);
    const size_t channels = row.weights.size();
    std::string expression;
    for (size_t c = 0; c < channels; ++c) {
      expression += (c ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(hz[c]) + "*t)";
    }
    const std::string wav = dir_ + "/multichannel.wav";
    ProcessResult r = orx::test::RunProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "aevalsrc=" + expression + ":s=48000:c=" + row.layout + ":d=" + std::to_string(seconds + 1.0),
         "-c:a", "pcm_s16le", "-y", wav});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    support::AudioClip clip;
    std::string error;
    ASSERT_TRUE(support::ReadWavFile(wav, clip, error)) << error;
    ASSERT_EQ(clip.channels, static_cast<int>(channels));
    double sums[2] = {0, 0};
    for (const auto& w : row.weights) sums[0] += w[0], sums[1] += w[1];
    std::vector<float> stereo;
    for (int64_t n = 0; n < clip.frames(); ++n) {
      for (int side = 0; side < 2; ++side) {
        double v = 0;
        for (size_t c = 0; c < channels; ++c) v += row.weights[c][side] * clip.At(n, static_cast<int>(c));
        stereo.push_back(static_cast<float>(v / sums[side]));
      }
    }
    std::vector<std::string> args = Pattern("352x240@29.97", frames);
    args.insert(args.end(), {"--audio", wav, "--set", "ORXMultiplexerContainer=0"});
    r = Export("out.m2v", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string mpa = dir_ + "/out.mpa";
    EXPECT_EQ(orx::test::ProbeStream(mpa, "a:0")["channels"], "2");
    EXPECT_GE(AlignedSnr(stereo, DecodeAudio(mpa)), 20.0);
    std::remove(mpa.c_str());
  }
}

// Container 1: one DVD program stream with the video and the audio, of equal length.
TEST_F(ExportStream, AProgramStreamCarriesVideoAndAudioOfEqualLength) {
  int frames = Frames(150, 20);
  std::vector<std::string> args = Pattern("720x480@29.97", frames);
  args.insert(args.end(), {"--tone", "440", "--set", "ORXMultiplexerContainer=1"});
  ProcessResult r = Export("program.mpg", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string path = dir_ + "/program.mpg";
  EXPECT_EQ(orx::test::ProbeFormat(path)["format_name"], "mpeg");
  ExpectVideoStream(path, PatternVideo(720, 480, frames));
  std::map<std::string, std::string> v = orx::test::ProbeStream(path, "v:0", true);
  std::map<std::string, std::string> a = orx::test::ProbeStream(path, "a:0", true);
  EXPECT_EQ(a["codec_name"], "mp2");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_NEAR(Number(v, "duration"), frames * kNtscFrameSeconds, kNtscFrameSeconds);
  // The audio starts with the video and lasts as long. ffprobe's audio duration in a program
  // stream ends one frame after the last PES time stamp, not after the frames that follow it
  // in that PES, so the length is taken from the decoded samples.
  EXPECT_EQ(a["start_time"], v["start_time"]);
  double audioSeconds = static_cast<double>(DecodeAudio(path).size() / 2) / 48000.0;
  EXPECT_NEAR(audioSeconds, Number(v, "duration"), kNtscFrameSeconds);
  r = orx::test::DecodeStrictly(path);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// dvdauthor takes the program streams of the DVD exports without a warning: the video's time
// stamps fall on field boundaries of the 90 kHz clock (the 29.97 fps demo used to draw "Video
// PTS does not line up on a multiple of a field"), at NTSC and PAL rates.
TEST_F(ExportStream, DvdProgramStreamsPassDvdauthorWithoutAWarning) {
  if (orx::test::RequireProgram("dvdauthor").empty()) GTEST_SKIP() << "dvdauthor is missing";
  struct Row {
    const char* name;
    const char* pattern;
    const char* videoFormat;
  };
  const Row rows[] = {{"ntsc.mpg", "720x480@29.97", "NTSC"}, {"pal.mpg", "720x576@25", "PAL"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = Pattern(row.pattern, Frames(60, 20));
    args.insert(args.end(), {"--tone", "440", "--set", "ORXMultiplexerContainer=1"});
    ProcessResult r = Export(row.name, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    orx::test::ProcessOptions options;
    options.setEnv["VIDEO_FORMAT"] = row.videoFormat;
    const std::string dvd = dir_ + "/dvd-" + row.videoFormat;
    ProcessResult title = orx::test::RunProcess({"dvdauthor", "-o", dvd, "-t", dir_ + "/" + row.name}, options);
    EXPECT_EQ(title.exitCode, 0) << title.err;
    std::string complaints;
    for (const std::string* text : {&title.out, &title.err}) {
      std::istringstream in(*text);
      std::string line;
      while (std::getline(in, line))
        if (line.find("WARN:") != std::string::npos || line.find("ERR:") != std::string::npos)
          complaints += line + "\n";
    }
    EXPECT_EQ(complaints, "");
  }
}

// A 1280x720 sequence exported at 720x480 through the scaler: the picture is the source
// resized by nearest neighbour (the host's 'vuya' frames carry the luma unchanged, so the
// converter leaves it as it is), also when the host switches to 'bgra' mid-export. A 720x576
// sequence exported at 720x480 is 720x480 as well.
TEST_F(ExportStream, ScaledExportsHaveTheExportedSize) {
  int frames = Frames(60);
  std::vector<std::string> args = Pattern("1280x720@29.97", frames);
  args.insert(args.end(), {"--set", "ORXScaler=1", "--set", "ADBEVideoWidth=720", "--set",
                           "ADBEVideoHeight=480"});
  ProcessResult r = Export("scaled.m2v", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  RawVideo hd = PatternVideo(1280, 720, frames);
  RawVideo expected;
  expected.width = 720;
  expected.height = 480;
  for (const std::vector<uint8_t>& frame : hd.frames) {
    expected.frames.push_back(
        vscaler::test::ClosedFormPlanar(frame.data(), 1280, 720, 1280, 720, 720, 480));
  }
  ExpectVideoStream(dir_ + "/scaled.m2v", expected);
  // A switch from 'vuya' to 'bgra' mid-export reaches the scaler in line with the frames: the
  // stream goes on (the scaler used to be handed the encoder's target format and refuse the next
  // frame, failing the export).
  args.insert(args.end(), {"--pixel-format", "vuya", "--pixel-format", "bgra@" + std::to_string(frames / 2)});
  r = Export("scaled-switch.m2v", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectVideoStream(dir_ + "/scaled-switch.m2v", expected);

  args = Pattern("720x576@25", Frames(30));
  args.insert(args.end(), {"--set", "ADBEVideoWidth=720", "--set", "ADBEVideoHeight=480"});
  r = Export("pal.m2v", args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/pal.m2v", "v:0", true);
  EXPECT_EQ(v["width"], "720");
  EXPECT_EQ(v["height"], "480");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(Frames(30)));
  r = orx::test::DecodeStrictly(dir_ + "/pal.m2v");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The scaler reads planar, packed 4:4:4 and BGRA frames but not YUY2: a host that renders it
// anyway has its frames refused before they reach the engine, with a line that says why (the
// export used to fail with only the scaler's status, 40), and the export fails with no file,
// into an elementary and into a program stream (the render thread once waited for room in the
// stopped scaler's queue for ever). The last line names that cause, not only the pass's
// counters. The run is bounded by `timeout`, so a hang fails the test instead of stalling it.
TEST_F(ExportStream, AScalerThatCannotReadTheHostFormatFailsTheExport) {
  struct Row {
    const char* name;
    std::vector<std::string> extra;
  };
  const Row rows[] = {{"yuy2.m2v", {}}, {"yuy2.mpg", {"--tone", "--set", "ORXMultiplexerContainer=1"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(dir_ + "/registry") << registry_;
    std::vector<std::string> args = {"timeout", "60", orx::test::ProgramDir() + "/orx-export", "export",
                                     "--type", "MPG2", "--no-progress", "--output", dir_ + "/" + row.name};
    for (const std::string& a : Pattern("1280x720@29.97", 60)) args.push_back(a);
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    args.insert(args.end(), {"--set", "ORXScaler=1", "--set", "ADBEVideoWidth=720", "--set",
                             "ADBEVideoHeight=480", "--pixel-format", "yuy2"});
    ProcessResult r = orx::test::RunProcess(args, options_);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("the export failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rendered 'yuy2' frames, which ORX's Near-Neighbor scaling does not take"),
              std::string::npos)
        << r.err;
    const std::string last = LastLine(r.err);
    EXPECT_EQ(last.rfind("orx-export: the export failed", 0), 0u) << r.err;
    EXPECT_NE(last.find("rendered 'yuy2' frames, which ORX's Near-Neighbor scaling does not take"),
              std::string::npos)
        << last;
    EXPECT_EQ(r.err.find("never disposed of"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir_ + "/" + row.name));
  }
}

// With no GPU runtime, asking for a GPU changes nothing: the encoder falls back to the
// processor, and the stream equals the one exported without the request, byte for byte.
TEST_F(ExportStream, AGpuRequestWithoutAGpuRuntimeGivesTheSameStream) {
  // "ShowOnGUI" shows and enables the encoder and GPU counts (bits 0, 1, 8 and 9) beside the
  // MPEG-2 exporters.
  registry_ += "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00020313\n";
  int frames = Frames(45);
  std::string streams[2];
  for (int gpus = 0; gpus < 2; ++gpus) {
    std::string name = "gpu" + std::to_string(gpus) + ".m2v";
    std::vector<std::string> args = Pattern("720x480@29.97", frames);
    args.insert(args.end(), {"--set", "ORXNumEncoders=1", "--set",
                             "ORXNumGPUs=" + std::to_string(gpus)});
    ProcessResult r = Export(name, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(orx::test::ReadFileBytes(dir_ + "/" + name, streams[gpus]));
  }
  EXPECT_FALSE(streams[0].empty());
  EXPECT_TRUE(streams[0] == streams[1]);
}

// ffmpeg's strictest decode (every check it has, strict compliance) prints not even a warning
// on the exports that are clean under it: H.264 in MP4 with its AAC audio, and as an elementary
// stream, and the DVD program stream with its Layer II audio. The MPEG-2 video is checked
// without ffmpeg's bitstream check, which takes the zero bytes a constant-rate picture may stuff
// before the next start code for a slice that ends early.
TEST_F(ExportStream, TheStrictestDecodePrintsNothingOnTheCleanRoads) {
  ORX_RELEASE_ONLY();  // three exports and their decodes
  registry_ += "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  const std::string every = "crccheck+bitstream+buffer+explode+compliant+careful+aggressive";
  const std::string beyondStuffing = "crccheck+buffer+explode+compliant+careful";
  struct Row {
    const char* name;
    const char* type;
    const char* container;
    std::string checks;
    std::vector<std::string> maps;
  };
  const Row rows[] = {
      {.name = "h264.mp4", .type = "H264", .container = "2", .checks = every, .maps = {"-map", "0"}},
      {.name = "h264.264", .type = "H264", .container = "0", .checks = every, .maps = {"-map", "0"}},
      {.name = "dvd.mpg", .type = "MPG2", .container = "1", .checks = beyondStuffing,
       .maps = {"-map", "0:v", "-map", "0:a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProcessResult exported =
        Export(row.name,
               {"--pattern", "352x288@25", "--frames", "10", "--tone", "--set",
                std::string("ORXMultiplexerContainer=") + row.container},
               row.type);
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    std::vector<std::string> decode = {orx::test::RequireProgram("ffmpeg"), "-nostdin", "-hide_banner", "-v",
                                       "warning", "-err_detect", row.checks, "-strict", "strict", "-xerror",
                                       "-i", dir_ + "/" + row.name};
    decode.insert(decode.end(), row.maps.begin(), row.maps.end());
    decode.insert(decode.end(), {"-f", "null", "-"});
    const ProcessResult decoded = orx::test::RunProcess(decode);
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.err, "");
  }
}

}  // namespace
}  // namespace orx::plugin::test
