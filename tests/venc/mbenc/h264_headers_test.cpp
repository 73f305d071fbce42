// The H.264 stream headers through independent readers: every stream is written by the DC
// picture writer and read back by ffmpeg's header trace, ffprobe and ffmpeg's strict decoder;
// the tests compare fields with the settings they were written from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/core/vbv_checker.h"
#include "tests/venc/mbenc/h264_dc_stream.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

// The nal_unit_type values that H.264 assigns to these units, kept as plain ints so that they
// compare directly with the numbers parsed from the log.
constexpr int kNalSlice = 1, kNalIdr = 5, kNalSei = 6, kNalSps = 7, kNalPps = 8, kNalDelimiter = 9;

// One encoded stream as ffmpeg's trace shows it. Packet p in fields and entry p in units are the
// same access unit, and since the stream is written in coding order the checks also pair p with
// entry p of the planner's CodingOrder().
struct TracedStream {
  std::string path;
  std::vector<TraceField> fields;        // packets 0 and up only
  std::vector<std::vector<int>> units;   // NAL unit types of every packet (access unit)
  std::string log;

  // Values of a field in one packet (all packets when packet is -1).
  std::vector<int64_t> Values(const std::string& name, int packet = -1,
                              const std::string& section = "") const {
    // Matches are kept in trace order, and an absent field gives an empty vector. Tests therefore
    // compare whole vectors: equality with {0} demands that the field occurs exactly once in the
    // packet and that its value is 0.
    std::vector<int64_t> v;
    for (const TraceField& f : fields) {
      if (f.name == name && (packet < 0 || f.packet == packet) &&
          (section.empty() || f.section == section)) {
        v.push_back(f.value);
      }
    }
    return v;
  }
  // The one value of a field in the first sequence parameter set of the stream.
  int64_t Sps(const std::string& name) const {
    const std::vector<int64_t> v = Values(name, -1, "Sequence Parameter Set");
    // The -1 stands for an absent field. The tables expect values of 0 or more, so a missing field
    // fails its comparison and cannot pass as a 0.
    return v.empty() ? -1 : v.front();
  }
  bool Has(const std::string& name, const std::string& section = "") const {
    return !Values(name, -1, section).empty();
  }
};

// The NAL unit types ffmpeg lists for every packet it splits the stream into.
std::vector<std::vector<int>> PacketUnits(const std::string& log) {
  // Walks the log line by line: a "Packet:" line opens a new list, and the unit types that follow
  // go into it until the next one. A packet with no listed units keeps an empty list, so the
  // result still has one entry per packet.
  std::vector<std::vector<int>> packets;
  std::istringstream in(log);
  std::string line;
  bool inPackets = false;
  while (std::getline(in, line)) {
    // Lines from other parts of ffmpeg can share the log; only those naming the trace filter
    // count.
    if (line.find("trace_headers") == std::string::npos) continue;
    if (line.find("] Packet:") != std::string::npos) {
      packets.emplace_back();
      inPackets = true;
      continue;
    }
    const size_t at = line.find("] nal_unit_type: ");
    // Units listed before the first packet line are skipped, because packets.back() has no element
    // to refer to yet. The 17 is the length of "] nal_unit_type: ", which puts atoi at the first
    // digit; it stops at the first character that is not one.
    if (inPackets && at != std::string::npos) packets.back().push_back(std::atoi(line.c_str() + at + 17));
  }
  return packets;
}

// Writes the stream to a file, traces it and collects both views of the trace. The checks are
// EXPECTs because a gtest ASSERT cannot be used in a function that returns a value, so after a
// failed write the trace still runs. The settings table passes the same tag for its rows and
// decodes the files only at the end, so it relies on MakeTempDir giving a different directory on
// each call.
TracedStream EncodeAndTrace(H264DcRig& rig, int frames, const PlanOptions& options, const std::string& tag) {
  TracedStream t;
  t.path = orx::test::MakeTempDir("h264_headers") + "/" + tag + ".h264";
  EXPECT_TRUE(WriteBytes(t.path, rig.Encode(frames, options)));
  for (const TraceField& f : TraceH264Headers(t.path, &t.log)) {
    // Values() uses packet -1 to mean all packets, so fields that belong to no packet must not get
    // in: they would be counted along with those of the stream's own units.
    if (f.packet >= 0) t.fields.push_back(f);
  }
  // Needs the log that TraceH264Headers filled above, so it cannot move before the loop.
  t.units = PacketUnits(t.log);
  return t;
}

