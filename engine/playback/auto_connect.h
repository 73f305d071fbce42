#pragma once
// Automatic connection (the stream identified, a built-in solution picked and connected) and the
// connected graph written back as a graph text.
#include <cstdint>
#include <string>

#include "framework/qva_component.h"

// What the pick reads of the identified stream: the container's type and subtype, the video
// and audio subtypes, the audio record's type, and which streams are present and wanted.
struct SolutionInputs {
  uint32_t streamMType;
  uint32_t streamSubtype;
  uint32_t videoSubtype;
  uint32_t audioMType;
  uint32_t audioSubtype;
  bool hasVideo;
  bool hasAudio;
};
// A solution name (empty: no name, which AutoConnect answers with 25), or a status (2 or 40).
struct SolutionPick {
  std::string name;
  QVAStatus status;
};
SolutionPick PickSolution(const SolutionInputs& inputs);

// With a solution name, connects that solution; without (null or empty), reads the stream
// through "freader", identifies it and connects the solution its kind picks.
QVAStatus QVAengine_AutoConnect(QVAHandle handle, const char* solution, uint32_t reserved, const char* url,
                                uint32_t urlType);

// The text QueryGraph writes fits in this many characters.
inline constexpr uint32_t kQueryGraphSize = 512;
// Writes the connected graph as a graph text that connects the same graph again into out (at
// least kQueryGraphSize characters); 11 without a graph, 44 for a string type other than 0 or 1.
QVAStatus QVAengine_QueryGraph(QVAHandle handle, char* out, uint32_t stringType);
