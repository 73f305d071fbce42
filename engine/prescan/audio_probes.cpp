/*
 * Recognises MPEG audio, AC-3, AAC, Ogg and the audio track of MP4 files from a buffer of leading
 * bytes, and fills an audio record with rate, channels and bit rate. The frame scanners follow a
 * chain of headers, where each frame's length must lead to the next sync, because a sync pattern
 * alone turns up by chance. Prescan_Audio runs the AAC, MPEG and AC-3 probes on a scratch record,
 * compares their scores and runs the winner again on the caller's record. Mp4_Scan goes its own
 * way, searching for box codes byte by byte and leaving the audio details to Mp4_ParseAudioTrack.
 */
#include "engine/prescan/audio_probes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/prescan/byte_order.h"
#include "engine/prescan/probe_tables.h"
#include "engine/text/engine_trace.h"
#include "media/media_codes.h"

namespace {

// The probes return 0 for success and one of these two otherwise.
constexpr uint32_t kNotRecognised = 2;
// An ID3 tag runs past the buffer, so the audio behind it is out of reach.
constexpr uint32_t kTagTooLong = 4;
// Object types of an MP4 decoder configuration.
constexpr uint8_t kObjectTypeMpeg2Audio = 0x69;
constexpr uint8_t kObjectTypeMpeg1Audio = 0x6B;

// Eleven set bits. An ADTS header passes this test as well, but its layer bits are 0 and
// DecodeMpegAudioHeader refuses it.
bool IsMpegAudioSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// One MPEG audio frame header, decoded.
struct MpegAudioHeader {
  uint32_t layer;  // 1, 2 or 3
  uint32_t bitrateKbit;
  uint32_t sampleRate;
  uint32_t frameBytes;
  uint32_t channels;
};

// 0 for a usable header, 1 for a header to pass over, 2 for bit-rate index 0 (free format).
int DecodeMpegAudioHeader(const uint8_t* p, MpegAudioHeader* h) {
  const uint32_t version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const uint32_t layerBits = (p[1] >> 1) & 3;
  const uint32_t bitrateIndex = p[2] >> 4;
  const uint32_t rateIndex = (p[2] >> 2) & 3;
  // These reserved values must be turned away before they index the tables or lead to a layer of
  // 4. The record is not written on this path or the next.
  if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3) return 1;
  if (bitrateIndex == 0) return 2;
  // The bits count down: 3 is Layer I, 1 is Layer III.
  h->layer = 4 - layerBits;
  const bool mpeg1 = version == 3;
  h->bitrateKbit = kMpegAudioBitrates[mpeg1 ? 0 : 1][h->layer - 1][bitrateIndex];
  // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
  h->sampleRate = kMpegAudioSampleRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const uint32_t padding = (p[2] >> 1) & 1;
  if (h->layer == 1) {
    h->frameBytes = (h->bitrateKbit * 12000 / h->sampleRate + padding) * 4;
  } else {
    // Layer III frames outside MPEG-1 hold half as many samples, so doubling the rate halves the
    // length. 64 kbit/s at 22050 Hz gives 208 bytes; MPEG-1 Layer III at 128 kbit/s and 44100 Hz
    // gives 417, or 418 with padding.
    const uint32_t rate = (h->layer == 3 && !mpeg1) ? h->sampleRate * 2 : h->sampleRate;
    h->frameBytes = h->bitrateKbit * 144000 / rate + padding;
  }
  // Channel mode 3 is mono; the other three modes carry two channels.
  h->channels = (p[3] >> 6) == 3 ? 1 : 2;
  return 0;
}

// Twelve set bits and layer 0. The mask leaves out the MPEG version bit and the bit that says
// whether a checksum follows, so second bytes F0, F1, F8 and F9 pass.
bool IsAdtsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// Leaves MType at 0, so a later Prescan_Audio call on the record probes again instead of returning
// at once.
void ClearAudioRecord(AudioMediaType* audio) {
  std::memset(audio, 0, sizeof *audio);
  audio->size = sizeof(AudioMediaType);
  audio->AudioFlags = QVA_MTYPE_AUDIO;
}