int Count(const std::vector<int>& v, int x) { return static_cast<int>(std::count(v.begin(), v.end(), x)); }

// Every access unit opens with exactly one delimiter.
void ExpectOneLeadingDelimiter(const TracedStream& t) {
  for (size_t p = 0; p < t.units.size(); ++p) {
    // front() below needs an element. The ASSERT leaves only this helper, and the calling test
    // goes on. A stream with no units at all passes the loop unchecked, which is why the number of
    // units is asserted separately.
    ASSERT_FALSE(t.units[p].empty());
    EXPECT_EQ(t.units[p].front(), kNalDelimiter) << "access unit " << p;
    EXPECT_EQ(Count(t.units[p], kNalDelimiter), 1) << "access unit " << p;
  }
}

// The decode is strict, counts the pictures and answers the frames.
orx::test::RawVideo DecodeAll(const TracedStream& t, int frames) {
  orx::test::RawVideo video;
  orx::test::DecodeOptions options;
  // "-err_detect explode" makes ffmpeg fail on errors it would otherwise conceal, and "-f h264"
  // names the raw stream format so that ffmpeg does not have to guess it from a very short file.
  options.inputArgs = {"-err_detect", "explode", "-f", "h264"};
  std::string log;
  EXPECT_TRUE(orx::test::DecodeVideo(t.path, video, options, &log)) << log;
  EXPECT_EQ(static_cast<int>(video.frames.size()), frames);
  return video;
}

// The same strict decodes of several streams, in one start of ffmpeg (a start costs more than
// decoding a short stream); each answers as DecodeAll does for it alone.
void DecodeAllTogether(const std::vector<std::pair<const char*, const TracedStream*>>& streams,
                       const std::vector<int>& frames) {
  std::vector<orx::test::VideoDecode> decodes;
  for (const auto& [name, t] : streams) {
    decodes.push_back({t->path, {}});
    decodes.back().options.inputArgs = {"-err_detect", "explode", "-f", "h264"};
  }
  const std::vector<orx::test::DecodedVideo> decoded = orx::test::DecodeVideos(decodes);
  // Streams, results and frame counts are matched by index alone, so frames needs one entry per
  // stream in the same order.
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(streams[i].first);
    EXPECT_TRUE(decoded[i].ok) << decoded[i].log;
    EXPECT_EQ(static_cast<int>(decoded[i].video.frames.size()), frames[i]);
  }
}

DcLevels StreamLevels(int picture, int x, int y) {
  // The seed is unique within a picture as long as x stays below 131: x 5, y 1 of picture 0 gives
  // 136, and no other position does. The picture term moves the seeds on from picture to picture.
  return RandomDcLevels(static_cast<uint32_t>(7919 * picture + 131 * y + x));
}

// One row of the settings table. Members left out keep their defaults, and an empty map or
// function means that nothing is checked or changed. Designated initialisers must follow the order
// of declaration, so a new member has to be placed where the rows can name it in order.
struct HeaderCase {
  const char* name;
  int width = 352;
  int height = 288;
  bool progressive = true;
  int frames = 4;
  // The rows that also run under the sanitizers: a road through the header writers no other
  // sanitized case takes (delimiters and the interlaced timing SEI, an explicit sample aspect,
  // the colour description).
  bool sanitized = false;
  PlanOptions plan = {};
  // Runs on the rig's settings after its construction and before the encode, so it overrides what
  // the rig chose for the picture size.
  std::function<void(EncoderSettings&)> settings = {};
  // Field = value pairs of the sequence parameter set ("-" prefix: the field is absent).
  std::map<std::string, int64_t> sps = {};
  // ffprobe key = value pairs of the video stream.
  std::map<std::string, std::string> probe = {};
  // Runs last, while the rig is still alive: the pictures it gets from CodingOrder() are reached
  // through the rig's planner.
  std::function<void(const TracedStream&, const H264DcRig&)> check = {};
};

