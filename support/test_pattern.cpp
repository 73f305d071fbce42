#include "support/test_pattern.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace orx::support {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds half away from zero as lround does for the values that matter (low >= 0: a negative
// value ends at low either way), without its cost per sample.
uint8_t Clamp(double v, int low, int high) {
  long r = static_cast<long>(v);
  if (v - static_cast<double>(r) >= 0.5) ++r;
  if (r < low) r = low;
  if (r > high) r = high;
  return static_cast<uint8_t>(r);
}

// Clamp(column[x] * across + drift, low, high) for x in [0, count), two columns a double
// vector: the same multiply, add, truncation and half-up step as Clamp, so the same bytes (the
// values stay far inside the 32-bit range: the background lies within 70..180).
void ClampedBackgroundRow(const double* column, double across, double drift, int count, int low,
                          int high, uint8_t* out) {
  const __m128d scale = _mm_set1_pd(across), offset = _mm_set1_pd(drift), half = _mm_set1_pd(0.5);
  const __m128i lowest = _mm_set1_epi16(static_cast<int16_t>(low));
  const __m128i highest = _mm_set1_epi16(static_cast<int16_t>(high));
  // Two columns rounded: the truncated value, plus one where the rest is at least a half.
  auto rounded = [&](const double* at) {
    const __m128d v = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(at), scale), offset);
    const __m128i whole = _mm_cvttpd_epi32(v);
    const __m128d up = _mm_cmpge_pd(_mm_sub_pd(v, _mm_cvtepi32_pd(whole)), half);
    // The all-ones lanes of the comparison, as 32-bit -1s in the two low lanes.
    return _mm_sub_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
  };
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m128i first = _mm_unpacklo_epi64(rounded(column + x), rounded(column + x + 2));
    const __m128i second = _mm_unpacklo_epi64(rounded(column + x + 4), rounded(column + x + 6));
    __m128i words = _mm_packs_epi32(first, second);
    words = _mm_min_epi16(_mm_max_epi16(words, lowest), highest);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  for (; x < count; ++x) out[x] = Clamp(column[x] * across + drift, low, high);
}

// A moving scene: a drifting smooth background, a square that slides across the frame, a disc
// that circles, and a patch of fine stripes, so that an encoder has motion and detail to code.
struct Scene {
  Scene(int w, int h, double frame)
      : width(w),
        height(h),
        t(frame),
        squareSide(h / 5.0),
        squareLeft(std::fmod(frame * 4.0, w + squareSide) - squareSide),
        squareTop(h * 0.15),
        discX(w * (0.5 + 0.25 * std::cos(2.0 * kPi * frame / 120.0))),
        discY(h * (0.6 + 0.2 * std::sin(2.0 * kPi * frame / 120.0))),
        discRadius(h / 8.0) {}

  int width;
  int height;
  double t;  // frame index
  // Where the square and the disc are in this frame (computed once, not per pixel).
  double squareSide, squareLeft, squareTop;
  double discX, discY, discRadius;

  // Background = 125 + ColumnWave(x) * RowScale(y) + RowWave(y).
  double ColumnWave(int x) const {
    return 40.0 * std::sin(2.0 * kPi * (static_cast<double>(x) / width + t / 150.0));
  }
  double RowScale(int y) const {
    return std::cos(2.0 * kPi * static_cast<double>(y) / height * 0.75);
  }
  double RowWave(int y) const {
    return 125.0 + 15.0 * std::sin(2.0 * kPi * (static_cast<double>(y) / height * 2.0 - t / 90.0));
  }
  bool InSquare(double x, double y) const {
    return x >= squareLeft && x < squareLeft + squareSide && y >= squareTop &&
           y < squareTop + squareSide;
  }
  bool InDisc(double x, double y) const {
    return (x - discX) * (x - discX) + (y - discY) * (y - discY) < discRadius * discRadius;
  }
  bool InStripes(double x, double y) const {
    return x >= width * 0.05 && x < width * 0.3 && y >= height * 0.7 && y < height * 0.95;
  }

