#pragma once
// A test encoder of the VC-1 class whose coding slots place scripted levels and DC values
// instead of transforming the source (or, without a script for the picture, code as usual), and
// whose macroblock writer records what it writes: the mode, pattern and quantiser, the DC
// differentials and predictors, the vector differential, the hybrid choice, the I-picture
// pattern as written and the macroblock's bits in the stream; with the parameters it chose for
// every picture.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/venc/mbenc/test_encoders.h"
#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc::test {

// One block as (scan position, level) pairs in the picture's default scan.
using Vc1ScriptBlock = std::vector<std::pair<int, int>>;

struct Vc1ScriptMacroblock {
  bool intra = false;
  std::array<Vc1ScriptBlock, 6> blocks;
  std::array<int, 6> dc = {};  // intra DC levels (with hasDc)
  bool hasDc = false;
  PackedMV forward{};  // the vectors of an inter macroblock
  PackedMV backward{};
  uint32_t directions = MBINFO_FORWARD;  // of an inter macroblock
  bool altQuantiser = false;  // coded at the picture's alternative quantiser
};

struct Vc1ScriptPicture {
  int quantiser = 4;
  int spread = 0;  // what the rate controller reports; the alternative quantiser follows it
  // Statistics the picture parameters read (S, C, NI).
  int64_t totalCost = 0;
  int64_t intraCost = 0;
  int intraMbs = 0;
  // By raster index; empty: the planner's decisions stand and the encoder codes the source.
  std::vector<Vc1ScriptMacroblock> mbs;
};

using Vc1Script = std::map<int, Vc1ScriptPicture>;  // by display number

struct Vc1WriterLog {
  struct Macroblock {
    int display;
    int pictureType;
    int mbX, mbY;
    uint32_t flags;  // after writing
    int cbp;
    int quantiser;
    int dcDifferential[6];
    int dcPredictor[6];
    int writtenIntraCbp;  // I pictures: the pattern as written (predicted)
    int hybrid;           // P pictures: 0, 2 (left) or 3 (above)
    PackedMV forwardDifferential;  // P pictures: vector minus predictor
    bool skipped;
    uint64_t firstBit, endBit;  // the macroblock's bits in the stream
  };
  struct Picture {
    int pquant, altPquant, dquantFrame;
    int lumaSet, otherSet, cbpTab, mvTab, dcTab;
    int overlapOn, intraOffset, escLevelSize;
    bool escapeSizesWritten;
  };
  std::vector<Macroblock> macroblocks;
  std::map<int, Picture> pictures;  // by display number

  const Macroblock* At(int display, int mbX, int mbY) const {
    for (const Macroblock& m : macroblocks) {
      if (m.display == display && m.mbX == mbX && m.mbY == mbY) return &m;
    }
    return nullptr;
  }
};

class ScriptedVc1Encoder : public InjectableEncoder<CMBEncoder_WMV9> {
 public:
  ScriptedVc1Encoder(const Vc1Script* script, Vc1WriterLog* log) : script_(script), log_(log) {}

  int CodeIntraMB(MBInfo* mb) override {
    const Vc1ScriptMacroblock* m = Current();
    if (m == nullptr) return CMBEncoder_WMV9::CodeIntraMB(mb);
    std::fill(coefficients_, coefficients_ + 6 * 64, int16_t{0});
    // A flat picture's DC: what an unavailable neighbour predicts.
    const int neutral = (128 - intraOffset_) * 8 / DcStep(state_.mbQuant);
    int cbp = 0;
    for (int b = 0; b < 6; ++b) {
      int16_t* block = coefficients_ + 64 * b;
      block[0] = static_cast<int16_t>(m->hasDc ? m->dc[static_cast<size_t>(b)] : neutral);
      for (const auto& [position, level] : m->blocks[static_cast<size_t>(b)]) {
        block[scan_[position]] = static_cast<int16_t>(level);
        cbp |= 0x20 >> b;
      }
    }
    return cbp;
  }

  int CodeInterMB(MBInfo* mb) override {
    const Vc1ScriptMacroblock* m = Current();
    if (m == nullptr) return CMBEncoder_WMV9::CodeInterMB(mb);
    std::fill(coefficients_, coefficients_ + 6 * 64, int16_t{0});
    int cbp = 0;
    for (int b = 0; b < 6; ++b) {
      for (const auto& [position, level] : m->blocks[static_cast<size_t>(b)]) {
        coefficients_[64 * b + scan_[position]] = static_cast<int16_t>(level);
        cbp |= 0x20 >> b;
      }
    }
    return cbp;
  }

