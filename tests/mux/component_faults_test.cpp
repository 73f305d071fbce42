// qvacmux.so loaded by name: its descriptor and method answers, and the faults it must survive
// (small or refusing sinks, refused formats, repeated format changes, two instances at once).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "media/media_codes.h"
#include "media/media_params.h"
#include "media/video_encoder_params.h"
#include "mux/component/mux_component.h"
#include "tests/mux/es_fixtures.h"
#include "tests/mux/mux_component_driver.h"
#include "tests/mux/mux_harness.h"
#include "tests/mux/avi_fixtures.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace orx::mux::test {
namespace {

// One second of NTSC MPEG-2 and MP2, and what the core writes of it.
struct FaultInputs {
  EsFixture video = Mpeg2Video(720, 480, "30000/1001", 30);
  EsFixture audio = Mp2Audio(48000, 192, 1.0);
  std::vector<uint8_t> expected;

  FaultInputs() {
    CoreRun core;
    core.video = &video.samples;
    core.audio = &audio.samples;
    MemoryBitStream out;
    EXPECT_TRUE(RunCore(core, out));
    expected = out.segments[0];
  }
  ComponentRun Run(const AudioMediaType& audioType) const {
    ComponentRun run;
    run.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV2, 720, 480, 29970, 8000000));
    run.video.samples = &video.samples;
    run.audio.format = RecordBytes(audioType);
    run.audio.samples = &audio.samples;
    return run;
  }
};

const FaultInputs& Inputs() {
  static const FaultInputs inputs;
  return inputs;
}

// The descriptor this process holds open on `path` (the component's own file), or -1: the
// fixtures below take the file away from under the component.
int DescriptorOn(const std::string& path) {
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == wanted)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// Until the worker has taken every buffer pushed into both input pins and given it back: all
// the samples are in the multiplexer, and what it writes before its end is written.
bool WaitUntilInputTaken(ComponentInstance* instance) {
  const auto slotsInUse = [instance](uint32_t pin) {
    PinBufferConfig config{};
    config.pinIndex = pin;
    if (instance->methods.QVAComp_GetParam(instance, QVA_PARAM_BUFFERS, &config, sizeof config) != QVA_SUCCESS)
      return ~0u;
    return config.slotsInUse;
  };
  return orx::test::PollUntil([&] { return slotsInUse(kVideoPin) == 0 && slotsInUse(kAudioPin) == 0; },
                              orx::test::kPatience, std::chrono::milliseconds(10));
}

// The disk is full from now on: writes on the descriptor fail with ENOSPC.
void FillTheDisk(int fd) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_EQ(::dup2(full, fd), fd);
  ::close(full);
}

// The descriptor is gone when the component closes it: its close fails (EBADF), as a close on
// a network file or a full quota fails (EIO, ENOSPC) when the last bytes cannot be stored.
void TakeTheDescriptorAway(int fd) { ASSERT_EQ(::close(fd), 0); }