// n is the distance between GOP starts and m the distance between anchor pictures: M 3 puts two B
// pictures between anchors, M 1 none.
PlanOptions Gop(int n, int m, bool closed = false) {
  PlanOptions o;
  o.gopLength = n;
  o.anchorDistance = m;
  o.closedGops = closed;
  return o;
}

// The timing messages of a stream read into the checker's access units.
std::vector<HrdAccessUnit> HrdUnits(const TracedStream& t, const H264DcRig& rig) {
  std::vector<HrdAccessUnit> units;
  const std::vector<PlannedPicture*> coding = rig.planner->CodingOrder();
  for (size_t p = 0; p < t.units.size(); ++p) {
    HrdAccessUnit u;
    const int packet = static_cast<int>(p);
    const std::vector<int64_t> initial = t.Values("initial_cpb_removal_delay[0]", packet);
    // Only access units with a buffering period message carry an initial delay, so its presence is
    // what marks the unit. The two picture timing delays, by contrast, are expected exactly once
    // in every unit.
    u.bufferingPeriod = !initial.empty();
    if (u.bufferingPeriod) u.initialCpbRemovalDelay = initial.front();
    const std::vector<int64_t> cpb = t.Values("cpb_removal_delay", packet);
    const std::vector<int64_t> dpb = t.Values("dpb_output_delay", packet);
    EXPECT_EQ(cpb.size(), 1u) << "access unit " << p;
    EXPECT_EQ(dpb.size(), 1u) << "access unit " << p;
    if (cpb.size() == 1) u.cpbRemovalDelay = cpb.front();
    if (dpb.size() == 1) u.dpbOutputDelay = dpb.front();
    // The trace does not tell the display position, so it comes from the plan. Units beyond the
    // planned pictures get -1, which keeps the index in range when the counts differ.
    u.displayIndex = p < coding.size() ? coding[p]->display : -1;
    units.push_back(u);
  }
  return units;
}

// The checks shared by the progressive type 5 rows: which messages each access unit carries, then
// whether their delays form a consistent buffer schedule.
void CheckTypeFiveStream(const TracedStream& t, const H264DcRig& rig) {
  ExpectOneLeadingDelimiter(t);
  const std::vector<PlannedPicture*> coding = rig.planner->CodingOrder();
  // coding[p] is read for every unit below, so the counts must agree before the loop starts.
  ASSERT_EQ(t.units.size(), coding.size());
  for (size_t p = 0; p < t.units.size(); ++p) {
    SCOPED_TRACE("access unit " + std::to_string(p));
    const int packet = static_cast<int>(p);
    const CPicture& pic = coding[p]->picture;
    EXPECT_EQ(t.Values("initial_cpb_removal_delay[0]", packet).size(), pic.gopStart ? 1u : 0u);
    // A recovery point is expected only where an open GOP starts; a closed GOP starts with an IDR
    // picture, which is a point of random access by itself.
    EXPECT_EQ(t.Values("recovery_frame_cnt", packet).size(), pic.gopStart && !pic.closedGop ? 1u : 0u);
    // pic_struct 0 is a progressive frame, for which the standard sends a single
    // clock_timestamp_flag. That is why entry [0] must be there and entry [1] must not.
    EXPECT_EQ(t.Values("pic_struct", packet), std::vector<int64_t>{0});
    EXPECT_EQ(t.Values("clock_timestamp_flag[0]", packet), std::vector<int64_t>{0});
    EXPECT_TRUE(t.Values("clock_timestamp_flag[1]", packet).empty());
    EXPECT_EQ(t.Values("pan_scan_rect_cancel_flag", packet), std::vector<int64_t>{1});
    // The buffering period comes before the picture timing, both before the slice.
    EXPECT_EQ(t.units[p].back(), pic.closedGop && pic.pictureType == PICTURE_I ? kNalIdr : kNalSlice);
  }
  // One clock tick in seconds, num_units_in_tick over time_scale, where time_scale is twice the
  // rate because a frame lasts two ticks. At 25 frames a second this is 1000 / 50000 = 0.02 s.
  const double tick = double(kNumUnitsInTick[rig.settings.frameRateIndex]) /
                      (2.0 * kFrameRateTable[rig.settings.frameRateIndex].rateX1000);
  const HrdReport report = CheckHrdTiming(HrdUnits(t, rig), tick, 2);
  EXPECT_EQ(report.problems, 0) << report.firstProblem;
}

