#include "host/sequence_render.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "host/field_order.h"
#include "host/host_frame.h"

namespace orx::host {
namespace {

using namespace host_sdk;

struct RenderJob {
  int64_t sequence;
  uint32_t requestId;
  int64_t time;
  uint32_t format;
  int width;
  int height;
};

struct FinishedFrame {
  RenderJob job;
  HostFrame* frame;
};

// Render requests waiting for a thread, first in first out, in a ring that grows only when
// more requests wait than ever before (a deque takes and frees a block every few requests).
class JobRing {
 public:
  bool empty() const { return count_ == 0; }
  void push_back(const RenderJob& job) {
    if (count_ == ring_.size()) Grow();
    ring_[(head_ + count_) % ring_.size()] = job;
    ++count_;
  }
  RenderJob pop_front() {
    RenderJob job = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return job;
  }

 private:
  void Grow() {
    std::vector<RenderJob> grown(std::max<size_t>(2 * ring_.size(), 2 * kMaxOutstandingFrames));
    for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(grown);
    head_ = 0;
  }
  std::vector<RenderJob> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

class VideoRenderer {
 public:
  explicit VideoRenderer(const RenderSettings& settings)
      : settings_(settings), random_(settings.seed) {
    // Room for the frames a plug-in may hold finished and unclaimed, kept for the whole export.
    ready_.reserve(2 * kMaxOutstandingFrames);
    orderedBatch_.reserve(2 * kMaxOutstandingFrames);
    int n = std::max(2, settings.threads);
    try {
      threads_.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // A thread the system would not start (or no memory for its record): the ones started
      // are stopped again and the renderer answers that it cannot render.
      Shutdown();
      started_ = false;
    }
  }

  bool Started() const { return started_; }

  ~VideoRenderer() { Shutdown(); }

  // Renders and completes every request still queued, then stops and joins the threads.
  void Shutdown() {
    if (threads_.empty()) return;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Every request still queued is rendered and completed before the threads stop.
      idle_.wait(lock, [this] { return jobs_.empty() && rendering_ == 0; });
      stop_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    // Frames held back for ordering are completed now, in order.
    std::vector<FinishedFrame> rest;
    rest.swap(ready_);
    std::sort(rest.begin(), rest.end(),
              [](const FinishedFrame& a, const FinishedFrame& b) { return a.job.sequence < b.job.sequence; });
    for (FinishedFrame& f : rest) Complete(f);
  }

  void SetCompletion(FrameCompletionFn callback, void* reference) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    reference_ = reference;
  }

  int32_t Queue(int64_t time, uint32_t* requestId, const RenderParams* params) {
    int64_t index = SourceIndex(time);
    uint32_t format = ChooseFormat(index, params);
    if (format == 0 || params->width <= 0 || params->height <= 0 || params->width > 16384 ||
        params->height > 16384) {
      return kSuiteErrorBadArgument;
    }
    RenderJob job{0, 0, time, format, params->width, params->height};
    bool final = time + settings_.ticksPerFrame > settings_.endTime;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job.sequence = nextSequence_++;
      job.requestId = ++lastRequestId_;
      *requestId = job.requestId;
      NoteRequest(index, format);
      if (!(final && settings_.order == CompletionOrder::kEarlyFinal)) {
        jobs_.push_back(job);
        changed_.notify_one();
        return 0;
      }
    }
    // Early final: rendered and completed here, before the queue call returns.
    FinishedFrame f{job, Render(job)};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Later in-order completions must not wait for it.
      skipped_.push_back(job.sequence);
    }
    Complete(f);
    DeliverReady();
    return 0;
  }

  bool HasFrameAt(int64_t time) const { return settings_.source->HasFrame(SourceIndex(time)); }