bool IsPrefix(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

enum class AudioVariant { kMp2, kLpcm44100, kCodecPrivate33 };

struct FaultCase {
  const char* name;
  uint32_t sinkCapacity;
  size_t refuseLendingFrom;
  size_t refuseDeliveryFrom;
  AudioVariant audio;
  size_t repeatFormatBefore;  // on both pins
  QVAStatus error;            // what the error callback reports (0: none)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ComponentFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ComponentFaults, EndAsTheyShould) {
  const FaultCase& c = GetParam();
  const FaultInputs& in = Inputs();
  AudioMediaType audioType = MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000);
  if (c.audio == AudioVariant::kLpcm44100) audioType = MakeAudioType(QVA_MSUBTYPE_PCM, 44100, 2, 1411200);
  if (c.audio == AudioVariant::kCodecPrivate33) audioType.codecPrivateLength = 33;
  ComponentRun run = in.Run(audioType);
  run.video.repeatFormatBefore = c.repeatFormatBefore;
  run.audio.repeatFormatBefore = c.repeatFormatBefore;
  MuxLibrary library;
  MuxSink sink(c.sinkCapacity, c.refuseLendingFrom, c.refuseDeliveryFrom);
  ComponentResult result;
  RunComponent(library, run, sink, result);
  ASSERT_EQ(result.setupStatus, 0);
  EXPECT_EQ(result.errorStatus, c.error);
  // A failure ends the stream downstream too.
  EXPECT_TRUE(result.ended) << "no end of stream reached the sink";
  const std::vector<uint8_t> bytes = sink.Bytes();
  EXPECT_LE(sink.LargestBuffer(), c.sinkCapacity);
  if (c.error == 0) {
    EXPECT_TRUE(bytes == in.expected) << bytes.size() << " bytes instead of " << in.expected.size();
  } else if (c.refuseLendingFrom != MuxSink::kNever || c.refuseDeliveryFrom != MuxSink::kNever) {
    // What the sink took before it refused is the stream's start, and nothing came after.
    EXPECT_TRUE(IsPrefix(bytes, in.expected));
    EXPECT_EQ(bytes.size(), std::min(c.refuseLendingFrom, c.refuseDeliveryFrom) * 2048);
  } else {
    // A refused format writes nothing, rather than an empty stream reported as success.
    EXPECT_TRUE(bytes.empty()) << bytes.size() << " bytes written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Component, ComponentFaults,
    ::testing::Values(
        // Each 2048-byte pack goes out in three lent buffers; the bytes are the same.
        FaultCase{"SinkLends1000ByteBuffers", 1000, MuxSink::kNever, MuxSink::kNever, AudioVariant::kMp2,
                  MuxSink::kNever, 0},
        FaultCase{"SinkRefusesToLend", 16384, 5, MuxSink::kNever, AudioVariant::kMp2, MuxSink::kNever,
                  QVA_ERR_NOBUFFERS},
        FaultCase{"SinkRefusesADelivery", 16384, MuxSink::kNever, 5, AudioVariant::kMp2, MuxSink::kNever,
                  QVA_ERR_WRITE},
        // The LPCM substream header codes 48 and 96 kHz only.
        FaultCase{"Lpcm44100Refused", 16384, MuxSink::kNever, MuxSink::kNever, AudioVariant::kLpcm44100,
                  MuxSink::kNever, QVA_ERR_FORMAT},
        FaultCase{"AudioCodecPrivate33Refused", 16384, MuxSink::kNever, MuxSink::kNever,
                  AudioVariant::kCodecPrivate33, MuxSink::kNever, QVA_ERR_FORMAT},
        FaultCase{"SecondFormatChangeMidStream", 16384, MuxSink::kNever, MuxSink::kNever, AudioVariant::kMp2, 12,
                  0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A pin that ends before its format-change buffer came (the upstream failed before it sent one)
// brings no stream: the other pin's stream is written alone, whole, and the component's stream
// ends. The worker waited for the ended pin's first buffer for ever, so nothing more was
// written and no end reached the sink.
TEST(ComponentEnd, APinEndedBeforeItStartedIsAnAbsentStream) {
  const FaultInputs& in = Inputs();
  struct Row {
    const char* name;
    bool videoEnds;  // else the audio pin ends at once
  };
  for (const Row& row : {Row{"audio pin ends at once", false}, Row{"video pin ends at once", true}}) {
    SCOPED_TRACE(row.name);
    CoreRun core;
    core.video = row.videoEnds ? nullptr : &in.video.samples;
    core.audio = row.videoEnds ? &in.audio.samples : nullptr;
    MemoryBitStream alone;
    ASSERT_TRUE(RunCore(core, alone));
    ComponentRun run = in.Run(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
    PinInput& ended = row.videoEnds ? run.video : run.audio;
    ended.formatBuffer = false;
    ended.samples = nullptr;
    MuxLibrary library;
    MuxSink sink;
    ComponentResult result;
    RunComponent(library, run, sink, result);
    ASSERT_EQ(result.setupStatus, 0);
    EXPECT_EQ(result.errorStatus, 0);
    EXPECT_TRUE(result.ended) << "no end of stream reached the sink";
    const std::vector<uint8_t> bytes = sink.Bytes();
    EXPECT_TRUE(bytes == alone.segments[0]) << bytes.size() << " bytes instead of " << alone.segments[0].size();
  }
}

// Each instance writes its own stream through its own bit stream, at the same time as the
// other; the first to finish is released while the other may still be writing.
TEST(MuxComponentThreads, TwoInstancesWriteTheirOwnStreams) {
  const FaultInputs& ntsc = Inputs();
  const EsFixture palVideo = Mpeg2Video(720, 576, "25", 25);
  CoreRun core;
  core.video = &palVideo.samples;
  core.audio = &ntsc.audio.samples;
  MemoryBitStream palOut;
  ASSERT_TRUE(RunCore(core, palOut));
  ComponentRun pal = ntsc.Run(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
  pal.video.format = RecordBytes(MakeVideoType(QVA_MSUBTYPE_MPV2, 720, 576, 25000, 8000000));
  pal.video.samples = &palVideo.samples;

  MuxLibrary library;
  MuxSink ntscSink, palSink;
  ComponentResult ntscResult, palResult;
  std::thread first(RunComponent, std::ref(library), ntsc.Run(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000)),
                    std::ref(ntscSink), std::ref(ntscResult));
  std::thread second(RunComponent, std::ref(library), pal, std::ref(palSink), std::ref(palResult));
  first.join();
  second.join();
  EXPECT_EQ(ntscResult.errorStatus, 0);
  EXPECT_EQ(palResult.errorStatus, 0);
  EXPECT_TRUE(ntscSink.Bytes() == ntsc.expected) << "the NTSC stream";
  EXPECT_TRUE(palSink.Bytes() == palOut.segments[0]) << "the PAL stream";
}

// An export stopped before its streams end: the end of the component ends the streams still
// running, and their last packs and the end code reach the file before it is closed.
TEST(ComponentEnd, EndBeforeTheStreamsEndFinishesTheFile) {
  const FaultInputs& in = Inputs();
  const std::string path = orx::test::MakeTempDir("mux-end") + "/out.mpg";
  ComponentRun run = in.Run(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
  run.url = path;
  run.video.end = false;
  run.beforeEnd = [&](ComponentInstance*) {
    // Every sample is written but for the packs the multiplexer still holds open.
    // Only the file shows how far the component's worker has come.
    const size_t written = in.expected.size() - 4 * 2048;
    EXPECT_TRUE(orx::test::PollUntil([&] { return std::filesystem::file_size(path) >= written; },
                                     std::chrono::milliseconds(60000), std::chrono::milliseconds(10)));
  };
  MuxLibrary library;
  MuxSink sink;
  ComponentResult result;
  RunComponent(library, run, sink, result);
  EXPECT_EQ(result.errorStatus, 0);
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), in.expected.size() - 4 * 2048);
  EXPECT_EQ(bytes.size() % 2048, 0u);
  const ProgramStreamWalk walk = WalkProgramStream(bytes, 2048);
  EXPECT_TRUE(walk.everyPackStartsWithBa);
  EXPECT_EQ(walk.endCodes, 1u);
  const std::vector<uint8_t> endCode = {0x00, 0x00, 0x01, 0xB9};
  EXPECT_TRUE(std::search(bytes.end() - 2048, bytes.end(), endCode.begin(), endCode.end()) != bytes.end())
      << "the last pack holds the program end code";
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(sink.DataBuffers(), 0u);
}

// The component's own file fails at the end: the last packs of a run stopped before its streams
// end meet a full disk, or the close fails. Both were lost: the end answered success and no
// error was reported, for a file cut short.
TEST(ComponentEnd, AFileThatFailsAtTheEndFailsTheEnd) {
  const FaultInputs& in = Inputs();
  // A stopped run is of video alone: the worker then takes every buffer pushed before it waits
  // for more (with two streams it waits for the one behind and leaves the other's queued), so
  // the emptied queue shows that it has written all it will before the end.
  struct Row {
    const char* name;
    bool stopped;            // the video never ends (no audio): the end of the component ends it
    void (*befall)(int fd);  // what happens to the file once the worker has written its part
  };
  const Row rows[] = {
      {"the last packs of a stopped run meet a full disk", true, FillTheDisk},
      {"the close of a whole run fails", false, TakeTheDescriptorAway},
  };
  const std::string dir = orx::test::MakeTempDir("mux-end-fails");
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/out" + std::to_string(n++) + ".mpg";
    ComponentRun run = in.Run(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
    run.url = path;
    if (row.stopped) {
      run.video.end = false;
      run.audio = PinInput{};
    }
    run.endAnswer = QVA_ERR_WRITE;
    MuxSink sink;
    ComponentResult result;
    run.beforeEnd = [&](ComponentInstance* instance) {
      if (!row.stopped) result.ended = sink.WaitForEnd();
      ASSERT_TRUE(WaitUntilInputTaken(instance));
      EXPECT_EQ(result.errorStatus, 0) << "the run failed before its end";
      const int fd = DescriptorOn(path);
      ASSERT_GE(fd, 0) << "no descriptor on " << path;
      row.befall(fd);
    };
    MuxLibrary library;
    RunComponent(library, run, sink, result);
    ASSERT_EQ(result.setupStatus, 0);
    EXPECT_EQ(result.errorStatus, QVA_ERR_WRITE);
    EXPECT_EQ(sink.DataBuffers(), 0u);
  }
}

// A configuration the multiplexer refuses writes nothing, and the file its open made at the
// named path goes again: an empty file stood there as if it were the output. A file that stood
// at the path before the open is the caller's, and stays.
TEST(ComponentRefusals, LeaveNoFileTheyMade) {
  const FaultInputs& in = Inputs();
  struct Row {
    const char* name;
    uint32_t outputType;
    uint32_t videoSubtype;
    AudioMediaType audio;
    bool fileStoodThere;
  };
  AudioMediaType longPrivate = MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000);
  longPrivate.codecPrivateLength = 33;
  const Row rows[] = {
      {"LPCM at 44.1 kHz in a program stream", QVA_MTYPE_MPEG2_PS, QVA_MSUBTYPE_MPV2,
       MakeAudioType(QVA_MSUBTYPE_PCM, 44100, 2, 1411200), false},
      {"AC-3 in QuickTime", QVA_MTYPE_MP4, QVA_MSUBTYPE_MPV2, MakeAudioType(QVA_MSUBTYPE_AC3, 48000, 2, 192000),
       false},
      {"VC-1 in a program stream", QVA_MTYPE_MPEG2_PS, QVA_MSUBTYPE_VC1,
       MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000), false},
      {"33 audio codec-private bytes", QVA_MTYPE_MPEG2_PS, QVA_MSUBTYPE_MPV2, longPrivate, false},
      {"the caller's file at the path", QVA_MTYPE_MP4, QVA_MSUBTYPE_MPV2,
       MakeAudioType(QVA_MSUBTYPE_AC3, 48000, 2, 192000), true},
  };
  const std::string dir = orx::test::MakeTempDir("mux-refused");
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/out" + std::to_string(n++) + ".bin";
    if (row.fileStoodThere) {
      ASSERT_TRUE(WriteBytes(path, {1, 2, 3}));
    }
    ComponentRun run = in.Run(row.audio);
    run.outputType = row.outputType;
    run.video.format = RecordBytes(MakeVideoType(row.videoSubtype, 720, 480, 29970, 8000000));
    run.url = path;
    MuxLibrary library;
    MuxSink sink;
    ComponentResult result;
    RunComponent(library, run, sink, result);
    ASSERT_EQ(result.setupStatus, 0);
    EXPECT_EQ(result.errorStatus, QVA_ERR_FORMAT);
    EXPECT_TRUE(result.ended) << "no end of stream reached the sink";
    EXPECT_EQ(sink.DataBuffers(), 0u);
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info) == 0, row.fileStoodThere) << path;
  }
}

