// libFuzzer target: parameter values as a preset hands them to the exporter plug-in. The plug-in
// is loaded from the deliverables' folder as orx-export loads it and registers its exporters
// once; each input opens an instance of one of them (the first byte chooses which), applies its
// lines "ID=value" as edits that skip the parameters' lists (an old preset's values, as
// orx-export --unlisted gives them), each validated by the plug-in, and then asks for the
// summary, the output settings and the extension before the instance ends. The sanitizers, the
// leak check and the host's own suite checks watch the plug-in.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/param_store.h"
#include "host/plugin_host.h"
#include "platform/export.h"
#include "platform/host_sdk/records.h"

namespace {

using namespace orx::host;

PluginHost* gHost = nullptr;
std::vector<RegisteredExporter> gExporters;

std::string ScratchFolder() {
  static const std::string folder = "/tmp/orx-fuzz-preset-" + std::to_string(::getpid());
  return folder;
}

void RemoveScratch() {
  std::remove((ScratchFolder() + "/registry").c_str());
  std::remove((ScratchFolder() + "/registry.lock").c_str());
  std::remove((ScratchFolder() + "/cpuid").c_str());
  ::rmdir(ScratchFolder().c_str());
}

}  // namespace

// The plug-in's debug lines come here (found in the executable, as in orx-export); kept quiet.
extern "C" ORX_EXPORT void OrxHostLog(const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder = ScratchFolder();
  ::mkdir(folder.c_str(), 0700);
  // A processor the plug-in registers its exporters on, and the H.264 exporters shown.
  std::ofstream(folder + "/cpuid") << "0 0 0000000D 68747541 444D4163 69746E65\n"
                                      "1 0 00000F00 0 00000001 178BFBFF\n"
                                      "80000000 0 80000008 0 0 0\n"
                                      "80000001 0 0 0 000000C0 0\n";
  std::ofstream(folder + "/registry") << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
                                         "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  if (::setenv("ORX_REGISTRY", (folder + "/registry").c_str(), 1) != 0 ||
      ::setenv("ORX_CPUID_TABLE", (folder + "/cpuid").c_str(), 1) != 0 ||
      ::setenv("ORX_PROCESSOR_COUNT", "4", 1) != 0 || std::atexit(RemoveScratch) != 0) {
    std::abort();
  }
  RegisterHostSuites();
  gHost = new PluginHost;
  std::string error;
  if (!gHost->Load(std::string(ORX_PRESET_LIBRARY_DIR) + "/ExporterORXEncoder.so", error)) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    std::abort();
  }
  int32_t finalAnswer = 0;
  gExporters = gHost->Startup(finalAnswer);
  if (gExporters.empty()) {
    std::fprintf(stderr, "the plug-in registered no exporter (answer %d)\n", finalAnswer);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const RegisteredExporter& exporter = gExporters[data[0] % gExporters.size()];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ExporterSession session(*gHost, exporter);
  if (session.Begin() == 0 && session.GenerateDefaults() == 0 && session.PostProcess() == 0) {
    size_t at = 0;
    for (int edits = 0; at < text.size() && edits < 16; ++edits) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      int32_t answer = 0;
      std::string error;
      session.SetAndValidate(line.substr(0, equals), line.substr(equals + 1), answer, error, true);
    }
    orx::host_sdk::ParamSummaryRecord summary{};
    session.Summary(summary, true, true);
    orx::host_sdk::OutputSettingsRecord settings{};
    session.OutputSettings(settings);
    std::string extension;
    session.Extension(extension);
  }
  session.End();
  DropStore(exporter.exporterId);
  return 0;
}
