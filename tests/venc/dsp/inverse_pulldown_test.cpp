// The inverse-pulldown detector: its state machine on scripted measures (a class whose block
// difference answers chosen values), the processor classes' sums on 2160-line frames, and
// clips made by ffmpeg: 3:2 telecined film reaches film mode, true interlaced video does not,
// and a cut from film to video switches back.
#include "venc/dsp/inverse_pulldown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/debug_capture.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/dsp/ffmpeg_frames.h"
#include "venc/dsp/cpu_features.h"
#include "venc/dsp/motion_detector.h"

namespace orx::dsp {

// Reads the detector's countdown and state for the tests.
struct InversePulldownProbe {
  static int Hold(const CInversePulldown& d) { return d.hold_; }
  static int State(const CInversePulldown& d) { return d.state_; }
};

namespace {

constexpr uint32_t kGrey = FourCC('Y', '8', '0', '0');
constexpr int kWidth = 720, kHeight = 480;  // noise floor N = 20 x 224 / 10 = 448

// How often the detector's debug lines hold `text`.
int Count(const orx::test::DebugCapture& log, const std::string& text) {
  const std::string& lines = log.Text();
  int n = 0;
  for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
  return n;
}

// The seven sparse measures of one call: d0 = frames 1 and 3, d1..d4 the field measures of
// frames 2 and 3, e the field measure of frame 1, g = frames 0 and 2.
struct Measures {
  uint32_t d0 = 1000, d1 = 1250, d2 = 1250, d3 = 1000, d4 = 1000, e = 1250, g = 1000;
};

// A detector whose block difference answers the scripted measure for the first column of each
// comparison and 0 for the others, so each sparse difference equals the scripted value.
class ScriptedPulldown : public CInversePulldown {
 public:
  ScriptedPulldown() : frames_(4, std::vector<uint8_t>(size_t(kWidth) * kHeight)) {
    Init(kWidth, kHeight, false, 1);
  }

  int Call(const Measures& m, int missing = -1, uint32_t endFlag = 0) {
    next_ = m;
    PulldownFrameSet set;
    for (int k = 0; k < 4; ++k) set.frame[k] = k == missing ? nullptr : frames_[k].data();
    set.fourcc = kGrey;
    set.pitch = kWidth;
    set.endFlag = endFlag;
    return ProcessFrame(set);
  }

  uint32_t BlockDifference(const uint8_t* a, const uint8_t* b, uint32_t, int,
                           int pitchBytes) override {
    ++blockCalls;
    const auto [fa, offsetA] = Locate(a);
    const auto [fb, offsetB] = Locate(b);
    if ((offsetA % kWidth) != 16) return 0;  // not the first column
    if (pitchBytes == 10 * kWidth) return fa == 1 && fb == 3 ? next_.d0 : next_.g;
    if (fa == fb) return fa == 3 ? next_.d1 : fa == 2 ? next_.d2 : next_.e;
    return (offsetA / kWidth) % 2 == 1 ? next_.d3 : next_.d4;
  }

  int blockCalls = 0;

 private:
  std::pair<int, size_t> Locate(const uint8_t* p) const {
    for (int k = 0; k < 4; ++k) {
      if (p >= frames_[k].data() && p < frames_[k].data() + frames_[k].size()) {
        return {k, size_t(p - frames_[k].data())};
      }
    }
    ADD_FAILURE() << "a pointer outside the frames";
    return {-1, 0};
  }

