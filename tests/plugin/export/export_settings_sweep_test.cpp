// Every exporter's settings in combination, as a user changes several of them: orx-export
// exports a short pattern (12 frames, CIF or SD, a tone or no audio) with the edits of each row,
// and the export either is refused cleanly (exit status 1 or 5, its last line naming one of the
// row's settings, nothing written) or writes files that ffprobe reads with the codec, size, rate
// and audio the plug-in's own output settings state for those edits, the frames the source's
// length gives at that rate, and that ffmpeg -xerror decodes completely.
//
// The rows cover every pair of values of every two settings of an exporter (seed 34): its
// listed containers, frame rates, audio rates, channel counts and audio bit rates, the ends
// of its ranges (width, height, quality, average bit rate, keyframe spacing), its TV standards
// and frame dimensions, the scaling choices, three sources and audio or none. Edits come in
// the order a dialog makes them: a choice that rebuilds a list (TV standard, dimension,
// container, keyframe spacing) before the values that list holds, the bit rate after the size
// and rate that reset it. The release run takes every row; the sanitizer runs a few SD ones.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

// Feeds both the exporter's --frames argument and the expected span worked out in the test, so the
// two cannot drift apart. Twelve frames at 25 a second last 0.48 s, and the same span takes 29
// frames at a rate of 60 or 6 at a rate of 12.
constexpr int kSweepFrames = 12;
// The time base in which frame durations are whole numbers for the rates used here: 25 a second is
// 48000000 ticks and 24000/1001 a second is exactly 50050000. That exactness is what lets the rate
// and frame count checks below use integer arithmetic with no tolerance.
constexpr int64_t kSweepTicksPerSecond = 1200000000;

// One export to try. The rows fill it with designated initializers, which must keep the order of
// the fields here. The strings are plain pointers to literals, so a row owns no text and stays
// valid for the whole run.
struct SweepRow {
  // Passed as --type, and also read by the checks: a type containing "264" must give h264 video,
  // and exactly "H264" must give aac audio by default. A new exporter type has to be fitted into
  // both of those tests.
  const char* type;
  // The part after '@' is parsed again by SourceTicks, which knows 23.976, 29.97 and whole
  // numbers. Another fractional rate needs a branch there before a row can use it.
  const char* source;  // --pattern WxH@RATE
  // Decides the expectation as well as the command line: the files written must hold an audio
  // stream when this is true and none when it is false, whatever audio settings the row edits.
  bool tone;           // a 440 Hz tone, else no audio
  // Each entry is NAME=value and is passed on in this order, one --set apiece. The text before '='
  // is what a refusal's last line is searched for. An empty list means the exporter's defaults,
  // for which a refusal fails the test because there is no name it could mention.
  std::vector<const char*> sets;
};