// Reads bits most significant first from a bounded buffer; reads past the end give 0 and set
// overrun.
struct BitCursor {
  const uint8_t* data;
  uint32_t bits;  // bits available
  uint32_t pos = 0;
  bool overrun = false;
  // The result keeps the last 32 bits read, so longer reads serve to skip. After an overrun pos
  // stays at the end and overrun stays set, which lets callers check once after a series of reads.
  uint32_t Read(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (pos >= bits) {
        overrun = true;
        return 0;
      }
      value = value << 1 | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
      ++pos;
    }
    return value;
  }
};

// Finds a four-character code in [from, length): its offset or length when absent.
uint32_t FindCode(const uint8_t* buffer, uint32_t length, uint32_t from, const char* code) {
  // Looks at each byte offset without regard to box boundaries. A start at or beyond the end finds
  // nothing and gives length.
  for (uint32_t i = from; i + 4 <= length; ++i)
    if (std::memcmp(buffer + i, code, 4) == 0) return i;
  return length;
}

// The channels an AAC decoder configuration names (object type, sampling frequency index and
// channel configuration, each with its escape), or 0 for a configuration that names none
// (channel configuration 0: a program configuration element says it).
uint32_t AacConfigChannels(const uint8_t* config, uint32_t length) {
  BitCursor bits{config, length * 8};
  // The bytes 12 10 read as object type 2, frequency index 4 and channel configuration 2, so the
  // result is 2. Type 31 and index 15 are escapes followed by the real value in 6 and 24 bits.
  if (bits.Read(5) == 31) bits.Read(6);
  if (bits.Read(4) == 15) bits.Read(24);
  const uint32_t channelConfiguration = bits.Read(4);
  if (bits.overrun || channelConfiguration == 0 || channelConfiguration > 7) return 0;
  // Configuration 7 stands for eight channels; 1 to 6 are the count itself.
  return channelConfiguration == 7 ? 8 : channelConfiguration;
}

}  // namespace

// Gives 0 both for no tag and for a tag that does not fit, so callers have to look at tooLong
// before using the result as an offset.
uint32_t Id3_TagLength(const uint8_t* buffer, uint32_t length, bool* tooLong) {
  *tooLong = false;
  if (length < 3 || std::memcmp(buffer, "ID3", 3) != 0) return 0;
  if (length < 10) {
    *tooLong = true;
    return 0;
  }
  // Each size byte carries seven bits, and the ten header bytes are not counted in it: 00 00 02 01
  // is 257, so the audio starts at 267.
  const uint64_t tag = 10 + ((buffer[6] & 0x7Fu) << 21 | (buffer[7] & 0x7Fu) << 14 | (buffer[8] & 0x7Fu) << 7 |
                             (buffer[9] & 0x7Fu));
  if (tag > length) {
    *tooLong = true;
    return 0;
  }
  return static_cast<uint32_t>(tag);
}

