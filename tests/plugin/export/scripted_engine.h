#pragma once
// A transcode engine for the export bridge's tests, put in place of the engine library's
// through the plug-in's engine table. It takes the frames the bridge delivers (or stalls,
// or refuses them, as a case asks), gives each back from its own worker thread, keeps a copy
// of every frame in planar 4:2:0 for comparison with the source, and writes one record per
// frame and the PCM of every audio block as its "stream" through the write callback, then the
// end of stream once both ends arrived.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_type.h"
#include "plugin/export/tengine_calls.h"

namespace orx::plugin::test {

struct ScriptedFrame {
  uint64_t time = 0;
  uint32_t subtype = 0;
  std::vector<uint8_t> i420;  // the frame as planar 4:2:0 at the source size
};

struct EngineScript {
  // Answers of the set-up calls.
  QVAStatus create = 0, setConfig = 0, openVideo = 0, openAudio = 0, openTarget = 0, run = 0;
  // Target stream types that OpenTarget refuses with 40 (as the engine refuses a PCM target).
  bool refusePcmTarget = false;
  // Frames from this index on are never taken (-1: all are taken).
  int stallFrom = -1;
  // Frames from this index on are taken but given back only when the engine is released (-1:
  // each is given back at once).
  int holdFrom = -1;
  // The delivery of the frame of this index (counted over every delivery) answers
  // refuseFrameStatus and does not take the frame (-1: none is refused).
  int refuseFrameAt = -1;
  QVAStatus refuseFrameStatus = 0;
  // The same for the audio block of this index (end markers not counted).
  int refuseAudioAt = -1;
  QVAStatus refuseAudioStatus = 0;
  // Audio blocks from this index on (counted over the blocks taken) are never taken: a delivery
  // with a time-out waits it (at most 50 ms) and answers 26; one without a time-out is counted
  // in audioWaitsWithoutLimit and answers 26 after 2 s or at the release, where the engine's
  // input would wait for ever.
  int audioStallFrom = -1;
  // The audio block of this index is taken in part, as an input whose queue had room for some
  // of its slots: its first half, answered 41 with the record moved on to the rest.
  int audioPartAt = -1;
  // An audio block whose time lies more than this many milliseconds after the latest frame
  // taken is not taken yet, as a stalled block is (a multiplexer waiting for the video to catch
  // up before it takes more audio); once the video's end marker came, every block is taken
  // (-1: every block is taken whatever the video).
  int audioLeadMs = -1;
  // Each frame is given back this many milliseconds after the one before it (an engine working
  // through its queue on a loaded machine; 0: at once).
  uint32_t giveBackMs = 0;
  // The video's end marker finds no room while the engine holds a frame (its input is full): a
  // delivery with a time-out waits it (at most 50 ms) and answers 26.
  bool videoEndWaitsForRoom = false;
  // Each release of a frame is preceded by one without a frame handle (a queue-full notice).
  bool releaseWithoutHandle = false;
  // Keep copies of the frames (for the pixel comparisons).
  bool keepFrames = true;
  // The answer of Wait: a component's error when one failed, 26 when the graph never settled.
  QVAStatus wait = 0;
  // The output ends (an end of stream through the write callback) once this many frames were
  // given back, as when a graph's last component ends in the middle (-1: only at the end).
  int endOutputAfter = -1;
  // The answer of every OpenVideoSource after the first (a new format the graph did not take).
  QVAStatus reopenVideo = 0;
  // The frames' records are written only once both ends arrived and every frame is back, as an
  // encoder whose short stream comes out whole at its end.
  bool writeAtEnd = false;
  // Once both ends arrived and every frame is back: this many more records are written, one
  // every tailWriteMs (an encoder finishing its last pictures), before the output's end...
  int tailWrites = 0;
  uint32_t tailWriteMs = 0;
  // ... which never comes when this is set.
  bool neverEndOutput = false;
  // Called on the engine's thread before each tail record is written, with its index.
  void (*beforeTailWrite)(int index) = nullptr;
  // Once both ends arrived and every frame is back, the engine's encoder still codes pictures
  // it writes nothing of: each of this many answers of EncodedPictures shows one picture more,
  // and only after the last of them does the engine go on to its tail and end. The count does
  // not move otherwise (an engine that stopped coding, when the output never ends).
  int codingLooks = 0;
  // While it holds frames (holdFrom), the engine's encoder codes, as instances coding whole
  // batches do while every frame waits in their queues: each answer of EncodedPictures shows one
  // picture more, and once this many did, the held frames come back (0: only at the release).
  int heldCodingLooks = 0;
};

struct EngineRecord {
  int creates = 0;
  int releases = 0;
  std::vector<StreamMediaType> targets;
  std::vector<uint32_t> sourceSubtypes;  // subtype of every OpenVideoSource
  std::vector<uint32_t> encoderCounts;   // the encoder-instance word of every SetConfig
  std::vector<uint32_t> anchorDistances;  // the anchor distance of every SetConfig
  std::vector<ScriptedFrame> frames;     // in the order taken
  int videoEndMarkers = 0;
  int audioEndMarkers = 0;
  int audioAfterEnd = 0;            // audio refused with 18
  int audioWaitsWithoutLimit = 0;   // stalled audio deliveries without a time-out
  std::vector<uint64_t> audioTimes;  // the time of every record taken with its time stamp flag
  std::vector<int16_t> audio;       // every audio sample taken, interleaved
  int maxInFlight = 0;              // frames taken and not yet given back
  int deliveriesWhileReleased = 0;  // calls after Release
  int tailWritesDone = 0;           // records of the script's tail written
  int encodedPictureLooks = 0;      // answers of EncodedPictures
};

class ScriptedEngine {
 public:
  static ScriptedEngine& Instance();

