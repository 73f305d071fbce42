/*
 * Runs a complete test encode and checks its stream with ffmpeg. RunEncode turns a setup into
 * settings, a picture plan, a rate controller and an encoder, then codes the plan row by row, in
 * H.264 bands or by whole pictures, and gathers the results. CheckDecodesToReconstruction writes
 * the stream in a form ffmpeg can open and compares the decoded frames with the reconstructions,
 * while LowestSourcePsnr measures those against the source. Pictures are coded in coding order,
 * but sources and reconstructions are returned in display order, the order in which a decoder
 * shows them.
 */
#include "tests/venc/mbenc/encode_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/venc/mbenc/h264_dc_stream.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "tests/venc/mbenc/test_accelerator.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/vc1_containers.h"
#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc::test {
namespace {

// The per-picture callback has no context argument; it runs on the encoding thread, so each
// thread records into its own list.
thread_local std::vector<CallbackRecord>* g_callbacks = nullptr;

void RecordCallback(int pictureType, int displayNumber, PictureStatistics* statistics) {
  // The list is set only while RunEncode is coding; at other times the call is dropped. The
  // statistics are read through the pointer at once, so it must not be null.
  if (g_callbacks != nullptr) g_callbacks->push_back({pictureType, displayNumber, *statistics});
}

// A buffer at a 128-byte boundary. std::aligned_alloc wants a size that is a multiple of the
// alignment, so 400 bytes become 512.
struct AlignedBytes {
  explicit AlignedBytes(size_t n)
      : bytes(static_cast<uint8_t*>(std::aligned_alloc(128, (n + 127) / 128 * 128))) {
    // A known fill instead of leftover memory, so that samples the encoder does not write are the
    // same in every run.
    std::memset(bytes, 0x80, n);
  }
  ~AlignedBytes() { std::free(bytes); }
  // The destructor frees the pointer, so a copy would free it twice.
  AlignedBytes(const AlignedBytes&) = delete;
  AlignedBytes& operator=(const AlignedBytes&) = delete;
  uint8_t* bytes;
};

// Codes every picture row by row, in the block-ordered layout.
void EncodeRows(CMBEncoder& encoder, TestPlanner& planner, const EncoderSettings& settings,
                std::vector<std::unique_ptr<AlignedBytes>>& recons,
                const std::function<void(PlannedPicture&, CMBEncoder&)>& afterPicture) {
  // A 4:2:0 macroblock takes 256 luma and 128 chroma bytes. At 176x144 that is 11 * 9 * 384 =
  // 38016 bytes a picture and 4224 a row.
  const size_t pictureBytes = static_cast<size_t>(settings.mbCols) * settings.mbRows * 384;
  const size_t rowBytes = static_cast<size_t>(settings.mbCols) * 384;
  std::vector<AlignedBytes*> reconOf(planner.CodingOrder().size(), nullptr);
  for (PlannedPicture* p : planner.CodingOrder()) {
    AlignedBytes* recon;
    if (p->picture.copyMode != COPY_NONE && p->picture.pictureType == PICTURE_P) {
      // A repeating P picture works in the buffer of the picture it repeats, which must come
      // earlier in the coding order for its entry to be filled.
      recon = reconOf[static_cast<size_t>(p->forward->codingIndex)];
    } else {
      // The caller owns the buffers, so references stay alive for later pictures and after this
      // function returns.
      recons.push_back(std::make_unique<AlignedBytes>(pictureBytes));
      recon = recons.back().get();
    }
    reconOf[static_cast<size_t>(p->codingIndex)] = recon;
    const std::vector<uint8_t> source = p->source->ToBlockOrdered();
    AlignedBytes row(rowBytes);
    CPicture& pic = p->picture;
    pic.reconLuma = recon->bytes;
    // Each macroblock row holds its luma and then its chroma, so the first chroma byte follows the
    // luma of one row, not of the whole picture: 11 columns put it at 2816.
    pic.reconChroma = recon->bytes + static_cast<size_t>(settings.mbCols) * 256;
    encoder.BeginPicture(&pic);
    for (int r = 0; r < settings.mbRows; ++r) {
      // The preprocessor delivers one row at a time into its row buffer.
      std::memcpy(row.bytes, source.data() + r * rowBytes, rowBytes);
      // The buffer holds a single row, so the pointers go back to its start before each NextRow.
      pic.srcLuma = row.bytes;
      pic.srcChroma = row.bytes + static_cast<size_t>(settings.mbCols) * 256;
      encoder.NextRow();
    }
    encoder.EndPicture(&pic);
    // Converted back only once EndPicture is through, and before afterPicture, which reads the
    // planner's copy.
    p->recon->FromBlockOrdered(recon->bytes);
    if (afterPicture) afterPicture(*p, encoder);
  }
}

// The codec-private bytes of an advanced-profile sequence whose stream carries no headers: a
// zero byte, then the sequence header and entry point that an encoder of the same settings
// writes when asked for in-stream headers (the component's codec-private bytes equal those,
// as its own tests show).
std::vector<uint8_t> Vc1CodecPrivate(const EncoderSettings& settings) {
  MemoryBitStream out;
  TestRateControl rateControl;
  EncoderSettings s = settings;
  // The headers go to a stream of their own, so the output of the real encode stays untouched; the
  // callback is switched off for the same reason.
  s.bitStream = &out;
  s.vc1Advanced = 1;
  s.pictureCallback = nullptr;
  TestWmv9Encoder encoder;
  rateControl.encoder = &encoder;
  if (!encoder.Init(&s, &rateControl)) {
    ADD_FAILURE() << "the header encoder does not initialise";
    // Empty bytes would make CheckDecodesToReconstruction write the stream as it is, so the
    // failure is reported here already.
    return {};
  }
  CPicture first{};
  first.closedGop = 1;
  encoder.WriteSequenceHeader(&first);
  encoder.WriteGopHeader(&first);
  // AllBytes sees only what has left the encoder, so the last bits are flushed first.
  encoder.FlushBits(true);
  std::vector<uint8_t> bytes = {0};
  const std::vector<uint8_t> written = out.AllBytes();
  bytes.insert(bytes.end(), written.begin(), written.end());
  return bytes;
}

}  // namespace