// The rows: every pair of two settings' values of each exporter (seed 34), each exporter's
// defaults, then refusals a user meets by changing one setting after another.
const std::vector<SweepRow>& SweepRows() {
  // Built once, on the first call, and shared by reference afterwards. A row's position matters:
  // the release parts and the sanitizer's subset are both picked by index, so a row inserted in
  // the middle moves the later ones to other parts and changes the numbers in failure traces.
  // Adding rows at the end leaves the others where they are.
  static const std::vector<SweepRow> rows = {
      {.type = "MPG2",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1000", "ADBEVideoHeight=562", "ADBEVideoFPS=50050000",
                "ORXQuality=1", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=1", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=96000"}},
      {.type = "MPG2",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=320", "ADBEVideoHeight=240", "ORXVideoAspect=221:100",
                "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=0",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2", "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=720", "ADBEVideoHeight=1080", "ADBEVideoFPS=48000000",
                "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=1920", "ADBEVideoHeight=480", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=1:1", "ORXQuality=1", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=3", "ORXScaler=0",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1920", "ADBEVideoHeight=480", "ORXVideoAspect=221:100",
                "ORXQuality=1", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=250",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1", "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=720", "ADBEVideoHeight=562", "ADBEVideoFPS=20000000",
                "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2", "ORXAudioBitRate=96000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=320", "ADBEVideoHeight=240", "ADBEVideoFPS=48000000",
                "ORXQuality=1", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=3", "ORXScaler=1",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=1000", "ADBEVideoHeight=1080", "ADBEVideoFPS=50050000",
                "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=3", "ORXScaler=0",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=1000", "ADBEVideoHeight=480", "ADBEVideoFPS=48000000",
                "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=50000", "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1",
                "ORXAudioBitRate=96000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=720", "ADBEVideoHeight=1080", "ORXVideoAspect=221:100",
                "ORXQuality=1", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEVideoWidth=1920", "ADBEVideoHeight=240",
                "ADBEVideoFPS=20000000", "ORXVideoAspect=1:1", "ORXQuality=1", "ORXKeyframeSpacing=15",
                "ORXSubKeySpacing=3", "ORXScaler=1", "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=44100",
                "ADBEAudioNumChannels=2", "ORXAudioBitRate=96000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=320", "ADBEVideoHeight=562", "ADBEVideoFPS=50050000",
                "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=1000", "ADBEVideoHeight=240", "ADBEVideoFPS=48000000",
                "ORXQuality=5", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=3", "ORXScaler=0", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEVideoWidth=1920", "ADBEVideoHeight=480",
                "ADBEVideoFPS=50050000", "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=320", "ADBEVideoHeight=480", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=0",
                "ORXAverageBitrate=50000", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1",
                "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=320", "ADBEVideoHeight=1080", "ORXQuality=5",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1", "ADBEAudioRatePerSecond=48000",
                "ADBEAudioNumChannels=2", "ORXAudioBitRate=96000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=320", "ADBEVideoHeight=562", "ORXVideoAspect=1:1",
                "ORXQuality=1", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=3", "ORXScaler=1", "ORXAverageBitrate=250",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEVideoWidth=720", "ADBEVideoHeight=240",
                "ADBEVideoFPS=50050000", "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=15",
                "ORXSubKeySpacing=3", "ORXScaler=0", "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1",
                "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEVideoWidth=720", "ADBEVideoHeight=480",
                "ADBEVideoFPS=20000000", "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=6",
                "ORXSubKeySpacing=2", "ORXScaler=1", "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=44100",
                "ADBEAudioNumChannels=2", "ORXAudioBitRate=128000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=1000", "ADBEVideoHeight=562", "ORXVideoAspect=221:100",
                "ORXQuality=1", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2", "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEVideoWidth=1000", "ADBEVideoHeight=1080",
                "ADBEVideoFPS=20000000", "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=15",
                "ORXSubKeySpacing=3", "ORXScaler=1", "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=44100",
                "ADBEAudioNumChannels=2", "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1920", "ADBEVideoHeight=562", "ADBEVideoFPS=48000000",
                "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2", "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=1920", "ADBEVideoHeight=1080", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=50000", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=192000"}},
      {.type = "MPG2",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=1", "ADBEVideoWidth=1000", "ADBEVideoHeight=240", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=50000", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1",
                "ORXAudioBitRate=192000"}},
      {.type = "MP2B",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=47186400", "ORXMultiplexerContainer=0", "ORXQuality=1",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=1", "ORXAudioBitRate=128000"}},
      {.type = "MP2B",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=1", "ORXQuality=5",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50",
                "ORXAudioBitRate=96000"}},
      {.type = "MP2B",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=192000"}},
      {.type = "MP2B",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=1", "ORXQuality=5",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAudioBitRate=192000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50",
                "ORXAudioBitRate=96000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=0", "ORXQuality=5",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=128000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=47186496", "ORXMultiplexerContainer=7", "ORXQuality=5",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAudioBitRate=192000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=1", "ORXQuality=1",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=3", "ORXScaler=1", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=96000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=0", "ORXQuality=1",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50",
                "ORXAudioBitRate=192000"}},
      {.type = "MP2B",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=0", "ORXQuality=5",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50",
                "ORXAudioBitRate=128000"}},
      {.type = "MP2B",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=47186496", "ORXMultiplexerContainer=1", "ORXQuality=1",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=3", "ORXScaler=0", "ORXAudioBitRate=96000"}},
      {.type = "MP2B",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=7", "ORXQuality=5",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAudioBitRate=128000"}},
      {.type = "MP2B",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=0", "ORXQuality=1",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=192000"}},
      {.type = "MP2B",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=47186400", "ORXMultiplexerContainer=0", "ORXQuality=5",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=96000"}},
      {.type = "MP2B",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=47186496", "ORXMultiplexerContainer=1", "ORXQuality=1",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=0", "ORXAverageBitrate=50",
                "ORXAudioBitRate=128000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=47186400", "ORXMultiplexerContainer=0", "ORXQuality=5",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=128000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=1", "ORXQuality=5",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAudioBitRate=96000"}},
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=1", "ORXQuality=1",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=96000"}},
      {.type = "MP2B",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=1", "ORXQuality=1",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50",
                "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=320", "ADBEVideoHeight=240", "ORXQuality=5",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=3", "ORXScaler=1", "ORXAverageBitrate=250",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=96000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=3", "ADBEVideoWidth=720", "ADBEVideoHeight=1080", "ADBEVideoFPS=48000000",
                "ORXVideoAspect=1:1", "ORXQuality=1", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0",
                "ORXAverageBitrate=50000", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=2", "ADBEVideoWidth=1000", "ADBEVideoHeight=480", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=3", "ORXScaler=0",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=2", "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=2", "ADBEVideoWidth=1920", "ADBEVideoHeight=562", "ADBEVideoFPS=100000000",
                "ORXVideoAspect=221:100", "ORXQuality=1", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=50000", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1",
                "ORXAudioBitRate=96000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=3", "ADBEVideoWidth=1920", "ADBEVideoHeight=562", "ADBEVideoFPS=100000000",
                "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=320", "ADBEVideoHeight=562", "ADBEVideoFPS=20000000",
                "ORXQuality=1", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=0", "ORXAverageBitrate=250",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=2", "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=2", "ADBEVideoWidth=720", "ADBEVideoHeight=1080", "ADBEVideoFPS=48000000",
                "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=1",
                "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=3", "ADBEVideoWidth=1000", "ADBEVideoHeight=240", "ORXVideoAspect=1:1",
                "ORXQuality=1", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=96000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1000", "ADBEVideoHeight=480", "ADBEVideoFPS=48000000",
                "ORXQuality=5", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2", "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=3", "ADBEVideoWidth=320", "ADBEVideoHeight=480", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=1:1", "ORXQuality=1", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1",
                "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1920", "ADBEVideoHeight=1080", "ADBEVideoFPS=100000000",
                "ORXQuality=1", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=0",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2", "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=2", "ADBEVideoWidth=720", "ADBEVideoHeight=240", "ORXVideoAspect=221:100",
                "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=2", "ORXAudioBitRate=96000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=3", "ADBEVideoWidth=1000", "ADBEVideoHeight=1080", "ADBEVideoFPS=20000000",
                "ORXQuality=1", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2", "ORXAudioBitRate=96000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=720", "ADBEVideoHeight=562", "ADBEVideoFPS=48000000",
                "ORXQuality=1", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1", "ORXAudioBitRate=96000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=320", "ADBEVideoHeight=1080", "ADBEVideoFPS=100000000",
                "ORXVideoAspect=221:100", "ORXQuality=1", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=50000", "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=2", "ADBEVideoWidth=320", "ADBEVideoHeight=240", "ADBEVideoFPS=48000000",
                "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=3", "ORXScaler=1",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=2", "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=3", "ADBEVideoWidth=320", "ADBEVideoHeight=240", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=221:100", "ORXQuality=5", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=720", "ADBEVideoHeight=480", "ADBEVideoFPS=100000000",
                "ORXVideoAspect=1:1", "ORXQuality=1", "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=1",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=2", "ADBEVideoWidth=720", "ADBEVideoHeight=480", "ADBEVideoFPS=20000000",
                "ORXQuality=1", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=250",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=2", "ADBEVideoWidth=1000", "ADBEVideoHeight=562", "ORXVideoAspect=221:100",
                "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=250",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=2", "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1000", "ADBEVideoHeight=240", "ADBEVideoFPS=100000000",
                "ORXVideoAspect=1:1", "ORXQuality=1", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1920", "ADBEVideoHeight=240", "ORXQuality=5",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=250",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1920", "ADBEVideoHeight=480", "ADBEVideoFPS=20000000",
                "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=3", "ORXScaler=0",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=96000"}},
      {.type = "H264",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1920", "ADBEVideoHeight=240", "ADBEVideoFPS=48000000",
                "ORXVideoAspect=1:1", "ORXQuality=5", "ORXKeyframeSpacing=15", "ORXSubKeySpacing=3", "ORXScaler=0",
                "ORXAverageBitrate=250", "ADBEAudioRatePerSecond=48000", "ADBEAudioNumChannels=2",
                "ORXAudioBitRate=128000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=3", "ADBEVideoWidth=720", "ADBEVideoHeight=480", "ORXQuality=5",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50000",
                "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1", "ORXAudioBitRate=192000"}},
      {.type = "H264",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXMultiplexerContainer=0", "ADBEVideoWidth=1920", "ADBEVideoHeight=1080", "ORXVideoAspect=1:1",
                "ORXQuality=5", "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1",
                "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1", "ORXAudioBitRate=192000"}},
      {.type = "264B",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=47186400", "ORXMultiplexerContainer=0", "ORXQuality=1",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=2", "ORXScaler=1", "ORXAudioBitRate=128000"}},
      {.type = "264B",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=7", "ORXQuality=5",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50",
                "ORXAudioBitRate=96000"}},
      {.type = "264B",
       .source = "352x288@25",
       .tone = true,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=192000"}},
      {.type = "264B",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=0", "ORXQuality=5",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=3", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=192000"}},
      {.type = "264B",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=0", "ORXQuality=1",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50",
                "ORXAudioBitRate=96000"}},
      {.type = "264B",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=7", "ORXQuality=5",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=3", "ORXScaler=0", "ORXAudioBitRate=128000"}},
      {.type = "264B",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=47186496", "ORXMultiplexerContainer=0", "ORXQuality=5",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=50",
                "ORXAudioBitRate=192000"}},
      {.type = "264B",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=0", "ORXQuality=1",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=128000"}},
      {.type = "264B",
       .source = "720x480@29.97",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=47186400", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=96000"}},
      {.type = "264B",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=7", "ORXQuality=5",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAudioBitRate=192000"}},
      {.type = "264B",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=0", "ORXQuality=1",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50",
                "ORXAudioBitRate=128000"}},
      {.type = "264B",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=47186400", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAudioBitRate=96000"}},
      {.type = "264B",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=1", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAudioBitRate=192000"}},
      {.type = "264B",
       .source = "320x240@23.976",
       .tone = false,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=94372920", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=1", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=128000"}},
      {.type = "264B",
       .source = "320x240@23.976",
       .tone = true,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=83886800", "ORXMultiplexerContainer=0", "ORXQuality=5",
                "ORXKeyframeSpacing=6", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=50",
                "ORXAudioBitRate=96000"}},
      {.type = "264B",
       .source = "352x288@25",
       .tone = false,
       .sets = {"ORXTVStandard=0", "ORXVideoDimension=125830200", "ORXMultiplexerContainer=7", "ORXQuality=1",
                "ORXKeyframeSpacing=15", "ORXSubKeySpacing=1", "ORXScaler=0", "ORXAverageBitrate=0.25",
                "ORXAudioBitRate=128000"}},

      // Each exporter's defaults for a CIF source (the Blu-ray ones keep its size, at their NTSC
      // rate nearest to it).
      {.type = "MPG2", .source = "352x288@25", .tone = true, .sets = {}},
      {.type = "MP2B", .source = "352x288@25", .tone = true, .sets = {}},
      {.type = "H264", .source = "352x288@25", .tone = true, .sets = {}},
      {.type = "264B", .source = "352x288@25", .tone = true, .sets = {}},
      // PAL rebuilds the dimension list: the NTSC 720x480 is no longer offered.
      {.type = "MP2B",
       .source = "720x480@29.97",
       .tone = true,
       .sets = {"ORXTVStandard=1", "ORXVideoDimension=47186400"}},
      // A keyframe spacing of 4 leaves "None" and 2 as subkey spacings.
      {.type = "264B", .source = "352x288@25", .tone = true, .sets = {"ORXKeyframeSpacing=4", "ORXSubKeySpacing=3"}},
      // MPEG-1 Layer III is listed only for the elementary stream.
      {.type = "MPG2", .source = "352x288@25", .tone = true, .sets = {"ORXMultiplexerContainer=1", "ADBEAudioCodec=2"}},
  };
  return rows;
}