  // Once the renderer is shut down: its statistics moved out, which takes no memory, so that
  // its release cannot fail for want of it.
  RenderStatistics TakeStatistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(stats_);
  }

  // Into a record kept by the caller, whose list keeps its storage (once per frame request).
  void CopyStatistics(RenderStatistics& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out = stats_;
  }

 private:
  // The source frame shown at a sequence time.
  int64_t SourceIndex(int64_t time) const {
    return settings_.ticksPerFrame > 0 ? (time - settings_.startTime) / settings_.ticksPerFrame : 0;
  }

  uint32_t ChooseFormat(int64_t index, const RenderParams* params) const {
    uint32_t forced = 0;
    for (const auto& [from, format] : settings_.forcedFormats) {
      if (index >= from) forced = format;
    }
    if (forced != 0) return forced;
    return ChooseRenderFormat(params->pixelFormats, std::min(params->pixelFormatCount, 64));
  }

  // Called with the lock held.
  void NoteRequest(int64_t index, uint32_t format) {
    ++stats_.requests;
    stats_.highestFrame = std::max(stats_.highestFrame, index);
    if (std::find(stats_.formats.begin(), stats_.formats.end(), format) == stats_.formats.end()) {
      stats_.formats.push_back(format);
    }
    int outstanding = NoteFrameRequest();
    stats_.maxOutstanding = std::max(stats_.maxOutstanding, outstanding);
    if (outstanding > kMaxOutstandingFrames) stats_.overLimit = true;
  }

  HostFrame* Render(const RenderJob& job) {
    // The frames a plug-in may hold, and one in each render thread's hands, are made with the
    // first render, at its size (frames of a larger format grow once when first used).
    // Without memory for them the frames are made as they are needed.
    std::call_once(reserved_, [&] {
      try {
        ReserveHostFrames(static_cast<size_t>(kMaxOutstandingFrames + std::max(2, settings_.threads)),
                          HostFrameBytes(job.format, job.width, job.height));
      } catch (const std::bad_alloc&) {
      }
    });
    HostFrame* frame = NewHostFrame();
    try {
      Paint(job, frame);
    } catch (const std::bad_alloc&) {
      PPixSuiteTable()->Dispose(frame);
      throw;
    }
    return frame;
  }

  // Fills a frame with the source's picture at the job's time, size and format.
  void Paint(const RenderJob& job, HostFrame* frame) {
    const FrameSource& source = *settings_.source;
    int64_t index = SourceIndex(job.time);
    frame->pixelFormat = job.format;
    frame->time = job.time;
    bool sourceSize = job.width == source.width() && job.height == source.height();
    if (sourceSize && IsPlanar420(job.format) &&
        source.frameBytes() == PlanarFrameBytes(job.width, job.height)) {
      // The source's own layout: read straight into the frame, nothing to pack.
      frame->width = job.width;
      frame->height = job.height;
      frame->pixels.resize(HostFrameBytes(job.format, job.width, job.height));
      source.Read(index, frame->pixels.data());
      ShiftPictureLines(frame->pixels.data(), job.width, job.height, settings_.fieldShift);
      std::fill(frame->pixels.begin() + static_cast<std::ptrdiff_t>(source.frameBytes()),
                frame->pixels.end(), 0);
      return;
    }
    // One picture buffer per render thread, kept from frame to frame.
    thread_local std::vector<uint8_t> picture;
    picture.resize(source.frameBytes());
    source.Read(index, picture.data());
    ShiftPictureLines(picture.data(), source.width(), source.height(), settings_.fieldShift);
    if (sourceSize) {
      PackHostFrame(picture.data(), job.width, job.height, *frame, settings_.fieldsApart);
    } else {
      thread_local std::vector<uint8_t> resized;
      resized.resize(PlanarFrameBytes(job.width, job.height));
      ResizeI420(picture.data(), source.width(), source.height(), resized.data(), job.width,
                 job.height, settings_.fieldsApart);
      RecodeResizedI420(resized.data(), job.width, job.height, source.height(), settings_.fieldsApart);
      PackHostFrame(resized.data(), job.width, job.height, *frame, settings_.fieldsApart);
    }
  }

  bool IsLateFrame(const RenderJob& job) const {
    return settings_.order == CompletionOrder::kShuffled && settings_.lateFrame >= 0 &&
           SourceIndex(job.time) == settings_.lateFrame;
  }

  // Holds the late frame's render back (it counts as not started, so the frames finished
  // meanwhile are completed without it) until every other frame requested has been completed
  // and either the plug-in holds as many frames after it as it may, or the sequence has no
  // more. Then, with the plug-in's frames all out, it waits for a frame to come back (which
  // frees a slot for a later frame), at most half a second. Never longer than 10 s in all.
  void HoldLateFrame() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    const int64_t lastIndex = SourceIndex(settings_.endTime);
    bool othersDone = false;
    while (!othersDone && Clock::now() < giveUp) {
      DeliverReady();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool allRequested = stats_.highestFrame >= std::min(
            lastIndex, settings_.lateFrame + kMaxOutstandingFrames - 1);
        othersDone = allRequested && jobs_.empty() && rendering_ == holding_ && ready_.empty() &&
                     completing_ == 0;
      }
      if (!othersDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t disposed = DisposedHostFrames();
    const Clock::time_point settle = std::min(giveUp, Clock::now() + std::chrono::milliseconds(500));
    while (DisposedHostFrames() == disposed && Clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --holding_;
  }

  void Work() {
    // Every thread takes its storage now, whether or not it renders a frame of this export.
    if (settings_.source != nullptr) settings_.source->PrepareThread();
    for (;;) {
      RenderJob job;
      bool late = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = jobs_.pop_front();
        ++rendering_;
        late = IsLateFrame(job);
        if (late) ++holding_;
      }
      if (late) HoldLateFrame();
      // A frame whose memory is refused is completed without one, as a render that failed:
      // the plug-in counts it unrendered and the export fails. Thrown on this thread, the
      // refusal ended the process and left the export's staging file behind.
      HostFrame* rendered = nullptr;
      try {
        rendered = Render(job);
      } catch (const std::bad_alloc&) {
      }
      FinishedFrame f{job, rendered};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --rendering_;
        ready_.push_back(f);
      }
      DeliverReady();
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.empty() && rendering_ == 0) idle_.notify_all();
    }
  }

  // Completes what the order allows. In order, one thread delivers at a time so that the
  // callbacks see the frames in sequence; shuffled, several threads may deliver at once.
  void DeliverReady() {
    std::unique_lock<std::mutex> order(orderMutex_, std::defer_lock);
    const bool shuffled = settings_.order == CompletionOrder::kShuffled;
    if (!shuffled) order.lock();
    // In order, the one delivering thread uses the renderer's list, whose storage is kept.
    std::vector<FinishedFrame> shuffledBatch;
    std::vector<FinishedFrame>& batch = shuffled ? shuffledBatch : orderedBatch_;
    batch.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shuffled) {
        // A frame held back on purpose counts as not started.
        bool dry = jobs_.empty() && rendering_ == holding_;
        if (static_cast<int>(ready_.size()) >= std::max(1, settings_.shuffleWindow) ||
            (dry && !ready_.empty())) {
          std::sort(ready_.begin(), ready_.end(), [](const FinishedFrame& a, const FinishedFrame& b) {
            return a.job.sequence < b.job.sequence;
          });
          batch.insert(batch.end(), ready_.begin(), ready_.end());
          ready_.clear();
          std::shuffle(batch.begin(), batch.end(), random_);
          completing_ += static_cast<int>(batch.size());
        }
      } else {
        for (;;) {
          auto skip = std::find(skipped_.begin(), skipped_.end(), nextInOrder_);
          if (skip != skipped_.end()) {
            skipped_.erase(skip);
            ++nextInOrder_;
            continue;
          }
          auto it = std::find_if(ready_.begin(), ready_.end(),
                                 [this](const FinishedFrame& f) { return f.job.sequence == nextInOrder_; });
          if (it == ready_.end()) break;
          batch.push_back(*it);
          *it = ready_.back();
          ready_.pop_back();
          ++nextInOrder_;
        }
      }
    }
    for (FinishedFrame& f : batch) {
      Complete(f);
      if (shuffled) {
        std::lock_guard<std::mutex> lock(mutex_);
        --completing_;
      }
    }
  }

  void Complete(FinishedFrame& f) {
    FrameCompletionFn callback;
    void* reference;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callback = callback_;
      reference = reference_;
      ++stats_.completions;
    }
    FrameCompletionReturn ret{0, 1};
    if (callback != nullptr) callback(f.job.requestId, reference, f.job.time, f.frame, &ret);
    // A plug-in that keeps the frame clears the flag and disposes of it itself.
    if (callback == nullptr || ret.hostDisposesFrame != 0) PPixSuiteTable()->Dispose(f.frame);
  }

  RenderSettings settings_;
  std::mt19937 random_;
  std::mutex mutex_;
  std::mutex orderMutex_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  JobRing jobs_;
  std::vector<FinishedFrame> ready_;  // finished, not yet completed to the plug-in
  std::vector<FinishedFrame> orderedBatch_;  // under orderMutex_
  std::vector<int64_t> skipped_;
  std::vector<std::thread> threads_;
  FrameCompletionFn callback_ = nullptr;
  void* reference_ = nullptr;
  int64_t nextSequence_ = 0;
  int64_t nextInOrder_ = 0;
  uint32_t lastRequestId_ = 0;
  int rendering_ = 0;
  int holding_ = 0;  // renders held back (the late frame), counted in rendering_ too
  // Shuffled frames taken off ready_ whose completion has not returned yet: another thread may
  // still be handing them to the plug-in, so they are not completed for the late frame's wait.
  int completing_ = 0;
  bool stop_ = false;
  bool started_ = true;
  std::once_flag reserved_;
  RenderStatistics stats_;
};

