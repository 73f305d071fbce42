// The solution table: every built-in graph text against one composed here from its row, the
// literal texts character for character, lookups and additions, and that every text reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/playback/graph_language.h"
#include "engine/playback/solutions.h"

namespace {

// The built-in solutions are checked against a second, independent statement of the table: a row
// gives the name, description, options and components, and the graph text is either built from
// them by Composed or taken from kLiterals. The first test walks both tables by index, so row
// order matters as much as content. The second test works on the table as it changes: it looks
// names up, adds entries until the table is full and watches the end entry move. Both run on the
// Solutions fixture, since added entries go into a table that no engine handle owns.
struct Row {
  const char* name;
  const char* description;
  const char* options;  // "*": the text is one of the literal ones below
  // Empty when the stream goes straight from freader into the decoder, as for "mpv" or "mp3". A
  // row that has both video and audio needs a demultiplexer, because without one Composed would
  // link both decoders to freader.0.
  const char* demux;
  // Empty leaves out the decoder and its link to vidrend, which makes the row audio-only.
  const char* video;
  // Empty leaves out the decoder and its link to audrend, which makes the row video-only.
  const char* audio;
};

// Row i must describe the solution at index i, so a new built-in solution needs its row at the
// same place. Options are separated by "; " with no separator after the last, and they appear in
// the expected text in the order written here. A starred row leaves its component columns empty
// and needs an entry of the same name in kLiterals.
const Row kRows[] = {
    {"mpegts", "MPEG-2 Transport Stream", "canreverse=1; loopopt=nostop", "mpegdemux", "mpegdec", ""},
    {"mpv", "MPEG-2 Video Elementary Stream", "canreverse=1; loopopt=nostop", "", "mpegdec", ""},
    {"mpegpsv", "MPEG-2 Program (Video-only)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000", "mpegdemux", "mpegdec", ""},
    {"mpegps_mpa3", "MPEG-2 Program (w/ MP3 Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000", "mpegdemux", "mpegdec", "mp3dec"},
    {"mpegps_mpa", "MPEG-2 Program (w/ MPEG Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000", "mpegdemux", "mpegdec", "mpadec"},
    {"mpegpsa_mpa", "MPEG-2 Program (MPEG Audio-only)", "loopopt=nostop", "mpegdemux", "", "mpadec"},
    {"mpegps_ac3", "MPEG-2 Program (w/ AC3 Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000", "mpegdemux", "mpegdec", "ac3dec"},
    {"mpegps_pcm", "MPEG-2 Program (w/ PCM Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000", "mpegdemux", "mpegdec", "pcmdec"},
    {"mpegts_mpa", "MPEG-2 Transport ( w/ MPEG Audio)", "canreverse=1; loopopt=nostop", "mpegdemux", "mpegdec", "mpadec"},
    {"mpegts_ac3", "MPEG-2 Transport (w/ AC3 Audio)", "canreverse=1; loopopt=nostop", "mpegdemux", "mpegdec", "ac3dec"},
    {"mpegpsa_ac3", "MPEG-2 Program (AC3 Audio-only)", "loopopt=nostop", "mpegdemux", "", "ac3dec"},
    {"h264", "H264 (H264 Video only)", "canreverse=0", "", "h264dec", ""},
    {"h264_aac", "Quicktime MOV (H264 Video w/ AAC audio)", "*", "", "", ""},
    {"h264_pcm", "Quicktime MOV (H264 Video w/ PCM audio)", "*", "", "", ""},
    {"mts", "MPEG-2 Transport (AVCHD Video-only)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000", "mpegdemux", "h264dec", ""},
    {"mts_mpa", "MPEG-2 Transport (AVCHD Video w/ MPA)", "canreverse=1; loopopt=nostop", "mpegdemux", "h264dec", "mpadec"},
    {"avc", "AVC (Muxed H264 Video only)", "canreverse=0", "mp4demux", "h264dec", ""},
    {"avc_aac", "AVC (H264 Video w/ AAC audio)", "*", "", "", ""},
    {"mpv4", "MPEG-4 Video Elementary (CMP)", "", "", "mpeg4dec", ""},
    {"mp4", "MP4 Muxed (MPEG-4 Video-only)", "canreverse=1", "mp4demux", "mpeg4dec", ""},
    {"mp4_aac", "MP4 Muxed (MPEG4 Video w/ AAC audio)", "canreverse=1", "mp4demux", "mpeg4dec", "aacdec"},
    {"mp4_mpa", "MP4 Muxed (MPEG4 Video w/ MPA audio)", "canreverse=1", "mp4demux", "mpeg4dec", "mpadec"},
    {"mp4a_aac", "MP4 Muxed Stream (AAC Audio-only)", "", "mp4demux", "", "aacdec"},
    {"mp4a_mpa", "MP4 Muxed Stream (MPA Audio-only)", "", "mp4demux", "", "mpadec"},
    {"divx", "DIVX (in AVI)", "*", "", "", ""},
    {"divx_mpa", "DIVX (with MPEG Audio)", "*", "", "", ""},
    {"divxa_mpa", "DIVX (MPEG Audio Only)", "canreverse=1", "divxdemux", "", "mpadec"},
    {"divxa_ac3", "DIVX (AC-3 Audio Only)", "canreverse=1", "divxdemux", "", "ac3dec"},
    {"divx_mp3", "DIVX (with MPEG Audio)", "*", "", "", ""},
    {"divx_aac", "DIVX (with AAC Audio)", "*", "", "", ""},
    {"divx_ac3", "DIVX (with AC3 Audio)", "*", "", "", ""},
    {"divx_pcm", "DIVX (with pcm Audio)", "*", "", "", ""},
    {"avimpv4", "MPV4 (in AVI)", "canreverse=1; canseek=0", "divxdemux", "mpeg4dec", ""},
    {"avimpv4_mpa", "MPV4 (with MPEG Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "mpadec"},
    {"avimpv4_mp3", "MPV4 (with MPEG Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "mp3dec"},
    {"avimpv4_aac", "MPV4 (with AAC Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "aacdec"},
    {"avimpv4_ac3", "MPV4 (with AC3 Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "ac3dec"},
    {"avimpv4_mulaw", "MPV4 (with MULAW/ALAW Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "pcmdec"},
    {"avimpv4_pcm", "MPV4 (with PCM Audio)", "*", "", "", ""},
    {"aviwmv", "WMV (in AVI)", "canseek=0", "divxdemux", "wmvdec", ""},
    {"aviwmv_mpa", "WMV (with MPEG Audio)", "", "divxdemux", "wmvdec", "mpadec"},
    {"aviwmv_mp3", "WMV (with MPEG Audio)", "", "divxdemux", "wmvdec", "mp3dec"},
    {"aviwmv_aac", "WMV (with AAC Audio)", "", "divxdemux", "wmvdec", "aacdec"},
    {"aviwmv_ac3", "WMV (with AC3 Audio)", "", "divxdemux", "wmvdec", "ac3dec"},
    {"aviwmv_pcm", "WMV (with pcm Audio)", "", "divxdemux", "wmvdec", "pcmdec"},
    {"avimpv", "MPEG (in AVI)", "canseek=0", "avidemux", "mpegdec", ""},
    {"avimpv_mpa", "MPEG (with MPEG Audio)", "", "avidemux", "mpegdec", "mpadec"},
    {"avimpv_mp3", "MPEG (with MPEG Audio)", "", "libqvaavidemux2", "mpegdec", "mp3dec"},
    {"avimpv_aac", "MPEG (with AAC Audio)", "", "avidemux", "mpegdec", "aacdec"},
    {"avimpv_ac3", "MPEG (with AC3 Audio)", "", "avidemux", "mpegdec", "ac3dec"},
    {"avimpv_pcm", "MPEG (with pcm Audio)", "", "avidemux", "mpegdec", "pcmdec"},
    {"avi_mpa", "MPV4 (with MPEG Audio)", "", "divxdemux", "", "mpadec"},
    {"avi_mp3", "MPV4 (with MPEG Audio)", "", "divxdemux", "", "mp3dec"},
    {"avi_aac", "MPV4 (with AAC Audio)", "", "divxdemux", "", "aacdec"},
    {"avi_ac3", "MPV4 (with AC3 Audio)", "", "divxdemux", "", "ac3dec"},
    {"avi_pcm", "MPV4 (with pcm Audio)", "", "divxdemux", "", "pcmdec"},
    {"avi_ogg", "AVI (OGG Audio only)", "", "divxdemux", "", "oggdec"},
    {"wmt", "Windows Media ASF Stream", "canreverse=1; trickindexrate=0x40000", "asfdemux", "wmvdec", "wmadec"},
    {"wmtv", "Windows Media ASF (Video-only)", "canreverse=1; trickindexrate=0x40000", "asfdemux", "wmvdec", ""},
    {"wmta", "Windows Media ASF (Audio-only)", "", "asfdemux", "", "wmadec"},
    {"wmt_ac3", "Windows Media ASF Stream", "canreverse=1; trickindexrate=0x40000", "asfdemux", "wmvdec", "ac3dec"},
    {"wma", "WMA Windows Media Audio", "", "", "", "wmadec"},
    {"vc1", "Windows Media VC-1", "canreverse=1; trickindexrate=0x40000", "", "wmvdec", ""},
    {"mpa", "MPEG1 or MPEG2 Audio (layers 1 and 2)", "loopopt=nostop|loopsource", "", "", "mpadec"},
    {"mp3", "MP3 Audio", "loopopt=nostop|loopsource", "", "", "mp3dec"},
    {"ogg", "OggVorbis", "loopopt=nostop", "", "", "oggdec"},
    {"ac3", "Dolby Digital AC3 Audio", "loopopt=nostop|loopsource", "", "", "ac3dec"},
    {"aac", "AAC Audio MPEG2 or MPEG4", "loopopt=nostop|loopsource", "", "", "aacdec"},
    {"pcm", "PCM Audio", "loopopt=nostop", "", "", "pcmdec"},
    {"pcm_direct", "PCM Audio (without pcm decoder)", "*", "", "", ""},
};

// The expected text of one starred row, joined to it by name and not by position.
struct Literal {
  const char* name;
  const char* text;
};
// These texts have a shape Composed cannot produce: links written "-->", a third demultiplexer
// output into vidrend.1, loopopt placed before canreverse, or audio that reaches audrend without a
// decoder.
const Literal kLiterals[] = {
    {"h264_aac", "canreverse=0; freader.SetStream(); freader.0->mp4demux.0; mp4demux.0->h264dec.0; h264dec.0->vidrend.0; mp4demux.1-->aacdec.0; aacdec.0-->audrend.0;"},
    {"h264_pcm", "canreverse=0; freader.SetStream(); freader.0->mp4demux.0; mp4demux.0->h264dec.0; h264dec.0->vidrend.0; mp4demux.1-->pcmdec.0; pcmdec.0-->audrend.0;"},
    {"avc_aac", "canreverse=0; freader.SetStream(); freader.0->mp4demux.0; mp4demux.0->h264dec.0; h264dec.0->vidrend.0; mp4demux.1-->aacdec.0; aacdec.0-->audrend.0;"},
    {"divx", "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; divxdec.0->vidrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_mpa", "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; divxdec.0->vidrend.0; divxdemux.1->mpadec.0; mpadec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_mp3", "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; divxdec.0->vidrend.0; divxdemux.1->mp3dec.0; mp3dec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_aac", "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; divxdec.0->vidrend.0; divxdemux.1->aacdec.0; aacdec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_ac3", "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; divxdec.0->vidrend.0; divxdemux.1->ac3dec.0; ac3dec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_pcm", "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; divxdec.0->vidrend.0; divxdemux.1->pcmdec.0; pcmdec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"avimpv4_pcm", "canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->mpeg4dec.0; mpeg4dec.0->vidrend.0; divxdemux.1->audrend.0;"},
    {"pcm_direct", "loopopt=nostop; freader.SetStream(); freader.0->audrend.0;"},
};

// Builds the statements in the order options, SetStream, source link, video chain, audio chain,
// then joins them. For "mpegpsa_mpa" the result is "loopopt=nostop; freader.SetStream();
// freader.0->mpegdemux.0; mpegdemux.1->mpadec.0; mpadec.0->audrend.0;".
std::string Composed(const Row& row) {
  std::vector<std::string> statements;
  std::string options = row.options;
  while (!options.empty()) {
    // Only a semicolon separates options, so "loopopt=nostop|loopsource" stays one statement. With
    // no semicolon left, cut is npos and substr takes the whole rest.
    const size_t cut = options.find(';');
    statements.push_back(options.substr(0, cut));
    // Two characters are skipped, the semicolon and the space after it: in "canreverse=1;
    // loopopt=nostop" cut is 12 and the rest starts at 14. The empty string after the last option
    // ends the loop.
    options = cut == std::string::npos ? "" : options.substr(cut + 2);
  }
  // Present in every composed text, even when the row has no options, and always ahead of the
  // links.
  statements.push_back("freader.SetStream()");
  const std::string demux = row.demux, video = row.video, audio = row.audio;
  if (!demux.empty()) statements.push_back("freader.0->" + demux + ".0");
  if (!video.empty()) {
    // Video leaves the demultiplexer on output 0; without a demultiplexer the decoder reads
    // freader.0 itself.
    statements.push_back((demux.empty() ? "freader" : demux) + ".0->" + video + ".0");
    statements.push_back(video + ".0->vidrend.0");
  }
  if (!audio.empty()) {
    // Audio is on output 1 of the demultiplexer even in an audio-only row, where output 0 stays
    // unlinked.
    statements.push_back(demux.empty() ? "freader.0->" + audio + ".0" : demux + ".1->" + audio + ".0");
    statements.push_back(audio + ".0->audrend.0");
  }
  std::string text;
  // The space goes before each statement but the first and the semicolon after every one, so the
  // text ends in ";" with no trailing space.
  for (const std::string& s : statements) text += (text.empty() ? "" : " ") + s + ";";
  return text;
}

// Resetting on both sides keeps the tests independent of order: entries added by FindGetAndAdd
// would otherwise displace the end entry that the built-in test looks for.
class Solutions : public ::testing::Test {
 protected:
  void SetUp() override { ResetSolutions(); }
  void TearDown() override { ResetSolutions(); }
};

TEST_F(Solutions, BuiltInTextsAreTheirRowsComposed) {
  // Fatal on purpose, since the loop indexes kRows up to kBuiltInSolutions and would run past a
  // shorter array.
  ASSERT_EQ(std::size(kRows), kBuiltInSolutions);
  size_t literals = 0;
  for (uint32_t i = 0; i < kBuiltInSolutions; ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(row.name);
    const SolutionEntry* entry = QVAengine_GetSolution(nullptr, i);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, row.name);
    EXPECT_STREQ(entry->description, row.description);
    // Stays empty when a starred row finds no literal of its name, so the comparison below fails
    // for an entry that has a graph text.
    std::string expected;
    if (std::string(row.options) == "*") {
      for (const Literal& literal : kLiterals) {
        if (std::string(literal.name) == row.name) expected = literal.text;
      }
      // Counts starred rows, not matches; the total is compared with the size of kLiterals after
      // the loop.
      ++literals;
    } else {
      expected = Composed(row);
    }
    // With a std::string on one side the characters are compared, not the addresses.
    EXPECT_EQ(entry->graphText, expected);
    // Every built-in text reads without a syntax error.
    const ParsedGraph parsed = ParseGraphText(entry->graphText);
    EXPECT_EQ(parsed.status, QVA_SUCCESS);
    EXPECT_TRUE(parsed.messages.empty());
  }
  // Catches a literal left behind without a starred row; both counts are 11 here.
  EXPECT_EQ(literals, std::size(kLiterals));
  // One text written out in full, as a check on the table that does not depend on Composed.
  EXPECT_STREQ(FindSolution("mpegps_mpa")->graphText,
               "canreverse=1; loopopt=nostop; trickindexrate=0x60000; freader.SetStream(); freader.0->mpegdemux.0; "
               "mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0; mpegdemux.1->mpadec.0; mpadec.0->audrend.0;");
  // QVAengine_GetSolution answers null for the end entry, so it is reached by stepping one past
  // the last built-in entry. This relies on the entries lying next to each other in one array.
  const SolutionEntry* end = &QVAengine_GetSolution(nullptr, kBuiltInSolutions - 1)[1];
  EXPECT_STREQ(end->name, "end");
  EXPECT_STREQ(end->description, "end of list");
  EXPECT_STREQ(end->graphText, "");
}

TEST_F(Solutions, FindGetAndAdd) {
  // Lookup ignores case, and both functions return the same entry, not equal copies.
  EXPECT_EQ(QVAengine_FindSolution(nullptr, "MPEGPS_MPA"), FindSolution("mpegps_mpa"));
  EXPECT_EQ(FindSolution("end"), nullptr);  // the end entry is not a used one
  EXPECT_EQ(FindSolution("nosuch"), nullptr);
  EXPECT_EQ(QVAengine_GetSolution(nullptr, kBuiltInSolutions), nullptr);  // the "end" entry
  // A name already in the table is refused, in whatever case it is written, and so is an empty
  // name.
  EXPECT_EQ(AddSolution("mp3"), nullptr);
  EXPECT_EQ(AddSolution("MP3"), nullptr);
  EXPECT_EQ(AddSolution(""), nullptr);
  // An added entry is not used until it has a graph text.
  SolutionEntry* added = AddSolution("mine");
  ASSERT_NE(added, nullptr);
  EXPECT_STREQ(added->description, "No Description");
  EXPECT_EQ(FindSolution("mine"), nullptr);
  // The returned pointer is the live table entry, so writing its text here is what makes the entry
  // findable.
  snprintf(added->graphText, sizeof added->graphText, "a.0;");
  EXPECT_EQ(FindSolution("mine"), added);
  // The added entry took over the index that answered null above, and the end entry moved one
  // place on.
  EXPECT_EQ(QVAengine_GetSolution(nullptr, kBuiltInSolutions), added);
  EXPECT_STREQ(added[1].name, "end");
  // Fill the table: the last free entry has no follower to become the end.
  uint32_t free = kSolutionTableSize - kBuiltInSolutions - 1;
  for (uint32_t i = 0; i < free; ++i) {
    SolutionEntry* entry = AddSolution(("extra" + std::to_string(i)).c_str());
    ASSERT_NE(entry, nullptr) << i;
    // Without a text the entry would not count as used, and the lookup of the last one below would
    // find nothing.
    snprintf(entry->graphText, sizeof entry->graphText, "a.0;");
  }
  EXPECT_EQ(AddSolution("onemore"), nullptr);
  // The last index of the table now holds a real entry, with no end entry behind it; the next
  // index is out of range and answers null.
  EXPECT_EQ(QVAengine_GetSolution(nullptr, kSolutionTableSize - 1), FindSolution(("extra" + std::to_string(free - 1)).c_str()));
  EXPECT_EQ(QVAengine_GetSolution(nullptr, kSolutionTableSize), nullptr);
}

}  // namespace
