#pragma once
// The engine's "debug" commands (trace mask words and listings) and the continuous listing.
#include <cstdint>

#include "framework/qva_component.h"

struct QVAEngine;

// Runs one whole "debug ..." text (case does not matter): 0, or 32 for a text that is none of the
// commands and does not begin with "debug show ".
QVAStatus QVAengine_DebugCommand(QVAHandle handle, const char* text);
// "debug show all" when the engine's mask has ENGINEDEBUG_FLAG_CONTINUOUS; else nothing.
void RunContinuousListing(QVAEngine* engine);
