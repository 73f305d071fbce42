#pragma once
// The program generators of the basic kernels. Each empties the buffer and answers 0, or -1
// when the program cannot be generated (an "ERROR-..." line then ends the text) or the buffer
// is too small (each piece needs 1024 characters free before it is appended).
#include <cstdint>

namespace orx::hbl::basic {

// Pixel program: output = input read at (x + offsetX, y + offsetY), as uint or float.
int32_t ilgen_memcpy(char* text, int32_t size, int32_t uintFlag, int32_t offsetX, int32_t offsetY);
// Pixel program: every output element = the four words' bit patterns.
int32_t ilgen_memset(char* text, int32_t size, const uint32_t words[4]);
// Compute program: a plane of basic type 3, 7 or 8 packed into 32-bit words of linear global
// memory, `threads` per group; mode 1 (2) writes the even (odd) bytes of a type 3 row to the
// first half of the output and the others to the second. Out: the chosen block width, the
// number of exports per thread and the number of thread groups.
int32_t ilgen_bcopy(char* text, int32_t size, int32_t threads, int32_t bufType, int32_t width, int32_t height,
                    int32_t pitch, int32_t* blockWidth, int32_t* exports, int32_t* groups, int32_t mode);

}  // namespace orx::hbl::basic
