#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/ffmpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/support/y4m_stream_reader.h"

namespace orx::test {
namespace {

// A copy of an MPEG video stream with every slice's data overwritten after its first bytes, which
// a strict decode reports and a lenient one conceals.
bool WriteDamagedMpegVideo(const std::string& stream, const std::string& damaged) {
  std::string bytes;
  if (!ReadFileBytes(stream, bytes)) return false;
  for (size_t at = 0; at + 4 < bytes.size(); ++at) {
    const bool slice = bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
                       static_cast<uint8_t>(bytes[at + 3]) >= 0x01 && static_cast<uint8_t>(bytes[at + 3]) <= 0xAF;
    if (!slice) continue;
    for (size_t i = at + 8; i < at + 24 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xFF);
  }
  FILE* f = std::fopen(damaged.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// ffmpeg encodes its own test pattern; the helper decodes it back and measures it.
TEST(FfmpegHelper, DecodesAnFfmpegStreamAndMeasuresIt) {
  std::string dir = MakeTempDir("ffmpeg");
  RawVideo source;
  std::string log;
  ASSERT_TRUE(GenerateLavfiVideo("testsrc2=size=176x144:rate=25", 12, source, &log)) << log;
  ASSERT_EQ(source.frames.size(), 12u);
  ASSERT_EQ(source.width, 176);
  ASSERT_EQ(source.height, 144);

  std::string y4m = dir + "/source.y4m";
  ASSERT_TRUE(WriteY4mFile(y4m, source, 25, 1));
  std::string stream = dir + "/pattern.m2v";
  ProcessResult enc = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", y4m, "-c:v",
                                  "mpeg2video", "-q:v", "3", "-y", stream});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;

  auto info = ProbeStream(stream, "v:0", true);
  EXPECT_EQ(info["codec_name"], "mpeg2video");
  EXPECT_EQ(info["nb_read_frames"], "12");

  RawVideo decoded;
  ASSERT_TRUE(DecodeVideo(stream, decoded, {}, &log)) << log;
  EXPECT_EQ(decoded.frames.size(), 12u);
  PsnrReport psnr = ComparePsnr(source, decoded);
  EXPECT_EQ(psnr.frames, 12u);
  EXPECT_GT(psnr.lumaAverage, 30.0);
  EXPECT_GT(psnr.lumaMinimum, 30.0);
}

// Odd sizes round the chroma planes up; a frame cut at the wrong length would shift every
// later frame. Our own Y4M file of odd-sized frames decodes to the same bytes, and a lavfi
// source asked for an odd size comes back in frames of the size ffmpeg says it made (its 4:2:0
// sources keep to even sizes, its RGB ones do not).
TEST(FfmpegHelper, OddSizedFramesComeBackWhole) {
  std::string dir = MakeTempDir("ffmpeg");
  RawVideo source;
  source.width = 175;
  source.height = 143;
  ASSERT_EQ(source.FrameBytes(), 175u * 143 + 2u * 88 * 72);
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> frame(source.FrameBytes());
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + f * 13 + i / 175);
    source.frames.push_back(frame);
  }
  ASSERT_TRUE(WriteY4mFile(dir + "/odd.y4m", source, 25, 1));
  RawVideo decoded;
  std::string log;
  ASSERT_TRUE(DecodeVideo(dir + "/odd.y4m", decoded, {}, &log)) << log;
  EXPECT_EQ(decoded.width, 175);
  EXPECT_EQ(decoded.height, 143);
  EXPECT_EQ(decoded.frames, source.frames);

  RawVideo generated;
  ASSERT_TRUE(GenerateLavfiVideo("testsrc2=size=175x143:rate=25", 3, generated, &log)) << log;
  EXPECT_EQ(generated.frames.size(), 3u);
  for (const auto& frame : generated.frames) EXPECT_EQ(frame.size(), generated.FrameBytes());
}

// A decode that gives no picture fails, whatever ffmpeg's exit status.
TEST(FfmpegHelper, NoFrameIsAFailure) {
  RawVideo video;
  std::string log;
  EXPECT_FALSE(GenerateLavfiVideo("testsrc2=size=64x48:rate=25", 0, video, &log));
  EXPECT_TRUE(video.frames.empty());
  EXPECT_FALSE(log.empty());
}