// A row whose export has 720 lines or more, or is 1920 pixels wide: release only.
bool HighDefinition(const SweepRow& row) {
  // Looks at the edits alone, not at the source's size. A row that sets no dimension, width or
  // height therefore counts as small, which fits the sources listed, the largest being 720x480.
  // Each literal is turned into a std::string so that it can be searched and cut.
  for (const std::string set : row.sets) {
    const std::string value = set.substr(set.find('=') + 1);
    // Works by exclusion: the two values named are the small dimensions, and any other dimension
    // counts as high definition. A further small dimension added to the rows has to be added here
    // too, or the sanitizer will pass over its rows.
    if (set.rfind("ORXVideoDimension=", 0) == 0 && value != "47186400" && value != "47186496") return true;
    // rfind with position 0 can only match at the start, so this is a prefix test. It also guards
    // stoi, which would throw on a value that does not begin with a number. Of the widths in the
    // rows (320, 720, 1000 and 1920) only 1920 reaches the limit.
    if (set.rfind("ADBEVideoWidth=", 0) == 0 && std::stoi(value) >= 1280) return true;
    // Among the heights in the rows, 240, 480 and 562 stay below the limit and 1080 passes it. A
    // narrow but tall export such as 720 by 1080 is thus kept out of the sanitizer run although
    // its width alone would let it in.
    if (set.rfind("ADBEVideoHeight=", 0) == 0 && std::stoi(value) >= 720) return true;
  }
  return false;
}