  std::vector<std::vector<uint8_t>> frames_;
  Measures next_;
};

// Twelve processed video-mode calls (23 calls: every second one is measured) whose frame
// differences are x0..x11 of the last call (newest first); the last call's field activity
// doubles, a scene change. Answers the last call's code.
int FeedHistory(ScriptedPulldown& d, const double (&newestFirst)[12], Measures last = {}) {
  for (int k = 11; k >= 1; --k) {
    Measures m;
    m.d0 = static_cast<uint32_t>(newestFirst[k]);
    EXPECT_EQ(d.Call(m), 0) << "processed call " << 12 - k;
    EXPECT_EQ(d.Call(m), 0) << "unprocessed call after " << 12 - k;
  }
  last.d0 = static_cast<uint32_t>(newestFirst[0]);
  return d.Call(last);
}

Measures SceneChange() {
  Measures m;
  m.d1 = m.d2 = 2500;
  return m;
}

TEST(InversePulldown, InitRefusesFramesWithoutSamples) {
  struct Case {
    const char* name;
    int width, height;
    bool measurable;
  } cases[] = {
      {.name = "SD", .width = 720, .height = 480, .measurable = true},
      {.name = "smallest", .width = 48, .height = 104, .measurable = true},
      {.name = "103 lines", .width = 720, .height = 103, .measurable = false},
      {.name = "47 pixels wide", .width = 47, .height = 480, .measurable = false},
      {.name = "empty", .width = 0, .height = 0, .measurable = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (IInversePulldown* d : {static_cast<IInversePulldown*>(new CInversePulldown),
                                static_cast<IInversePulldown*>(new CInversePulldown_MMX),
                                static_cast<IInversePulldown*>(new CInversePulldown_MMXEX)}) {
      EXPECT_EQ(d->Init(c.width, c.height, false, 0), c.measurable);
      if (!c.measurable) {
        // Disabled: no frame is read (these pointers lead nowhere).
        PulldownFrameSet set;
        for (auto& f : set.frame) f = reinterpret_cast<const uint8_t*>(16);
        for (int i = 0; i < 30; ++i) EXPECT_EQ(d->ProcessFrame(set), 0);
      }
      d->Release();
    }
  }
}

TEST(InversePulldown, DisabledAnswersZero) {
  ScriptedPulldown d;
  d.Init(kWidth, kHeight, true, 0);
  const double pattern[12] = {10, 1000, 1000, 1000, 1000, 10, 1000, 1000, 1000, 1000, 10, 1000};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FeedHistory(d, pattern, SceneChange()), 0);
  EXPECT_EQ(d.blockCalls, 0);
}

TEST(InversePulldown, VideoModeMeasuresEverySecondCall) {
  ScriptedPulldown d;
  for (int i = 0; i < 11; ++i) {
    const int before = d.blockCalls;
    EXPECT_EQ(d.Call({}), 0) << "processed call " << i + 1;
    EXPECT_GT(d.blockCalls, before);
    const int measured = d.blockCalls;
    EXPECT_EQ(d.Call({}), 0);
    EXPECT_EQ(d.blockCalls, measured) << "the call after processed call " << i + 1 << " measured";
  }
}

// Entering film mode from a history of twelve frame differences (newest first), with the
// last call's field activity jumping (a scene change) unless the case says otherwise.
TEST(InversePulldown, FilmModeEntry) {
  struct Case {
    const char* name;
    double history[12];
    Measures last = SceneChange();
    int code;
  } cases[] = {
      {.name = "xmax 12 against xmin 100 passes",
       .history = {10, 100, 100, 100, 100, 12, 100, 100, 100, 100, 11, 100},
       .code = 4},
      {.name = "xmin 17 is not above one and a half xmax",
       .history = {10, 17, 100, 100, 100, 12, 100, 100, 100, 100, 11, 100},
       .code = 0},
      {.name = "no scene change now or at the previous call",
       .history = {10, 100, 100, 100, 100, 12, 100, 100, 100, 100, 11, 100},
       .last = {},
       .code = 0},
      {.name = "x5 below three quarters of xmax above the noise floor",
       .history = {1000, 5000, 5000, 5000, 5000, 700, 5000, 5000, 5000, 5000, 1000, 5000},
       .code = 0},
      {.name = "unequal field measures make a frame type -1",
       .history = {10, 100, 100, 100, 100, 12, 100, 100, 100, 100, 11, 100},
       .last = {.d1 = 1000, .d2 = 4000},
       .code = 0},
      {.name = "the small difference is not the newest (c0 clear)",
       .history = {100, 10, 100, 100, 100, 100, 12, 100, 100, 100, 100, 11},
       .code = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPulldown d;
    orx::test::DebugCapture log;
    EXPECT_EQ(FeedHistory(d, c.history, c.last), c.code);
    EXPECT_EQ(Count(log, "Switching to FILM: xmin="), c.code != 0 ? 1 : 0);
    // The entering call's output 2 meets the hold every video call raised to 15: it becomes 4
    // and the hold counts down to 14.
    if (c.code == 4) {
      EXPECT_EQ(InversePulldownProbe::Hold(d), 14);
    }
  }
}

const double kPattern[12] = {10, 1000, 1000, 1000, 1000, 12, 1000, 1000, 1000, 1000, 11, 1000};

TEST(InversePulldown, MissingFramesInFilmMode) {
  ScriptedPulldown d;
  ASSERT_EQ(FeedHistory(d, kPattern, SceneChange()), 4);
  EXPECT_EQ(d.Call({}, /*missing=*/2), 3);
  EXPECT_EQ(InversePulldownProbe::State(d), 3);
  EXPECT_EQ(d.Call({}, /*missing=*/1), 4) << "frame 1 missing in state 3";
  EXPECT_EQ(d.Call({}, /*missing=*/0), 3);
  EXPECT_EQ(d.Call({}, /*missing=*/1), 4) << "frame 1 missing in state 3";
  EXPECT_EQ(d.Call({}, /*missing=*/3), 3);
}

TEST(InversePulldown, MissingFramesInVideoModeAnswerZero) {
  ScriptedPulldown d;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.Call({}, i % 4), 0);
}

// Film mode kept for 14 calls of the five-call pattern, then frames without pattern and with
// jumping field activity: the call that leaves answers 4 (end flag 0), the rest are video
// codes, and the switch is logged once.
TEST(InversePulldown, LeavingFilmModeAnswersFourOnce) {
  ScriptedPulldown d;
  orx::test::DebugCapture log;
  ASSERT_EQ(FeedHistory(d, kPattern, SceneChange()), 4);
  for (int i = 1; i <= 14; ++i) {
    Measures m;
    m.d0 = i % 5 == 0 ? 10 : 1000;
    EXPECT_NE(d.Call(m), 0) << "film call " << i;
  }
  int left = -1;
  std::vector<int> after;
  for (int i = 0; i < 40; ++i) {
    Measures m;
    m.d0 = 5000;
    m.d1 = m.d2 = i % 2 ? 500 : 5000;
    const int code = d.Call(m);
    if (left >= 0) after.push_back(code);
    if (left < 0 && InversePulldownProbe::State(d) == 0) {
      left = i;
      EXPECT_EQ(code, 4) << "the call leaving film mode";
    }
  }
  ASSERT_GE(left, 0) << "film mode was never left";
  EXPECT_EQ(Count(log, "Switching to VIDEO (scene_change="), 1);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int c) { return c == 0; }));
}

