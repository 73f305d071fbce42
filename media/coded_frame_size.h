#pragma once
// The frame sizes the video encoders code: each side from one macroblock (16 pixels) to 255
// macroblocks (4080), and even, as a 4:2:0 frame's chroma covers pixel pairs; MPEG-1 frames
// besides no taller than 2800 lines. The encoders' sequence checks refuse any other size; the
// plug-in asks the same rule to refuse an export before its pass starts.
#include <cstdint>

inline constexpr int64_t kSmallestCodedFrameSide = 16;
inline constexpr int64_t kLargestCodedFrameSide = 4080;
// MPEG-1 numbers a picture's macroblock rows in its slice start codes, 175 at most (2800
// lines): a higher number is another start code. MPEG-2 numbers the rows beyond with an
// extension. The plug-in's exporters code no MPEG-1.
inline constexpr int64_t kLargestMpeg1FrameHeight = 2800;

// True when a width or a height lies within the sides the video encoders code.
constexpr bool CodedFrameSideInRange(int64_t side) {
  return side >= kSmallestCodedFrameSide && side <= kLargestCodedFrameSide;
}

// True when the video encoders code a 4:2:0 frame of this size.
constexpr bool VideoEncodersCodeFrameSize(int64_t width, int64_t height) {
  return CodedFrameSideInRange(width) && CodedFrameSideInRange(height) && width % 2 == 0 &&
         height % 2 == 0;
}

// True for the standard-definition MPEG-2 sizes (720 or 704 x 480 or 576, 352 x 240, 288, 480 or
// 576): the video encoder codes them as standard-definition streams, whose groups of pictures
// it keeps within 36 fields, and MULTIVENC deals its batches by the groups that leaves.
constexpr bool IsStandardDefinitionMpeg2Size(int64_t width, int64_t height) {
  if (width == 720 || width == 704) return height == 480 || height == 576;
  if (width == 352) return height == 480 || height == 240 || height == 576 || height == 288;
  return false;
}