TEST(H264Headers, SettingsCasesReadBackThroughFfmpeg) {
  // Sizes are expected in macroblocks less one: 352x288 gives 21 and 17. Interlaced heights count
  // pairs of rows, so 576 lines also give 17. 1080 lines take 68 rows, or 1088 lines, leaving 8 to
  // crop. The crop offset counts 2 lines for a 4:2:0 progressive sequence and 4 for an interlaced
  // one, hence 4 and 2.
  const std::vector<HeaderCase> cases = {
      {.name = "type 0, I B B P, N 15, M 3",
       .frames = 31,
       .plan = Gop(15, 3),
       .sps = {{"profile_idc", 77}, {"level_idc", 30}, {"constraint_set1_flag", 1},
               {"-chroma_format_idc", 0}, {"frame_mbs_only_flag", 1}, {"frame_cropping_flag", 0},
               {"pic_width_in_mbs_minus1", 21}, {"pic_height_in_map_units_minus1", 17},
               {"video_full_range_flag", 0}, {"nal_hrd_parameters_present_flag", 0},
               {"pic_struct_present_flag", 0}, {"num_units_in_tick", 1000}, {"time_scale", 50000}},
       .probe = {{"color_range", "tv"}, {"width", "352"}, {"height", "288"}},
       .check = [](const TracedStream& t, const H264DcRig& rig) {
         const std::vector<PlannedPicture*> coding = rig.planner->CodingOrder();
         ASSERT_EQ(t.units.size(), coding.size());
         // The whole first access unit is compared, so any further unit or another order fails.
         // Later GOP starts are only counted for their parameter sets.
         EXPECT_EQ(t.units[0], (std::vector<int>{kNalSps, kNalPps, kNalIdr}));
         for (size_t p = 0; p < t.units.size(); ++p) {
           const bool gopStart = coding[p]->picture.gopStart != 0;
           EXPECT_EQ(Count(t.units[p], kNalSps), gopStart ? 1 : 0) << p;
           EXPECT_EQ(Count(t.units[p], kNalPps), gopStart ? 1 : 0) << p;
           EXPECT_EQ(Count(t.units[p], kNalDelimiter), 0) << p;
           EXPECT_EQ(Count(t.units[p], kNalSei), 0) << p;
         }
         // This field belongs to the picture parameter set's High profile extension, which a
         // stream of profile 77 must not carry.
         EXPECT_FALSE(t.Has("transform_8x8_mode_flag"));
       }},
      {.name = "type 5, High, N 6, M 3, open GOPs",
       .frames = 13,
       .plan = Gop(6, 3),
       .settings = [](EncoderSettings& s) {
         s.streamType = 5;
         // The profile sits above the low byte and the level in it: High is 100, and 30 is level
         // 3.
         s.profileLevel = (100 << 8) | 30;
         // Declared in units of 64 bit/s less one: 20000000 / 64 - 1 = 312499.
         s.bitRate = s.maxBitRate = 20000000;
         // The buffer size counts steps of 1024 units of 16 bits: 112 gives 114688 units, declared
         // as 114687.
         s.vbvBufferSize = 112;
       },
       .sps = {{"profile_idc", 100}, {"chroma_format_idc", 1}, {"nal_hrd_parameters_present_flag", 1},
               {"bit_rate_value_minus1[0]", 20000000 / 64 - 1},
               {"cpb_size_value_minus1[0]", 112 * 1024 - 1}, {"cbr_flag[0]", 1},
               {"initial_cpb_removal_delay_length_minus1", 23}, {"time_offset_length", 0},
               {"low_delay_hrd_flag", 0}, {"pic_struct_present_flag", 1}, {"video_full_range_flag", 0}},
       .probe = {{"color_range", "tv"}},
       .check = [](const TracedStream& t, const H264DcRig& rig) {
         EXPECT_TRUE(t.Has("transform_8x8_mode_flag", "Picture Parameter Set"));
         CheckTypeFiveStream(t, rig);
       }},
      {.name = "type 5, intra only (N 1), variable rate",
       .frames = 14,
       .plan = Gop(1, 1),
       .settings = [](EncoderSettings& s) {
         s.streamType = 5;
         // The rate itself is left alone; the row expects the rig's own 6000000 bit/s, declared as
         // 93749.
         s.variableBitRate = 1;
       },
       .sps = {{"cbr_flag[0]", 0}, {"bit_rate_value_minus1[0]", 6000000 / 64 - 1}},
       .check = [](const TracedStream& t, const H264DcRig& rig) {
         CheckTypeFiveStream(t, rig);
         // The sequence parameter set repeats on every twelfth GOP start only.
         for (size_t p = 0; p < t.units.size(); ++p) EXPECT_EQ(Count(t.units[p], kNalSps), p % 12 == 0 ? 1 : 0) << p;
       }},
      {.name = "type 7, intra only (N 1)",
       .frames = 14,
       .plan = Gop(1, 1),
       .settings = [](EncoderSettings& s) { s.streamType = 7; },
       .sps = {{"pic_struct_present_flag", 0}, {"nal_hrd_parameters_present_flag", 0}},
       .check = [](const TracedStream& t, const H264DcRig&) {
         ExpectOneLeadingDelimiter(t);
         for (const std::vector<int>& u : t.units) EXPECT_EQ(Count(u, kNalSei), 0);
       }},
      {.name = "type 7, progressive, N 6, M 3: delimiters, no SEI",
       .frames = 13,
       .plan = Gop(6, 3),
       .settings = [](EncoderSettings& s) { s.streamType = 7; },
       .sps = {{"pic_struct_present_flag", 0}},
       .check = [](const TracedStream& t, const H264DcRig&) {
         ExpectOneLeadingDelimiter(t);
         for (const std::vector<int>& u : t.units) EXPECT_EQ(Count(u, kNalSei), 0);
       }},
      {.name = "type 7, interlaced 720x576, N 6, M 3",
       .width = 720, .height = 576, .progressive = false, .frames = 7, .sanitized = true,
       .plan = Gop(6, 3),
       .settings = [](EncoderSettings& s) { s.streamType = 7; },
       // The pictures are progressive-marked; the sequence still codes macroblock pairs.
       .sps = {{"frame_mbs_only_flag", 0}, {"mb_adaptive_frame_field_flag", 1},
               {"pic_height_in_map_units_minus1", 17}, {"pic_struct_present_flag", 1},
               {"frame_cropping_flag", 0}},
       .probe = {{"height", "576"}},
       .check = [](const TracedStream& t, const H264DcRig&) {
         ExpectOneLeadingDelimiter(t);
         EXPECT_TRUE(t.Has("bottom_field_pic_order_in_frame_present_flag"));
         for (size_t p = 0; p < t.units.size(); ++p) {
           const int packet = static_cast<int>(p);
           // pic_struct 3 is a top field followed by a bottom field, and it brings two clock
           // timestamp flags.
           EXPECT_EQ(t.Values("pic_struct", packet), std::vector<int64_t>{3}) << p;
           EXPECT_EQ(t.Values("clock_timestamp_flag[0]", packet), std::vector<int64_t>{0}) << p;
           EXPECT_EQ(t.Values("clock_timestamp_flag[1]", packet), std::vector<int64_t>{0}) << p;
           // Without HRD delays the message holds 4 bits of pic_struct and two flags, 6 bits
           // padded to one byte. The single value also shows that the access unit has just one SEI
           // message.
           EXPECT_EQ(t.Values("last_payload_size_byte", packet), std::vector<int64_t>{1}) << p;
         }
       }},
      {.name = "1920x1080 progressive: crop 4 at the bottom",
       .width = 1920, .height = 1080, .frames = 2,
       .settings = [](EncoderSettings& s) { s.profileLevel = (100 << 8) | 40; },
       .sps = {{"frame_cropping_flag", 1}, {"frame_crop_bottom_offset", 4},
               {"frame_crop_right_offset", 0}, {"pic_height_in_map_units_minus1", 67}},
       .probe = {{"width", "1920"}, {"height", "1080"}}},
      {.name = "1920x1080 interlaced: crop 2 field lines",
       .width = 1920, .height = 1080, .progressive = false, .frames = 2,
       .settings = [](EncoderSettings& s) { s.profileLevel = (100 << 8) | 40; s.streamType = 7; },
       .sps = {{"frame_cropping_flag", 1}, {"frame_crop_bottom_offset", 2},
               {"pic_height_in_map_units_minus1", 33}, {"frame_mbs_only_flag", 0}},
       .probe = {{"height", "1080"}}},
      {.name = "1280x720: no cropping",
       .width = 1280, .height = 720, .frames = 2,
       .sps = {{"frame_cropping_flag", 0}, {"pic_width_in_mbs_minus1", 79}},
       .probe = {{"width", "1280"}, {"height", "720"}}},
      {.name = "720x576, aspect code 255 with 16:11, Baseline",
       .width = 720, .height = 576, .frames = 2, .sanitized = true,
       .settings = [](EncoderSettings& s) {
         // The low byte is aspect_ratio_idc, the width starts at bit 8 and the height at bit 16.
         // The code 255 means that the ratio is sent explicitly, so the stream must have sar_width
         // and sar_height.
         s.aspectCode = 255 | (16 << 8) | (11 << 16);
         s.profileLevel = (66 << 8) | 30;
         s.constraintFlags = 0xE0;
       },
       .sps = {{"aspect_ratio_idc", 255}, {"sar_width", 16}, {"sar_height", 11}, {"profile_idc", 66},
               {"constraint_set0_flag", 1}, {"-chroma_format_idc", 0}},
       .probe = {{"sample_aspect_ratio", "16:11"}}},
      {.name = "coded aspect 2, colour description all 2",
       .settings = [](EncoderSettings& s) {
         // Code 2 is the standard's predefined 12:11, so no explicit width or height is sent.
         s.aspectCode = 2;
         // The value 2 means unspecified; with all three at 2 the stream leaves the description
         // out.
         s.colourPrimaries = s.transferCharacteristics = s.matrixCoefficients = 2;
       },
       .sps = {{"aspect_ratio_idc", 2}, {"-sar_width", 0}, {"colour_description_present_flag", 0},
               {"-colour_primaries", 0}},
       .probe = {{"sample_aspect_ratio", "12:11"}}},
      {.name = "colour description 6, 6, 6",
       .sanitized = true,
       .settings = [](EncoderSettings& s) {
         s.colourPrimaries = s.transferCharacteristics = s.matrixCoefficients = 6;
       },
       .sps = {{"colour_description_present_flag", 1}, {"colour_primaries", 6},
               {"transfer_characteristics", 6}, {"matrix_coefficients", 6}},
       .probe = {{"color_primaries", "smpte170m"}, {"color_transfer", "smpte170m"}, {"color_space", "smpte170m"}}},
  };
  // Each case's checks; its stream waits for the decode that every case's stream shares.
  std::vector<TracedStream> traced;
  // toDecode keeps pointers into this vector, so it must not reallocate while rows are added. One
  // slot per case is enough even if some are skipped.
  traced.reserve(cases.size());
  std::vector<std::pair<const char*, const TracedStream*>> toDecode;
  std::vector<int> frames;
  // As a lambda, a failed ASSERT ends only this case: the other rows still run and the shared
  // decode still takes place.
  const auto checkCase = [&](const HeaderCase& c) {
    H264DcRig rig(c.width, c.height, c.progressive);
    if (c.settings) c.settings(rig.settings);
    rig.encoder.levels = StreamLevels;
    traced.push_back(EncodeAndTrace(rig, c.frames, c.plan, "case"));
    const TracedStream& t = traced.back();
    // Queued before the ASSERT on the unit count, so a stream that fails there is still decoded.
    // Both lists grow together, which keeps their indices matched when rows are skipped.
    toDecode.push_back({c.name, &t});
    frames.push_back(c.frames);
    ASSERT_EQ(static_cast<int>(t.units.size()), c.frames) << t.log.substr(0, 4000);
    for (const auto& [field, value] : c.sps) {
      if (field[0] == '-') {
        EXPECT_FALSE(t.Has(field.substr(1), "Sequence Parameter Set")) << field;
      } else {
        EXPECT_EQ(t.Sps(field), value) << field;
      }
    }
    // ffprobe is started only for rows that expect something of it.
    const std::map<std::string, std::string> probe =
        c.probe.empty() ? std::map<std::string, std::string>{} : orx::test::ProbeStream(t.path, "v:0");
    for (const auto& [key, value] : c.probe) {
      const auto it = probe.find(key);
      EXPECT_TRUE(it != probe.end() && it->second == value)
          << key << " = " << (it == probe.end() ? "(none)" : it->second) << ", wanted " << value;
    }
    if (c.check) c.check(t, rig);
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A table of encodes: under the sanitizers only the rows marked for them.
    if (kOrxSanitizedBuild && !c.sanitized) continue;
    checkCase(c);
  }
  // Must come after the loop, when the list is complete, and while traced still owns the streams
  // it points to.
  DecodeAllTogether(toDecode, frames);
}