// The frame duration of a pattern rate, in ticks.
int64_t SourceTicks(const std::string& source) {
  const std::string rate = source.substr(source.find('@') + 1);
  // The nominal 23.976 stands for 24000/1001 frames a second: 1200000000 * 1001 / 24000 =
  // 50050000, with no remainder. Dividing by the decimal 23.976 instead would give a slightly
  // different duration and upset the frame count.
  if (rate == "23.976") return 50050000;
  // Likewise 30000/1001 frames a second: 1200000000 * 1001 / 30000 = 40040000.
  if (rate == "29.97") return 40040000;
  // Whole rates only: 25 gives 48000000. stoll stops at a decimal point, so a fractional rate
  // reaching this line would be cut to its whole part, and a rate that does not divide the time
  // base would be rounded down.
  return kSweepTicksPerSecond / std::stoll(rate);
}

// key=value lines (output-settings) as a map.
std::map<std::string, std::string> KeyValues(const std::string& text) {
  // When a key occurs twice the later line wins, because the assignment below overwrites the
  // earlier value. Empty text gives an empty map.
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts: it is taken to end at the end of the text, and
    // the step at the bottom of the loop then moves past the end and stops it.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    // Splits at the first '=', so a value may contain further ones. A line without '=' is passed
    // over. Nothing is trimmed, so spaces around the sign would become part of the key or the
    // value.
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return m;
}

