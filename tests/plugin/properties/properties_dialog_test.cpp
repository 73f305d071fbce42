// The encoder properties dialog, run headless over the dialog stand-in.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/dialog.h"
#include "plugin/properties/encoder_properties_dialog.h"
#include "plugin/properties/plugin_log_file.h"
#include "plugin/settings/plugin_settings.h"
#include "tests/plugin/plugin_test_fixture.h"

namespace orx::plugin::test {
namespace {

// Holds the configuration the dialog edits and plays its user. Each run first records the filled
// texts, then calls user_ if it is set. A user_ that presses nothing leaves the run to end as by
// "Ok", with result 1.
class PropertiesDialog : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    config_ = QVATengineConfig{};
    std::string log = dir_ + "/dialog.log";
    // Strictly less, so that the copy below has room for the terminating zero.
    ASSERT_LT(log.size(), sizeof(config_.logFilePath)) << "the test folder's path is too long";
    std::memcpy(config_.logFilePath, log.c_str(), log.size() + 1);
    // The counts and the bit rate below are distinct non-zero values, so a test can tell a field
    // taken from the configuration from one left at zero.
    config_.encoderParams.engineFlags = VEP_ENGINE_MULTI_INSTANCE;
    config_.encoderParams.encoderCount = 3;
    config_.encoderParams.anchorDistance = 2;
    config_.targetVideo.BitrateAverage = 5000000;
    platform::SetDialogUser(
        [](void* ctx, platform::DialogWindow& window) {
          auto* self = static_cast<PropertiesDialog*>(ctx);
          // Read before user_ acts, so filled_ shows what the dialog put there and not what the
          // user typed.
          self->filled_ = {window.GetText(kCtlVersion), window.GetText(kCtlExit),
                           window.GetText(kCtlInstances), window.GetText(kCtlSubkey)};
          if (self->user_) self->user_(window);
        },
        this);
  }
  // "Ok" leaves the log open and makes config_ its owner. Both are undone here because config_
  // dies with the fixture, and the owner pointer would outlive it.
  void TearDown() override {
    platform::SetDialogUser(nullptr, nullptr);
    LogFile_Close(&config_);
    SetLogOwner(nullptr);
    PluginTest::TearDown();
  }
  QVATengineConfig config_;
  std::function<void(platform::DialogWindow&)> user_;
  std::vector<std::string> filled_;
};

TEST_F(PropertiesDialog, OkWithTheDefaultsFillsAndKeeps) {
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 1);
  EXPECT_EQ(filled_, (std::vector<std::string>{"V1.5", "Cancel", "3", "2"}));
  EXPECT_EQ(config_.encoderParams.encoderCount, 3u);
  EXPECT_EQ(config_.encoderParams.anchorDistance, 2u);
  EXPECT_EQ(config_.scalingMode, 0u);
  EXPECT_EQ(config_.videoBitrate, 5000000u);  // the target bit rate, copied when filled
  EXPECT_NE(config_.logFileHandle, nullptr);    // "Ok" opens the log
  EXPECT_EQ(LogOwner(), &config_);
}

TEST_F(PropertiesDialog, EncoderCountIsLimited) {
  struct Row {
    const char* typed;
    uint32_t stored;
  };
  // Both ends of the range 1 to 8 are passed once: 12 is stored as 8 and 0 as 1, while 5 is kept.
  for (Row row : {Row{"12", 8}, Row{"0", 1}, Row{"5", 5}}) {
    // Cleared in each round so that the flag found afterwards can only have been set by this run,
    // even for a count of 1.
    config_.encoderParams.engineFlags = 0;
    user_ = [&](platform::DialogWindow& w) { w.SetText(kCtlInstances, row.typed); };
    EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 1);
    EXPECT_EQ(config_.encoderParams.encoderCount, row.stored) << row.typed;
    EXPECT_EQ(config_.encoderParams.engineFlags & VEP_ENGINE_MULTI_INSTANCE, VEP_ENGINE_MULTI_INSTANCE);
  }
}