TEST(H264Headers, FrameRateIndicesGiveTheirTicksAndRates) {
  ORX_RELEASE_ONLY();  // a table of encodes
  struct Rate {
    int64_t numUnitsInTick, timeScale;
    const char* rate;
  };
  // The frame rate is time_scale over twice num_units_in_tick: index 7 gives 60000 / 2002 =
  // 30000/1001, and index 0 gives 24000 / 2000 = 12.
  const Rate rates[12] = {{1000, 24000, "12/1"},      {1000, 25000, "25/2"},
                          {1001, 30000, "15000/1001"}, {1000, 30000, "15/1"},
                          {1001, 48000, "24000/1001"}, {1000, 48000, "24/1"},
                          {1000, 50000, "25/1"},       {1001, 60000, "30000/1001"},
                          {1000, 60000, "30/1"},       {1000, 100000, "50/1"},
                          {1001, 120000, "60000/1001"}, {1000, 120000, "60/1"}};
  for (int index = 0; index < 12; ++index) {
    SCOPED_TRACE("frame-rate index " + std::to_string(index));
    H264DcRig rig(64, 48);
    rig.settings.frameRateIndex = index;
    const TracedStream t = EncodeAndTrace(rig, 2, Gop(1, 1), "rate");
    EXPECT_EQ(t.Sps("num_units_in_tick"), rates[index].numUnitsInTick);
    EXPECT_EQ(t.Sps("time_scale"), rates[index].timeScale);
    // A key that ffprobe does not report comes back as an empty string, which equals none of the
    // rates.
    EXPECT_EQ(orx::test::ProbeStream(t.path, "v:0")["r_frame_rate"], rates[index].rate);
  }
}

