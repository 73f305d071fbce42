#pragma once
// The host's side of one export: it prepares the source (frames and audio), the output file
// object, the render pool and the progress answers, calls the plug-in's export selector, and
// afterwards moves the output into place when the export succeeded (or removes what it wrote
// when it did not: a file already bearing the output's name is never touched) and checks what
// the plug-in left behind (frames, renderers).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/frame_source.h"
#include "host/plugin_host.h"
#include "host/progress_suite.h"
#include "host/sequence_render.h"
#include "host/source_description.h"
#include "support/wav_reader.h"

namespace orx::host {

struct ExportOptions {
  std::string output;
  std::string input;      // a Y4M file ("-": standard input); empty: the pattern
  std::shared_ptr<FrameSource> openedInput;  // the input already opened, or none
  int64_t frames = -1;    // -1: every frame of the file (300 for the pattern)
  // The sequence frame the export's range starts at (a work area's in-point); the range ends
  // with the sequence. orx-export always exports from 0.
  int64_t firstFrame = 0;
  // The WAV file, its header read (its samples are read as the export asks for them), or none.
  std::shared_ptr<support::WavReader> audioWav;
  std::string audioFile;  // the WAV file's path, or empty
  bool tone = false;
  // The exporter writes the audio to a file of its own beside the output (an elementary
  // container): an output whose name leaves no room for that file's name is refused at once.
  bool audioBesideOutput = false;
  // That file's ending, the audio codec's ("mpa", "aac", ...), or "" when it is not known.
  std::string audioSideFileEnding;
  // The plug-in's log file as the exporter names it (ORXLogFile), or "" when it names none.
  std::string logFile;
  double toneHz = 1000.0;
  int renderThreads = 2;
  CompletionOrder order = CompletionOrder::kInOrder;
  int shuffleWindow = 8;
  uint32_t seed = 1;
  int64_t lateFrame = -1;  // with shuffled completion, a frame rendered after the others
  std::vector<std::pair<int64_t, uint32_t>> forcedFormats;
  int64_t cancelAtFrame = -1;
  int64_t suspendAtFrame = -1;
  int64_t failWrite = 0;
  bool showProgress = true;
};

struct ExportOutcome {
  int32_t answer = 0;  // the export selector's answer
  int64_t frames = 0;  // frames in the sequence
  bool partialOutputDiscarded = false;  // what a failed export wrote was removed
  bool committed = false;                // the output was moved into place
  bool emptyOutput = false;  // the export answered success with nothing written (or no audio)
  bool sourceDamaged = false;  // a streamed source stopped at damage before its end
  std::string failureReason;             // the host's own reason for a failure, or ""
  std::string sourceWarning;  // what of the source the export left out (a frame cut short), or ""
  std::string audioWarning;   // where the WAV's samples were cut short and silence follows, or ""
  bool hostFault = false;  // frames left alive, renderers left, more than 30 outstanding
  std::string hostFaultText;
  uint32_t reservedMemory = 0;
  RenderStatistics render;
  ProgressRecord progress;
};

// Parses "in-order", "shuffle", "shuffle:W" and "early-final".
bool ParseCompletionOrder(const std::string& text, CompletionOrder& order, int& window);
// Parses "FMT" or "FMT@FRAME" (vuya, bgra, yuy2, yv12, yvi2).
bool ParseForcedFormat(const std::string& text, std::pair<int64_t, uint32_t>& out);

// Whether the plug-in's export selector is running (a cancel request reaches it then).
bool ExportSelectorRunning();

// Runs the export selector for the session's exporter. false with error set when the source
// or the options cannot be used (the plug-in is not called then).
bool RunHostExport(ExporterSession& session, const SourceDescription& source,
                   const ExportOptions& options, ExportOutcome& outcome, std::string& error);

}  // namespace orx::host
