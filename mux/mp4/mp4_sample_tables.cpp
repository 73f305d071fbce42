/*
 * Turns a track's index into the boxes that tell a player when each sample is decoded and shown,
 * where it lies and how long it is. The writers keep no state between calls: each walks the index
 * or the values passed in, appends one box and returns the bytes it added. Where runs are merged,
 * the entry count is unknown until the walk ends, so a zero is written first and patched before
 * the box is closed. Composition offsets are the one two-step case, computed first and then handed
 * to the ctts writer.
 */
#include "mux/mp4/mp4_sample_tables.h"

#include <algorithm>

#include "mux/parse/es_info.h"

namespace orx::mux {

size_t WriteMp4Stts(Mp4Buffer& out, uint32_t sampleCount, uint32_t delta) {
  const size_t box = out.OpenFullBox("stts", 0, 0);
  out.U32(1);
  out.U32(sampleCount);
  out.U32(delta);
  out.CloseBox(box);
  return out.Size() - box;
}

size_t WriteMp4SttsWithStretches(Mp4Buffer& out, uint32_t sampleCount, uint32_t delta,
                                 const std::vector<Mp4SampleStretch>& stretches) {
  if (stretches.empty()) return WriteMp4Stts(out, sampleCount, delta);
  const size_t box = out.OpenFullBox("stts", 0, 0);
  const size_t countAt = out.Size();
  out.U32(0);
  uint32_t entries = 0;
  uint32_t next = 0;  // the first sample not yet in an entry
  for (const Mp4SampleStretch& stretch : stretches) {
    // Skips a repeated or out-of-order stretch and one beyond the last sample, so the entries
    // still add up to sampleCount.
    if (stretch.sample < next || stretch.sample >= sampleCount) continue;
    if (stretch.sample > next) {
      out.U32(stretch.sample - next);
      out.U32(delta);
      ++entries;
    }
    // With 10 samples of 1024 and 500 extra at sample 4, the entries are 4 x 1024, 1 x 1524 and 5
    // x 1024.
    out.U32(1);
    out.U32(delta + stretch.extra);
    ++entries;
    next = stretch.sample + 1;
  }
  if (next < sampleCount) {
    out.U32(sampleCount - next);
    out.U32(delta);
    ++entries;
  }
  out.PatchU32(countAt, entries);
  out.CloseBox(box);
  return out.Size() - box;
}

uint64_t Mp4PcmDuration(const Mp4IndexChain& index, uint32_t frameBytes) {
  uint64_t duration = 0;
  // Divides sample by sample, as the stts writer does, so the sum matches that table even if a
  // size is no multiple of frameBytes, which must not be 0.
  for (uint32_t n = 0; n < index.Count(); ++n) duration += index.At(n).Size() / frameBytes;
  return duration;
}

size_t WriteMp4PcmStts(Mp4Buffer& out, const Mp4IndexChain& index, uint32_t frameBytes) {
  const size_t box = out.OpenFullBox("stts", 0, 0);
  const size_t countAt = out.Size();
  out.U32(0);
  uint32_t entries = 0;
  for (uint32_t n = 0; n < index.Count();) {
    // With 4-byte frames, sizes 1920, 1920 and 960 give two entries: 2 samples of 480 and 1 of
    // 240.
    const uint32_t delta = index.At(n).Size() / frameBytes;
    uint32_t end = n + 1;
    while (end < index.Count() && index.At(end).Size() / frameBytes == delta) ++end;
    out.U32(end - n);
    out.U32(delta);
    ++entries;
    n = end;
  }
  out.PatchU32(countAt, entries);
  out.CloseBox(box);
  return out.Size() - box;
}

Mp4CompositionOffsets ComputeMp4CompositionOffsets(const Mp4IndexChain& index, uint32_t delta) {
  Mp4CompositionOffsets result;
  const uint32_t count = index.Count();
  // In frames: presentation - decoding position, the smallest of which sets the shift.
  int64_t lowest = 0;
  // Starting from 0 keeps the shift from going negative. Pictures stored with presentation times
  // 0, 3, 1, 2 differ from their positions by 0, 2, -1, -1, so lowest is -1 and the shift is one
  // delta.
  for (uint32_t n = 0; n < count; ++n) lowest = std::min<int64_t>(lowest, index.At(n).presentation - int64_t{n});
  result.shift = static_cast<uint32_t>(-lowest * delta);
  result.offsets.reserve(count);
  int64_t latest = -1;
  for (uint32_t n = 0; n < count; ++n) latest = std::max<int64_t>(latest, index.At(n).presentation);
  // An empty index has latest at -1 and so gives 0 frames.
  result.presentedFrames = static_cast<uint32_t>(std::clamp<int64_t>(latest + 1, count, UINT32_MAX));
  for (uint32_t n = 0; n < count; ++n) {
    // Subtracting lowest makes each result at least 0: the same four pictures get 1, 3, 0, 0
    // frames.
    const int64_t frames = index.At(n).presentation - int64_t{n} - lowest;
    result.offsets.push_back(static_cast<uint32_t>(frames * delta));
    if (frames != 0) result.allZero = false;
  }
  return result;
}

size_t WriteMp4Ctts(Mp4Buffer& out, const Mp4CompositionOffsets& offsets) {
  if (offsets.allZero) return 0;
  const size_t box = out.OpenFullBox("ctts", 0, 0);
  out.U32(static_cast<uint32_t>(offsets.offsets.size()));
  for (uint32_t offset : offsets.offsets) {
    out.U32(1);
    out.U32(offset);
  }
  out.CloseBox(box);
  return out.Size() - box;
}

size_t WriteMp4Stsc(Mp4Buffer& out, const Mp4IndexChain& index, uint32_t& chunkCount) {
  const size_t box = out.OpenFullBox("stsc", 0, 0);
  const size_t countAt = out.Size();
  out.U32(0);
  uint32_t entries = 0;
  uint32_t lastPerChunk = 0;
  chunkCount = 0;
  const uint32_t count = index.Count();
  for (uint32_t n = 0; n < count;) {
    // The first sample opens a chunk whatever its flag says, as in the stco writer, so both boxes
    // agree on the number of chunks.
    uint32_t end = n + 1;
    while (end < count && !index.At(end).StartsChunk()) ++end;
    const uint32_t perChunk = end - n;
    ++chunkCount;
    // An entry holds until the next one, so chunks of 3, 3 and 2 samples need only (1, 3) and (3,
    // 2), while chunkCount still reaches 3.
    if (perChunk != lastPerChunk) {
      out.U32(chunkCount);
      out.U32(perChunk);
      out.U32(1);  // sample description
      ++entries;
      lastPerChunk = perChunk;
    }
    n = end;
  }
  out.PatchU32(countAt, entries);
  out.CloseBox(box);
  return out.Size() - box;
}

size_t WriteMp4Stsz(Mp4Buffer& out, const Mp4IndexChain& index, uint32_t constantSize) {
  const size_t box = out.OpenFullBox("stsz", 0, 0);
  out.U32(constantSize);
  out.U32(index.Count());
  if (constantSize == 0) {
    for (uint32_t n = 0; n < index.Count(); ++n) out.U32(index.At(n).Size());
  }
  out.CloseBox(box);
  return out.Size() - box;
}

size_t WriteMp4Stco(Mp4Buffer& out, const Mp4IndexChain& index, bool largeOffsets) {
  const size_t box = out.OpenFullBox(largeOffsets ? "co64" : "stco", 0, 0);
  const size_t countAt = out.Size();
  out.U32(0);
  uint32_t chunks = 0;
  for (uint32_t n = 0; n < index.Count(); ++n) {
    if (n != 0 && !index.At(n).StartsChunk()) continue;
    if (largeOffsets) {
      out.U64(index.At(n).offset);
    } else {
      // Keeps only the low 32 bits, so the caller must ask for large offsets before any chunk lies
      // beyond them.
      out.U32(static_cast<uint32_t>(index.At(n).offset));
    }
    ++chunks;
  }
  out.PatchU32(countAt, chunks);
  out.CloseBox(box);
  return out.Size() - box;
}

size_t WriteMp4Stss(Mp4Buffer& out, const Mp4IndexChain& index) {
  uint32_t sync = 0;
  for (uint32_t n = 0; n < index.Count(); ++n) sync += index.At(n).PictureType() == kPictureI ? 1 : 0;
  // Left out only when every sample is a sync sample, as readers take a missing table to say. A
  // track without any sync sample has the table with no entries: left out, every picture of it
  // read as one a player can start at.
  if (sync == index.Count()) return 0;
  const size_t box = out.OpenFullBox("stss", 0, 0);
  out.U32(sync);
  for (uint32_t n = 0; n < index.Count(); ++n) {
    // Sample numbers in this table count from 1.
    if (index.At(n).PictureType() == kPictureI) out.U32(n + 1);
  }
  out.CloseBox(box);
  return out.Size() - box;
}

}  // namespace orx::mux
