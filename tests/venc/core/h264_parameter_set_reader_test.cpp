// The tests' H.264 header reader (tests/support/h264_parameter_sets.h) against ffmpeg's header
// trace of the same streams: every field of the first sequence and picture parameter sets that
// the reader keeps, VUI timing and HRD parameters included, and the delays of every buffering
// period and picture timing message. The streams are ours (a constant-rate buffer) and x264's
// (progressive with a sample aspect and colour description; interlaced with a variable-rate
// buffer, picture structure and a chroma offset): three small pictures each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/h264_parameter_sets.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

using orx::test::H264Pps;
using orx::test::H264Sps;

// Pairs a field name as ffmpeg's trace spells it with a getter for the reader's value of the same
// field. The name is a lookup key: a misspelt one finds nothing in the trace and its row is
// skipped without a failure.
struct SpsField {
  const char* name;
  // Returns the value in its coded form, so a getter takes off again whatever the reader added.
  // Flags and numbers widen to one type, which lets a single comparison serve every row.
  std::function<int64_t(const H264Sps&)> value;
};

struct PpsField {
  const char* name;
  std::function<int64_t(const H264Pps&)> value;
};

// The table is built on the first call and shared afterwards. Names ending in minus1 or minus4
// show which getters must undo an offset: a picture 176 wide has 11 macroblock columns, so the
// getter gives 10 to match the coded value.
const std::vector<SpsField>& SpsFields() {
  // The HRD rows read the NAL set only, which fits streams that carry NAL HRD parameters, since
  // those come before the VCL ones and the check takes the first value traced. The schedules.at(0)
  // getters run only once the trace has shown the field, so a stream without HRD parameters does
  // not reach them.
  static const std::vector<SpsField> fields = {
      {"profile_idc", [](const H264Sps& s) { return s.profileIdc; }},
      {"level_idc", [](const H264Sps& s) { return s.levelIdc; }},
      {"seq_parameter_set_id", [](const H264Sps& s) { return s.id; }},
      {"chroma_format_idc", [](const H264Sps& s) { return s.chromaFormatIdc; }},
      {"seq_scaling_matrix_present_flag", [](const H264Sps& s) { return s.scalingMatrix; }},
      {"log2_max_frame_num_minus4", [](const H264Sps& s) { return s.log2MaxFrameNum - 4; }},
      {"pic_order_cnt_type", [](const H264Sps& s) { return s.pocType; }},
      {"log2_max_pic_order_cnt_lsb_minus4", [](const H264Sps& s) { return s.log2MaxPocLsb - 4; }},
      {"max_num_ref_frames", [](const H264Sps& s) { return s.numRefFrames; }},
      {"pic_width_in_mbs_minus1", [](const H264Sps& s) { return s.mbCols - 1; }},
      {"pic_height_in_map_units_minus1", [](const H264Sps& s) { return s.mapUnitRows - 1; }},
      {"frame_mbs_only_flag", [](const H264Sps& s) { return s.frameMbsOnly; }},
      {"mb_adaptive_frame_field_flag", [](const H264Sps& s) { return s.mbAdaptiveFrameField; }},
      {"direct_8x8_inference_flag", [](const H264Sps& s) { return s.direct8x8Inference; }},
      {"frame_cropping_flag", [](const H264Sps& s) { return s.cropping; }},
      {"frame_crop_bottom_offset", [](const H264Sps& s) { return s.cropBottom; }},
      {"vui_parameters_present_flag", [](const H264Sps& s) { return s.vuiPresent; }},
      {"aspect_ratio_idc", [](const H264Sps& s) { return s.vui.aspectRatioIdc; }},
      {"sar_width", [](const H264Sps& s) { return s.vui.sarWidth; }},
      {"sar_height", [](const H264Sps& s) { return s.vui.sarHeight; }},
      {"video_format", [](const H264Sps& s) { return s.vui.videoFormat; }},
      {"video_full_range_flag", [](const H264Sps& s) { return s.vui.fullRange; }},
      {"colour_primaries", [](const H264Sps& s) { return s.vui.colourPrimaries; }},
      {"transfer_characteristics", [](const H264Sps& s) { return s.vui.transferCharacteristics; }},
      {"matrix_coefficients", [](const H264Sps& s) { return s.vui.matrixCoefficients; }},
      {"num_units_in_tick", [](const H264Sps& s) { return s.vui.numUnitsInTick; }},
      {"time_scale", [](const H264Sps& s) { return s.vui.timeScale; }},
      {"fixed_frame_rate_flag", [](const H264Sps& s) { return s.vui.fixedFrameRate; }},
      {"nal_hrd_parameters_present_flag", [](const H264Sps& s) { return s.vui.nalHrd.present; }},
      {"bit_rate_scale", [](const H264Sps& s) { return s.vui.nalHrd.bitRateScale; }},
      {"cpb_size_scale", [](const H264Sps& s) { return s.vui.nalHrd.cpbSizeScale; }},
      {"bit_rate_value_minus1[0]", [](const H264Sps& s) { return s.vui.nalHrd.schedules.at(0).bitRateValueMinus1; }},
      {"cpb_size_value_minus1[0]", [](const H264Sps& s) { return s.vui.nalHrd.schedules.at(0).cpbSizeValueMinus1; }},
      {"cbr_flag[0]", [](const H264Sps& s) { return s.vui.nalHrd.schedules.at(0).cbr; }},
      {"initial_cpb_removal_delay_length_minus1", [](const H264Sps& s) { return s.vui.nalHrd.initialDelayLength - 1; }},
      {"cpb_removal_delay_length_minus1", [](const H264Sps& s) { return s.vui.nalHrd.removalDelayLength - 1; }},
      {"dpb_output_delay_length_minus1", [](const H264Sps& s) { return s.vui.nalHrd.outputDelayLength - 1; }},
      {"time_offset_length", [](const H264Sps& s) { return s.vui.nalHrd.timeOffsetLength; }},
      {"vcl_hrd_parameters_present_flag", [](const H264Sps& s) { return s.vui.vclHrd.present; }},
      {"low_delay_hrd_flag", [](const H264Sps& s) { return s.vui.lowDelayHrd; }},
      {"pic_struct_present_flag", [](const H264Sps& s) { return s.vui.picStructPresent; }},
      {"bitstream_restriction_flag", [](const H264Sps& s) { return s.vui.bitstreamRestriction; }},
      {"max_num_reorder_frames", [](const H264Sps& s) { return s.vui.maxNumReorderFrames; }},
      {"max_dec_frame_buffering", [](const H264Sps& s) { return s.vui.maxDecFrameBuffering; }},
  };
  return fields;
}