TEST(FfmpegHelper, BrokenInputFailsWithItsLog) {
  std::string dir = MakeTempDir("ffmpeg");
  std::string path = dir + "/garbage.m2v";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("this is not a video stream", f);
  std::fclose(f);
  RawVideo decoded;
  std::string log;
  EXPECT_FALSE(DecodeVideo(path, decoded, {}, &log));
  EXPECT_FALSE(log.empty());
}

// A strict decode of an H.264 stream cut within a picture fails with ffmpeg's report of it, though
// ffmpeg conceals the damage, still gives every picture and exits with 0; alone and sharing a
// run. A lenient decode still answers the concealed pictures.
TEST(FfmpegHelper, StrictDecodeFailsAConcealedCut) {
  const std::string dir = MakeTempDir("ffmpeg");
  const std::string whole = dir + "/whole.h264", cut = dir + "/cut.h264";
  const ProcessResult enc = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                        "testsrc2=size=176x144:rate=25", "-frames:v", "12", "-c:v", "libx264",
                                        "-threads", "1", "-g", "6", "-y", whole});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(whole, bytes));
  FILE* f = std::fopen(cut.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size() - 200, f);
  std::fclose(f);

  RawVideo decoded;
  std::string log;
  EXPECT_TRUE(DecodeVideo(whole, decoded, {}, &log)) << log;
  EXPECT_FALSE(DecodeVideo(cut, decoded, {}, &log));
  EXPECT_NE(log, "");
  const std::vector<DecodedVideo> shared = DecodeVideos({{whole}, {cut}});
  EXPECT_TRUE(shared[0].ok) << shared[0].log;
  EXPECT_FALSE(shared[1].ok);
  EXPECT_NE(shared[1].log, "");
  DecodeOptions lenient;
  lenient.xerror = false;
  EXPECT_TRUE(DecodeVideo(cut, decoded, lenient, &log)) << log;
  EXPECT_EQ(decoded.frames.size(), 12u);
}

// The strict decode passes a whole stream with nothing printed, places its arguments around -i,
// and fails a stream whose pictures were damaged where a lenient decode would conceal them.
TEST(FfmpegHelper, StrictDecodeFailsADamagedStream) {
  const std::string dir = MakeTempDir("ffmpeg");
  const std::string stream = dir + "/pattern.m2v";
  ProcessResult enc = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=176x144:rate=25", "-frames:v", "12", "-c:v", "mpeg2video", "-g", "6",
                                  "-y", stream});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;
  const ProcessResult whole = DecodeStrictly(stream);
  EXPECT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  // Input arguments before -i, output arguments after it: two pictures as checksum lines.
  const ProcessResult two = DecodeStrictly(stream, {"-f", "mpegvideo"}, {"-frames:v", "2", "-f", "framecrc", "-"});
  EXPECT_EQ(two.exitCode, 0) << two.err;
  size_t lines = 0;
  for (size_t at = 0; (at = two.out.find('\n', at)) != std::string::npos; ++at) {
    if (at + 1 < two.out.size() && two.out[at + 1] != '#') ++lines;
  }
  EXPECT_EQ(lines, 2u) << two.out;

  // Every picture's slice data after its first bytes overwritten: the decode reports and stops.
  const std::string damaged = dir + "/damaged.m2v";
  ASSERT_TRUE(WriteDamagedMpegVideo(stream, damaged));
  const ProcessResult broken = DecodeStrictly(damaged);
  EXPECT_NE(broken.exitCode, 0);
  EXPECT_NE(broken.err, "");
}