// A 3840x2160 frame pair of black against white: each sparse difference sums 253 per
// sample, enough for 16-bit partial sums to wrap; all three classes answer the exact sum.
TEST(InversePulldown, ClassesAgreeOnTallFrames) {
  const int width = 3840, height = 2160;
  std::vector<uint8_t> black(size_t(width) * height, 0), white(size_t(width) * height, 255);
  const uint64_t columns = width / 16 - 2;
  struct Measure {
    const char* name;
    int rowsParameter, pitchBytes;
  } measures[] = {{"frame", height / 2, width}, {"field", height / 4, 2 * width}};
  CInversePulldown plain;
  CInversePulldown_MMX mmx;
  CInversePulldown_MMXEX mmxex;
  for (const Measure& m : measures) {
    SCOPED_TRACE(m.name);
    const uint64_t expected = columns * ((m.rowsParameter - 16) / 10) * 16 * 253;
    for (CInversePulldown* d : {&plain, static_cast<CInversePulldown*>(&mmx),
                                static_cast<CInversePulldown*>(&mmxex)}) {
      EXPECT_EQ(d->SparseDifference(black.data(), white.data(), kGrey, width, m.rowsParameter,
                                    m.pitchBytes),
                expected);
    }
  }
}

TEST(InversePulldown, FactoryFollowsIntegerSse) {
  IInversePulldown* d = nullptr;
  ASSERT_TRUE(CreateInversePulldown(&d, kCpuMmx | kCpuIntegerSse));
  EXPECT_NE(dynamic_cast<CInversePulldown_MMXEX*>(d), nullptr);
  d->Release();
  ASSERT_TRUE(CreateInversePulldown(&d, kCpuMmx));
  EXPECT_NE(dynamic_cast<CInversePulldown_MMX*>(d), nullptr);
  d->Release();
}

