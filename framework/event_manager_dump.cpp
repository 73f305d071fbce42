// Text and CSV dumps of a trace-event ring, and the 10 ms time-grid dump.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/event_manager.h"
#include "framework/event_ring.h"

namespace {

constexpr size_t kPrintfLimit = 512;
constexpr uint32_t kGridMs = 10;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// Plain trace events get the same character as start marks.
char MarkCharacter(const TraceEvent& e) { return (e.category & kTraceEnd) ? '<' : '>'; }

const char* KindText(const TraceEvent& e) {
  if (e.category & kTraceStart) return "start";
  if (e.category & kTraceEnd) return "end";
  return "trace";
}

}  // namespace

QVAStatus EventManager_Printf(QVAHandle file, const char* format, ...) {
  char text[kPrintfLimit + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Measured from the buffer, since vsnprintf returns the uncut length when the text did not fit.
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  if (file != nullptr) return QVAWriteFile(file, text, length, nullptr);
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
  return QVA_SUCCESS;
}

QVAStatus EventManagerDump(EventManager* manager, QVAHandle file, uint32_t mask, uint32_t count,
                           int64_t cyclesOffset, int64_t timeOffset, uint32_t format) {
  EventManager* m = ResolveEventManager(manager);
  if (m == nullptr) return QVA_SUCCESS;
  // Works on a copy, so threads that record do not wait for the file writes.
  const EventRingCopy ring = CopyEventRing(m, count);
  // The first write that failed is the answer: a dump cut short is no dump.
  QVAStatus result = QVA_SUCCESS;
  // Later lines are still written after a failure; only the status of the first one is kept.
  const auto keep = [&result](QVAStatus written) {
    if (result == QVA_SUCCESS) result = written;
  };
  const bool csv = format == kEventDumpCsv;
  if (csv) {
    keep(EventManager_Printf(file, "ev_id,ev_time,ev_cycle,ev_cat,ev_lentime,ev_lencycles,ev_desc\r\n"));
  } else {
    keep(EventManager_Printf(file, "EventManagerDump(%s): EventCount=%d EventsMask=%08X\r\n", ring.name.c_str(),
                             ring.held, ring.mask));
  }
  const TraceEvent* previous = nullptr;
  uint64_t cycleSum = 0;
  uint32_t lines = 0;
  for (const TraceEvent& e : ring.events) {
    // Mark bits do not count here, so a mask of mark bits alone selects nothing.
    if (mask != 0xFFFFFFFFu && (e.category & mask & kTraceCategoryBits) == 0) continue;
    const uint64_t t = previous != nullptr ? e.startTime - previous->startTime : 0;
    const uint64_t c = previous != nullptr ? e.lastCycles - previous->startCycles : 0;
    // Set before the mark filter, so an event left out by its marks still serves as the base for
    // the next difference. With mask 0x80000001, a start at 100 ms and an end at 130 ms, both of
    // category 1, only the end is printed, with T=30.
    previous = &e;
    const uint32_t marks = mask & ~kTraceCategoryBits;
    if (mask != 0xFFFFFFFFu && marks != 0 && (e.category & marks) == 0) continue;
    if (csv) {
      // A negative offset works through unsigned wraparound: 5000 cycles with offset -2000 give
      // 3000, printed as 3.
      const uint64_t cycles = (e.accumulatedCycles != 0 ? e.accumulatedCycles : e.startCycles) +
                              static_cast<uint64_t>(cyclesOffset);
      keep(EventManager_Printf(file, "%u,%u,%u,%s,%u,%u,\"%s\"\r\n", e.id,
                               Low32(e.startTime + static_cast<uint64_t>(timeOffset)), Low32(cycles / 1000),
                               KindText(e), Low32(t), Low32(c / 1000), e.text));
    } else {
      keep(EventManager_Printf(file, "  %08d%c: ID=%3d T=%3d C=%08d D=%07d I=%07d Desc=%s\r\n",
                               Low32(e.startTime), MarkCharacter(e), e.id, Low32(t), Low32(c), e.dWord, e.iWord,
                               e.text));
    }
    cycleSum += c;
    lines++;
  }
  if (!csv) {
    // The first selected event contributes 0 cycles but may still count as a line: differences of
    // 0, 300 and 600 average 300.
    keep(EventManager_Printf(file, "Averages: Count=%d Cycles=%08d\r\n", lines,
                             Low32(lines != 0 ? cycleSum / lines : 0)));
  }
  return result;
}

void EventManagerDumpTimes(EventManager* manager, QVAHandle file, uint32_t mask, uint32_t count) {
  EventManager* m = ResolveEventManager(manager);
  if (m == nullptr) return;
  const EventRingCopy ring = CopyEventRing(m, count);
  EventManager_Printf(file, "EventManagerDump(%s): EventCount=%d EventsMask=%08X\n", ring.name.c_str(), ring.held,
                      ring.mask);
  bool started = false;
  uint64_t grid = 0;
  for (const TraceEvent& e : ring.events) {
    // Tests the whole word, so unlike in the other dump a mark bit alone can select an event, and
    // one with category word 0 is never selected.
    const bool selected = (e.category & mask) != 0;
    if (!started) {
      if (!selected) continue;
      started = true;
      // Rounds down to the grid: a first event at 1237 ms starts it at 1230.
      grid = e.startTime - e.startTime % kGridMs;
    }
    // Prints each grid line up to the event, including empty ones: after 1237, an event at 1262
    // prints 1240, 1250 and 1260. Once started, unselected events move the grid on too.
    while (e.startTime >= grid) {
      EventManager_Printf(file, "%08d:\n", Low32(grid));
      grid += kGridMs;
    }
    if (selected) {
      EventManager_Printf(file, "  %08d%c: ID=%3d Ev=%08X C=%08u D=%07d I=%07d Desc=%s\r\n", Low32(e.startTime),
                          MarkCharacter(e), e.id, e.category,
                          Low32(e.accumulatedCycles != 0 ? e.accumulatedCycles : e.startCycles), e.dWord, e.iWord,
                          e.text);
    }
  }
}