// Returns bare names, which the caller joins to the directory, in whatever order readdir yields
// them. A directory that cannot be opened gives the same empty list as one with nothing in it.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      // Leaves out "." and "..", without which no directory would ever look empty, and with them
      // every other name that starts with a dot. The name is copied into a string here because
      // readdir may reuse its entry on the next call.
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// The audio codec ffprobe names for a row's export.
std::string StatedAudioCodec(const SweepRow& row) {
  for (const std::string set : row.sets) {
    // Matches the whole edit, so only the value 2 selects mp3, for whichever exporter the row
    // names. Any other audio codec edit would fall through to the default below and needs its own
    // case.
    if (set == "ADBEAudioCodec=2") return "mp3";
  }
  // Compares as std::string, since comparing the pointers would not compare the text. Only the
  // plain H264 exporter defaults to aac; 264B, although its video is h264 as well, is expected to
  // write mp2 like the two MPEG-2 exporters.
  return std::string(row.type) == "H264" ? "aac" : "mp2";
}

// The release run's rows go in four interleaved parts, each its own test: the whole sweep took
// 300 s on two processors and up to its ten-minute time-out on two loaded ones.
constexpr size_t kSweepParts = 4;

// One instance of the test runs per part, and the size_t parameter is the part's number, from 0 to
// kSweepParts - 1. Run builds every orx-export command here, so the export and the later query for
// its stated settings start from the same source and edits.
class ExportSettingsSweep : public orx::test::ExportFolderTest, public ::testing::WithParamInterface<size_t> {
 protected:
  ExportSettingsSweep() : ExportFolderTest("export_settings_sweep") {}

