#include "host/plugin_host.h"

#include <cstring>

#include "host/basic_suite.h"
#include "host/param_store.h"
#include "platform/host_sdk/utf16_text.h"
#include "platform/library_loader.h"

namespace orx::host {

using namespace host_sdk;

std::string FourCcText(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

bool ParseFourCc(const std::string& text, uint32_t& code) {
  if (text.size() != 4) return false;
  code = 0;
  for (char c : text) code = (code << 8) | static_cast<unsigned char>(c);
  return true;
}

namespace {

// Whether the dialog hides the parameter: its own flag, or that of a group it lies in.
bool HiddenFromDialog(ParamStore& store, const StoredParam& param) {
  if (param.hidden != 0) return true;
  std::string group = param.group;
  // Bounded, so a group named as its own ancestor cannot loop.
  for (size_t depth = 0; depth < store.groups().size(); ++depth) {
    const StoredGroup* g = store.FindGroup(param.multiGroup, group);
    if (g == nullptr) return false;
    if (g->hidden != 0) return true;
    group = g->parent;
  }
  return false;
}

// Whether the user can reach the control in the dialog, else error says why.
bool ReachedByDialog(ParamStore& store, const StoredParam& param, uint32_t fileType, std::string& error) {
  // The dialog does not show a hidden control (nor one in a hidden group): the user cannot
  // edit it until an edit shows it (MPEG-2 and H.264 files hide the frame dimension list,
  // 'F4V_' the TV standard, PCM audio its bit rate).
  if (HiddenFromDialog(store, param)) {
    error = param.id + " is hidden for this exporter (" + FourCcText(fileType) + "); the dialog does not show it";
    return false;
  }
  // The dialog greys a disabled control out: the user cannot edit it until an edit enables
  // it (the Blu-ray types fix the frame size by their frame dimension list, the registry
  // enables the option parameters).
  if (param.disabled != 0) {
    error = param.id + " is disabled for this exporter (" + FourCcText(fileType) +
            "); the dialog does not let it be edited";
    return false;
  }
  return true;
}

}  // namespace

PluginHost::~PluginHost() {
  if (library_) platform::FreeLibrary(library_);
}

bool PluginHost::Load(const std::string& path, std::string& error) {
  library_ = platform::LoadLibrary(path.c_str());
  if (!library_) {
    error = "cannot load the plug-in " + path + ": " + platform::LastLibraryError();
    return false;
  }
  entry_ = reinterpret_cast<ExporterEntryFn>(platform::GetLibrarySymbol(library_, kExporterEntryName));
  if (!entry_) {
    error = path + " has no " + std::string(kExporterEntryName);
    return false;
  }
  return true;
}

int32_t PluginHost::Call(int32_t selector, void* record) {
  return entry_(selector, StandardParametersForPlugin(), record, nullptr);
}

std::vector<RegisteredExporter> PluginHost::Startup(int32_t& finalAnswer) {
  std::vector<RegisteredExporter> exporters;
  // A plug-in that keeps answering 16 is stopped after more exporters than any plug-in has.
  for (int call = 0; call < 64; ++call) {
    ExporterInfoRecord info{};
    int32_t answer = Call(kSelStartup, &info);
    finalAnswer = answer;
    if (answer != kResultExporterFollows) break;
    RegisteredExporter e;
    e.exporterId = static_cast<uint32_t>(exporters.size()) + 1;
    e.fileType = info.fileType;
    e.classId = info.classId;
    e.name = Utf16ToUtf8(info.fileTypeName, kTextChars);
    e.extension = Utf16ToUtf8(info.defaultExtension, kTextChars);
    e.answer = answer;
    exporters.push_back(e);
  }
  return exporters;
}

int32_t ExporterSession::Begin() {
  InstanceRecord record{exporter_.exporterId, exporter_.fileType, nullptr};
  int32_t answer = host_.Call(kSelBeginInstance, &record);
  privateData_ = record.privateData;
  return answer;
}

int32_t ExporterSession::GenerateDefaults() {
  ParamsRecord record{exporter_.exporterId, privateData_, exporter_.fileType};
  return host_.Call(kSelGenerateDefaultParams, &record);
}

int32_t ExporterSession::PostProcess() {
  ParamsRecord record{exporter_.exporterId, privateData_, exporter_.fileType};
  return host_.Call(kSelPostProcessParams, &record);
}

bool ExporterSession::SetAndValidate(const std::string& id, const std::string& valueText,
                                     int32_t& answer, std::string& error, bool unlisted) {
  ParamStore& store = StoreFor(exporter_.exporterId);
  StoredParam* param = store.FindParam(0, id);
  if (param == nullptr) {
    error = "no parameter " + id;
    return false;
  }
  if (!ReachedByDialog(store, *param, exporter_.fileType, error)) return false;
  ParamValue value{};
  if (!ParseParamValue(param->type, valueText, value)) {
    error = param->type == host_sdk::kParamString
                ? id + " takes a text of at most " + std::to_string(host_sdk::kTextChars - 1) +
                      " characters"
                : "cannot read \"" + valueText + "\" as a value of " + id;
    return false;
  }
  if (!CheckParamValueAllowed(*param, value, unlisted, error)) return false;
  param->value = value;
  ValidateParamRecord record{};
  record.exporterId = exporter_.exporterId;
  record.privateData = privateData_;
  record.fileType = exporter_.fileType;
  record.multiGroupIndex = 0;
  std::strncpy(record.changedIdentifier, id.c_str(), sizeof(record.changedIdentifier) - 1);
  answer = host_.Call(kSelValidateParamChanged, &record);
  return true;
}

int32_t ExporterSession::Summary(ParamSummaryRecord& record, bool audio, bool video) {
  record = ParamSummaryRecord{};
  record.exporterId = exporter_.exporterId;
  record.privateData = privateData_;
  record.exportAudio = audio ? 1 : 0;
  record.exportVideo = video ? 1 : 0;
  return host_.Call(kSelGetParamSummary, &record);
}

int32_t ExporterSession::OutputSettings(OutputSettingsRecord& record) {
  record = OutputSettingsRecord{};
  record.exporterId = exporter_.exporterId;
  record.privateData = privateData_;
  record.fileType = exporter_.fileType;
  return host_.Call(kSelQueryOutputSettings, &record);
}

int32_t ExporterSession::Extension(std::string& extension) {
  FileExtensionRecord record{};
  record.exporterId = exporter_.exporterId;
  record.privateData = privateData_;
  record.fileType = exporter_.fileType;
  int32_t answer = host_.Call(kSelQueryExportFileExtension, &record);
  extension = Utf16ToUtf8(record.extension, kTextChars);
  return answer;
}

bool ExporterSession::Button(const std::string& id, int32_t& answer, std::string& error) {
  ParamStore& store = StoreFor(exporter_.exporterId);
  const StoredParam* param = store.FindParam(0, id);
  if (param == nullptr || param->type != kParamButton) {
    // The plug-in reads the topic from the button's private data; any other id has none and
    // opened the multiplexer's help as if its button had been pressed.
    std::string buttons;
    for (const StoredParam& p : store.params()) {
      if (p.type == kParamButton) buttons += (buttons.empty() ? "" : ", ") + p.id;
    }
    error = (param == nullptr ? "no parameter " + id : id + " is no button") + "; this exporter's help buttons are " +
            buttons;
    return false;
  }
  if (!ReachedByDialog(store, *param, exporter_.fileType, error)) return false;
  ParamButtonRecord record{};
  record.exporterId = exporter_.exporterId;
  record.privateData = privateData_;
  record.multiGroupIndex = 0;
  std::strncpy(record.buttonIdentifier, id.c_str(), sizeof(record.buttonIdentifier) - 1);
  answer = host_.Call(kSelParamButton, &record);
  return true;
}

int32_t ExporterSession::Export(ExportRecord& record) {
  record.exporterId = exporter_.exporterId;
  record.privateData = privateData_;
  record.fileType = exporter_.fileType;
  return host_.Call(kSelExport, &record);
}

int32_t ExporterSession::End() {
  InstanceRecord record{exporter_.exporterId, exporter_.fileType, privateData_};
  int32_t answer = host_.Call(kSelEndInstance, &record);
  privateData_ = record.privateData;
  return answer;
}

}  // namespace orx::host