const std::vector<PpsField>& PpsFields() {
  // pic_init_qp_minus26 is already held as coded and takes no offset here, unlike the slice group
  // and reference counts, which the reader keeps as real counts.
  static const std::vector<PpsField> fields = {
      {"pic_parameter_set_id", [](const H264Pps& p) { return p.id; }},
      {"entropy_coding_mode_flag", [](const H264Pps& p) { return p.cabac; }},
      {"bottom_field_pic_order_in_frame_present_flag", [](const H264Pps& p) { return p.bottomFieldPicOrder; }},
      {"num_slice_groups_minus1", [](const H264Pps& p) { return p.sliceGroups - 1; }},
      {"num_ref_idx_l0_default_active_minus1", [](const H264Pps& p) { return p.numRefIdxL0 - 1; }},
      {"num_ref_idx_l1_default_active_minus1", [](const H264Pps& p) { return p.numRefIdxL1 - 1; }},
      {"weighted_pred_flag", [](const H264Pps& p) { return p.weightedPred; }},
      {"weighted_bipred_idc", [](const H264Pps& p) { return p.weightedBipredIdc; }},
      {"pic_init_qp_minus26", [](const H264Pps& p) { return p.picInitQpMinus26; }},
      {"chroma_qp_index_offset", [](const H264Pps& p) { return p.chromaQpIndexOffset; }},
      {"deblocking_filter_control_present_flag", [](const H264Pps& p) { return p.deblockingControl; }},
      {"constrained_intra_pred_flag", [](const H264Pps& p) { return p.constrainedIntraPred; }},
      {"redundant_pic_cnt_present_flag", [](const H264Pps& p) { return p.redundantPicCount; }},
      {"transform_8x8_mode_flag", [](const H264Pps& p) { return p.transform8x8; }},
      {"pic_scaling_matrix_present_flag", [](const H264Pps& p) { return p.scalingMatrix; }},
      {"second_chroma_qp_index_offset", [](const H264Pps& p) { return p.secondChromaQpIndexOffset; }},
  };
  return fields;
}

