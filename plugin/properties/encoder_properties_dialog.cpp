/*
 * Runs the modal dialog that edits one transcode configuration in place. ShowEncoderProperties
 * makes that configuration the log owner, and the dialog procedure finds it again through
 * LogOwner, so the owner has to be set before the dialog runs. PropDlg_Fill carries values from
 * the configuration to the controls; PropDlg_Read carries them back and then fills again, so the
 * user sees what was really stored. The window and the result word sit in one shared state, which
 * the status functions use to reach an open dialog.
 */
#include "plugin/properties/encoder_properties_dialog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/message_box.h"
#include "plugin/params/export_session_config.h"
#include "plugin/startup/install_folder.h"
#include "plugin/settings/legacy_settings.h"
#include "plugin/properties/plugin_log_file.h"

namespace orx::plugin {
namespace {

using platform::ControlKind;
using platform::DialogWindow;

struct DialogState {
  DialogWindow* window = nullptr;  // while the dialog runs
  std::string module;              // remembered once
  bool moduleKnown = false;
  // 1 from the opening on, 2 once PropDlg_Cancel has run; with anything but 1 the opener's caller
  // gets -1.
  intptr_t resultWord = 0;
};
DialogState g_dialog;

// LogOwner falls back to the default configuration, so there is something to dereference even
// before an owner is set.
QVATengineConfig& Owner() { return *LogOwner(); }

std::string Number(long v) { return std::to_string(v); }

void SetFlag(uint32_t& flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// A status line: at most 500 characters.
std::string FormatStatus(const char* format, va_list args) {
  char text[501];
  std::vsnprintf(text, sizeof(text), format, args);
  return text;
}

}  // namespace

const platform::DialogTemplate& EncoderPropertiesTemplate() {
  static const platform::DialogTemplate kTemplate{
      kPropertiesDialogId,
      "ORX Encoder Poperties",
      kCtlOk,
      {
          {kCtlInstances, ControlKind::kEdit, "", false},
          {kCtlSubkey, ControlKind::kEdit, "", false},
          {kCtlLogFile, ControlKind::kEdit, "", false},
          {kCtlBrowse, ControlKind::kButton, "Browse...", false},
          {kCtlStatsLevel, ControlKind::kEdit, "", false},
          {kCtlOption1, ControlKind::kCheckBox, "Option 1", false},
          {kCtlOption2, ControlKind::kCheckBox, "Option 2", false},
          {kCtlOption3, ControlKind::kCheckBox, "Option 3", false},
          {kCtlOption4, ControlKind::kCheckBox, "Option 4", false},
          {kCtlOk, ControlKind::kButton, "Ok", false},
          {kCtlExit, ControlKind::kButton, "Exit", false},
          {kCtlSetAsDefault, ControlKind::kButton, "Set As Default", false},
          {kCtlReset, ControlKind::kButton, "Reset", false},
          {kCtlVersion, ControlKind::kStatic, "V1.4", false},
          {kCtlStatus1, ControlKind::kStatic, "", false},
          {kCtlStatus2, ControlKind::kStatic, "", false},
          {kCtlMotionSearch, ControlKind::kComboBox, "", true},
          {kCtlMatch, ControlKind::kRadioButton, "Match", true},
          {kCtlScale, ControlKind::kRadioButton, "Scale", true},
          {kCtlClip, ControlKind::kRadioButton, "Clip", true},
          {kCtlSlices, ControlKind::kEdit, "", true},
          {kCtlAccelThreads, ControlKind::kEdit, "", true},
          {kCtlJobSize, ControlKind::kEdit, "", true},
      }};
  return kTemplate;
}

// Built zeroed on the first call and kept until the program ends, so it can also serve as the log
// owner when none is set.
QVATengineConfig& PropertiesDefaultConfig() {
  static QVATengineConfig config{};
  return config;
}

intptr_t ShowEncoderProperties(void* parent, QVATengineConfig* config) {
  std::string module = PluginModuleFolder();
  // A missing module folder is only reported; the dialog opens all the same.
  if (module.empty()) {
    platform::MessageBox(nullptr, "Couldn't find module CompilerORXEncoder.prm",
                         "ORX Encoder Properties", 0);
  }
  QVATengineConfig* owner = config ? config : &PropertiesDefaultConfig();
  // Stays set after the dialog closes, so later log lines go through this configuration too; it
  // must outlive them or be replaced by another SetLogOwner.
  SetLogOwner(owner);
  // Takes effect at the opening, however the dialog is closed later; PropDlg_Read does not write
  // the fit mode.
  owner->scalingMode = 0;
  if (!g_dialog.moduleKnown) {
    g_dialog.module = module;
    g_dialog.moduleKnown = true;
  }
  g_dialog.resultWord = 1;
  intptr_t result = platform::RunModalDialog(EncoderPropertiesTemplate(), parent, &PropDlg_Proc);
  // From here on the status functions find no window and drop their text instead of writing to a
  // closed dialog.
  g_dialog.window = nullptr;
  return g_dialog.resultWord == 1 ? result : -1;
}

intptr_t PropDlg_Proc(DialogWindow* window, uint32_t message, uintptr_t wParam,
                      intptr_t /*lParam*/) {
  const void* module = &g_dialog.module;
  if (message == platform::kMsgInitDialog || message == 1) {
    g_dialog.window = window;
    PropDlg_Fill(window, module, &Owner());
    return 0;
  }
  if (message == platform::kMsgClose) {
    window->EndDialog(0);
    return 0;
  }
  if (message != platform::kMsgCommand) return 0;
  // The control id is in the low 16 bits and the rest is ignored: 0x00010002 still selects
  // kCtlExit (2).
  switch (static_cast<int>(wParam & 0xFFFF)) {
    case kCtlOk:
      PropDlg_Ok(window);
      return 1;
    case kCtlExit:
      PropDlg_Cancel(window);
      return 1;
    case kCtlMissing1007:
    case kCtlGpu:
      PropDlg_Read(window, module, &Owner());
      return 0;
    case kCtlBrowse:
      PropDlg_BrowseLogFile(window, module, "Choose Log File", kCtlLogFile,
                            "Log Files (*.log)\0*.log\0All Files (*.*)\0*.*\0",
                            Owner().logFilePath);
      return 0;
    case kCtlSetAsDefault:
      // Read first, so that the stored defaults are the values on the screen, with the instance
      // count already clamped.
      PropDlg_Read(window, module, &Owner());
      WriteLegacySettings(&Owner());
      return 0;
    case kCtlReset:
      // The defaults clear the configuration, its open log's handle with it: the log is closed
      // first, or its file stayed open with nothing left to close it ("Ok" opens the new one).
      LogFile_Close(&Owner());
      EncSession_InitConfig(&Owner(), Owner().sourceVideo.width, Owner().sourceVideo.height);
      // The configuration itself was reset and no copy of the old one is kept, so "Cancel" after
      // this does not bring the earlier values back.
      PropDlg_Fill(window, module, &Owner());
      return 0;
    default:
      return 0;
  }
}

// Besides filling the controls this changes the configuration: videoBitrate is overwritten with
// the target format's average rate on each fill, which includes the one that ends PropDlg_Read.
void PropDlg_Fill(DialogWindow* window, const void* /*module*/, QVATengineConfig* config) {
  window->SetText(kCtlVersion, "V" + Number(1) + "." + Number(5));
  window->Enable(kCtlReset, true);
  window->Enable(kCtlSetAsDefault, true);
  config->videoBitrate = config->targetVideo.BitrateAverage;
  window->SetText(kCtlExit, "Cancel");
  window->Enable(kCtlMissing1003, false);
  window->Enable(kCtlMissing1004, false);

  // One byte longer than the field, so a path that fills the field without a terminator still ends
  // in a zero here.
  char path[sizeof(config->logFilePath) + 1] = {};
  std::memcpy(path, config->logFilePath, sizeof(config->logFilePath));
  window->SetText(kCtlLogFile, path);
  window->Enable(kCtlSubkey, true);

  const VideoEncoderParams& vep = config->encoderParams;
  // One count serves two boxes, and the flag decides which: a count of 4 shows as 4 instances and
  // 0 threads with the flag set, as 1 instance and 4 threads without it.
  if (vep.engineFlags & VEP_ENGINE_MULTI_INSTANCE) {
    window->SetText(kCtlInstances, Number(vep.encoderCount));
    window->SetText(kCtlAccelThreads, "0");
  } else {
    window->SetText(kCtlInstances, "1");
    window->SetText(kCtlAccelThreads, Number(vep.encoderCount));
  }
  bool gpu = (vep.engineFlags & VEP_ENGINE_GPU) && GpuSupportAvailable();
  window->Enable(kCtlGpu, gpu);
  window->Check(kCtlGpu, gpu);

  window->SetText(kCtlSubkey, Number(vep.anchorDistance));
  window->SetText(kCtlStatsLevel, Number(config->statsLevel));
  window->Check(kCtlOption1, config->transcodeFlags != 0);
  window->Check(kCtlOption2, config->optionWords[0] != 0);
  window->Check(kCtlOption3, config->optionWords[1] != 0);
  window->Check(kCtlOption4, config->optionWords[2] != 0);
}

void PropDlg_Init(DialogWindow* window, const void* module, QVATengineConfig* config) {
  g_dialog.window = window;
  PropDlg_Fill(window, module, config);
}

void PropDlg_Read(DialogWindow* window, const void* module, QVATengineConfig* config) {
  std::string path = window->GetText(kCtlLogFile);
  // Clearing the whole field and copying at most one byte less than its size leaves the path
  // terminated, with no rest of a longer old one.
  std::memset(config->logFilePath, 0, sizeof(config->logFilePath));
  std::strncpy(config->logFilePath, path.c_str(), sizeof(config->logFilePath) - 1);

  VideoEncoderParams& vep = config->encoderParams;
  // Text that is not a number reads as 0, which the clamp below turns into 1 when it differs from
  // the stored count; a typed 12 becomes 8.
  uint32_t instances = static_cast<uint32_t>(std::strtoul(window->GetText(kCtlInstances).c_str(), nullptr, 10));
  if (instances != vep.encoderCount) {
    if (instances > 8) instances = 8;
    if (instances == 0) instances = 1;
    vep.encoderCount = instances;
  }
  // A count of 1 sets the flag as well, so the refill below shows the count in the instances box
  // and 0 in the threads box.
  SetFlag(vep.engineFlags, VEP_ENGINE_MULTI_INSTANCE, vep.encoderCount != 0);

  vep.anchorDistance = static_cast<uint32_t>(std::strtoul(window->GetText(kCtlSubkey).c_str(), nullptr, 10));
  SetFlag(vep.engineFlags, VEP_ENGINE_GPU, window->IsChecked(kCtlGpu));
  config->statsLevel = static_cast<uint32_t>(std::strtoul(window->GetText(kCtlStatsLevel).c_str(), nullptr, 10));

  // The boxes hold only on or off, so an option word of 5 shows as checked and comes back as 1.
  config->transcodeFlags = window->IsChecked(kCtlOption1) ? 1 : 0;
  config->optionWords[0] = window->IsChecked(kCtlOption2) ? 1 : 0;
  config->optionWords[1] = window->IsChecked(kCtlOption3) ? 1 : 0;
  config->optionWords[2] = window->IsChecked(kCtlOption4) ? 1 : 0;
  PropDlg_Fill(window, module, config);
}

// The controls are read before the log is opened, because LogFile_Open takes the path from the
// configuration. It does nothing while that configuration has a log open, so a new path then waits
// until the old log is closed.
void PropDlg_Ok(DialogWindow* window) {
  g_dialog.resultWord = 1;
  QVATengineConfig& owner = Owner();
  PropDlg_Read(window, &g_dialog.module, &owner);
  LogFile_Open(&owner);
  window->EndDialog(1);
}

// Ends the dialog by way of the posted close message, which the procedure answers with
// EndDialog(0). Values already taken over by an earlier PropDlg_Read stay in the configuration.
int PropDlg_Cancel(DialogWindow* window) {
  g_dialog.resultWord = 2;
  window->PostClose();
  return 0;
}

// The chosen path goes into the control only; the configuration gets it at the next PropDlg_Read.
void PropDlg_BrowseLogFile(DialogWindow* window, const void* /*module*/, const char* title,
                           int controlId, const char* filter, const char* currentPath) {
  std::string path = currentPath ? std::string(currentPath).substr(0, 255) : std::string();
  // The path is the suggestion going in and the choice coming out; when the call reports false the
  // control keeps its text.
  if (platform::SaveFileDialog(nullptr, title, filter, path)) window->SetText(controlId, path);
}

// The index counts on from kCtlStatus1 (1029), so only 0 and 1 name status lines: 2 would give
// 1031, the log file box.
void PropDlg_SetLine(int index, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStatus(format, args);
  va_end(args);
  if (g_dialog.window) g_dialog.window->SetText(kCtlStatus1 + index, text);
}

void PropDlg_SetLine2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStatus(format, args);
  va_end(args);
  if (g_dialog.window) g_dialog.window->SetText(kCtlStatus2, text);
}

void PropDlg_Status(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStatus(format, args);
  va_end(args);
  if (g_dialog.window) g_dialog.window->SetText(kCtlStatus1, text);
  // Logged even with no dialog open. The finished text is passed as an argument, not as the
  // format, so a percent sign in it is not interpreted a second time.
  LogFile_Write("%s", text.c_str());
}

}  // namespace orx::plugin
