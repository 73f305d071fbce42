/*
 * Filters trace messages by mask, formats them into a fixed buffer on the stack and writes them
 * out as one line. The process-wide mask is the only state held here; a source only adds its own
 * bits and its start time. A separate helper formats short texts for an event manager and does not
 * look at the masks.
 */
#include "engine/text/engine_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/event_manager.h"
#include "framework/qva_clock.h"

namespace {
// Relaxed order is enough because the mask guards no other data.
std::atomic<uint32_t> g_globalTraceMask{0};
}  // namespace

uint32_t QVAengine_GetGlobalTraceMask() { return g_globalTraceMask.load(std::memory_order_relaxed); }

void QVAengine_SetGlobalTraceMask(uint32_t mask) { g_globalTraceMask.store(mask, std::memory_order_relaxed); }

void QVAengine_Trace(const EngineTraceSource* source, uint32_t level, const char* format, ...) {
  const uint32_t mask = (source != nullptr ? source->traceMask : 0) | QVAengine_GetGlobalTraceMask();
  // Tested before any formatting, so a message that is filtered out costs little.
  if ((level & mask) == 0) return;
  // One more character than the line for the newline, and the terminator.
  char line[kEngineTraceLineSize + 2];
  size_t offset = 0;
  if (mask & ENGINEDEBUG_FLAG_ELLAPSED) {
    const uint64_t elapsed = source != nullptr ? QVAGetTime() - source->creationTime : 0;
    // At least six digits: a run past 999999 ms keeps all of its digits and the colon.
    std::snprintf(line, sizeof line, "%06u:", static_cast<unsigned>(elapsed));
    // The prefix uses up part of the line: 1234 ms gives "001234:", which leaves 505 bytes for the
    // message and its terminator.
    offset = std::strlen(line);
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + offset, kEngineTraceLineSize - offset, format, args);
  va_end(args);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
  // The formatted text has at most 511 characters, so the newline and terminator fit. A message of
  // nothing but line ends still prints an empty line.
  line[length] = '\n';
  line[length + 1] = '\0';
  QVAWriteText(line, QVA_TEXT_CONSOLE);
}

void AddTraceEventText(EventManager* manager, uint32_t category, const char* format, va_list args) {
  if (manager == nullptr) return;
  char text[48];
  std::vsnprintf(text, sizeof text, format, args);
  // The finished text goes in as an argument, since a "%" in it would be read as a conversion if
  // it were the format.
  EventManager_Add(manager, category, "%s", text);
}
