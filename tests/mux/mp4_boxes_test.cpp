// The MP4 and QuickTime box writers, each against bytes worked out by hand for one case.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "mux/core/mux_interfaces.h"
#include "mux/mp4/h264_nal_units.h"
#include "mux/mp4/mp4_boxes.h"
#include "mux/mp4/mp4_sample_tables.h"
#include "mux/parse/es_info.h"
#include "tests/mux/mp4_file_checks.h"

namespace orx::mux {
namespace {

using test::Hex;
using test::Zeros;

constexpr uint32_t kCreation = 0xD0000000;
// The identity matrix of mvhd and tkhd, nine words: the ones on the diagonal are 16.16 fixed
// point, 00010000, except the last, which is 2.30 and so reads 40000000.
const std::string kMatrix = "00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000";

// SPS 67 64 00 1E AC D9 40 and PPS 68 CE 3C 80, as our encoder's header carries them.
const std::vector<uint8_t> kSps = Hex("67 64 00 1E AC D9 40");
const std::vector<uint8_t> kPps = Hex("68 CE 3C 80");

// The figures behind the AAC rows: 16000 bytes a second are 128000 bits, 0001F400 in the esds;
// 48000 Hz is BB800000 as 16.16 fixed point; the configuration bytes 1190 hold object type 2, rate
// index 3 and 2 channels in 5, 4 and 4 bits.
Mp4AudioEntry Aac48Stereo() {
  Mp4AudioEntry entry;
  entry.audioKind = kAudioAac;
  entry.channels = 2;
  entry.sampleRate = 48000;
  entry.bytesPerSecond = 16000;
  return entry;
}

// An index of video samples: picture types and presentation frames, 10 bytes each, back to back
// from offset 100, each I picture starting a chunk.
Mp4IndexChain VideoIndex(const std::string& types, const std::vector<int32_t>& presentation) {
  Mp4IndexChain index;
  for (uint32_t n = 0; n < types.size(); ++n) {
    Mp4IndexEntry entry;
    const uint32_t type = types[n] == 'I' ? 1 : types[n] == 'P' ? 2 : 3;
    entry.offset = 100 + 10 * n;
    entry.sizeAndFlags = 10 | type << Mp4IndexEntry::kPictureTypeShift |
                         (n == 0 || type == 1 ? Mp4IndexEntry::kChunkStart : 0);
    // Samples past the end of `presentation` are shown in decode order, so {} means no reordering
    // at all.
    entry.presentation = n < presentation.size() ? presentation[n] : static_cast<int32_t>(n);
    EXPECT_TRUE(index.Add(n, entry));
  }
  return index;
}

// One row of the table. `write` gets an empty buffer and `expected` is everything it must leave
// there, as hex groups and quoted characters; a row that calls several writers lists their boxes
// one after the other.
struct BoxCase {
  const char* name;
  std::function<void(Mp4Buffer&)> write;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in BoxCase's namespace.
// Without it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own: the row arrives through GetParam() and each row runs as a separate
// test, so one wrong box does not hide the others.
class Mp4BoxBytes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(Mp4BoxBytes, MatchWorkedOutBytes) {
  Mp4Buffer out;
  GetParam().write(out);
  const std::vector<uint8_t> expected = Hex(GetParam().expected);
  // The two sizes come with the message because a missing or extra field shows there at once,
  // while a wrong value leaves them equal.
  EXPECT_EQ(out.Bytes(), expected) << "got " << out.Size() << " bytes, expected " << expected.size();
}

// The table is built when the tests are registered, but each lambda runs later, inside its own
// test. That is why a row may hold EXPECT checks of its own: they are reported under that row's
// name.
std::vector<BoxCase> BoxCases() {
  // Creation and modification time, side by side in the version 0 headers; the writers take one
  // time and put it in both. The version 1 mdhd row spells them out as 64-bit values instead.
  const std::string creation = "D0000000 D0000000";
  // The ftyp and mdat rows sit on both sides of 2^31 media bytes. Below it the ftyp lists two more
  // brands and the mdat header is 8 bytes, so 100 media bytes give 6C, which is 108. From 2^31 on,
  // the ftyp is 8 bytes shorter and the mdat header takes 16 bytes with a 64-bit size, 80000010.
  return {
      {"FtypMp4Small", [](Mp4Buffer& o) { WriteMp4Ftyp(o, kMuxMp4, (1ull << 31) - 1); },
       "0000001C 'ftyp' 'isom' 00000000 'isom' 'mp42' 'qt  '"},
      {"FtypMp4Large", [](Mp4Buffer& o) { WriteMp4Ftyp(o, kMuxMp4, 1ull << 31); }, "00000014 'ftyp' 'isom' 00000000 'isom'"},
      {"FtypPortableSmall", [](Mp4Buffer& o) { WriteMp4Ftyp(o, kMuxMp4Portable, 0); },
       "00000020 'ftyp' 'MSNV' 01000021 'MSNV' 'isom' 'mp42' 'qt  '"},
      {"FtypPortableLarge", [](Mp4Buffer& o) { WriteMp4Ftyp(o, kMuxMp4Portable, 5ull << 30); },
       "00000018 'ftyp' 'MSNV' 01000021 'MSNV' 'isom'"},
      {"FtypQuickTimeSmall", [](Mp4Buffer& o) { WriteMp4Ftyp(o, kMuxQuickTime, 100); },
       "0000001C 'ftyp' 'qt  ' 00000000 'qt  ' 'mp42' 'qt  '"},
      {"FtypQuickTimeLarge", [](Mp4Buffer& o) { WriteMp4Ftyp(o, kMuxQuickTime, 1ull << 32); },
       "00000014 'ftyp' 'qt  ' 00000000 'qt  '"},
      {"MdatSmall", [](Mp4Buffer& o) { WriteMp4MdatHeader(o, 100); }, "0000006C 'mdat'"},
      {"MdatLarge", [](Mp4Buffer& o) { WriteMp4MdatHeader(o, 1ull << 31); }, "00000001 'mdat' 00000000 80000010"},
      {"ProfileBox",
       [](Mp4Buffer& o) {
         // Rates go in as bytes a second and come out as kilobits: 16000 x 8 / 1000 = 128 = 80
         // hex, and 500000 gives 4000 = FA0. The frame rate is rounded to 16.16 fixed point, 29.97
         // x 65536 = 1964113.92 becoming 001DF852, and width and height share one word, 02D0 and
         // 01E0.
         Mp4ProfileInfo info;
         info.audioBytesPerSecond = 16000;
         info.audioSampleRate = 48000;
         info.videoBytesPerSecond = 500000;
         info.frameRate = 29.97;
         info.width = 720;
         info.height = 480;
         WriteMp4ProfileBox(o, info);
       },
       "00000094 'uuid' 'PROF' 21D24FCE BB88695C FAC9C740 00000000 00000003"
       " 00000014 'FPRF' " + Zeros(12) +
       " 0000002C 'APRF' 00000000 00000002 'mp4a' 0000020F 00000000 00000080 00000080 0000BB80 00000002"
       " 00000034 'VPRF' 00000000 00000001 'mp4v' 00000103 00000000 00000FA0 00000FA0 001DF852 001DF852"
       " 02D001E0 00010001"},
      {"UsmtBox", [](Mp4Buffer& o) { WriteMp4UsmtBox(o); },
       "00000034 'uuid' 'USMT' 21D24FCE BB88695C FAC9C740 0000001C 'MTDT' 00010012 0000000A 55C40000 00000001"
       " 00000000"},
      {"Mvhd", [](Mp4Buffer& o) { WriteMp4Mvhd(o, kCreation, 90000, 3); },
       "0000006C 'mvhd' 00000000 " + creation + " 00015F90 00015F90 00010000 0100 " + Zeros(10) + " " + kMatrix +
           " " + Zeros(24) + " 00000003"},
      {"Tkhd", [](Mp4Buffer& o) { WriteMp4Tkhd(o, kCreation, 1, 90000, 0, 720, 480); },
       "0000005C 'tkhd' 00000007 " + creation + " 00000001 00000000 00015F90 " + Zeros(8) +
           " 0000 0000 0000 0000 " + kMatrix + " 02D00000 01E00000"},
      {"Edts", [](Mp4Buffer& o) { WriteMp4Edts(o, 90000, 1001); },
       "00000024 'edts' 0000001C 'elst' 00000000 00000001 00015F90 000003E9 00010000"},
      // A track that starts 2 s into the movie: an empty edit (media time -1) goes first.
      {"EdtsDelayed", [](Mp4Buffer& o) { WriteMp4Edts(o, 90000, 1001, 180000); },
       "00000030 'edts' 00000028 'elst' 00000000 00000002 0002BF20 FFFFFFFF 00010000 00015F90 000003E9 00010000"},
      {"MdhdUndetermined", [](Mp4Buffer& o) { WriteMp4Mdhd(o, kCreation, 29970, 30000); },
       "00000020 'mdhd' 00000000 " + creation + " 00007512 00007530 55C4 0000"},
      // The widest duration 32 bits hold keeps version 0; one more takes version 1's 64-bit times.
      {"MdhdLongestNarrow", [](Mp4Buffer& o) { WriteMp4Mdhd(o, kCreation, 48000, 0xFFFFFFFFull); },
       "00000020 'mdhd' 00000000 " + creation + " 0000BB80 FFFFFFFF 55C4 0000"},
      {"MdhdWide", [](Mp4Buffer& o) { WriteMp4Mdhd(o, kCreation, 48000, 1ull << 32); },
       "0000002C 'mdhd' 01000000 00000000 D0000000 00000000 D0000000 0000BB80 00000001 00000000 55C4 0000"},
      {"HdlrQuickTimeLengthPrefixed", [](Mp4Buffer& o) { WriteMp4Hdlr(o, "vide", "Video Media Handler", true); },
       "0000003E 'hdlr' 00000000 00000000 'vide' " + Zeros(12) + " 13 'Video Media Handler' " + Zeros(10)},
      {"HdlrIsoTerminated", [](Mp4Buffer& o) { WriteMp4Hdlr(o, "soun", "Sound Media Handler", false); },
       "0000003E 'hdlr' 00000000 00000000 'soun' " + Zeros(12) + " 'Sound Media Handler' " + Zeros(11)},
      {"Vmhd", [](Mp4Buffer& o) { WriteMp4Vmhd(o); }, "00000014 'vmhd' 00000000 " + Zeros(8)},
      {"Smhd", [](Mp4Buffer& o) { WriteMp4Smhd(o); }, "00000010 'smhd' 00000000 00000000"},
      {"DinfDref", [](Mp4Buffer& o) { WriteMp4Dinf(o); },
       "00000024 'dinf' 0000001C 'dref' 00000000 00000001 0000000C 'url ' 00000001"},
      {"VideoEntryWidescreen",
       [](Mp4Buffer& o) {
         // Only the horizontal resolution carries the pixel shape: 60.75 is 003CC000 in 16.16
         // fixed point, 3C for 60 and C000 for three quarters, while the vertical one stays at 72
         // dpi, 00480000.
         Mp4VideoEntry entry;
         entry.codec = kVideoMpeg2;
         entry.width = 720;
         entry.height = 480;
         entry.aspectX = 16;
         entry.aspectY = 9;
         WriteMp4VideoSampleEntry(o, entry);
       },
       // 72 dpi x (720 x 9) / (480 x 16) = 60.75 dpi.
       "00000056 'mpeg' " + Zeros(6) + " 0001 " + Zeros(16) + " 02D0 01E0 003CC000 00480000 00000000 0001 " +
           Zeros(32) + " 0018 FFFF"},
      {"VideoEntryWmv9",
       [](Mp4Buffer& o) {
         // With no aspect ratio set, both resolutions stay at 72 dpi.
         Mp4VideoEntry entry;
         entry.codec = kVideoWmv9;
         entry.width = 640;
         entry.height = 480;
         WriteMp4VideoSampleEntry(o, entry);
       },
       "00000056 'wmv ' " + Zeros(6) + " 0001 " + Zeros(16) + " 0280 01E0 00480000 00480000 00000000 0001 " +
           Zeros(32) + " 0018 FFFF"},
      // VC-1 advanced profile has no format code: the entry's type is four zero bytes.
      {"VideoEntryVc1ZeroFormat",
       [](Mp4Buffer& o) {
         // An aspect ratio is set here, yet 1920 x 9 equals 1080 x 16: the pixels are square and
         // both resolutions come out as 72 dpi.
         Mp4VideoEntry entry;
         entry.codec = kVideoVc1;
         entry.width = 1920;
         entry.height = 1080;
         entry.aspectX = 16;
         entry.aspectY = 9;
         WriteMp4VideoSampleEntry(o, entry);
       },
       "00000056 00000000 " + Zeros(6) + " 0001 " + Zeros(16) + " 0780 0438 00480000 00480000 00000000 0001 " +
           Zeros(32) + " 0018 FFFF"},
      {"AvcCFromThreeByteHeader",
       [](Mp4Buffer& o) {
         // The 64 00 1E after the version byte repeat the second to fourth bytes of the SPS. FF
         // says that NAL lengths take four bytes (3 + 1 in its low two bits), and E1 that one SPS
         // follows (1 in its low five).
         std::vector<uint8_t> sps, pps;
         const std::vector<uint8_t> header = Hex("000001 6764001EACD940 000001 68CE3C80");
         EXPECT_TRUE(ReadParameterSets(header.data(), header.size(), sps, pps));
         WriteMp4AvcC(o, sps, pps);
       },
       "0000001E 'avcC' 01 64 00 1E FF E1 0007 6764001EACD940 01 0004 68CE3C80"},
      {"AvcCFromHeaderWithDelimiterFirst",
       [](Mp4Buffer& o) {
         // The leading unit 09 10 is an access unit delimiter. It must be passed over rather than
         // taken for a parameter set, so the expected record is the same as without it.
         std::vector<uint8_t> sps, pps;
         const std::vector<uint8_t> header = Hex("000001 0910 000001 6764001EACD940 000001 68CE3C80");
         EXPECT_TRUE(ReadParameterSets(header.data(), header.size(), sps, pps));
         WriteMp4AvcC(o, sps, pps);
       },
       "0000001E 'avcC' 01 64 00 1E FF E1 0007 6764001EACD940 01 0004 68CE3C80"},
      {"AvcCFromAvcCWithCompatibilityZero",
       [](Mp4Buffer& o) {
         // The input is already an avcC record, with length fields in place of start codes. Its
         // parameter sets have to be read out by those lengths, and writing them again gives the
         // same bytes back.
         std::vector<uint8_t> sps, pps;
         const std::vector<uint8_t> record = Hex("01 64 00 1E FF E1 0007 6764001EACD940 01 0004 68CE3C80");
         EXPECT_TRUE(ReadParameterSets(record.data(), record.size(), sps, pps));
         WriteMp4AvcC(o, sps, pps);
       },
       "0000001E 'avcC' 01 64 00 1E FF E1 0007 6764001EACD940 01 0004 68CE3C80"},
      {"EsdsMpeg4Visual",
       [](Mp4Buffer& o) {
         // 229376 is written in three bytes, 038000, and 500000 bytes a second as 4000000 bits,
         // 003D0900, in the maximum rate; the average rate stays zero. The lengths nest: 13 fixed
         // bytes and a 6-byte descriptor make 13 hex, and 3 + 21 + 3 make 1B.
         Mp4VideoEntry entry;
         entry.codec = kVideoMpeg4;
         entry.bufferSize = 229376;
         entry.bytesPerSecond = 500000;
         entry.codecPrivate = Hex("00000120");
         WriteMp4VideoEsds(o, entry);
       },
       "00000029 'esds' 00000000 03 1B 0000 00 04 13 20 11 038000 003D0900 00000000 05 04 00000120 06 01 02"},
      {"EsdsAacIso", [](Mp4Buffer& o) { WriteMp4AudioEsds(o, Aac48Stereo(), false); },
       "00000027 'esds' 00000000 03 19 0000 00 04 11 40 15 000600 0001F400 0001F400 05 02 1190 06 01 02"},
      {"AacEntryIso", [](Mp4Buffer& o) { WriteMp4AudioSampleEntry(o, kMuxMp4, Aac48Stereo()); },
       "0000004B 'mp4a' " + Zeros(6) + " 0001 " + Zeros(8) + " 0002 0010 0000 0000 BB800000"
       " 00000027 'esds' 00000000 03 19 0000 00 04 11 40 15 000600 0001F400 0001F400 05 02 1190 06 01 02"},
      {"AacSoundDescriptionQuickTime", [](Mp4Buffer& o) { WriteMp4AudioSampleEntry(o, kMuxQuickTime, Aac48Stereo()); },
       "0000008F 'mp4a' " + Zeros(6) + " 0001 0001 0000 00000000 0002 0010 FFFE 0000 BB800000"
       " 00000400 00000300 00000600 00000000"
       " 0000005B 'wave' 0000000C 'frma' 'mp4a' 0000000C 'mp4a' 00000000"
       " 00000033 'esds' 00000000 03 25 0000 00 04 1D 40 15 000600 0001F400 0001F400 05 02 1190 " + Zeros(12) +
           " 06 01 02 00000008 00000000"},
      {"Stts", [](Mp4Buffer& o) { WriteMp4Stts(o, 30, 1001); }, "00000018 'stts' 00000000 00000001 0000001E 000003E9"},
      // The offsets of decode order I P B P B at delta 1001: presentation 0 2 1 4 3 frames, shifted by
      // one frame so that none is negative.
      {"CttsOneBPicture",
       [](Mp4Buffer& o) { WriteMp4Ctts(o, ComputeMp4CompositionOffsets(VideoIndex("IPBPB", {0, 2, 1, 4, 3}), 1001)); },
       "00000038 'ctts' 00000000 00000005 00000001 000003E9 00000001 000007D2 00000001 00000000 00000001 000007D2"
       " 00000001 00000000"},
      // Anchor distance 3: I0 P3 B1 B2 P6 B4 B5.
      {"CttsTwoBPictures",
       [](Mp4Buffer& o) {
         // An offset is presentation minus decode position, plus one frame so that the B pictures
         // do not go negative. P3 is decoded second: 3 - 1 + 1 = 3 frames, BB8. B1 is decoded
         // third: 1 - 2 + 1 = 0. Equal neighbours are not merged, so seven samples give seven
         // entries.
         WriteMp4Ctts(o, ComputeMp4CompositionOffsets(VideoIndex("IPBBPBB", {0, 3, 1, 2, 6, 4, 5}), 1000));
       },
       "00000048 'ctts' 00000000 00000007 00000001 000003E8 00000001 00000BB8 00000001 00000000 00000001 00000000"
       " 00000001 00000BB8 00000001 00000000 00000001 00000000"},
      {"CttsOmittedWithoutReordering",
       [](Mp4Buffer& o) { WriteMp4Ctts(o, ComputeMp4CompositionOffsets(VideoIndex("IPPP", {}), 1000)); }, ""},
      {"StszTable", [](Mp4Buffer& o) { WriteMp4Stsz(o, VideoIndex("IPB", {}), 0); },
       "00000020 'stsz' 00000000 00000000 00000003 0000000A 0000000A 0000000A"},
      {"StszConstantAudio", [](Mp4Buffer& o) { WriteMp4Stsz(o, VideoIndex("BBBB", {}), 10); },
       "00000014 'stsz' 00000000 0000000A 00000004"},
      {"StssSomeSync", [](Mp4Buffer& o) { WriteMp4Stss(o, VideoIndex("IPBI", {})); },
       "00000018 'stss' 00000000 00000002 00000001 00000004"},
      {"StssOmittedAllSync", [](Mp4Buffer& o) { WriteMp4Stss(o, VideoIndex("III", {})); }, ""},
      // No sync sample: the table is there with no entries (left out, it said every one is).
      {"StssEmptyNoSync", [](Mp4Buffer& o) { WriteMp4Stss(o, VideoIndex("PPB", {})); },
       "00000010 'stss' 00000000 00000000"},
      // Chunks start at each I picture: IPP | IP | I P P.
      {"StscAndStcoByChunks",
       [](Mp4Buffer& o) {
         // The chunks begin at samples 0, 3 and 5, so their offsets are 100, 130 and 150: 64, 82
         // and 96 hex. WriteMp4Stsc also reports the chunk count through `chunks`. The last
         // argument of WriteMp4Stco picks co64 with its 64-bit offsets.
         const Mp4IndexChain index = VideoIndex("IPPIPIPP", {});
         uint32_t chunks = 0;
         WriteMp4Stsc(o, index, chunks);
         EXPECT_EQ(chunks, 3u);
         WriteMp4Stco(o, index, false);
         WriteMp4Stco(o, index, true);
       },
       "00000034 'stsc' 00000000 00000003 00000001 00000003 00000001 00000002 00000002 00000001"
       " 00000003 00000003 00000001"
       " 0000001C 'stco' 00000000 00000003 00000064 00000082 00000096"
       " 00000028 'co64' 00000000 00000003 0000000000000064 0000000000000082 0000000000000096"},
  };
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold
// letters, digits or underscores only; GoogleTest refuses anything else.
INSTANTIATE_TEST_SUITE_P(Table, Mp4BoxBytes, ::testing::ValuesIn(BoxCases()),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// The descriptors of an MPEG-4 video esds, read as a reader walks them: each one's length (one
// byte below 128, the four-byte form from 128 on) reaches exactly to the end of what it holds,
// for decoder configurations on both sides of every length's switch to the longer form.
TEST(Mp4Esds, DescriptorLengthsReachTheirEnds) {
  // Each byte gives seven bits, highest first, and its top bit says that another follows, up to
  // four bytes: 80 80 82 2C is 2 x 128 + 44 = 300. `at` is left on the first byte after the
  // length. The checked b.at() turns a read past the end into a test failure.
  auto readLength = [](const std::vector<uint8_t>& b, size_t& at) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = b.at(at++);
      length = length << 7 | (byte & 0x7F);
      if (!(byte & 0x80)) break;
    }
    return length;
  };
  // The three lengths pass 127 at different sizes, because the outer descriptors hold more than
  // the inner one. The outermost holds size + 23 bytes and reaches 128 at size 105, the decoder
  // configuration holds size + 15 and does so at 113, and the specific information at 128 itself.
  for (uint32_t size = 0; size <= 300; ++size) {
    SCOPED_TRACE(size);
    Mp4VideoEntry entry;
    entry.codec = kVideoMpeg4;
    entry.codecPrivate.assign(size, 0x5A);
    Mp4Buffer out;
    WriteMp4VideoEsds(out, entry);
    const std::vector<uint8_t> b = out.Bytes();
    ASSERT_EQ(test::ReadU32(b, 0), b.size());
    size_t at = 12;  // size, type, version and flags
    ASSERT_EQ(b.at(at++), 3);
    const size_t esEnd = readLength(b, at) + at;
    EXPECT_EQ(esEnd, b.size());
    at += 3;  // ES id and flags
    ASSERT_EQ(b.at(at++), 4);
    const size_t configEnd = readLength(b, at) + at;
    // The fixed part of the decoder configuration: object type and stream type, one byte each,
    // three bytes of buffer size and two four-byte bit rates.
    at += 13;
    ASSERT_EQ(b.at(at++), 5);
    // Size 0 counts too: the specific information is still written, with a length of zero.
    const uint32_t specific = readLength(b, at);
    EXPECT_EQ(specific, size);
    at += specific;
    EXPECT_EQ(configEnd, at) << "the decoder configuration ends with its specific information";
    // The last descriptor holds a single byte, and nothing may follow it inside the outermost one.
    ASSERT_EQ(b.at(at++), 6);
    EXPECT_EQ(readLength(b, at), 1u);
    EXPECT_EQ(at + 1, esEnd);
  }
}

// What the ftyp loses at 2^31 media bytes the mdat header gains. For MP4 and QuickTime that is 28
// + 8 against 20 + 16, for the portable type 32 + 8 against 24 + 16. A header for one size can
// thus replace one for another without moving the samples or their chunk offsets.
TEST(Mp4FileHeader, MediaStartsAtTheSameOffsetWhateverItsSize) {
  for (uint32_t type : {uint32_t{kMuxMp4}, uint32_t{kMuxMp4Portable}, uint32_t{kMuxQuickTime}}) {
    Mp4Buffer small, large;
    WriteMp4FileHeader(small, type, {}, 1000);
    WriteMp4FileHeader(large, type, {}, 5ull << 30);
    EXPECT_EQ(small.Size(), large.Size()) << "type " << type;
  }
}

// The units' bytes begin at 6, 11 and 17. The extra zero of a four-byte start code belongs to the
// code: counted as data, it would make `leading` 3 and the second unit 3 bytes long. A type is the
// low five bits of the unit's first byte, so 68 is 8 and 65 is 5.
TEST(H264NalUnits, SplitAtThreeAndFourByteStartCodes) {
  const std::vector<uint8_t> sample = Hex("AA BB 00 00 00 01 67 11 00 00 01 68 22 00 00 00 01 65 33 44");
  const AnnexBSplit split = SplitAnnexB(sample.data(), sample.size());
  EXPECT_EQ(split.leading, 2u);
  ASSERT_EQ(split.nals.size(), 3u);
  EXPECT_EQ(split.nals[0].start, 6u);
  EXPECT_EQ(split.nals[0].size, 2u);
  EXPECT_EQ(split.nals[1].Type(sample.data()), 8u);
  EXPECT_EQ(split.nals[1].size, 2u);
  EXPECT_EQ(split.nals[2].Type(sample.data()), 5u);
  EXPECT_EQ(split.nals[2].size, 3u);
}

TEST(Mp4IndexChain, SecondBlockPastEntry65535) {
  Mp4IndexChain index;
  Mp4IndexEntry entry;
  // Two entries more than a block holds, so the second block has a first and a second entry. Each
  // offset equals its own number, which shows whether At() found the right entry on either side of
  // the border.
  for (uint32_t n = 0; n < Mp4IndexChain::kEntriesPerBlock + 2; ++n) {
    entry.offset = n;
    ASSERT_TRUE(index.Add(n, entry));
  }
  EXPECT_EQ(index.Blocks(), 2u);
  EXPECT_EQ(index.At(Mp4IndexChain::kEntriesPerBlock + 1).offset, Mp4IndexChain::kEntriesPerBlock + 1u);
  EXPECT_EQ(index.At(Mp4IndexChain::kEntriesPerBlock - 1).offset, Mp4IndexChain::kEntriesPerBlock - 1u);
}

TEST(Mp4IndexChain, RefusedBlockFailsTheEntry) {
  Mp4IndexChain index;
  // The limit is static and applies to every chain in the process, not just to `index`.
  Mp4IndexChain::LimitBlocksForTest(1);
  Mp4IndexEntry entry;
  bool refused = false;
  // `refused` keeps the answer to the last Add only, the first entry that needs a second block;
  // the count checked below shows that all entries before it were taken.
  for (uint32_t n = 0; n <= Mp4IndexChain::kEntriesPerBlock; ++n) refused = !index.Add(n, entry);
  // Set back before the checks, with no ASSERT in between that could leave the test early, or
  // later tests would run under the limit of one block.
  Mp4IndexChain::LimitBlocksForTest(-1);
  EXPECT_TRUE(refused);
  EXPECT_EQ(index.Count(), Mp4IndexChain::kEntriesPerBlock);
}

}  // namespace
}  // namespace orx::mux
