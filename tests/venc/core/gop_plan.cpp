/*
 * Derives encoder settings from a parameter block and formats, and plans a sequence's picture
 * types without coding any picture. ComponentSettings passes its derived settings through a
 * short-lived encoder and returns what that encoder then holds; WidestSearch can raise the search
 * limits of such settings. PlanCodingOrder feeds blank pictures in display order to the motion
 * estimator and records them in coding order, which TypesOf flattens to a string.
 */
#include "tests/venc/core/gop_plan.h"

#include <cmath>

#include "venc/core/derive_settings.h"
#include "venc/common/frame_store.h"
#include "venc/dsp/cpu_features.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/sequence_checks.h"
#include "venc/core/video_encoder.h"
#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc::test {

EncoderSettings ComponentSettings(const VideoEncoderParams& params, const VideoMediaType& input,
                                  const VideoMediaType& output) {
  EncoderSettings s{};
  RequestOptions options{};
  VideoMediaType out = output;
  DeriveEncoderSettings(params, input, out, s, options);
  // The component's geometry and frame-rate index from the formats.
  s.width = static_cast<int32_t>(out.secondWidth);
  s.height = static_cast<int32_t>(out.secondHeight);
  const uint32_t rate = out.FrameRate != 0 ? out.FrameRate : input.FrameRate;
  // Index 11 stands when no entry reaches the rate. Rates compare in thousandths with one to
  // spare: an entry of 25.0 gives 25001, so it accepts 25000 and 25001 but not 25002.
  s.frameRateIndex = 11;
  for (int i = 0; i < 12; ++i) {
    if (std::llround(kFrameRateTable[i].rate * 1000.0) + 1 >= static_cast<long long>(rate)) {
      s.frameRateIndex = i;
      break;
    }
  }
  if (params.progressive == 0 && (s.streamType == 3 || s.streamType == 5) && (s.frameRateIndex == 6 || s.frameRateIndex == 7)) {
    s.progressiveSequence = 0;
  }
  IMPEGVideoEncoder* encoder = nullptr;
  if (!NewMPEGVideoEncoder(&encoder, 0)) return s;
  auto* video = static_cast<CVideoEncoder*>(encoder);
  video->Configure(&s);
  video->Open();
  // The settings are copied out before Release, after which the encoder must not be touched.
  EncoderSettings checked = video->Settings();
  video->Close();
  video->Release();
  checked.bitStream = nullptr;
  return checked;
}

EncoderSettings WidestSearch(EncoderSettings settings) {
  // Ranges asked far beyond every limit come back clamped to the limits of the checks.
  EncoderSettings checked = settings;
  checked.searchRangeX = checked.searchRangeY = 1 << 20;
  if (!CheckSequenceParams(checked, true, dsp::GetCpuFeatures())) return settings;
  // Only the two ranges are taken from the checked copy, so nothing else the check may change
  // reaches the result.
  settings.searchRangeX = checked.searchRangeX;
  settings.searchRangeY = checked.searchRangeY;
  for (SearchParams& p : settings.searchParams) {
    p.windowHalfWidth = settings.searchRangeX;
    p.windowHalfHeight = settings.searchRangeY;
  }
  return settings;
}

std::vector<PlannedPicture> PlanCodingOrder(const EncoderSettings& settings, int frames) {
  std::vector<PlannedPicture> plan;
  CFrameStore store(0, 0);
  // Queued B pictures keep their store entries until an anchor follows, so the store grows with
  // the anchor distance: 3 gives 6 pictures, 1 gives 4.
  if (!store.Init(&settings, std::max(settings.anchorDistance + 3, 4), nullptr)) return plan;
  CMPEG2MotionEstimator estimator;
  if (!estimator.Init(&settings, nullptr)) return plan;
  std::vector<CPicture*> queued;
  auto emit = [&](CPicture* p) {
    plan.push_back({p->pictureType == PICTURE_I ? 'I' : p->pictureType == PICTURE_P ? 'P' : 'B', p->displayNumber});
  };
  for (int d = 0; d < frames; ++d) {
    CPicture* picture = nullptr;
    if (!store.GetPicture(&picture)) return plan;
    picture->displayNumber = d;
    picture->progressiveFrame = settings.progressiveSequence;
    estimator.DecidePictureType(picture, false);
    // B pictures wait for the next anchor: display order I0 B1 B2 P3 is emitted as I0 P3 B1 B2.
    if (picture->pictureType == PICTURE_B) {
      queued.push_back(picture);
      continue;
    }
    emit(picture);
    picture->Release();
    for (CPicture* b : queued) {
      emit(b);
      b->Release();
    }
    queued.clear();
  }
  if (!queued.empty()) {
    // With B4 and B5 left over, 5 is replanned as the anchor and emitted before 4. It leaves the
    // queue first, so the loop below neither emits nor releases it again.
    CPicture* last = queued.back();
    queued.pop_back();
    estimator.ReplanAsAnchor(last, queued.data(), static_cast<int>(queued.size()));
    emit(last);
    last->Release();
    for (CPicture* b : queued) {
      emit(b);
      b->Release();
    }
  }
  estimator.Close();
  return plan;
}

std::string TypesOf(const std::vector<PlannedPicture>& plan) {
  std::string types;
  for (const PlannedPicture& p : plan) types += p.type;
  return types;
}

}  // namespace orx::venc::test
