// The probes on memory buffers, row by row, and the RIFF reader on hand-made AVI files served by
// the reader double; the code tables against the standard's CSV tables.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/prescan/asf_header.h"
#include "engine/prescan/audio_probes.h"
#include "engine/prescan/probe_tables.h"
#include "engine/prescan/riff_reader.h"
#include "media/media_codes.h"
#include "tests/engine/prescan/byte_fixtures.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

using namespace prescan_test;

namespace {

Bytes Repeat(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) Append(out, unit);
  return out;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) Append(out, p);
  return out;
}

// The rows of RowByRow fill this with designated initialisers, which C++ wants in the order of the
// members, so moving a member here means reordering the rows.
struct ProbeCase {
  const char* name;
  Bytes buffer;
  std::function<uint32_t(const Bytes&, AudioMediaType&)> probe;
  uint32_t result;
  uint32_t subtype = 0;  // checked when result is 0
  // Zero in this field or the two below means that the row does not check it; the ADIF rows leave
  // out channels that way.
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitrate = 0;
};

uint32_t RunAac(const Bytes& b, AudioMediaType& a) {
  // Starts at 99 so that a probe that leaves the count unwritten fails the check below, which
  // wants 6 on a match and 0 otherwise.
  uint32_t frames = 99;
  const uint32_t r = Aac_Probe(b.data(), static_cast<uint32_t>(b.size()), &a, &frames);
  EXPECT_EQ(frames, r == 0 ? 6u : 0u);
  return r;
}
uint32_t RunMpeg(const Bytes& b, AudioMediaType& a) {
  return MpegAudio_Scan(b.data(), static_cast<uint32_t>(b.size()), &a, nullptr);
}
// The true asks that the buffer begin with a frame; RunAc3Anywhere passes false and finds the
// frames behind 33 other bytes.
uint32_t RunAc3(const Bytes& b, AudioMediaType& a) {
  return Ac3_Scan(b.data(), static_cast<uint32_t>(b.size()), &a, true, nullptr);
}
uint32_t RunAc3Anywhere(const Bytes& b, AudioMediaType& a) {
  return Ac3_Scan(b.data(), static_cast<uint32_t>(b.size()), &a, false, nullptr);
}
uint32_t RunOgg(const Bytes& b, AudioMediaType& a) { return Ogg_Probe(b.data(), static_cast<uint32_t>(b.size()), &a); }

// ADIF header: "ADIF", no copyright id, bitstream type 0 (constant), 23-bit bit rate, one
// program config element after the 20-bit buffer fullness, sampling index 3 (48000).
Bytes AdifHeader(bool copyright) {
  std::string bits;
  // Writes the n low bits of v, highest first, the order in which the bit stream is read: put(3,
  // 4) adds 0011.
  auto put = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
  };
  put(copyright ? 1 : 0, 1);
  // The comma keeps both writes under the if. 64 + 8 bits make the 72-bit id, nine whole bytes, so
  // the later fields move without changing their place within a byte.
  if (copyright) put(0x123456789ABCDEF0ull & 0xFFFFFFFFFFFFFFFFull, 64), put(0x12, 8);
  put(0, 2);
  put(0, 1);        // bitstream type 0
  put(96000, 23);   // bit rate
  // The field holds the number of elements less one, hence 0 for one.
  put(0, 4);        // one element
  put(0, 20);       // buffer fullness
  put(0, 4);        // element tag
  put(1, 2);        // object type
  put(3, 4);        // sampling index
  while (bits.size() % 8) bits += '0';
  Bytes out = {'A', 'D', 'I', 'F'};
  for (size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  out.resize(out.size() + 16, 0);
  return out;
}

}  // namespace

