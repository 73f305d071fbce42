#pragma once
// The plug-in's process-wide export state: the transcode configuration that the parameter
// handlers and every export fill, the choice words an export pass reads, the processor count
// and the captured sequence. One export runs at a time per process; the host calls the
// parameter selectors one at a time, but it may call them (another exporter's settings opened)
// while an export runs on another thread: the running export then works on a copy of its own,
// taken as it starts, and the selectors keep to the process's.
#include <cstdint>
#include <mutex>

#include "media/tengine_config.h"
#include "plugin/params/export_choices.h"

namespace orx::plugin {

struct SequenceInfo {
  uint32_t width;
  uint32_t height;
  uint32_t pixelAspectNum;
  uint32_t pixelAspectDen;
  uint32_t captured;
};

struct ExportState {
  QVATengineConfig config;
  // The configuration and scaling choice as InitExportDefaults set them up: the defaults a
  // fresh process gives. A new instance starts from `config`, which keeps the last export's
  // values; where such a value is one the instance's exporter does not offer (mono after an
  // H.264 export in mono, for a type whose channel list offers stereo only), it takes the
  // fresh one instead.
  QVATengineConfig setUpConfig;
  uint32_t setUpScalingChoice;
  ContainerChoice containerChoice;
  AudioCodecChoice audioCodecChoice;
  VideoCodecChoice videoCodecChoice;
  uint32_t scalingChoice;
  uint32_t gpuCount;
  uint32_t processorCount;
  SequenceInfo sequence;
  bool defaultsInitialised;  // InitExportDefaults ran
};

// The running export's copy while an export runs, the process's otherwise: what the export
// road reads and writes.
ExportState& GlobalExportState();

// The process's state, which the parameter selectors read and write (under ParamModelMutex
// when a host may call them beside a running export).
ExportState& ParamModelState();
std::recursive_mutex& ParamModelMutex();

// An export's start and end: the running export's copy is taken from the process's, and at the
// end what the export wrote (the configuration and its choices) goes back to the process's.
void BeginRunningExportState();
void EndRunningExportState();

// Tests start each case from the state a freshly loaded library has.
void ResetExportStateForTest();

}  // namespace orx::plugin