// Counts up to nine chained frames and needs one to succeed. The count is handed out even when the
// result is a failure.
uint32_t MpegAudio_Scan(const uint8_t* buffer, uint32_t length, AudioMediaType* audio, uint32_t* outFrames) {
  if (outFrames != nullptr) *outFrames = 0;
  bool tooLong = false;
  uint32_t pos = Id3_TagLength(buffer, length, &tooLong);
  if (tooLong) return kTagTooLong;
  // The tag length never exceeds length, so this subtraction cannot wrap.
  if (length - pos < 4) return kNotRecognised;

  uint32_t frames = 0;
  uint64_t bitrateSum = 0;
  MpegAudioHeader first{};
  while (pos + 4 <= length && frames < 9) {
    if (!IsMpegAudioSync(buffer + pos)) {
      ++pos;
      continue;
    }
    MpegAudioHeader h{};
    const int kind = DecodeMpegAudioHeader(buffer + pos, &h);
    if (kind != 0) {
      // A free-format header gives no frame length to follow, so the run starts over; a header
      // that is merely passed over keeps the count.
      if (kind == 2) frames = 0, bitrateSum = 0;
      ++pos;
      continue;
    }
    const uint64_t next = static_cast<uint64_t>(pos) + h.frameBytes;
    if (next + 2 > length) {  // the buffer ends inside or right after this frame: it counts
      if (frames == 0) first = h;
      ++frames;
      bitrateSum += h.bitrateKbit * 1000ull;
      break;
    }
    // A frame counts when another sync stands right where it ends; pos then jumps there and the
    // next round decodes that header.
    if (IsMpegAudioSync(buffer + next)) {
      if (frames == 0) first = h;
      ++frames;
      bitrateSum += h.bitrateKbit * 1000ull;
      pos = static_cast<uint32_t>(next);
    } else {
      // A false sync discards the run, and the search resumes one byte on, since a real header may
      // lie inside the supposed frame.
      frames = 0;
      bitrateSum = 0;
      ++pos;
    }
  }
  if (outFrames != nullptr) *outFrames = frames;
  if (frames == 0) return kNotRecognised;
  audio->SamplRate = first.sampleRate;
  audio->Channels = static_cast<uint16_t>(first.channels);
  audio->BitsPerSample = 16;
  // Averages the counted frames, which gives a variable-rate file a middle value: frames of 128
  // and 160 kbit/s give 144000.
  const uint64_t mean = bitrateSum / frames;
  audio->Bitrate = static_cast<uint32_t>(mean);
  if (mean > 0 && mean < 10000000) {
    audio->MType = QVA_MTYPE_AUDIO;
    audio->subtype = first.layer == 3 ? QVA_MSUBTYPE_MPA3 : QVA_MSUBTYPE_MPA;
    return 0;
  }
  audio->Bitrate = 0;
  return kNotRecognised;
}

// True when the buffer is exactly one frame, with nothing before or after it; free-format frames
// fail because their length is unknown.
bool MpegAudio_IsWholeFrame(const uint8_t* buffer, uint32_t length) {
  if (length < 4 || !IsMpegAudioSync(buffer)) return false;
  MpegAudioHeader h{};
  return DecodeMpegAudioHeader(buffer, &h) == 0 && h.frameBytes == length;
}

// Needs two headers in a row, in the same byte order, at the distance the first one states. With
// atStart the sync must be at offset 0; otherwise the first sync in the buffer is taken.
uint32_t Ac3_Scan(const uint8_t* buffer, uint32_t length, AudioMediaType* audio, bool atStart, uint32_t* outFrames) {
  if (outFrames != nullptr) *outFrames = 0;
  auto syncForm = [&](uint32_t at) -> int {  // 1 normal, 2 byte-swapped, 0 none
    if (at + 2 > length) return 0;
    if (buffer[at] == 0x0B && buffer[at + 1] == 0x77) return 1;
    if (buffer[at] == 0x77 && buffer[at + 1] == 0x0B) return 2;
    return 0;
  };
  uint32_t pos = 0;
  int form = syncForm(0);
  if (form == 0) {
    if (atStart) return kNotRecognised;
    while (pos + 2 <= length && (form = syncForm(pos)) == 0) ++pos;
    if (form == 0) return kNotRecognised;
  }
  uint32_t frames = 0;
  uint32_t sampleRate = 0, bitrate = 0, words = 0;
  while (frames < 2) {
    if (pos + 6 > length) break;
    // The rate and size code is the fifth byte of the frame. In streams with the bytes of each
    // 16-bit word exchanged it sits one place later.
    const uint8_t code = buffer[pos + (form == 1 ? 4 : 5)];
    const uint32_t fscod = code >> 6, frmsizecod = code & 0x3F;
    // Rate code 3 is reserved and there are 38 size codes; larger values would index past the
    // table.
    if (fscod == 3 || frmsizecod > 37) break;
    words = kAc3FrameWords[frmsizecod][fscod];
    sampleRate = kAc3SampleRates[fscod];
    const uint32_t frameBytes = 2 * words;
    // A frame holds 1536 samples, so the bit rate is rate times bytes over 192, done here in steps
    // of 250. At 48000 Hz, 768 words are 1536 bytes and give 384000.
    bitrate = (sampleRate * frameBytes / 48000) * 250;
    ++frames;
    // The second frame needs only a valid header; its end may lie beyond the buffer.
    if (frames == 2) break;
    pos += frameBytes;
    if (syncForm(pos) != form) break;
  }
  if (outFrames != nullptr) *outFrames = frames;
  // Counted in 16-bit words, and written even when the scan fails; it is 0 if no header was
  // accepted.
  audio->Framesize = words;
  if (frames < 2) return kNotRecognised;
  audio->MType = QVA_MTYPE_AUDIO;
  audio->subtype = QVA_MSUBTYPE_AC3;
  audio->Channels = 2;
  audio->BitsPerSample = 16;
  audio->SamplRate = sampleRate;
  audio->Bitrate = bitrate;
  return 0;
}