  // orx-export's command with the row's source and edits, then the further arguments.
  ProcessResult Run(const char* command, const SweepRow& row, const std::vector<std::string>& further) {
    // The shared beginning of both commands. The frame count comes from kSweepFrames, the same
    // constant that the expected length is computed from.
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export",
                                     command,
                                     "--type",
                                     row.type,
                                     "--pattern",
                                     row.source,
                                     "--frames",
                                     std::to_string(kSweepFrames)};
    // Without a tone no audio argument is given at all, and the test then expects no audio stream
    // in the files even if the row edits the audio rate, channels or bit rate.
    if (row.tone) argv.insert(argv.end(), {"--tone", "440"});
    // Keeps the row's order, which matters: some edits rebuild a list or reset a value that a
    // later one picks from. Sorting or merging them would test a different sequence and could turn
    // a valid row into a refused one.
    for (const char* set : row.sets) argv.insert(argv.end(), {"--set", set});
    // Goes last so that a --set given by the caller follows the row's own edits. The query below
    // relies on this: its ORXScaler=0 has to come after an ORXScaler=1 in the row.
    argv.insert(argv.end(), further.begin(), further.end());
    return orx::test::RunProcess(argv, options_);
  }
};

// The row on one line for failure traces, such as "264B 352x288@25 tone ORXKeyframeSpacing=4
// ORXSubKeySpacing=3". It holds what is needed to repeat the export by hand, apart from the fixed
// frame count.
std::string RowText(const SweepRow& row) {
  std::string text = std::string(row.type) + " " + row.source + (row.tone ? " tone" : "");
  for (const char* set : row.sets) text += std::string(" ") + set;
  return text;
}