// A run that ends with no stream to write refuses it: no container written here can hold no
// stream (an empty program stream is no stream a reader opens: ffprobe answers "End of file"),
// and the run answered success with nothing written, a 0-byte file at the named path.
TEST(ComponentRefusals, NoStreamToWriteIsRefusedAndLeavesNoFile) {
  const FaultInputs& in = Inputs();
  struct Row {
    const char* name;
    uint32_t outputType;
    bool formats;  // the format-change buffers come before the pins end
  };
  const Row rows[] = {
      {"program stream, no sample on either pin", QVA_MTYPE_MPEG2_PS, true},
      {"program stream, both pins end before their formats", QVA_MTYPE_MPEG2_PS, false},
      {"transport stream, no sample on either pin", QVA_MTYPE_MPEG2_TS, true},
      {"quicktime, no sample on either pin", QVA_MTYPE_MP4, true},
      {"avi, no sample on either pin", QVA_MTYPE_AVI, true},
      {"asf, no sample on either pin", QVA_MTYPE_ASF, true},
  };
  const std::string dir = orx::test::MakeTempDir("mux-no-stream");
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComponentRun run = in.Run(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
    run.outputType = row.outputType;
    for (PinInput* pin : {&run.video, &run.audio}) {
      pin->formatBuffer = row.formats;
      pin->samples = nullptr;
    }
    for (bool toFile : {false, true}) {
      SCOPED_TRACE(toFile ? "to a file" : "to the sink");
      const std::string path = dir + "/out" + std::to_string(n++) + ".bin";
      run.url = toFile ? path : "";
      MuxLibrary library;
      MuxSink sink;
      ComponentResult result;
      RunComponent(library, run, sink, result);
      ASSERT_EQ(result.setupStatus, 0);
      EXPECT_EQ(result.errorStatus, QVA_ERR_FORMAT);
      EXPECT_TRUE(result.ended) << "no end of stream reached the sink";
      EXPECT_EQ(sink.DataBuffers(), 0u);
      EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
  }
}

// The method table's answers, as an engine meets them before it starts the component.
class ComponentMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_EQ(library.create(nullptr, &instance), QVA_SUCCESS);
  }
  void TearDown() override {
    if (instance != nullptr) {
      EXPECT_EQ(library.release(instance), QVA_SUCCESS);
    }
  }
  QVACompMethods& Methods() { return instance->methods; }
  MuxComponentState& State() { return *CompPrivate<MuxComponentState>(instance); }
  MuxLibrary library;
  ComponentInstance* instance = nullptr;
};