// Decodes sharing one ffmpeg run answer as each alone: an MPEG-2 stream, an H.264 one of another
// size and a lenient decode come back with the frames of their own decodes; a damaged stream
// among them fails with its own messages and takes nobody else down. A strict decode sharing a
// run with per-file outputs (each -map naming its file as input 0) writes each file's outputs
// from that file, and a damaged file fails alone with its messages.
TEST(FfmpegHelper, SharedDecodesAnswerAsEachAlone) {
  const std::string dir = MakeTempDir("ffmpeg");
  const std::string mpeg2 = dir + "/pattern.m2v", h264 = dir + "/pattern.264", damaged = dir + "/damaged.m2v";
  ProcessResult enc = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=48x32:rate=25", "-map", "0", "-frames:v", "6", "-c:v", "mpeg2video",
                                  "-g", "3", "-y", mpeg2, "-map", "0", "-frames:v", "6", "-c:v", "libx264", "-s",
                                  "64x48", "-y", h264});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;
  ASSERT_TRUE(WriteDamagedMpegVideo(mpeg2, damaged));

  DecodeOptions asH264, lenient;
  asH264.inputArgs = {"-f", "h264"};
  lenient.xerror = false;
  const std::vector<VideoDecode> decodes = {{mpeg2, {}}, {h264, asH264}, {damaged, {}}, {mpeg2, lenient}};
  const std::vector<DecodedVideo> together = DecodeVideos(decodes);
  ASSERT_EQ(together.size(), decodes.size());
  for (size_t i = 0; i < decodes.size(); ++i) {
    SCOPED_TRACE(decodes[i].path);
    RawVideo alone;
    std::string log;
    const bool ok = DecodeVideo(decodes[i].path, alone, decodes[i].options, &log);
    EXPECT_EQ(together[i].ok, ok);
    EXPECT_EQ(together[i].log.empty(), log.empty()) << together[i].log;  // (decoder addresses differ)
    EXPECT_EQ(together[i].video.width, alone.width);
    EXPECT_EQ(together[i].video.height, alone.height);
    EXPECT_TRUE(together[i].video.frames == alone.frames);
  }
  EXPECT_TRUE(together[0].ok);
  EXPECT_EQ(together[0].video.frames.size(), 6u);
  EXPECT_EQ(together[1].video.width, 64);
  EXPECT_FALSE(together[2].ok);
  EXPECT_NE(together[2].log.find(damaged + ": "), std::string::npos) << together[2].log;

  auto codecOf = [&](const std::string& path, const std::vector<std::string>& input) {
    return FileDecode{path, input, {"-map", "0", "-f", "null", "-", "-map", "0:v:0", "-c", "copy", "-f", "framecrc",
                                    path + ".crc"}};
  };
  auto header = [](const std::string& path) {
    std::string text;
    ReadFileBytes(path + ".crc", text);
    const size_t at = text.find("#codec_id 0: ");
    return at == std::string::npos ? std::string() : text.substr(at + 13, text.find('\n', at) - at - 13);
  };
  struct Row {
    const char* name;
    std::vector<FileDecode> files;
    std::vector<int> failing;  // the files whose decode fails
  };
  const Row rows[] = {
      {"two whole files", {codecOf(mpeg2, {}), codecOf(h264, {"-f", "h264"})}, {}},
      {"a damaged file between them", {codecOf(mpeg2, {}), codecOf(damaged, {}), codecOf(h264, {"-f", "h264"})}, {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove((mpeg2 + ".crc").c_str());
    std::remove((h264 + ".crc").c_str());
    const std::vector<ProcessResult> results = DecodeFilesStrictly(row.files);
    ASSERT_EQ(results.size(), row.files.size());
    for (size_t i = 0; i < row.files.size(); ++i) {
      const bool fails = std::find(row.failing.begin(), row.failing.end(), static_cast<int>(i)) != row.failing.end();
      EXPECT_EQ(results[i].exitCode != 0, fails) << row.files[i].path << ": " << results[i].err;
      EXPECT_EQ(results[i].err.empty(), !fails) << row.files[i].path;
    }
    EXPECT_EQ(header(mpeg2), "mpeg2video");
    EXPECT_EQ(header(h264), "h264");
  }
}

// ffmpeg's YUV4MPEG2 output read in whatever pieces the pipe hands over: every cut of a
// two-frame stream of odd size gives the same frames; a stream cut inside a frame, a header
// that is not YUV4MPEG2 or names other than 4:2:0, and a frame without its FRAME line are
// told apart from a whole one.
TEST(Y4mStreamReader, ReadsFramesInAnyPiecesAndRefusesBrokenStreams) {
  std::vector<uint8_t> first(5 * 3 + 2 * 3 * 2), second(first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<uint8_t>(i + 1);
    second[i] = static_cast<uint8_t>(200 - i);
  }
  const std::string header = "YUV4MPEG2 W5 H3 F25:1 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2\n";
  const std::string frame1 = "FRAME\n" + std::string(first.begin(), first.end());
  const std::string frame2 = "FRAME Ixyz\n" + std::string(second.begin(), second.end());
  const std::string whole = header + frame1 + frame2;
  for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(64), whole.size()}) {
    SCOPED_TRACE(piece);
    RawVideo video;
    Y4mStreamReader reader(video);
    for (size_t at = 0; at < whole.size(); at += piece) reader.Feed(whole.data() + at, std::min(piece, whole.size() - at));
    EXPECT_EQ(reader.Error(), "");
    EXPECT_TRUE(reader.BetweenFrames());
    EXPECT_EQ(video.width, 5);
    EXPECT_EQ(video.height, 3);
    ASSERT_EQ(video.frames.size(), 2u);
    EXPECT_EQ(video.frames[0], first);
    EXPECT_EQ(video.frames[1], second);
  }
  struct Broken {
    const char* name;
    std::string stream;
    bool error;  // else whole-looking bytes that end inside a frame
  };
  const Broken cases[] = {
      {"cut inside the second frame", header + frame1 + frame2.substr(0, frame2.size() - 1), false},
      {"cut inside a FRAME line", header + frame1 + "FRA", false},
      {"not YUV4MPEG2", "YUV4MPEG W5 H3\n" + frame1, true},
      {"no size", "YUV4MPEG2 F25:1\n" + frame1, true},
      {"4:4:4 frames", "YUV4MPEG2 W5 H3 C444\n" + frame1, true},
      {"planes without a FRAME line", header + std::string(first.begin(), first.end()), true},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    RawVideo video;
    Y4mStreamReader reader(video);
    reader.Feed(c.stream.data(), c.stream.size());
    if (c.error) {
      EXPECT_NE(reader.Error(), "");
    } else {
      EXPECT_EQ(reader.Error(), "");
      EXPECT_FALSE(reader.BetweenFrames());
    }
  }
}

