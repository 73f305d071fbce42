// The transcode engine's file source: which components the source graph holds for a file the
// prescan identifies (or whose container the caller names) and for the test source, by which
// aliases the run finds them, how they are linked, and that nothing is left after the release.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/catalogue/component_loader.h"
#include "engine/graph/component_graph.h"
#include "engine/graph/graph_walk.h"
#include "engine/transcode/tengine.h"
#include "engine/transcode/tengine_record.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "tests/engine/prescan/graph_doubles.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

using namespace prescan_test;

namespace {

// An engine with a configuration and the doubles registered; released at the end, after which
// no double may be alive.
struct SourceEngine {
  // Filled by QVATengine_Create in the constructor and released in the destructor; the methods
  // below reach the graph through it.
  QVAHandle handle = nullptr;
  // Starts all zero, so only the fields set in the constructor differ from zero. It stays a member
  // because TestSource reads encoderParams.size from it to build a log line it expects.
  QVATengineConfig config{};

  // The doubles are registered before the engine exists, so they can be found when a source is
  // opened. The default target of 352 x 288 equals the fixtures' picture size, so a scaler is
  // called for only when a row passes another width.
  explicit SourceEngine(uint32_t transcodeFlags, uint32_t targetWidth = 352, uint32_t targetHeight = 288) {
    RegisterFileReader();
    RegisterGraphDoubles();
    // The log is shared by the whole process. Uncleared, a line from an earlier row would satisfy
    // Logged, or break a row that expects its absence.
    ClearGraphDoubleLog();
    EXPECT_EQ(QVATengine_Create(&handle), 0u);
    config.videoEnabled = 1;
    config.audioEnabled = 1;
    config.transcodeFlags = transcodeFlags;
    config.targetVideo.size = sizeof(VideoMediaType);
    config.targetVideo.secondWidth = targetWidth;
    config.targetVideo.secondHeight = targetHeight;
    EXPECT_EQ(QVATengine_SetConfig(handle, &config), 0u);
  }
  ~SourceEngine() {
    // The counts below make sense only after this call, because until then the source graph still
    // holds its components. They are process-wide, so two engines alive at once would fail each
    // other's check: keep one per scope.
    EXPECT_EQ(QVATengine_Release(handle), 0u);
    EXPECT_EQ(LiveGraphDoubles(), 0) << "a double outlived the engine";
    EXPECT_EQ(LiveReaders(), 0) << "a reader outlived the engine";
  }
  QVAHandle Graph() const { return TengineFromHandle(handle)->sourceGraph; }