TEST_F(ComponentMethods, Descriptor) {
  EXPECT_EQ(library.libGetCount(), 1u);
  uint8_t record[kQVAInfoRecordSize];
  ASSERT_EQ(library.getInfo(0, record), QVA_SUCCESS);
  ComponentInfo info{};
  std::memcpy(&info, record, sizeof record);
  EXPECT_EQ(info.interfaceVersion, 0x40001u);
  EXPECT_EQ(info.typesVersion, 0x10001u);
  EXPECT_EQ(info.typeFlags, 0x00800080u);
  EXPECT_EQ(info.compVersion, 1u);
  EXPECT_EQ(info.compBuild, 1u);
  const uint8_t id[8] = {0x00, 0x10, 0xef, 0x00, 0x00, 0x00, 0x00, 0x07};
  EXPECT_EQ(std::memcmp(info.compId, id, sizeof id), 0);
  EXPECT_STREQ(info.shortName, "CMUX");
  EXPECT_STREQ(info.longName, "Pelkor Mux Writer");
  EXPECT_EQ(info.inputPins, 2u);
  EXPECT_EQ(info.outputPins, 1u);
  EXPECT_EQ(info.maxInstances, 16u);
  // Every slot but the reserved last one is filled; slot 12 is the framework's refusal.
  void* const* slots = reinterpret_cast<void* const*>(&instance->methods);
  for (size_t slot = 0; slot < 19; ++slot) EXPECT_NE(slots[slot], nullptr) << slot;
  EXPECT_EQ(instance->methods.reserved19, nullptr);
  EXPECT_EQ(Methods().QVAComp_ConnectInput(instance, nullptr, 0, 0, 0), QVA_ERR_UNSUPPORTED);
}