// What the reader makes of a stream: its first parameter sets, and the timing messages in
// stream order.
struct ReaderView {
  // Set once a parameter set of that kind has been met; until then the matching struct below holds
  // only its defaults.
  bool sps = false, pps = false;
  H264Sps firstSps;
  H264Pps firstPps;
  // One entry per message that carries the value, so picStructs can be shorter than removalDelays
  // when the timing messages have no picture structure.
  std::vector<int64_t> initialDelays, removalDelays, picStructs;
};

// Walks the units once in stream order. Order matters: PPS and SEI parsing both depend on the SPS
// read before them.
ReaderView ReadWithTheReader(const std::vector<uint8_t>& stream) {
  ReaderView v;
  // The latest SPS, overwritten by each new one, while the view keeps a copy of the first. The
  // timing messages need it because the SPS gives the bit lengths of their delay fields.
  H264Sps active;
  for (const orx::test::StartCodeUnit& u : orx::test::SplitStartCodeUnits(stream)) {
    // Skips units with nothing after the header byte, so unit[0] is there to read and size - 1
    // stays above zero below.
    if (u.payloadEnd <= u.begin + 1) continue;
    const uint8_t* unit = stream.data() + u.begin;
    const size_t size = u.payloadEnd - u.begin;
    // The low five bits of the header byte are the unit type: 0x67 & 31 gives 7, an SPS. Type 8 is
    // a PPS and 6 an SEI unit.
    const int type = unit[0] & 31;
    if (type == 7) {
      EXPECT_TRUE(orx::test::ParseH264Sps(unit, size, active)) << "an SPS that ends early";
      if (!v.sps) v.firstSps = active;
      v.sps = true;
    } else if (type == 8 && !v.pps) {
      // The chroma format is passed because it decides how many 8x8 scaling lists a PPS can hold.
      EXPECT_TRUE(orx::test::ParseH264Pps(unit, size, v.firstPps, active.chromaFormatIdc)) << "a PPS that ends early";
      v.pps = true;
    } else if (type == 6) {
      // Drops the header byte and the emulation prevention bytes first; left in, they would shift
      // every bit after them.
      const orx::test::H264TimingSei sei =
          orx::test::ReadH264TimingSei(orx::test::RemoveEmulationPrevention(unit + 1, size - 1), active);
      if (sei.bufferingPeriod) v.initialDelays.push_back(sei.initialRemovalDelay);
      if (sei.pictureTiming) v.removalDelays.push_back(sei.removalDelay);
      // Zero is a real picture structure (a plain frame), so only a negative value means the
      // message had none.
      if (sei.picStruct >= 0) v.picStructs.push_back(sei.picStruct);
    }
  }
  return v;
}

// The timing messages' values in the packets (the extradata has none).
std::vector<int64_t> PacketValues(const std::vector<TraceField>& trace, const std::string& name) {
  std::vector<int64_t> values;
  for (const TraceField& f : trace) {
    // Keeps repeats and trace order, so the result lines up entry by entry with the lists the
    // reader collected.
    if (f.name == name && f.packet >= 0) values.push_back(f.value);
  }
  return values;
}