// Each row of this part is exported once and then either checked as a refusal or compared, file by
// file, with what a second command states. EXPECT lets the remaining rows run after a mismatch,
// whereas a failed ASSERT ends the whole part; ASSERT is therefore kept for results that the
// following lines cannot do without.
TEST_P(ExportSettingsSweep, EverySettingCombinationExportsWhatItStatesOrIsRefused) {
  // The sanitizer's subset (a few rows in SD or CIF) runs whole in the first part.
  if (kOrxSanitizedBuild && GetParam() != 0) GTEST_SKIP() << "the sanitizer's rows run in the first part";
  const std::vector<SweepRow>& rows = SweepRows();
  // Counts the rows actually exported, so that a selection which skips everything fails at the end
  // instead of passing with nothing checked.
  int ran = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SweepRow& row = rows[i];
    // The conditional covers the whole test: sanitizer builds skip a row unless its index is a
    // multiple of 9 and it is small, release builds skip it unless the index belongs to this part.
    // Under the sanitizer row 0 (1000 by 562) and row 18 (720 by 480) run, while row 9 is left out
    // for its 1080 lines. In a release build row 9 belongs to part 1.
    if (kOrxSanitizedBuild ? i % 9 != 0 || HighDefinition(row) : i % kSweepParts != GetParam()) continue;
    ++ran;
    // Stays in force until the end of this pass of the loop, so every failure below carries the
    // row's number and edits. The loop runs many rows inside one test, and without this a failure
    // would not say which one it came from.
    SCOPED_TRACE("row " + std::to_string(i) + ": " + RowText(row));
    // Each row needs a directory holding nothing but its own output: a refusal is checked by
    // finding it empty, and a successful export by probing every file in it. A leftover from
    // another row would break both checks.
    const std::string rowDir = orx::test::MakeTempDir("export_settings_sweep_row");
    // Only the path asked for. The checks list the directory instead of opening this path, because
    // an export may consist of several files, for instance video and audio apart, under names this
    // test does not assume.
    const std::string main = rowDir + "/out.media";
    const ProcessResult r = Run("export", row, {"--no-progress", "--output", main});
    // A refusal is an accepted outcome for any row that has edits, so the table does not mark
    // which rows should fail. The consequence is that a combination which changes from exporting
    // to being properly refused still passes here.
    if (r.exitCode != 0) {
      // A refusal: a status of its own, nothing written, and a last line naming the setting.
      EXPECT_TRUE(r.exitCode == 1 || r.exitCode == 5) << r.err;
      // The directory was made for this row, so any visible file in it was left behind by the
      // refused export.
      EXPECT_TRUE(FilesIn(rowDir).empty()) << r.err;
      const std::string last = LastLine(r.err);
      // Becomes true if at least one of the row's settings is named; which one is not checked,
      // since several can be at odds with each other. For the row with ORXKeyframeSpacing=4 and
      // ORXSubKeySpacing=3, either name in the last line is enough. With no edits it stays false.
      bool named = false;
      for (const std::string set : row.sets)
        named = named || last.find(set.substr(0, set.find('='))) != std::string::npos;
      EXPECT_TRUE(named) << last;
      // Nothing was written, so the stream checks below do not apply. In particular this avoids
      // the demand for a video stream at the end of the loop body.
      continue;
    }
    // What the plug-in states for these edits. With its scaling on, the host renders at the
    // source's size and the engine scales to the export's: the stated size without it is the
    // export's.
    const ProcessResult stated = Run("output-settings", row, {"--set", "ORXScaler=0"});
    // The export has already succeeded with these edits, so a refusal here is a failure. The part
    // stops because everything below is read from this output.
    ASSERT_EQ(stated.exitCode, 0) << stated.err;
    // Not const, because operator[] is used for the lookups. A key the command did not print reads
    // as an empty string, which then shows up as a mismatch in the comparisons, or makes stoll
    // throw in the case of ticksPerFrame.
    std::map<std::string, std::string> says = KeyValues(stated.out);
    const int64_t ticks = std::stoll(says["ticksPerFrame"]);
    // The value is a divisor just below, and a negative one would make the frame count
    // meaningless.
    ASSERT_GT(ticks, 0) << stated.out;
    // The frames of the source's length at the export's rate (a part frame counts).
    const int64_t sourceSpan = kSweepFrames * SourceTicks(row.source);
    // Integer division rounded up. Twelve frames at 25 a second span 576000000 ticks: at 50050000
    // ticks a frame that is 11.5 and counts as 12, at 20000000 it is 28.8 and counts as 29, and at
    // 100000000 it is 5.76 and counts as 6.
    const int64_t frames = (sourceSpan + ticks - 1) / ticks;

    // Taken once, before any checking. If the export reported success but wrote nothing, the loop
    // below does not run and the missing video stream is reported after it.
    std::vector<std::string> files = FilesIn(rowDir);
    // Gathered over all of the row's files, since video and audio may lie in separate ones. They
    // are judged only after the last file.
    bool video = false, audio = false;
    for (const std::string& name : files) {
      const std::string path = rowDir + "/" + name;
      SCOPED_TRACE(name);
      std::string messages;
      // Fresh for each file. An empty map means that the file has no stream of that kind, and this
      // is what the blocks below test.
      std::map<std::string, std::string> v, a;
      // The -count_frames option makes ffprobe decode the streams and report nb_read_frames, so
      // the count checked below is of frames really read and not one taken from a header.
      for (const orx::test::ProbeSection& s :
           orx::test::ProbeSections(path, {"-v", "error", "-count_frames", "-show_streams"}, &messages)) {
        const auto type = s.values.find("codec_type");
        // Passes over sections that do not describe a stream, and those without a codec_type. It
        // has to come before the next two lines, which dereference the iterator.
        if (s.name != "STREAM" || type == s.values.end()) continue;
        // Only the first video stream of a file is kept for checking; the next line does the same
        // for audio.
        if (type->second == "video" && v.empty()) v = s.values;
        if (type->second == "audio" && a.empty()) a = s.values;
      }
      // At the error log level ffprobe is silent about a file it reads without trouble, so any
      // text at all counts as a failure, even if the streams were still listed.
      EXPECT_EQ(messages, "");
      // ffmpeg decodes every picture and every sample without a word; the audio at 48 kHz mono.
      const std::string samples = dir_ + "/row" + std::to_string(i) + "_" + name + ".s16";
      // The question marks make each mapping optional, so a file with only video or only audio
      // does not fail for the stream it lacks. The null output decodes everything that is mapped
      // and writes no file.
      std::vector<std::string> outputs = {"-map", "0:v?", "-map", "0:a?", "-f", "null", "-"};
      // A second output of the same decode, added only when there is audio because its mapping is
      // not optional. Raw 16-bit mono at a fixed rate has no header, so the length in seconds
      // follows from the file's size alone, whatever rate and channel count were exported.
      if (!a.empty())
        outputs.insert(outputs.end(), {"-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", "48000", samples});
      const ProcessResult decode = orx::test::DecodeStrictly(path, {}, outputs);
      EXPECT_EQ(decode.exitCode, 0) << decode.err;
      // Checked as well as the exit status, because ffmpeg can print a complaint about a stream
      // and still finish with status 0.
      EXPECT_EQ(decode.err, "");
      // An audio-only file skips this block. That is no failure in itself, as long as some other
      // file of the row has the video.
      if (!v.empty()) {
        video = true;
        // Searching for "264" catches both H264 and 264B; the two remaining types must give MPEG-2
        // video.
        EXPECT_EQ(v["codec_name"], std::string(row.type).find("264") != std::string::npos ? "h264" : "mpeg2video");
        // Compared as text, ffprobe's number against the plug-in's. If the plug-in stated no
        // width, its side is empty and the comparison fails instead of passing unnoticed.
        EXPECT_EQ(v["width"], says["width"]);
        EXPECT_EQ(v["height"], says["height"]);
        // ffprobe prints the rate as a fraction, for example 25/1 or 24000/1001.
        const std::string rate = v["r_frame_rate"];
        const size_t slash = rate.find('/');
        // Without a slash, the cuts below would not yield a numerator and a denominator.
        ASSERT_NE(slash, std::string::npos) << rate;
        // Cross-multiplied so that the match is exact, with no rounding of 1001-based rates. For
        // 24000/1001 at 50050000 ticks a frame, 24000 * 50050000 and 1001 * 1200000000 both come
        // to 1201200000000. A rate of 24/1 against the same ticks would differ and fail.
        EXPECT_EQ(std::stoll(rate.substr(0, slash)) * ticks, std::stoll(rate.substr(slash + 1)) * kSweepTicksPerSecond)
            << rate << " against " << ticks << " ticks a frame";
        // Exact, with no allowance: a frame dropped at the end or one repeated too often fails.
        // The expected number already counts a part frame as a whole one.
        EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
      }
      // Reached both for a file that also carries video and for an audio file of its own. The flag
      // lets the check after the loop know that a stream was found.
      if (!a.empty()) {
        audio = true;
        // The expected codec comes from the row and not from the stated settings, while the sample
        // rate and channel count below are those the plug-in gave. The samples decoded above
        // cannot serve for these, as they were converted to 48 kHz mono.
        EXPECT_EQ(a["codec_name"], StatedAudioCodec(row));
        EXPECT_EQ(a["sample_rate"], says["audioSampleRate"]);
        EXPECT_EQ(a["channels"], says["audioChannels"]);
        // As long as the source, or as the video at its rate, give or take a part frame of the
        // audio and the coder's delay.
        std::string decoded;
        orx::test::ReadFileBytes(samples, decoded);
        // Two bytes a sample, 48000 samples a second: the 0.48 s of a 25 frames a second source
        // come to 23040 samples, or 46080 bytes.
        const double seconds = static_cast<double>(decoded.size() / 2) / 48000.0;
        // Can be longer than the source because the frame count was rounded up. Six frames of
        // 100000000 ticks last 0.5 s for a source of 0.48 s.
        const double videoSeconds = static_cast<double>(frames * ticks) / kSweepTicksPerSecond;
        const double sourceSeconds = static_cast<double>(sourceSpan) / kSweepTicksPerSecond;
        // The lower bound is taken from the source, the shorter of the two lengths, so audio may
        // end with the source even where the video's last frame runs on. For a source of 0.48 s at
        // least 0.43 s must be there.
        EXPECT_GE(seconds, sourceSeconds - 0.05) << "audio of " << seconds << " s";
        // The upper bound starts from the video's length and is looser, since coded audio comes in
        // whole frames and may be padded. With video of 0.5 s, up to 0.6 s passes. Audio that ran
        // on well beyond the picture would not.
        EXPECT_LE(seconds, videoSeconds + 0.1) << "audio of " << seconds << " s";
      }
    }
    // Asked once for the whole row, after all files, because one of several files may rightly hold
    // only audio.
    EXPECT_TRUE(video) << "no video stream in any of the files written";
    // Works in both directions: a tone must come out as an audio stream, and a row without one
    // must not gain a silent stream. Presence alone is compared here; length and format were
    // checked file by file.
    EXPECT_EQ(audio, row.tone) << "an audio stream " << (audio ? "without" : "missing with") << " a source";
  }
  // Guards against a pass that tested nothing, for example if the table shrank or the sanitizer's
  // selection came to match no small row.
  EXPECT_GT(ran, 0);
}

// Range leaves out its upper end, so the parameters are 0 to kSweepParts - 1, exactly the
// remainders that i % kSweepParts can give. Between them the parts take each row once. The same
// constant must be used in both places, or rows would be left out or parts would run empty.
INSTANTIATE_TEST_SUITE_P(Parts, ExportSettingsSweep, ::testing::Range<size_t>(0, kSweepParts));

}  // namespace
}  // namespace orx::plugin::test