TEST(H264Headers, AnEmptyBufferStillWaitsOneRemovalPeriod) {
  // A buffer fullness of 0 would give initial_cpb_removal_delay 0, which readers reject.
  H264DcRig rig(64, 48);
  // The buffering period message read below is expected from this stream type, and the single
  // picture is a GOP start, so there is one message to read.
  rig.settings.streamType = 5;
  rig.rateControl.vbvFullness = 0;
  const TracedStream t = EncodeAndTrace(rig, 1, Gop(1, 1), "empty_buffer");
  EXPECT_EQ(t.Values("initial_cpb_removal_delay[0]"), std::vector<int64_t>{1}) << t.log.substr(0, 3000);
  EXPECT_EQ(t.Values("initial_cpb_removal_delay_offset[0]").size(), 1u);
}

// The HRD rate is declared in units of 64 bit/s, at least one; the buffering period times the
// buffer's fullness with that declared rate: 500 units of 16 bits in a 1024-unit buffer.
TEST(H264Headers, TinyRatesDeclareOneUnitAndTimeTheBufferWithIt) {
  struct Row {
    int32_t bitRate;
    int64_t rateValueMinus1, delay, offset;
  };
  // Delays in 90 kHz periods: the fullness (or the room left) in bits over the declared rate.
  const Row rows[] = {
      {.bitRate = 40, .rateValueMinus1 = 0, .delay = 8000 * 90000 / 64, .offset = 8384 * 90000 / 64},
      {.bitRate = 100, .rateValueMinus1 = 0, .delay = 8000 * 90000 / 64, .offset = 8384 * 90000 / 64},
      {.bitRate = 6400, .rateValueMinus1 = 99, .delay = 8000 * 90000 / 6400, .offset = 8384 * 90000 / 6400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.bitRate) + " bit/s");
    H264DcRig rig(64, 48);
    rig.settings.streamType = 5;
    rig.settings.bitRate = rig.settings.maxBitRate = row.bitRate;
    rig.settings.vbvBufferSize = 1;
    rig.rateControl.vbvFullness = 500 * 16;
    const TracedStream t = EncodeAndTrace(rig, 1, Gop(1, 1), "tiny_rate");
    EXPECT_EQ(t.Sps("bit_rate_value_minus1[0]"), row.rateValueMinus1);
    EXPECT_EQ(t.Values("initial_cpb_removal_delay[0]"), std::vector<int64_t>{row.delay}) << t.log.substr(0, 3000);
    EXPECT_EQ(t.Values("initial_cpb_removal_delay_offset[0]"), std::vector<int64_t>{row.offset});
  }
}