uint32_t Aac_ParseAdif(const uint8_t* header, uint32_t length, AudioMediaType* audio) {
  if (length < 4 || std::memcmp(header, "ADIF", 4) != 0) return kNotRecognised;
  // Starts at bit 32, behind the four letters.
  BitCursor bits{header, length * 8, 32};
  if (bits.Read(1) != 0) bits.Read(72);  // copyright_id
  bits.Read(2);                          // original_copy, home
  const uint32_t bitstreamType = bits.Read(1);
  const uint32_t bitrate = bits.Read(23);
  bits.Read(4);  // num_program_config_elements
  // The 20-bit field is present for a constant-rate stream (type 0); reading it for the other type
  // would shift the fields after it.
  if (bitstreamType == 0) bits.Read(20);  // adif_buffer_fullness
  bits.Read(4 + 2);  // element_instance_tag, object_type
  const uint32_t rateIndex = bits.Read(4);
  // One test covers the reads above, and nothing is written to the record before it.
  if (bits.overrun) return kNotRecognised;
  audio->Bitrate = bitrate;
  audio->SamplRate = AacSamplingFrequency(rateIndex);
  return 0;
}

uint32_t Aac_ScanAdts(const uint8_t* buffer, uint32_t length, AudioMediaType* audio) {
  uint32_t pos = 0, frames = 0;
  uint64_t lengthSum = 0;
  // A frame counts only when it is whole and at least a header long, so the walk always
  // advances and never divides by zero frames.
  while (pos + 7 <= length && IsAdtsSync(buffer + pos)) {
    const uint8_t* p = buffer + pos;
    // A 13-bit length across three bytes, header included: 50 2E 7F gives 0 + 368 + 3 = 371.
    const uint32_t frameLength = (p[3] & 3u) << 11 | p[4] << 3 | p[5] >> 5;
    if (frameLength < 7 || pos + frameLength > length) break;
    lengthSum += frameLength;
    ++frames;
    pos += frameLength;
  }
  if (frames == 0) return kNotRecognised;
  // Rate and channels come from the first frame, while the bit rate below uses the mean length of
  // the frames walked.
  const uint32_t rate = AacSamplingFrequency((buffer[2] >> 2) & 0xF);
  audio->SamplRate = rate;
  // The three-bit channel configuration straddles two bytes: its top bit ends byte 2 and the other
  // two open byte 3.
  audio->Channels = static_cast<uint16_t>((buffer[2] & 1) << 2 | buffer[3] >> 6);
  const uint64_t meanLength = lengthSum / frames;
  // A frame is 1024 samples. At 44100 Hz a mean length of 371 gives 15978 bytes a second, rounded,
  // and so 127824 bits. The product is 64-bit.
  audio->Bitrate = static_cast<uint32_t>(8 * ((rate * meanLength + 512) / 1024));
  return 0;
}