std::mutex g_renderersMutex;
std::map<uint32_t, std::unique_ptr<VideoRenderer>> g_renderers;
uint32_t g_lastRendererId = 0;
RenderSettings g_settings;
RenderStatistics g_lastStatistics;

VideoRenderer* Find(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  auto it = g_renderers.find(id);
  return it == g_renderers.end() ? nullptr : it->second.get();
}

int32_t MakeVideoRenderer(uint32_t /*exporterId*/, uint32_t* rendererId,
                          int64_t /*ticksPerFrame*/) {
  if (rendererId == nullptr || g_settings.source == nullptr) return kSuiteErrorBadArgument;
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  // Memory refused on the way is answered, not thrown into the plug-in; a renderer made but
  // not listed stops its threads as it goes.
  try {
    auto renderer = std::make_unique<VideoRenderer>(g_settings);
    if (!renderer->Started()) return kSuiteErrorOutOfResources;
    uint32_t id = g_lastRendererId + 1;
    g_renderers[id] = std::move(renderer);
    g_lastRendererId = id;
    *rendererId = id;
    return 0;
  } catch (const std::bad_alloc&) {
    return kSuiteErrorOutOfResources;
  }
}

int32_t ReleaseVideoRenderer(uint32_t /*exporterId*/, uint32_t rendererId) {
  std::unique_ptr<VideoRenderer> renderer;
  {
    std::lock_guard<std::mutex> lock(g_renderersMutex);
    auto it = g_renderers.find(rendererId);
    if (it == g_renderers.end()) return kSuiteErrorNotFound;
    renderer = std::move(it->second);
    g_renderers.erase(it);
  }
  renderer->Shutdown();
  DropSpareHostFrames();
  RenderStatistics statistics = renderer->TakeStatistics();
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  g_lastStatistics = std::move(statistics);
  return 0;
}