  void WriteMacroblock(MBInfo* mb, int cbp, int mbX) override {
    Vc1WriterLog::Macroblock r{};
    r.display = state_.picture->displayNumber;
    r.pictureType = pictureType_;
    r.mbX = mbX;
    r.mbY = state_.mbY;
    r.cbp = cbp;
    r.quantiser = state_.mbQuant;
    const bool intra = (mb->flags & MBINFO_INTRA) != 0;
    for (int b = 0; b < 6 && intra; ++b) {
      r.dcDifferential[b] = coefficients_[64 * b] - dcPredictor_[b];
      r.dcPredictor[b] = dcPredictor_[b];
    }
    if (pictureType_ == PICTURE_I) r.writtenIntraCbp = PredictIntraCbp(cbp, mbX);
    if (pictureType_ == PICTURE_P && !intra) {
      PackedMV predictor;
      r.hybrid = PredictMvProgressive(mb, mbX, &predictor);
      const PackedMV v = (mb->flags & MBINFO_FORWARD) ? mb->mv[0].forward : PackedMV{};
      r.forwardDifferential = {static_cast<int16_t>(v.x - predictor.x), static_cast<int16_t>(v.y - predictor.y)};
      r.skipped = cbp == 0 && v == predictor;
    }
    r.firstBit = GetBitPosition();
    CMBEncoder_WMV9::WriteMacroblock(mb, cbp, mbX);
    r.endBit = GetBitPosition();
    r.flags = mb->flags;
    log_->macroblocks.push_back(r);
  }

  // Called after each picture (the harness's afterPicture).
  void RecordPicture(int display) {
    log_->pictures[display] = {pquant_,    altPquant_,  dquantFrame_, lumaAcSet_,   otherAcSet_,
                               cbpTab_,    mvTab_,      transDcTab_,  overlapOn_,   intraOffset_,
                               escLevelSize_, escSizesSent_ != 0};
  }

 private:
  const Vc1ScriptMacroblock* Current() const {
    if (script_ == nullptr) return nullptr;
    const auto picture = script_->find(state_.picture->displayNumber);
    if (picture == script_->end() || picture->second.mbs.empty()) return nullptr;
    return &picture->second.mbs[static_cast<size_t>(state_.mbY * mbw_ + state_.mbX)];
  }
  const Vc1Script* script_;
  Vc1WriterLog* log_;
};

// Sets up an encode of `setup` with the scripted encoder: the rate controller answers each
// scripted picture's quantiser and spread (its alternative quantiser for the macroblocks that ask
// for it), the planner's decisions give way to the scripted macroblocks, the pictures carry the
// scripted statistics, and every picture's parameters are recorded.
inline void UseVc1Script(EncodeSetup& setup, const Vc1Script* script, Vc1WriterLog* log, int mbCols) {
  const auto chainedRate = setup.adjustRateControl;
  setup.adjustRateControl = [script, chainedRate, mbCols](TestRateControl& rc) {
    if (chainedRate) chainedRate(rc);
    const int fallback = rc.quantiser;
    const auto pictureOf = [script](int display) -> const Vc1ScriptPicture* {
      const auto found = script->find(display);
      return found == script->end() ? nullptr : &found->second;
    };
    rc.activityQuantiser = [pictureOf, fallback](const CPicture& p) {
      const Vc1ScriptPicture* s = pictureOf(p.displayNumber);
      return s != nullptr ? s->quantiser : fallback;
    };
    rc.activitySpread = [pictureOf](const CPicture& p) {
      const Vc1ScriptPicture* s = pictureOf(p.displayNumber);
      return s != nullptr ? s->spread : 0;
    };
    rc.macroblockQuantiser = [pictureOf, fallback, mbCols](const TestRateControl::Position& at) {
      const Vc1ScriptPicture* s = pictureOf(at.display);
      if (s == nullptr) return fallback;
      const size_t index = static_cast<size_t>(at.row * mbCols + at.column);
      if (index < s->mbs.size() && s->mbs[index].altQuantiser) {
        return std::min(s->quantiser + std::clamp(s->spread >> 1, 1, 7), 31);
      }
      return s->quantiser;
    };
  };
  setup.makeEncoder = [script, log]() -> std::unique_ptr<CMBEncoder> {
    return std::make_unique<ScriptedVc1Encoder>(script, log);
  };
  const auto chainedAfter = setup.afterPicture;
  setup.afterPicture = [chainedAfter](PlannedPicture& p, CMBEncoder& e) {
    static_cast<ScriptedVc1Encoder&>(e).RecordPicture(p.display);
    if (chainedAfter) chainedAfter(p, e);
  };
  const auto chainedScript = setup.script;
  setup.script = [script, chainedScript](TestPlanner& planner) {
    if (chainedScript) chainedScript(planner);
    for (PlannedPicture* pp : planner.CodingOrder()) {
      const auto found = script->find(pp->display);
      if (found == script->end()) continue;
      const Vc1ScriptPicture& s = found->second;
      CPicture& pic = pp->picture;
      if (!s.mbs.empty()) {
        for (size_t i = 0; i < pp->mbs.size(); ++i) {
          MBInfo& mb = pp->mbs[i];
          const Vc1ScriptMacroblock& m = s.mbs[i];
          mb.flags = 0;
          mb.mv[0] = MBVectorPair{};
          if (pic.pictureType == PICTURE_I || m.intra) {
            mb.flags = MBINFO_INTRA;
            continue;
          }
          mb.flags = pic.pictureType == PICTURE_P ? MBINFO_FORWARD : m.directions;
          if (mb.flags & MBINFO_FORWARD) mb.mv[0].forward = m.forward;
          if (mb.flags & MBINFO_BACKWARD) mb.mv[0].backward = m.backward;
        }
        planner.UpdateFCodes(*pp);
      }
      pic.interCostSum = static_cast<int32_t>(s.totalCost);
      pic.intraActivitySum = static_cast<int32_t>(s.intraCost);
      pic.intraMbCount = s.intraMbs;
    }
  };
}

}  // namespace orx::venc::test
