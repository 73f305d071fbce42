// Blocks taken from the heap while frames flow through the export road: the host's renders and
// frames, the export bridge, the transcode engine, MULTIVENC and its encoder instances, in this
// process. The program counts every call of the allocation functions (malloc and its relatives,
// on which operator new stands), made here or in any library the export loads, but those of the
// dynamic loader itself (its bookkeeping of loaded libraries depends on what the process loaded
// before). Two exports that differ only in their length take the same number of blocks: once
// the export runs, no frame, group of pictures or batch takes one. Release builds only: the
// sanitizers own the allocation functions.
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/qva_memory.h"
#include "host/frame_source.h"
#include "host/basic_suite.h"
#include "host/host_frame.h"
#include "host/host_services.h"
#include "host/sequence_render.h"
#include "plugin/params/export_state.h"
#include "tests/plugin/export/export_fixture.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/waiting.h"

namespace {

std::atomic<uint64_t> g_blocks{0};
// The blocks counted of the calling thread alone.
thread_local uint64_t t_blocks = 0;
// The dynamic loader's code, whose own calls are not counted.
uintptr_t g_loaderStart = 0;
uintptr_t g_loaderEnd = 0;

int FindLoader(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "ld-linux") == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    g_loaderStart = info->dlpi_addr + segment.p_vaddr;
    g_loaderEnd = g_loaderStart + segment.p_memsz;
  }
  return 1;
}

inline void Count(const void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  if (at >= g_loaderStart && at < g_loaderEnd) return;
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  ++t_blocks;
}

// When set, the malloc of this thread that counts it down to 0 answers null (out of memory).
thread_local int t_failingMalloc = 0;

// When not 0, every malloc of exactly this many bytes, on any thread, answers null.
std::atomic<size_t> g_failingSize{0};

inline bool MallocFails(size_t size) {
  if (size != 0 && size == g_failingSize.load(std::memory_order_relaxed)) return true;
  return t_failingMalloc > 0 && --t_failingMalloc == 0;
}

}  // namespace

#if !defined(ORX_SANITIZED)
// The C library's own allocator under its internal names; every allocation of the process comes
// through these counting entries first. They are exported from the program whatever the
// build's default visibility: clang gives them the hidden visibility of -fvisibility=hidden, and
// then the libraries' calls (operator new's among them) went past them to the C library.
#pragma GCC visibility push(default)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
  Count(__builtin_return_address(0));
  if (MallocFails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_realloc(block, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  Count(__builtin_return_address(0));
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
}
#pragma GCC visibility pop
#endif

namespace orx::plugin::test {
namespace {

// A render request for one 64x48 frame in the one format `vuya` names (kept alive by the caller).
host_sdk::RenderParams SmallVuyaRequest(const uint32_t& vuya) {
  host_sdk::RenderParams params{};
  params.pixelFormats = &vuya;
  params.pixelFormatCount = 1;
  params.width = 64;
  params.height = 48;
  return params;
}

class FrameAllocations : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    realEngine_ = true;
    // The H.264 exporters register beside the MPEG-2 pair.
    SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);
  }

  // One road a user takes through the exporters: the exporter, its container and the audio.
  struct Road {
    const char* name;
    int processors;  // one encoder instance each
    uint32_t fileType = 0x4D504732;  // MPG2
    const char* container = "0";
    bool tone = false;
    const char* output = "out.m2v";
    // The movie box an MP4 or QuickTime file ends with is built once, in buffers that grow by
    // doubling with the file's length: the longer file's may take a block or two more.
    uint64_t closingBlocks = 0;
  };

  // Blocks taken by one export of the 352x240 pattern along the road.
  uint64_t BlocksOfExport(const Road& road, int frames) {
    ResetExportStateForTest();
    PresentProcessors(road.processors);
    // The debugger lines collected for a failure's message keep their storage.
    debugText_.clear();
    debugText_.reserve(size_t{1} << 20);
    host::ExportOptions options = Options(frames, road.output);
    options.tone = road.tone;
    options.audioBesideOutput = road.tone && std::string(road.container) == "0";
    const uint64_t before = g_blocks.load();
    ExportRun run = Export(Pattern(), options, {{"ORXMultiplexerContainer", road.container}}, road.fileType);
    const uint64_t taken = g_blocks.load() - before;
    EXPECT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0) << debugText_;
    EXPECT_EQ(run.outcome.render.completions, frames);
    return taken;
  }
};