// Real clips (in the release configuration only: the sanitizers see the same code in the
// tests above). The detector is called once per field: frame 3 is the newest field woven with
// the field before it, frames 1, 2 and 0 the weaves one, two and three fields earlier (see
// PulldownFrameSet).
struct Clip {
  int width = kWidth, height = kHeight;
  std::string bytes;
  int frames() const { return static_cast<int>(bytes.size() / (size_t(width) * height)); }
  const uint8_t* frame(int i) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + size_t(i) * width * height;
  }
};

// Field j woven with field j - 1, for every field after the first (top field first).
Clip FieldWeaves(const Clip& clip) {
  Clip weaves;
  const size_t rowBytes = clip.width;
  weaves.bytes.reserve(clip.bytes.size() * 2);
  for (int j = 1; j < 2 * clip.frames(); ++j) {
    for (int r = 0; r < clip.height; ++r) {
      const int field = (r % 2 == j % 2) ? j : j - 1;  // even rows carry the even fields
      const uint8_t* row = clip.frame(field / 2) + r * rowBytes;
      weaves.bytes.append(reinterpret_cast<const char*>(row), rowBytes);
    }
  }
  return weaves;
}

// The codes of one call per field.
std::vector<int> Codes(const Clip& clip) {
  const Clip weaves = FieldWeaves(clip);
  IInversePulldown* d = nullptr;
  EXPECT_TRUE(CreateInversePulldown(&d));
  EXPECT_TRUE(d->Init(clip.width, clip.height, false, 1));
  std::vector<int> codes;
  for (int j = 3; j < weaves.frames(); ++j) {
    PulldownFrameSet set;
    const int fieldsBack[4] = {3, 1, 2, 0};
    for (int k = 0; k < 4; ++k) set.frame[k] = weaves.frame(j - fieldsBack[k]);
    set.fourcc = kGrey;
    set.pitch = clip.width;
    codes.push_back(d->ProcessFrame(set));
  }
  d->Release();
  return codes;
}

std::vector<std::string> BuildingPan(const char* rate, const std::string& filters, int frames) {
  return {"-loop", "1", "-framerate", rate, "-i", test::MediaPath("building.jpg"),
          "-vf", "crop=720:480:x='2*n':y=60," + filters, "-frames:v", std::to_string(frames)};
}

