#include "tests/plugin/export/scripted_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "media/media_codes.h"
#include "vscaler/convert/bgra_to_i420.h"

namespace orx::plugin::test {
namespace {

// Either flag alone makes a delivered buffer an end marker, whose data is then not read.
constexpr uint32_t kEndFlags = QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI;

}  // namespace

// Brings a frame of any handled subtype to planar I420, top row first, so tests can compare frames
// across subtypes. Width and height are taken as even: a 16x16 frame gives 256 luma bytes and two
// planes of 64. An unknown subtype gives an empty vector.
std::vector<uint8_t> HostFrameToI420(uint32_t subtype, const uint8_t* data, int w, int h) {
  size_t luma = static_cast<size_t>(w) * h;
  std::vector<uint8_t> out(luma + 2 * (luma / 4));
  uint8_t* y = out.data();
  uint8_t* cb = y + luma;
  uint8_t* cr = cb + luma / 4;
  int cw = w / 2;
  switch (subtype) {
    case QVA_MSUBTYPE_YUV420:
      std::memcpy(out.data(), data, out.size());
      break;
    case QVA_MSUBTYPE_BGRA:
      convert::PreprocBgraToI420(out.data(), data, w, h, 1);
      break;
    case QVA_MSUBTYPE_YUV444I: {
      // V, U, Y, A; the last row in memory is the top of the picture.
      auto at = [&](int x, int row) {
        // Turns a picture row, counted from the top, into its place in memory: with h = 4, row 0
        // is read from memory row 3.
        return data + (static_cast<size_t>(h - 1 - row) * w + x) * 4;
      };
      for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) y[static_cast<size_t>(row) * w + x] = at(x, row)[2];
      }
      for (int row = 0; row < h / 2; ++row) {
        for (int x = 0; x < cw; ++x) {
          int u = 0, v = 0;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              v += at(2 * x + dx, 2 * row + dy)[0];
              u += at(2 * x + dx, 2 * row + dy)[1];
            }
          }
          // The mean of a 2x2 block, rounded down: 10, 10, 11 and 12 sum to 43 and give 10.
          cb[static_cast<size_t>(row) * cw + x] = static_cast<uint8_t>(u / 4);
          cr[static_cast<size_t>(row) * cw + x] = static_cast<uint8_t>(v / 4);
        }
      }
      break;
    }
    case QVA_MSUBTYPE_YUV422I:
      for (int row = 0; row < h; ++row) {
        // Two bytes a pixel, top row first: luma at the even bytes, Cb at byte 1 and Cr at byte 3
        // of each group of four. Chroma is already halved across, so only pairs of rows are
        // averaged below.
        const uint8_t* line = data + static_cast<size_t>(row) * w * 2;
        for (int x = 0; x < w; ++x) y[static_cast<size_t>(row) * w + x] = line[2 * x];
      }
      for (int row = 0; row < h / 2; ++row) {
        const uint8_t* a = data + static_cast<size_t>(2 * row) * w * 2;
        const uint8_t* b = a + static_cast<size_t>(w) * 2;
        for (int x = 0; x < cw; ++x) {
          cb[static_cast<size_t>(row) * cw + x] =
              static_cast<uint8_t>((a[4 * x + 1] + b[4 * x + 1]) / 2);
          cr[static_cast<size_t>(row) * cw + x] =
              static_cast<uint8_t>((a[4 * x + 3] + b[4 * x + 3]) / 2);
        }
      }
      break;
    default:
      out.clear();
      break;
  }
  return out;
}

// The functions behind the call table. They ignore the handle they are given and work on the
// single instance.
struct ScriptedCalls {
  static ScriptedEngine& E() { return ScriptedEngine::Instance(); }

