// The solution table: the built-in graph texts composed from their rows, and the lookups.
#include "engine/playback/solutions.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "engine/playback/playback_engine.h"
#include "engine/text/engine_strings.h"

namespace {

// A built-in row: its options and components, or its whole graph text.
struct SolutionRow {
  // Copied into SolutionEntry::name, so at most 15 characters survive; the longest here,
  // "avimpv4_mulaw", has 13.
  const char* name;
  const char* description;
  // Separated by exactly "; " and without a closing ';', because ComposeGraphText splits on those
  // two characters and adds the ';' itself.
  const char* options;  // "a=1; b=2", or null
  // Null when the reader feeds the decoder directly, as for "mpv" or "mp3". A null decoder leaves
  // out that decoder together with its renderer link.
  const char* demux;
  const char* videoDecoder;
  const char* audioDecoder;
  // The default lets composed rows leave this out. When it is set, the options, demux and decoder
  // fields are ignored, so a literal row has to carry its options inside the text.
  const char* literal = nullptr;  // the whole graph text when the row is not composed
};

// The order is the index order seen through QVAengine_GetSolution. The array size is fixed by
// kBuiltInSolutions, so a new row needs that constant raised too, and a constant larger than the
// number of rows would leave rows with null names. Rows are literal where their links do not fit
// the composed pattern: a "-->" link, a third demux output (divxdemux.2), or audio reaching
// audrend without a decoder, as in "avimpv4_pcm" and "pcm_direct".
const SolutionRow kRows[kBuiltInSolutions] = {
    {"mpegts", "MPEG-2 Transport Stream", "canreverse=1; loopopt=nostop", "mpegdemux", "mpegdec", nullptr},
    {"mpv", "MPEG-2 Video Elementary Stream", "canreverse=1; loopopt=nostop", nullptr, "mpegdec", nullptr},
    {"mpegpsv", "MPEG-2 Program (Video-only)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000", "mpegdemux",
     "mpegdec", nullptr},
    {"mpegps_mpa3", "MPEG-2 Program (w/ MP3 Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000",
     "mpegdemux", "mpegdec", "mp3dec"},
    {"mpegps_mpa", "MPEG-2 Program (w/ MPEG Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000",
     "mpegdemux", "mpegdec", "mpadec"},
    {"mpegpsa_mpa", "MPEG-2 Program (MPEG Audio-only)", "loopopt=nostop", "mpegdemux", nullptr, "mpadec"},
    {"mpegps_ac3", "MPEG-2 Program (w/ AC3 Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000",
     "mpegdemux", "mpegdec", "ac3dec"},
    {"mpegps_pcm", "MPEG-2 Program (w/ PCM Audio)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000",
     "mpegdemux", "mpegdec", "pcmdec"},
    {"mpegts_mpa", "MPEG-2 Transport ( w/ MPEG Audio)", "canreverse=1; loopopt=nostop", "mpegdemux", "mpegdec",
     "mpadec"},
    {"mpegts_ac3", "MPEG-2 Transport (w/ AC3 Audio)", "canreverse=1; loopopt=nostop", "mpegdemux", "mpegdec",
     "ac3dec"},
    {"mpegpsa_ac3", "MPEG-2 Program (AC3 Audio-only)", "loopopt=nostop", "mpegdemux", nullptr, "ac3dec"},
    {"h264", "H264 (H264 Video only)", "canreverse=0", nullptr, "h264dec", nullptr},
    {"h264_aac", "Quicktime MOV (H264 Video w/ AAC audio)", nullptr, nullptr, nullptr, nullptr,
     "canreverse=0; freader.SetStream(); freader.0->mp4demux.0; mp4demux.0->h264dec.0; h264dec.0->vidrend.0; "
     "mp4demux.1-->aacdec.0; aacdec.0-->audrend.0;"},
    {"h264_pcm", "Quicktime MOV (H264 Video w/ PCM audio)", nullptr, nullptr, nullptr, nullptr,
     "canreverse=0; freader.SetStream(); freader.0->mp4demux.0; mp4demux.0->h264dec.0; h264dec.0->vidrend.0; "
     "mp4demux.1-->pcmdec.0; pcmdec.0-->audrend.0;"},
    {"mts", "MPEG-2 Transport (AVCHD Video-only)", "canreverse=1; loopopt=nostop; trickindexrate=0x60000",
     "mpegdemux", "h264dec", nullptr},
    {"mts_mpa", "MPEG-2 Transport (AVCHD Video w/ MPA)", "canreverse=1; loopopt=nostop", "mpegdemux", "h264dec",
     "mpadec"},
    {"avc", "AVC (Muxed H264 Video only)", "canreverse=0", "mp4demux", "h264dec", nullptr},
    {"avc_aac", "AVC (H264 Video w/ AAC audio)", nullptr, nullptr, nullptr, nullptr,
     "canreverse=0; freader.SetStream(); freader.0->mp4demux.0; mp4demux.0->h264dec.0; h264dec.0->vidrend.0; "
     "mp4demux.1-->aacdec.0; aacdec.0-->audrend.0;"},
    {"mpv4", "MPEG-4 Video Elementary (CMP)", nullptr, nullptr, "mpeg4dec", nullptr},
    {"mp4", "MP4 Muxed (MPEG-4 Video-only)", "canreverse=1", "mp4demux", "mpeg4dec", nullptr},
    {"mp4_aac", "MP4 Muxed (MPEG4 Video w/ AAC audio)", "canreverse=1", "mp4demux", "mpeg4dec", "aacdec"},
    {"mp4_mpa", "MP4 Muxed (MPEG4 Video w/ MPA audio)", "canreverse=1", "mp4demux", "mpeg4dec", "mpadec"},
    {"mp4a_aac", "MP4 Muxed Stream (AAC Audio-only)", nullptr, "mp4demux", nullptr, "aacdec"},
    {"mp4a_mpa", "MP4 Muxed Stream (MPA Audio-only)", nullptr, "mp4demux", nullptr, "mpadec"},
    {"divx", "DIVX (in AVI)", nullptr, nullptr, nullptr, nullptr,
     "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; "
     "divxdec.0->vidrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_mpa", "DIVX (with MPEG Audio)", nullptr, nullptr, nullptr, nullptr,
     "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; "
     "divxdec.0->vidrend.0; divxdemux.1->mpadec.0; mpadec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divxa_mpa", "DIVX (MPEG Audio Only)", "canreverse=1", "divxdemux", nullptr, "mpadec"},
    {"divxa_ac3", "DIVX (AC-3 Audio Only)", "canreverse=1", "divxdemux", nullptr, "ac3dec"},
    {"divx_mp3", "DIVX (with MPEG Audio)", nullptr, nullptr, nullptr, nullptr,
     "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; "
     "divxdec.0->vidrend.0; divxdemux.1->mp3dec.0; mp3dec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_aac", "DIVX (with AAC Audio)", nullptr, nullptr, nullptr, nullptr,
     "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; "
     "divxdec.0->vidrend.0; divxdemux.1->aacdec.0; aacdec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_ac3", "DIVX (with AC3 Audio)", nullptr, nullptr, nullptr, nullptr,
     "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; "
     "divxdec.0->vidrend.0; divxdemux.1->ac3dec.0; ac3dec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"divx_pcm", "DIVX (with pcm Audio)", nullptr, nullptr, nullptr, nullptr,
     "loopopt=nostop; canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->divxdec.0; "
     "divxdec.0->vidrend.0; divxdemux.1->pcmdec.0; pcmdec.0->audrend.0; divxdemux.2-->vidrend.1;"},
    {"avimpv4", "MPV4 (in AVI)", "canreverse=1; canseek=0", "divxdemux", "mpeg4dec", nullptr},
    {"avimpv4_mpa", "MPV4 (with MPEG Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "mpadec"},
    {"avimpv4_mp3", "MPV4 (with MPEG Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "mp3dec"},
    {"avimpv4_aac", "MPV4 (with AAC Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "aacdec"},
    {"avimpv4_ac3", "MPV4 (with AC3 Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "ac3dec"},
    {"avimpv4_mulaw", "MPV4 (with MULAW/ALAW Audio)", "canreverse=1", "divxdemux", "mpeg4dec", "pcmdec"},
    {"avimpv4_pcm", "MPV4 (with PCM Audio)", nullptr, nullptr, nullptr, nullptr,
     "canreverse=1; freader.SetStream(); freader.0->divxdemux.0; divxdemux.0->mpeg4dec.0; mpeg4dec.0->vidrend.0; "
     "divxdemux.1->audrend.0;"},
    {"aviwmv", "WMV (in AVI)", "canseek=0", "divxdemux", "wmvdec", nullptr},
    {"aviwmv_mpa", "WMV (with MPEG Audio)", nullptr, "divxdemux", "wmvdec", "mpadec"},
    {"aviwmv_mp3", "WMV (with MPEG Audio)", nullptr, "divxdemux", "wmvdec", "mp3dec"},
    {"aviwmv_aac", "WMV (with AAC Audio)", nullptr, "divxdemux", "wmvdec", "aacdec"},
    {"aviwmv_ac3", "WMV (with AC3 Audio)", nullptr, "divxdemux", "wmvdec", "ac3dec"},
    {"aviwmv_pcm", "WMV (with pcm Audio)", nullptr, "divxdemux", "wmvdec", "pcmdec"},
    {"avimpv", "MPEG (in AVI)", "canseek=0", "avidemux", "mpegdec", nullptr},
    {"avimpv_mpa", "MPEG (with MPEG Audio)", nullptr, "avidemux", "mpegdec", "mpadec"},
    {"avimpv_mp3", "MPEG (with MPEG Audio)", nullptr, "libqvaavidemux2", "mpegdec", "mp3dec"},
    {"avimpv_aac", "MPEG (with AAC Audio)", nullptr, "avidemux", "mpegdec", "aacdec"},
    {"avimpv_ac3", "MPEG (with AC3 Audio)", nullptr, "avidemux", "mpegdec", "ac3dec"},
    {"avimpv_pcm", "MPEG (with pcm Audio)", nullptr, "avidemux", "mpegdec", "pcmdec"},
    {"avi_mpa", "MPV4 (with MPEG Audio)", nullptr, "divxdemux", nullptr, "mpadec"},
    {"avi_mp3", "MPV4 (with MPEG Audio)", nullptr, "divxdemux", nullptr, "mp3dec"},
    {"avi_aac", "MPV4 (with AAC Audio)", nullptr, "divxdemux", nullptr, "aacdec"},
    {"avi_ac3", "MPV4 (with AC3 Audio)", nullptr, "divxdemux", nullptr, "ac3dec"},
    {"avi_pcm", "MPV4 (with pcm Audio)", nullptr, "divxdemux", nullptr, "pcmdec"},
    {"avi_ogg", "AVI (OGG Audio only)", nullptr, "divxdemux", nullptr, "oggdec"},
    {"wmt", "Windows Media ASF Stream", "canreverse=1; trickindexrate=0x40000", "asfdemux", "wmvdec", "wmadec"},
    {"wmtv", "Windows Media ASF (Video-only)", "canreverse=1; trickindexrate=0x40000", "asfdemux", "wmvdec",
     nullptr},
    {"wmta", "Windows Media ASF (Audio-only)", nullptr, "asfdemux", nullptr, "wmadec"},
    {"wmt_ac3", "Windows Media ASF Stream", "canreverse=1; trickindexrate=0x40000", "asfdemux", "wmvdec", "ac3dec"},
    {"wma", "WMA Windows Media Audio", nullptr, nullptr, nullptr, "wmadec"},
    {"vc1", "Windows Media VC-1", "canreverse=1; trickindexrate=0x40000", nullptr, "wmvdec", nullptr},
    {"mpa", "MPEG1 or MPEG2 Audio (layers 1 and 2)", "loopopt=nostop|loopsource", nullptr, nullptr, "mpadec"},
    {"mp3", "MP3 Audio", "loopopt=nostop|loopsource", nullptr, nullptr, "mp3dec"},
    {"ogg", "OggVorbis", "loopopt=nostop", nullptr, nullptr, "oggdec"},
    {"ac3", "Dolby Digital AC3 Audio", "loopopt=nostop|loopsource", nullptr, nullptr, "ac3dec"},
    {"aac", "AAC Audio MPEG2 or MPEG4", "loopopt=nostop|loopsource", nullptr, nullptr, "aacdec"},
    {"pcm", "PCM Audio", "loopopt=nostop", nullptr, nullptr, "pcmdec"},
    {"pcm_direct", "PCM Audio (without pcm decoder)", nullptr, nullptr, nullptr, nullptr,
     "loopopt=nostop; freader.SetStream(); freader.0->audrend.0;"},
};

// The statements of a row, each followed by ';' and separated by one blank.
std::string ComposeGraphText(const SolutionRow& row) {
  // A literal is returned untouched, so it must already have its ';' after each statement.
  if (row.literal != nullptr) return row.literal;
  std::string text;
  // The blank goes in front of every statement but the first, so the text neither starts nor ends
  // with one.
  auto add = [&text](const std::string& statement) {
    if (!text.empty()) text += ' ';
    text += statement + ";";
  };
  if (row.options != nullptr) {
    const std::string options = row.options;
    size_t from = 0;
    // Peels off each option that has a separator after it; the step of 2 skips the ';' and the
    // blank. For "canreverse=1; loopopt=nostop" the loop adds "canreverse=1" and leaves from at
    // the start of "loopopt=nostop".
    for (size_t end; (end = options.find("; ", from)) != std::string::npos; from = end + 2) {
      add(options.substr(from, end - from));
    }
    // The last option has no separator behind it; a row with a single option, such as
    // "canreverse=0", skips the loop and is added whole here.
    add(options.substr(from));
  }
  // Added for every composed row, so even a row with no options yields a non-empty text. That
  // matters because an empty graph text marks the end of the table.
  add("freader.SetStream()");
  // The component whose outputs the decoders read: the demux if there is one, otherwise the reader
  // itself. For "mpegps_mpa" the links become freader.0->mpegdemux.0, mpegdemux.0->mpegdec.0,
  // mpegdec.0->vidrend.0, mpegdemux.1->mpadec.0 and mpadec.0->audrend.0.
  const std::string feed = row.demux != nullptr ? row.demux : "freader";
  if (row.demux != nullptr) add(std::string("freader.0->") + row.demux + ".0");
  if (row.videoDecoder != nullptr) {
    add(feed + ".0->" + row.videoDecoder + ".0");
    add(std::string(row.videoDecoder) + ".0->vidrend.0");
  }
  if (row.audioDecoder != nullptr) {
    // Audio is taken from output 1 of a demux even when the row has no video: "mpegpsa_mpa" gives
    // mpegdemux.1->mpadec.0. The reader has its stream on output 0, so "mp3" gives
    // freader.0->mp3dec.0.
    add(feed + (row.demux != nullptr ? ".1->" : ".0->") + row.audioDecoder + ".0");
    add(std::string(row.audioDecoder) + ".0->audrend.0");
  }
  return text;
}

// Clears the whole entry first. The empty graph text that results is what ends the table; the name
// "end" is only a label that no lookup tests.
void SetEnd(SolutionEntry& entry, const char* description) {
  entry = SolutionEntry{};
  StrCopyN(entry.name, "end", sizeof entry.name - 1);
  StrCopyN(entry.description, description, sizeof entry.description - 1);
}

// Used entries lie in one unbroken run from index 0, and the first entry with an empty graph text
// ends it. Lookups, listing and additions all rely on this, so emptying the text of an entry in
// the middle would hide all those behind it.
struct SolutionTable {
  // Guards entries, but only while a function here runs: FindSolution, AddSolution and
  // QVAengine_GetSolution return pointers into the table that their callers use after the lock is
  // released.
  std::recursive_mutex lock;
  SolutionEntry entries[kSolutionTableSize];

  // Needs no lock, because the table is built inside the initialisation of the static in Table(),
  // which C++ lets only one thread perform.
  SolutionTable() { Reset(); }

  // Takes no lock itself; a caller other than the constructor must hold it, as ResetSolutions
  // does.
  void Reset() {
    // Clears all 78 slots, not just the 70 rewritten below, so that entries added later disappear
    // as well.
    for (SolutionEntry& entry : entries) entry = SolutionEntry{};
    for (uint32_t i = 0; i < kBuiltInSolutions; ++i) {
      const std::string text = ComposeGraphText(kRows[i]);
      // The limit of one less than the field size keeps room for the terminating zero in the
      // cleared entry. The same holds for the 63 characters of a description and the 255 of a
      // graph text; a longer composed text would not fit whole.
      StrCopyN(entries[i].name, kRows[i].name, sizeof entries[i].name - 1);
      StrCopyN(entries[i].description, kRows[i].description, sizeof entries[i].description - 1);
      StrCopyN(entries[i].graphText, text.c_str(), sizeof entries[i].graphText - 1);
    }
    SetEnd(entries[kBuiltInSolutions], "end of list");
  }
};

// Built at the first call rather than at program start, so code that runs during static
// initialisation elsewhere can already use it.
SolutionTable& Table() {
  static SolutionTable table;
  return table;
}

// sizeof is taken of the member, without an object, and gives 16, the size of the stored name.
bool SameName(const char* a, const char* b) { return StrCompareNoCase(a, b, sizeof SolutionEntry::name) == 0; }

}  // namespace

// The pointer leads into the table itself, so writing through it changes the solution for the
// whole process. It stays usable for the life of the table, but ResetSolutions rewrites what it
// points to.
SolutionEntry* FindSolution(const char* name) {
  if (name == nullptr) return nullptr;
  SolutionTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  for (SolutionEntry& entry : table.entries) {
    // Tested before the name, so the "end" entry is never found by its name, nor is an added entry
    // whose graph text has not been filled in yet.
    if (entry.graphText[0] == '\0') break;
    if (SameName(entry.name, name)) return &entry;
  }
  return nullptr;
}

// The caller must fill in the graph text before adding another solution. Until then the entry
// still looks like the end of the table: lookups stop at it, and the next addition takes the same
// slot again.
SolutionEntry* AddSolution(const char* name) {
  if (name == nullptr || name[0] == '\0' || FindSolution(name) != nullptr) return nullptr;
  SolutionTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  for (uint32_t i = 0; i < kSolutionTableSize; ++i) {
    SolutionEntry& entry = table.entries[i];
    // The first slot with an empty text is normally the current "end" entry, so the addition
    // replaces it and the used run grows without a gap.
    if (entry.graphText[0] != '\0') continue;
    entry = SolutionEntry{};
    StrCopyN(entry.name, name, sizeof entry.name - 1);
    StrCopyN(entry.description, "No Description", sizeof entry.description - 1);
    // Moves the end one slot on. With 70 built-in entries the first addition takes index 70 and
    // the end goes to 71; the eighth takes index 77, the last, and there is no room for an end
    // entry. That is why the loops over the table are also bounded by its size.
    if (i + 1 < kSolutionTableSize) SetEnd(table.entries[i + 1], "");
    return &entry;
  }
  // Every slot has a graph text: the table is full.
  return nullptr;
}

void PrintSolutions() {
  SolutionTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  for (const SolutionEntry& entry : table.entries) {
    if (entry.graphText[0] == '\0') break;
    QVAengine_Print("%16s: %s\n", entry.name, entry.description);
  }
}

// Entries are rewritten in place, so a pointer obtained earlier now shows the built-in entry at
// that index, or an empty or "end" entry.
void ResetSolutions() {
  SolutionTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  table.Reset();
}

// The handle is ignored, because all engines share the one table.
SolutionEntry* QVAengine_FindSolution(QVAHandle, const char* name) { return FindSolution(name); }

SolutionEntry* QVAengine_GetSolution(QVAHandle, uint32_t index) {
  SolutionTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  // Walks up to the index instead of reading it directly, so an index beyond the end entry gives
  // null even if it lies inside the array. In the built-in table 69 is the last index that returns
  // an entry, and 70 meets the empty text of "end".
  for (uint32_t i = 0; i < kSolutionTableSize; ++i) {
    if (table.entries[i].graphText[0] == '\0') return nullptr;
    if (i == index) return &table.entries[i];
  }
  // Reached only when all 78 slots are in use and the index is 78 or more.
  return nullptr;
}
