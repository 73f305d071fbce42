#pragma once
// Plays a file in headless Chromium through play_in_browser.py and checks what the page drew
// against the source: the picture shown once playback passed 1.5 s must be a picture of the
// source near that time.
#include <string>
#include <vector>

namespace orx::test {

// What the page reported: the playback time when the picture was drawn, the video's natural
// size and the picture as a 32x24 grey thumbnail; `error` holds a media error's text.
struct BrowserPlayback {
  double currentTime = 0;
  int width = 0, height = 0;
  std::vector<double> grey;
  std::string error;
};

// Plays `file` of `dir` in the given Chromium. Fails the running test (and answers what was
// read) when the script gives no report.
BrowserPlayback PlayInBrowser(const std::string& dir, const std::string& file, const std::string& chromium);

// Checks the drawn thumbnail against the source, given as ffmpeg input arguments (a file or a
// lavfi source): currentTime is read just after the picture is drawn, and a loaded machine lets
// playback run on a few pictures meanwhile, so the best match among the pictures up to
// floor(t x rate) + 1 must be one past 1.5 s, at least 30 dB, and better than its neighbours.
// `frames` bounds the source when it is known (0: unbounded).
void ExpectDrawnPictureOfTheSource(const BrowserPlayback& played, const std::vector<std::string>& sourceInput,
                                   double frameRate, int frames = 0);

}  // namespace orx::test
