#pragma once
// Studio-range YCbCr (luma 16-235, chroma 16-240) of an RGB colour and back, with the luma
// weights of BT.601 or BT.709: the tests' reference for what a coded colour should read.

namespace orx::test {

struct StudioYcc {
  double y, cb, cr;
};

// r, g and b on the 0..255 scale, unclipped.
inline StudioYcc CodeStudioRange(double r, double g, double b, bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double y = (kr * r + kg * g + kb * b) / 255;
  return {16 + 219 * y, 128 + 224 * (b / 255 - y) / (2 * (1 - kb)), 128 + 224 * (r / 255 - y) / (2 * (1 - kr))};
}

// The RGB (0..255 scale, unclipped) a studio-range colour stands for.
inline void DecodeStudioRange(const StudioYcc& c, bool bt709, double rgb[3]) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double y = (c.y - 16) / 219, pb = (c.cb - 128) / 224, pr = (c.cr - 128) / 224;
  const double r = y + 2 * (1 - kr) * pr, b = y + 2 * (1 - kb) * pb;
  const double g = (y - kr * r - kb * b) / kg;
  rgb[0] = 255 * r;
  rgb[1] = 255 * g;
  rgb[2] = 255 * b;
}

}  // namespace orx::test