TEST_F(ComponentMethods, RefusalsAndQueueSizes) {
  VideoMediaType video = MakeVideoType(QVA_MSUBTYPE_MPV2, 720, 480, 29970, 0);
  AudioMediaType pcm = MakeAudioType(QVA_MSUBTYPE_PCM, 48000, 2, 1536000);
  AudioMediaType longPrivate = MakeAudioType(QVA_MSUBTYPE_AAC, 48000, 2, 128000);
  longPrivate.codecPrivateLength = 33;
  StreamMediaType output{};
  output.size = 8;
  uint8_t format[sizeof(StreamMediaType)] = {};
  VideoEncoderParams params{};
  QVAGetEmptyBufferFn get = nullptr;
  QVADeliverBufferFn deliver = nullptr;
  struct Call {
    const char* what;
    QVAStatus answer;
    QVAStatus expected;
  };
  const Call calls[] = {
      {"input pin 2", Methods().QVAComp_GetInputPin(instance, 2, &get, &deliver), QVA_ERR_UNSUPPORTED},
      {"format of output pin 1", Methods().QVAComp_GetFormat(instance, 1, 1, format), QVA_ERR_UNSUPPORTED},
      {"format into no record", Methods().QVAComp_GetFormat(instance, 1, 0, nullptr), QVA_ERR_BADARG},
      {"output format of 8 bytes", Methods().QVAComp_SetFormat(instance, 1, 0, &output), QVA_ERR_TOOSMALL},
      {"output format on pin 1", Methods().QVAComp_SetFormat(instance, 1, 1, &output), QVA_ERR_UNSUPPORTED},
      {"video format on the audio pin", Methods().QVAComp_SetFormat(instance, 0, 1, &video), QVA_ERR_UNSUPPORTED},
      {"audio format on the video pin", Methods().QVAComp_SetFormat(instance, 0, 0, &pcm), QVA_ERR_UNSUPPORTED},
      {"input pin 2 format", Methods().QVAComp_SetFormat(instance, 0, 2, &video), QVA_ERR_UNSUPPORTED},
      {"format in direction 2", Methods().QVAComp_SetFormat(instance, 2, 0, &video), QVA_ERR_UNSUPPORTED},
      {"no input format", Methods().QVAComp_SetFormat(instance, 0, 0, nullptr), QVA_ERR_BADARG},
      {"33 codec-private bytes", Methods().QVAComp_SetFormat(instance, 0, 1, &longPrivate), QVA_ERR_FORMAT},
      {"short encoder parameters",
       Methods().QVAComp_SetParam(instance, QVA_PARAM_VIDEOENCODER, &params, sizeof params - 1), QVA_ERR_TOOSMALL},
      {"no encoder parameters", Methods().QVAComp_SetParam(instance, QVA_PARAM_VIDEOENCODER, nullptr, 212),
       QVA_ERR_BADARG},
      {"open mode 256", Methods().QVAComp_OpenURL(instance, 0, "out.mpg", 256, nullptr), QVA_ERR_UNSUPPORTED},
      {"open mode 2", Methods().QVAComp_OpenURL(instance, 0, "out.mpg", 2, nullptr), QVA_ERR_BADARG},
      {"close with no file", Methods().QVAComp_OpenURL(instance, 0, nullptr, 0, nullptr), QVA_ERR_BADARG},
  };
  for (const Call& call : calls) EXPECT_EQ(call.answer, call.expected) << call.what;
  EXPECT_EQ(State().formatKnown[kAudioPin], 0u) << "a refused audio format is not kept";
  EXPECT_EQ(State().formatKnown[kVideoPin], 0u) << "a format in no direction is not kept";

  // The video queue grows with the bit rate (multiples of 128 buffers), never shrinks; PCM
  // audio takes 128 buffers.
  EXPECT_EQ(State().videoBufferCount, 128u);
  params.averageBitRate = 4000000;
  ASSERT_EQ(Methods().QVAComp_SetParam(instance, QVA_PARAM_VIDEOENCODER, &params, sizeof params), QVA_SUCCESS);
  EXPECT_EQ(State().videoBufferCount, 256u);
  params.peakBitRate = 8000000;
  ASSERT_EQ(Methods().QVAComp_SetParam(instance, QVA_PARAM_VIDEOENCODER, &params, sizeof params), QVA_SUCCESS);
  EXPECT_EQ(State().videoBufferCount, 512u);
  params.averageBitRate = params.peakBitRate = 1000000;
  ASSERT_EQ(Methods().QVAComp_SetParam(instance, QVA_PARAM_VIDEOENCODER, &params, sizeof params), QVA_SUCCESS);
  EXPECT_EQ(State().videoBufferCount, 512u);
  EXPECT_EQ(State().audioBufferCount, 256u);
  ASSERT_EQ(Methods().QVAComp_SetFormat(instance, 0, 1, &pcm), QVA_SUCCESS);
  EXPECT_EQ(State().audioBufferCount, 128u);
}