EncodeSetup MakeSetup(int codec, int width, int height, int frames, int n, int m, int quantiser) {
  EncodeSetup s;
  s.codec = codec;
  s.width = width;
  s.height = height;
  s.frames = frames;
  s.plan.gopLength = n;
  s.plan.anchorDistance = m;
  s.quantiser = quantiser;
  return s;
}

EncodeRun RunEncode(const EncodeSetup& setup) {
  EncodeRun run;
  orx::test::RawVideo generated;
  const orx::test::RawVideo* video = setup.video;
  // A video given by the caller wins over the source, and its own size replaces the width and
  // height of the setup.
  if (video == nullptr) {
    // Gives for example "mandelbrot=size=176x144:rate=25". The options are joined on with an
    // equals sign, so the source name must not bring options of its own.
    const std::string source = setup.source + "=size=" + std::to_string(setup.width) + "x" +
                               std::to_string(setup.height) + ":rate=25";
    std::string log;
    if (!orx::test::GenerateLavfiVideo(source, setup.frames, generated, &log)) {
      ADD_FAILURE() << "cannot generate " << source << ": " << log;
      return run;
    }
    video = &generated;
  }
  run.width = video->width;
  run.height = video->height;
  run.codec = setup.codec;

  MemoryBitStream output;
  TestRateControl rateControl;
  const bool h264 = setup.codec == CODEC_H264;
  const bool progressive = !(setup.plan.interlaced || setup.plan.pulldown);
  EncoderSettings settings = h264 ? MakeH264Settings(video->width, video->height, &output, progressive)
                                  : MakeSettings(setup.codec, video->width, video->height, &output);
  if (h264) {
    // Padded reconstructions, as the frame store gives them.
    settings.padX = 32;
    settings.padY = 16;
    // The line length includes the padding on both sides: 176 coded samples give 240.
    settings.stride = settings.codedWidth + 2 * settings.padX;
  }
  settings.gopLength = setup.plan.gopLength;
  settings.anchorDistance = setup.plan.anchorDistance;
  if (!h264) SetProgressiveSequence(settings, progressive);
  settings.reorderPictures = setup.rowMode ? 1 : 0;
  if (setup.callback) settings.pictureCallback = RecordCallback;
  // Runs after the defaults so that it can override them, and before the planner and the choice of
  // encoder, which read the result, useMpegQuant among it.
  if (setup.adjustSettings) setup.adjustSettings(settings);
  rateControl.quantiser = setup.quantiser;
  if (setup.adjustRateControl) setup.adjustRateControl(rateControl);

  TestPlanner planner(settings, setup.plan, *video);
  if (setup.script) setup.script(planner);

  std::unique_ptr<CMBEncoder> encoder;
  if (setup.makeEncoder) {
    encoder = setup.makeEncoder();
  } else if (h264) {
    encoder = std::make_unique<CMBEncoder_H264>();
  } else if (setup.codec == CODEC_MPEG1) {
    encoder = std::make_unique<TestMpeg1Encoder>();
  } else if (setup.codec == CODEC_KALDER) {
    encoder = std::make_unique<TestKalderEncoder>();
  } else if (setup.codec == CODEC_MPEG4 && settings.useMpegQuant) {
    encoder = std::make_unique<TestMpeg4Encoder>();
  } else if (setup.codec == CODEC_MPEG4) {
    encoder = std::make_unique<TestMpeg4H263Encoder>();
  } else if (setup.codec == CODEC_VC1) {
    encoder = std::make_unique<TestWmv9Encoder>();
  } else {
    encoder = std::make_unique<TestMpeg2Encoder>();
  }
  // The rate controller reads the encoder's bit position, so it gets its encoder before Init and
  // the first picture.
  rateControl.encoder = encoder.get();

  std::unique_ptr<TestAccelerator> accelerator;
  if (setup.accelerated) {
    std::vector<PlannedPicture*> coding = planner.CodingOrder();
    // The accelerator names a reconstruction by its coding index; the lambda turns that into the
    // planner's planes. It holds pointers into the planner, which lives longer than the
    // accelerator.
    accelerator = std::make_unique<TestAccelerator>([coding](int reconIndex) {
      PlannedPicture* p = coding[static_cast<size_t>(reconIndex)];
      return std::make_pair(p->recon->Luma(), p->recon->Chroma());
    });
    accelerator->refuse = setup.refusePredictionJob;
    encoder->SetAccelerator(accelerator.get(), 1);
    EXPECT_EQ(encoder->GetAccelerator(), accelerator.get());
  }
  run.initialised = encoder->Init(&settings, &rateControl);
  if (!run.initialised) {
    ADD_FAILURE() << "Init failed";
    return run;
  }
  // The other bands' encoders, each with a rate controller of its own.
  std::vector<std::unique_ptr<TestRateControl>> bandRates;
  std::vector<std::unique_ptr<CMBEncoder_H264>> bandEncoders;
  if (h264 && setup.bands > 1) {
    const int count = setup.bands;
    int first = 0;
    // The rows are dealt one at a time, pair rows in interlaced sequences.
    const int step = progressive ? 1 : 2;
    const int steps = settings.mbRows / step;
    for (int band = 0; band < count; ++band) {
      // The first bands take the remainder: 9 rows over 2 bands give 5 and 4. In an interlaced
      // sequence 18 rows are 9 pairs, and 4 bands get 6, 4, 4 and 4 rows, so no pair is split.
      const int rows = step * (steps / count + (band < steps % count ? 1 : 0));
      // Band number from bit 8, row count from bit 24 and first row in the low bits. Band 1 with 4
      // rows from row 5 adds 0x04000105 to the mode bits; a first row past 255 would run into the
      // band number.
      const uint32_t flags = MB_MODE_CALLER_BRACKETS | MB_MODE_H264_BAND |
                             (setup.bandPasses ? MB_MODE_H264_TWO_PASSES : 0) | static_cast<uint32_t>(band << 8) |
                             (static_cast<uint32_t>(rows) << 24) | static_cast<uint32_t>(first);
      first += rows;
      // The main encoder serves as the first band and is already initialised; the others get their
      // flags before their Init.
      if (band == 0) {
        encoder->SetModeFlags(flags);
        continue;
      }
      bandRates.push_back(std::make_unique<TestRateControl>());
      TestRateControl& rc = *bandRates.back();
      rc.quantiser = setup.quantiser;
      // The same adjustment as for the first band, so that all bands code with like settings.
      if (setup.adjustRateControl) setup.adjustRateControl(rc);
      bandEncoders.push_back(std::make_unique<CMBEncoder_H264>());
      rc.encoder = bandEncoders.back().get();
      bandEncoders.back()->SetModeFlags(flags);
      if (!bandEncoders.back()->Init(&settings, &rc)) {
        ADD_FAILURE() << "Init of band " << band << " failed";
        return run;
      }
      // The cast holds only if a makeEncoder used with bands returns a CMBEncoder_H264 or a class
      // derived from it.
      bandEncoders.back()->ShareCoefficientGrids(static_cast<CMBEncoder_H264&>(*encoder));
    }
  }
  // Points into the local result, so it is cleared again after Finish, before the function
  // returns.
  g_callbacks = &run.callbacks;
  std::vector<std::unique_ptr<AlignedBytes>> rowRecons;
  // Each picture's reconstruction as it stands when the picture is done: a repeat anchor
  // shares (and may rewrite) its reference's buffer.
  std::vector<std::vector<uint8_t>> snapshots(planner.CodingOrder().size());
  const auto afterPicture = [&](PlannedPicture& p, CMBEncoder& e) {
    // Indexed by display number, so the numbers must run from 0 to the picture count less one.
    snapshots[static_cast<size_t>(p.display)] = p.recon->ToPlanar(video->width, video->height);
    if (setup.afterPicture) setup.afterPicture(p, e);
  };
  if (setup.rowMode) {
    EncodeRows(*encoder, planner, settings, rowRecons, afterPicture);
  } else if (!bandEncoders.empty()) {
    // All bands in order: every band's picture begun, coded (and deblocked in a second pass),
    // ended; the first band's output holds the headers, each band adds its slice.
    std::vector<CMBEncoder*> group = {encoder.get()};
    for (const auto& e : bandEncoders) group.push_back(e.get());
    for (PlannedPicture* p : planner.CodingOrder()) {
      // Every band begins the picture before any codes it, and none ends it before all are done.
      for (CMBEncoder* e : group) e->BeginPicture(&p->picture);
      // An explicit bandCalls wins; otherwise two passes are made with bandPasses and one without.
      const int calls = setup.bandCalls > 0 ? setup.bandCalls : setup.bandPasses ? 2 : 1;
      // The passes are the outer loop: when the second starts, every band has coded its rows, so
      // deblocking can reach across a band's edge.
      for (int pass = 0; pass < calls; ++pass) {
        for (CMBEncoder* e : group) e->EncodePicture(&p->picture, setup.rowListener);
      }
      for (CMBEncoder* e : group) e->EndPicture(&p->picture);
      afterPicture(*p, *encoder);
    }
  } else {
    for (PlannedPicture* p : planner.CodingOrder()) {
      encoder->EncodePicture(&p->picture, setup.rowListener);
      afterPicture(*p, *encoder);
    }
  }
  encoder->Finish();
  g_callbacks = nullptr;
  // Read after Finish, so it holds the undelivered end of the stream as well, where the codec
  // writes one.
  run.stream = output.AllBytes();
  run.guardsIntact = output.GuardsIntact() && output.ProtocolKept();
  run.lostBytes = encoder->LostOutputBytes();
  run.rowQuantisers = rateControl.rowQuantisers;
  for (const MemoryBitStream::PictureRecord& r : output.Pictures()) {
    const std::vector<uint8_t>& all = run.stream;
    // A record that was not delivered has no end to rely on and runs to the end of the stream.
    // Both ends are clamped, so a record past the bytes present gives a shorter or empty picture
    // instead of a bad range.
    const size_t end = r.delivered ? r.end : all.size();
    run.pictureBytes.emplace_back(all.begin() + static_cast<ptrdiff_t>(std::min(r.start, all.size())),
                                  all.begin() + static_cast<ptrdiff_t>(std::min(end, all.size())));
  }
  if (auto* vc1 = dynamic_cast<CMBEncoder_WMV9*>(encoder.get())) {
    const uint32_t word = vc1->SimpleMainSequenceWord();
    // Most significant byte first: a word of 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 4; ++i) run.vc1StructC[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    // Both bits of 0x30 must be set for the advanced profile. Only such a stream without in-stream
    // headers needs the separate codec-private bytes.
    run.vc1Advanced = (settings.profileLevel & 0x30) == 0x30;
    if (run.vc1Advanced && settings.vc1Advanced == 0) run.vc1CodecPrivate = Vc1CodecPrivate(settings);
    run.vc1LimitedLevels = vc1->limitedLevels_;
  }
  if (accelerator) {
    run.acceleratorJobs = accelerator->JobsPosted();
    run.acceleratorMaxOutstanding = accelerator->MaxOutstanding();
    run.acceleratorResets = accelerator->Resets();
    run.acceleratorErrors = accelerator->ProtocolErrors();
  }
  for (PlannedPicture* p : planner.CodingOrder()) {
    // The picture type is the index: 1, 2 and 3 give I, P and B, and the blank fills place 0.
    run.pictureTypes.push_back(" IPB"[p->picture.pictureType]);
    // Copied, since the planner goes away when this function returns.
    run.plans.push_back(p->mbs);
    run.displayNumbers.push_back(p->display);
  }
  for (PlannedPicture* p : planner.DisplayOrder()) {
    run.sources.push_back(p->source->ToPlanar(video->width, video->height));
    if (h264) {
      // Every H.264 picture is coded, repeat pictures too.
      run.reconstructions.push_back(snapshots[static_cast<size_t>(p->display)]);
      run.repeats.push_back(p->picture.copyMode != COPY_NONE);
      continue;
    }
    // A repeat picture shows what it repeats.
    const PlannedPicture* shown = p;
    // A repeat may point either way for its first step; from there the loop follows forward
    // references until it reaches a picture that was coded itself.
    if (p->picture.copyMode == COPY_FORWARD) shown = p->forward;
    if (p->picture.copyMode == COPY_BACKWARD) shown = p->backward;
    while (shown->picture.copyMode != COPY_NONE) shown = shown->forward;
    run.reconstructions.push_back(shown->recon->ToPlanar(video->width, video->height));
    run.repeats.push_back(p->picture.copyMode != COPY_NONE);
  }
  return run;
}

