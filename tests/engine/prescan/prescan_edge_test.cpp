// The prescan on hand-made files: the edge cases of the container branches, and a table of
// malformed inputs, each of which ends in "not recognised" or a partial answer within a bound
// on the reads the reader serves, never in a crash, a hang or a read outside a buffer.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "engine/prescan/asf_header.h"
#include "engine/prescan/container_prescan.h"
#include "engine/text/engine_trace.h"
#include "media/media_codes.h"
#include "tests/engine/prescan/byte_fixtures.h"
#include "tests/engine/prescan/prescan_fixtures.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/orx_test.h"

using namespace prescan_test;

namespace {

struct Outcome {
  uint32_t result = 0;
  StreamMediaType stream{};
  AudioMediaType audio{};
  VideoMediaType video{};
  ReaderState reader;
};

Outcome PrescanBytes(const Bytes& bytes, bool zeroAtEnd = false, uint64_t declaredLength = 0) {
  const uint64_t readBound = bytes.size() / 2 + 1000;
  Outcome out;
  ComponentInstance* reader = NewMemoryReader(bytes.data(), bytes.size());
  State(reader).zeroAtEnd = zeroAtEnd;
  State(reader).declaredLength = declaredLength;
  State(reader).readBound = readBound;
  out.result = QVAengine_Prescan(reader, &out.stream, &out.audio, &out.video);
  out.reader = State(reader);
  out.reader.bytes.clear();
  ReleaseReader(reader);
  return out;
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An MPEG-2 pack header (mux rate 25200 x 50 bytes/s, no stuffing).
Bytes PackHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8}; }

Bytes StreamList(const std::string& type, const std::string& handler, uint32_t scale, const Bytes* format) {
  Bytes members = Chunk("strh", Strh(type, handler, scale, 25));
  if (format != nullptr) Append(members, Chunk("strf", *format));
  return List("strl", members);
}

Bytes AviWith(const Bytes& streamLists, uint32_t streams, const Bytes& movi, uint32_t micros = 40000,
              uint32_t frames = 50) {
  Bytes header = Chunk("avih", Avih(micros, 100000, frames, streams));
  Append(header, streamLists);
  Bytes body = List("hdrl", header);
  Append(body, List("movi", movi));
  return Riff("AVI ", body);
}

std::string Captured(const std::function<void()>& run) {
  const uint32_t mask = QVAengine_GetGlobalTraceMask();
  QVAengine_SetGlobalTraceMask(ENGINEDEBUG_FLAG_ERROR | ENGINEDEBUG_FLAG_TRACE);
  testing::internal::CaptureStdout();
  run();
  const std::string text = testing::internal::GetCapturedStdout();
  QVAengine_SetGlobalTraceMask(mask);
  return text;
}

}  // namespace

