#pragma once
// CMultiplexer turns one video and one audio elementary stream, fed sample by sample, into one
// MPEG program or transport stream, or an MP4 or QuickTime file: it probes the first samples,
// chooses pack size, rate and buffer bounds for the container, then interleaves the two streams
// pack by pack (MPEG) or sample by sample (MP4).
#include <cstdint>
#include <vector>

#include "mux/core/mux_interfaces.h"
#include "mux/asf/asf_file_state.h"
#include "mux/avi/avi_file_state.h"
#include "mux/mp4/mp4_file_state.h"
#include "mux/mp4/mp4_boxes.h"
#include "mux/parse/es_info.h"
#include "mux/syntax/pack_layout.h"

namespace orx::mux {

// The silence that fills a hole in PCM audio's times (AVI and MP4 write it; coded audio has none
// to write): bytes in whole sample frames, going out in pieces of whole frames. A jump below
// 2 ms is no hole (the times come in whole milliseconds); one beyond an hour is no hole either
// (tooLong) and is left as it is.
struct PcmSilence {
  uint64_t bytes = 0;
  uint32_t piece = 0;
  bool tooLong = false;
};
PcmSilence PcmGapSilence(double gapSeconds, double framesPerSecond, uint32_t frameBytes);

// A picture a size limit's cut kept back from the file it ended: it begins the next file, where
// the probe and then the container writer take it as the sample it came in.
struct HeldPicture {
  std::vector<uint8_t> bytes;
  uint32_t flags = 0;
  double time = 0;
};

enum MuxState : uint32_t { kMuxClosed = 0, kMuxProbing = 1, kMuxRunning = 2, kMuxStopped = 3 };
enum StreamState : uint32_t {
  kStreamAbsent = 0,   // absent or ended
  kStreamWaiting = 1,  // waiting for its first sample
  kStreamRunning = 2,
  kStreamStopped = 3,  // stopped by the size limit
};

class CMultiplexer final : public IMultiplexer, private CPackLayout {
 public:
  CMultiplexer() = default;

  bool Open(const MuxConfig* config) override;
  bool Release() override;
  uint32_t NextStream() override;
  uint32_t Write(uint32_t stream, const MuxSampleDesc* sample) override;
  bool Close() override;
  uint32_t Failure() const override { return failure_; }

  // Read-only views for tests and the component.
  uint32_t State() const { return state_; }

 private:
  ~CMultiplexer() override = default;

  // The container writers of a running stream.
  uint32_t WriteToContainer(uint32_t stream, const MuxSampleDesc& sample);
  // Size-limit cuts (multiplexer_cut.cpp): whether the gathered picture `unit` may begin the next
  // file, and the held picture's place there.
  bool IsCutPoint(const uint8_t* unit, size_t length) const;
  // Whether a picture's first buffer, which carries a sequence header, may begin the next file.
  bool IsCutPointBuffer(const uint8_t* data, size_t length) const;
  // Whether a program or transport stream past its size limit keeps this H.264 buffer back, as a
  // picture's lead, until a buffer with the picture's slices tells whether it may begin the next file.
  bool AwaitsSlicesForCut(const MuxSampleDesc& sample) const;
  // Answers true with *taken set when the held picture answered for the offered sample.
  bool PlaceHeldPicture(uint32_t stream, const MuxSampleDesc& sample, uint32_t* taken);

