/*
 * Codes, decodes and measures a table of exporter choices by way of one flat list of files. The
 * rows are first expanded into that list, then the caller's code function writes each file, and
 * after the joint decode the caller's check runs before the tone and speech are measured. Position
 * alone ties the steps together: entry i of the files, the paths and the decodes is the same file,
 * so their order must stay the same.
 */
#include "tests/aenc/exporter_choice_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <utility>

#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

struct Inputs {
  Pcm tone, sweep, speech;
};

// Made once per rate and channel count: the ffmpeg runs that make them cost more than a row.
const Inputs& InputsFor(int rate, int channels, bool all) {
  // Callers keep pointers into these entries while later rows add more, which works because
  // std::map does not move its elements.
  static std::map<std::pair<int, int>, Inputs> made;
  Inputs& inputs = made[{rate, channels}];
  if (inputs.tone.samples.empty()) {
    EXPECT_TRUE(MakeTone(2.5 * rate / 64, rate, channels, 1.0, inputs.tone));  // subband 2's centre
  }
  // Speech stands for the sweep too, so the two must be made together. An entry first made for a
  // tone-only row is completed here.
  if (all && inputs.speech.samples.empty()) {
    EXPECT_TRUE(MakeSweep(rate, channels, 1.0, inputs.sweep));
    EXPECT_TRUE(MakeSpeech(rate, channels, 2.0, inputs.speech));
  }
  return inputs;
}

testing::Message Describe(const ExporterChoice& c) {
  return testing::Message() << c.rate << " Hz, " << c.bitrate / 1000 << " kbit/s, " << c.channels << " ch";
}

// One coded file: its input, its row and where it lies.
struct Coded {
  const Pcm* pcm;
  size_t row;
  std::string path;
};

}  // namespace

void CheckExporterChoices(const std::vector<ExporterRow>& rows, const std::string& extension, double toneFloorDb,
                          const ChoiceCoder& coder) {
  // Per row: the tone first, then the sweep and the speech when it asks for them.
  std::vector<Coded> files;
  for (size_t r = 0; r < rows.size(); ++r) {
    const ExporterChoice& c = rows[r].choice;
    SCOPED_TRACE(Describe(c));
    const std::string dir = MakeTempDir(extension);
    const Inputs& inputs = InputsFor(c.rate, c.channels, rows[r].all);
    ASSERT_FALSE(inputs.tone.samples.empty());
    files.push_back({&inputs.tone, r, dir + "/tone." + extension});
    if (rows[r].all) {
      ASSERT_FALSE(inputs.speech.samples.empty());
      files.push_back({&inputs.sweep, r, dir + "/sweep." + extension});
      files.push_back({&inputs.speech, r, dir + "/speech." + extension});
    }
  }
  std::vector<std::string> paths;
  for (const Coded& file : files) {
    SCOPED_TRACE(Describe(rows[file.row].choice));
    coder.code(*file.pcm, rows[file.row].choice, file.path);
    paths.push_back(file.path);
  }
  const std::vector<AudioDecode> decodes = DecodeAudioFiles(paths);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(Describe(rows[files[i].row].choice));
    SCOPED_TRACE(files[i].path);
    coder.check(decodes[i], *files[i].pcm, rows[files[i].row].choice, files[i].path);
  }
  // Steps through the list by the row sizes that built it: rows with all set, unset and set start
  // at 0, 3 and 4.
  size_t at = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const ExporterChoice& c = rows[r].choice;
    SCOPED_TRACE(Describe(c));
    const Pcm& tone = *files[at].pcm;
    const Pcm& decoded = decodes[at].decoded;
    const int lag = AlignmentLag(tone, decoded, 3000);
    // The tone's first and last 2048 frames are left out, so its edges do not count against the
    // floor.
    const double snr = SnrDb(tone, decoded, lag, 2048, tone.Frames() - 2048);
    EXPECT_GE(snr, toneFloorDb);
    double speechSnr = 0;
    if (rows[r].all) {
      const Pcm& speech = *files[at + 2].pcm;
      const Pcm& speechDecoded = decodes[at + 2].decoded;
      speechSnr = SegmentalSnrDb(speech, speechDecoded, AlignmentLag(speech, speechDecoded, 3000));
    }
    at += rows[r].all ? 3 : 1;
    std::printf("%5d Hz %3d kbit/s %d ch: tone SNR %.1f dB (lag %d), speech segmental SNR %.2f dB\n", c.rate,
                c.bitrate / 1000, c.channels, snr, lag, speechSnr);
  }
}

}  // namespace orx::test