TEST(PrescanEdges, ContainerCases) {
  {
    SCOPED_TRACE("a transport stream whose first sync byte is at offset 100");
    Bytes ts(100, 0x33);
    Append(ts, ReadWhole(FixturePath("ts188.ts")));
    const Outcome o = PrescanBytes(ts);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_MPEG2_TS);
  }
  {
    SCOPED_TRACE("a program stream with neither audio nor video subtype ends with MType 0");
    Bytes ps;
    for (int i = 0; i < 40; ++i) {
      Append(ps, PackHeader());
      ps.resize(ps.size() + 2034, 0);
    }
    const Outcome o = PrescanBytes(ps);
    EXPECT_EQ(o.stream.MType, 0u);
    EXPECT_EQ(o.reader.position, 0u);
  }
  {
    SCOPED_TRACE("AIFF whose COMM follows a chunk of odd size");
    Bytes body;
    PutText(body, "AIFF");
    PutText(body, "ANNO");
    PutBE32(body, 5);
    PutText(body, "hello");  // no pad byte: the next chunk starts 8 + 5 bytes on
    PutText(body, "COMM");
    PutBE32(body, 18);
    PutBE16(body, 2);
    PutBE32(body, 44100);
    PutBE16(body, 16);
    const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    body.insert(body.end(), rate44100, rate44100 + 10);
    Bytes aiff;
    PutText(aiff, "FORM");
    PutBE32(aiff, static_cast<uint32_t>(body.size()));
    Append(aiff, body);
    const Outcome o = PrescanBytes(aiff);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_WAV);
    EXPECT_EQ(o.audio.SamplRate, 44100u);
    EXPECT_EQ(o.audio.Channels, 2u);
    EXPECT_EQ(o.audio.Bitrate, 2u * 16 * 44100);
  }
  {
    // A chunk of odd size before "fmt " is followed by its pad byte, or (some writers) not.
    for (const bool padded : {true, false}) {
      SCOPED_TRACE(padded ? "a padded odd chunk before fmt" : "an unpadded odd chunk before fmt");
      Bytes members = Chunk("bext", Bytes(3, 'x'));
      if (!padded) members.pop_back();
      Append(members, Chunk("fmt ", WaveFormat(1, 2, 22050, 88200, 4, 16)));
      const size_t dataAt = 12 + members.size() + 8;
      Append(members, Chunk("data", Bytes(4000, 0)));
      const Outcome o = PrescanBytes(Riff("WAVE", members));
      EXPECT_EQ(o.result, 0u);
      EXPECT_EQ(o.stream.MType, QVA_MTYPE_WAV);
      EXPECT_EQ(o.audio.SamplRate, 22050u);
      EXPECT_EQ(o.audio.Channels, 2u);
      EXPECT_EQ(o.stream.DataOffset, dataAt);
      EXPECT_EQ(o.stream.IndexOffset, dataAt + 4000);
    }
  }
  {
    SCOPED_TRACE("an ASF header naming WMV3 is recognised");
    Bytes objects = AsfFileProperties(5100, 3100, 3200, 500000);
    Append(objects, AsfVideoStream(1, 320, 240, "WMV3"));
    Append(objects, AsfCodecList("WMV3"));
    Bytes asf = AsfHeaderObject(objects, 3);
    Append(asf, AsfObject(static_cast<int>(AsfObjectKind::Data), Bytes(26, 0), 50 + 20 * 3200));
    asf.resize(asf.size() + 3200, 0);
    const Outcome o = PrescanBytes(asf);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_ASF);
    EXPECT_EQ(o.video.MType, QVA_MTYPE_VIDEO);
    EXPECT_EQ(o.video.subtype, QVA_MSUBTYPE_WMV9);
    EXPECT_EQ(o.video.width, 320u);
    EXPECT_EQ(o.stream.LenInTime, 2000u);  // the play duration less the preroll
    EXPECT_EQ(o.stream.BlockSize, 3200u);
  }
  {
    // The Extended Stream Properties objects sit in the Header Extension object, whose children
    // the walk enters: their bit rates and largest object are each stream's.
    SCOPED_TRACE("an ASF header extension's stream properties give the streams' bit rates");
    auto extended = [](uint16_t number, uint32_t bitrate, uint32_t altBitrate, uint32_t maxObject) {
      Bytes d;
      PutLE64(d, 0);  // start time
      PutLE64(d, 0);  // end time
      for (uint32_t v : {bitrate, 3000u, 3000u, altBitrate, 3000u, 3000u, maxObject, 2u}) PutLE32(d, v);
      PutLE16(d, number);
      PutLE16(d, 0);        // language index
      PutLE64(d, 400000);   // 100-ns units per frame
      PutLE16(d, 0);        // names
      PutLE16(d, 0);        // payload extension systems
      return AsfObject(static_cast<int>(AsfObjectKind::ExtendedStreamProperties), d);
    };
    Bytes children = extended(1, 1500000, 1700000, 42000);
    Append(children, extended(2, 128000, 160000, 5000));
    Bytes extension(16, 0);  // reserved GUID
    PutLE16(extension, 6);
    PutLE32(extension, static_cast<uint32_t>(children.size()));
    Append(extension, children);
    Bytes audio(Asf_ObjectGuid(AsfObjectKind::AudioMedia), Asf_ObjectGuid(AsfObjectKind::AudioMedia) + 16);
    audio.resize(audio.size() + 16, 0);  // error correction type
    PutLE64(audio, 0);
    const Bytes wave = WaveFormat(0x161, 2, 48000, 16000, 2048, 16);
    PutLE32(audio, static_cast<uint32_t>(wave.size()));
    PutLE32(audio, 0);
    PutLE16(audio, 2);
    PutLE32(audio, 0);
    Append(audio, wave);
    Bytes objects = AsfFileProperties(5100, 3100, 3200, 500000);
    Append(objects, AsfObject(static_cast<int>(AsfObjectKind::HeaderExtension), extension));
    Append(objects, AsfVideoStream(1, 320, 240, "WMV3"));
    Append(objects, AsfObject(static_cast<int>(AsfObjectKind::StreamProperties), audio));
    Append(objects, AsfCodecList("WMV3"));
    Bytes asf = AsfHeaderObject(objects, 5);
    Append(asf, AsfObject(static_cast<int>(AsfObjectKind::Data), Bytes(26, 0), 50 + 20 * 3200));
    asf.resize(asf.size() + 3200, 0);
    const Outcome o = PrescanBytes(asf);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_ASF);
    EXPECT_EQ(o.video.subtype, QVA_MSUBTYPE_WMV9);
    EXPECT_EQ(o.video.width, 320u);
    EXPECT_EQ(o.video.BitrateAverage, 1500000u);
    EXPECT_EQ(o.video.BitrateMax, 1700000u);
    EXPECT_EQ(o.video.maxObjectSize, 42000u);
    EXPECT_EQ(o.audio.subtype, QVA_MSUBTYPE_WMA);
    EXPECT_EQ(o.audio.FormatID, 0x161u);
    EXPECT_EQ(o.audio.Bitrate, 128000u);
    EXPECT_EQ(o.audio.secondBitrate, 160000u);
    EXPECT_EQ(o.audio.maxObjectSize, 5000u);
    EXPECT_EQ(o.stream.LenInTime, 2000u);
  }
  {
    SCOPED_TRACE("an audio-only AVI traces the missing video and answers 25");
    const Bytes wave = WaveFormat(1, 2, 48000, 192000, 4, 16);
    const Bytes avi = AviWith(StreamList("auds", "    ", 1, &wave), 1, Chunk("01wb", Bytes(64, 0)));
    Outcome o;
    const std::string out = Captured([&] { o = PrescanBytes(avi); });
    EXPECT_EQ(o.result, QVA_ERR_UNKNOWNFORMAT);
    EXPECT_NE(out.find("Pre-scan: The input AVI file does not contain a video stream."), std::string::npos) << out;
    EXPECT_EQ(o.audio.MType, 0u);
    EXPECT_EQ(o.video.MType, 0u);
  }
  {
    SCOPED_TRACE("ASF with wmv2 video: nothing recognised, the line printed");
    const Bytes asf = ReadWhole(FixturePath("wmv2_wma.asf"));
    Outcome o;
    testing::internal::CaptureStdout();
    o = PrescanBytes(asf);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, 0u);
    EXPECT_EQ(o.audio.MType, 0u);
    EXPECT_EQ(o.video.MType, 0u);
    EXPECT_NE(out.find("QVAengine_Prescan() video format not supported\n"), std::string::npos) << out;
  }
}

