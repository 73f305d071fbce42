// Reading configuration text: engine keys and their values, sections of every kind, what stops
// the text and what is only printed, the bounds of every field, and the files.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine/catalogue/component_catalogue.h"
#include "engine/catalogue/component_loader.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/graph_language.h"
#include "engine/playback/solutions.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

class PlaybackConfig : public PlaybackTest {
 protected:
  void TearDown() override {
    ResetSolutions();
    CatalogueRestoreBuiltIn();
    CompSetLibPath("", kLibPathNarrow);
    PlaybackTest::TearDown();
  }
  // Reads text on the engine and answers the status and what was printed.
  QVAStatus Read(const std::string& text, std::string* printed) {
    testing::internal::CaptureStdout();
    const QVAStatus status = QVAengine_SetConfig(handle_, text.c_str(), 0);
    *printed = testing::internal::GetCapturedStdout();
    return status;
  }
  const EngineSettings& Base() const { return engine_->base; }
};

TEST_F(PlaybackConfig, EntriesSectionsAndWhatTheyPrint) {
  using Check = std::function<void(QVAEngine*)>;
  struct Row {
    const char* text;
    QVAStatus status;
    const char* printed;  // "" nothing
    Check check;
  };
  const Row rows[] = {
      {"", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.loopOptions, LOOPOPT_STOPFIRST); }},
      {"# only a comment\n  # another\r\n", 0, "", nullptr},
      // Keys before any header are engine keys.
      {"audio_enable = off;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.audioEnable, 0u); }},
      {"video_enable = 7;\n", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.videoEnable, 1u); }},
      {"[Engine]\ncanreverse=on;\n[eng]\nmaxwidth=720;\n[engines]\nmaxheight=576;\n", 0, "",
       [](QVAEngine* e) {
         EXPECT_EQ(e->base.canReverse, 1u);
         EXPECT_EQ(e->base.maxWidth, 720u);
         EXPECT_EQ(e->base.maxHeight, 576u);
         EXPECT_EQ(e->current.maxHeight, 576u);
       }},
      {"maxwidth=100;\n[end]\nmaxwidth=200;\n", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.maxWidth, 100u); }},
      {"loopopt = on, loopsource;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.loopOptions, 12u); }},
      {"loopopt = on; loopopt = nostop;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.loopOptions, 8u); }},
      {"loopopt = loopsource|nosupport;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.loopOptions, 1u); }},
      {"loopopt = none;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.loopOptions, 0u); }},
      {"eosopt = stop, bogus, flush;", 0, "SetConfig() Syntax error in [engine]: invalid eosopt option: 'bogus'\n",
       [](QVAEngine* e) { EXPECT_EQ(e->base.eosOptions, EOSOPT_STOP | EOSOPT_FLUSH); }},
      {"getindex = 0x40;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.indexOptions, 64u); }},
      {"getindex = rebuild;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.indexOptions, 2u); }},
      {"getindex = build, fast, nobuild;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.indexOptions, 4u); }},
      {"trickindexrate = -1;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.trickIndexRate, 0u); }},
      {"preroll_cmd = play;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.prerollCommand, CMD_STEP); }},
      {"preroll_cmd = pause;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.prerollCommand, CMD_PAUSE); }},
      {"skippingthreshold = 50;", 0, "",
       [](QVAEngine* e) {
         EXPECT_EQ(e->base.skippingThreshold, 50u);
         EXPECT_EQ(e->base.skippingThresholdGiven, 1u);
       }},
      {"maxtimeout = 99;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.componentTimeout, 99u); }},
      {"onplay = {echo \"x\"}, 5;", 0, "",
       [](QVAEngine* e) {
         EXPECT_STREQ(e->base.hooks[kHookPlay].text, "echo \"x\"");
         EXPECT_EQ(e->base.hooks[kHookPlay].number, 5u);
       }},
      {"onstop = \"show\", word;", 0, "SetConfig() Syntax error in [engine]: too many args to 'onstop'\n",
       [](QVAEngine* e) { EXPECT_STREQ(e->base.hooks[kHookStop].text, ""); }},
      {"onplay = {echo}; 5;", QVA_ERR_SYNTAX, "SetConfig() Syntax error in [engine], expecting \"=\"\n", nullptr},
      {"oncreate = {play};", 0, "", [](QVAEngine* e) { EXPECT_STREQ(e->onCreate, "play"); }},
      // Two entries with no blank after the first ';' stop the text; with one they read.
      {"maxwidth=1;maxheight=2;", QVA_ERR_SYNTAX, "SetConfig() Syntax error in [engine]: expected ';' at eol or new section\n",
       [](QVAEngine* e) { EXPECT_EQ(e->base.maxWidth, 1u); }},
      {"maxwidth=1; maxheight=2;", 0, "", [](QVAEngine* e) { EXPECT_EQ(e->base.maxHeight, 2u); }},
      {"eosopt = stop,stop,stop,stop,stop,stop,stop,stop,stop;", QVA_ERR_SYNTAX,
       "SetConfig() Syntax error in [engine]: expected ';' at eol or new section\n", nullptr},
      {"maxwidth;", QVA_ERR_SYNTAX, "SetConfig() Syntax error in [engine], expecting \"=\"\n", nullptr},
      {"maxwidth =", 0, "SetConfig() Syntax error in [engine]: no args provide for 'maxwidth'\n", nullptr},
      {"maxwidth = \"wide\";", 0, "SetConfig() Syntax error in [engine]: bad arg type(STRING) to 'maxwidth'\n",
       [](QVAEngine* e) { EXPECT_EQ(e->base.maxWidth, 1920u); }},
      {"nosuchkey = 1;", 0, "SetConfig() Syntax error in [engine]: unknown param 'nosuchkey'\n", nullptr},
      {"[components]\nlibs = {x};\n[other thing]\nwhatever = 1;\n", 0, "", nullptr},
      {"[component mux]\nlibs = {libmymux.so};\nbogus = 1;\n", 0,
       "SetConfig() Syntax error in [component mux]: unknown param bogus\n",
       [](QVAEngine*) {
         const CatalogueEntry* row = CatalogueFindByName("mux");
         ASSERT_NE(row, nullptr);
         EXPECT_STREQ(row->libraries, "libmymux.so");
         EXPECT_STREQ(row->path, "");
       }},
      {"[component nolibs]\nlibpath = {/tmp};\n", 0, "",
       [](QVAEngine*) { EXPECT_EQ(CatalogueFindByName("nolibs"), nullptr); }},
      {"[solution foo]\nname = \"Foo things\";\ngraph = {b};\npreconfig = {a};\n", 0, "",
       [](QVAEngine*) {
         const SolutionEntry* foo = FindSolution("foo");
         ASSERT_NE(foo, nullptr);
         EXPECT_STREQ(foo->description, "Foo things");
         EXPECT_STREQ(foo->graphText, "ab");
       }},
      // A section that names, then fills a new solution keeps what each key set.
      {"[solution bar]\nname = {Bar};\ngraph = {a.0;};\n", 0, "",
       [](QVAEngine*) {
         ASSERT_NE(FindSolution("bar"), nullptr);
         EXPECT_STREQ(FindSolution("bar")->description, "Bar");
       }},
      {"[sol mp3]\nname = {Changed};\n", 0, "",
       [](QVAEngine*) { EXPECT_STREQ(FindSolution("mp3")->description, "Changed"); }},
      {"libpath = {/opt/components};", 0, "",
       [](QVAEngine*) {
         char folder[256];
         CompGetLibPath(folder, sizeof folder);
         EXPECT_STREQ(folder, "/opt/components");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string printed;
    EXPECT_EQ(Read(row.text, &printed), row.status);
    EXPECT_EQ(printed, row.printed);
    if (row.check) row.check(engine_);
    // Every row starts from a fresh engine.
    TearDown();
    SetUp();
  }
  EXPECT_EQ(QVAengine_SetConfig(handle_, "a=1;", 2), QVA_ERR_STRINGTYPE);
  EXPECT_EQ(QVAengine_SetConfig(handle_, nullptr, 0), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_SetConfig(nullptr, "a=1;", 0), QVA_ERR_BADHANDLE);
}

// Every bounded field at its limit is taken, one character more is refused whole.
TEST_F(PlaybackConfig, FieldBoundsRefuseWhatDoesNotFit) {
  struct Row {
    std::string text;
    std::function<bool()> taken;
  };
  auto s = [](size_t n, char c = 'a') { return std::string(n, c); };
  for (size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    const Row rows[] = {
        {"[solution d]\nname = {" + s(63 + extra) + "};\ngraph = {x.0;};\n",
         [&] { return FindSolution("d") != nullptr && strlen(FindSolution("d")->description) == 63; }},
        {"[solution " + s(15 + extra, 'n') + "]\ngraph = {x.0;};\n",
         [&] { return FindSolution(s(15, 'n').c_str()) != nullptr; }},
        {"[solution g]\ngraph = {" + s(255 + extra) + "};\n",
         [&] { return FindSolution("g") != nullptr && strlen(FindSolution("g")->graphText) == 255; }},
        {"[solution p]\ngraph = {" + s(200) + "};\npreconfig = {" + s(55 + extra, 'b') + "};\n",
         [&] { return FindSolution("p") != nullptr && strlen(FindSolution("p")->graphText) == 255; }},
        {"[component " + s(15 + extra, 'c') + "]\nlibs = {x.so};\n",
         [&] { return CatalogueFindByName(s(15, 'c').c_str()) != nullptr; }},
        {"[component libsrow]\nlibs = {" + s(95 + extra) + "};\n",
         [&] { return CatalogueFindByName("libsrow") != nullptr && strlen(CatalogueFindByName("libsrow")->libraries) == 95; }},
        {"[component folderrow]\nlibs = {x.so};\nlibpath = {" + s(255 + extra) + "};\n",
         [&] { return strlen(CatalogueFindByName("folderrow")->path) == 255; }},
        {"libpath = {/" + s(254 + extra) + "};\n",
         [&] {
           char folder[300];
           CompGetLibPath(folder, sizeof folder);
           return strlen(folder) == 255;
         }},
        {"[engine" + s(57 + extra, 'e') + "]\nmaxwidth = 5;\n", [&] { return engine_->base.maxWidth == 5; }},
        {"[engine " + s(115 + extra, 'n') + "]\nmaxwidth = 6;\n", [&] { return engine_->base.maxWidth == 6; }},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.text.substr(0, 40));
      std::string printed;
      EXPECT_EQ(Read(row.text, &printed), QVA_SUCCESS);
      EXPECT_EQ(row.taken(), extra == 0);
      EXPECT_EQ(printed.find("value too long") != std::string::npos, extra == 1) << printed;
      TearDown();
      SetUp();
    }
  }
}

// A number a 32-bit setting cannot hold is refused with a message, never stored wrapped round
// (4294967296 became a component time-out of 0: commands to components no longer waited); the
// other values of an option list still count, and the largest numbers that fit are taken.
TEST_F(PlaybackConfig, ANumberPastThirtyTwoBitsIsRefusedNotWrapped) {
  using Check = std::function<void(QVAEngine*)>;
  struct Row {
    const char* text;
    const char* refusedKey;  // nullptr: taken without a message
    Check check;
  };
  const Row rows[] = {
      {"maxcomptimeout = 4294967296;", "maxcomptimeout",
       [](QVAEngine* e) { EXPECT_EQ(e->base.componentTimeout, 4000u); }},
      {"maxwidth = 0x100000280;", "maxwidth", [](QVAEngine* e) { EXPECT_EQ(e->base.maxWidth, 1920u); }},
      {"skippingthreshold = 4294967346;", "skippingthreshold",
       [](QVAEngine* e) {
         EXPECT_EQ(e->base.skippingThreshold, 300u);
         EXPECT_EQ(e->base.skippingThresholdGiven, 0u);
       }},
      {"preroll_len = -2147483649;", "preroll_len", [](QVAEngine* e) { EXPECT_EQ(e->base.prerollLength, 0u); }},
      {"eosopt = stop, 0x100000010;", "eosopt", [](QVAEngine* e) { EXPECT_EQ(e->base.eosOptions, EOSOPT_STOP); }},
      {"onplay = {play}, 4294967301;", "onplay",
       [](QVAEngine* e) {
         EXPECT_STREQ(e->base.hooks[kHookPlay].text, "");
         EXPECT_EQ(e->base.hooks[kHookPlay].number, 0xFFFFFFFFu);
       }},
      {"maxcomptimeout = 4294967295;", nullptr,
       [](QVAEngine* e) { EXPECT_EQ(e->base.componentTimeout, 0xFFFFFFFFu); }},
      {"preroll_len = -2147483648;", nullptr, [](QVAEngine* e) { EXPECT_EQ(e->base.prerollLength, 0x80000000u); }},
      {"onplay = {play}, 0xFFFFFFFF;", nullptr,
       [](QVAEngine* e) { EXPECT_EQ(e->base.hooks[kHookPlay].number, 0xFFFFFFFFu); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string printed;
    EXPECT_EQ(Read(row.text, &printed), QVA_SUCCESS);
    const std::string message = row.refusedKey == nullptr ? ""
                                    : std::string("SetConfig() Syntax error in [engine]: value out of range for '") +
                                          row.refusedKey + "'\n";
    EXPECT_EQ(printed, message);
    row.check(engine_);
    TearDown();
    SetUp();
  }
}

// The catalogue holds four rows beyond its built-in ones: a component section past them is
// refused with a message, as a section whose name does not fit is, and the rows taken and the
// built-in ones stay as they were; a section naming a row already there still replaces it.
TEST_F(PlaybackConfig, AComponentSectionPastAFullCatalogueIsRefusedWithAMessage) {
  std::string text;
  for (int i = 1; i <= 6; ++i) text += "[component user" + std::to_string(i) + "]\nlibs = {libuser" + std::to_string(i) + ".so};\n";
  text += "[component user2]\nlibs = {libagain.so};\n[component mpegdec]\nlibs = {libmine.so};\n";
  std::string printed;
  EXPECT_EQ(Read(text, &printed), QVA_SUCCESS);
  EXPECT_EQ(printed,
            "SetConfig() Syntax error in [component user5]: catalogue full for 'component'\n"
            "SetConfig() Syntax error in [component user6]: catalogue full for 'component'\n");
  for (int i = 1; i <= 4; ++i) {
    const CatalogueEntry* row = CatalogueFindByName(("user" + std::to_string(i)).c_str());
    ASSERT_NE(row, nullptr) << i;
    EXPECT_STREQ(row->libraries, i == 2 ? "libagain.so" : ("libuser" + std::to_string(i) + ".so").c_str());
  }
  EXPECT_EQ(CatalogueFindByName("user5"), nullptr);
  EXPECT_EQ(CatalogueFindByName("user6"), nullptr);
  ASSERT_NE(CatalogueFindByName("mpegdec"), nullptr);
  EXPECT_STREQ(CatalogueFindByName("mpegdec")->libraries, "libmine.so");
  EXPECT_NE(CatalogueFindByName("qvavenc"), nullptr);
}

// The solution table holds eight solutions beyond its built-in ones: a section adding one past
// them is refused with one message however many keys it has, and a section changing a solution
// already there still changes it.
TEST_F(PlaybackConfig, ASolutionSectionPastAFullTableIsRefusedWithAMessage) {
  std::string text;
  for (int i = 1; i <= 9; ++i) {
    text += "[solution mine" + std::to_string(i) + "]\nname = {Mine};\ngraph = {x" + std::to_string(i) + ".0;};\n";
  }
  text += "[solution mine3]\ngraph = {again.0;};\n[solution mp3]\nname = {Changed};\n";
  std::string printed;
  EXPECT_EQ(Read(text, &printed), QVA_SUCCESS);
  EXPECT_EQ(printed, "SetConfig() Syntax error in [solution mine9]: solution table full for 'solution'\n");
  for (int i = 1; i <= 8; ++i) {
    const SolutionEntry* added = FindSolution(("mine" + std::to_string(i)).c_str());
    ASSERT_NE(added, nullptr) << i;
    EXPECT_STREQ(added->graphText, i == 3 ? "again.0;" : ("x" + std::to_string(i) + ".0;").c_str());
  }
  EXPECT_EQ(FindSolution("mine9"), nullptr);
  EXPECT_STREQ(FindSolution("mp3")->description, "Changed");
}

// A solution's graph text is never emptied: the first entry without one ends the table, so an
// emptied built-in hid every solution after it, and the next solution added was written over the
// entry that followed it.
TEST_F(PlaybackConfig, AnEmptyGraphTextKeepsTheSolutionTable) {
  for (const char* entry : {"graph = {};", "config = {};", "graph = \"\";", "config = ();"}) {
    SCOPED_TRACE(entry);
    const std::string before = FindSolution("mpegts")->graphText;
    std::string printed;
    EXPECT_EQ(Read(std::string("[solution mpegts]\n") + entry + "\n[solution added]\ngraph = {x.0;};\n", &printed),
              QVA_SUCCESS);
    EXPECT_EQ(printed, std::string("SetConfig() Syntax error in [solution mpegts]: empty value for '") +
                           std::string(entry, strchr(entry, ' ') - entry) + "'\n");
    ASSERT_NE(FindSolution("mpegts"), nullptr);
    EXPECT_EQ(FindSolution("mpegts")->graphText, before);
    for (uint32_t i = 0; i < kBuiltInSolutions; ++i) {
      const SolutionEntry* solution = QVAengine_GetSolution(nullptr, i);
      ASSERT_NE(solution, nullptr) << i;
      EXPECT_EQ(FindSolution(solution->name), solution) << solution->name;
    }
    EXPECT_STREQ(QVAengine_GetSolution(nullptr, 1)->name, "mpv");
    ASSERT_NE(FindSolution("added"), nullptr);
    EXPECT_EQ(QVAengine_GetSolution(nullptr, kBuiltInSolutions), FindSolution("added"));
    TearDown();
    SetUp();
  }
}

TEST_F(PlaybackConfig, FilesAndTheTranscodeEngine) {
  const std::string folder = orx::test::MakeTempDir("playback-config");
  const std::string path = folder + "/engine.cfg";
  std::ofstream(path) << "# settings\n[engine]\nmaxwidth = 640;\n";
  EXPECT_EQ(QVAengine_LoadConfig(handle_, path.c_str()), QVA_SUCCESS);
  EXPECT_EQ(engine_->base.maxWidth, 640u);
  EXPECT_EQ(engine_->configured.load(), 1u);
  // Only the first 16384 bytes are read: a key past them is not.
  std::ofstream(path) << std::string(16384, '\n') << "maxwidth = 320;\n";
  EXPECT_EQ(QVAengine_LoadConfig(handle_, path.c_str()), QVA_SUCCESS);
  EXPECT_EQ(engine_->base.maxWidth, 640u);
  EXPECT_EQ(QVAengine_LoadConfig(handle_, (folder + "/missing.cfg").c_str()), QVA_ERR_OPEN);
  EXPECT_EQ(QVAengine_LoadConfig(handle_, nullptr), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_LoadConfig(nullptr, path.c_str()), QVA_ERR_BADHANDLE);
}

TEST_F(PlaybackConfig, GraphAssignmentsChangeOnlyTheCurrentSettings) {
  std::string printed;
  testing::internal::CaptureStdout();
  EXPECT_EQ(QVAengine_ConnectGraph(handle_, "canreverse=1; loopopt=nostop|loopsource; bogus=2; freader.SetStream();"
                                            " freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0;",
                                   SmallMediaFile().c_str(), 1),
            QVA_SUCCESS);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine_->current.canReverse, 1u);
  EXPECT_EQ(engine_->current.loopOptions, LOOPOPT_LOOPSOURCE);
  EXPECT_EQ(engine_->base.canReverse, 0u);
  EXPECT_EQ(engine_->base.loopOptions, LOOPOPT_STOPFIRST);
  EXPECT_NE(printed.find("ConnectGraph() Syntax error in [bogus]: unknown param 'bogus'"), std::string::npos) << printed;
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

using PlaybackThreadsConfig = PlaybackTest;

// An application thread rewrites the play hook again and again, a long text and a short one by
// turns, while the state machine runs the hook at every play: each run gets one whole text,
// never the short one over the head of the long one (TSan sees the text written while the state
// machine reads it).
TEST_F(PlaybackThreadsConfig, APlayHookRewrittenOnAnotherThreadRunsWhole) {
  const std::string longText(300, 'A');
  const std::string shortText = "b";
  const std::string configs[2] = {"onplay = {" + longText + "};\n", "onplay = {" + shortText + "};\n"};
  ASSERT_EQ(QVAengine_SetConfig(handle_, configs[0].c_str(), 0), QVA_SUCCESS);
  ConnectHeld(VideoGraph());
  ClearAppRecords();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> writes{0};
  std::thread app([&] {
    for (uint32_t n = 1; !done.load(); ++n) {
      EXPECT_EQ(QVAengine_SetConfig(handle_, configs[n % 2].c_str(), 0), QVA_SUCCESS);
      writes.fetch_add(1);
    }
  });
  constexpr uint32_t kPlays = 30;
  for (uint32_t n = 0; n < kPlays; ++n) {
    EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    EXPECT_EQ(Send(CMD_STOP), QVA_SUCCESS);
    if (n % 8 == 0) {
      const uint32_t seen = writes.load();
      EXPECT_TRUE(orx::test::PollUntil([&] { return writes.load() > seen; }));
    }
  }
  done = true;
  app.join();
  const std::vector<std::string> runs = HookRuns();
  EXPECT_GE(runs.size(), kPlays);
  const std::string whole[2] = {longText + " #-1", shortText + " #-1"};
  for (const std::string& run : runs) {
    EXPECT_TRUE(run == whole[0] || run == whole[1]) << "a hook ran as '" << run.substr(0, 40) << "...' ("
                                                    << run.size() << " characters)";
  }
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// An application thread sets the engine's numeric settings again and again, two values of each by
// turns, while the engine loops through a program stream: the state machine reads them at every
// stop and start of a loop and the renderers' callbacks at every frame they time (TSan sees a
// setting written while another thread reads it). Every stop the components got carries one of
// the two time-outs, and the settings end as last written.
TEST_F(PlaybackThreadsConfig, NumericSettingsSetWhileTheEngineLoopsAreReadWhole) {
  const std::string media = ProgramStreamFixture();
  const uint64_t length = FileLength(media);
  const std::string configs[2] = {
      "maxcomptimeout=4000; preroll_timeout=500; skippingthreshold=300; syncadjust=0; syncopt=enabled|skipping;"
      " trickopt=lowbuf; trickindexrate=0; canseek=on; canreverse=off; preroll_len=0;\n",
      "maxcomptimeout=4001; preroll_timeout=501; skippingthreshold=301; syncadjust=1; syncopt=enabled|skipping;"
      " trickopt=none; trickindexrate=2; canseek=on; canreverse=on; preroll_len=1;\n",
  };
  engine_->base.loopOptions = LOOPOPT_STOPFIRST | LOOPOPT_ON;
  ASSERT_EQ(QVAengine_SetConfig(handle_, configs[0].c_str(), 0), QVA_SUCCESS);
  Control("mpegdemux").splitToPin1 = true;
  Control("mpegdemux").audioTracks = 1;
  ASSERT_EQ(Connect(AudioVideoGraph(), media), QVA_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> writes{0};
  std::thread app([&] {
    for (uint32_t n = 1; !done.load(); ++n) {
      EXPECT_EQ(QVAengine_SetConfig(handle_, configs[n % 2].c_str(), 0), QVA_SUCCESS);
      EXPECT_EQ(SetPriorities(handle_, 14 + n % 2, 0, 0, 0, 0, 0), QVA_SUCCESS);
      writes.fetch_add(1);
    }
  });
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  const bool looped = orx::test::PollUntil([&] { return BytesRendered("vidrend") >= 2 * length; });
  EXPECT_TRUE(orx::test::PollUntil([&] { return writes.load() > 4; }));
  done = true;
  app.join();
  ASSERT_TRUE(looped);
  // The last configuration written is the one in force.
  ASSERT_EQ(QVAengine_SetConfig(handle_, configs[1].c_str(), 0), QVA_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(StopLoopingPlay());
  for (const EngineSettings* settings : {&engine_->base, &engine_->current}) {
    EXPECT_EQ(settings->componentTimeout, 4001u);
    EXPECT_EQ(settings->prerollTimeout, 501u);
    EXPECT_EQ(settings->skippingThreshold, 301u);
    EXPECT_EQ(settings->trickIndexRate, 2u);
    EXPECT_EQ(settings->canReverse, 1u);
  }
  uint32_t stops = 0;
  for (const std::string& line : Lines()) {
    if (line.rfind("vidrend Cmd STOP ", 0) != 0) continue;
    ++stops;
    const std::string timeout = line.substr(line.rfind(' ') + 1);
    EXPECT_TRUE(timeout == "t=4000" || timeout == "t=4001") << line;
  }
  EXPECT_GE(stops, 2u);
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

}  // namespace
}  // namespace playback_test