// In these rows 0 is a match, 2 is no match, and 4 is the answer to an oversized ID3v2 tag.
TEST(Probes, RowByRow) {
  // An ADTS frame carries 1024 samples. The first row's bit rate is rounded to whole bytes a
  // second before the factor 8: (44100 * 371 + 512) / 1024 = 15978, and 8 times that is 127824.
  const Bytes adts = Repeat(AdtsFrame(371), 4);
  const Bytes ac3At48k16 = Repeat(Ac3Frame(0, 16), 2);
  // Two rows rest on exact arithmetic. For byte-swapped AC-3, 44100 * 2 * 417 / 48000 is cut to
  // 766, and 766 * 250 gives 191500, not the nominal 192000. In the short Ogg row the marker lies
  // at offset 10 of 34 bytes, and the last 27 bytes begin at offset 7.
  const ProbeCase cases[] = {
      {.name = "ID3v2 tag then ADTS is AAC (the whole tag is skipped)",
       .buffer = Join({Id3Tag(100, 100), adts}), .probe = RunAac, .result = 0, .subtype = QVA_MSUBTYPE_AAC,
       .sampleRate = 44100, .channels = 2, .bitrate = 8 * ((44100 * 371 + 512) / 1024)},
      {.name = "oversized ID3v2 tag: AAC probe answers 4", .buffer = Join({Id3Tag(5000, 100), adts}),
       .probe = RunAac, .result = 4},
      {.name = "oversized ID3v2 tag: MPEG probe answers 4", .buffer = Join({Id3Tag(5000, 100), adts}),
       .probe = RunMpeg, .result = 4},
      {.name = "AC-3 48 kHz frmsizecod 16", .buffer = ac3At48k16, .probe = RunAc3, .result = 0,
       .subtype = QVA_MSUBTYPE_AC3, .sampleRate = 48000, .channels = 2, .bitrate = 128000},
      {.name = "byte-swapped AC-3", .buffer = Repeat(Ac3Frame(1, 20, true), 2), .probe = RunAc3, .result = 0,
       .subtype = QVA_MSUBTYPE_AC3, .sampleRate = 44100, .channels = 2,
       .bitrate = (44100 * 2 * 417 / 48000) * 250},
      {.name = "AC-3 after other bytes, searched", .buffer = Join({Bytes(33, 0x11), ac3At48k16}),
       .probe = RunAc3Anywhere, .result = 0, .subtype = QVA_MSUBTYPE_AC3, .sampleRate = 48000, .channels = 2,
       .bitrate = 128000},
      {.name = "AC-3 must start the buffer when asked", .buffer = Join({Bytes(33, 0x11), ac3At48k16}),
       .probe = RunAc3, .result = 2},
      {.name = "one AC-3 frame is not enough", .buffer = Ac3Frame(0, 16), .probe = RunAc3, .result = 2},
      {.name = "Ogg Vorbis 2 ch 44100 Hz", .buffer = OggVorbisStart(2, 44100, 200000, 128000), .probe = RunOgg,
       .result = 0, .subtype = QVA_MSUBTYPE_OGG, .sampleRate = 44100, .channels = 2, .bitrate = 128000},
      {.name = "OggS without vorbis is still Vorbis", .buffer = Join({Bytes{'O', 'g', 'g', 'S'}, Bytes(60, 0)}),
       .probe = RunOgg, .result = 0, .subtype = QVA_MSUBTYPE_OGG},
      {.name = "OggS in the last 27 bytes is not searched", .buffer = Join({Bytes(10, 0), Bytes{'O', 'g', 'g', 'S'}, Bytes(20, 0)}),
       .probe = RunOgg, .result = 2},
      {.name = "ADIF", .buffer = AdifHeader(false), .probe = RunAac, .result = 0, .subtype = QVA_MSUBTYPE_AAC,
       .sampleRate = 48000, .bitrate = 96000},
      {.name = "ADIF with a copyright id", .buffer = AdifHeader(true), .probe = RunAac, .result = 0,
       .subtype = QVA_MSUBTYPE_AAC, .sampleRate = 48000, .bitrate = 96000},
      {.name = "raw AAC 0x21 0x0C", .buffer = Join({Bytes{0x21, 0x0C}, Bytes(100, 0)}), .probe = RunAac,
       .result = 0, .subtype = QVA_MSUBTYPE_AAC, .sampleRate = 44100, .channels = 2, .bitrate = 128000},
      {.name = "ADTS whose first frame runs past the end is not AAC", .buffer = AdtsFrame(200, 4, 2, 4000),
       .probe = RunAac, .result = 2},
      {.name = "ADTS frame length 0 is not AAC", .buffer = Repeat(AdtsFrame(100, 4, 2, 0), 3), .probe = RunAac,
       .result = 2},
      {.name = "ADTS frame length 6 is not AAC", .buffer = Repeat(AdtsFrame(100, 4, 2, 6), 3), .probe = RunAac,
       .result = 2},
      {.name = "MPEG-1 layer III frames", .buffer = Repeat(MpegAudioFrame(), 5), .probe = RunMpeg, .result = 0,
       .subtype = QVA_MSUBTYPE_MPA3, .sampleRate = 44100, .channels = 2, .bitrate = 128000},
      {.name = "ID3v2 tag then MPEG frames", .buffer = Join({Id3Tag(300, 300), Repeat(MpegAudioFrame(), 3)}),
       .probe = RunMpeg, .result = 0, .subtype = QVA_MSUBTYPE_MPA3, .sampleRate = 44100, .channels = 2,
       .bitrate = 128000},
      {.name = "three bytes are no MPEG audio", .buffer = Bytes{0xFF, 0xFB, 0x90}, .probe = RunMpeg, .result = 2},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    AudioMediaType audio{};
    // ASSERT ends the whole test at the first wrong result, since the fields below mean nothing
    // then; the trace names the row.
    ASSERT_EQ(c.probe(c.buffer, audio), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(audio.MType, QVA_MTYPE_AUDIO);
    EXPECT_EQ(audio.subtype, c.subtype);
    if (c.sampleRate != 0) {
      EXPECT_EQ(audio.SamplRate, c.sampleRate);
    }
    if (c.channels != 0) {
      EXPECT_EQ(audio.Channels, c.channels);
    }
    if (c.bitrate != 0) {
      EXPECT_EQ(audio.Bitrate, c.bitrate);
    }
  }
}

TEST(Probes, Ac3FrameSizeInWords) {
  AudioMediaType audio{};
  const Bytes two = Repeat(Ac3Frame(0, 16), 2);
  ASSERT_EQ(Ac3_Scan(two.data(), static_cast<uint32_t>(two.size()), &audio, true, nullptr), 0u);
  // 128000 bits a second over the 1536 samples of a frame, 32 ms at 48 kHz, make 512 bytes, or 256
  // words of 16 bits.
  EXPECT_EQ(audio.Framesize, 256u);
}

TEST(Probes, PrescanAudioWeighsTheProbes) {
  struct Row {
    const char* name;
    Bytes buffer;
    uint32_t required;
    uint32_t result;
    uint32_t subtype;
  };
  // RunAac shows the AAC probe reporting 6 frames for a match, so 7 MPEG frames outweigh it and 5
  // do not. The third row passes 1 as required and still finds nothing: it holds one 417-byte
  // frame followed by 1583 zeros.
  const Bytes adts = AdtsFrame(200);
  const Row rows[] = {
      {"ADTS frame then 7 MPEG frames: MPEG (7 above 6)", Join({adts, Repeat(MpegAudioFrame(), 7)}), 2, 0,
       QVA_MSUBTYPE_MPA3},
      {"ADTS frame then 5 MPEG frames: AAC", Join({adts, Repeat(MpegAudioFrame(), 5)}), 2, 0, QVA_MSUBTYPE_AAC},
      {"one MPEG frame in 2000 bytes: nothing", Join({MpegAudioFrame(), Bytes(2000 - 417, 0)}), 1, 2, 0},
      {"AC-3 after a gap", Join({Bytes(100, 0), Repeat(Ac3Frame(0, 8), 3)}), 2, 0, QVA_MSUBTYPE_AC3},
      {"nothing at all", Bytes(4000, 0x55), 2, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioMediaType audio{};
    StreamMediaType stream{};
    EXPECT_EQ(Prescan_Audio(&audio, row.buffer.data(), static_cast<uint32_t>(row.buffer.size()), &stream, row.required),
              row.result);
    // Checked on failure too, where the subtype must still be 0 although the record has been given
    // its size and its audio flag.
    EXPECT_EQ(audio.subtype, row.subtype);
    if (row.result != 0) {
      EXPECT_EQ(audio.size, sizeof(AudioMediaType));
      EXPECT_EQ(audio.AudioFlags, QVA_MTYPE_AUDIO);
    }
  }
  // A record that already names its format is left alone.
  AudioMediaType known{};
  known.MType = QVA_MTYPE_AUDIO;
  known.subtype = QVA_MSUBTYPE_PCM;
  // A hundred zero bytes hold no audio frame, so the 0 returned below comes from the format
  // already in the record. That path also takes a null stream pointer.
  const Bytes nothing(100, 0);
  EXPECT_EQ(Prescan_Audio(&known, nothing.data(), 100, nullptr, 2), 0u);
  EXPECT_EQ(known.subtype, QVA_MSUBTYPE_PCM);
}

// A sound track's sample entry after its "soun" handler: a sound description of 28 bytes (type,
// reserved, data reference, version, revision, vendor, channels, sample size, compression id,
// packet size, 16.16 rate), then for "mp4a" an esds whose object type tells AAC (0x40, with its
// decoder configuration) from MPEG audio (0x6B, 0x69). The MPEG audio entries, of ffmpeg and of
// our own writer, were taken for AAC or not found.
TEST(Probes, Mp4SoundEntries) {
  // channels and rate go into the sound description only; the configuration inside the esds is the
  // same for each entry. An objectType of 0 leaves the esds out.
  auto entry = [](const char* type, uint32_t channels, uint32_t rate, uint32_t objectType) {
    Bytes out;
    PutText(out, "hdlr");
    PutBE32(out, 0);
    PutBE32(out, 0);
    PutText(out, "soun");
    out.resize(out.size() + 12, 0);
    Bytes description;
    // Copies exactly four bytes and does not stop at a terminator, since "ms\x00\x50" has a zero
    // byte in the middle.
    description.insert(description.end(), type, type + 4);
    description.resize(description.size() + 6, 0);
    PutBE16(description, 1);  // data reference
    PutBE16(description, 0);
    PutBE16(description, 0);
    PutBE32(description, 0);
    PutBE16(description, channels);
    PutBE16(description, 16);
    PutBE16(description, 0);
    PutBE16(description, 0);
    // In 16.16 fixed point 48000 becomes 3145728000, which fits 32 bits; a rate of 65536 or more
    // would not.
    PutBE32(description, rate << 16);
    // The size counts its own four bytes: 4 + 32 of description give 36, and 79 with the 43-byte
    // esds.
    PutBE32(out, static_cast<uint32_t>(description.size() + 4 + (objectType != 0 ? 43 : 0)));
    out.insert(out.end(), description.begin(), description.end());
    if (objectType != 0) {
      // esds: ES descriptor, decoder configuration (object type, stream type, buffer, two bit
      // rates), AAC's decoder-specific configuration (LC, 48 kHz, one channel), sync layer.
      PutBE32(out, 43);
      PutText(out, "esds");
      PutBE32(out, 0);
      // The lengths are nested and must change together: 0x03 covers the 25 bytes after its
      // length, 0x04 the 17 after its own, and the 43 above is 12 bytes of size, name and version,
      // these 27 and 4 zeros. The configuration 0x11 0x88 begins with the bits 00010 0011 0001:
      // object type 2 (LC), rate index 3 (48000), one channel.
      const Bytes descriptors = {0x03, 25, 0, 0, 0, 0x04, 17, static_cast<uint8_t>(objectType), 0x15, 0, 0x03, 0,
                                 0, 1, 0xF4, 0, 0, 1, 0xF4, 0, 0x05, 2, 0x11, 0x88, 0x06, 1, 2};
      out.insert(out.end(), descriptors.begin(), descriptors.end());
      out.resize(out.size() + 4, 0);
    }
    out.resize(out.size() + 16, 0);
    return out;
  };
  struct Row {
    const char* name;
    Bytes buffer;
    uint32_t subtype;
    uint32_t channels;
  };
  // The three mp4a entries all declare two channels and carry the same one-channel AAC
  // configuration. Object type 0x40 must take the count from that configuration; with 0x6B and
  // 0x69 the description's own count must stand.
  const Row rows[] = {
      {"mp4a of AAC", entry("mp4a", 2, 48000, 0x40), QVA_MSUBTYPE_AAC, 1},  // the configuration's channels
      {"mp4a of MPEG-1 audio", entry("mp4a", 2, 48000, 0x6B), QVA_MSUBTYPE_MPA, 2},
      {"mp4a of MPEG-2 audio", entry("mp4a", 2, 48000, 0x69), QVA_MSUBTYPE_MPA, 2},
      {"QuickTime .mp3", entry(".mp3", 2, 48000, 0), QVA_MSUBTYPE_MPA, 2},
      {"QuickTime .mp2", entry(".mp2", 1, 48000, 0), QVA_MSUBTYPE_MPA, 1},
      {"wave format 0x0050", entry("ms\x00\x50", 2, 48000, 0), QVA_MSUBTYPE_MPA, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioMediaType audio{};
    EXPECT_EQ(Mp4_ParseAudioTrack(row.buffer.data(), static_cast<uint32_t>(row.buffer.size()), &audio), 0u);
    EXPECT_EQ(audio.MType, QVA_MTYPE_AUDIO);
    EXPECT_EQ(audio.subtype, row.subtype);
    EXPECT_EQ(audio.Channels, row.channels);
    EXPECT_EQ(audio.SamplRate, 48000u);
  }
}

TEST(Probes, DescriptorLengths) {
  struct Row {
    Bytes bytes;
    uint32_t value;
    size_t used;
  };
  // Each byte adds 7 bits, and its high bit says that another follows: 0x81 0x01 is 1 * 128 + 1 =
  // 129. Four bytes are the limit, so the fourth row gives 28 one bits and leaves 0x55 unread. The
  // last row ends in the middle of a number and keeps the 1 read so far.
  const Row rows[] = {{{0x05}, 5, 1}, {{0x80, 0x80, 0x80, 0x22}, 0x22, 4}, {{0x81, 0x01}, 129, 2},
                      {{0xFF, 0xFF, 0xFF, 0x7F, 0x55}, 0x0FFFFFFF, 4}, {{0x81}, 1, 1}};
  for (const Row& row : rows) {
    // The call moves cursor, so its distance from the start tells how many bytes were used.
    const uint8_t* cursor = row.bytes.data();
    EXPECT_EQ(Mp4_ReadDescriptorLength(cursor, row.bytes.data() + row.bytes.size()), row.value);
    EXPECT_EQ(static_cast<size_t>(cursor - row.bytes.data()), row.used);
  }
}

// The AIFF table against the 80-bit values computed here from frexp, independently of it.
TEST(Probes, AiffRatesMatchTheirExtendedValues) {
  const uint32_t rates[] = {192000, 176400, 131072, 128000, 96000, 88200, 65536, 64000,
                            49152,  48000,  44100,  32768,  32000, 24000, 22050, 16384,
                            16000,  12000,  11025,  8000,   6000,  5000,  4000,  1000};
  for (uint32_t rate : rates) {
    int exponent = 0;
    const double mantissa = std::frexp(static_cast<double>(rate), &exponent);  // rate = m * 2^e, m in [0.5, 1)
    // The mantissa is at least 0.5, so the top bit of the 64 is set, as the 80-bit format wants:
    // it stores its leading one. 48000 gives 0xBB80 followed by 48 zero bits.
    const uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 64));
    // The format's mantissa runs from 1 to 2, twice what frexp gives, hence the - 1. For 48000 the
    // exponent is 16, and 16383 + 15 is 0x400E.
    const uint32_t biased = 16383 + exponent - 1;
    uint8_t extended[10] = {static_cast<uint8_t>(biased >> 8), static_cast<uint8_t>(biased)};
    for (int i = 0; i < 8; ++i) extended[2 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    EXPECT_EQ(Aiff_LookupSampleRate(extended), rate);
  }
  // This is 44101 Hz, one above a listed rate: a near miss must give 0, not the closest entry.
  const uint8_t unknown[10] = {0x40, 0x0E, 0xAC, 0x45};
  EXPECT_EQ(Aiff_LookupSampleRate(unknown), 0u);
}

namespace {
std::string SharedData(const std::string& folder) {
  const char* env = std::getenv("ORX_SHARED_DATA");
  return (env ? std::string(env) : orx::test::SourceDir() + "/tests/data") + "/" + folder;
}
std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::ifstream file(path);
  // A missing file fails the test here and yields no rows, so loops over the result simply do not
  // run.
  EXPECT_TRUE(file.good()) << "missing table " << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  // The first line is taken as column titles and dropped. Fields are split at each comma, with no
  // regard for quotes.
  std::getline(file, line);
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, ',')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}
}  // namespace

