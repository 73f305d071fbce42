#pragma once
// Drives CMultiplexer directly, as the component's pump would, into an in-memory bit stream,
// and reads back what it wrote with ffprobe, ffmpeg and dvdauthor.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mux/core/mux_interfaces.h"
#include "tests/mux/es_fixtures.h"
#include "tests/mux/pes_timing.h"

namespace orx::mux::test {

class MemoryBitStream final : public IMuxBitStream {
 public:
  uint8_t* GetBuffer(uint32_t size) override;
  uint8_t* Write(MuxWriteDesc* desc, uint32_t count) override;
  void Reset() override { buffer_.clear(); }

  // Output so far; a write of no bytes starts a new segment (the size limit's signal).
  std::vector<std::vector<uint8_t>> segments = {{}};
  std::vector<MuxWriteDesc> writes;

 private:
  std::vector<uint8_t> buffer_;
};

// Feeds both sample lists in the order the multiplexer asks for them, each stream ended by an
// end-of-stream sample. Answers false when the multiplexer stops taking samples. everyStreamStarted
// (when given) tells whether each list with samples had one taken to start its stream: the probe
// takes none of a stream it refuses, and drops its samples whole.
bool FeedMultiplexer(IMultiplexer& mux, const std::vector<EsSample>* video, const std::vector<EsSample>* audio,
                     bool* everyStreamStarted = nullptr);

// A video format of the given size at 25 frames per second.
MuxVideoFormat VideoFormatAt25(uint32_t width, uint32_t height);

struct CoreRun {
  uint32_t muxType = 6;
  uint32_t audioClass = kAudioClassMpeg;
  uint32_t codecHint = kHintDetect;
  uint64_t maxFileSize = 0;
  MuxVideoFormat videoFormat;
  MuxAudioFormat audioFormat;
  const std::vector<EsSample>* video = nullptr;
  const std::vector<EsSample>* audio = nullptr;
};
// Opens a CMultiplexer for the given type and formats, feeds it and closes it. Answers false
// when the open is refused, when the multiplexer stops taking samples, when it refuses a stream
// (the probe starts none of its samples) or when it reports a failure.
bool RunCore(const CoreRun& run, MemoryBitStream& out);

// The walk over a program stream of fixed pack size.
struct ProgramStreamWalk {
  size_t packs = 0;
  bool everyPackStartsWithBa = true;
  bool scrNeverDecreases = true;
  // Packs whose SCR lies before the previous pack's last byte could arrive at that pack's mux
  // rate: a player reading at the mux rate gets them later than the clock says.
  size_t packsDueEarly = 0;
  bool firstPackHasSystemHeader = false;
  std::vector<uint8_t> firstSystemHeaderEntries;  // stream id, P-STD bytes...
  uint32_t muxRate = 0;                            // bytes per second of the first pack
  uint32_t systemRateBound = 0;                    // bytes per second
  size_t endCodes = 0;
  std::vector<uint64_t> scr27MHz;
  // MPEG-2 packs only: every pack's mux rate within the system header's rate bound, and every
  // PES packet's P-STD buffer size within the bound the system header gives its stream (where it
  // gives one).
  bool muxRatesWithinBound = true;
  bool pstdSizesWithinBounds = true;
  // Each stream's time stamps (by stream id); a PES packet's first byte arrives at its pack's
  // SCR plus the bytes before it in the pack at the pack's mux rate.
  std::map<uint8_t, PesTiming> timing;
  // The MPEG-2 video's P-STD buffer replayed: its bytes enter at the packs' mux rate, and each
  // picture (with the headers before it) leaves at its decoding time, the stamp of the PES packet
  // its picture start code begins in, else one frame after the picture before. The fullest the
  // buffer gets, in bytes, against the system header's bound for the video.
  size_t maxVideoBufferBytes = 0;
  uint32_t videoBufferBound = 0;
  // DVD navigation packs (a PCI packet), and the video sequence headers (each opens a VOBU) with
  // no navigation pack since the sequence header before.
  size_t navigationPacks = 0;
  size_t sequencesWithoutNavigation = 0;
};
ProgramStreamWalk WalkProgramStream(const std::vector<uint8_t>& bytes, size_t packSize);

// ffmpeg -i file -map <map> -c copy -f <format> -: the stream's elementary bytes.
std::vector<uint8_t> CopyStream(const std::string& path, const std::string& map, const std::string& format);
// ffmpeg -v error -i file -f null -: what it prints (empty for a clean stream).
std::string DecodeErrors(const std::string& path);
// The PTS (ms) of the packets of one stream, in file order.
std::vector<double> ProbePacketPts(const std::string& path, const std::string& stream);
// The time one stream's packets cover (first PTS to the end of the last packet), in seconds.
double ProbeStreamSeconds(const std::string& path, const std::string& stream);
// dvdauthor -o dir -t file, then -T: every "ERR:" line, or why it could not run.
std::string DvdauthorErrors(const std::string& path, const std::string& videoFormat);

std::vector<uint8_t> Concatenate(const std::vector<EsSample>& samples);

}  // namespace orx::mux::test
