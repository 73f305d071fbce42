#pragma once
// ffmpeg runs whose output depends only on their arguments (lavfi sources, conversions of the
// shared media) may be answered from a folder of earlier outputs of the same test run: every
// start of ffmpeg loads a few hundred libraries, about half a second of processor time, and the
// test programs ask for the same clips again and again, one process per test.
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orx::test {

// Like RunProcess({"ffmpeg", args...}, options), for a run that makes the same standard output
// and log whenever its arguments, the content of the files they name and the installed ffmpeg
// are the same. When ORX_FFMPEG_OUTPUTS names a folder (scripts/test.sh makes a fresh one under
// the temporary folder for each configuration's test run and removes it afterwards), a
// successful run's output and log are kept there and handed out to later runs with the same
// key, in this or any other process of the run; entries appear whole (written under a temporary
// name, then renamed), so programs that ctest runs side by side share them safely. Without the
// variable every call runs ffmpeg. A run with standard input, a working folder, or an output
// above 256 MiB is not kept; a failed run never is.
ProcessResult RunReusableFfmpeg(const std::vector<std::string>& args, const ProcessOptions& options = {});

// The folder of kept outputs (ORX_FFMPEG_OUTPUTS), "" when none is named.
std::string FfmpegOutputFolder();

}  // namespace orx::test