TEST(ProbeTables, MatchTheStandardsCsv) {
  // Only the ac3 folder decides the skip; once it exists, a missing aac or asf table is a failure
  // in ReadCsv.
  if (!std::filesystem::exists(SharedData("ac3"))) GTEST_SKIP() << "no code tables at " << SharedData("");
  const auto ac3 = ReadCsv(SharedData("ac3") + "/frame-size.csv");
  ASSERT_EQ(ac3.size(), 38u);
  for (const auto& row : ac3) {
    const int code = std::stoi(row[0]);
    // Column 0 is the frame size code, and columns 2 to 4 hold the words for the three sampling
    // codes.
    for (int fscod = 0; fscod < 3; ++fscod) EXPECT_EQ(kAc3FrameWords[code][fscod], std::stoul(row[2 + fscod])) << code;
  }
  const auto rates = ReadCsv(SharedData("ac3") + "/sample-rate.csv");
  for (const auto& row : rates) EXPECT_EQ(kAc3SampleRates[std::stoi(row[0])], std::stoul(row[1]));
  const auto aac = ReadCsv(SharedData("aac") + "/sampling-frequency-index.csv");
  for (const auto& row : aac) {
    const uint32_t index = std::stoul(row[0]);
    // Indexes 12 and above give 0 to the probes, whatever the table holds there.
    EXPECT_EQ(AacSamplingFrequency(index), index < 12 ? std::stoul(row[1]) : 0u) << index;
  }
  // Asked directly, so that these indexes are covered even where the table has no row for them.
  for (uint32_t index = 12; index < 16; ++index) EXPECT_EQ(AacSamplingFrequency(index), 0u);
  const auto guids = ReadCsv(SharedData("asf") + "/guids.csv");
  int checked = 0;
  for (const auto& row : guids) {
    std::string hex;
    for (char c : row[1])
      if (c != '-') hex += c;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    // The first three fields of a GUID are stored little-endian but written big-endian:
    // 00112233-4455-6677 becomes 33 22 11 00 55 44 77 66. The last eight bytes keep their order.
    std::reverse(bytes, bytes + 4);
    std::reverse(bytes + 4, bytes + 6);
    std::reverse(bytes + 6, bytes + 8);
    const AsfObjectKind kind = Asf_ClassifyObject(bytes);
    // GUIDs the classifier does not know are passed over; the count after the loop keeps this from
    // hiding a classifier that knows too few.
    if (kind == AsfObjectKind::Unknown) continue;
    ++checked;
    EXPECT_EQ(std::memcmp(Asf_ObjectGuid(kind), bytes, 16), 0) << row[0];
  }
  EXPECT_EQ(checked, 13);  // every kind but the Padding object, which the table lacks
}

