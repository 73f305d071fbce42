#pragma once
// The sample tables of one track, written from its index: decoding times (stts), composition
// offsets (ctts), chunks (stsc, stco or co64), sizes (stsz) and sync samples (stss). Each writer
// answers the bytes of its box, 0 when the box is left out.
#include <cstdint>
#include <vector>

#include "mux/mp4/mp4_buffer.h"
#include "mux/mp4/mp4_index.h"

namespace orx::mux {

// Chunk offsets past this many bytes of file need 64-bit entries.
inline constexpr uint64_t kMp4LargeChunkOffset = 0xFEFFFFFFull;

size_t WriteMp4Stts(Mp4Buffer& out, uint32_t sampleCount, uint32_t delta);
// Samples of one duration but a few that last longer: a hole in the times after them.
struct Mp4SampleStretch {
  uint32_t sample = 0;  // from 0
  uint32_t extra = 0;   // added to its duration
};
// stretches in increasing sample order, each sample at most once.
size_t WriteMp4SttsWithStretches(Mp4Buffer& out, uint32_t sampleCount, uint32_t delta,
                                 const std::vector<Mp4SampleStretch>& stretches);
// PCM samples last as many frames as their bytes hold (frameBytes each); a run of samples of one
// duration is one stts entry. Mp4PcmDuration is their sum.
uint64_t Mp4PcmDuration(const Mp4IndexChain& index, uint32_t frameBytes);
size_t WriteMp4PcmStts(Mp4Buffer& out, const Mp4IndexChain& index, uint32_t frameBytes);

// Each picture's composition offset: its presentation time minus its decoding time (n x delta),
// plus the shift that makes every offset non-negative. The track's presentation then starts at
// `shift` in media time, which an edit list skips.
struct Mp4CompositionOffsets {
  std::vector<uint32_t> offsets;
  uint32_t shift = 0;
  bool allZero = true;
  // Frames from the first picture's presentation to the end of the last one's: the pictures'
  // count, or more when their times skip frames.
  uint32_t presentedFrames = 0;
};
Mp4CompositionOffsets ComputeMp4CompositionOffsets(const Mp4IndexChain& index, uint32_t delta);
size_t WriteMp4Ctts(Mp4Buffer& out, const Mp4CompositionOffsets& offsets);

// One entry wherever the samples per chunk change; answers the bytes and sets the chunk count.
size_t WriteMp4Stsc(Mp4Buffer& out, const Mp4IndexChain& index, uint32_t& chunkCount);
// constantSize: every sample has this size (0: a table of sizes).
size_t WriteMp4Stsz(Mp4Buffer& out, const Mp4IndexChain& index, uint32_t constantSize);
size_t WriteMp4Stco(Mp4Buffer& out, const Mp4IndexChain& index, bool largeOffsets);
size_t WriteMp4Stss(Mp4Buffer& out, const Mp4IndexChain& index);

}  // namespace orx::mux