std::string CheckDecodesToReconstruction(const EncodeRun& run, const std::string& tag,
                                         double minimumPsnr, bool exact) {
  const std::string dir = orx::test::MakeTempDir("mbenc");
  const bool mpeg4 = run.codec == CODEC_MPEG4;
  const bool h264 = run.codec == CODEC_H264;
  const bool vc1 = run.codec == CODEC_VC1;
  // The path is returned on every way out, so a caller can decode the same file again with other
  // options.
  const std::string path = dir + "/" + tag +
                           (h264 ? ".h264" : mpeg4 ? ".m4v" : vc1 ? (run.vc1Advanced ? ".vc1" : ".rcv") : ".mpv");
  if (vc1 && !run.vc1Advanced) {
    std::vector<bool> keys;
    for (char t : run.pictureTypes) keys.push_back(t == 'I');
    EXPECT_TRUE(WriteBytes(path, WrapRcv(run.vc1StructC, run.width, run.height, run.pictureBytes, keys)));
  } else if (vc1 && !run.vc1CodecPrivate.empty()) {
    // The codec-private bytes after their zero byte, then each picture after a frame start code.
    const std::vector<uint8_t> headers(run.vc1CodecPrivate.begin() + 1, run.vc1CodecPrivate.end());
    EXPECT_TRUE(WriteBytes(path, WrapAdvancedPictures(headers, run.pictureBytes)));
  } else {
    EXPECT_TRUE(WriteBytes(path, run.stream));
  }
  orx::test::RawVideo decoded;
  std::string log;
  const bool decodes = h264    ? DecodeStrictH264(path, decoded, &log)
                       : vc1   ? DecodeStrictVc1(path, run.vc1Advanced, decoded, &log)
                       : mpeg4 ? DecodeStrictMpeg4(path, decoded, &log)
                               : DecodeStrict(path, decoded, &log);
  if (!decodes) {
    // Without frames there is nothing to compare, so the check stops here.
    ADD_FAILURE() << tag << ": ffmpeg does not decode the stream: " << log;
    return path;
  }
  EXPECT_EQ(decoded.frames.size(), run.reconstructions.size()) << tag;
  // An interlaced VC-1 sequence of an odd count of macroblock rows is shown in whole macroblock
  // pairs, one of a height of 2 mod 4 in whole chroma line pairs: the picture is the top of
  // what the decoder shows.
  if (vc1 && decoded.height > run.height &&
      (decoded.height == ((run.height + 31) & ~31) || decoded.height == ((run.height + 3) & ~3))) {
    // Cropped before the sizes are compared. An interlaced height of 144 is 9 macroblock rows,
    // shown as 160 lines; a height of 146 is shown as 148.
    orx::test::CropToHeight(decoded, run.height);
  }
  EXPECT_EQ(decoded.width, run.width);
  EXPECT_EQ(decoded.height, run.height);
  // A wrong frame count has been reported by now; the frames both sides have are still compared,
  // which helps to place the fault.
  const size_t n = std::min(decoded.frames.size(), run.reconstructions.size());
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint8_t>& expected = run.reconstructions[i];
    if (decoded.frames[i].size() != expected.size()) {
      // The comparison below walks both frames by one length, so unequal sizes must not reach it.
      ADD_FAILURE() << tag << ": frame " << i << " has another size";
      break;
    }
    if (exact) {
      if (decoded.frames[i] != expected) {
        // Where the first difference lies: plane, macroblock and sample.
        const size_t at = static_cast<size_t>(std::mismatch(expected.begin(), expected.end(), decoded.frames[i].begin()).first -
                                              expected.begin());
        const size_t luma = static_cast<size_t>(run.width) * run.height;
        const int w = at < luma ? run.width : (run.width + 1) / 2;
        // The remainder folds both chroma planes into one position. At 176x144 luma has 25344
        // samples and each chroma plane 6336: offset 32000 gives 6656 and then 320, which at width
        // 88 is (56, 3) in macroblock (7, 0).
        const size_t inPlane = at < luma ? at : (at - luma) % (luma / 4);
        const int x = static_cast<int>(inPlane % static_cast<size_t>(w));
        const int y = static_cast<int>(inPlane / static_cast<size_t>(w));
        const int mbSize = at < luma ? 16 : 8;
        ADD_FAILURE() << tag << ": frame " << i << " differs first in " << (at < luma ? "luma" : "chroma")
                      << " at (" << x << ", " << y << "), macroblock (" << x / mbSize << ", " << y / mbSize
                      << "): " << int(expected[at]) << " against " << int(decoded.frames[i][at]);
      }
      // An exact comparison says more than any PSNR limit, so minimumPsnr is not used then.
      continue;
    }
    const double psnr = orx::test::PlanePsnr(decoded.frames[i].data(), expected.data(), expected.size());
    EXPECT_GE(psnr, minimumPsnr) << tag << ": frame " << i;
  }
  return path;
}

double LowestSourcePsnr(const EncodeRun& run) {
  // Also the answer when there are no pictures or all of them are repeats.
  double lowest = 100;
  const size_t luma = static_cast<size_t>(run.width) * run.height;
  for (size_t i = 0; i < run.sources.size(); ++i) {
    // A repeat shows another picture's content, so measuring it against its own source would count
    // the motion between them as coding loss.
    if (run.repeats[i]) continue;
    // Luma comes first in the planar frame, so limiting the length leaves out the chroma planes.
    lowest = std::min(lowest, orx::test::PlanePsnr(run.sources[i].data(), run.reconstructions[i].data(), luma));
  }
  return lowest;
}

}  // namespace orx::venc::test