  // The short name of the component behind an alias ("" when none), with its pin suffix.
  std::string Named(const char* alias, uint32_t* pin = nullptr) const {
    // Stays null when the alias is not found; the lookup's status is ignored and the null alone
    // gives "".
    ComponentInstance* component = nullptr;
    QVAgraph_FindComp(Graph(), &component, alias, pin);
    return component != nullptr ? CompShortName(component) : "";
  }
  ComponentInstance* Component(const char* alias) const {
    ComponentInstance* component = nullptr;
    QVAgraph_FindComp(Graph(), &component, alias, nullptr);
    return component;
  }
  // Whether the graph records a link from one alias's component to the other's.
  bool Linked(const char* up, const char* down) const {
    // Qualified because inside this struct the plain name Graph means the method above, not the
    // type.
    const ::Graph* graph = GraphFromHandle(Graph());
    ComponentInstance* from = Component(up);
    ComponentInstance* to = Component(down);
    if (graph == nullptr || from == nullptr || to == nullptr) return false;
    // Looks only at the direct outputs of the first component: a path through a third component
    // does not count as a link. Empty output slots are passed over, and a component without a node
    // gives false.
    const GraphNode* node = graph_FindNodeByComp(graph->first, from);
    for (uint32_t i = 0; node != nullptr && i < kGraphLinks; ++i) {
      if (node->outputs[i] != nullptr && node->outputs[i]->component == to) return true;
    }
    return false;
  }
};

// A one-second fixture made by ffmpeg in the test's own folder: "ps.vob" (MPEG-2 video with
// MPEG audio in a program stream, 352 x 288) or "video.m2v".
std::string SmallFixture(const std::string& name) {
  // One folder for the whole process; -y lets a later call write the same fixture again.
  static const std::string folder = orx::test::MakeTempDir("file-source");
  const std::string path = folder + "/" + name;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=352x288:rate=25"};
  if (name == "ps.vob") {
    // The second input goes in before the output options, since ffmpeg applies each option to the
    // next file named. "-c:a" follows the last input and so belongs to the output, as does "-t 1",
    // which ends the otherwise endless generated sources.
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-c:a", "mp2"});
  }
  argv.insert(argv.end(), {"-t", "1", "-c:v", "mpeg2video", "-b:v", "2M", "-maxrate", "2M", "-bufsize", "1M", "-f",
                           name == "ps.vob" ? "vob" : "mpeg2video", path});
  orx::test::RequireProgram("ffmpeg");
  const orx::test::ProcessResult r = orx::test::RunProcess(argv);
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failure the caller still gets the path, and its own open call then fails.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return path;
}

// Compares whole lines, so the expected text must match what the doubles' Log writes to the
// character, hex case included.
bool Logged(const std::string& line) {
  for (const std::string& l : GraphDoubleLog()) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace

TEST(FileSource, ProgramStreamBuildsReaderDemultiplexerAndDecoders) {
  const std::string path = SmallFixture("ps.vob");
  struct Row {
    const char* name;
    uint32_t flags;
    uint32_t targetWidth;
    const char* vsource;  // the component the run connects to the video target
    // Whether the demultiplexer is sent the 84-byte parameter 0x20001.
    bool demuxSettings;
  };
  // Without a scaler "vsource" and "vdecoder" both name mpegdec. A width of 720 against the
  // fixture's 352 puts the scaler behind "vsource", and passing coded video through leaves the
  // demultiplexer itself there with no decoder.
  const Row rows[] = {
      {"decoded, same size", 0, 352, "mpegdec", false},
      {"decoded and scaled", 0, 720, "qvavscaler", false},
      {"empty target accepted: the demultiplexer hears of it", QVA_TFLAG_ACCEPT_EMPTY_TARGET, 352, "mpegdec", true},
      {"coded video passed through", QVA_TFLAG_ENCODED_VIDEO, 352, "mpegdemux", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built inside the loop, so each row's release and leak checks run under its own trace, even
    // when an ASSERT leaves the test early.
    SourceEngine engine(row.flags, row.targetWidth);
    ASSERT_EQ(QVATengine_OpenSourceFile(engine.handle, path.c_str(), kTengineNameNarrow, nullptr, 0), 0u);
    EXPECT_EQ(engine.Named("source"), "freader");
    EXPECT_EQ(engine.Named("demux"), "mpegdemux");
    EXPECT_EQ(engine.Named("asource"), "mpadec");
    EXPECT_EQ(engine.Named("vsource"), row.vsource);
    EXPECT_TRUE(engine.Linked("source", "demux"));
    EXPECT_TRUE(engine.Linked("demux", "asource"));
    if (row.flags & QVA_TFLAG_ENCODED_VIDEO) {
      // Starts at a value the check does not accept, so a result of 0 shows that the lookup wrote
      // the pin.
      uint32_t pin = 9;
      engine.Named("vsource", &pin);
      EXPECT_EQ(pin, 0u);
      EXPECT_EQ(engine.Named("vdecoder"), "");
    } else {
      EXPECT_EQ(engine.Named("vdecoder"), "mpegdec");
      EXPECT_TRUE(engine.Linked("demux", "vdecoder"));
    }
    if (row.targetWidth != 352) {
      EXPECT_EQ(engine.Named("vpreproc"), "qvavscaler");
      EXPECT_TRUE(engine.Linked("vdecoder", "vsource"));
    } else {
      EXPECT_EQ(engine.Named("vpreproc"), "");
    }
    // Compared with the row's flag rather than just expected, so the first two rows also prove
    // that the parameter was not sent.
    EXPECT_EQ(Logged("mpegdemux SetParam 0x20001 84 first=1"), row.demuxSettings);
    const StreamMediaType& stream = TengineFromHandle(engine.handle)->sourceStream;
    EXPECT_EQ(stream.MType, QVA_MTYPE_MPEG2_PS);
  }
}

TEST(FileSource, ContainerGivenOrUnknown) {
  {
    SCOPED_TRACE("the caller names the container: no prescan, its demultiplexer");
    const std::string path = SmallFixture("ps.vob");
    SourceEngine engine(0);
    StreamMediaType container{};
    container.size = sizeof container;
    // The file is really a program stream: getting mp4demux shows that the caller's word is taken
    // over the content.
    container.MType = QVA_MTYPE_MP4;
    ASSERT_EQ(QVATengine_OpenSourceFile(engine.handle, path.c_str(), kTengineNameNarrow, &container, 0), 0u);
    EXPECT_EQ(engine.Named("demux"), "mp4demux");
    EXPECT_EQ(engine.Named("vsource"), "") << "no prescan, so no video format";
  }
  {
    SCOPED_TRACE("a file nothing recognises: its status, and no source left");
    const std::string folder = orx::test::MakeTempDir("file-source");
    const std::string path = folder + "/noise.bin";
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the engine opens it.
    std::ofstream(path, std::ios::binary) << std::string(4000, 'x');
    SourceEngine engine(0);
    EXPECT_EQ(QVATengine_OpenSourceFile(engine.handle, path.c_str(), kTengineNameNarrow, nullptr, 0), QVA_ERR_UNSUPPORTED);
    // Checked while the engine is still alive: the failed open has to empty the graph itself and
    // not leave that to the release.
    EXPECT_EQ(graph_CountComps(engine.Graph()), 0u);
    EXPECT_EQ(LiveReaders(), 0);
  }
  {
    SCOPED_TRACE("an elementary stream named in UTF-16: the reader stands in for the demultiplexer");
    const std::string path = SmallFixture("video.m2v");
    SourceEngine engine(0);
    // Turns each byte into one UTF-16 unit, which is right for ASCII paths only.
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(QVATengine_OpenSourceFile(engine.handle, wide.c_str(), kTengineNameUtf16, nullptr, 0), 0u);
    EXPECT_EQ(engine.Named("source_demux"), "freader");
    EXPECT_EQ(engine.Named("vsource"), "mpegdec");
    // With no demultiplexer between them, the decoder hangs directly on the reader.
    EXPECT_TRUE(engine.Linked("source", "vdecoder"));
    EXPECT_EQ(engine.Named("asource"), "");
  }
}

// A reserved name in place of a path selects the test source, so no fixture is made. The row's
// transcodeFlags go into the configuration, while its flags are the last argument of the open
// call.
TEST(FileSource, TestSource) {
  struct Row {
    const char* name;
    const char* source;
    uint32_t transcodeFlags;
    uint32_t flags;
    const char* vsource;
    bool preview;
  };
  // "vsource" is the encoder when there is one and otherwise the test source itself. The last row
  // asks for the preview in the configuration, yet bit 0 of the call's flags suppresses it
  // together with the encoder.
  const Row rows[] = {
      {"with its encoder", "vtestsrc", 0, 0, "qvavenc", false},
      {"with its encoder and the preview", "vtestsrc", QVA_TFLAG_PREVIEW_TEST_SOURCE, 0, "qvavenc", true},
      {"alone", "vtestsrc_only", QVA_TFLAG_PREVIEW_TEST_SOURCE, 0, "qvavtestsrc", true},
      {"flag bit 0: neither encoder nor preview", "vtestsrc", QVA_TFLAG_PREVIEW_TEST_SOURCE, 1, "qvavtestsrc", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SourceEngine engine(row.transcodeFlags);
    ASSERT_EQ(QVATengine_OpenSourceFile(engine.handle, row.source, kTengineNameNarrow, nullptr, row.flags), 0u);
    EXPECT_EQ(engine.Named("reader"), "qvavtestsrc");
    EXPECT_EQ(engine.Named("vsource"), row.vsource);
    EXPECT_EQ(engine.Named("vpreview"), row.preview ? "vidrend" : "");
    const bool encoder = std::string(row.vsource) == "qvavenc";
    EXPECT_EQ(engine.Named("vsrcencode"), encoder ? "qvavenc" : "");
    if (encoder) {
      EXPECT_TRUE(engine.Linked("reader", "vsrcencode"));
      // Spells the parameter id with %X as the double does, followed by the block's 212 bytes and
      // its first word, which is the size the configuration holds.
      EXPECT_TRUE(Logged("qvavenc SetParam 0x" + [] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", QVA_PARAM_VIDEOENCODER);
        return std::string(hex);
      }() + " 212 first=" + std::to_string(engine.config.encoderParams.size)));
      EXPECT_TRUE(Logged("qvavenc SetFormat 0 0 0x80002")) << "the test source's picture format";
    }
    // The 352 is the width the qvavtestsrc double answers in GetFormat.
    const VideoMediaType& video = TengineFromHandle(engine.handle)->sourceVideo;
    EXPECT_EQ(video.width, 352u);
  }
}

TEST(FileSource, OpenSourceKeepsTheCallback) {
  const std::string path = SmallFixture("ps.vob");
  SourceEngine engine(0);
  // Captures nothing, so it converts to a plain function pointer; the cast further down yields the
  // same address for the comparison.
  auto callback = [](QVAHandle, ComponentBuffer*, void*, void*) -> QVAStatus { return QVA_SUCCESS; };
  int context = 0;
  ASSERT_EQ(QVATengine_OpenSource(engine.handle, path.c_str(), callback, &context, 0), 0u);
  const QVATengine* record = TengineFromHandle(engine.handle);
  EXPECT_EQ(record->videoRelease, static_cast<QVATengineReleaseFn>(callback));
  EXPECT_EQ(record->sourceContext, &context);
  // A null path is refused even on an engine that already has a source open.
  EXPECT_EQ(QVATengine_OpenSource(engine.handle, nullptr, callback, &context, 0), QVA_ERR_BADARG);
}
