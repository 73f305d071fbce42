#pragma once
// One row of an audio exporter's table of choices (rate, bit rate, channels), coded from the
// same three inputs whatever the codec: a tone whose SNR after decoding has a floor, and, for
// the rows that ask for it, a sweep and speech, whose segmental SNR is printed.
#include <functional>
#include <string>
#include <vector>

#include "tests/aenc/audio_oracle.h"

namespace orx::test {

struct ExporterChoice {
  int rate, bitrate, channels;
};

// How a codec's rows are coded and checked. `code` codes `pcm` at the choice into the file
// `path` and checks the stream it made; `check` checks that file once ffmpeg's strict decode of
// it (`decode`) is known, with the codec's other readers and ffprobe.
struct ChoiceCoder {
  std::function<void(const Pcm& pcm, const ExporterChoice& choice, const std::string& path)> code;
  std::function<void(const AudioDecode& decode, const Pcm& pcm, const ExporterChoice& choice,
                     const std::string& path)>
      check;
};

// A row and whether it codes the sweep and the speech beside the tone.
struct ExporterRow {
  ExporterChoice choice;
  bool all = false;
};

// Each row's tone (into "tone.<extension>" of a fresh folder), its SNR at least toneFloorDb
// once aligned; the sweep and the speech too for the rows that ask. Every file of every row is
// coded first, then all are decoded by one ffmpeg run (its start costs more than these short
// decodes; a run with any message decodes each file alone again, so each verdict is its own).
void CheckExporterChoices(const std::vector<ExporterRow>& rows, const std::string& extension, double toneFloorDb,
                          const ChoiceCoder& coder);

}  // namespace orx::test