  // Probe (multiplexer_probe.cpp).
  uint32_t Probe(uint32_t stream, const MuxSampleDesc& sample);
  // An H.264 picture's timed leading buffer without a picture (its access-unit delimiter alone),
  // or without slices where a size-limit cut waits for them, is kept, and the picture's next
  // buffer goes behind it (multiplexer_probe.cpp).
  bool HoldVideoLead(uint32_t stream, const MuxSampleDesc& sample);
  uint32_t WriteBehindVideoLead(const MuxSampleDesc& sample);
  bool ProbeVideo(const MuxSampleDesc& sample);
  uint32_t SequenceHeaderLength(const VideoEsInfo& info) const;
  bool ProbeAudio(const MuxSampleDesc& sample);
  // Start (multiplexer_start.cpp).
  void StartStream();
  void WriteTsTables();
  PmtSpec MakePmtSpec() const;
  // Scheduling (multiplexer_schedule.cpp).
  void Interleave(bool setTimeBase);
  void StartPack();
  bool StartSample(uint32_t stream, const MuxSampleDesc& sample);
  // Stamps the open video pack, or the next one when the picture start code does not begin here.
  void StampVideoPicture(const VideoEsInfo& info, bool hasDts, uint64_t pts, uint64_t dts);
  uint32_t WriteMpegSample(uint32_t stream, const MuxSampleDesc& sample);
  void NoteVideoTail(const uint8_t* data, uint32_t count);
  void MakePackFor(uint32_t stream);
  void CountAc3Frames(const uint8_t* bytes, uint32_t count);
  void WriteLpcmHeader();
  // Transport-stream timing (multiplexer_transport.cpp).
  void PrepareTransportPacket(bool& withPcr);
  void WriteTablesNow();
  void WritePcrOnlyNow();
  bool TransportClockPacketDue() const;
  bool TransportTablesDue() const;
  // When each stream's next pack may go out (the schedule's X2 and Y2), on the clock in seconds.
  double AudioDueTime() const;
  double VideoDueTime() const;
  void WriteNullPacketNow();
  // Null packets until the audio's transport buffer has room for the next audio packet.
  void WaitForAudioTransportRoom();
  bool AudioTransportRoom() const;
  void PickAfterTransportPacket();
  void NoteAudioTransportPacket();
  // The most audio bytes the schedule lets the decoder hold (bytes).
  double AudioBoundBytes() const;
  // Ending and whole packs (multiplexer_end.cpp).
  uint32_t EndStream(uint32_t stream, bool endOfStream, uint32_t length);
  void EndVideoSequence();
  void WriteProgramEnd();
  void WritePack();
  void FlushPack();
  void WritePaddingPack();
  void WriteSystemHeaderPack(bool video);
  void WriteNavPackNow(const NavInfo& nav);

  // MP4 and QuickTime files (multiplexer_mp4.cpp).
  bool IsMp4() const;
  void StartMp4();
  uint32_t WriteMp4Sample(uint32_t stream, const MuxSampleDesc& sample);
  uint32_t WriteMp4Video(const MuxSampleDesc& sample);
  uint32_t WriteMp4Audio(const MuxSampleDesc& sample);
  void AppendH264Sample(const MuxSampleDesc& sample);
  bool AppendToAccessUnit(const uint8_t* data, size_t count);
  void CloseOpenNal();
  void FinishAccessUnit();
  void NotePictureType(const MuxSampleDesc& sample);
  bool AddMp4IndexEntry(uint32_t stream, const uint8_t* data, uint32_t size, uint32_t pictureType,
                        int32_t presentation);
  void WriteMp4Bytes(const uint8_t* data, size_t count, uint32_t kind);
  void WriteMp4Moov();
  void WriteMp4VideoTrack(Mp4Buffer& moov, uint64_t delay, uint64_t& duration);
  void WriteMp4AudioTrack(Mp4Buffer& moov, uint32_t trackId, uint64_t delay, uint64_t& duration);
  Mp4ProfileInfo MakeMp4ProfileInfo() const;
  void StartNextMp4Segment();
  // Ends the file before the gathered unit when it may begin the next one; true when it did.
  bool CutMp4BeforeGatheredUnit();
  void FailMp4(uint32_t status);
  uint32_t Mp4PcmFrameBytes() const;
  bool FillMp4PcmGap(double time);
  uint32_t Mp4AudioFrameSamples() const;
  bool NoteMp4CodedAudioHole(double time);

