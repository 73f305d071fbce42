// Automatic connection: the solution picked from a stream's identification (as a table, and on
// ffmpeg-made files read through the file-reader double with doubles for every component the
// picked solution loads), and the connected graph written back as a text that connects the same
// graph again.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback/auto_connect.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/graph_language.h"
#include "engine/playback/solutions.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/prescan/prescan_fixtures.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/test_paths.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

TEST(SolutionPick, ByStreamKind) {
  struct Row {
    uint32_t stream, streamSubtype, video, audioMType, audio;
    bool hasVideo, hasAudio;
    const char* name;
    QVAStatus status;
  };
  const Row rows[] = {
      {0x20000, 0x11, 0, 0x20000, 0x11, false, true, "mpa", 0},
      {0x20000, 0x13, 0, 0x20000, 0x13, false, true, "mp3", 0},
      {0x20000, 0x101, 0, 0x20000, 0x101, false, true, "wmta", 0},
      {0x20000, 0x401, 0, 0x20000, 0x401, false, true, "aac", 0},
      {0x20000, 0x999, 0, 0x20000, 0x999, false, true, "", QVA_ERR_FORMAT},
      {0x20000, 0x13, 0, 0, 0, false, false, "", QVA_ERR_UNSUPPORTED},  // audio not present or not wanted
      {0x20001, 0x400, 0, 0x20000, 0x400, false, true, "pcm", 0},
      {0x40000, 2, 2, 0, 0, true, false, "mpv", 0},
      {0x40000, 5, 5, 0, 0, true, false, "mpv4", 0},
      {0x40000, 7, 7, 0, 0, true, false, "h264", 0},
      {0x40000, 2, 2, 0, 0, false, false, "", QVA_ERR_FORMAT},
      {0x80005, 0, 2, 0x20000, 0x13, true, true, "mpegps_mpa3", 0},
      {0x80005, 0, 2, 0x20000, 0x11, true, true, "mpegps_mpa", 0},
      {0x80003, 0, 1, 0x20000, 0x200, true, true, "mpegps_ac3", 0},
      {0x80005, 0, 2, 0x20000, 0x400, true, true, "mpegps_pcm", 0},
      {0x80005, 0, 2, 0x20000, 0x800, true, true, "mpegpsv", 0},
      {0x80009, 0, 2, 0x20000, 0x200, true, true, "mpegts_ac3", 0},
      {0x80009, 0, 7, 0x20000, 0x401, true, true, "mts_aac", 0},  // no built-in entry: AutoConnect answers 40
      {0x80009, 0, 7, 0x20000, 0x200, true, true, "mts_ac3", 0},
      {0x80009, 0, 5, 0, 0, true, false, "", 0},                   // no name: 25
      {0x80009, 0, 0, 0x20000, 0x10, false, true, "", 0},
      {0x80030, 0, 0x43, 0x20000, 0x100, true, true, "wmt", 0},
      {0x80010, 0, 0x43, 0x20000, 0x101, true, true, "wmtv", 0},  // audio counts only as 0x100
      {0x80010, 0, 7, 0x20000, 0x13, true, true, "", QVA_ERR_FORMAT},
      {0x80040, 0, 5, 0x20000, 0x800000, true, true, "avimpv4_mulaw", 0},
      {0x80040, 0, 0x43, 0x20000, 0x800000, true, true, "aviwmv", 0},  // mulaw is avimpv4's only
      {0x80040, 0, 0x100000, 0x20000, 0x10, true, true, "divx_mpa", 0},
      {0x80040, 0, 1, 0x20000, 0x400, true, true, "avimpv_pcm", 0},
      {0x80040, 0, 6, 0x20000, 0x200, true, true, "avi_ac3", 0},    // video 6 counts as none
      {0x80040, 0, 9, 0x20000, 0x401, true, true, "avi_aac", 0},
      {0x80040, 0, 9, 0, 0, true, false, "", QVA_ERR_FORMAT},
      {0x80040, 0, 0, 0x20000, 0x402, false, true, "", 0},
      {0x81000, 0, 7, 0x20000, 0x10, true, true, "h264_mpa", 0},
      {0x81000, 0, 7, 0x40000, 0x401, true, true, "avc", 0},         // the audio record's type must be audio
      {0x81000, 0, 0, 0x20000, 0x401, false, true, "mp4a_aac", 0},
      {0x82000, 0, 7, 0x20000, 0x401, true, true, "avc_aac", 0},
      {0x82000, 0, 5, 0x20000, 0x401, true, true, "", 0},
      {0x80180, 0, 0, 0, 0, false, false, "", QVA_ERR_UNSUPPORTED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.stream << " v=" << row.video << " a=" << row.audio);
    const SolutionPick pick = PickSolution(
        {row.stream, row.streamSubtype, row.video, row.audioMType, row.audio, row.hasVideo, row.hasAudio});
    EXPECT_EQ(pick.name, row.name);
    EXPECT_EQ(pick.status, row.status);
  }
}