// An AVI audio stream whose format tag the prescan does not know is searched for in its first
// chunks. A search that finds nothing leaves the stream as its header describes it, audio of a
// format not read (the search cleared the record, and the file came out as one without audio);
// one that finds a format names it.
TEST(PrescanEdges, AviAudioOfAnUnknownTagThroughItsChunks) {
  // Three MPEG-1 Layer II frames, 128 kbit/s at 48 kHz, mono: 384 bytes each.
  Bytes layer2;
  for (int i = 0; i < 3; ++i) {
    Bytes frame(384, 0x55);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = 0x84;
    frame[3] = 0xC0;
    Append(layer2, frame);
  }
  struct Row {
    const char* name;
    std::vector<Bytes> audioChunks;
    uint32_t subtype;
    uint32_t sampleRate;
    uint32_t channels;
  };
  const Row rows[] = {
      {"one chunk of no known format", {Bytes(512, 0)}, QVA_MSUBTYPE_UNDEFINED, 22050, 2},
      {"several chunks of no known format", {Bytes(512, 0), Bytes(700, 0x11), Bytes(3000, 0x7F)},
       QVA_MSUBTYPE_UNDEFINED, 22050, 2},
      {"a chunk of no known format, then MPEG audio", {Bytes(512, 0), layer2}, QVA_MSUBTYPE_MPA, 48000, 1},
  };
  const Bytes bitmap = BitmapHeader(320, 240, "XVID");
  const Bytes wave = WaveFormat(0x1234, 2, 22050, 8000, 1, 0);
  Bytes lists = StreamList("vids", "XVID", 1, &bitmap);
  Append(lists, StreamList("auds", std::string(4, '\0'), 1, &wave));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes movi = Chunk("00dc", Bytes(200, 0));
    for (const Bytes& chunk : row.audioChunks) Append(movi, Chunk("01wb", chunk));
    const Outcome o = PrescanBytes(AviWith(lists, 2, movi));
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_AVI);
    EXPECT_EQ(o.video.subtype, QVA_MSUBTYPE_MPV4);
    EXPECT_EQ(o.audio.MType, QVA_MTYPE_AUDIO);
    EXPECT_EQ(o.audio.subtype, row.subtype);
    EXPECT_EQ(o.audio.SamplRate, row.sampleRate);
    EXPECT_EQ(o.audio.Channels, row.channels);
  }
}

