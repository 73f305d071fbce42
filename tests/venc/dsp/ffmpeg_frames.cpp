/*
 * Runs ffmpeg as a child process and returns the raw bytes it writes to standard output. The
 * public functions just assemble argument lists; RunFfmpeg puts the program and the common options
 * in front, passes on the input bytes and checks the result. A failed run becomes a test failure
 * and an empty string, so callers have to expect empty data.
 */
#include "tests/venc/dsp/ffmpeg_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/process.h"

namespace orx::dsp::dsptest {
namespace {

std::string RunFfmpeg(std::vector<std::string> arguments, const std::string& input = {}) {
  const std::string ffmpeg = test::RequireProgram("ffmpeg");
  if (ffmpeg.empty()) return {};
  arguments.insert(arguments.begin(), {ffmpeg, "-nostdin", "-hide_banner", "-v", "error"});
  test::ProcessOptions options;
  options.input = input;
  const test::ProcessResult result = test::RunProcess(arguments, options);
  // A run that exits with 0 but writes nothing counts as failed too.
  if (result.exitCode != 0 || result.out.empty()) {
    ADD_FAILURE() << "ffmpeg failed (" << result.exitCode << "): " << result.err;
    return {};
  }
  return result.out;
}

std::string Size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::string TestPattern(int width, int height, const std::string& pixelFormat) {
  return RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + Size(width, height) + ":rate=25",
                    "-frames:v", "1", "-pix_fmt", pixelFormat, "-f", "rawvideo", "-"});
}

std::string Reformat(const std::string& raw, int width, int height, const std::string& from,
                     const std::string& to, const std::string& filter) {
  // Raw video has no header, so its format and size must stand before -i, where they describe the
  // input.
  std::vector<std::string> arguments = {"-f", "rawvideo",          "-pix_fmt", from,
                                        "-s", Size(width, height), "-i",       "-"};
  if (!filter.empty()) arguments.insert(arguments.end(), {"-vf", filter});
  arguments.insert(arguments.end(), {"-frames:v", "1", "-pix_fmt", to, "-f", "rawvideo", "-"});
  return RunFfmpeg(arguments, raw);
}

std::string GreyClip(const std::vector<std::string>& inputArguments) {
  std::vector<std::string> arguments = inputArguments;
  arguments.insert(arguments.end(), {"-pix_fmt", "gray", "-f", "rawvideo", "-"});
  return RunFfmpeg(arguments);
}

}  // namespace orx::dsp::dsptest
