#pragma once
// Pictures that carry their own frame number, so that a test can tell which source frame each
// decoded picture is: a dropped frame beside a repeated one keeps the frame count and barely
// moves a PSNR average, but changes the numbers read back. The number is a row of large
// black and white blocks across the top of the picture (its bits, lowest first), with the
// complement of each block below it, placed by fractions of the picture's size so that it
// survives lossy coding, scaling to another size and an interlaced picture's field lines. The
// rest of the picture moves from frame to frame, so that the encoder has motion to code.
#include <cstdint>
#include <vector>

#include "tests/support/ffmpeg.h"

namespace orx::test {

// The largest number the code holds.
inline constexpr int kLargestFrameNumber = (1 << 12) - 1;

// A planar 4:2:0 picture of the given size showing frame number `number`.
std::vector<uint8_t> NumberedPicture(int width, int height, int number);

// Frames first .. first + count - 1 at the given size.
RawVideo NumberedVideo(int width, int height, int count, int first = 0);

// The number a planar 4:2:0 picture shows, -1 when a block and its complement cannot be told
// apart (not a numbered picture, or one damaged past reading).
int ReadFrameNumber(const uint8_t* picture, int width, int height);

// The number of every picture of a decoded video, in its order.
std::vector<int> ReadFrameNumbers(const RawVideo& video);

}  // namespace orx::test