  // Resets the state of one run but keeps script_ and record_, so the record adds up over all
  // engines created since Install. A scripted refusal returns before anything is reset or counted.
  // taken_ needs no reset, as the worker empties it before Release can join it.
  static QVAStatus Create(QVAHandle* engine) {
    ScriptedEngine& e = E();
    std::lock_guard<std::mutex> lock(e.mutex_);
    if (e.script_.create != 0) return e.script_.create;
    ++e.record_.creates;
    e.released_ = false;
    e.running_ = e.stop_ = e.videoEnded_ = e.audioEnded_ = e.sinkEnded_ = e.earlyEndSent_ = false;
    e.framesGivenBack_ = 0;
    e.heldRecords_.clear();
    e.videoSource_ = e.audioSource_ = false;
    e.inFlight_ = 0;
    e.deliveries_ = 0;
    e.audioDeliveries_ = 0;
    e.audioBlocksTaken_ = 0;
    e.audioPartTaken_ = false;
    e.codingLooksDone_ = 0;
    e.heldLooksDone_ = 0;
    e.encodedPictures_ = 0;
    e.latestFrameTime_ = 0;
    e.releaseFn_ = nullptr;
    e.writeFn_ = nullptr;
    *engine = &e;
    return 0;
  }
  // The configuration is stored and recorded even when the script answers with an error.
  static QVAStatus SetConfig(QVAHandle, const QVATengineConfig* config) {
    std::lock_guard<std::mutex> lock(E().mutex_);
    E().config_ = *config;
    E().record_.encoderCounts.push_back(config->encoderParams.encoderCount);
    E().record_.anchorDistances.push_back(config->encoderParams.anchorDistance);
    return E().script_.setConfig;
  }
  static QVAStatus OpenVideoSource(QVAHandle, const VideoMediaType* format,
                                   TengineReleaseFn release, void*) {
    std::lock_guard<std::mutex> lock(E().mutex_);
    E().record_.sourceSubtypes.push_back(format->subtype);
    // A refused second open leaves the first format and release callback in force, though the
    // subtype asked for is already recorded.
    if (E().videoSource_ && E().script_.reopenVideo != 0) return E().script_.reopenVideo;
    E().config_.sourceVideo = *format;
    E().releaseFn_ = release;
    E().videoSource_ = true;
    return E().script_.openVideo;
  }
  static QVAStatus OpenAudioSource(QVAHandle, const AudioMediaType*, TengineReleaseFn, void*) {
    std::lock_guard<std::mutex> lock(E().mutex_);
    E().audioSource_ = true;
    return E().script_.openAudio;
  }
  static QVAStatus OpenTarget(QVAHandle, const StreamMediaType* target, uint32_t,
                              TengineWriteFn write, void*, void*, uint32_t) {
    std::lock_guard<std::mutex> lock(E().mutex_);
    E().record_.targets.push_back(*target);
    E().target_ = *target;
    E().writeFn_ = write;
    // The refused target is recorded first, so a test can see that PCM was tried.
    if (E().script_.refusePcmTarget && target->MType == QVA_MTYPE_AUDIO &&
        target->subtype == QVA_MSUBTYPE_PCM) {
      return QVA_ERR_FORMAT;
    }
    return E().script_.openTarget;
  }
  static QVAStatus Control(QVAHandle, uint32_t, void*) { return 0; }
  static QVAStatus RunWord(QVAHandle, uint32_t) {
    ScriptedEngine& e = E();
    std::lock_guard<std::mutex> lock(e.mutex_);
    if (e.script_.run != 0) return e.script_.run;
    e.running_ = true;
    // The worker's first step is to take mutex_, so it does nothing until this call has returned.
    // An earlier worker must have been joined by Release: assigning over a joinable std::thread
    // ends the program.
    e.worker_ = std::thread([&e] { e.Worker(); });
    return 0;
  }
  // Takes a frame without waiting for it to be used: the buffer description and reference are
  // queued, and the worker hands both back later. The pixels are not copied for the queue, so they
  // must stay valid until the release callback.
  static QVAStatus DeliverVideo(QVAHandle, ComponentBuffer* buffer, uint32_t, void* reference,
                                uint32_t timeoutMs) {
    ScriptedEngine& e = E();
    std::unique_lock<std::mutex> lock(e.mutex_);
    if (e.released_) {
      ++e.record_.deliveriesWhileReleased;
      return QVA_ERR_BADHANDLE;
    }
    if (!e.running_) return QVA_ERR_UNSUPPORTED;
    if (buffer->flags & kEndFlags) {
      // Acts as an engine whose queue is full: the end marker times out until the worker has
      // finished with every frame, so the caller has to try again.
      if (e.script_.videoEndWaitsForRoom && e.inFlight_ > 0) {
        lock.unlock();
        // Sleeps without the lock so that the worker can go on, and for at most 50 ms however long
        // the caller would wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 50)));
        return QVA_ERR_TIMEOUT;
      }
      e.videoEnded_ = true;
      ++e.record_.videoEndMarkers;
      e.changed_.notify_all();
      return 0;
    }
    // Counts the frames accepted since Install, not since Create.
    int index = static_cast<int>(e.record_.frames.size());
    // deliveries_ counts attempts, refused ones too, so just one is refused: with refuseFrameAt =
    // 2 the third attempt fails and its retry, number 3, goes on.
    if (e.deliveries_++ == e.script_.refuseFrameAt) return e.script_.refuseFrameStatus;
    // A stalled frame is not recorded, so index stands still and each later frame times out as
    // well.
    if (e.script_.stallFrom >= 0 && index >= e.script_.stallFrom) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 50)));
      return QVA_ERR_TIMEOUT;
    }
    ScriptedFrame frame;
    frame.time = buffer->timestamp;
    frame.subtype = e.config_.sourceVideo.subtype;
    if (e.script_.keepFrames) {
      frame.i420 = HostFrameToI420(frame.subtype, buffer->data,
                                   static_cast<int>(e.config_.sourceVideo.secondWidth),
                                   static_cast<int>(e.config_.sourceVideo.secondHeight));
    }
    e.latestFrameTime_ = std::max(e.latestFrameTime_, frame.time);
    e.record_.frames.push_back(std::move(frame));
    ComponentBuffer copy = *buffer;
    e.taken_.emplace_back(copy, reference);
    ++e.inFlight_;
    e.record_.maxInFlight = std::max(e.record_.maxInFlight, e.inFlight_);
    e.changed_.notify_all();
    return 0;
  }
  // Records the samples at once and, for an audio target, writes them on within the call; audio
  // never passes through the worker.
  static QVAStatus DeliverAudio(QVAHandle, ComponentBuffer* buffer, uint32_t, void*, uint32_t timeoutMs) {
    ScriptedEngine& e = E();
    std::unique_lock<std::mutex> lock(e.mutex_);
    if (!e.running_) return QVA_ERR_UNSUPPORTED;
    if (e.audioEnded_) {
      ++e.record_.audioAfterEnd;
      return QVA_ERR_ENDOFSTREAM;
    }
    if (buffer->flags & kEndFlags) {
      e.audioEnded_ = true;
      ++e.record_.audioEndMarkers;
      e.changed_.notify_all();
      return 0;
    }
    if (e.audioDeliveries_++ == e.script_.refuseAudioAt) return e.script_.refuseAudioStatus;
    // With a lead of 500 and the latest frame at 1000, a block at 1500 is taken and one at 1501 is
    // held back. Blocks without a timestamp are not held to the lead, nor are any once video has
    // ended.
    const bool aheadOfVideo =
        e.script_.audioLeadMs >= 0 && !e.videoEnded_ && (buffer->flags & QVA_BUFFLAG_TIMESTAMP) &&
        buffer->timestamp > e.latestFrameTime_ + static_cast<uint64_t>(e.script_.audioLeadMs);
    const bool stalled = e.script_.audioStallFrom >= 0 && e.audioBlocksTaken_ >= e.script_.audioStallFrom;
    if (stalled || aheadOfVideo) {
      // A caller that waits without limit is counted and kept for up to two seconds, or until
      // Release sets stop_. Waiting on changed_ gives up the mutex, without which Release could
      // not get in.
      if (timeoutMs == QVA_INFINITE) {
        ++e.record_.audioWaitsWithoutLimit;
        e.changed_.wait_for(lock, std::chrono::seconds(2), [&e] { return e.stop_; });
      } else {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 50)));
      }
      return QVA_ERR_TIMEOUT;
    }
    // Taken before buffer->data can move on below, so it still points at the part being accepted.
    const int16_t* samples = reinterpret_cast<const int16_t*>(buffer->data);
    if (buffer->flags & QVA_BUFFLAG_TIMESTAMP) e.record_.audioTimes.push_back(buffer->timestamp);
    ComponentBuffer piece = *buffer;
    piece.flags = 0;
    QVAStatus answer = 0;
    // Takes the first half of one block, once, and moves the caller's buffer on to the rest, which
    // the caller delivers again. The block is not counted yet; the rest counts as that block, and
    // audioPartTaken_ keeps it from being split again.
    if (e.audioBlocksTaken_ == e.script_.audioPartAt && !e.audioPartTaken_) {
      e.audioPartTaken_ = true;
      // A length of 1022 bytes gives 510 now and leaves 512.
      piece.length = buffer->length / 4 * 2;  // whole samples
      buffer->data += piece.length;
      buffer->length -= piece.length;
      buffer->capacity -= piece.length;
      // The timestamp belonged to the first sample, which has been taken, so the rest goes without
      // one.
      buffer->flags &= ~QVA_BUFFLAG_TIMESTAMP;
      answer = QVA_ERR_FULL;
    } else {
      ++e.audioBlocksTaken_;
    }
    e.record_.audio.insert(e.record_.audio.end(), samples, samples + piece.length / 2);
    TengineWriteFn write = e.writeFn_;
    // The write callback runs unlocked, since it may call back into the engine and mutex_ cannot
    // be locked twice by one thread.
    lock.unlock();
    // The "stream" of an audio target is the PCM itself.
    if (write != nullptr && e.target_.MType == QVA_MTYPE_AUDIO) write(&e, &piece, nullptr, nullptr);
    return answer;
  }
  static QVAStatus Flush(QVAHandle, uint32_t) { return 0; }
  static QVAStatus Wait(QVAHandle, uint32_t, uint32_t) {
    ScriptedEngine& e = E();
    std::lock_guard<std::mutex> lock(e.mutex_);
    return e.script_.wait;
  }
  // Stops the worker and waits until it has given back every frame it holds. May be called again,
  // or with no run started; each call is counted.
  static QVAStatus Release(QVAHandle) {
    ScriptedEngine& e = E();
    {
      std::lock_guard<std::mutex> lock(e.mutex_);
      e.stop_ = true;
      e.changed_.notify_all();
    }
    // Joined without the lock, because the worker needs mutex_ to finish. released_ is set only
    // afterwards, so later video deliveries are counted as made to a released engine.
    if (e.worker_.joinable()) e.worker_.join();
    std::lock_guard<std::mutex> lock(e.mutex_);
    e.released_ = true;
    e.running_ = false;
    ++e.record_.releases;
    return 0;
  }

  // The encoder codes one picture more at each look while the script's coding after the ends
  // lasts, and none at any other time.
  static QVAStatus EncodedPictures(QVAHandle, uint32_t* pictures) {
    ScriptedEngine& e = E();
    std::lock_guard<std::mutex> lock(e.mutex_);
    ++e.record_.encodedPictureLooks;
    // With codingLooks = 3, the first three looks after the ends each raise the count, and the
    // third lets the worker go on to its last writes.
    if (e.sinkEnded_ && e.codingLooksDone_ < e.script_.codingLooks) {
      ++e.codingLooksDone_;
      ++e.encodedPictures_;
      e.changed_.notify_all();
    }
    // The same while the script holds frames back: the last of these looks lets the worker start
    // giving them back.
    if (e.Holding() && e.heldLooksDone_ < e.script_.heldCodingLooks) {
      ++e.heldLooksDone_;
      ++e.encodedPictures_;
      e.changed_.notify_all();
    }
    if (pictures != nullptr) *pictures = e.encodedPictures_;
    return 0;
  }

  // Filled by position, so the order must match the fields of TengineCalls. RunWord and Flush
  // share a signature, as do DeliverVideo and DeliverAudio, so a swap of either pair would
  // compile.
  static constexpr TengineCalls kTable{
      &Create,  &SetConfig,    &OpenVideoSource, &OpenAudioSource, &OpenTarget, &Control,
      &RunWord, &DeliverVideo, &DeliverAudio,    &Flush,           &Wait,       &Release,
      &EncodedPictures};
};

