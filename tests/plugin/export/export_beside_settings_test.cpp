// An export while the host runs another exporter's parameter selectors on a thread of its own: a
// host keeps the plug-in loaded, runs an export in the background and lets the user open a
// second exporter's settings (or start a second export, which is refused: one export runs at a
// time in a process). What the second exporter's selectors set must not reach the running
// export, and what the running export sets must not reach the second exporter's export after it.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "host/host_services.h"
#include "host/param_store.h"
#include "host/plugin_host.h"
#include "plugin/export/enc_session.h"
#include "plugin/params/exporter_file_type.h"
#include "platform/host_sdk/suites.h"
#include "tests/plugin/export/export_fixture.h"
#include "tests/plugin/export/export_readback.h"
#include "tests/support/ffmpeg.h"

namespace orx::plugin::test {
namespace beside_settings {

// The host's basic suite with its export progress suite wrapped: the export's first report past
// a third of the bar runs the walk on a thread of its own and returns once the walk has ended.
// The walk thus lies inside the export's video pass however fast either runs.
std::function<void()> walk;
std::atomic<bool> walked{false};
const host_sdk::BasicSuite* hostBasic = nullptr;
const host_sdk::ExportProgressSuite* hostProgress = nullptr;

int32_t UpdateProgress(uint32_t exporterId, float fraction) {
  if (fraction >= 0.3f && !walked.exchange(true)) {
    std::thread walker(walk);
    walker.join();
  }
  return hostProgress->UpdateProgress(exporterId, fraction);
}
int32_t WaitForResume(uint32_t exporterId) { return hostProgress->WaitForResume(exporterId); }
const host_sdk::ExportProgressSuite kProgress{&UpdateProgress, &WaitForResume};

int32_t Acquire(const char* name, int32_t version, const void** suite) {
  const int32_t answer = hostBasic->AcquireSuite(name, version, suite);
  if (answer == 0 && *suite != nullptr && version == host_sdk::kExportProgressSuite.version &&
      std::strcmp(name, host_sdk::kExportProgressSuite.name) == 0) {
    hostProgress = static_cast<const host_sdk::ExportProgressSuite*>(*suite);
    *suite = &kProgress;
  }
  return answer;
}
int32_t Release(const char* name, int32_t version) { return hostBasic->ReleaseSuite(name, version); }
int32_t Allocate(size_t size, void** block) { return hostBasic->AllocateBlock(size, block); }
int32_t Free(void* block) { return hostBasic->FreeBlock(block); }
const host_sdk::BasicSuite kBasic{&Acquire, &Release, &Allocate, &Free};
const host_sdk::BasicSuite* WrappedBasic() { return &kBasic; }

// The plug-in's entry with the export's basic suite wrapped.
int32_t Entry(int32_t selector, host_sdk::StandardParameters* standard, void* record, void* unused) {
  if (selector != host_sdk::kSelExport || standard == nullptr || standard->GetBasicSuite == nullptr) {
    return xSDKExport(selector, standard, record, unused);
  }
  hostBasic = standard->GetBasicSuite();
  host_sdk::StandardParameters wrapped{standard->interfaceVersion, &WrappedBasic, standard->utilities};
  return xSDKExport(selector, &wrapped, record, unused);
}

// What the second exporter's walk saw.
struct WalkOutcome {
  int32_t begin = -1, defaults = -1, postProcess = -1, bitRateAnswer = -1, summary = -1, output = -1,
          end = -1, button = -1;
  bool bitRateTaken = false, buttonPressed = false;
  host_sdk::OutputSettingsRecord settings{};
  int32_t exportAnswer = 0;
};

}  // namespace beside_settings

class ExportBesideSettingsTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    realEngine_ = true;
    entry_ = &beside_settings::Entry;
    SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);  // 'H264' registered too
  }
};

