#pragma once
// A replay of a program stream (MPEG-1 system stream or MPEG-2 program stream) through the
// program decoder's stream buffers, read from the file's own bytes alone: each pack's SCR and mux
// rate give every byte its arrival time, each PES packet's data bytes enter its stream's buffer
// as they arrive, and each access unit (a picture with the headers before it, an audio frame, a
// DVD LPCM frame) leaves at its decoding time. Nothing here shares code with the multiplexer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orx::mux::test {

struct PstdStreamReplay {
  uint8_t streamId = 0;
  uint8_t substreamId = 0;  // private stream 1: the first payload byte (0x80 AC-3, 0xA0 LPCM)
  size_t pesPackets = 0;
  size_t units = 0;
  size_t unstampedUnits = 0;  // timed one unit after the unit before
  size_t bytes = 0;           // bytes that entered the buffer
  // The bound a buffer is held to: the P-STD size the stream's PES headers last stated, else its
  // system header entry's bound. The smallest and largest of the PES headers' sizes (0: none).
  uint32_t smallestPesBound = 0;
  uint32_t largestPesBound = 0;
  // Every system header's bound for the stream (its own entry or the all-audio/all-video one),
  // each distinct value once.
  std::vector<uint32_t> systemHeaderBounds;
  // The fullest the buffer got, when (27 MHz clock), and the bound in force then.
  size_t maxFill = 0;
  double maxFillAt = 0;
  uint32_t boundAtMaxFill = 0;
  // The fill past the bound in force: how often (evaluated just before each removal and at the
  // end of each PES packet's arrival) and by how many bytes at most.
  size_t overflows = 0;
  size_t worstOverflowBytes = 0;
  double firstOverflowAt = 0;
  // Units whose last byte arrived after their decoding time, and by how much at most (ms).
  size_t underflows = 0;
  double worstLateMs = 0;
};

struct PstdReplay {
  size_t packs = 0;
  // Packs whose first byte, by their own SCR, would arrive before the pack before had all come
  // in at its mux rate: the file cannot arrive as its clock says.
  size_t overlappingPacks = 0;
  std::map<uint8_t, PstdStreamReplay> streams;  // by stream id
  // Every system header entry's bound by the id it names (0xB8 all audio, 0xB9 all video
  // included), each distinct value once.
  std::map<uint8_t, std::vector<uint32_t>> systemHeaderBounds;
  // Private stream 2 (a DVD's navigation data) is not decoded by the model; the most data bytes of
  // its packets one pack carries is what its buffer must hold.
  size_t largestPrivateStream2Bytes = 0;
  // The system headers against the streams the file carries (PES stream ids, 0xBF for private
  // stream 2): the streams no system header lists (0xB8 lists every MPEG audio stream, 0xB9 every
  // video stream), and the ids a system header lists that name no stream of the file. A DVD
  // navigation pack's system header (one in a pack with private stream 2 packets) lists the DVD's
  // fixed entries: its ids count for the first check only, and are kept apart.
  std::vector<uint8_t> streamsWithoutEntry;
  std::vector<uint8_t> entriesWithoutStream;
  std::vector<uint8_t> navigationSystemHeaderIds;
  // What the replay could not read: each line names the stream, the place and why.
  std::vector<std::string> problems;
};

PstdReplay ReplayPstd(const std::vector<uint8_t>& file);

// One line per stream: id, units, fullest fill against its bound, overflows and underflows.
std::string DescribePstd(const PstdReplay& replay);

}  // namespace orx::mux::test