  // AVI files (multiplexer_avi.cpp).
  bool AviHasVideo() const;
  bool AviHasAudio() const;
  const char* AviAudioChunkId() const;
  void FailAvi(uint32_t status);
  bool ReserveAviBuffers();
  void WriteAviHeader();
  uint32_t WriteAviSample(uint32_t stream, const MuxSampleDesc& sample);
  // chunk: 8 bytes of room for the chunk header, then n data bytes and one pad byte.
  bool WriteAviChunk(uint32_t stream, uint8_t* chunk, uint32_t n);
  bool WriteAviAudioChunk(const uint8_t* data, uint32_t n);
  bool FillAviVideoGap(bool end, double nextTime);
  // Ends the file before the pending frame when it may begin the next one; true when it did.
  bool CutAviBeforePendingFrame();
  bool FillAviPcmGap(double time);
  bool FillAviCodedAudioGap(double time);
  bool KeepAviChunkInReachOfItsIndex(uint32_t stream, uint32_t n);
  // Ends the file, whole and indexed, when its super index is full, and fails the stream: false.
  bool EndAviAtFullSuperIndex();
  // notYetWritten: units counted in the stream's length whose chunk is not written yet.
  void FlushAviStdIndex(uint32_t stream, uint32_t notYetWritten = 0);
  void WriteAviSuperIndex(uint32_t stream);
  void FinishAviRiff(uint32_t notYetWritten = 0);
  void PatchAviStreamStart();
  void WriteAviIdx1();
  void FinishAvi();

  // ASF files (multiplexer_asf.cpp).
  void FailAsf(uint32_t status);
  uint32_t AsfPacketSize() const;
  uint32_t AsfHeaderRate() const;
  void WriteAsfHeader();
  std::vector<uint8_t> AsfAnnexBParameterSets() const;
  uint32_t AsfPresentationMs(double time) const;
  bool AsfTimeFits(double time) const;
  void EndAsfAtTimeLimit();
  uint32_t WriteAsfSample(uint32_t stream, const MuxSampleDesc& sample);
  void CompleteAsfVideoObject();
  void NoteAsfPictureOrder(bool bPicture);
  void DecideAsfVideoTiming(AsfVideoTiming timing);
  void StartAsfPacket(uint32_t bytesLeft);
  uint32_t GetAsfPacketSpace() const;
  void AddAsfPayload(const uint8_t* data, uint32_t n, uint32_t streamByte, uint32_t objectNumber, double time);
  void QueueAsfPayload(const uint8_t* data, uint32_t n, uint32_t streamByte, uint32_t objectNumber, double time);
  void PlaceHeldAsfPayload();
  void FillAsfIndex(uint64_t presentation, const AsfIndexEntry& entry);
  void FlushAsfPacket();
  void FinishAsf();

  // Whole-file output of the AVI and ASF writers (multiplexer_output.cpp).
  void AppendFileBytes(const uint8_t* data, size_t count, uint32_t kind, uint64_t position);
  void PatchFileBytes(uint64_t offset, const uint8_t* data, size_t count);
  void PatchFileU32(uint64_t offset, uint32_t value);

  // Clock helpers on N = bytes written in packs + extra bytes.
  uint64_t ClockBytes() const { return bytesWritten_ + extraBytes_; }
  double ScrSeconds() const;
  uint64_t Scr27MHz() const;
  int64_t ScrMilliseconds() const;
  uint64_t Pts90kHz(double time) const;
  // The DVD forms present video on field boundaries of the 90 kHz clock: the video's times
  // (whole milliseconds as they arrive) are put back on the field grid, and so is the time
  // base. Other forms keep their times as given.
  double SnapVideoTime(double time) const;
  // A field's duration in seconds in the DVD forms once the frame rate is known; else 0.
  double FieldSeconds() const;
  bool Running(uint32_t streamState) const { return streamState == kStreamRunning; }
  bool IsTransport() const { return config_.muxType == kMuxTransport; }