// --- The RIFF reader over the reader double ---

namespace {

// An empty name leaves the "strn" chunk out altogether; otherwise the text is stored with its
// terminating zero.
Bytes StreamList(const std::string& type, const std::string& handler, const Bytes& format, const std::string& name) {
  Bytes members = Chunk("strh", Strh(type, handler, 1, 25));
  Append(members, Chunk("strf", format));
  if (!name.empty()) {
    Bytes text;
    PutText(text, name);
    text.push_back(0);
    Append(members, Chunk("strn", text));
  }
  return List("strl", members);
}

// Keeps the status of the open instead of checking it, so that a case can expect a failure. Do not
// copy it: both destructors would close the same file and release the same reader.
struct OpenedAvi {
  ComponentInstance* reader = nullptr;
  AviFile file{};
  uint32_t status = 0;
  explicit OpenedAvi(const Bytes& bytes) {
    reader = NewMemoryReader(bytes.data(), bytes.size());
    uint32_t bitrate = 0, peak = 0;
    status = Avi_Open(&file, reader, &bitrate, &peak);
  }
  ~OpenedAvi() {
    // The file was opened on the reader, so it is closed first. This also runs after an open that
    // failed.
    Avi_Close(&file);
    ReleaseReader(reader);
  }
};

}  // namespace