// A file beyond 4 GB: a read near its end that named its position in 32 bits landed at the
// position cut to 32 bits. The program stream's last time stamps were taken from there (a file
// of 4 GB and a few hundred KB lasted as long as the bytes after 4 GB), and the MP4 tail was read
// from there too. Every seek names the whole position: here only the file's first bytes are
// held, so what lies past 4 GB reads as nothing.
TEST(PrescanEdges, FilesBeyondFourGigabytes) {
  // An MP4 file whose movie box (with its sound track) follows the media data, beyond the window.
  Bytes mp4 = {0, 0, 0, 0x14};
  PutText(mp4, "ftypisom");
  PutLE32(mp4, 0);
  PutText(mp4, "mp41");
  mp4.resize(kPrescanWindow + 0x8000, 0);
  PutText(mp4, "moov....hdlr....soun........mp4a");
  mp4.resize(2 * kPrescanWindow, 0);  // whole windows: the audio search's reads end at its end
  struct Row {
    const char* name;
    Bytes bytes;
    bool audio;  // found in the file's first bytes
  };
  const Row rows[] = {{.name = "program stream", .bytes = ReadWhole(FixturePath("ps_mp2.vob")), .audio = true},
                      {.name = "MP4 with its movie box at the end", .bytes = mp4, .audio = false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_GT(row.bytes.size(), kPrescanWindow + 0x8000u) << "the file is no longer than the windows read";
    const uint64_t length = (1ull << 32) + row.bytes.size();
    const Outcome o = PrescanBytes(row.bytes, false, length);
    EXPECT_EQ(o.result, 0u);
    EXPECT_NE(o.stream.MType, 0u);
    EXPECT_EQ(o.stream.LenInBytes, length);
    EXPECT_EQ(o.stream.LenInTime, 0u) << "no duration from the time stamps at a wrong place";
    // The end is sought at its whole position past 4 GB, not at the position cut to 32 bits
    // (where the MP4's movie box with its sound track lies in the bytes held).
    bool pastFourGigabytes = false;
    for (const uint64_t at : o.reader.seekPositions) {
      EXPECT_LT(at, length);
      pastFourGigabytes = pastFourGigabytes || at >= (1ull << 32);
    }
    EXPECT_TRUE(pastFourGigabytes);
    EXPECT_EQ(o.audio.SamplRate != 0, row.audio) << "no audio read at a wrong place";
  }
}

// The bit rate of an AVI file is its RIFF size (past the form type) over the seconds its main
// header states: files longer than 71 min 35 s (frames x microseconds past 32 bits) and larger
// than 512 MB (bytes x 8 past 32 bits) keep their rate (2 h of 600 MB came out at 173849 bit/s
// instead of 666666).
TEST(PrescanEdges, AviBitRatesOfLongAndLargeFiles) {
  struct Row {
    const char* name;
    uint32_t riffSize;  // as the RIFF header states it
    uint32_t micros;
    uint32_t frames;
    uint32_t bitrate;
  };
  const Row rows[] = {
      {.name = "100 MB in 2 min", .riffSize = 100000000, .micros = 40000, .frames = 3000, .bitrate = 6666666},
      {.name = "600 MB in 10 min", .riffSize = 600000000, .micros = 40000, .frames = 15000, .bitrate = 7999999},
      {.name = "300 MB in 2 h", .riffSize = 300000000, .micros = 40000, .frames = 180000, .bitrate = 333333},
      {.name = "600 MB in 2 h", .riffSize = 600000000, .micros = 40000, .frames = 180000, .bitrate = 666666},
      {.name = "4 GB in 30 h at 30000/1001", .riffSize = 0xFFFFFFF0u, .micros = 33367, .frames = 3236760,
       .bitrate = 318145},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes avi = AviWith(List("strl", Chunk("strh", Strh("vids", "XVID", 1, 25))), 1, Chunk("00dc", Bytes(64, 0)),
                        row.micros, row.frames);
    avi[4] = static_cast<uint8_t>(row.riffSize);
    avi[5] = static_cast<uint8_t>(row.riffSize >> 8);
    avi[6] = static_cast<uint8_t>(row.riffSize >> 16);
    avi[7] = static_cast<uint8_t>(row.riffSize >> 24);
    const Outcome o = PrescanBytes(avi);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_AVI);
    EXPECT_EQ(o.stream.BitrateAverage, row.bitrate);
  }
}

// A file past 1 GB goes on after its first RIFF form in "AVIX" segments. Its main header counts
// the first segment's frames and its OpenDML header ("dmlh") the whole file's: the bit rate is
// every segment's bytes over the whole file's seconds. It was the first segment's bytes over its
// frames' whole seconds (a 52 s file of 1.2 GB at 184.3 Mbit/s came out at 186.9). A file
// without an OpenDML header keeps the first segment's rate.
TEST(PrescanEdges, AviBitRatesOfFilesInSegments) {
  struct Row {
    const char* name;
    uint32_t headerFrames;  // the main header's frames, 40 ms each
    uint32_t openDmlFrames;  // 0: no OpenDML header
    std::vector<uint32_t> payloads;  // a data chunk's bytes, a segment each
    uint32_t countedSegments;  // the segments whose bytes the rate counts
    uint32_t seconds;
  };
  const Row rows[] = {
      {"one segment", 50, 0, {60000}, 1, 2},
      {"one segment whose OpenDML header states its frames", 50, 50, {60000}, 1, 2},
      {"three segments", 50, 150, {10000, 40000, 40000}, 3, 6},
      {"two segments of data chunks of an odd size", 75, 150, {20001, 40001}, 2, 6},
      {"segments without an OpenDML header", 50, 0, {10000, 40000}, 1, 2},
  };
  const Bytes bitmap = BitmapHeader(320, 240, "XVID");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes header = Chunk("avih", Avih(40000, 100000, row.headerFrames, 1));
    Append(header, StreamList("vids", "XVID", 1, &bitmap));
    if (row.openDmlFrames != 0) {
      Bytes dmlh(248, 0);
      for (int i = 0; i < 4; ++i) dmlh[i] = static_cast<uint8_t>(row.openDmlFrames >> (8 * i));
      Append(header, List("odml", Chunk("dmlh", dmlh)));
    }
    Bytes file;
    uint64_t countedBytes = 0;
    for (size_t i = 0; i < row.payloads.size(); ++i) {
      Bytes body = i == 0 ? List("hdrl", header) : Bytes{};
      Append(body, List("movi", Chunk("00dc", Bytes(row.payloads[i], 0))));
      const Bytes segment = Riff(i == 0 ? "AVI " : "AVIX", body);
      // Each segment counts as its size past the form type.
      if (i < row.countedSegments) countedBytes += segment.size() - 12;
      Append(file, segment);
    }
    const Outcome o = PrescanBytes(file);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_AVI);
    EXPECT_EQ(o.stream.BitrateAverage, countedBytes * 8 / row.seconds);
  }
}

