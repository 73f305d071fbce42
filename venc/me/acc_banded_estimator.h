#pragma once
// CAccBandedEstimator<Base>: what an estimator that posts its search to the encode
// accelerator's workers holds over its base estimator: the accelerator, the band count, the
// per-row choice and one exchange record a macroblock, allocated with the base's Init and
// freed with its Close. The MPEG-2 and MPEG-4 style forms derive from it and keep their own
// picture passes.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "venc/common/encode_accelerator.h"
#include "venc/me/acc_records.h"
#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc {

template <class Base>
class CAccBandedEstimator : public Base {
 public:
  static constexpr int kMaxBands = Base::kMaxAccBands;

  CAccBandedEstimator(IEncodeAccelerator* accelerator, int estimationWorkers, bool perRow)
      : accelerator_(accelerator),
        bandCount_(std::clamp(estimationWorkers, 1, kMaxBands)),
        perRow_(perRow) {}
  CAccBandedEstimator(dsp::CMotionEstimationCore* meCore, IEncodeAccelerator* accelerator,
                      int estimationWorkers, bool perRow)
      : Base(meCore),
        accelerator_(accelerator),
        bandCount_(std::clamp(estimationWorkers, 1, kMaxBands)),
        perRow_(perRow) {}

  bool Init(const EncoderSettings* settings, CMBEncoder* encoder) override {
    exchange_.reset();
    if (!Base::Init(settings, encoder)) return false;
    const size_t count = static_cast<size_t>(settings->mbCols) * settings->mbRows;
    exchange_.reset(new (std::nothrow) MbExchangeEntry[count]());
    return exchange_ != nullptr;
  }

  void Close() override {
    Base::Close();
    exchange_.reset();
  }

 protected:
  IEncodeAccelerator* accelerator_;
  int bandCount_;
  bool perRow_;
  std::unique_ptr<MbExchangeEntry[]> exchange_;
};

}  // namespace orx::venc
