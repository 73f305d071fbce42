// Reading graph texts into statements (tables of texts and the statements they give, and of
// malformed texts that must end cleanly), and connecting graphs from text.
#include <string>
#include <vector>

#include "engine/catalogue/component_loader.h"
#include "engine/playback/graph_language.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/prescan/reader_double.h"

namespace playback_test {
namespace {

// One statement as a line: "left.pin op right.pin", "left.Function(arg)", "key = value".
std::string Describe(const GraphStatement& s) {
  std::string line = s.left;
  if (s.op == StatementOperator::kAssign) return line + " = " + (s.argument != nullptr ? s.argument : "<null>");
  if (s.function != nullptr) return line + "." + s.function + "(" + (s.argument != nullptr ? s.argument : "") + ")";
  line += "." + std::to_string(s.leftPin);
  if (s.op == StatementOperator::kNone) return line;
  line += s.op == StatementOperator::kConnect ? " -> " : " --> ";
  return line + s.right + "." + std::to_string(s.rightPin);
}

std::vector<std::string> DescribeAll(const ParsedGraph& parsed) {
  std::vector<std::string> lines;
  for (const GraphStatement& s : parsed.statements) lines.push_back(Describe(s));
  return lines;
}

TEST(GraphLanguage, TextsIntoStatements) {
  struct Row {
    const char* text;
    std::vector<std::string> statements;
  };
  const Row rows[] = {
      {"freader.SetStream(); freader.0->mpegdec.0; mpegdec.0->vidrend.0;",
       {"freader.SetStream()", "freader.0 -> mpegdec.0", "mpegdec.0 -> vidrend.0"}},
      // Every built-in form at once, with the spacing and case a hand-written text has.
      {"canreverse=1; loopopt=nostop|loopsource; trickindexrate = 0x60000 ;\r\n"
       "freader.setstream(\"/media/a b.mpg\");\tmpegdemux.1 --> mpadec.0;mpadec -> audrend ; vidrend;",
       {"canreverse = 1", "loopopt = nostop|loopsource", "trickindexrate = 0x60000",
        "freader.setstream(\"/media/a b.mpg\")", "mpegdemux.1 --> mpadec.0", "mpadec.0 -> audrend.0",
        "vidrend.0"}},
      // Only the first character of a pin counts; a pin that is no digit is pin 0.
      {"a.17->b.x; c.9z-->d.2;", {"a.1 -> b.0", "c.9 --> d.2"}},
      {"dec.SetBufferSize( 0x10000 ); dec.Frobnicate();", {"dec.SetBufferSize(0x10000)", "dec.Frobnicate()"}},
      // Values of an assignment: up to eight, the list separators kept in the text.
      {"eosopt = stop, flush; maxvideopixels=-1;", {"eosopt = stop, flush", "maxvideopixels = -1"}},
      // White space after the last ';', stray ';' between statements, and a section ending.
      {"  a.0;;  ; \n\t ", {"a.0"}},
      {"a.0; [solution next] b.0;", {"a.0"}},
      {"", {}},
      // A statement whose first token is no name ends reading; the ones before it stand.
      {"a.0; ->b.0; c.0;", {"a.0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ParsedGraph parsed = ParseGraphText(row.text);
    EXPECT_EQ(parsed.status, QVA_SUCCESS);
    EXPECT_EQ(DescribeAll(parsed), row.statements);
  }
}

TEST(GraphLanguage, MalformedTextsEndCleanly) {
  const std::string longName(100000, 'x');
  struct Row {
    std::string text;
    QVAStatus status;
    size_t statements;  // read before the error
    const char* message;
  };
  const Row rows[] = {
      {"freader mpegdec;", QVA_ERR_SYNTAX, 0,
       "QVAengine_ConnectGraph() Syntax error, expected assignment to freader\n"},
      {"a.0; b.0 < c.0;", QVA_ERR_SYNTAX, 1, "QVAengine_ConnectGraph() Syntax error, expected assignment to b\n"},
      {"a.0 -> ;", QVA_ERR_SYNTAX, 0, "QVAengine_ConnectGraph() Syntax error, rvalue expected keyword but got: ;\n"},
      {"a.0 -> ", QVA_ERR_SYNTAX, 0, "QVAengine_ConnectGraph() Syntax error, rvalue expected keyword but got: \n"},
      {"a.0 -> b.0", QVA_ERR_SYNTAX, 0, "QVAengine_ConnectGraph() Syntax error, expected semicolon but got:  \n"},
      {"a.0 -> b.0 c.0;", QVA_ERR_SYNTAX, 0, "QVAengine_ConnectGraph() Syntax error, expected semicolon but got: c\n"},
      {"a", QVA_ERR_SYNTAX, 0, "QVAengine_ConnectGraph() Syntax error, expected assignment to a\n"},
      {"#comment;", QVA_SUCCESS, 0, "QVAengine_ConnectGraph() Syntax error, expected lvalue keyword but got: #\n"},
      // A call whose ')' never comes reads the rest as its argument and then lacks its ';'.
      {"r.SetStream(\"open; b.0;", QVA_ERR_SYNTAX, 0,
       "QVAengine_ConnectGraph() Syntax error, expected assignment to r\n"},
      // A quote that never closes inside a value list.
      {"key = \"never closed;", QVA_SUCCESS, 1, nullptr},
      {longName + ".0 -> " + longName + ".0;", QVA_SUCCESS, 1, nullptr},
      {longName + " " + longName, QVA_ERR_SYNTAX, 0, nullptr},
      {"a." + longName + "(" + longName, QVA_ERR_SYNTAX, 0, nullptr},
      {"k = " + std::string(50000, '{'), QVA_SUCCESS, 1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 60));
    const ParsedGraph parsed = ParseGraphText(row.text.c_str());
    EXPECT_EQ(parsed.status, row.status);
    EXPECT_EQ(parsed.statements.size(), row.statements);
    if (row.message != nullptr) {
      ASSERT_EQ(parsed.messages.size(), 1u);
      EXPECT_EQ(parsed.messages[0], row.message);
    }
  }
}

using PlaybackGraphText = PlaybackTest;

TEST_F(PlaybackGraphText, ConnectsReaderDecoderRenderer) {
  const std::string file = SmallMediaFile();
  // Trailing white space after the last ';' ends the text normally.
  ASSERT_EQ(QVAengine_ConnectGraph(handle_,
                                   "FReader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; "
                                   "mpegdec.0->vidrend.0; \r\n\t",
                                   file.c_str(), 1),
            QVA_SUCCESS);
  EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
  EXPECT_EQ(CompShortName(engine_->reader), "freader");
  EXPECT_EQ(CompShortName(engine_->source), "mpegdemux");  // it pulls from the reader
  EXPECT_EQ(CompShortName(engine_->demux), "mpegdemux");
  EXPECT_EQ(CompShortName(engine_->videoDecoder), "mpegdec");
  EXPECT_EQ(CompShortName(engine_->videoRenderer), "vidrend");
  EXPECT_EQ(engine_->audioDecoder, nullptr);
  EXPECT_EQ(engine_->streamOpened.load(), 1u);
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

TEST_F(PlaybackGraphText, ConnectResultsAndWhatAFailureLeaves) {
  struct Row {
    const char* text;
    QVAStatus result;
  };
  const Row rows[] = {
      {"freader.SetStream(); freader.0-->nosuchdec.0;", QVA_SUCCESS},
      {"freader.SetStream(); freader.0->nosuchdec.0;", QVA_ERR_NOCOMPONENT},
      {"canreverse=1; loopopt=nostop;", QVA_ERR_EMPTYGRAPH},
      {"", QVA_ERR_EMPTYGRAPH},
      {"freader.SetStream(); freader mpegdec;", QVA_ERR_SYNTAX},
      {"freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->;", QVA_ERR_SYNTAX},
      // A load failure before a syntax error answers the load failure.
      {"nosuchcomp.0; a b;", QVA_ERR_NOCOMPONENT},
      // A first token that is no name ends the text; what came before is connected.
      {"freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0; ==", QVA_SUCCESS},
      {"freader.SetStream(\"/nonexistent/file.mpg\");", QVA_ERR_OPEN},
  };
  const std::string file = SmallMediaFile();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    EXPECT_EQ(QVAengine_ConnectGraph(handle_, row.text, file.c_str(), 1), row.result);
    if (row.result == QVA_SUCCESS) {
      EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
      EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    } else {
      EXPECT_EQ(engine_->graph, nullptr);
      EXPECT_EQ(engine_->reader, nullptr);
      EXPECT_EQ(engine_->videoDecoder, nullptr);
      EXPECT_EQ(LiveDoubles(), 0);
      EXPECT_EQ(prescan_test::LiveReaders(), 0);
    }
    EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
  }
  EXPECT_EQ(QVAengine_ConnectGraph(handle_, nullptr, file.c_str(), 1), QVA_ERR_BADARG);
  EXPECT_EQ(QVAengine_ConnectGraph(nullptr, "a.0;", file.c_str(), 1), QVA_ERR_BADHANDLE);
}

TEST_F(PlaybackGraphText, SyntaxErrorTakesDownTheGraphConnectedBefore) {
  const std::string file = SmallMediaFile();
  ASSERT_EQ(QVAengine_ConnectGraph(handle_, "freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0;"
                                            " mpegdec.0->vidrend.0;",
                                   file.c_str(), 1),
            QVA_SUCCESS);
  EXPECT_EQ(QVAengine_ConnectGraph(handle_, "freader mpegdec;", file.c_str(), 1), QVA_ERR_SYNTAX);
  EXPECT_EQ(engine_->graph, nullptr);
  EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
  EXPECT_EQ(LiveDoubles(), 0);
}

}  // namespace
}  // namespace playback_test
