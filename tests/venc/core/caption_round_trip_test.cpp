// Caption byte pairs handed to the video encoder with its input frames come back out of the
// stream on the pictures made from those frames: ffmpeg reads the ATSC form of MPEG-2 (its
// caption side data, through lavfi's "subcc" output, one packet per displayed picture); the short
// form (MPEG-1, MPEG-2 of the MPEG-1 stream types, the Kalder stream), which ffmpeg does not
// read, is read here from the picture layer (user data after each picture header, placed in
// display order by the GOP and the temporal reference), and ffmpeg decodes those streams (but
// the Kalder one) with every error fatal. Every pair must come back once, in order, on a picture
// of its own input frame: with B pictures reordered, across GOP boundaries, at the end of the
// stream (the B pictures the finish drains), with repeat groups and repeated first fields.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "venc/core/mpeg_video_encoder.h"

namespace orx::venc::test {
namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;

// One input frame: its request flags and repeat count, and the caption words sent with it
// (each word a byte pair, first byte low).
struct CaptionFrame {
  uint32_t flags = 0;
  int repeatCount = 0;
  std::vector<uint16_t> words;
  size_t kept = 0;  // how many of them the pictures carry (the first ones)
};

struct CaptionCase {
  std::string name;
  int codec = CODEC_MPEG2;
  int streamType = STREAM_TYPE_MPEG2_SD;
  int anchorDistance = 1;
  int gopLength = 15;
  int frameRateIndex = 6;
  int progressiveSequence = 1;
  int pulldownMode = 0;
  bool rowPipeline = false;  // no search: the encoder keeps the B pictures itself
  int subEncoders = 1;  // 2 or more: coded in horizontal bands
  std::vector<CaptionFrame> frames;
};

void PrintTo(const CaptionCase& c, std::ostream* out) { *out << c.name; }

// Pictures in display order, each with the caption words it carries.
using CaptionsByPicture = std::vector<std::vector<uint16_t>>;

// The stream of the case's frames (a ramp that moves three samples a picture), and how many
// pictures each input frame made.
std::vector<uint8_t> EncodeCaptionedFrames(const CaptionCase& c, std::vector<int>* picturesPerFrame) {
  EncoderSettings s = Mpeg2Settings(kWidth, kHeight, c.frameRateIndex, 2000000);
  s.codec = c.codec;
  s.streamType = c.streamType;
  s.anchorDistance = c.anchorDistance;
  s.gopLength = c.gopLength;
  s.progressiveSequence = c.progressiveSequence;
  s.pulldownMode = c.pulldownMode;
  s.searchParams[0].noSearch = s.searchParams[1].noSearch = c.rowPipeline ? 1 : 0;
  s.subEncoderCount = c.subEncoders;
  s.vbvBufferSize = 0;
  s.quietChecks = 1;
  CollectingBitStream out;
  s.bitStream = &out;
  IMPEGVideoEncoder* video = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&video, c.subEncoders >= 2 ? 1 : 0));
  EXPECT_TRUE(video->Configure(&s));
  EXPECT_TRUE(video->Open());
  const size_t lumaSize = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint8_t> picture(lumaSize * 3 / 2, 128);
  int64_t stamp = 0;
  for (size_t f = 0; f < c.frames.size(); ++f) {
    const CaptionFrame& frame = c.frames[f];
    for (size_t i = 0; i < lumaSize; ++i) picture[i] = static_cast<uint8_t>((i % kWidth + 3 * f) & 255);
    EncodeFrameRequest request{};
    request.data = picture.data();
    request.fourcc = FOURCC_I420;
    request.width = kWidth;
    request.height = kHeight;
    request.timeStamp = stamp;
    request.flags = frame.flags;
    request.repeatCount = frame.repeatCount;
    request.userDataCount = static_cast<int32_t>(frame.words.size());
    request.userData = frame.words.empty() ? nullptr : frame.words.data();
    EXPECT_GE(video->EncodeFrame(&request), 1) << "frame " << f;
    stamp += 40 * (1 + frame.repeatCount);
    picturesPerFrame->push_back(1 + frame.repeatCount);
  }
  FinishAndRelease(video);
  return out.Collected();
}

