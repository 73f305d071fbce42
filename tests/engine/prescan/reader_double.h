#pragma once
// A file-reader double: a framework component registered as "freader" that opens a path with
// QVAComp_OpenURL (or serves a byte span held in memory), answers QVAComp_PullOutput into the
// caller's buffer, CMD_SEEK by byte (64-bit: parameters 2 and 3), QVAComp_GetFormat of input pin 0 with the length, and
// QVA_PARAM_STREAMINDEX when a test gives it an index block, and accepts (without pushing
// anything) a pushed connection of its output, as a decoder fed straight from it asks. Every read is counted against a
// bound, so a parser that loops shows as the bound reached rather than as a hang.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/qva_component.h"

namespace prescan_test {

// Files of this size or more are read from the disk rather than held in memory.
inline constexpr uint64_t kOnDiskFrom = uint64_t{1} << 30;

struct ReaderState {
  std::vector<uint8_t> bytes;
  int onDisk = -1;  // the descriptor of a file read from the disk (kOnDiskFrom), else -1
  uint64_t onDiskLength = 0;
  uint64_t declaredLength = 0;  // the length reported instead of the bytes' when not 0
  // Run once while serving read number duringReadAt (1 for the first), before its bytes.
  std::function<void()> duringRead;
  uint64_t duringReadAt = 0;
  uint64_t position = 0;
  bool opened = false;
  // Misbehaving reader: at the end answer 0 with no data instead of a non-zero status.
  bool zeroAtEnd = false;
  uint64_t readBound = 1000000;  // reads served before every further read fails
  uint64_t reads = 0;
  uint64_t seeks = 0;
  std::vector<uint64_t> seekPositions;  // every byte position a seek asked for
  uint64_t bytesServed = 0;
  bool boundReached = false;
  std::vector<uint8_t> index;  // answered to QVA_PARAM_STREAMINDEX when not empty
  uint64_t indexQueries = 0;
};

// Registers "freader" with the loader (once per process; later calls do nothing).
void RegisterFileReader();
// Creates a reader through the loader and opens the path; null when it cannot.
ComponentInstance* OpenFileReader(const std::string& path);
// A reader over a copy of the bytes (no loader).
ComponentInstance* NewMemoryReader(const uint8_t* data, size_t size);
// Releases a reader made by either function.
void ReleaseReader(ComponentInstance* reader);
ReaderState& State(ComponentInstance* reader);
// Readers alive now (created and not released).
int LiveReaders();

}  // namespace prescan_test
