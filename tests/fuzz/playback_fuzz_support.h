#pragma once
// What the playback engine's fuzz targets share: the two test seams set (the loader opens no
// library file; every wait and sleep the command interpreter asks for is capped at a few
// milliseconds), and the components a graph may load registered in the process: the playback
// doubles and a file reader that opens no file (whatever a fuzzed text names, it serves the same
// few kilobytes of memory).
#include "framework/qva_component.h"

namespace playback_fuzz {

// Once per process: the seams, the trace mask cleared.
void SetUpSeams();
// Registers the reader and the doubles again (a built-in entry goes with its last instance).
void RegisterComponents();
// Clears what a text may have changed for the whole process: solutions, catalogue rows, the
// search folder, the trace mask; and the doubles' call log.
void ResetProcessState();

}  // namespace playback_fuzz