// 3:2 telecined clips (ffmpeg's telecine of 23.976 frames/s material, top field first) reach
// film mode at a call whose newest field repeats the one two fields before, log the switch
// once and stay in film mode. The building pan enters at its second repeat after the history
// is full (frame 21), and its codes then repeat every five fields.
//
// The test pattern enters at frame 36. Film mode needs the two measured differences before
// the repeat not to fall (x2 <= x1: the previous call not itself a match), and the pattern's
// motion in the upper half of the picture, which is all the sparse measures sample, falls
// while its sweeping line leaves that half: at the repeats of frames 16, 21, 26 and 31 x2
// exceeds x1 (24016 > 22308, 17412 > 17320, 13030 > 6944, 3350 > 2628). Each of those calls
// fails a second condition too: frame type -1 at 16, 26 and 31 (a clean weave's comb measure
// d1 = 520 just above the noise floor N = 448), field activity under 1.25 times the frame
// activity at 16 and 21. Its codes then alternate rather than repeat every five fields: with
// differences of 1000 to 3000 between repeats, a call after a mismatch whose difference does
// not rise counts as a match unless it exceeds ten times the match average, which those very
// matches hold near 1000.
TEST(InversePulldownClips, TelecinedClipsReachFilmModeInTheirPattern) {
  ORX_RELEASE_ONLY();
  struct Row {
    const char* name;
    std::vector<std::string> input;
    int filmByFrame;        // film mode at this frame at the latest
    bool fiveFieldPattern;  // the last 30 codes repeat every five fields
  } rows[] = {
      {"building pan", BuildingPan("24000/1001", "telecine", 56), 29, true},
      {"test pattern",
       {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=24000/1001", "-vf", "telecine", "-frames:v", "56"},
       36, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    orx::test::DebugCapture log;
    const std::vector<int> codes = Codes({.bytes = dsptest::GreyClip(row.input)});
    ASSERT_FALSE(codes.empty());
    const auto first = std::find_if(codes.begin(), codes.end(), [](int c) { return c != 0; });
    ASSERT_NE(first, codes.end()) << "film mode never reached";
    const int call = static_cast<int>(first - codes.begin()) + 3;  // the field of that call
    EXPECT_LE(call / 2, row.filmByFrame) << "film mode reached at frame " << call / 2;
    EXPECT_EQ(Count(log, "Switching to FILM"), 1);
    EXPECT_EQ(Count(log, "Switching to VIDEO"), 0);
    EXPECT_TRUE(std::all_of(first, codes.end(), [](int c) { return c != 0; }));
    if (!row.fiveFieldPattern) continue;
    for (size_t i = codes.size() - 30; i + 5 < codes.size(); ++i) {
      EXPECT_EQ(codes[i], codes[i + 5]) << "call " << i;
    }
  }
}

TEST(InversePulldownClips, TrueInterlacedVideoStaysInVideoMode) {
  ORX_RELEASE_ONLY();
  struct Case {
    const char* name;
    std::vector<std::string> input;
  } cases[] = {
      {"test pattern",
       {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=60000/1001", "-vf",
        "tinterlace=interleave_top", "-frames:v", "30"}},
      {"building pan", BuildingPan("60000/1001", "tinterlace=interleave_top", 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orx::test::DebugCapture log;
    const std::vector<int> codes = Codes({.bytes = dsptest::GreyClip(c.input)});
    ASSERT_FALSE(codes.empty());
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int code) { return code == 0; }));
    EXPECT_EQ(Count(log, "Switching to FILM"), 0);
  }
}

TEST(InversePulldownClips, CutFromFilmToVideoSwitchesBack) {
  ORX_RELEASE_ONLY();
  orx::test::DebugCapture log;
  Clip clip{.bytes = dsptest::GreyClip(BuildingPan("24000/1001", "telecine", 40))};
  clip.bytes += dsptest::GreyClip({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=60000/1001",
                                   "-vf", "tinterlace=interleave_top", "-frames:v", "30"});
  const std::vector<int> codes = Codes(clip);
  EXPECT_EQ(Count(log, "Switching to FILM"), 1);
  EXPECT_EQ(Count(log, "Switching to VIDEO"), 1);
  ASSERT_GE(codes.size(), 10u);
  EXPECT_TRUE(std::all_of(codes.end() - 10, codes.end(), [](int code) { return code == 0; }));
}

}  // namespace
}  // namespace orx::dsp