  MuxConfig config_;
  PackConfig packConfig_;
  MuxWriteDesc desc_;
  uint32_t clockRate_ = 0;       // R, bytes per second
  uint32_t videoMargin_ = 0;     // bytes
  bool vbr_ = false;
  uint32_t videoOverhead_ = 0;
  uint32_t videoPayload_ = 0;
  uint32_t audioOverhead_ = 0;
  uint32_t audioPayload_ = 0;
  uint32_t state_ = kMuxClosed;
  uint32_t videoState_ = kStreamAbsent;
  uint32_t audioState_ = kStreamAbsent;
  uint32_t nextStream_ = kStreamNone;
  uint32_t currentStream_ = kStreamNone;
  uint32_t videoSampleOffset_ = 0;
  uint32_t audioSampleOffset_ = 0;
  double timeBase_ = 0;
  uint64_t bytesWritten_ = 0;
  uint64_t extraBytes_ = 0;
  uint64_t outputBytes_ = 0;  // bytes handed to the bit stream in this segment, held packs too
  bool packOpen_ = false;  // a pack is begun and not yet handed to the bit stream
  bool videoStd_ = false;
  bool sequenceEndSeen_ = false;  // the video written so far ends with a sequence end code
  uint8_t videoTail_[4] = {};     // the last four video bytes written
  int32_t videoCodec_ = -1;
  bool noVbvDelay_ = false;
  uint32_t videoBytesPerSecond_ = 0;
  uint32_t vbvSize_ = 229376;
  uint32_t frameRateNum_ = 0;
  uint32_t frameRateDen_ = 0;
  double frameRate_ = 0;
  double nextAnchorDts_ = 0;
  double firstVideoTime_ = 0;
  double lastVideoPts_ = 0;
  uint32_t videoSamplePacked_ = 0;
  double videoSendTime_ = 0;
  // A picture's stamps waiting for the video pack its picture start code begins in (the
  // headers before it filled the pack the sample began in).
  struct PendingVideoStamps {
    bool pending = false;
    bool hasDts = false;
    uint64_t pts = 0;
    uint64_t dts = 0;
  };
  PendingVideoStamps pendingVideoStamps_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t aspectX_ = 0;
  uint32_t aspectY_ = 0;
  bool audioStd_ = false;
  uint32_t audioBytesPerSecond_ = 0;
  uint32_t audioSampleLength_ = 0;
  uint32_t audioFrameSamples_ = 1152;  // MPEG audio: samples per channel in one frame
  uint8_t audioSubstreamHeader_[12] = {};
  uint64_t audioBytesPacked_ = 0;
  uint32_t lpcmFrameSize_ = 0;
  uint32_t audioSamplePacked_ = 0;
  double audioTime_ = 0;
  uint32_t audioKind_ = 0;
  uint32_t lastNavCategory_ = 0;
  uint32_t navCategory_ = 0;
  // Transport stream: one continuity counter per PID, and when the PCR last went out.
  uint32_t audioCounter_ = 0;
  uint32_t videoCounter_ = 0;
  uint32_t patCounter_ = 0;
  uint32_t pmtCounter_ = 0;
  bool pcrSent_ = false;
  bool transportVideo_ = false;  // the program map lists video (it started), which carries the PCR
  bool transportAudio_ = false;
  uint64_t lastPcr27MHz_ = 0;
  uint64_t lastTables27MHz_ = 0;
  // The decoder spreads the bytes between two PCRs evenly over the time between them, so a clock
  // that moves on without packets is stated by a PCR before the move (when stream data went out
  // since the last one) and by one after it.
  bool dataSincePcr_ = false;
  bool pcrAfterJump_ = false;
  double audioTransportFreeAt_ = 0;  // clock seconds when the audio's transport buffer is empty
  // Codec-private bytes of the video (MP4 decoder configuration, H.264 parameter sets).
  uint32_t codecPrivateLength_ = 0;
  uint8_t codecPrivate_[128] = {};
  Mp4FileState mp4_;
  AviFileState avi_;
  AsfFileState asf_;
  bool outputMoved_ = false;  // a patch moved the output; the next append seeks back to the end
  bool streamStarted_ = false;  // a container was started since the open (a first segment)
  HeldPicture heldPicture_;
  HeldPicture heldLead_;  // a picture's timed leading buffer that shows no picture
  uint32_t failure_ = 0;
};

}  // namespace orx::mux