// The instance lives until the program exits, so its worker must be joined before then: destroying
// a joinable std::thread ends the program.
ScriptedEngine& ScriptedEngine::Instance() {
  static ScriptedEngine engine;
  return engine;
}

// Starts a fresh record and script; the state of a run is reset by Create, not here.
void ScriptedEngine::Install(const EngineScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
  record_ = EngineRecord{};
  SetTengineCallsForTest(&ScriptedCalls::kTable);
}

// Goes through Release, so a record read afterwards shows one release more than the code under
// test made.
void ScriptedEngine::Uninstall() {
  ScriptedCalls::Release(this);
  SetTengineCallsForTest(nullptr);
}

EngineRecord ScriptedEngine::Record() {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

// Call without holding mutex_, as the callback may enter the engine. The piece points into the
// record itself, which must outlive the call.
void ScriptedEngine::WriteFrameRecord(TengineWriteFn write, const FrameRecord& record) {
  ComponentBuffer piece{};
  piece.data = const_cast<uint8_t*>(record.data());
  piece.length = piece.capacity = static_cast<uint32_t>(record.size());
  if (write != nullptr) write(this, &piece, nullptr, nullptr);
}

// Gives every taken frame back and writes one 16-byte record for it: time, subtype, length.
void ScriptedEngine::Worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A source that was never opened counts as ended. sinkEnded_ makes this false once the end has
    // been handled, so the tail is written only once.
    auto ended = [this] {
      return !sinkEnded_ && (videoEnded_ || !videoSource_) && (audioEnded_ || !audioSource_);
    };
    // stop_ overrides a scripted hold, so Release gets every frame back.
    auto giveBack = [this] {
      return !taken_.empty() && (stop_ || !Holding() ||
                                 (script_.heldCodingLooks > 0 && heldLooksDone_ >= script_.heldCodingLooks));
    };
    changed_.wait(lock, [&] { return stop_ || giveBack() || (ended() && inFlight_ == 0); });
    // Checked before the end and before stop_, so the queue is emptied first in either case.
    if (giveBack()) {
      auto [buffer, reference] = taken_.front();
      taken_.pop_front();
      TengineReleaseFn release = releaseFn_;
      TengineWriteFn write = writeFn_;
      bool notice = script_.releaseWithoutHandle;
      const bool writeAtEnd = script_.writeAtEnd;
      const uint32_t giveBackMs = script_.giveBackMs;
      // The callbacks run unlocked: a release may lead straight to the next delivery, which takes
      // mutex_.
      lock.unlock();
      if (giveBackMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(giveBackMs));
      // An extra notice without a reference, ahead of the real release, which the receiver has to
      // tell from a frame given back.
      if (notice && release != nullptr) release(this, &buffer, nullptr, nullptr);
      if (release != nullptr) release(this, &buffer, nullptr, reference);
      FrameRecord record{};
      uint64_t time = buffer.timestamp;
      // Time fills bytes 0 to 7 and length bytes 12 to 15; bytes 8 to 11 stay zero.
      std::memcpy(record.data(), &time, 8);
      std::memcpy(record.data() + 12, &buffer.length, 4);
      if (!writeAtEnd) WriteFrameRecord(write, record);
      lock.lock();
      if (writeAtEnd) heldRecords_.push_back(record);
      // Lowered only after the release and the write, so inFlight_ == 0 means that both are done
      // for every frame.
      --inFlight_;
      // With endOutputAfter = 3 the end marker follows the third frame, while later frames are
      // still given back. The count starts at 1, so 0 never matches.
      if (++framesGivenBack_ == script_.endOutputAfter && !earlyEndSent_) {
        earlyEndSent_ = true;
        lock.unlock();
        ComponentBuffer end{};
        end.flags = QVA_BUFFLAG_EOS;
        if (write != nullptr) write(this, &end, nullptr, nullptr);
        lock.lock();
      }
      continue;
    }
    if (ended() && inFlight_ == 0) {
      // Set before the wait below, since EncodedPictures counts its looks after the ends only once
      // this is true.
      sinkEnded_ = true;
      TengineWriteFn write = writeFn_;
      const EngineScript script = script_;
      std::vector<FrameRecord> held;
      held.swap(heldRecords_);
      // The encoder codes its last pictures, writing nothing, until the looks the script gives it.
      changed_.wait(lock, [&] { return stop_ || codingLooksDone_ >= script.codingLooks; });
      // Stopped before the looks were done: nothing more is written, and the next pass returns at
      // stop_.
      if (codingLooksDone_ < script.codingLooks) continue;
      lock.unlock();
      for (const FrameRecord& record : held) WriteFrameRecord(write, record);
      for (int i = 0; i < script.tailWrites; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script.tailWriteMs));
        // Called without the lock, so the test's hook may itself ask for the record.
        if (script.beforeTailWrite != nullptr) script.beforeTailWrite(i);
        // Only the first byte is 0xFF; the other 15 are zero.
        uint8_t record[16] = {0xFF};
        ComponentBuffer piece{};
        piece.data = record;
        piece.length = piece.capacity = sizeof record;
        if (write != nullptr) write(this, &piece, nullptr, nullptr);
        std::lock_guard<std::mutex> relock(mutex_);
        ++record_.tailWritesDone;
      }
      // Leaves out the end marker. The lock is taken again because the wait at the top of the loop
      // needs it held; the worker then sleeps until stop_.
      if (script.neverEndOutput) {
        lock.lock();
        continue;
      }
      ComponentBuffer end{};
      end.flags = QVA_BUFFLAG_EOS;
      if (write != nullptr) write(this, &end, nullptr, nullptr);
      lock.lock();
      continue;
    }
    if (stop_) return;
  }
}

}  // namespace orx::plugin::test