// Two AVI files prescanned at once, by two engines on their own threads: the RIFF reader kept
// the reader it reads through and its position in one place for the process, so the second
// file's prescan, run while the first waited for a read, left the first reading through the
// second's (released) reader from the second's position. Each prescan now keeps its own.
TEST(PrescanThreads, AnAviPrescanDuringAnother) {
  const Bytes first = ReadWhole(FixturePath("xvid_mp3.avi"));
  const Bytes second = ReadWhole(FixturePath("mpg1_pcm.avi"));
  const Outcome alone = PrescanBytes(first);
  const Outcome other = PrescanBytes(second);
  ASSERT_EQ(alone.result, 0u);
  ASSERT_NE(alone.video.subtype, other.video.subtype) << "the files must tell apart";
  for (const uint64_t at : {2u, 3u, 5u, 8u}) {
    SCOPED_TRACE(at);
    ComponentInstance* reader = NewMemoryReader(first.data(), first.size());
    Outcome during;
    State(reader).duringReadAt = at;
    State(reader).duringRead = [&] { std::thread([&] { during = PrescanBytes(second); }).join(); };
    StreamMediaType stream{};
    AudioMediaType audio{};
    VideoMediaType video{};
    EXPECT_EQ(QVAengine_Prescan(reader, &stream, &audio, &video), 0u);
    ReleaseReader(reader);
    EXPECT_EQ(std::memcmp(&stream, &alone.stream, sizeof stream), 0);
    EXPECT_EQ(std::memcmp(&audio, &alone.audio, sizeof audio), 0);
    EXPECT_EQ(std::memcmp(&video, &alone.video, sizeof video), 0);
    EXPECT_EQ(during.video.subtype, other.video.subtype);
    EXPECT_EQ(std::memcmp(&during.stream, &other.stream, sizeof during.stream), 0);
  }
}

