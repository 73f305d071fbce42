#pragma once
// A test encoder of the MPEG-4 style classes (Kalder, MPEG-4 with either quantisation) whose
// coding slots place scripted levels instead of transforming the source, and whose macroblock
// and block writers record what they were asked to write (types, patterns, quantisers, vectors,
// levels, DC differentials, coefficient codes and each macroblock's bits in the stream).
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/venc/mbenc/test_encoders.h"
#include "venc/mbenc/mb_encoder_mpeg4.h"

namespace orx::venc::test {

// One block as (scan position, level) pairs; position 0 of an intra block is its DC level.
using ScriptedBlock = std::vector<std::pair<int, int>>;
struct ScriptedMacroblock {
  std::array<ScriptedBlock, 6> blocks;
};
// Scripted levels by display number and macroblock index.
using ScriptedLevels = std::map<int, std::map<int, ScriptedMacroblock>>;

// What the coders were asked to write.
struct WriterLog {
  struct Coefficient {
    bool intra;
    int last, run, level;
  };
  struct Macroblock {
    int pictureType;
    uint32_t flags;
    int cbp;
    int quantiserChange;
    int display;
    int index;      // raster macroblock index
    int quantiser;  // in force for the macroblock
    uint64_t firstBit, endBit;  // the macroblock's bits in the stream (not-coded bits included)
    PackedMV forward, backward;
    std::array<std::array<int, 64>, 6> levels;  // by scan position, as coded (before AC prediction)
  };
  std::vector<Coefficient> coefficients;
  std::vector<std::pair<int, int>> dc;  // (component 0 luma / 1 chroma, differential)
  std::vector<Macroblock> macroblocks;
};

// The coding slots place the scripted levels (an intra block without a scripted DC gets the
// mid-grey DC 128); the macroblock and block writers record their calls, then write as usual.
template <class Base>
class ScriptedMpeg4Encoder : public InjectableEncoder<Base> {
 public:
  // Without a script the encoder's own coding slots run and only the writers are recorded.
  ScriptedMpeg4Encoder(const ScriptedLevels* script, WriterLog* log) : script_(script), log_(log) {}
  int CodeIntraMB(MBInfo* mb) override { return script_ ? Place(mb, true) : Base::CodeIntraMB(mb); }
  int CodeInterMB(MBInfo* mb) override { return script_ ? Place(mb, false) : Base::CodeInterMB(mb); }

  void WriteMacroblock(MBInfo* mb, int cbp, int mbX) override {
    WriterLog::Macroblock m{};
    m.quantiserChange = this->state_.mbQuant - this->state_.lastQuant;
    m.quantiser = this->state_.mbQuant;
    m.firstBit = this->GetBitPosition();
    for (int b = 0; b < 6; ++b) {
      for (int p = 0; p < 64; ++p) m.levels[static_cast<size_t>(b)][static_cast<size_t>(p)] = this->coefficients_[64 * b + this->scan_[p]];
    }
    Base::WriteMacroblock(mb, cbp, mbX);
    m.endBit = this->GetBitPosition();
    const CPicture& picture = *this->state_.picture;
    m.pictureType = picture.pictureType;
    m.flags = mb->flags;
    m.cbp = cbp;
    m.display = picture.displayNumber;
    m.index = this->state_.mbY * this->settings_->mbCols + mbX;
    m.forward = mb->mv[0].forward;
    m.backward = mb->mv[0].backward;
    log_->macroblocks.push_back(m);
  }
  void WriteIntraBlockMpeg4(const int16_t* block, const uint8_t* scan, int last, int dcDifferential,
                            int component) override {
    log_->dc.push_back({component == 0 ? 0 : 1, dcDifferential});
    Record(true, block, scan, 1, last);
    Base::WriteIntraBlockMpeg4(block, scan, last, dcDifferential, component);
  }
  void WriteInterBlockMpeg4(const int16_t* block, const uint8_t* scan, int last) override {
    Record(false, block, scan, 0, last);
    Base::WriteInterBlockMpeg4(block, scan, last);
  }

 private:
  void Record(bool intra, const int16_t* block, const uint8_t* scan, int first, int last) {
    int run = 0;
    for (int p = first; p <= last; ++p) {
      if (block[scan[p]] == 0) {
        ++run;
        continue;
      }
      log_->coefficients.push_back({intra, p == last ? 1 : 0, run, block[scan[p]]});
      run = 0;
    }
  }
  int Place(MBInfo*, bool intra) {
    std::fill(this->coefficients_, this->coefficients_ + 6 * 64, int16_t{0});
    const CPicture& picture = *this->state_.picture;
    const int index = this->state_.mbY * this->settings_->mbCols + this->state_.mbX;
    const ScriptedMacroblock* script = nullptr;
    const auto pictureScript = script_->find(picture.displayNumber);
    if (pictureScript != script_->end()) {
      const auto found = pictureScript->second.find(index);
      if (found != pictureScript->second.end()) script = &found->second;
    }
    int cbp = 0;
    for (int b = 0; b < 6; ++b) {
      int16_t* block = this->coefficients_ + 64 * b;
      if (intra) block[0] = 128;
      if (script == nullptr) continue;
      for (const auto& [position, level] : script->blocks[static_cast<size_t>(b)]) {
        block[this->scan_[position]] = static_cast<int16_t>(level);
        if (position > 0 || !intra) cbp |= 0x20 >> b;  // an intra pattern bit means AC levels
      }
    }
    return cbp;
  }
  const ScriptedLevels* script_;
  WriterLog* log_;
};

// The bits [from, to) of a byte stream as a string of 0 and 1.
inline std::string StreamBits(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
  std::string s;
  for (uint64_t i = from; i < to && i / 8 < bytes.size(); ++i) s.push_back(((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0');
  return s;
}

}  // namespace orx::venc::test
