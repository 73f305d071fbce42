// CBitStream: hands each coded frame to output pin 0 in its own buffer.
#include <cstring>
#include <string>

#include "aenc/component/aenc_component.h"
#include "platform/debug_output.h"

namespace orx::aenc {

void CBitStream::SetPendingTime(uint64_t time) {
  if (stampCount_ > 0 && stamps_[stampCount_ - 1].frame == framesBegun_) {
    stamps_[stampCount_ - 1].time = time;
    return;
  }
  if (stampCount_ == kMaxPendingStamps) {
    std::memmove(stamps_, stamps_ + 1, sizeof(PendingStamp) * (kMaxPendingStamps - 1));
    --stampCount_;
  }
  stamps_[stampCount_++] = {framesBegun_, time};
}

uint8_t* CBitStream::GetBuffer() {
  if (!current_) {
    // The frame leaving now; the stamps of frames that left without a buffer are dropped.
    currentFrame_ = framesOut_++;
    uint32_t stale = 0;
    while (stale < stampCount_ && stamps_[stale].frame < currentFrame_) ++stale;
    if (stale > 0) {
      std::memmove(stamps_, stamps_ + stale, sizeof(PendingStamp) * (stampCount_ - stale));
      stampCount_ -= stale;
    }
    ComponentBuffer* buffer = nullptr;
    QVAStatus status = CompBase_GetEmptyOutput(instance_, 0, &buffer);
    if (status != QVA_SUCCESS || !buffer) {
      // The frame is coded but cannot be sent: say so instead of counting it.
      platform::DebugOutput("AENC: no output buffer, coded frame lost (status " +
                            std::to_string(status) + ")\n");
      CompBase_ReportError(instance_, status != QVA_SUCCESS ? status : QVA_ERR_NOBUFFERS, 0);
      return nullptr;
    }
    buffer->flags = QVA_BUFFLAG_AUDIO;
    buffer->length = 0;
    if (buffer->capacity < frameCapacity_) {
      // A frame would overrun this buffer: it goes on empty and the frame is lost. Once handed
      // on the buffer is the peer's again, so its capacity is read before.
      const uint32_t capacity = buffer->capacity;
      platform::DebugOutput("AENC: output buffer of " + std::to_string(capacity) +
                            " bytes is smaller than a frame, coded frame lost\n");
      CompBase_DeliverOutput(instance_, 0, buffer);
      CompBase_ReportError(instance_, QVA_ERR_TOOSMALL, capacity);
      return nullptr;
    }
    current_ = buffer;
  }
  return current_->data;
}

void CBitStream::Commit(uint32_t bytes) {
  if (!current_) return;
  if (stampCount_ > 0 && stamps_[0].frame == currentFrame_) {
    current_->flags |= QVA_BUFFLAG_TIMESTAMP;
    current_->timestamp = stamps_[0].time;
    std::memmove(stamps_, stamps_ + 1, sizeof(PendingStamp) * (stampCount_ - 1));
    --stampCount_;
  }
  current_->length = bytes;
  CompBase_DeliverOutput(instance_, 0, current_);
  current_ = nullptr;
  ++delivered_;
}

}  // namespace orx::aenc
