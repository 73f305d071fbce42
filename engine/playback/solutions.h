#pragma once
// Solutions: named graph texts. A process-wide table holds the built-in ones followed by an
// "end" entry; configuration text adds more after them or changes them.
#include <cstdint>

#include "framework/qva_component.h"

struct SolutionEntry {
  char name[16];
  char description[64];
  char graphText[256];  // empty: the entry ends the table
};
static_assert(sizeof(SolutionEntry) == 336);

inline constexpr uint32_t kSolutionTableSize = 78;
inline constexpr uint32_t kBuiltInSolutions = 70;

// The first used entry whose name equals name (without case, over 16 characters); null if none.
SolutionEntry* FindSolution(const char* name);
// A new entry named name with the description "No Description" and an empty graph text, the
// entry after it made the new "end" entry; null for an empty name, a name the table holds, or a
// full table.
SolutionEntry* AddSolution(const char* name);
// Prints "%16s: %s" (name, description) for each used entry.
void PrintSolutions();
// Restores the built-in table (tests).
void ResetSolutions();

SolutionEntry* QVAengine_FindSolution(QVAHandle handle, const char* name);
// The index-th used entry; null past the last one.
SolutionEntry* QVAengine_GetSolution(QVAHandle handle, uint32_t index);