// A path of 299 characters fits (with its terminator) and names the file; one of 300 is
// refused rather than cut. The "file:/" prefix is cut, whatever its letter case, so
// "file://abs/path" names "/abs/path".
TEST_F(ComponentMethods, OutputPaths) {
  const std::string dir = orx::test::MakeTempDir("mux-path");
  ASSERT_LT(dir.size(), 180u);
  // In a folder of its own, so that no name of the path is longer than a name can be.
  const std::string folder = dir + "/" + std::string(100, 'f');
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string fits = folder + "/" + std::string(299 - folder.size() - 1, 'p');
  ASSERT_EQ(fits.size(), 299u);
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, ("FILE:/" + fits).c_str(), 0, nullptr), QVA_SUCCESS);
  EXPECT_STREQ(State().fileName, fits.c_str());
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, nullptr, 0, nullptr), QVA_SUCCESS);
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, fits.c_str(), 1, nullptr), QVA_SUCCESS);
  EXPECT_TRUE(std::ifstream(fits).good()) << "the output file is made at once";
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, (fits + "q").c_str(), 0, nullptr), QVA_ERR_BADARG);
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, ("file:/" + fits + "q").c_str(), 0, nullptr), QVA_ERR_BADARG);
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, (dir + "/missing/out.mpg").c_str(), 0, nullptr), QVA_ERR_OPEN);
  EXPECT_EQ(State().lastError, static_cast<uint32_t>(QVA_ERR_OPEN));
}

