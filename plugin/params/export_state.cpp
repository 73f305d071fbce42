#include "plugin/params/export_state.h"

#include <atomic>

namespace orx::plugin {
namespace {
ExportState g_state{};
// The running export's own copy, and whether one runs.
ExportState g_runningState{};
std::atomic<bool> g_running{false};
}  // namespace

ExportState& GlobalExportState() { return g_running.load(std::memory_order_acquire) ? g_runningState : g_state; }

ExportState& ParamModelState() { return g_state; }

std::recursive_mutex& ParamModelMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void BeginRunningExportState() {
  std::lock_guard<std::recursive_mutex> lock(ParamModelMutex());
  g_runningState = g_state;
  g_running.store(true, std::memory_order_release);
}

void EndRunningExportState() {
  std::lock_guard<std::recursive_mutex> lock(ParamModelMutex());
  // What an export writes stays for the next instance and export, as the defaults follow the
  // last export's values; what the parameter selectors captured meanwhile (a sequence, the
  // processor count, the first defaults) is kept.
  const ExportState& ran = g_runningState;
  g_state.config = ran.config;
  g_state.containerChoice = ran.containerChoice;
  g_state.audioCodecChoice = ran.audioCodecChoice;
  g_state.videoCodecChoice = ran.videoCodecChoice;
  g_state.scalingChoice = ran.scalingChoice;
  g_state.gpuCount = ran.gpuCount;
  g_running.store(false, std::memory_order_release);
}

void ResetExportStateForTest() {
  g_state = ExportState{};
  g_runningState = ExportState{};
  g_running = false;
}

}  // namespace orx::plugin
