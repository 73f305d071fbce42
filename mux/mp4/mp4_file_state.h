#pragma once
// What the MP4 and QuickTime writer keeps while a file is written: the two tracks' indexes and
// counts, the access unit being gathered, the H.264 parameter sets and the audio sample sizes.
// Every allocation is owned here, so a stream abandoned before its movie box frees it all too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mux/mp4/h264_nal_units.h"
#include "mux/mp4/mp4_index.h"
#include "mux/mp4/mp4_sample_tables.h"

namespace orx::mux {

struct Mp4TrackState {
  Mp4IndexChain index;
  uint32_t samples = 0;
  uint64_t end = 0;  // file offset just after the track's last sample
};

struct Mp4FileState {
  static constexpr size_t kNoOpenNal = static_cast<size_t>(-1);

  Mp4TrackState video;
  Mp4TrackState audio;
  uint32_t headerLength = 0;  // bytes before the first media byte
  uint32_t creationTime = 0;  // seconds since 1904-01-01 UTC

  // The access unit being gathered: NAL units with 4-byte lengths for H.264, else the bytes.
  std::vector<uint8_t> accessUnit;
  uint32_t pictureType = 0;   // 0 until a sample of the unit tells it
  bool unitHasIdrSlice = false;  // H.264: the unit holds an IDR slice, a point a player may start from
  // Past the size limit, the raw bytes of the unit being gathered, which begins the next file
  // when it may (the decision waits for the unit's end), with its first sample's flags and time.
  bool cutCandidateOpen = false;
  std::vector<uint8_t> cutCandidate;
  uint32_t cutCandidateFlags = 0;
  double cutCandidateTime = 0;
  bool unitTimed = false;
  double unitTime = 0;        // seconds, the unit's first time stamp
  size_t openNalAt = kNoOpenNal;  // the length field of the NAL still open in accessUnit
  bool droppingNal = false;   // the open NAL is left out of the sample (it continues into the next)
  AnnexBSplit nalSplit;       // the NAL units of the sample being appended, kept from sample to sample
  bool firstTimeKnown = false;
  double firstTime = 0;       // the first unit's time: presentation times count from it, and the
                              // video track presents from it
  double firstAudioTime = 0;  // the time of the first audio sample

  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;

  bool videoTimeValid = false;
  double videoTime = 0;
  uint32_t smallestAudio = 0xFFFFFFFFu;
  uint32_t largestAudio = 0;
  uint32_t audioSinceVideo = 0;
  uint64_t pcmFrames = 0;  // PCM sample frames in the audio track so far
  // Coded audio: its samples' span so far at the sample rate, holes included, and each hole, as
  // time added to the frame before it.
  uint64_t codedAudioTicks = 0;
  std::vector<Mp4SampleStretch> audioHoles;
};

}  // namespace orx::mux