// The longer export holds five groups of pictures more (with three instances four more batches,
// and one rebalance of their levels that the shorter one does not reach). The H.264 roads
// wrote each group's parameter sets through new vectors, and the MP4 writer split each sample
// into a new list of its NAL units: about 0.7 and 1.9 blocks a frame.
TEST_F(FrameAllocations, NoFrameTakesABlockOnceTheExportRuns) {
  ORX_RELEASE_ONLY();
  dl_iterate_phdr(&FindLoader, nullptr);
  ASSERT_LT(g_loaderStart, g_loaderEnd);
  constexpr uint32_t kH264 = 0x48323634, k264B = 0x32363442, kMP2B = 0x4D503242;
  const Road roads[] = {
      {.name = "MPEG-2 elementary, one encoder instance", .processors = 1},
      {.name = "MPEG-2 elementary, three encoder instances", .processors = 3},
      {.name = "MPEG-2 program stream with Layer II", .processors = 1, .container = "1", .tone = true,
       .output = "out.mpg"},
      {.name = "MP2B elementary with the .mpa side file", .processors = 1, .fileType = kMP2B, .tone = true},
      {.name = "H264 into MP4 with AAC, one encoder instance", .processors = 1, .fileType = kH264,
       .container = "2", .tone = true, .output = "out.mp4", .closingBlocks = 2},
      {.name = "H264 into MP4 with AAC, three encoder instances", .processors = 3, .fileType = kH264,
       .container = "2", .tone = true, .output = "out.mp4", .closingBlocks = 2},
      {.name = "H264 into QuickTime", .processors = 1, .fileType = kH264, .container = "3", .output = "out.mov",
       .closingBlocks = 2},
      {.name = "H264 elementary with the .aac side file", .processors = 1, .fileType = kH264, .tone = true,
       .output = "out.264"},
      {.name = "264B elementary with the .mpa side file", .processors = 1, .fileType = k264B, .tone = true,
       .output = "out.264"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    BlocksOfExport(road, 30);  // the first export of the road loads and starts everything once
    const uint64_t shorter = BlocksOfExport(road, 45);
    const uint64_t longer = BlocksOfExport(road, 120);
    EXPECT_GT(shorter, 0u);  // the counting reaches the export's own set-up
    EXPECT_GE(longer, shorter);
    EXPECT_LE(longer, shorter + road.closingBlocks);
  }
}

// An export's render threads are its own, and which of them render a frame depends on the
// machine's timing: under load one thread can take every frame of a short export. A thread
// takes what it keeps for the pattern as it starts, so its first frame, and any other, takes
// no block.
TEST_F(FrameAllocations, ARenderThreadsFirstFrameTakesNoBlock) {
  ORX_RELEASE_ONLY();
  dl_iterate_phdr(&FindLoader, nullptr);
  host::FrameSource source;
  source.UsePattern(352, 240, 10);
  std::vector<uint8_t> frame(source.frameBytes());
  uint64_t taken = 1;
  bool read = false;
  std::thread renderer([&] {
    source.PrepareThread();
    const uint64_t before = g_blocks.load();
    read = source.Read(3, frame.data());
    taken = g_blocks.load() - before;
  });
  renderer.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(taken, 0u);
}

// A Y4M stream (standard input, a FIFO) is read forward into a window of the frames last asked
// for, on the thread that asks for them. Each frame was read into a new vector, and the
// window's list took a block every 21 frames: about 1.05 blocks a frame. Once the window is
// full, its buffers take the frames that follow. (The read-ahead's thread holds the bytes not
// yet asked for in storage that grows to its bound: not counted here.)
TEST_F(FrameAllocations, AStreamedSourceTakesNoBlockPerFrameOnceItsWindowIsFull) {
  ORX_RELEASE_ONLY();
  dl_iterate_phdr(&FindLoader, nullptr);
  constexpr int kFrames = 3 * host::FrameSource::kStreamWindow;
  constexpr size_t kFrameBytes = 64 * 48 * 3 / 2;
  std::string stream = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
  for (int i = 0; i < kFrames; ++i) {
    stream += "FRAME\n";
    stream.append(kFrameBytes, static_cast<char>(i));
  }
  const std::string fifo = dir_ + "/video.y4m";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  host::FrameSource source;
  std::string error;
  ASSERT_TRUE(source.Open(fifo, error)) << error;
  std::thread writer = orx::test::WriteIntoFifo(fifo, stream);
  const bool header = source.ReadStreamHeader(error);
  std::vector<uint8_t> frame(kFrameBytes);
  int framesRead = 0;
  uint64_t taken = 0;
  for (int i = 0; header && i < kFrames; ++i) {
    // Past twice the window every buffer it keeps has been used.
    const uint64_t before = t_blocks;
    if (!source.HasFrame(i) || !source.Read(i, frame.data()) || frame[0] != static_cast<uint8_t>(i)) break;
    if (i >= 2 * host::FrameSource::kStreamWindow) taken += t_blocks - before;
    ++framesRead;
  }
  writer.join();
  EXPECT_TRUE(header) << error;
  EXPECT_EQ(framesRead, kFrames);
  EXPECT_EQ(taken, 0u);
}

// The framework's allocator lists each block it hands out and remembers each it took back;
// that bookkeeping takes memory of its own. Its failure escaped QVAMalloc and QVAFree as an
// exception: a release part done (the block neither listed nor given back) unwound through
// its caller, which on MULTIVENC's tear-down left a buffer queue locked and the export hung.
// Rows: the malloc of the call that fails (the heap block itself is the first of QVAMalloc).
TEST(FrameworkAllocator, BookkeepingWithoutMemoryFailsOrCompletesTheCall) {
  ORX_RELEASE_ONLY();
  {
    SCOPED_TRACE("release");
    void* block = QVAMalloc(100);
    ASSERT_NE(block, nullptr);
    const QVAMemCounters before = QVAGetMemCounters();
    t_failingMalloc = 1;
    QVAStatus status = QVA_ERR_BADBLOCK;
    EXPECT_NO_THROW(status = QVAFree(block));
    t_failingMalloc = 0;
    EXPECT_EQ(status, QVA_SUCCESS);
    const QVAMemCounters after = QVAGetMemCounters();
    EXPECT_EQ(after.releases, before.releases + 1);
    EXPECT_EQ(after.liveBytes, before.liveBytes - 100);
    // A second release is still refused.
    EXPECT_NE(QVAFree(block), QVA_SUCCESS);
  }
  {
    SCOPED_TRACE("allocation");
    const QVAMemCounters before = QVAGetMemCounters();
    t_failingMalloc = 2;
    void* block = reinterpret_cast<void*>(1);
    EXPECT_NO_THROW(block = QVAMalloc(100));
    t_failingMalloc = 0;
    EXPECT_EQ(block, nullptr);
    const QVAMemCounters after = QVAGetMemCounters();
    EXPECT_EQ(after.failures, before.failures + 1);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
  }
}

// The host's renderer set to render three frames of a small pattern for the test's span.
struct ThreeFramePattern {
  host::FrameSource source;
  ThreeFramePattern() {
    source.UsePattern(64, 48, 3);
    host::RenderSettings settings;
    settings.source = &source;
    settings.endTime = 3;
    host::SetRenderSettings(settings);
  }
  ~ThreeFramePattern() { host::SetRenderSettings({}); }
};

// The host's renderer takes memory for itself and for each of its threads as the plug-in asks
// for it. Refused memory escaped MakeVideoRenderer as an exception into the plug-in, or, for a
// later thread's record, dropped a running thread and ended the process (SIGABRT at the end
// of a stream's MULTIVENC, whose ending threads start the same way). Rows: the allocation of
// this thread that fails, through the renderer's set-up.
TEST(HostRenderer, MemoryRefusedWhileItStartsIsAnsweredNotThrown) {
  ORX_RELEASE_ONLY();
  const ThreeFramePattern pattern;
  const host_sdk::SequenceRenderSuite* suite = host::SequenceRenderSuiteTable();
  int refused = 0;
  for (int failing = 1; failing <= 12; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing));
    uint32_t id = 0;
    int32_t answer = -99;
    t_failingMalloc = failing;
    EXPECT_NO_THROW(answer = suite->MakeVideoRenderer(1, &id, 1));
    t_failingMalloc = 0;
    if (answer == 0) {
      EXPECT_EQ(suite->ReleaseVideoRenderer(1, id), 0);
    } else {
      EXPECT_EQ(answer, host_sdk::kSuiteErrorOutOfResources);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

// A render thread refused the memory of its frame: the request is completed without a frame,
// as a render that failed, which the plug-in counts unrendered so that the export fails. The
// refusal was thrown on the render thread and ended the process (SIGABRT), leaving the
// export's staging file behind. Once memory is there again the renderer renders.
TEST(HostRenderer, AFrameWhoseMemoryIsRefusedIsCompletedWithoutOne) {
  ORX_RELEASE_ONLY();
  const ThreeFramePattern pattern;
  const host_sdk::SequenceRenderSuite* suite = host::SequenceRenderSuiteTable();
  uint32_t id = 0;
  ASSERT_EQ(suite->MakeVideoRenderer(1, &id, 1), 0);
  struct Completions {
    std::mutex mutex;
    std::vector<bool> withFrame;
  } completions;
  suite->SetAsyncRenderCompletionProc(
      id,
      [](uint32_t, void* reference, int64_t, host_sdk::FrameHandle frame, host_sdk::FrameCompletionReturn*) {
        auto* c = static_cast<Completions*>(reference);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->withFrame.push_back(frame != nullptr);
      },
      &completions);
  const uint32_t vuya = host_sdk::kPixelFormatVuya;
  const host_sdk::RenderParams params = SmallVuyaRequest(vuya);
  uint32_t request = 0;
  g_failingSize = host::HostFrameBytes(vuya, 64, 48);
  ASSERT_EQ(suite->QueueAsyncVideoFrameRender(id, 0, &request, &params, 0, nullptr), 0);
  ASSERT_TRUE(orx::test::PollUntil([&] {
    std::lock_guard<std::mutex> lock(completions.mutex);
    return completions.withFrame.size() == 1;
  }));
  g_failingSize = 0;
  ASSERT_EQ(suite->QueueAsyncVideoFrameRender(id, 1, &request, &params, 0, nullptr), 0);
  EXPECT_EQ(suite->ReleaseVideoRenderer(1, id), 0);
  EXPECT_EQ(completions.withFrame, (std::vector<bool>{false, true}));
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// What the plug-in calls to give back what it holds (a suite, its video renderer) takes no
// memory: it also runs as the plug-in unwinds from memory refused, where a second refusal that
// escaped ended the process. The basic suite looked a suite up under a name copied to the heap,
// and the renderer's release copied its statistics: both threw std::bad_alloc into the plug-in.
// Rows: the allocation of this thread that fails during the call.
TEST(HostSuites, GivingBackWhatThePlugInHoldsTakesNoMemory) {
  ORX_RELEASE_ONLY();
  host::RegisterHostSuites();
  const host_sdk::BasicSuite* basic = host::StandardParametersForPlugin()->GetBasicSuite();
  const host_sdk::SuiteName& name = host_sdk::kSequenceRenderSuite;
  const ThreeFramePattern pattern;
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing));
    const void* table = nullptr;
    int32_t acquired = -99, released = -99;
    t_failingMalloc = failing;
    EXPECT_NO_THROW(acquired = basic->AcquireSuite(name.name, name.version, &table));
    t_failingMalloc = failing;
    EXPECT_NO_THROW(released = basic->ReleaseSuite(name.name, name.version));
    t_failingMalloc = 0;
    EXPECT_EQ(acquired, 0);
    EXPECT_EQ(released, 0);
    ASSERT_EQ(table, host::SequenceRenderSuiteTable());

    // A renderer that rendered a frame, so that its statistics list a format.
    const host_sdk::SequenceRenderSuite* suite = host::SequenceRenderSuiteTable();
    uint32_t id = 0;
    ASSERT_EQ(suite->MakeVideoRenderer(1, &id, 1), 0);
    const uint32_t vuya = host_sdk::kPixelFormatVuya;
    const host_sdk::RenderParams params = SmallVuyaRequest(vuya);
    std::atomic<int> completions{0};
    suite->SetAsyncRenderCompletionProc(
        id,
        [](uint32_t, void* reference, int64_t, host_sdk::FrameHandle, host_sdk::FrameCompletionReturn*) {
          ++*static_cast<std::atomic<int>*>(reference);
        },
        &completions);
    uint32_t request = 0;
    ASSERT_EQ(suite->QueueAsyncVideoFrameRender(id, 0, &request, &params, 0, nullptr), 0);
    ASSERT_TRUE(orx::test::PollUntil([&] { return completions.load() == 1; }));
    int32_t answer = -99;
    t_failingMalloc = failing;
    EXPECT_NO_THROW(answer = suite->ReleaseVideoRenderer(1, id));
    t_failingMalloc = 0;
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(host::LiveVideoRenderers(), 0);
    EXPECT_EQ(host::CurrentRenderStatistics().formats, std::vector<uint32_t>{vuya});
  }
}

}  // namespace
}  // namespace orx::plugin::test