  // Installs the engine with a script; Uninstall restores the engine library.
  void Install(const EngineScript& script);
  void Uninstall();
  EngineRecord Record();

 private:
  friend struct ScriptedCalls;
  using FrameRecord = std::array<uint8_t, 16>;  // a frame's time, subtype and length
  void Worker();
  // Frames are taken and held (the script's holdFrom reached); under the lock.
  bool Holding() const { return !taken_.empty() && script_.holdFrom >= 0 && framesGivenBack_ >= script_.holdFrom; }
  void WriteFrameRecord(TengineWriteFn write, const FrameRecord& record);

  std::mutex mutex_;
  std::condition_variable changed_;
  EngineScript script_;
  EngineRecord record_;
  bool running_ = false;
  bool released_ = true;
  bool stop_ = false;
  bool videoEnded_ = false;
  bool audioEnded_ = false;
  bool sinkEnded_ = false;
  bool earlyEndSent_ = false;
  int framesGivenBack_ = 0;
  bool videoSource_ = false;
  bool audioSource_ = false;
  int inFlight_ = 0;
  int deliveries_ = 0;  // video frame deliveries asked, taken or not
  int audioDeliveries_ = 0;  // audio blocks the same way
  int audioBlocksTaken_ = 0;  // whole, or the rest of one taken in part
  bool audioPartTaken_ = false;
  int codingLooksDone_ = 0;  // looks that saw the encoder code one picture more
  int heldLooksDone_ = 0;    // the same while it held frames
  uint32_t encodedPictures_ = 0;
  uint64_t latestFrameTime_ = 0;  // the latest time of a frame taken, ms
  QVATengineConfig config_{};
  StreamMediaType target_{};
  TengineReleaseFn releaseFn_ = nullptr;
  TengineWriteFn writeFn_ = nullptr;
  std::deque<std::pair<ComponentBuffer, void*>> taken_;
  std::vector<FrameRecord> heldRecords_;  // with writeAtEnd, the records not written yet
  std::thread worker_;
};

// The frame in planar 4:2:0 by the host's layouts (rows bottom-up for 'vuya' and 'bgra').
std::vector<uint8_t> HostFrameToI420(uint32_t subtype, const uint8_t* data, int width, int height);

}  // namespace orx::plugin::test