// Clears the record before looking at the buffer, so earlier contents are lost even when nothing
// is recognised.
uint32_t Aac_Probe(const uint8_t* buffer, uint32_t length, AudioMediaType* audio, uint32_t* outFrames) {
  if (outFrames != nullptr) *outFrames = 0;
  std::memset(audio, 0, sizeof *audio);
  audio->size = sizeof(AudioMediaType);
  audio->MFlags = QVA_MTYPE_AUDIO;
  bool tooLong = false;
  const uint32_t pos = Id3_TagLength(buffer, length, &tooLong);
  if (tooLong) return kTagTooLong;
  const uint8_t* p = buffer + pos;
  const uint32_t left = length - pos;
  uint32_t status = kNotRecognised;
  if (left >= 4 && std::memcmp(p, "ADIF", 4) == 0) {
    status = Aac_ParseAdif(p, left, audio);
  } else if (left >= 7 && IsAdtsSync(p)) {
    status = Aac_ScanAdts(p, left, audio);
  } else if (left >= 2 && p[0] == 0x21 && p[1] == 0x0C) {
    // These values are fixed; nothing beyond the two bytes is read in this branch.
    audio->Channels = 2;
    audio->Bitrate = 128000;
    audio->SamplRate = 44100;
    status = 0;
  }
  if (status != 0) return kNotRecognised;
  audio->MType = QVA_MTYPE_AUDIO;
  audio->subtype = QVA_MSUBTYPE_AAC;
  // A fixed score, not a count of frames. Prescan_Audio weighs it against the MPEG count, which
  // must reach 7 to win over it.
  if (outFrames != nullptr) *outFrames = 6;
  return 0;
}

// Looks for a page anywhere in the buffer with at least 28 bytes from its start, the page header
// with one segment entry.
uint32_t Ogg_Probe(const uint8_t* buffer, uint32_t length, AudioMediaType* audio) {
  uint32_t at = 0;
  while (at + 28 <= length && std::memcmp(buffer + at, "OggS", 4) != 0) ++at;
  if (at + 28 > length) return kNotRecognised;
  // Set before the codec is known: an Ogg stream without a Vorbis header nearby still succeeds,
  // with rate and channels left as they were.
  audio->MType = QVA_MTYPE_AUDIO;
  audio->subtype = QVA_MSUBTYPE_OGG;
  const uint32_t from = at + 4;
  // With one segment entry the packet starts 28 bytes into the page and the word one byte later,
  // well inside this window of 50 offsets.
  for (uint32_t v = from; v < from + 50 && v + 6 <= length; ++v) {
    if (std::memcmp(buffer + v, "vorbis", 6) != 0) continue;
    if (v + 23 > length) break;  // the identification header is cut
    // After the word come a four-byte version, the channel count, the sample rate, then the
    // maximum and nominal bit rates; the nominal one becomes Bitrate.
    audio->Channels = buffer[v + 10];
    audio->SamplRate = Le32(buffer + v + 11);
    audio->secondBitrate = Le32(buffer + v + 15);
    audio->Bitrate = Le32(buffer + v + 19);
    break;
  }
  return 0;
}

// Compares the bytes of the extended-precision number directly, with no conversion to an integer.
// A rate that is not in the table gives 0.
uint32_t Aiff_LookupSampleRate(const uint8_t* extended) {
  for (const AiffRate& entry : kAiffRates)
    if (std::memcmp(entry.extended, extended, sizeof entry.extended) == 0) return entry.rate;
  return 0;
}

