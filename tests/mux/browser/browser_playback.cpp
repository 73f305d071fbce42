/*
 * Runs a playback script, parses the report it prints, and looks for the reported picture in the
 * source. The source is decoded by ffmpeg for a short window of pictures around the reported time,
 * scaled to the same small grey grid, and each one is scored by PSNR. The report has to be parsed
 * first, since its time selects the window and its thumbnail is what gets compared.
 */
#include "tests/mux/browser/browser_playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

constexpr int kCells = 32 * 24;

// The source's pictures first to last, 32x24 area-scaled, as grey (BT.601 weights of RGB).
std::vector<std::vector<double>> SourceThumbnails(const std::vector<std::string>& sourceInput, int first, int last) {
  // The commas inside between() are escaped because a bare comma would end the filter. Both ends
  // are included, hence last - first + 1 pictures, and that limit also stops a source that never
  // ends.
  const std::string filter = "select=between(n\\," + std::to_string(first) + "\\," + std::to_string(last) +
                             "),scale=32:24:flags=area,format=rgb24";
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
  args.insert(args.end(), sourceInput.begin(), sourceInput.end());
  for (const std::string& a : {std::string("-vf"), filter, std::string("-frames:v"), std::to_string(last - first + 1),
                               std::string("-f"), std::string("rawvideo"), std::string("-")}) {
    args.push_back(a);
  }
  ProcessResult result = RunProcess(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::vector<double>> thumbnails;
  // One RGB picture is 3 x 768 = 2304 bytes; an incomplete one at the end is dropped, and the
  // caller notices through the count.
  for (size_t at = 0; at + 3 * kCells <= result.out.size(); at += 3 * kCells) {
    std::vector<double> grey;
    for (int i = 0; i < kCells; ++i) {
      const auto* rgb = reinterpret_cast<const uint8_t*>(result.out.data() + at + 3 * i);
      grey.push_back(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
    }
    thumbnails.push_back(std::move(grey));
  }
  return thumbnails;
}

double Psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  // The floor keeps identical pictures from dividing by zero and caps the result near 138 dB.
  const double mse = std::max(sum / kCells, 1e-9);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

BrowserPlayback PlayInBrowser(const std::string& dir, const std::string& file, const std::string& chromium) {
  BrowserPlayback played;
  const std::string script = SourceDir() + "/tests/mux/browser/play_in_browser.py";
  ProcessResult run = RunProcess({"python3", script, dir, file, chromium, "90"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::istringstream report(run.out);
  std::string key;
  while (report >> key) {
    if (key == "currentTime") {
      report >> played.currentTime;
    } else if (key == "size") {
      report >> played.width >> played.height;
    } else if (key == "grey") {
      // Reading numbers until none is left sets the stream's fail state, which also ends the outer
      // loop, so nothing after the grey values is read.
      double value;
      while (report >> value) played.grey.push_back(value);
    } else if (key == "error") {
      std::getline(report, played.error);
      // An empty text would look like no error to the check on the played result.
      if (played.error.empty()) played.error = "(no text)";
    }
  }
  return played;
}

void ExpectDrawnPictureOfTheSource(const BrowserPlayback& played, const std::vector<std::string>& sourceInput,
                                   double frameRate, int frames) {
  EXPECT_EQ(played.error, "") << "media error";
  EXPECT_GT(played.currentTime, 1.5) << "playback did not advance";
  // Must stop here: an empty thumbnail would sum to no difference and score as a perfect match.
  ASSERT_EQ(played.grey.size(), static_cast<size_t>(kCells));
  // The small addend keeps a time on a picture boundary from rounding down to the picture before.
  // At 2.0 s and 29.97 pictures a second this gives 59, so the window is pictures 53 to 60.
  const int at = static_cast<int>(std::floor(played.currentTime * frameRate + 1e-6));
  if (frames > 0) {
    ASSERT_LT(at + 1, frames);
  }
  const int first = std::max(at - 6, 0);
  const auto thumbnails = SourceThumbnails(sourceInput, first, at + 1);
  ASSERT_EQ(thumbnails.size(), static_cast<size_t>(at + 2 - first));
  size_t best = 0;
  std::vector<double> psnr;
  for (size_t i = 0; i < thumbnails.size(); ++i) {
    psnr.push_back(Psnr(played.grey, thumbnails[i]));
    // A tie keeps the earlier picture, and the strict comparison with the next one then fails, so
    // the source has to change from picture to picture.
    if (psnr[i] > psnr[best]) best = i;
  }
  std::ostringstream table;
  for (size_t i = 0; i < psnr.size(); ++i) table << " " << first + static_cast<int>(i) << ":" << psnr[i];
  EXPECT_GE(psnr[best], 30.0) << "PSNR by picture:" << table.str();
  // Half a picture of tolerance: at 29.97 the bound is about 1.483 s, which picture 45 (1.502 s)
  // meets and picture 44 (1.468 s) does not.
  EXPECT_GE((first + static_cast<int>(best)) / frameRate, 1.5 - 0.5 / frameRate) << "PSNR by picture:" << table.str();
  if (best > 0) {
    EXPECT_GT(psnr[best], psnr[best - 1]) << "PSNR by picture:" << table.str();
  }
  if (best + 1 < psnr.size()) {
    EXPECT_GT(psnr[best], psnr[best + 1]) << "PSNR by picture:" << table.str();
  }
  ::testing::Test::RecordProperty("psnr_by_picture", table.str());
  std::printf("currentTime %.3f, picture %d; PSNR by picture:%s\n", played.currentTime, at, table.str().c_str());
}

}  // namespace orx::test
