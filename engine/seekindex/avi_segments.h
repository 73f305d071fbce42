#pragma once
// The data chunks an AVI file names in its OpenDML indexes: each stream's super index ("indx"
// in its header list) names standard index chunks ("ix00" ...), one a segment, and these name
// the stream's chunks. A file past 1 GB goes on in "RIFF AVIX" segments after the first
// "RIFF AVI ", which its "idx1" (when it has one) does not cover.
#include <cstdint>
#include <vector>

#include "framework/qva_component.h"

struct AviIndexedChunk {
  uint32_t id;  // the stream's chunk id ("00dc", "01wb")
  bool key;
  uint64_t position;  // of the chunk's 8-byte header
  uint32_t length;  // of its data
};

// The chunks whose header lies at or past `from`, in file order; none for a file without super
// indexes. Index chunks a reader cannot seek to, or that are not standard index chunks, are
// passed over. Leaves the reader anywhere.
std::vector<AviIndexedChunk> AviSegments_Chunks(ComponentInstance* reader, uint64_t from);
