/*
 * Parses a stream in two passes: one collects the offsets of the start-code prefixes, the other
 * gives the bytes after each code to a new bit reader and branches on the code. A VOP header can't
 * be parsed alone, because the latest layer sets the width of its time increment and whether
 * interlace bits follow. Two time bases in seconds live across units and turn each VOP's modulo
 * count and increment into ticks. The first unit that sets an error ends the walk, and what was
 * read until then stays in the result.
 */
#include "tests/venc/mbenc/m4v_reader.h"

namespace orx::venc::test {
namespace {

// Reads most significant bit first from memory it does not own. Past the end it yields zeros and
// latches the overrun flag, so a caller can parse a whole header and check once.
class M4vBits {
 public:
  M4vBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t byte = position_ >> 3;
      const int bit = byte < size_ ? (data_[byte] >> (7 - (position_ & 7))) & 1 : 0;
      if (byte >= size_) overrun_ = true;
      v = (v << 1) | static_cast<uint32_t>(bit);
      ++position_;
    }
    return v;
  }
  bool Marker() { return Get(1) == 1; }
  bool Overrun() const { return overrun_; }
  // next_start_code(): a 0 bit, then 1 bits up to the byte boundary (a whole 0x7F when the
  // header ended on one), where the unit ends.
  bool EndsWithStartCodeStuffing() {
    if (Get(1) != 0) return false;
    while (position_ % 8 != 0) {
      if (Get(1) != 1) return false;
    }
    // The unit must end exactly here: even an extra zero byte before the next prefix belongs to
    // this unit and fails the check.
    return !overrun_ && position_ == 8 * size_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool overrun_ = false;
};

// Bits needed for the values 0 to resolution - 1, at least one: 25 gives 5, since 16 < 25 <= 32,
// and 1 still gives 1.
int BitsFor(int resolution) {
  int n = 1;
  while ((1 << n) < resolution) ++n;
  return n;
}

// On failure the reason goes into error and the fields read so far stay in l. ReadM4v ignores the
// result and relies on error alone.
bool ReadLayer(M4vBits& b, M4vLayer& l, std::string& error) {
  b.Get(1);  // random_accessible_vol
  l.objectType = static_cast<int>(b.Get(8));
  if (b.Get(1)) b.Get(7);  // verid, priority
  // 15 is the extended aspect ratio, followed by a width byte and a height byte.
  if (b.Get(4) == 15) b.Get(16);
  l.controlParameters = b.Get(1) != 0;
  if (l.controlParameters) {
    b.Get(2);  // chroma_format
    l.lowDelay = static_cast<int>(b.Get(1));
    l.vbvParameters = b.Get(1) != 0;
    if (l.vbvParameters) {
      const int64_t rateHigh = b.Get(15);
      b.Marker();
      // Marker bits split the long values, so the halves are joined here: high 1 and low 2 give
      // 32770.
      l.bitRate = rateHigh << 15 | b.Get(15);
      b.Marker();
      const int64_t bufferHigh = b.Get(15);
      b.Marker();
      l.vbvBufferSize = bufferHigh << 3 | b.Get(3);
      const int64_t occupancyHigh = b.Get(11);
      b.Marker();
      l.vbvOccupancy = occupancyHigh << 15 | b.Get(15);
      b.Marker();
    }
  }
  if (b.Get(2) != 0) return error = "non-rectangular layer", false;
  if (!b.Marker()) return error = "marker before the time resolution", false;
  l.timeResolution = static_cast<int>(b.Get(16));
  if (!b.Marker()) return error = "marker after the time resolution", false;
  if (b.Get(1)) l.fixedIncrement = static_cast<int>(b.Get(BitsFor(l.timeResolution)));
  if (!b.Marker()) return error = "marker before the width", false;
  l.width = static_cast<int>(b.Get(13));
  if (!b.Marker()) return error = "marker before the height", false;
  l.height = static_cast<int>(b.Get(13));
  if (!b.Marker()) return error = "marker after the height", false;
  l.interlaced = b.Get(1) != 0;
  b.Get(1);                                    // obmc_disable
  if (b.Get(1)) return error = "sprites", false;
  if (b.Get(1)) return error = "not 8 bit", false;
  l.mpegQuant = b.Get(1) != 0;
  if (l.mpegQuant) {
    for (bool* load : {&l.loadIntraMatrix, &l.loadNonIntraMatrix}) {
      *load = b.Get(1) != 0;
      if (!*load) continue;
      // The loop condition does the reading: a matrix ends after 64 values or at an earlier zero
      // byte, which is consumed too.
      for (int i = 0; i < 64 && b.Get(8) != 0; ++i) {
      }
    }
  }
  // This is a disable flag, so 1 means that no estimation header follows.
  if (b.Get(1) != 1) return error = "complexity estimation", false;
  b.Get(1);  // resync_marker_disable
  if (b.Get(1)) return error = "data partitioning", false;
  if (b.Get(1)) return error = "scalability", false;
  // Tested before the stuffing, so that a truncated header gets its own message.
  if (b.Overrun()) return error = "layer header cut short", false;
  return b.EndsWithStartCodeStuffing() || (error = "layer header without its start-code stuffing", false);
}

}  // namespace

