/*
 * Gathers register, constant and instruction counts from disassembly text, one line at a time,
 * into one process-wide record. A kernel's run starts with the reset, which also stores the
 * expected constant count and the flags, then feeds each line, then formats the totals. Nothing
 * here locks the record, so two kernels must not be measured at once.
 */
#include "venc/gpu/dataflow/shader_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orx::dataflow {
namespace {

struct ShaderStats {
  // Highest indices start at -1 so that adding one in the summary gives 0 when nothing was used.
  int32_t highestRegister = -1;
  int32_t highestConstant = -1;
  int32_t aluLines = 0;
  int32_t textureLines = 0;
  int32_t kernelConstants = 0;
  uint32_t flags = 0;
};
ShaderStats g_stats;

// The decimal number at text followed by terminator; -1 when there is none.
int32_t NumberBefore(const char* text, char terminator) {
  if (*text < '0' || *text > '9') return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == nullptr || *end != terminator || value > 1000000) return -1;
  return static_cast<int32_t>(value);
}

// Keeps an R inside a longer word from being read as a register.
bool IsWordStart(const char* line, const char* p) {
  return p == line || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n';
}

}  // namespace

void ShaderStatsReset(int32_t kernelConstants, uint32_t flags) {
  g_stats = ShaderStats{};
  g_stats.kernelConstants = kernelConstants;
  g_stats.flags = flags;
}

void ShaderStatsLine(const char* line) {
  if (line == nullptr) return;
  for (const char* p = line; *p != '\0'; ++p) {
    if (!IsWordStart(line, p)) continue;
    if (p[0] == 'R') {
      // "R12.x" yields 12; the dot is required, so a word that merely begins with R is ignored.
      const int32_t n = NumberBefore(p + 1, '.');
      if (n >= 0 && n < 100 && n > g_stats.highestRegister) g_stats.highestRegister = n;
    } else if (std::strncmp(p, "KC0[", 4) == 0) {
      const int32_t n = NumberBefore(p + 4, ']');
      if (n > g_stats.highestConstant) g_stats.highestConstant = n;
    }
  }
  int number = 0;
  char word[32];
  // Only a line that opens with a number followed by a slot name or SAMPLE is counted.
  if (std::sscanf(line, "%d %31s", &number, word) == 2) {
    if (std::strcmp(word, "x:") == 0 || std::strcmp(word, "y:") == 0 || std::strcmp(word, "z:") == 0 ||
        std::strcmp(word, "w:") == 0 || std::strcmp(word, "t:") == 0)
      ++g_stats.aluLines;
    else if (std::strcmp(word, "SAMPLE") == 0)
      ++g_stats.textureLines;
  }
  if (g_stats.flags & kShaderStatsPrintLines) std::printf("%s", line);
}

void ShaderStatsFormat(char* text, size_t size) {
  std::snprintf(text, size, "[NUM-REG %2d] [NUM-KC0 %2d] [NUM-ALU %3d] [NUM-TEX %3d]%s", g_stats.highestRegister + 1,
                g_stats.highestConstant + 1, g_stats.aluLines, g_stats.textureLines,
                g_stats.highestConstant + 1 != g_stats.kernelConstants ? "ERROR" : "");
}

}  // namespace orx::dataflow