// ffmpeg's reading of the ATSC form: lavfi's movie source with its "subcc" output gives one
// packet of cc_data triples (marker and type, first byte, second byte) for each displayed
// picture that carries any, stamped with that picture's display number (setpts=N counts the
// pictures as they leave the decoder); the video packets (scaled to 2x2) count the pictures.
CaptionsByPicture FfmpegCaptions(const std::string& path, std::string* log) {
  const orx::test::ProcessResult probe = orx::test::RunProcess(
      {orx::test::RequireProgram("ffprobe"), "-v", "error", "-f", "lavfi", "-i",
       "movie=" + path + ":f=mpegvideo,setpts=N,scale=2:2[out0+subcc]", "-show_entries",
       "packet=stream_index,pts,data", "-show_data", "-of", "default"});
  *log = probe.err;
  CaptionsByPicture captions;
  if (probe.exitCode != 0 || !probe.err.empty()) {
    *log += "ffprobe failed";
    return {};
  }
  std::istringstream lines(probe.out);
  int stream = -1;
  long pts = -1;
  std::vector<uint8_t> data;
  for (std::string line; std::getline(lines, line);) {
    if (line == "[PACKET]") {
      stream = -1;
      pts = -1;
      data.clear();
    } else if (line.rfind("stream_index=", 0) == 0) {
      stream = std::stoi(line.substr(13));
    } else if (line.rfind("pts=", 0) == 0) {
      pts = line.substr(4) == "N/A" ? -1 : std::stol(line.substr(4));
    } else if (line.size() > 10 && line[8] == ':' && line[9] == ' ') {
      // "00000000: fc14 2c..  text": hex digits up to the two spaces before the text.
      const std::string hex = line.substr(10, line.find("  ", 10) - 10);
      std::string digits;
      for (char ch : hex) {
        if (ch != ' ') digits += ch;
      }
      for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        data.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
      }
    } else if (line == "[/PACKET]") {
      if (stream == 0) {
        captions.emplace_back();
      } else if (stream == 1) {
        if (pts < 0 || static_cast<size_t>(pts) >= captions.size() || data.size() % 3 != 0) {
          *log += "caption packet at " + std::to_string(pts) + " of " + std::to_string(data.size()) + " bytes\n";
          continue;
        }
        for (size_t i = 0; i < data.size(); i += 3) {
          if (data[i] != 0xFC) *log += "cc_data marker " + std::to_string(data[i]) + "\n";
          captions[static_cast<size_t>(pts)].push_back(static_cast<uint16_t>(data[i + 1] | data[i + 2] << 8));
        }
      }
    }
  }
  return captions;
}

// The short form (0x11, length, the pairs' bytes), read from the picture layer: user data
// between a picture header and its first slice belongs to that picture, whose display number is
// the pictures of the earlier GOPs plus its temporal reference. User data anywhere else, or of
// another form, is reported in log.
CaptionsByPicture ShortFormCaptions(const std::vector<uint8_t>& es, std::string* log) {
  std::map<int, std::vector<uint16_t>> byDisplay;
  int pictures = 0;
  int gopBase = 0;
  int current = -1;  // display number of the picture whose header came last, until its slices
  const std::vector<StartCode> codes = StartCodesOf(es);
  for (size_t n = 0; n < codes.size(); ++n) {
    const size_t at = codes[n].position + 4;
    const size_t end = n + 1 < codes.size() ? codes[n + 1].position : es.size();
    const uint8_t code = codes[n].code;
    if (code == 0xB8) {
      gopBase = pictures;
      current = -1;
    } else if (code == 0x00 && at + 1 < end) {
      current = gopBase + ((es[at] << 2) | (es[at + 1] >> 6));
      byDisplay[current];
      ++pictures;
    } else if (code >= 0x01 && code <= 0xAF) {
      current = -1;
    } else if (code == 0xB2) {
      // The pairs' bytes; the payload ends at the next start code (the writer pads nothing).
      const size_t length = end - at;
      if (current < 0 || length < 2 || es[at] != 0x11 || es[at + 1] != length || length % 2 != 0) {
        *log += "user data of " + std::to_string(length) + " bytes outside a picture or not of the short form\n";
        continue;
      }
      for (size_t i = at + 2; i + 1 < end; i += 2) {
        byDisplay[current].push_back(static_cast<uint16_t>(es[i] | es[i + 1] << 8));
      }
    }
  }
  CaptionsByPicture captions;
  for (const auto& [display, words] : byDisplay) {
    if (display != static_cast<int>(captions.size())) *log += "display number " + std::to_string(display) + " missing\n";
    captions.push_back(words);
  }
  return captions;
}

bool AtscForm(const CaptionCase& c) {
  return c.codec == CODEC_MPEG2 && c.streamType != STREAM_TYPE_MPEG1_SIF && c.streamType != STREAM_TYPE_MPEG1_LARGE;
}