// Files the prescan fixtures do not hold, made here the same way.
std::string ExtraFixture(const std::string& name, const std::vector<std::string>& args, bool audio) {
  static const std::string folder = orx::test::MakeTempDir("autoconnect-media");
  const std::string out = folder + "/" + name;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=352x288:rate=25"};
  if (audio) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2"});
  argv.insert(argv.end(), {"-t", "1"});
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out);
  const orx::test::ProcessResult r = orx::test::RunProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << "ffmpeg could not make " << name << ": " << r.err;
  return out;
}

struct Roles {
  const char* reader;
  const char* demux;
  const char* videoDecoder;
  const char* audioDecoder;
  const char* videoRenderer;
  const char* audioRenderer;
};

std::string NameOf(ComponentInstance* c) { return c != nullptr ? std::string(c->shortName) : "-"; }

class PlaybackAutoConnect : public PlaybackTest {
 protected:
  void ExpectRoles(const Roles& want) {
    EXPECT_EQ(NameOf(engine_->reader), want.reader);
    EXPECT_EQ(NameOf(engine_->demux), want.demux);
    EXPECT_EQ(NameOf(engine_->videoDecoder), want.videoDecoder);
    EXPECT_EQ(NameOf(engine_->audioDecoder), want.audioDecoder);
    EXPECT_EQ(NameOf(engine_->videoRenderer), want.videoRenderer);
    EXPECT_EQ(NameOf(engine_->audioRenderer), want.audioRenderer);
  }
};