// Compares one stream file both ways. A failed ASSERT returns from this function only, so the
// caller goes on to its next stream.
void ExpectTheReaderReadsAsFfmpeg(const std::string& path) {
  std::string bytes;
  ASSERT_TRUE(orx::test::ReadFileBytes(path, bytes));
  const std::vector<uint8_t> stream(bytes.begin(), bytes.end());
  const ReaderView ours = ReadWithTheReader(stream);
  // Without both sets the tables would compare default values with ffmpeg's.
  ASSERT_TRUE(ours.sps && ours.pps);
  std::string log;
  const std::vector<TraceField> trace = TraceH264Headers(path, &log);
  ASSERT_FALSE(trace.empty()) << log.substr(0, 2000);
  int compared = 0;
  for (const SpsField& f : SpsFields()) {
    // A stream may repeat its SPS, giving several values per name; the first one belongs to the
    // same set as firstSps.
    const std::vector<int64_t> theirs = FieldValues(trace, f.name, "Sequence Parameter Set");
    if (theirs.empty()) continue;  // a field the stream does not carry
    EXPECT_EQ(f.value(ours.firstSps), theirs.front()) << f.name;
    ++compared;
  }
  for (const PpsField& f : PpsFields()) {
    const std::vector<int64_t> theirs = FieldValues(trace, f.name, "Picture Parameter Set");
    if (theirs.empty()) continue;
    EXPECT_EQ(f.value(ours.firstPps), theirs.front()) << f.name;
    ++compared;
  }
  // Absent fields are skipped, so a trace whose names no longer matched would otherwise pass with
  // nothing compared. The two tables hold 60 rows together, and half of them must be found.
  EXPECT_GE(compared, 30) << "fields both read";
  // Whole lists are compared, so a missed or extra message fails as well as a wrong delay.
  EXPECT_EQ(ours.initialDelays, PacketValues(trace, "initial_cpb_removal_delay[0]"));
  EXPECT_EQ(ours.removalDelays, PacketValues(trace, "cpb_removal_delay"));
  EXPECT_EQ(ours.picStructs, PacketValues(trace, "pic_struct"));
  // Two empty lists are equal, so these make sure that delays were really read. Picture structures
  // get no such check, as a stream may lack them.
  EXPECT_FALSE(ours.initialDelays.empty());
  EXPECT_FALSE(ours.removalDelays.empty());
}

TEST(H264ParameterSetReader, ReadsOursAndX264sHeadersAsFfmpegDoes) {
  const std::string dir = orx::test::MakeTempDir("h264_parameter_sets");
  {
    // The enclosing braces end this label before the x264 rows, so it does not appear in their
    // failures.
    SCOPED_TRACE("ours: a constant-rate buffer at 25 frames/s");
    const std::vector<uint8_t> stream = EncodeRamp(H264Settings(176, 144, 6, 5, 320000), 3);
    ASSERT_TRUE(WriteBytes(dir + "/ours.264", stream));
    ExpectTheReaderReadsAsFfmpeg(dir + "/ours.264");
  }

  orx::test::RawVideo source;
  // 48 rows are three macroblock rows, an odd number. Interlaced coding counts height in
  // macroblock pairs, so that row codes 2 map units, or 64 rows, and crops 16; in 4:2:0 units of 4
  // rows that is a bottom offset of 4, which exercises the cropping fields.
  ASSERT_TRUE(orx::test::GenerateLavfiVideo("testsrc=size=64x48:rate=25", 3, source));
  ASSERT_TRUE(orx::test::WriteY4mFile(dir + "/source.y4m", source, 25, 1));
  struct X264Row {
    const char* name;
    std::vector<std::string> options;
  };
  // The first row's peak rate equals its bitrate, as a constant-rate buffer needs; the second
  // allows 400 over 300. The --cqm option brings in scaling matrices, which need the High profile.
  const X264Row rows[] = {
      {"progressive, CBR, 16:11 samples, BT.709 colour, 29.97 frames/s",
       {"--profile", "high", "--cqm", "jvt", "--sar", "16:11", "--fps", "30000/1001", "--colorprim", "bt709",
        "--transfer", "bt709", "--colormatrix", "bt709", "--nal-hrd", "cbr", "--bitrate", "300", "--vbv-maxrate",
        "300", "--vbv-bufsize", "600"}},
      {"interlaced, VBR, picture structure, chroma offset, 40:33 samples",
       {"--profile", "main", "--tff", "--pic-struct", "--chroma-qp-offset", "2", "--sar", "40:33", "--range", "pc",
        "--nal-hrd", "vbr", "--bitrate", "300", "--vbv-maxrate", "400", "--vbv-bufsize", "600"}},
  };
  for (const X264Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fixed thread count keeps the stream from depending on the machine's number of cores.
    std::vector<std::string> argv = {orx::test::RequireProgram("x264"), "--quiet", "--threads", "1"};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    argv.insert(argv.end(), {"-o", dir + "/x264.264", dir + "/source.y4m"});
    const orx::test::ProcessResult r = orx::test::RunProcess(argv);
    // Both rows write the same output file, so going on after a failed encode could check the
    // previous row's stream.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectTheReaderReadsAsFfmpeg(dir + "/x264.264");
  }
}

}  // namespace
}  // namespace orx::venc::test