class CaptionRoundTrip : public testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionRoundTrip, EveryPairComesBackOnceOnItsOwnFrame) {
  const CaptionCase& c = GetParam();
  std::vector<int> picturesPerFrame;
  const std::vector<uint8_t> stream = EncodeCaptionedFrames(c, &picturesPerFrame);
  const std::string path = WriteStreamFile(stream, "caption_round_trip", c.name + ".m2v");
  std::string log;
  const CaptionsByPicture captions = AtscForm(c) ? FfmpegCaptions(path, &log) : ShortFormCaptions(stream, &log);
  EXPECT_EQ(log, "");
  int pictures = 0;
  for (int count : picturesPerFrame) pictures += count;
  ASSERT_EQ(captions.size(), static_cast<size_t>(pictures));
  if (!AtscForm(c) && c.codec != CODEC_KALDER) {
    std::string errors;
    EXPECT_EQ(StrictlyDecodedPictures(path, "mpegvideo", &errors), pictures) << errors;
  }
  // The pictures of each input frame carry exactly its pairs, in the order they were sent.
  size_t picture = 0;
  for (size_t f = 0; f < c.frames.size(); ++f) {
    std::vector<uint16_t> back;
    for (int k = 0; k < picturesPerFrame[f]; ++k, ++picture) {
      back.insert(back.end(), captions[picture].begin(), captions[picture].end());
    }
    const CaptionFrame& frame = c.frames[f];
    const std::vector<uint16_t> expected(frame.words.begin(), frame.words.begin() + static_cast<long>(frame.kept));
    EXPECT_EQ(back, expected) << "input frame " << f;
  }
}

// Distinct pairs (no byte repeats across a case): frame f's k-th pair.
uint16_t Pair(int f, int k) { return static_cast<uint16_t>((0x10 + 4 * f + k) | (0x80 + 4 * f + k) << 8); }

CaptionFrame Frame(int f, int pairs, uint32_t flags = 0, int repeatCount = 0, int kept = -1) {
  CaptionFrame frame;
  frame.flags = flags;
  frame.repeatCount = repeatCount;
  for (int k = 0; k < pairs; ++k) frame.words.push_back(Pair(f, k));
  frame.kept = static_cast<size_t>(kept < 0 ? pairs : kept);
  return frame;
}