// Each row must end with one of the answers listed, within the read bound, and pass its check.
TEST(PrescanEdges, MalformedInputs) {
  struct Row {
    const char* name;
    std::function<Bytes()> make;
    std::set<uint32_t> results;
    std::function<void(const Outcome&)> check;
    bool zeroAtEnd = false;
  };
  const Bytes mpegAudio = [] {
    Bytes b;
    for (int i = 0; i < 8; ++i) Append(b, MpegAudioFrame());
    return b;
  }();
  const Bytes wave = WaveFormat(0x55, 2, 44100, 16000, 1, 0);
  const Bytes bitmap = BitmapHeader(320, 240, "XVID");
  const Row rows[] = {
      {"a reader that answers 0 with no data at the end ends the audio search",
       [] { return Bytes(5000, 0x41); }, {2},
       [](const Outcome& o) { EXPECT_LT(o.reader.reads, 20u); }, true},
      {"further audio windows are read at their offsets: audio just below 1 MB is found",
       [&] {
         Bytes b;
         for (int i = 0; i < 4; ++i) {
           Append(b, PackHeader());
           b.resize(b.size() + 100, 0);
         }
         b.resize(0xF8000, 0);
         Append(b, mpegAudio);
         return b;
       },
       {0},
       [](const Outcome& o) {
         EXPECT_EQ(o.audio.subtype, QVA_MSUBTYPE_MPA3);
         EXPECT_EQ(o.stream.MType, QVA_MTYPE_AUDIO);
       }},
      {"strh scale 0 and a video stream without strf",
       [&] { return AviWith(StreamList("vids", "XVID", 0, nullptr), 1, Chunk("00dc", Bytes(64, 0))); }, {0},
       [](const Outcome& o) {
         EXPECT_EQ(o.video.FrameRate, 0u);
         EXPECT_EQ(o.video.width, 0u);
         EXPECT_EQ(o.video.subtype, QVA_MSUBTYPE_MPV4);
       }},
      {"avih of less than a second: bit rate unknown",
       [&] { return AviWith(StreamList("vids", "XVID", 1, &bitmap), 1, Chunk("00dc", Bytes(64, 0)), 40000, 10); },
       {0}, [](const Outcome& o) { EXPECT_EQ(o.stream.BitrateAverage, 0u); }},
      {"twelve audio streams keep eight records",
       [&] {
         Bytes lists = StreamList("vids", "XVID", 1, &bitmap);
         for (int i = 0; i < 12; ++i) Append(lists, StreamList("auds", "    ", 1, &wave));
         return AviWith(lists, 13, Chunk("00dc", Bytes(64, 0)));
       },
       {0},
       [](const Outcome& o) {
         EXPECT_EQ(o.stream.AviStreamCount, 13u);
         const AviAudioRecord last = AviAudioRecord_Get(o.stream, kAviAudioRecordsMax - 1);
         EXPECT_EQ(last.rate, 25u * 1152);  // a frame per chunk lasts scale / rate seconds
         EXPECT_EQ(last.samplesPerFrame, 1u);
       }},
      {"ADTS whose first frame runs past the end", [] { return AdtsFrame(300, 4, 2, 5000); }, {2},
       [](const Outcome& o) { EXPECT_NE(o.stream.subtype, QVA_MSUBTYPE_AAC); }},
      {"ADTS frames of length 0",
       [] {
         Bytes b;
         for (int i = 0; i < 50; ++i) Append(b, AdtsFrame(64, 4, 2, 0));
         return b;
       },
       {2}, [](const Outcome& o) { EXPECT_NE(o.audio.subtype, QVA_MSUBTYPE_AAC); }},
      {"AIFF chunk sizes beyond the buffer and wrapping the offset",
       [] {
         Bytes b;
         PutText(b, "FORM");
         PutBE32(b, 100);
         PutText(b, "AIFF");
         PutText(b, "JUNK");
         PutBE32(b, 0xFFFFFFF8u);
         PutText(b, "COMM");
         PutBE32(b, 0x7FFFFFF0u);
         b.resize(64, 0);
         return b;
       },
       {2}, [](const Outcome& o) { EXPECT_NE(o.stream.MType, QVA_MTYPE_WAV); }},
      {"AIFF COMM cut by the end of the file",
       [] {
         Bytes b;
         PutText(b, "FORM");
         PutBE32(b, 100);
         PutText(b, "AIFF");
         PutText(b, "COMM");
         PutBE32(b, 18);
         b.resize(24, 0);
         return b;
       },
       {2}, [](const Outcome& o) { EXPECT_NE(o.stream.MType, QVA_MTYPE_WAV); }},
      {"ASF objects of size 0, below 24 and beyond the bytes after the header",
       [] {
         Bytes objects = AsfFileProperties(5000, 1000, 1000, 64000);
         Append(objects, AsfObject(static_cast<int>(AsfObjectKind::Padding), Bytes(8, 0), 0));
         Bytes b = AsfHeaderObject(objects, 2);
         Append(b, AsfObject(static_cast<int>(AsfObjectKind::Padding), Bytes(8, 0), 12));
         Append(b, AsfObject(static_cast<int>(AsfObjectKind::Padding), Bytes(8, 0), 1u << 30));
         return b;
       },
       {0},
       [](const Outcome& o) {
         EXPECT_EQ(o.stream.MType, QVA_MTYPE_ASF);
         EXPECT_EQ(o.stream.LenInTime, 4000u);
       }},
      {"an MP4 shorter than the window is not read from its tail",
       [] {
         Bytes b = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
         b.resize(3000, 0);
         return b;
       },
       {0, 2},
       [](const Outcome& o) {
         for (uint64_t at : o.reader.seekPositions) EXPECT_LE(at, 3000u) << "seek outside the file";
       }},
      {"a video PES start code in the last five bytes, before any sequence header",
       [] {
         Bytes b(130, 0xFF);
         Append(b, Bytes{0, 0, 1, 0xE0, 0x07});
         return b;
       },
       {0, 2}, [](const Outcome&) {}},
      {"an empty file", [] { return Bytes{}; }, {QVA_ERR_ENDOFSTREAM}, [](const Outcome&) {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = PrescanBytes(row.make(), row.zeroAtEnd);
    EXPECT_TRUE(row.results.count(o.result)) << "answer " << o.result;
    EXPECT_FALSE(o.reader.boundReached) << "reads " << o.reader.reads;
    EXPECT_EQ(o.reader.position, 0u);
    row.check(o);
  }
}

// Every fixture cut at random points and with random single bytes changed: each prescan ends,
// within the read bound, with the reader back at byte 0. Under the sanitizers, one fixture of each
// container the prescan walks its own way, with fewer flips.
TEST(PrescanEdges, TruncatedAndFlippedFixtures) {
  const uint32_t seed = 20261211;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const int flips = kOrxSanitizedBuild ? 30 : 1000;
  std::set<std::string> names;
  if (kOrxSanitizedBuild) {
    names = {"ps_mp2.vob", "ts188.ts",   "video.m2v", "xvid_mp3.avi", "h264_aac.mp4", "stereo_tail.m4a", "vorbis.ogg",
             "pcm.wav",    "audio.aiff", "audio.ac3", "audio.aac",    "id3.mp3",      "wma.asf"};
  }
  MakeFixtures(names);
  for (const FfmpegFixture& fixture : FfmpegFixtures()) {
    if (!names.empty() && names.count(fixture.name) == 0) continue;
    SCOPED_TRACE(fixture.name);
    const Bytes whole = ReadWhole(FixturePath(fixture.name));
    ASSERT_FALSE(whole.empty());
    ComponentInstance* reader = NewMemoryReader(whole.data(), whole.size());
    ReaderState& state = State(reader);
    auto run = [&](const char* what, size_t detail) {
      state.position = 0;
      state.reads = 0;
      state.boundReached = false;
      // The RIFF reader pulls ids and sizes 4 bytes at a time: a walk over empty chunks takes
      // two reads per 8 bytes of the file, so the bound grows with it. A loop that does not
      // end would reach any bound.
      state.readBound = state.bytes.size() / 2 + 1000;
      StreamMediaType stream{};
      AudioMediaType audio{};
      VideoMediaType video{};
      QVAengine_Prescan(reader, &stream, &audio, &video);
      EXPECT_FALSE(state.boundReached) << what << " " << detail;
      EXPECT_EQ(state.position, 0u) << what << " " << detail;
    };
    for (int i = 0; i < 10; ++i) {
      const size_t cut = std::uniform_int_distribution<size_t>(0, whole.size() - 1)(random);
      state.bytes.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      run("cut at", cut);
    }
    state.bytes = whole;
    // The flips fall where the prescan looks: the first window and the tail.
    const size_t window = std::min<size_t>(whole.size(), kPrescanWindow);
    for (int i = 0; i < flips; ++i) {
      size_t at = std::uniform_int_distribution<size_t>(0, window - 1)(random);
      if (i % 4 == 3) at = whole.size() - 1 - at % std::min<size_t>(whole.size(), 0x10000);
      const uint8_t was = state.bytes[at];
      state.bytes[at] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
      run("flip at", at);
      state.bytes[at] = was;
    }
    ReleaseReader(reader);
  }
}

// An MP4 or QuickTime file whose movie box follows its media data, beyond the window: the scan
// counts MPEG-4 start codes in the media data to name the video, and an H.264 NAL unit's 4-byte
// length of 0x1B6 or 0x1B0 bytes reads as one. Two such units in the window made our H.264
// exports (QuickTime, movie box at the end) MPEG-4 Part 2 video in an MP4 file. The movie's video
// sample entry names the codec.
TEST(PrescanEdges, Mp4VideoNamedByItsSampleEntry) {
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
  };
  auto file = [&](const std::string& brand, const std::string& entryType, const std::vector<uint32_t>& lengths) {
    Bytes ftyp;
    PutText(ftyp, brand);
    PutBE32(ftyp, 0);
    PutText(ftyp, brand + "mp42");
    Bytes media;
    for (const uint32_t length : lengths) {
      PutBE32(media, length);
      media.resize(media.size() + length, 0x11);
    }
    media.resize(kPrescanWindow + 0x1000, 0x11);
    Bytes handler(4, 0);
    PutText(handler, "mhlrvide");
    handler.resize(handler.size() + 13, 0);
    Bytes entry(6, 0);
    PutBE16(entry, 1);  // data reference index
    entry.resize(78, 0);
    Bytes descriptions(4, 0);
    PutBE32(descriptions, 1);
    Append(descriptions, Mp4Box(entryType, entry));
    const Bytes minf = cat({Mp4Box("vmhd", Bytes(12, 0)), Mp4Box("stbl", Mp4Box("stsd", descriptions))});
    const Bytes mdia = cat({Mp4Box("mdhd", Bytes(24, 0)), Mp4Box("hdlr", handler), Mp4Box("minf", minf)});
    const Bytes trak = cat({Mp4Box("tkhd", Bytes(84, 0)), Mp4Box("mdia", mdia)});
    return cat({Mp4Box("ftyp", ftyp), Mp4Box("mdat", media), Mp4Box("moov", cat({Mp4Box("mvhd", Bytes(100, 0)), Mp4Box("trak", trak)}))});
  };
  struct Row {
    const char* name;
    std::string brand;
    std::string entry;
    std::vector<uint32_t> lengths;
    uint32_t streamMType;
    uint32_t videoSubtype;
  };
  const Row rows[] = {
      {.name = "H.264 in QuickTime, units of 0x1B6 and 0x1B0 bytes", .brand = "qt  ", .entry = "avc1",
       .lengths = {0x1B6, 0x300, 0x1B0}, .streamMType = QVA_MTYPE_AVC, .videoSubtype = QVA_MSUBTYPE_H264},
      {.name = "H.264 in MP4, units of 0x1B5 and 0x1B6 bytes", .brand = "isom", .entry = "avc1",
       .lengths = {0x1B5, 0x1B6}, .streamMType = QVA_MTYPE_MP4, .videoSubtype = QVA_MSUBTYPE_H264},
      {.name = "H.264 in QuickTime, other sizes", .brand = "qt  ", .entry = "avc1", .lengths = {0x1B7, 0x300},
       .streamMType = QVA_MTYPE_AVC, .videoSubtype = QVA_MSUBTYPE_H264},
      {.name = "MPEG-4 Part 2 in QuickTime", .brand = "qt  ", .entry = "mp4v", .lengths = {0x1B6, 0x1B6},
       .streamMType = QVA_MTYPE_MP4, .videoSubtype = QVA_MSUBTYPE_MPV4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = PrescanBytes(file(row.brand, row.entry, row.lengths));
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, row.streamMType) << std::hex << o.stream.MType;
    EXPECT_EQ(o.video.MType, QVA_MTYPE_VIDEO);
    EXPECT_EQ(o.video.subtype, row.videoSubtype) << std::hex << o.video.subtype;
    EXPECT_EQ(o.reader.position, 0u);
  }
}

// The duration an MP4 movie states, in the header forms ffmpeg does not write for short files: a
// 64-bit movie header (a recording past 2^32 ticks), a fragmented movie's extends header in
// either width, and the values that state none. The movie box follows media beyond the window,
// as a recording's does.
TEST(PrescanEdges, Mp4MovieDurationInEveryHeaderForm) {
  // A full box's version and flags, then 32- or 64-bit values.
  auto full = [](uint8_t version, std::initializer_list<uint64_t> values) {
    Bytes out = {version, 0, 0, 0};
    for (const uint64_t v : values) {
      if (version == 1) PutBE32(out, static_cast<uint32_t>(v >> 32));
      PutBE32(out, static_cast<uint32_t>(v));
    }
    return out;
  };
  // A movie header: creation and modification times, the time scale (32 bits in both versions)
  // and the duration, then the fields no reader here needs.
  auto movieHeader = [&](uint8_t version, uint32_t timeScale, uint64_t duration) {
    Bytes out = full(version, {0, 0});
    PutBE32(out, timeScale);
    if (version == 1) PutBE32(out, static_cast<uint32_t>(duration >> 32));
    PutBE32(out, static_cast<uint32_t>(duration));
    out.resize(out.size() + 80, 0);
    return Mp4Box("mvhd", out);
  };
  auto file = [&](const Bytes& movieBoxes) {
    Bytes ftyp;
    PutText(ftyp, "isom");
    PutBE32(ftyp, 0);
    PutText(ftyp, "isommp42");
    Bytes out = Mp4Box("ftyp", ftyp);
    Append(out, Mp4Box("mdat", Bytes(kPrescanWindow + 0x1000, 0x11)));
    Bytes handler(4, 0);
    PutText(handler, "mhlrsoun");
    handler.resize(handler.size() + 13, 0);
    Bytes trak = Mp4Box("tkhd", Bytes(84, 0));
    Append(trak, Mp4Box("mdia", Mp4Box("hdlr", handler)));
    Bytes movie = movieBoxes;
    Append(movie, Mp4Box("trak", trak));
    Append(out, Mp4Box("moov", movie));
    return out;
  };
  auto fragmented = [&](uint8_t mvhdVersion, uint64_t mvhdDuration, const Bytes& extendsBoxes) {
    Bytes movie = movieHeader(mvhdVersion, 1000, mvhdDuration);
    Bytes extends = extendsBoxes;
    Append(extends, Mp4Box("trex", Bytes(24, 0)));
    Append(movie, Mp4Box("mvex", extends));
    return movie;
  };
  struct Row {
    const char* name;
    Bytes movieBoxes;
    uint64_t duration;  // 0: none stated
  };
  const Row rows[] = {
      {"version 0, 10 s at 600 ticks", movieHeader(0, 600, 6000), 10000},
      {"version 0, a fraction of a tick", movieHeader(0, 90000, 900001), 10000},
      {"version 1 past 32 bits: 2^33 ticks at 90 kHz", movieHeader(1, 90000, uint64_t{1} << 33), 95443717},
      {"version 1 with a fine scale: a day at 1 GHz", movieHeader(1, 1000000000, 86400ull * 1000000000), 86400000},
      {"version 0 unknown (all ones)", movieHeader(0, 1000, 0xFFFFFFFFu), 0},
      {"version 1 unknown (all ones)", movieHeader(1, 1000, UINT64_MAX), 0},
      {"a time scale of 0", movieHeader(0, 0, 6000), 0},
      {"version 1 past what 64-bit milliseconds hold: 2^62 + 1 s", movieHeader(1, 1, (uint64_t{1} << 62) + 1), 0},
      {"fragmented, extends header version 0", fragmented(0, 1009, Mp4Box("mehd", full(0, {4080}))), 4080},
      {"fragmented, extends header version 1", fragmented(0, 0, Mp4Box("mehd", full(1, {uint64_t{1} << 33}))),
       8589934592},
      {"fragmented without an extends header: the first fragment's second is no duration",
       fragmented(0, 1009, Bytes()), 0},
      {"fragmented, an extends header cut short", fragmented(0, 1009, Mp4Box("mehd", Bytes(3, 0))), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = PrescanBytes(file(row.movieBoxes));
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.stream.MType, QVA_MTYPE_MP4) << std::hex << o.stream.MType;
    EXPECT_EQ(static_cast<uint64_t>(o.stream.LenInTime), row.duration);
    EXPECT_EQ(static_cast<uint64_t>(o.stream.End), row.duration);
    EXPECT_EQ(o.stream.StreamFlags & 0x3000u, row.duration != 0 ? 0x3000u : 0u) << std::hex << o.stream.StreamFlags;
    EXPECT_EQ(o.reader.position, 0u);
  }
}
