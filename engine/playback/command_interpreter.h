#pragma once
// The command-string interpreter: a line of short text commands ("open", "play 2", "seek 1:30",
// "volume up", "show state", ...) turned into calls of the engine's interface.
#include <cstdint>

#include "framework/qva_component.h"

// Runs a command line on the engine; the status of the last command that set one. Each state
// command waits up to timeoutMs for its result.
QVAStatus RunCommandLine(QVAHandle handle, const char* text, uint32_t timeoutMs);

void PrintCommandHelp();
void PrintShowHelp();

// Narrow, UTF-16 (string type 2) or UTF-32 (string type 4) command text; a text of more than 359
// characters answers 29, and one holding a character beyond 0xFF answers 44: neither runs.
QVAStatus QVAengine_CommandString(QVAHandle handle, const void* text, uint32_t stringType, uint32_t third,
                                  uint32_t timeoutMs);

// Tests and fuzzers only: caps every wait and sleep the interpreter asks for at capMs (0: no cap).
void SetCommandWaitCap(uint32_t capMs);