TEST(RiffReader, EdgeCases) {
  {
    SCOPED_TRACE("a WAVE form is no AVI file");
    OpenedAvi avi(Riff("WAVE", Chunk("fmt ", WaveFormat(1, 2, 44100, 176400, 4, 16))));
    EXPECT_EQ(avi.status, 2u);
    EXPECT_EQ(avi.file.open, 0u);
  }
  {
    SCOPED_TRACE("25 streams give 20 slots; 'Audio' names mark the stream 'a'");
    Bytes header = Chunk("avih", Avih(40000, 100000, 250, 25));
    // Stream 3 is video by its header but named as audio, in mixed case, so the type and the name
    // kind must be told apart.
    for (int i = 0; i < 25; ++i)
      Append(header, StreamList(i == 3 ? "vids" : "auds", "    ", WaveFormat(1, 2, 48000, 192000, 4, 16),
                                i == 3 ? "aUDIO track" : ""));
    OpenedAvi avi(Riff("AVI ", List("hdrl", header)));
    ASSERT_EQ(avi.status, 0u);
    // The five streams beyond the limit are dropped without failing the open. Valid indexes are 0
    // to 19, so asking for 20 answers 1.
    EXPECT_EQ(avi.file.streamCount, 20u);
    AviStreamInfo info{};
    ASSERT_EQ(Avi_GetStreamInfo(&avi.file, &info, 3), 0u);
    EXPECT_EQ(info.nameKind, 'a');
    EXPECT_EQ(info.type, 'v');
    EXPECT_EQ(Avi_GetStreamInfo(&avi.file, &info, 20), 1u);
  }
  {
    SCOPED_TRACE("a 2 MB chunk is copied in part and skipped whole; a zero-size JUNK is passed over");
    Bytes header = Chunk("avih", Avih(40000, 100000, 250, 1));
    Append(header, StreamList("vids", "XVID", BitmapHeader(320, 240, "XVID"), ""));
    // This chunk is a bare header: its size of 0 must not be taken for the end of the list.
    Bytes movi = ChunkDeclared("JUNK", 0, {});
    Bytes big(2 * 1024 * 1024, 0x5A);
    big[0x20000] = 0x77;  // beyond the copy
    Append(movi, Chunk("00dc", big));
    Append(movi, Chunk("00dc", Bytes(10, 0x11)));
    OpenedAvi avi(Riff("AVI ", Join({List("hdrl", header), List("movi", movi)})));
    ASSERT_EQ(avi.status, 0u);
    RiffChunk chunk{};
    ASSERT_EQ(Avi_NextChunk(&avi.file, &chunk), 0u);
    EXPECT_EQ(chunk.id, RiffFourCC("00dc"));
    EXPECT_EQ(chunk.size, 2u * 1024 * 1024);
    // size is the declared length and dataLength the part copied, so reads of data must be bounded
    // by dataLength.
    EXPECT_EQ(chunk.dataLength, kRiffChunkCopyMax);
    EXPECT_EQ(chunk.data[0], 0x5A);
    ASSERT_EQ(Avi_NextChunk(&avi.file, &chunk), 0u);
    EXPECT_EQ(chunk.size, 10u);  // the next chunk, not the big one's data
    EXPECT_EQ(chunk.data[0], 0x11);
    EXPECT_EQ(Avi_NextChunk(&avi.file, &chunk), 1u);
  }
  {
    SCOPED_TRACE("OpenDML index chunks at the start of movi are passed over");
    Bytes header = Chunk("avih", Avih(40000, 100000, 250, 1));
    Append(header, StreamList("vids", "XVID", BitmapHeader(320, 240, "XVID"), ""));
    Bytes movi = Chunk("ix00", Bytes(24, 0));
    Append(movi, Chunk("00dc", Bytes(8, 0x22)));
    OpenedAvi avi(Riff("AVI ", Join({List("hdrl", header), List("movi", movi)})));
    RiffChunk chunk{};
    ASSERT_EQ(Avi_NextChunk(&avi.file, &chunk), 0u);
    EXPECT_EQ(chunk.id, RiffFourCC("00dc"));
    EXPECT_EQ(chunk.aux, -1);
  }
  {
    SCOPED_TRACE("a list after a zero-size chunk is still a list: the header list and a record list in movi");
    Bytes header = Chunk("avih", Avih(40000, 100000, 250, 1));
    Append(header, StreamList("vids", "XVID", BitmapHeader(320, 240, "XVID"), ""));
    Bytes movi = ChunkDeclared("JUNK", 0, {});
    // The frame sits inside a "rec " list, so the reader has to enter the list and hand out the
    // frame, not the list itself.
    Append(movi, List("rec ", Chunk("00dc", Bytes(6, 0x33))));
    OpenedAvi avi(Riff("AVI ", Join({ChunkDeclared("JUNK", 0, {}), List("hdrl", header), List("movi", movi)})));
    ASSERT_EQ(avi.status, 0u);
    EXPECT_EQ(avi.file.streamCount, 1u);
    RiffChunk chunk{};
    ASSERT_EQ(Avi_NextChunk(&avi.file, &chunk), 0u);
    EXPECT_EQ(chunk.id, RiffFourCC("00dc"));
    EXPECT_EQ(chunk.size, 6u);
    EXPECT_EQ(chunk.data[0], 0x33);
    EXPECT_EQ(Avi_NextChunk(&avi.file, &chunk), 1u);
  }
  {
    SCOPED_TRACE("an avih shorter than a second has no bit rate");
    // Ten frames of 40000 microseconds last 0.4 s. The peak expected below is the header's 1000
    // bytes a second times 8.
    Bytes header = Chunk("avih", Avih(40000, 1000, 10, 0));
    ComponentInstance* reader = nullptr;
    const Bytes file = Riff("AVI ", List("hdrl", header));
    reader = NewMemoryReader(file.data(), file.size());
    AviFile avi{};
    // bitrate starts at 7, so the 0 expected below must have been written by Avi_Open. OpenedAvi
    // keeps neither rate, which is why this case opens the file by hand.
    uint32_t bitrate = 7, peak = 0;
    EXPECT_EQ(Avi_Open(&avi, reader, &bitrate, &peak), 0u);
    EXPECT_EQ(bitrate, 0u);
    EXPECT_EQ(peak, 8000u);
    Avi_Close(&avi);
    ReleaseReader(reader);
  }
}