// Seven bits a byte, with the top bit set while more follow: 80 80 80 22 is 34. Moves the caller's
// cursor past what it read and stops at end, so callers check the bytes left afterwards.
uint32_t Mp4_ReadDescriptorLength(const uint8_t*& cursor, const uint8_t* end) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && cursor < end; ++i) {
    const uint8_t byte = *cursor++;
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

// Fills the record in stages, from the sample entry to the "esds" descriptors. Once an entry is
// found the result is 0, and a missing or cut descriptor leaves the values of the earlier stage.
uint32_t Mp4_ParseAudioTrack(const uint8_t* buffer, uint32_t length, AudioMediaType* audio) {
  const uint32_t soun = FindCode(buffer, length, 0, "soun");
  if (soun >= length) return kNotRecognised;
  // The sample entry: "mp4a" (AAC, or MPEG audio by its object type below), or MPEG audio by
  // the QuickTime codes ".mp3", ".mp2" or "ms" with wave format 0x0050. MPEG audio of any layer
  // in these files is reported as MPA, the subtype the MP4 playback solutions name.
  static constexpr char kLayer12Entry[4] = {'m', 's', 0x00, 0x50};
  // The value length means not found, and the loop below runs while it holds.
  uint32_t mp4a = length;
  uint32_t subtype = QVA_MSUBTYPE_AAC;
  for (uint32_t i = soun + 4; i + 4 <= length && mp4a == length; ++i) {
    if (std::memcmp(buffer + i, "mp4a", 4) == 0) {
      mp4a = i;
    } else if (std::memcmp(buffer + i, ".mp3", 4) == 0 || std::memcmp(buffer + i, ".mp2", 4) == 0 ||
               std::memcmp(buffer + i, kLayer12Entry, 4) == 0) {
      mp4a = i;
      subtype = QVA_MSUBTYPE_MPA;
    }
  }
  if (mp4a >= length) return kNotRecognised;
  audio->MType = QVA_MTYPE_AUDIO;
  audio->subtype = subtype;
  // Offsets count from the four-letter code. The rate is 16.16 fixed point, so AC440000 shifted
  // right by 16 gives 44100.
  if (mp4a + 32 <= length) {
    const uint8_t* entry = buffer + mp4a;
    audio->Channels = static_cast<uint16_t>(entry[20] << 8 | entry[21]);
    audio->BitsPerSample = static_cast<uint16_t>(entry[22] << 8 | entry[23]);
    audio->SamplRate = Be32(entry + 28) >> 16;
  }
  if (subtype != QVA_MSUBTYPE_AAC) return 0;
  const uint32_t esds = FindCode(buffer, length, mp4a + 4, "esds");
  if (esds >= length) return 0;
  const uint8_t* p = buffer + esds + 8;  // past the type and the version and flags
  const uint8_t* end = buffer + length;
  // Tag 3 opens the elementary stream descriptor, tag 4 the decoder configuration inside it, and
  // tag 5 the codec's own setup bytes; each must come where the last step ended.
  if (p >= end || *p != 0x03) return 0;
  ++p;
  Mp4_ReadDescriptorLength(p, end);
  if (end - p < 3) return 0;
  const uint8_t flags = p[2];
  p += 3;
  // The flags announce optional fields: two bytes for 0x80, a length byte with that many
  // characters for 0x40, two bytes for 0x20. Missing one would put the next tag test on the wrong
  // byte.
  if (flags & 0x80) p += 2;
  if (flags & 0x40) {
    if (p >= end) return 0;
    p += 1 + *p;
  }
  if (flags & 0x20) p += 2;
  if (p >= end || *p != 0x04) return 0;
  ++p;
  Mp4_ReadDescriptorLength(p, end);
  // Object type, stream type and buffer size take five bytes, then come the maximum and the
  // average bit rate, four bytes each.
  if (end - p < 13) return 0;
  audio->secondBitrate = Be32(p + 5);
  audio->Bitrate = Be32(p + 9);
  // Object types 0x69 and 0x6B are MPEG-2 and MPEG-1 audio (Layers I to III), which an "mp4a"
  // entry carries as well; they have no AAC decoder configuration.
  if (p[0] == kObjectTypeMpeg2Audio || p[0] == kObjectTypeMpeg1Audio) {
    audio->subtype = QVA_MSUBTYPE_MPA;
    return 0;
  }
  p += 13;
  // The channels are the decoder configuration's: an MP4 sample entry carries 2 whatever the
  // stream holds (ffmpeg's mono AAC in MP4, m4a and 3GP files came out as stereo).
  if (p >= end || *p != 0x05) return 0;
  ++p;
  const uint32_t configLength = Mp4_ReadDescriptorLength(p, end);
  // The configuration length comes from the file, so it is limited to the bytes in hand. A result
  // of 0 keeps the sample entry's channel count.
  const uint32_t channels = AacConfigChannels(p, static_cast<uint32_t>(std::min<ptrdiff_t>(configLength, end - p)));
  if (channels != 0) audio->Channels = static_cast<uint16_t>(channels);
  return 0;
}

// Accepts a buffer whose first box is one of three types, then gathers hints from its bytes and
// settles stream and video types after the loop, since the codes come in no fixed order.
uint32_t Mp4_Scan(const uint8_t* buffer, uint32_t length, StreamMediaType* stream, AudioMediaType* audio,
                  VideoMediaType* video) {
  if (length < 8) return kNotRecognised;
  const uint8_t* type = buffer + 4;
  if (std::memcmp(type, "ftyp", 4) != 0 && std::memcmp(type, "mdat", 4) != 0 && std::memcmp(type, "moov", 4) != 0)
    return kNotRecognised;
  static const char* const kMp4Codes[] = {"vide", "mp41", "mp42", "mvhd", "isom", "3g2a",
                                          "3gp1", "3gp2", "3gp3", "3gp4"};
  bool sound = false, avc = false, quickTime = false, mpeg4Entry = false;
  uint32_t mpeg4StartCodes = 0;
  // Ends early once both sound and H.264 are found, as no later code could change the outcome.
  for (uint32_t i = 0; i + 4 <= length && !(sound && avc); ++i) {
    const uint8_t* p = buffer + i;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xB0 || p[3] == 0xB5 || p[3] == 0xB6)) {
      ++mpeg4StartCodes;
      continue;
    }
    if (std::memcmp(p, "soun", 4) == 0) {
      sound = true;
      continue;
    }
    if (std::memcmp(p, "avc1", 4) == 0 || std::memcmp(p, "avcC", 4) == 0) {
      avc = true;
      stream->MType = QVA_MTYPE_AVC;
      video->MType = QVA_MTYPE_VIDEO;
      video->subtype = QVA_MSUBTYPE_H264;
      continue;
    }
    // The QuickTime brand names the file form, not its video: decided below with the rest.
    if (std::memcmp(p, "qt  ", 4) == 0) {
      quickTime = true;
      continue;
    }
    if (std::memcmp(p, "mp4v", 4) == 0) {
      mpeg4Entry = true;
      continue;
    }
    for (const char* code : kMp4Codes) {
      if (std::memcmp(p, code, 4) != 0) continue;
      // Container codes turn up before and after "avc1", so they must not overwrite an AVC result
      // already made.
      if (stream->MType != QVA_MTYPE_AVC) stream->MType = QVA_MTYPE_MP4;
      break;
    }
  }
  video->MType = QVA_MTYPE_VIDEO;
  // Still unset means no H.264 code was met. A lone MPEG-4 start code may be chance, so it takes
  // two of them, or an "mp4v" entry, to choose MPV4.
  if (video->subtype == 0)
    video->subtype = mpeg4Entry || mpeg4StartCodes >= 2 ? QVA_MSUBTYPE_MPV4 : QVA_MSUBTYPE_H264;
  // A QuickTime file of H.264 is an AVC file, as it always was; one of MPEG-4 Part 2 video (an
  // "mp4v" entry or its start codes) was reported as H.264 and is an MP4 file.
  if (quickTime && stream->MType != QVA_MTYPE_AVC)
    stream->MType = video->subtype == QVA_MSUBTYPE_H264 ? QVA_MTYPE_AVC : QVA_MTYPE_MP4;
  if (audio->MType == 0 || audio->subtype == 0) {
    // A sound handler with no sample entry that the parser knows is taken as AAC.
    if (Mp4_ParseAudioTrack(buffer, length, audio) != 0 && sound) {
      audio->MType = QVA_MTYPE_AUDIO;
      audio->subtype = QVA_MSUBTYPE_AAC;
    }
  }
  return 0;
}