// A time past the end of a streamed source (a pipe that ended before the length the export
// was told) has no frame: the plug-in ends the video there, so the sequence ends where the
// stream did.
int32_t GetFrameInfo(uint32_t rendererId, int64_t time, FrameInfo* info) {
  VideoRenderer* r = Find(rendererId);
  if (r == nullptr) return kSuiteErrorNotFound;
  if (!r->HasFrameAt(time)) return kSuiteErrorNotFound;
  if (info != nullptr) info->repeatCount = 0;
  return 0;
}

int32_t QueueAsyncVideoFrameRender(uint32_t rendererId, int64_t time, uint32_t* requestId,
                                   const RenderParams* params, uint32_t /*cacheFlags*/,
                                   void* /*completionData*/) {
  VideoRenderer* r = Find(rendererId);
  if (r == nullptr) return kSuiteErrorNotFound;
  if (requestId == nullptr || params == nullptr) return kSuiteErrorBadArgument;
  int32_t answer = r->Queue(time, requestId, params);
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  r->CopyStatistics(g_lastStatistics);
  return answer;
}

int32_t SetAsyncRenderCompletionProc(uint32_t rendererId, FrameCompletionFn callback,
                                     void* reference) {
  VideoRenderer* r = Find(rendererId);
  if (r == nullptr) return kSuiteErrorNotFound;
  r->SetCompletion(callback, reference);
  return 0;
}

const SequenceRenderSuite kSuite{&MakeVideoRenderer, &ReleaseVideoRenderer, &GetFrameInfo,
                                 &QueueAsyncVideoFrameRender, &SetAsyncRenderCompletionProc};

}  // namespace

void SetRenderSettings(const RenderSettings& settings) {
  g_settings = settings;
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  g_lastStatistics = RenderStatistics{};
}

const SequenceRenderSuite* SequenceRenderSuiteTable() { return &kSuite; }

RenderProgress CurrentRenderProgress() {
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  return {g_lastStatistics.completions, g_lastStatistics.highestFrame};
}

RenderStatistics CurrentRenderStatistics() {
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  return g_lastStatistics;
}

int LiveVideoRenderers() {
  std::lock_guard<std::mutex> lock(g_renderersMutex);
  return static_cast<int>(g_renderers.size());
}

}  // namespace orx::host