std::vector<CaptionCase> CaptionCases() {
  constexpr uint32_t kTop = ENCODE_TOP_FIELD_FIRST;
  constexpr uint32_t kRepeat = ENCODE_REPEAT_FIRST_FIELD;
  constexpr uint32_t kWhole = ENCODE_PROGRESSIVE_FRAME;
  std::vector<CaptionCase> cases;
  // One pair on every frame but a few, through B pictures and GOP boundaries, ending on B
  // pictures the finish drains.
  auto everyFrame = [](CaptionCase c, int frames) {
    for (int f = 0; f < frames; ++f) c.frames.push_back(Frame(f, f % 5 == 4 ? 0 : 1));
    return c;
  };
  CaptionCase c;
  c.name = "mpeg2_atsc_m1";
  cases.push_back(everyFrame(c, 6));
  c.name = "mpeg2_atsc_m3_gops";
  c.anchorDistance = 3;
  c.gopLength = 6;
  cases.push_back(everyFrame(c, 14));
  c.name = "mpeg2_atsc_m3_row_pipeline";
  c.rowPipeline = true;
  cases.push_back(everyFrame(c, 11));
  c.rowPipeline = false;
  c.name = "mpeg2_atsc_m3_two_bands";
  c.subEncoders = 2;
  cases.push_back(everyFrame(c, 11));
  c.subEncoders = 1;
  c.name = "mpeg2_unspecified_stream_m3";
  c.streamType = STREAM_TYPE_UNSPECIFIED;
  cases.push_back(everyFrame(c, 11));
  c.name = "mpeg1_short_m3";
  c.codec = CODEC_MPEG1;
  c.streamType = STREAM_TYPE_MPEG1_SIF;
  cases.push_back(everyFrame(c, 14));
  c.name = "mpeg2_mpeg1_stream_type_short_m3";
  c.codec = CODEC_MPEG2;
  c.streamType = STREAM_TYPE_MPEG1_LARGE;
  cases.push_back(everyFrame(c, 8));
  c.name = "kalder_short_m3";
  c.codec = CODEC_KALDER;
  c.streamType = STREAM_TYPE_UNSPECIFIED;
  cases.push_back(everyFrame(c, 11));

  // Repeat groups: one pair a picture, the group's first pictures first; at 25 frames/s a frame
  // of one picture carries one pair, the rest of what it was sent is not carried.
  for (int codec : {CODEC_MPEG2, CODEC_MPEG1}) {
    CaptionCase r;
    r.codec = codec;
    r.streamType = codec == CODEC_MPEG2 ? STREAM_TYPE_MPEG2_SD : STREAM_TYPE_MPEG1_SIF;
    r.name = codec == CODEC_MPEG2 ? "mpeg2_repeat_counts_m3" : "mpeg1_repeat_counts_m3";
    r.anchorDistance = 3;
    r.gopLength = 6;
    r.frames = {Frame(0, 1), Frame(1, 3, 0, 2), Frame(2, 1, 0, 1), Frame(3, 0, 0, 2), Frame(4, 2, 0, 3),
                Frame(5, 2, 0, 0, 1), Frame(6, 1), Frame(7, 1, 0, 1)};
    cases.push_back(r);
  }
  // An interlaced frame given a repeat count makes a lead picture of its own, then the group;
  // with the field-repeat code -1 it makes no lead picture.
  constexpr uint32_t kNoLead = ENCODE_FIELD_REPEAT_MINUS_ONE;
  CaptionCase lead;
  lead.name = "mpeg2_interlaced_lead_picture_m3";
  lead.anchorDistance = 3;
  lead.gopLength = 6;
  lead.progressiveSequence = 0;
  lead.frames = {Frame(0, 1, kTop), Frame(1, 3, kTop, 2), Frame(2, 1, kTop), Frame(3, 2, kTop, 1),
                 Frame(4, 1, kTop), Frame(5, 1, kTop, 3), Frame(6, 2, kNoLead | kTop | kRepeat | kWhole, 1),
                 Frame(7, 3, kNoLead | kTop, 2), Frame(8, 1, kTop)};
  cases.push_back(lead);
  // 3:2 pulldown at 29.97 frames/s: a top-first frame that repeats its first field carries two
  // pairs, the others one.
  CaptionCase pulldown;
  pulldown.name = "mpeg2_repeat_first_field_2997_m3";
  pulldown.anchorDistance = 3;
  pulldown.gopLength = 6;
  pulldown.frameRateIndex = 7;
  pulldown.progressiveSequence = 0;
  const uint32_t cadence[4] = {kTop | kRepeat | kWhole, kWhole, kRepeat | kWhole, kTop | kWhole};
  for (int f = 0; f < 12; ++f) pulldown.frames.push_back(Frame(f, f % 4 == 0 ? 2 : 1, cadence[f % 4]));
  cases.push_back(pulldown);
  // The encoder's own pulldown (interlaced input, no progressive flag).
  pulldown.name = "mpeg2_pulldown_mode_2997_m3";
  pulldown.pulldownMode = 1;
  pulldown.frames.clear();
  const uint32_t fields[4] = {kTop | kRepeat, 0, kRepeat, kTop};
  for (int f = 0; f < 12; ++f) pulldown.frames.push_back(Frame(f, f % 4 == 0 ? 2 : 1, fields[f % 4]));
  cases.push_back(pulldown);
  // At 24 frames/s and below every picture carries two pairs.
  CaptionCase film;
  film.name = "mpeg2_film_rate_m3";
  film.anchorDistance = 3;
  film.gopLength = 6;
  film.frameRateIndex = 4;
  for (int f = 0; f < 10; ++f) film.frames.push_back(Frame(f, f == 3 ? 4 : 2, kWhole, f == 3 ? 1 : 0));
  cases.push_back(film);
  // A restart of the counters, and a frame asked not to be a B picture, mid-sequence.
  CaptionCase restart;
  restart.name = "mpeg2_restart_and_anchors_m3";
  restart.anchorDistance = 3;
  restart.gopLength = 6;
  for (int f = 0; f < 12; ++f) {
    restart.frames.push_back(Frame(f, 1, f == 5 ? ENCODE_RESTART : f == 8 ? ENCODE_NO_B_PICTURE : 0));
  }
  cases.push_back(restart);
  // The short form has no escape: a pair that would end a start code prefix (00 00 01) with the
  // bytes before it is left out, and the stream still decodes. (Caption bytes have odd parity:
  // only pairs with a zero byte can do this.)
  CaptionCase zeros;
  zeros.name = "mpeg1_short_start_code_prefix_m3";
  zeros.codec = CODEC_MPEG1;
  zeros.streamType = STREAM_TYPE_MPEG1_SIF;
  zeros.anchorDistance = 3;
  zeros.gopLength = 6;
  zeros.frameRateIndex = 4;  // two pairs a picture
  for (int f = 0; f < 8; ++f) zeros.frames.push_back(Frame(f, 2, kWhole));
  zeros.frames[1].words = {0x0000, 0x0101};  // 00 00 01 01: a slice start code
  zeros.frames[1].kept = 1;
  zeros.frames[2].words = {0x0080, 0xB300};  // 80 00 00 B3: no prefix
  zeros.frames[4].words = {0x0080, 0x0100};  // 80 00 00 01
  zeros.frames[4].kept = 1;
  zeros.frames[6].words = {0x0000, 0x0000};  // zeros alone
  cases.push_back(zeros);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CaptionRoundTrip, testing::ValuesIn(CaptionCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orx::venc::test