  uint8_t Luma(int x, int y, double background) const {
    double v = background;
    if (InStripes(x, y)) v += ((x / 3 + static_cast<int64_t>(t)) % 2) ? 25.0 : -25.0;
    if (InSquare(x, y)) v = 185.0;
    if (InDisc(x, y)) v = 70.0;
    return Clamp(v, 60, 190);
  }
  // Chroma waves: blue along the rows, red along the columns (chroma block coordinates).
  double BlueWave(int cy) const {
    double v = (cy * 2.0 + 0.5) / height;
    return 128.0 + 20.0 * std::sin(2.0 * kPi * (v + t / 200.0));
  }
  double RedWave(int cx) const {
    double u = (cx * 2.0 + 0.5) / width;
    return 128.0 + 20.0 * std::cos(2.0 * kPi * (u - t / 240.0));
  }
  // Chroma at the centre of a 2x2 block.
  void Chroma(int cx, int cy, double blue, double red, uint8_t& cb, uint8_t& cr) const {
    double x = cx * 2.0 + 0.5, y = cy * 2.0 + 0.5;
    double b = blue, r = red;
    if (InSquare(x, y)) {
      b = 150.0;
      r = 106.0;
    }
    if (InDisc(x, y)) {
      b = 108.0;
      r = 150.0;
    }
    cb = Clamp(b, 103, 153);
    cr = Clamp(r, 103, 153);
  }
};

// The per-column and per-row terms of a picture, kept by each rendering thread.
struct PatternTerms {
  std::vector<double> column, red;
  std::vector<uint8_t> stripeColumn, squareColumn, redRow;
};

// The columns [first, end) from the first to the last one a flag marks (none: empty).
struct ColumnSpan {
  int first = 0;
  int end = 0;
};
ColumnSpan SpanOf(const std::vector<uint8_t>& marked) {
  ColumnSpan span;
  const auto first = std::find(marked.begin(), marked.end(), 1);
  if (first == marked.end()) return span;
  span.first = static_cast<int>(first - marked.begin());
  span.end = static_cast<int>(marked.size() - (std::find(marked.rbegin(), marked.rend(), 1) - marked.rbegin()));
  return span;
}

PatternTerms& ThreadTerms() {
  thread_local PatternTerms terms;
  return terms;
}

}  // namespace

size_t TestPatternFrameBytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  size_t cw = static_cast<size_t>(width + 1) / 2, ch = static_cast<size_t>(height + 1) / 2;
  return static_cast<size_t>(width) * height + 2 * cw * ch;
}

void ReserveTestPatternTerms(int width) {
  if (width <= 0) return;
  PatternTerms& terms = ThreadTerms();
  const size_t w = static_cast<size_t>(width);
  terms.column.reserve(w);
  terms.stripeColumn.reserve(w);
  terms.squareColumn.reserve(w);
  terms.red.reserve((w + 1) / 2);
  terms.redRow.reserve((w + 1) / 2);
}