TEST_F(PlaybackAutoConnect, FixturesPickTheirSolutionAndConnect) {
  ORX_RELEASE_ONLY();  // a table over some thirty ffmpeg-made files
  struct Row {
    std::string path;
    const char* solution;
    QVAStatus status;
    Roles roles;
  };
  // The shared fixtures the rows read, made together: three starts of ffmpeg instead of one each.
  prescan_test::MakeFixtures({"video.m2v", "ps_mp2.vob", "ps_ac3.vob", "ps_video_only.vob", "ts188.ts", "h264_aac.mp4",
                              "mpeg4_mp2.mp4", "stereo_tail.m4a", "xvid_mp3.avi", "audio.aac", "id3.mp3", "audio.ac3",
                              "vorbis.ogg", "pcm.wav", "wma.asf"});
  auto fixture = [](const char* name) { return prescan_test::FixturePath(name); };
  const Row rows[] = {
      {fixture("video.m2v"), "mpv", 0, {"freader", "-", "mpegdec", "-", "vidrend", "-"}},
      {fixture("ps_mp2.vob"), "mpegps_mpa", 0, {"freader", "mpegdemux", "mpegdec", "mpadec", "vidrend", "audrend"}},
      {fixture("ps_ac3.vob"), "mpegps_ac3", 0, {"freader", "mpegdemux", "mpegdec", "ac3dec", "vidrend", "audrend"}},
      {fixture("ps_video_only.vob"), "mpegpsv", 0, {"freader", "mpegdemux", "mpegdec", "-", "vidrend", "-"}},
      {fixture("ts188.ts"), "mpegts_mpa", 0, {"freader", "mpegdemux", "mpegdec", "mpadec", "vidrend", "audrend"}},
      {ExtraFixture("h264.m2ts", {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts", "-mpegts_m2ts_mode", "1"},
                    false),
       "mts", 0, {"freader", "mpegdemux", "h264dec", "-", "vidrend", "-"}},
      // The prescan takes a file with an "avc1" entry for an AVC stream (0x82000). MPEG audio
      // in MP4 picks the MPA solution, and audio alone an audio-only one.
      {fixture("h264_aac.mp4"), "avc_aac", 0, {"freader", "mp4demux", "h264dec", "aacdec", "vidrend", "audrend"}},
      {fixture("mpeg4_mp2.mp4"), "mp4_mpa", 0, {"freader", "mp4demux", "mpeg4dec", "mpadec", "vidrend", "audrend"}},
      {fixture("stereo_tail.m4a"), "mp4a_aac", 0, {"freader", "mp4demux", "-", "aacdec", "-", "audrend"}},
      {fixture("xvid_mp3.avi"), "avimpv4_mp3", 0,
       {"freader", "divxdemux", "mpeg4dec", "mp3dec", "vidrend", "audrend"}},
      {ExtraFixture("div3_mp3.avi", {"-c:v", "msmpeg4", "-vtag", "DIV3", "-c:a", "libmp3lame", "-b:a", "128k"}, true),
       "divx_mp3", 0, {"freader", "divxdemux", "divxdec", "mp3dec", "vidrend", "audrend"}},
      {ExtraFixture("mpg1.avi", {"-c:v", "mpeg1video", "-vtag", "MPG1"}, false), "avimpv", 0,
       {"freader", "avidemux", "mpegdec", "-", "vidrend", "-"}},
      {fixture("audio.aac"), "aac", 0, {"freader", "-", "-", "aacdec", "-", "audrend"}},
      {fixture("id3.mp3"), "mp3", 0, {"freader", "-", "-", "mp3dec", "-", "audrend"}},
      {fixture("audio.ac3"), "ac3", 0, {"freader", "-", "-", "ac3dec", "-", "audrend"}},
      {fixture("vorbis.ogg"), "ogg", 0, {"freader", "-", "-", "oggdec", "-", "audrend"}},
      {fixture("pcm.wav"), "pcm", 0, {"freader", "-", "-", "pcmdec", "-", "audrend"}},
      {fixture("wma.asf"), "wmta", 0, {"freader", "asfdemux", "-", "wmadec", "-", "audrend"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const SolutionEntry* entry = FindSolution(row.solution);
    ASSERT_NE(entry, nullptr);
    prescan_test::RegisterFileReader();
    // The loader has room for few entries: register the components the solution names.
    std::vector<std::string> names;
    for (const GraphStatement& statement : ParseGraphText(entry->graphText).statements) {
      if (statement.op == StatementOperator::kAssign) continue;
      names.emplace_back(statement.left);
      if (statement.right != nullptr) names.emplace_back(statement.right);
    }
    RegisterPlaybackDoubles(names);
    EXPECT_EQ(QVAengine_AutoConnect(handle_, nullptr, 0, row.path.c_str(), 1), row.status);
    EXPECT_STREQ(engine_->solution, row.solution);
    EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
    ExpectRoles(row.roles);
    EXPECT_EQ(engine_->streamOpened.load(), 1u);
    EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

TEST_F(PlaybackAutoConnect, PicksWithoutAnEntryAndNamedSolutions) {
  auto registered = [] {
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
  };
  // A pick the table does not hold ("mts_aac" for H.264 with AAC in a transport stream) answers 40.
  testing::internal::CaptureStdout();
  engine_->current.debugMask = ENGINEDEBUG_FLAG_ERROR | ENGINEDEBUG_FLAG_TRACE;
  registered();
  EXPECT_EQ(QVAengine_AutoConnect(handle_, "mts_aac", 0, SmallMediaFile().c_str(), 1), QVA_ERR_FORMAT);
  engine_->current.debugMask = 0;
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("QVAengine_AutoConnect() Solution: mts_aac\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("QVAengine_AutoConnect() Solution not defined: mts_aac\n"), std::string::npos);
  EXPECT_EQ(engine_->graph, nullptr);

  // Audio switched off: the program stream is connected without it.
  ASSERT_EQ(QVAengine_SetConfig(handle_, "audio_enable=off;", 0), QVA_SUCCESS);
  registered();
  EXPECT_EQ(QVAengine_AutoConnect(handle_, "", 0, ProgramStreamFixture().c_str(), 1), QVA_SUCCESS);
  EXPECT_STREQ(engine_->solution, "mpegpsv");
  ASSERT_EQ(QVAengine_SetConfig(handle_, "audio_enable=on;", 0), QVA_SUCCESS);

  // A named solution connects without identifying anything; an unknown name answers 40 and leaves
  // no graph. (A double's registration goes with its last instance, so the test disconnects
  // before it registers them again.)
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  registered();
  EXPECT_EQ(QVAengine_AutoConnect(handle_, "mpegps_mpa", 0, SmallMediaFile().c_str(), 1), QVA_SUCCESS);
  EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
  ExpectRoles({"freader", "mpegdemux", "mpegdec", "mpadec", "vidrend", "audrend"});
  EXPECT_EQ(QVAengine_AutoConnect(handle_, "nosuch", 0, SmallMediaFile().c_str(), 1), QVA_ERR_FORMAT);
  EXPECT_EQ(engine_->graph, nullptr);
  EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
  // A file the prescan does not know, and one that does not open, leave no reader behind.
  registered();
  EXPECT_NE(QVAengine_AutoConnect(handle_, nullptr, 0, SmallMediaFile(4096).c_str(), 1), QVA_SUCCESS);
  EXPECT_EQ(engine_->reader, nullptr);
  registered();
  EXPECT_NE(QVAengine_AutoConnect(handle_, nullptr, 0, "/nonexistent/file.mpg", 1), QVA_SUCCESS);
  EXPECT_EQ(engine_->graph, nullptr);
}

// An automatic connect that fails after it loaded the reader to identify the stream takes the
// reader down with it: a file that does not open, and one identified with no solution to play it
// (a Cinepak AVI without audio). Released, the engine leaves no reader alive either.
TEST_F(PlaybackAutoConnect, AFailedIdentificationLeavesNoReader) {
  struct Row {
    std::string path;
    QVAStatus status;
  };
  const Row rows[] = {
      {"/nonexistent/file.mpg", QVA_ERR_OPEN},
      {orx::test::MediaPath("tree.avi"), QVA_ERR_FORMAT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    prescan_test::RegisterFileReader();
    EXPECT_EQ(QVAengine_AutoConnect(handle_, nullptr, 0, row.path.c_str(), 1), row.status);
    EXPECT_EQ(engine_->reader, nullptr);
    EXPECT_EQ(engine_->graph, nullptr);
    EXPECT_EQ(prescan_test::LiveReaders(), 0);
  }
  // The engine still connects and plays a file it can play.
  prescan_test::RegisterFileReader();
  RegisterPlaybackDoubles();
  ASSERT_EQ(QVAengine_AutoConnect(handle_, nullptr, 0, ProgramStreamFixture().c_str(), 1), QVA_SUCCESS);
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_EQ(prescan_test::LiveReaders(), 0);
}

// The reader an automatic connect loaded to identify the stream goes with a connect of the picked
// solution that fails, also when the solution's text fails before it names the reader, or never
// names it: the reader stayed loaded with its file open, and not even the engine's release
// freed it.
TEST_F(PlaybackAutoConnect, AFailedConnectOfThePickedSolutionLeavesNoReader) {
  struct BuiltInsAtTheEnd {
    ~BuiltInsAtTheEnd() { ResetSolutions(); }
  } builtIns;
  const char* const texts[] = {
      "nosuch.0->vidrend.0;",
      "mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0; nosuch.0->vidrend.1;",
      "freader.SetStream(); freader.0->mpegdemux.0; nosuch.0->vidrend.0;",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_EQ(QVAengine_SetConfig(handle_, (std::string("[solution mpegps_mpa]\ngraph = {") + text + "};\n").c_str(), 0),
              QVA_SUCCESS);
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    EXPECT_EQ(QVAengine_AutoConnect(handle_, nullptr, 0, ProgramStreamFixture().c_str(), 1), QVA_ERR_NOCOMPONENT);
    EXPECT_EQ(engine_->reader, nullptr);
    EXPECT_EQ(engine_->graph, nullptr);
    EXPECT_EQ(prescan_test::LiveReaders(), 0);
    // Nor does the picked solution stay the engine's: a graph connected next from a text of its
    // own was listed, written back and marked under that name.
    EXPECT_STREQ(engine_->solution, "");
  }
  // The built-in text connects again.
  ResetSolutions();
  prescan_test::RegisterFileReader();
  RegisterPlaybackDoubles();
  ASSERT_EQ(QVAengine_AutoConnect(handle_, nullptr, 0, ProgramStreamFixture().c_str(), 1), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_EQ(prescan_test::LiveReaders(), 0);
}

// What an automatic connect learnt of its stream goes with the stream: the media type queries
// answered the closed stream's video and audio types after a disconnect, after a connect of the
// picked solution that failed, and for a graph connected next from a text of another file (which
// learns no type of its own).
TEST_F(PlaybackAutoConnect, AClosedStreamsMediaTypesAreNotAnswered) {
  struct BuiltInsAtTheEnd {
    ~BuiltInsAtTheEnd() { ResetSolutions(); }
  } builtIns;
  enum class After { kDisconnect, kFailedConnect, kTextOfAnotherFile };
  struct Row {
    const char* name;
    After after;
  };
  const Row rows[] = {
      {"disconnected", After::kDisconnect},
      {"the picked solution failed", After::kFailedConnect},
      {"a text of another file connected next", After::kTextOfAnotherFile},
  };
  const std::string text =
      "freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0;";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetSolutions();
    if (row.after == After::kFailedConnect) {
      ASSERT_EQ(QVAengine_SetConfig(handle_, "[solution mpegps_mpa]\ngraph = {nosuch.0->vidrend.0;};\n", 0),
                QVA_SUCCESS);
    }
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    const QVAStatus connected = QVAengine_AutoConnect(handle_, nullptr, 0, ProgramStreamFixture().c_str(), 1);
    if (row.after == After::kFailedConnect) {
      ASSERT_EQ(connected, QVA_ERR_NOCOMPONENT);
    } else {
      ASSERT_EQ(connected, QVA_SUCCESS);
      VideoMediaType video{};
      video.size = sizeof video;
      ASSERT_EQ(QVAengine_GetVideoMediaType(handle_, &video, nullptr), QVA_SUCCESS);  // learnt at open
      ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    }
    if (row.after == After::kTextOfAnotherFile) {
      prescan_test::RegisterFileReader();
      RegisterPlaybackDoubles();
      ASSERT_EQ(QVAengine_ConnectGraph(handle_, text.c_str(), SmallMediaFile().c_str(), 1), QVA_SUCCESS);
    }
    VideoMediaType video{};
    video.size = sizeof video;
    AudioMediaType audio{};
    audio.size = sizeof audio;
    // With the text's graph the decoder's own answer (its double answers no input format).
    const QVAStatus videoAnswer = row.after == After::kTextOfAnotherFile ? QVA_ERR_UNSUPPORTED : QVA_ERR_NOTFOUND;
    EXPECT_EQ(QVAengine_GetVideoMediaType(handle_, &video, nullptr), videoAnswer);
    EXPECT_EQ(video.width, 0u);
    EXPECT_EQ(QVAengine_GetAudioMediaType(handle_, &audio, nullptr), QVA_ERR_NOTFOUND);
    EXPECT_EQ(audio.SamplRate, 0u);
    if (row.after == After::kTextOfAnotherFile) {
      ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    }
    EXPECT_EQ(prescan_test::LiveReaders(), 0);
  }
}

TEST_F(PlaybackAutoConnect, QueriedGraphConnectsTheSameGraph) {
  struct Row {
    const char* text;
    const char* query;
    Roles roles;
  };
  const Row rows[] = {
      // A reader that feeds a decoder without a demultiplexer: the connection is written.
      {"freader.SetStream(); freader.0->mpegdec.0; mpegdec.0->vidrend.0;",
       "freader.SetStream();freader.0->mpegdec.0;mpegdec.0->vidrend.0;",
       {"freader", "-", "mpegdec", "-", "vidrend", "-"}},
      {"freader.SetStream(); freader.0->mpadec.0; mpadec.0->audrend.0;",
       "freader.SetStream();freader.0->mpadec.0;mpadec.0->audrend.0;", {"freader", "-", "-", "mpadec", "-", "audrend"}},
      {"freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0; "
       "mpegdemux.1->mpadec.0; mpadec.0->audrend.0;",
       "freader.SetStream();freader.0->mpegdemux.0;mpegdemux.0->mpegdec.0;mpegdemux.1->mpadec.0;mpegdec.0->vidrend.0;"
       "mpadec.0->audrend.0;",
       {"freader", "mpegdemux", "mpegdec", "mpadec", "vidrend", "audrend"}},
      // A decoder without a renderer is written alone.
      {"freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0;",
       "freader.SetStream();freader.0->mpegdemux.0;mpegdemux.0->mpegdec.0;mpegdec.0;",
       {"freader", "mpegdemux", "mpegdec", "-", "-", "-"}},
  };
  const std::string file = SmallMediaFile();
  char text[kQueryGraphSize];
  EXPECT_EQ(QVAengine_QueryGraph(handle_, text, 0), QVA_ERR_NOTOPEN);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    RegisterPlaybackDoubles();
    prescan_test::RegisterFileReader();
    ASSERT_EQ(QVAengine_ConnectGraph(handle_, row.text, file.c_str(), 1), QVA_SUCCESS);
    ExpectRoles(row.roles);
    EXPECT_EQ(QVAengine_QueryGraph(handle_, text, 2), QVA_ERR_STRINGTYPE);
    ASSERT_EQ(QVAengine_QueryGraph(handle_, text, 0), QVA_SUCCESS);
    EXPECT_STREQ(text, row.query);
    // The text read back builds the same roles and the same links.
    const std::string query = text;
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    RegisterPlaybackDoubles();
    prescan_test::RegisterFileReader();
    ASSERT_EQ(QVAengine_ConnectGraph(handle_, query.c_str(), file.c_str(), 1), QVA_SUCCESS);
    ExpectRoles(row.roles);
    ASSERT_EQ(QVAengine_QueryGraph(handle_, text, 1), QVA_SUCCESS);
    EXPECT_EQ(query, text);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}


// A second connect while an automatic connect identifies its stream, forced in the middle of the
// identification's first read: it is refused as busy and touches nothing. It waited for the
// identification and then ran against the first connect: an automatic connect of a file that
// does not open took the reader away (the first connect then found no reader to load and
// failed), and a graph text took the connect over, its graph reading the first connect's file.
TEST_F(PlaybackAutoConnect, ASecondConnectDuringTheIdentificationIsRefused) {
  const std::string file = ProgramStreamFixture();
  const std::string text =
      "freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0;";
  const std::string otherFile = SmallMediaFile();
  struct Row {
    const char* name;
    std::function<QVAStatus(QVAHandle)> second;
  };
  const Row rows[] = {
      {"automatic connect of a file that does not open",
       [](QVAHandle h) { return QVAengine_AutoConnect(h, nullptr, 0, "/nonexistent/file.mpg", 1); }},
      {"automatic connect of another file",
       [&](QVAHandle h) { return QVAengine_AutoConnect(h, nullptr, 0, file.c_str(), 1); }},
      {"graph text", [&](QVAHandle h) { return QVAengine_ConnectGraph(h, text.c_str(), otherFile.c_str(), 1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    // The reader the identification takes (the loader's created one), stopped at its first read.
    ComponentInstance* reader = prescan_test::OpenFileReader(file);
    ASSERT_NE(reader, nullptr);
    QVAStatus second = QVA_SUCCESS;
    orx::test::CountingEvent secondDone;
    std::thread other;
    prescan_test::State(reader).duringReadAt = 1;
    prescan_test::State(reader).duringRead = [&] {
      other = std::thread([&] {
        second = row.second(handle_);
        secondDone.Raise();
      });
      EXPECT_TRUE(secondDone.WaitFor()) << "the second connect waits for the first";
    };
    const QVAStatus first = QVAengine_AutoConnect(handle_, nullptr, 0, file.c_str(), 1);
    if (other.joinable()) other.join();
    EXPECT_EQ(second, QVA_ERR_BUSY);
    EXPECT_EQ(first, QVA_SUCCESS);
    EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
    EXPECT_STREQ(engine_->solution, "mpegps_mpa");
    // The graph reads the first connect's file through the reader the identification took.
    ASSERT_EQ(engine_->reader, reader);
    EXPECT_EQ(prescan_test::State(reader).bytes.size(), FileLength(file));
    EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    EXPECT_EQ(prescan_test::LiveReaders(), 0);
    EXPECT_EQ(LiveDoubles(), 0);
  }
}

}  // namespace
}  // namespace playback_test