TEST_F(PropertiesDialog, OkClearsTheGpuRequestAndStoresTheOptions) {
  // Set beforehand so that the test shows "Ok" removing the flag rather than merely not adding it.
  config_.encoderParams.engineFlags |= VEP_ENGINE_GPU;
  user_ = [](platform::DialogWindow& w) {
    EXPECT_FALSE(w.HasControl(kCtlGpu));
    w.Check(kCtlGpu, true);  // not in the template: does nothing
    EXPECT_FALSE(w.IsChecked(kCtlGpu));
    w.Check(kCtlOption1, true);
    w.Check(kCtlOption4, true);
    w.SetText(kCtlStatsLevel, "2");
    w.SetText(kCtlSubkey, "1");
  };
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 1);
  EXPECT_EQ(config_.encoderParams.engineFlags & VEP_ENGINE_GPU, 0u);
  // The two ticked boxes show up as 1 in transcodeFlags and optionWords[2]; the words in between
  // stay 0, which would reveal a box stored in the wrong place.
  EXPECT_EQ(config_.transcodeFlags, 1u);
  EXPECT_EQ(config_.optionWords[0], 0u);
  EXPECT_EQ(config_.optionWords[1], 0u);
  EXPECT_EQ(config_.optionWords[2], 1u);
  EXPECT_EQ(config_.statsLevel, 2u);
  EXPECT_EQ(config_.encoderParams.anchorDistance, 1u);
}

TEST_F(PropertiesDialog, SetAsDefaultWritesTheOlderKey) {
  user_ = [](platform::DialogWindow& w) {
    // Differs from the 3 in config_, so the 6 read back from the registry proves that the button
    // saves what is typed in the window. The save holds although the dialog is then cancelled.
    w.SetText(kCtlInstances, "6");
    w.Press(kCtlSetAsDefault);
    w.Press(kCtlExit);
  };
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), -1);  // left with Cancel
  // Starts at a value no check expects, so a read that stores nothing cannot pass.
  uint32_t v = 99;
  char text[300];
  EXPECT_EQ(RegReadDword(RegRoot::kCurrentUser, kLegacyKey, "instances", &v), 1);
  EXPECT_EQ(v, 6u);
  EXPECT_EQ(RegReadDword(RegRoot::kCurrentUser, kLegacyKey, "scalingmode", &v), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(RegReadString(RegRoot::kCurrentUser, kLegacyKey, "outfilename", text, sizeof(text)), 1);
  EXPECT_EQ(std::string(text), dir_ + "/dialog.log");
  EXPECT_EQ(config_.logFileHandle, nullptr);  // only "Ok" opens the log
}

TEST_F(PropertiesDialog, CloseBoxResetAndBrowse) {
  user_ = [](platform::DialogWindow& w) { w.PostClose(); };
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 0);

  // Gives Reset a value to find in the older key; the anchor distance of 1 checked below comes
  // from it, in place of the 2 set by SetUp.
  SetDword("Software\\ORX\\AdobePluginCS3", "subkeyspace", 1);
  user_ = [](platform::DialogWindow& w) {
    w.Press(kCtlReset);  // defaults for the configuration's source size, then the older key
    w.Press(kCtlBrowse);  // the save dialog accepts the name it starts with
    w.Press(kCtlMissing1007);
  };
  // Reset picks its defaults by this size and has to leave the size itself unchanged. Its results
  // stay in config_ although the dialog does not end with "Ok".
  config_.sourceVideo.width = 720;
  config_.sourceVideo.height = 576;
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 2);  // never ended: as by Escape
  EXPECT_EQ(config_.encoderParams.gopLength, 15u);
  EXPECT_EQ(config_.encoderParams.anchorDistance, 1u);
  EXPECT_EQ(config_.sourceVideo.width, 720u);
  EXPECT_EQ(config_.sourceVideo.height, 576u);
  EXPECT_STREQ(config_.logFilePath, "\\orxencoder.log");
}

// Listing the folder opens a descriptor of its own, which is counted too. Only compare two results
// of this function; a single one is too high.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