void RenderTestPattern(int width, int height, int64_t index, uint8_t* planes) {
  if (width <= 0 || height <= 0) return;
  Scene scene(width, height, static_cast<double>(index));
  // The column and row terms below are kept per thread from picture to picture, so that a
  // renderer takes no memory once it runs.
  PatternTerms& terms = ThreadTerms();
  std::vector<double>& column = terms.column;
  std::vector<double>& red = terms.red;
  std::vector<uint8_t>& stripeColumn = terms.stripeColumn;
  std::vector<uint8_t>& squareColumn = terms.squareColumn;
  // The background is a sum of products of one column term and one row term: computed once
  // per column and row, not per pixel.
  column.resize(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) column[x] = scene.ColumnWave(x);
  // Where the stripes and the square lie, by column; the disc's columns by its bounding box.
  // Pixels outside them take the background alone.
  stripeColumn.resize(static_cast<size_t>(width));
  squareColumn.resize(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    stripeColumn[x] = scene.InStripes(x, height * 0.8);
    squareColumn[x] = scene.InSquare(x, scene.squareTop);
  }
  int discLeft = std::max(0, static_cast<int>(scene.discX - scene.discRadius) - 1);
  int discRight = std::min(width, static_cast<int>(scene.discX + scene.discRadius) + 2);
  // The columns where the stripes and the square may lie: outside them, every row takes the
  // background alone.
  const ColumnSpan stripeSpan = SpanOf(stripeColumn), squareSpan = SpanOf(squareColumn);
  uint8_t* y = planes;
  for (int row = 0; row < height; ++row) {
    double across = scene.RowScale(row), drift = scene.RowWave(row);
    bool stripes = scene.InStripes(width * 0.1, row), square = scene.InSquare(scene.squareLeft, row);
    bool disc = std::fabs(row - scene.discY) <= scene.discRadius + 1.0;
    uint8_t* out = y + static_cast<size_t>(row) * width;
    // The background everywhere, then the scene's shapes over it where they may lie.
    ClampedBackgroundRow(column.data(), across, drift, width, 60, 190, out);
    auto shape = [&](int from, int to, const uint8_t* inColumn) {
      for (int col = from; col < to; ++col) {
        if (inColumn == nullptr || inColumn[col]) out[col] = scene.Luma(col, row, column[col] * across + drift);
      }
    };
    if (stripes) shape(stripeSpan.first, stripeSpan.end, stripeColumn.data());
    if (square) shape(squareSpan.first, squareSpan.end, squareColumn.data());
    if (disc) shape(discLeft, discRight, nullptr);
  }
  int cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* cb = planes + static_cast<size_t>(width) * height;
  uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
  red.resize(static_cast<size_t>(cw));
  for (int col = 0; col < cw; ++col) red[col] = scene.RedWave(col);
  // The red wave's bytes are the same on every row; the blue wave's the same along a row.
  std::vector<uint8_t>& redRow = terms.redRow;
  redRow.resize(static_cast<size_t>(cw));
  for (int col = 0; col < cw; ++col) redRow[col] = Clamp(red[col], 103, 153);
  // Chroma columns whose block centres (2 cx + 0.5) may fall in the square or the disc, with a
  // column to spare on either side.
  auto chromaColumns = [&](double left, double right) {
    ColumnSpan span;
    span.first = std::clamp(static_cast<int>(std::floor((left - 0.5) / 2.0)) - 1, 0, cw);
    span.end = std::clamp(static_cast<int>(std::ceil((right - 0.5) / 2.0)) + 2, 0, cw);
    return span;
  };
  const ColumnSpan squareChroma = chromaColumns(scene.squareLeft, scene.squareLeft + scene.squareSide);
  const ColumnSpan discChroma = chromaColumns(scene.discX - scene.discRadius, scene.discX + scene.discRadius);
  for (int row = 0; row < ch; ++row) {
    double blue = scene.BlueWave(row);
    uint8_t* cbRow = cb + static_cast<size_t>(row) * cw;
    uint8_t* crRow = cr + static_cast<size_t>(row) * cw;
    std::memset(cbRow, Clamp(blue, 103, 153), static_cast<size_t>(cw));
    std::memcpy(crRow, redRow.data(), static_cast<size_t>(cw));
    const double centre = row * 2.0 + 0.5;
    auto shape = [&](ColumnSpan span) {
      for (int col = span.first; col < span.end; ++col) scene.Chroma(col, row, blue, red[col], cbRow[col], crRow[col]);
    };
    if (centre >= scene.squareTop - 1.0 && centre <= scene.squareTop + scene.squareSide + 1.0) shape(squareChroma);
    if (std::fabs(centre - scene.discY) <= scene.discRadius + 1.0) shape(discChroma);
  }
}

void RenderTestPatternPerSample(int width, int height, int64_t index, uint8_t* planes) {
  if (width <= 0 || height <= 0) return;
  const Scene scene(width, height, static_cast<double>(index));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const double background = scene.ColumnWave(col) * scene.RowScale(row) + scene.RowWave(row);
      planes[static_cast<size_t>(row) * width + col] = scene.Luma(col, row, background);
    }
  }
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* cb = planes + static_cast<size_t>(width) * height;
  uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
  for (int row = 0; row < ch; ++row) {
    for (int col = 0; col < cw; ++col) {
      const size_t at = static_cast<size_t>(row) * cw + col;
      scene.Chroma(col, row, scene.BlueWave(row), scene.RedWave(col), cb[at], cr[at]);
    }
  }
}

}  // namespace orx::support