// The first export: MPEG-2 video of a 352x240 sequence into an elementary stream, its MPEG audio
// into the side file (a second pass). At a third of its video pass an 'H264' exporter of a
// 640x480 sequence is set up on another thread (defaults, post-processing, a bit rate, the
// summary, the output settings in an MP4 and a help button) and, in one row, asks for an export
// too. The first export keeps its own container, sizes and files; the 'H264' exporter then
// exports its own MP4.
TEST_F(ExportBesideSettingsTest, AnExportKeepsItsSettingsWhileAnotherExportersSelectorsRun) {
  struct Row {
    const char* what;
    bool secondExportAsked;
  };
  const Row rows[] = {{"settings opened", false}, {"settings opened and an export asked", true}};
  constexpr uint32_t kSecondId = 41;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = row.secondExportAsked ? "asked" : "opened";
    beside_settings::WalkOutcome walk;
    beside_settings::walked = false;
    beside_settings::walk = [&walk, &row, this] {
      host::SetCurrentSource(Pattern(640, 480));
      host::PluginHost plugin;
      plugin.UseEntry(&xSDKExport);
      host::RegisteredExporter h264;
      h264.exporterId = kSecondId;
      h264.fileType = kFileTypeH264;
      host::ExporterSession session(plugin, h264);
      walk.begin = session.Begin();
      walk.defaults = session.GenerateDefaults();
      walk.postProcess = session.PostProcess();
      std::string error;
      walk.bitRateTaken = session.SetAndValidate("ORXAverageBitrate", "3000", walk.bitRateAnswer, error);
      host_sdk::ParamSummaryRecord summary{};
      walk.summary = session.Summary(summary, true, true);
      walk.output = session.OutputSettings(walk.settings);
      // Its help, which answers with a box here (no help file beside the components).
      walk.buttonPressed = session.Button("ORXVideoHelpButton", walk.button, error);
      if (row.secondExportAsked) {
        host_sdk::ExportRecord record{};
        record.exportVideo = 1;
        record.endTime = 30 * 40040000LL;
        walk.exportAnswer = session.Export(record);
      }
      walk.end = session.End();
      host::DropStore(kSecondId);
    };
    host::ExportOptions o = Options(30, name + ".m2v");
    o.tone = true;
    ExportRun run = Export(Pattern(352, 240), o, {{"ORXMultiplexerContainer", "0"}});
    ASSERT_TRUE(run.ran) << run.error;
    ASSERT_TRUE(beside_settings::walked.load()) << "the export never reported a third of its bar";
    EXPECT_EQ(walk.begin, 0);
    EXPECT_EQ(walk.defaults, 0);
    EXPECT_EQ(walk.postProcess, 0);
    EXPECT_TRUE(walk.bitRateTaken);
    EXPECT_EQ(walk.bitRateAnswer, 0);
    EXPECT_EQ(walk.summary, 0);
    EXPECT_EQ(walk.output, 0);
    EXPECT_TRUE(walk.buttonPressed);
    EXPECT_EQ(walk.button, 0);
    EXPECT_EQ(walk.end, 0);
    // The second exporter's own sequence and rate, not the running export's.
    EXPECT_EQ(walk.settings.width, 640);
    EXPECT_EQ(walk.settings.height, 480);
    EXPECT_EQ(walk.settings.videoBytesPerSecond, 3000 * 1000 / 8);
    if (row.secondExportAsked) {
      EXPECT_EQ(walk.exportAnswer, kResultExportFailed);
    }

    // The running export: its own 30 frames at its own size in its elementary stream, its audio
    // in its side file, and no file of the other exporter's kind.
    EXPECT_EQ(run.outcome.answer, 0);
    EXPECT_TRUE(run.suitesBalance);
    const std::string video = dir_ + "/" + name + ".m2v";
    std::map<std::string, std::string> v = orx::test::ProbeStream(video, "v:0", true);
    EXPECT_EQ(v["codec_name"], "mpeg2video");
    EXPECT_EQ(v["width"], "352");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(v["nb_read_frames"], "30");
    EXPECT_EQ(orx::test::ProbeFormat(video)["format_name"], "mpegvideo");
    const std::string audio = dir_ + "/" + name + ".mpa";
    // A bare MPEG audio stream, not one in another file kind.
    EXPECT_EQ(orx::test::ProbeFormat(audio)["format_name"], "mp3");
    std::map<std::string, std::string> a = orx::test::ProbeStream(audio, "a:0");
    EXPECT_EQ(a["codec_name"], "mp2");
    EXPECT_EQ(a["sample_rate"], "48000");
    struct stat st {};
    for (const char* other : {".mp4", ".tmp", ".mpg"}) {
      EXPECT_NE(::stat((dir_ + "/" + name + other).c_str(), &st), 0) << other;
    }
  }

  // The 'H264' exporter's export after the MPEG-2 one: an MP4 of its own 30 frames at its size.
  entry_ = &xSDKExport;
  ExportRun run = Export(Pattern(320, 240), Options(30, "second.mp4"), {}, kFileTypeH264);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/second.mp4", "v:0", true);
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "240");
  EXPECT_EQ(v["nb_read_frames"], "30");
  EXPECT_NE(orx::test::ProbeFormat(dir_ + "/second.mp4")["format_name"].find("mp4"), std::string::npos);
}

}  // namespace orx::plugin::test
