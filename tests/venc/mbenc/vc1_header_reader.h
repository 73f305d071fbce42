#pragma once
// A reader of VC-1 progressive picture headers for the tests, following SMPTE 421M's picture
// layer: simple and main profile pictures from their first byte, advanced profile pictures
// after the frame start code (unescaped). Each field comes back as the bits it was written
// with, so that tests compare them with the code words they expect; a field the syntax leaves
// out is absent. MVMODE and IMODE codes come from the code-table CSV files.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orx::venc::test {

// What the sequence and entry-point headers say that the picture layer depends on.
struct Vc1SequenceSyntax {
  bool advanced = false;
  bool interlace = false;
  int maxBFrames = 0;  // simple and main profile: the PTYPE form
  bool extendedMv = false;
  int dquant = 0;
  bool overlap = true;
};

struct Vc1PictureHeader {
  std::map<std::string, std::string> fields;  // name -> bits
  int bits = 0;                               // the header's length
  std::string error;                          // empty when the header was read whole

  bool Has(const std::string& name) const { return fields.count(name) != 0; }
  std::string Get(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string("absent") : found->second;
  }
};

Vc1PictureHeader ReadVc1PictureHeader(const std::vector<uint8_t>& bytes, const Vc1SequenceSyntax& syntax);

// The payload of every frame of an advanced-profile stream: the bytes after each frame start
// code (0x0000010D) up to the next start code, with emulation prevention removed.
std::vector<std::vector<uint8_t>> Vc1AdvancedFrames(const std::vector<uint8_t>& stream);

}  // namespace orx::venc::test
