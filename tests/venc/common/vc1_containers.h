#pragma once
// Containers that make the encoder's VC-1 pictures readable for ffmpeg, built from pictures
// whose boundaries the caller knows: the RCV file of the simple and main profiles (the
// `vc1test` format: 0xC5 with the frame count, STRUCT_C, STRUCT_A with height and width,
// STRUCT_B, then per frame its size with the key-frame bit and a time stamp), and an advanced
// profile stream without in-stream headers made whole (the codec-private bytes, then every
// escaped picture after a frame start code).
#include <cstdint>
#include <vector>

namespace orx::venc::test {

inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Whether each simple or main profile picture is an I picture, the only kind that is a key
// frame: its picture type (PTYPE) read after the fields the sequence header (STRUCT_C, four
// bytes in stream order) puts before it. With B pictures the pictures go out in coding order,
// so an I picture's place is not a multiple of the GOP length.
inline std::vector<bool> RcvKeyFrames(const uint8_t* structC, const std::vector<std::vector<uint8_t>>& pictures) {
  const bool rangeReduction = (structC[3] & 0x80) != 0;
  const int maxBFrames = (structC[3] >> 4) & 7;
  const bool frameInterpolation = (structC[3] & 0x02) != 0;
  // INTERPFRM, FRMCNT (2 bits), RANGEREDFRM, then PTYPE: with B pictures allowed 1 is P, 01 I
  // and 00 B; without them 1 is P and 0 I.
  const int ptypeBit = (frameInterpolation ? 1 : 0) + 2 + (rangeReduction ? 1 : 0);
  std::vector<bool> keys;
  for (const std::vector<uint8_t>& p : pictures) {
    const auto bit = [&](int i) { return (p[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1; };
    const bool readable = p.size() * 8 > static_cast<size_t>(ptypeBit + 1);
    keys.push_back(readable && bit(ptypeBit) == 0 && (maxBFrames == 0 || bit(ptypeBit + 1) == 1));
  }
  return keys;
}

// structC: the four sequence-header bytes in stream order. keyFrames[i]: picture i is an I picture.
inline std::vector<uint8_t> WrapRcv(const uint8_t* structC, int width, int height,
                                    const std::vector<std::vector<uint8_t>>& pictures,
                                    const std::vector<bool>& keyFrames, int frameRate = 25) {
  std::vector<uint8_t> out;
  PutLe32(out, static_cast<uint32_t>(pictures.size() & 0xFFFFFF) | 0xC5000000u);
  PutLe32(out, 4);
  out.insert(out.end(), structC, structC + 4);
  PutLe32(out, static_cast<uint32_t>(height));  // STRUCT_A
  PutLe32(out, static_cast<uint32_t>(width));
  PutLe32(out, 12);
  PutLe32(out, 0);  // STRUCT_B: level, CBR, buffer size
  PutLe32(out, 0);  // bit rate
  PutLe32(out, static_cast<uint32_t>(frameRate));
  for (size_t i = 0; i < pictures.size(); ++i) {
    const uint32_t key = i < keyFrames.size() && keyFrames[i] ? 0x80000000u : 0;
    PutLe32(out, static_cast<uint32_t>(pictures[i].size()) | key);
    PutLe32(out, static_cast<uint32_t>(i * 1000 / static_cast<size_t>(frameRate)));
    out.insert(out.end(), pictures[i].begin(), pictures[i].end());
  }
  return out;
}

// Codec-private bytes (sequence header and entry point with their start codes), then each
// picture after the frame start code 0x0000010D.
inline std::vector<uint8_t> WrapAdvancedPictures(const std::vector<uint8_t>& codecPrivate,
                                                 const std::vector<std::vector<uint8_t>>& pictures) {
  std::vector<uint8_t> out(codecPrivate);
  for (const std::vector<uint8_t>& p : pictures) {
    out.insert(out.end(), {0x00, 0x00, 0x01, 0x0D});
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace orx::venc::test
