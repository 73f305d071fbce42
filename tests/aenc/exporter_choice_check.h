#pragma once
// One row of an audio exporter's table of choices (rate, bit rate, channels), coded from the
// same three inputs whatever the codec: a tone whose SNR after decoding has a floor, and, for
// the rows that ask for it, a sweep and speech, whose segmental SNR is printed.
#include <functional>
#include <string>

#include "tests/aenc/audio_oracle.h"

namespace orx::test {

struct ExporterChoice {
  int rate, bitrate, channels;
};

// Codes `pcm` at the choice into the file `path`, checks the stream and answers the samples an
// independent decoder got back.
using ChoiceCoder = std::function<Pcm(const Pcm& pcm, const ExporterChoice& choice, const std::string& path)>;

// The tone at the choice (into "tone.<extension>" of a fresh folder), its SNR at least
// toneFloorDb once aligned; the sweep and the speech too when `all`.
void CheckExporterChoice(const ExporterChoice& choice, bool all, const std::string& extension, double toneFloorDb,
                         const ChoiceCoder& code);

}  // namespace orx::test
