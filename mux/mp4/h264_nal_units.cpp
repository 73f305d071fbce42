/*
 * Finds NAL units by scanning for three-byte start codes, and reports them as offsets into the
 * caller's data without copying. The slice tests split the sample afresh and look at the NAL
 * types; the parameter-set reader uses the same split for Annex B and walks the length-prefixed
 * lists itself for avcC.
 */
#include "mux/mp4/h264_nal_units.h"

namespace orx::mux {
namespace {

bool StartCodeAt(const uint8_t* data, size_t length, size_t at) {
  return at + 3 <= length && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
}

}  // namespace

AnnexBSplit SplitAnnexB(const uint8_t* data, size_t length) {
  AnnexBSplit split;
  SplitAnnexB(data, length, split);
  return split;
}

void SplitAnnexB(const uint8_t* data, size_t length, AnnexBSplit& split) {
  split.leading = 0;
  split.nals.clear();
  bool open = false;
  size_t nalStart = 0;
  // Zero bytes before a start code (the four-byte form, trailing zeros) belong to no NAL.
  const auto close = [&](size_t end) {
    while (end > nalStart && data[end - 1] == 0) --end;
    if (open) {
      if (end > nalStart) split.nals.push_back(NalSpan{nalStart, end - nalStart});
    } else {
      split.leading = end;
    }
  };
  size_t at = 0;
  while (at + 3 <= length) {
    // A byte above 1 in third place belongs to no start code beginning at any of these three
    // positions, so all three are skipped. A 0 or 1 there may be part of one, so the scan then
    // moves by one.
    if (data[at + 2] > 1) {
      at += 3;
      continue;
    }
    if (!StartCodeAt(data, length, at)) {
      ++at;
      continue;
    }
    // For 00 00 00 01 67 42 00 00 01 68 the codes are found at 1 and 6, leading is 0, and the NALs
    // are {4, 2} and {9, 1}.
    close(at);
    open = true;
    nalStart = at + 3;
    at = nalStart;
  }
  if (open) {
    if (length > nalStart) split.nals.push_back(NalSpan{nalStart, length - nalStart});
  } else {
    split.leading = length;
  }
}

bool HoldsIdrSlice(const uint8_t* data, size_t length) {
  const AnnexBSplit split = SplitAnnexB(data, length);
  for (const NalSpan& nal : split.nals) {
    if (nal.Type(data) == kNalSliceIdr) return true;
  }
  return false;
}

bool HoldsSlice(const uint8_t* data, size_t length) {
  const AnnexBSplit split = SplitAnnexB(data, length);
  for (const NalSpan& nal : split.nals) {
    if (nal.Type(data) == kNalSliceIdr || nal.Type(data) == kNalSliceNonIdr) return true;
  }
  return false;
}

// A vector that already holds a set is left as it is, so both must come in empty to read a new
// record. When a set runs past the end of an avcC record the answer is false, though earlier sets
// may have been stored.
bool ReadParameterSets(const uint8_t* record, size_t length, std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) {
  if (record == nullptr || length < 4) return false;
  const bool annexB = StartCodeAt(record, length, 0) || (record[0] == 0 && StartCodeAt(record, length, 1));
  if (annexB) {
    const AnnexBSplit split = SplitAnnexB(record, length);
    for (const NalSpan& nal : split.nals) {
      std::vector<uint8_t>* target = nal.Type(record) == kNalSps ? &sps : nal.Type(record) == kNalPps ? &pps : nullptr;
      if (target != nullptr && target->empty()) target->assign(record + nal.start, record + nal.start + nal.size);
    }
    return !sps.empty() || !pps.empty();
  }
  // avcC: version 1, profile, compatibility, level, length size, then the SPS and PPS lists.
  if (record[0] != 1 || length < 7) return false;
  size_t at = 5;
  for (int list = 0; list < 2 && at < length; ++list) {
    const size_t count = list == 0 ? (record[at] & 0x1F) : record[at];
    ++at;
    for (size_t i = 0; i < count; ++i) {
      if (at + 2 > length) return false;
      const size_t size = static_cast<size_t>(record[at]) << 8 | record[at + 1];
      at += 2;
      if (at + size > length) return false;
      std::vector<uint8_t>& target = list == 0 ? sps : pps;
      if (target.empty()) target.assign(record + at, record + at + size);
      at += size;
    }
  }
  return !sps.empty();
}

}  // namespace orx::mux
