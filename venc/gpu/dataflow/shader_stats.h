#pragma once
// Shader statistics of a compiled kernel, read from the compiler's disassembly: the highest
// register and constant index used, the ALU and texture lines. Process-wide; used only when
// CKernel::Create gets non-zero statistics flags (bit 1 also prints every line).
#include <cstddef>
#include <cstdint>

namespace orx::dataflow {

inline constexpr uint32_t kShaderStatsPrintLines = 2;

void ShaderStatsReset(int32_t kernelConstants, uint32_t flags);
// One line of the disassembly (the compiler's line callback).
void ShaderStatsLine(const char* line);
// "[NUM-REG %2d] [NUM-KC0 %2d] [NUM-ALU %3d] [NUM-TEX %3d]" with "ERROR" appended when the
// constants used differ from the kernel's count.
void ShaderStatsFormat(char* text, size_t size);

}  // namespace orx::dataflow