M4vStream ReadM4v(const std::vector<uint8_t>& bytes) {
  M4vStream s;
  std::vector<size_t> starts;
  // The bound guarantees a code byte after each prefix found.
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) starts.push_back(i);
  }
  // The decoder's time bases: the second of the latest I/P-VOP and the one before it.
  int64_t timeBase = 0, lastTimeBase = 0;
  for (size_t k = 0; k < starts.size() && s.error.empty(); ++k) {
    const size_t at = starts[k] + 4;
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
    const uint32_t code = 0x100u | bytes[starts[k] + 3];
    s.startCodes.push_back(code);
    M4vBits b(bytes.data() + at, end - at);
    if (code == 0x1B0) {
      s.profileLevel = static_cast<int>(b.Get(8));
    } else if (code == 0x1B5) {
      if (b.Get(1)) b.Get(7);  // visual_object_verid, priority
      if (b.Get(4) == 1) {     // video
        s.videoSignalType = static_cast<int>(b.Get(1));
        if (s.videoSignalType) {
          b.Get(3);
          s.videoRange = static_cast<int>(b.Get(1));
          if (b.Get(1)) b.Get(24);  // colour description
        }
      }
      if (!b.EndsWithStartCodeStuffing()) s.error = "visual object header without its start-code stuffing";
    } else if (code >= 0x120 && code <= 0x12F) {
      s.layers.emplace_back();
      ReadLayer(b, s.layers.back(), s.error);
    } else if (code == 0x1B3) {
      const int64_t hours = b.Get(5), minutes = b.Get(6);
      b.Marker();
      const int64_t seconds = b.Get(6);
      timeBase = seconds + 60 * (minutes + 60 * hours);
      b.Get(2);  // closed_gov, broken_link
      if (!b.EndsWithStartCodeStuffing()) s.error = "group of VOPs header without its start-code stuffing";
    } else if (code == 0x1B6) {
      if (s.layers.empty()) {
        s.error = "VOP before a layer";
        break;
      }
      const M4vLayer& l = s.layers.back();
      M4vVop v;
      v.type = "IPBS"[b.Get(2)];
      while (b.Get(1) == 1 && !b.Overrun()) ++v.moduloTimeBase;
      if (!b.Marker()) s.error = "marker before vop_time_increment";
      v.timeIncrement = static_cast<int>(b.Get(BitsFor(l.timeResolution)));
      if (!b.Marker()) s.error = "marker after vop_time_increment";
      if (b.Get(1) == 0) s.error = "a VOP not coded";
      if (v.type == 'P') v.rounding = static_cast<int>(b.Get(1));
      b.Get(3);  // intra_dc_vlc_thr
      if (l.interlaced) b.Get(2);
      v.quantiser = static_cast<int>(b.Get(5));
      if (v.type != 'I') v.fcodeForward = static_cast<int>(b.Get(3));
      if (v.type == 'B') v.fcodeBackward = static_cast<int>(b.Get(3));
      if (v.type == 'B') {
        v.time = (lastTimeBase + v.moduloTimeBase) * l.timeResolution + v.timeIncrement;
      } else {
        // Save the old base before advancing, since B-VOPs that follow in the stream but display
        // earlier count from it. At resolution 25 with both bases 0, a P-VOP with modulo 1 and
        // increment 2 gets tick 27, and a B-VOP after it with modulo 0 and increment 24 gets tick
        // 24.
        lastTimeBase = timeBase;
        timeBase += v.moduloTimeBase;
        v.time = timeBase * l.timeResolution + v.timeIncrement;
      }
      if (b.Overrun()) s.error = "VOP header cut short";
      s.vops.push_back(v);
    }
  }
  return s;
}

}  // namespace orx::venc::test
