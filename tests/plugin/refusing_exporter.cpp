// An exporter plug-in that registers one exporter and sets up its instance, then answers the
// plug-in's "cannot serve" (7) to every query of it: its summary, its output settings and its
// file extension. orx-export is run on it to see that such an answer is reported, never printed
// as the query's result.
#include <cstring>

#include "platform/export.h"
#include "platform/host_sdk/entry.h"
#include "platform/host_sdk/records.h"

using namespace orx::host_sdk;

namespace {

int g_startupCalls = 0;

int32_t Startup(ExporterInfoRecord* info) {
  if (g_startupCalls++ != 0) return kResultRegistrationDone;
  info->fileType = 0x4D504732;  // 'MPG2'
  const char16_t name[] = u"Refusing exporter";
  std::memcpy(info->fileTypeName, name, sizeof name);
  const char16_t extension[] = u"mpg";
  std::memcpy(info->defaultExtension, extension, sizeof extension);
  info->canExportVideo = 1;
  return kResultExporterFollows;
}

}  // namespace

extern "C" ORX_EXPORT int32_t xSDKExport(int32_t selector, StandardParameters*, void* record, void*) {
  switch (selector) {
    case kSelStartup:
      return Startup(static_cast<ExporterInfoRecord*>(record));
    case kSelGetParamSummary:
    case kSelQueryOutputSettings:
    case kSelQueryExportFileExtension:
      return kResultOutOfMemory;
    case kSelBeginInstance:
    case kSelGenerateDefaultParams:
    case kSelPostProcessParams:
    case kSelEndInstance:
      return kResultOk;
    default:
      return kResultUnsupportedSelector;
  }
}