TEST_F(PropertiesDialog, ResetClosesTheOpenLogAndOkOpensTheDefaultOne) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);  // the default log is a file of the working folder
  // Taken while no log is open. Were Reset to drop the handle of dialog.log without closing it,
  // the count at the end would be one higher.
  const int before = OpenDescriptors();
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 1);  // "Ok" opens dialog.log
  ASSERT_NE(config_.logFileHandle, nullptr);
  user_ = [](platform::DialogWindow& w) {
    w.Press(kCtlReset);
    w.Press(kCtlOk);
  };
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 1);
  ASSERT_NE(config_.logFileHandle, nullptr);
  PropDlg_Status("after %s", "Reset");
  LogFile_Close(&config_);
  EXPECT_EQ(OpenDescriptors(), before);  // dialog.log's descriptor was left open
  // Goes back before the file is read, which works because dir_ is put in front of its name.
  ASSERT_EQ(chdir(previous), 0);
  std::ifstream in(dir_ + "/orxencoder.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "after Reset\r\n");
}

TEST_F(PropertiesDialog, StatusLinesReachTheDialogAndTheLog) {
  user_ = [this](platform::DialogWindow& w) {
    // Lines count from 0 here: index 1 is the second status line, the same one that
    // PropDlg_SetLine2 writes.
    PropDlg_SetLine(1, "line %d", 2);
    EXPECT_EQ(w.GetText(kCtlStatus2), "line 2");
    // Longer than a status line may be: of the 600 characters the first 500 are kept.
    PropDlg_SetLine2("%s", std::string(600, 'q').c_str());
    EXPECT_EQ(w.GetText(kCtlStatus2), std::string(500, 'q'));
    PropDlg_Status("encoding %s", "started");
    EXPECT_EQ(w.GetText(kCtlStatus1), "encoding started");
    // Proves that this function ran; otherwise its checks could be skipped without a failure. The
    // entry survives because filled_ is assigned before user_ is called.
    filled_.push_back("user ran");
  };
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 1);
  EXPECT_EQ(filled_.back(), "user ran");
  // The dialog's log was not open while the user acted: nothing was written.
  PropDlg_Status("after %s", "Ok");  // the log opened by "Ok" takes it
  LogFile_Close(&config_);
  std::ifstream in(dir_ + "/dialog.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "after Ok\r\n");
}


// PropDlg_Init, which nothing in the plug-in calls, remembers the window it is given (the status
// lines reach it) and fills it; the template's hidden controls stay hidden and disabled, the
// filled ones enabled.
TEST_F(PropertiesDialog, InitRemembersTheWindowAndFillsIt) {
  // Built by hand and never run, so what it shows comes from PropDlg_Init alone.
  platform::DialogWindow window(EncoderPropertiesTemplate());
  PropDlg_Init(&window, nullptr, &config_);
  EXPECT_EQ(window.GetText(kCtlVersion), "V1.5");
  EXPECT_EQ(window.GetText(kCtlExit), "Cancel");
  EXPECT_EQ(window.GetText(kCtlInstances), "3");
  // This control is filled although it is hidden, as the last loop shows; the 0 is from the zeroed
  // config_.
  EXPECT_EQ(window.GetText(kCtlAccelThreads), "0");
  PropDlg_Status("filled %d", 1);
  EXPECT_EQ(window.GetText(kCtlStatus1), "filled 1");
  for (int id : {kCtlReset, kCtlSetAsDefault, kCtlSubkey, kCtlInstances}) {
    EXPECT_TRUE(window.IsVisible(id)) << id;
    EXPECT_TRUE(window.IsEnabled(id)) << id;
  }
  for (int id : {kCtlMotionSearch, kCtlMatch, kCtlScale, kCtlClip, kCtlSlices, kCtlAccelThreads, kCtlJobSize}) {
    EXPECT_FALSE(window.IsVisible(id)) << id;
    EXPECT_FALSE(window.IsEnabled(id)) << id;
  }
  // A dialog run remembers its own window and forgets it at the end.
  EXPECT_EQ(ShowEncoderProperties(nullptr, &config_), 1);
}

}  // namespace
}  // namespace orx::plugin::test