TEST(FfmpegHelper, PsnrOfIdenticalAndDifferentPlanes) {
  std::vector<uint8_t> a(64, 100), b(64, 100);
  EXPECT_DOUBLE_EQ(PlanePsnr(a.data(), b.data(), a.size()), 100.0);
  b[0] = 101;  // mse 1/64
  EXPECT_NEAR(PlanePsnr(a.data(), b.data(), a.size()), 10 * std::log10(255.0 * 255.0 * 64), 1e-9);
}

TEST(TestMedia, SharedFootageIsReachable) {
  for (const char* name : {"box.mp4", "tree.avi", "building.jpg"}) {
    auto info = ProbeStream(MediaPath(name), "v:0");
    EXPECT_FALSE(info.empty()) << name;
  }
}

TEST(ProcessRunner, FeedsInputAndCollectsBothOutputs) {
  ProcessOptions options;
  options.input = std::string(200000, 'x');
  options.setEnv["ORX_PROBE"] = "value";
  ProcessResult r = RunProcess({"sh", "-c", "wc -c; echo $ORX_PROBE >&2; exit 3"}, options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "200000\n");
  EXPECT_EQ(r.err, "value\n");
  EXPECT_FALSE(RunProcess({"no-such-program-here"}).started);
}

// A child's failure never reads as success: an exit status and a signal come back as such, and
// where the status cannot be learnt (SIGCHLD ignored, which a parent hands down through exec,
// lets the kernel reap the child unseen) the run answers no exit status rather than 0.
TEST(ProcessRunner, AChildsFailureIsNeverReadAsSuccess) {
  struct Case {
    const char* script;
    bool ignoreChildSignal;
    int exitCode;  // -1: none known
  };
  const Case cases[] = {
      {"exit 3", false, 3},
      {"kill -KILL $$", false, 128 + SIGKILL},
      {"exit 3", true, -1},
      {"exit 0", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.ignoreChildSignal ? ", SIGCHLD ignored" : ""));
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    if (c.ignoreChildSignal) {
      ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    }
    const ProcessResult r = RunProcess({"sh", "-c", c.script});
    if (c.ignoreChildSignal) ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == -1) {
      EXPECT_NE(r.err, "");
    }
  }
}

}  // namespace
}  // namespace orx::test