TEST(H264Headers, SequenceParameterSetOfTheSettingsEqualsTheStreamsOwn) {
  for (bool progressive : {true, false}) {
    H264DcRig rig(720, 576, progressive);
    rig.settings.streamType = 5;
    const std::vector<uint8_t> bytes = rig.Encode(1, Gop(1, 1));
    // Interlaced sequences code macroblock pairs in every picture, whatever its mark.
    std::vector<uint8_t> nal = H264SequenceParameterSetNal(rig.settings, !progressive);
    // With the start code in front, a match can only begin where a unit begins, not somewhere
    // inside another unit's data.
    std::vector<uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), nal.begin(), nal.end());
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), unit.begin(), unit.end()), bytes.end())
        << "progressive " << progressive;
  }
}

TEST(H264Headers, DcPicturesDecodeToTheirReconstruction) {
  struct Case {
    const char* name;
    int width, height;
    PlanOptions plan;
    int frames;
  };
  // The B picture rows also test the output order, since frames are compared by index after the
  // decoder has reordered them. 100x60 is not a multiple of 16, so it is coded as 112x64 and both
  // sides must be cut to the visible size.
  const std::vector<Case> cases = {
      {.name = "I and skipped P, N 4", .width = 176, .height = 144, .plan = Gop(4, 1), .frames = 9},
      {.name = "I B B P with skipped B", .width = 176, .height = 144, .plan = Gop(6, 3), .frames = 13},
      {.name = "cropped 100x60", .width = 100, .height = 60, .plan = Gop(2, 1), .frames = 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264DcRig rig(c.width, c.height);
    rig.encoder.levels = StreamLevels;
    const TracedStream t = EncodeAndTrace(rig, c.frames, c.plan, "dc");
    const orx::test::RawVideo decoded = DecodeAll(t, c.frames);
    const orx::test::RawVideo expected = ReconstructDcStream(rig);
    // The loop below indexes both lists with f, so a missing frame has to end the test here.
    ASSERT_EQ(decoded.frames.size(), expected.frames.size());
    for (size_t f = 0; f < decoded.frames.size(); ++f) {
      // Finds the first differing byte so that a failure prints one position and two values, not
      // two whole frames. Reaching the decoded size means that no byte differed; the expected
      // frame is indexed up to the same bound.
      size_t first = 0;
      while (first < decoded.frames[f].size() && decoded.frames[f][first] == expected.frames[f][first]) ++first;
      EXPECT_EQ(first, decoded.frames[f].size()) << "frame " << f << " differs first at byte " << first << ": "
          << int(first < decoded.frames[f].size() ? decoded.frames[f][first] : 0) << " decoded, "
          << int(first < decoded.frames[f].size() ? expected.frames[f][first] : 0) << " expected";
    }
  }
}

}  // namespace
}  // namespace orx::venc::test
