#pragma once
// Scalar models of the detectors' pair-wise region measures, written from the arithmetic the
// variant classes are defined by, sample by sample.
#include <cstdint>

#include "venc/dsp/motion_detector.h"

namespace orx::dsp::model {

enum class PairArithmetic {
  kPlain,     // the MMX class: the plain class's rounding on each reduced pixel
  kAveraged,  // the integer-SSE class: byte averages rounding up, one less per pair
};

// Measures `region` of a reference of `referenceWidth` bytes per row over its pair span,
// updating the reference, and answers the score with the given level and score offset.
int MeasurePairs(PairArithmetic arithmetic, uint8_t* reference, int referenceWidth,
                 const uint8_t* frame, uint32_t fourcc, int pitch, const MotionRegion& region,
                 int level, int scoreOffset);

}  // namespace orx::dsp::model