// Leaves a record with a known subtype alone. Otherwise the highest score that reaches
// requiredFrames decides, and a failure clears the record.
uint32_t Prescan_Audio(AudioMediaType* audio, const uint8_t* buffer, uint32_t length, StreamMediaType* stream,
                       uint32_t requiredFrames) {
  if (audio->MType != 0 && audio->subtype != 0 && audio->subtype != QVA_MSUBTYPE_UNDEFINED) return 0;
  // The probes write partial results even when they fail, so they work on a scratch record,
  // emptied between runs, until a winner is known.
  AudioMediaType scratch{};
  uint32_t aacFrames = 0, mpegFrames = 0, ac3Frames = 0;
  if (Aac_Probe(buffer, length, &scratch, &aacFrames) != 0) aacFrames = 0;
  scratch = AudioMediaType{};
  MpegAudio_Scan(buffer, length, &scratch, &mpegFrames);
  // A frame cut off by the end of the buffer counts without a following sync. In 1024 bytes or
  // more, one such frame is too weak a sign.
  if (mpegFrames == 1 && length >= 1024) mpegFrames = 0;
  scratch = AudioMediaType{};
  // AC-3 scores 2 or nothing, so it cannot win when requiredFrames is above 2.
  ac3Frames = Ac3_Scan(buffer, length, &scratch, false, nullptr) == 0 ? 2 : 0;

  if (aacFrames < requiredFrames && mpegFrames < requiredFrames && ac3Frames < requiredFrames) {
    ClearAudioRecord(audio);
    return kNotRecognised;
  }
  // In an MP4 file the sync patterns may come from other data, so when both probes score, the
  // track's own description is used instead of comparing them.
  if (stream != nullptr && stream->MType == QVA_MTYPE_MP4 && aacFrames > 0 && mpegFrames > 0) {
    Mp4_ParseAudioTrack(buffer, length, audio);
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "QVAengine_Prescan():Prescan_Audio QVA_MSUBTYPE_AAC\n");
    return 0;
  }
  if (mpegFrames > aacFrames && mpegFrames > ac3Frames && mpegFrames >= requiredFrames) {
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "QVAengine_Prescan():Prescan_Audio QVA_MSUBTYPE_MPA\n");
    MpegAudio_Scan(buffer, length, audio, nullptr);
    return 0;
  }
  // Reached with an AAC score of 6 when MPEG has 6 frames or fewer, so a tie goes to AAC.
  if (aacFrames > ac3Frames && aacFrames >= requiredFrames) {
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "QVAengine_Prescan():Prescan_Audio QVA_MSUBTYPE_AAC\n");
    Aac_Probe(buffer, length, audio, nullptr);
    return 0;
  }
  // An MPEG count of 2 ties with AC-3 and ends up here, so AC-3 wins that tie.
  if (ac3Frames > aacFrames && ac3Frames >= requiredFrames) {
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "QVAengine_Prescan():Prescan_Audio QVA_MSUBTYPE_AC3\n");
    Ac3_Scan(buffer, length, audio, false, nullptr);
    return 0;
  }
  // Reached when requiredFrames is 0 and no probe scored: the first test lets that through, but
  // each branch needs a score above another.
  ClearAudioRecord(audio);
  return kNotRecognised;
}