// Closing the file answers the close, and so does the open of another file through the error
// callback: a failed close was answered as success.
TEST_F(ComponentMethods, AFailedCloseOfTheFileIsReported) {
  QVAStatus reported = QVA_SUCCESS;
  const QVAErrorCallbackFn keep = [](ComponentInstance*, QVAStatus status, uint32_t, void* user) {
    *static_cast<QVAStatus*>(user) = status;
  };
  ASSERT_EQ(Methods().QVAComp_SetErrorCallback(instance, keep, &reported), QVA_SUCCESS);
  const std::string dir = orx::test::MakeTempDir("mux-close");
  const std::string first = dir + "/first.mpg";
  ASSERT_EQ(Methods().QVAComp_OpenURL(instance, 0, first.c_str(), 0, nullptr), QVA_SUCCESS);
  TakeTheDescriptorAway(DescriptorOn(first));
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, nullptr, 0, nullptr), QVA_ERR_WRITE);
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, nullptr, 0, nullptr), QVA_ERR_BADARG) << "the file is closed";
  EXPECT_EQ(reported, QVA_SUCCESS) << "the close answered for itself";

  ASSERT_EQ(Methods().QVAComp_OpenURL(instance, 0, first.c_str(), 0, nullptr), QVA_SUCCESS);
  TakeTheDescriptorAway(DescriptorOn(first));
  const std::string second = dir + "/second.mpg";
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, second.c_str(), 0, nullptr), QVA_SUCCESS);
  EXPECT_EQ(reported, QVA_ERR_WRITE);
  EXPECT_STREQ(State().fileName, second.c_str());
  EXPECT_EQ(Methods().QVAComp_OpenURL(instance, 0, nullptr, 0, nullptr), QVA_SUCCESS);
}

// A format change that comes while the multiplexer runs is ignored: the stream goes on as it
// began. The new record was still copied over the one the running multiplexer reads, so an MP4
// file whose MP2 audio at 48 kHz saw a change to 44.1 kHz was closed with a 44.1 kHz track: its
// audio played 9 % slow and past its end. The file now states the rate its audio has.
TEST(ComponentFormatChange, AChangeWhileRunningLeavesTheStreamAsItBegan) {
  const EsFixture audio = Mp2Audio(48000, 192, 1.0);
  ASSERT_GT(audio.samples.size(), 20u);
  ComponentRun run;
  run.outputType = 0x81000;  // the engine's MP4 target
  run.audio.format = RecordBytes(MakeAudioType(QVA_MSUBTYPE_MPA2, 48000, 2, 192000));
  run.audio.repeatedFormat = RecordBytes(MakeAudioType(QVA_MSUBTYPE_MPA2, 44100, 2, 128000));
  run.audio.repeatFormatBefore = 10;
  run.audio.samples = &audio.samples;
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir("mux-format-change") + "/out.mov";
  RunComponentToFile(run, sink, path);
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> probe = orx::test::ProbeStream(path, "a:0");
  EXPECT_EQ(probe["sample_rate"], "48000");
  ASSERT_FALSE(probe["duration"].empty());
  EXPECT_NEAR(std::stod(probe["duration"]), audio.samples.size() * 1152 / 48000.0, 0.03);
}

}  // namespace
}  // namespace orx::mux::test
