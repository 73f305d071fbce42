/*
 * Forwards the framework's three hooks to functions held in one process-wide TestHooks, counting
 * each call on the way, so a test can swap a hook's behaviour at run time. The fixture restores
 * the default hooks and initialises the library anew before a test, then checks afterwards that no
 * instance is alive. Other helpers build input records, pass buffers on, drain an output queue and
 * record state changes. The state recorders share one mutex and one condition variable, because
 * events may come from a worker while the test thread reads.
 */
#include "tests/framework/test_component.h"

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/waiting.h"

QVAStatus CompCreateHook(ComponentInstance* instance) {
  // Counted before the hook runs, so a call that fails still shows in the count.
  orx::test::Hooks().createCalls++;
  return orx::test::Hooks().create.load()(instance);
}

QVAStatus CompProcessHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  orx::test::Hooks().processCalls++;
  return orx::test::Hooks().process.load()(instance, buffer);
}

QVAStatus CompDestroyHook(ComponentInstance* instance) {
  orx::test::Hooks().destroyCalls++;
  return orx::test::Hooks().destroy.load()(instance);
}

namespace orx::test {

QVAStatus DefaultCreateHook(ComponentInstance* instance) {
  // An instance that has left NONE is refused before CompBase_Init could run on it a second time.
  if (!CompBase_IsState(instance, QVA_STATE_NONE)) return QVA_ERR_WRONGSTATE;
  return CompBase_Init(instance);
}

QVAStatus DefaultProcessHook(ComponentInstance*, ComponentBuffer*) { return QVA_SUCCESS; }

QVAStatus DefaultDestroyHook(ComponentInstance* instance) {
  // Read before CompBase_Deinit, because the answer concerns the state in which the instance
  // arrived. The clean-up runs in either case.
  const bool wasNone = CompBase_IsState(instance, QVA_STATE_NONE);
  CompBase_Deinit(instance);
  return wasNone ? QVA_ERR_WRONGSTATE : QVA_SUCCESS;
}

QVAStatus ForwardingProcessHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  if (buffer == nullptr) return QVA_ERR_NOBUFFER;
  if (buffer->flags & QVA_BUFFLAG_FORMAT) {
    if (CompBase_IsRunning(instance)) CompBase_SetState(instance, QVA_STATE_PLAYING);
    return QVA_SUCCESS;
  }
  // A batch start does not end the round: the same buffer goes on to the checks and the copy
  // below.
  if (buffer->flags & QVA_BUFFLAG_BATCHSTART) CompBase_SetEOS(instance, 0);
  if (buffer->flags & (QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI)) return QVA_SUCCESS;
  ComponentBuffer* out = nullptr;
  QVAStatus status = CompBase_GetEmptyOutput(instance, 0, &out);
  if (status != QVA_SUCCESS) return status;
  // Cut to what the output buffer holds: 5000 bytes into a capacity of 4096 pass on 4096.
  const uint32_t length = buffer->length < out->capacity ? buffer->length : out->capacity;
  std::memcpy(out->data, buffer->data, length);
  out->length = length;
  out->timestamp = buffer->timestamp;
  // Only the timestamp flag is handed on; a batch start mark, for example, stays behind.
  out->flags = buffer->flags & QVA_BUFFLAG_TIMESTAMP;
  return CompBase_DeliverOutput(instance, 0, out);
}

ComponentBuffer ExternalRecord(uint32_t flags, uint8_t* data, uint32_t length) {
  // Fields not set below stay zero. The bytes are not copied, so the caller's data must outlive
  // the record.
  ComponentBuffer b{};
  b.flags = flags | QVA_BUFFLAG_EXTERNAL;
  b.frameworkMark = 1;
  b.data = data;
  b.length = b.capacity = length;
  return b;
}

std::vector<PulledRecord> DrainOutput(ComponentInstance* instance, uint32_t timeoutMs) {
  std::vector<PulledRecord> records;
  for (;;) {
    ComponentBuffer* record = nullptr;
    // The time-out applies to each pull, not to the whole drain, and a pull that does not succeed
    // ends the loop.
    if (CompBase_PullOutput(instance, 0, &record, timeoutMs) != QVA_SUCCESS) break;
    // The bytes are copied out before the record is given back, since its memory is not the test's
    // afterwards.
    records.push_back({record->flags, record->length, std::vector<uint8_t>(record->data, record->data + record->length)});
    EXPECT_EQ(CompBase_ReleaseBuffer(instance, 0, record), QVA_SUCCESS);
  }
  return records;
}

void TestHooks::Reset() {
  create = DefaultCreateHook;
  process = DefaultProcessHook;
  destroy = DefaultDestroyHook;
  createCalls = processCalls = destroyCalls = 0;
}

TestHooks& Hooks() {
  // Built on first use, so it is ready however early a hook is called.
  static TestHooks hooks;
  return hooks;
}

const ComponentInfo kTestEncoder = QVAMakeDescriptor(
    {QVA_INTERFACE_VERSION, QVA_TYPES_VERSION, QVA_TYPE_VIDEO | QVA_TYPE_ENCODER, 1, 1,
     {0x00, 0x10, 0xEF, 0x00, 0x00, 0x00, 0x70, 0x01}, "TENC", "Test Encoder", 1, 1, 0, {}, {}},
    kCompLibDefaultMethods);
const ComponentInfo kTestMuxer = QVAMakeDescriptor(
    {QVA_INTERFACE_VERSION, QVA_TYPES_VERSION, QVA_TYPE_STREAM | QVA_TYPE_MULTIPLEXER, 1, 1,
     {0x00, 0x10, 0xEF, 0x00, 0x00, 0x00, 0x70, 0x02}, "TMUX", "Test Muxer", 2, 1, 16, {}, {}},
    kCompLibDefaultMethods);
const ComponentInfo kTestSink = QVAMakeDescriptor(
    {QVA_INTERFACE_VERSION, QVA_TYPES_VERSION, QVA_TYPE_AUDIO | QVA_TYPE_MULTIPLEXER, 1, 1,
     {0x00, 0x10, 0xEF, 0x00, 0x00, 0x00, 0x70, 0x03}, "TSINK", "Test Sink", 1, 0, 0, {}, {}},
    kCompLibDefaultMethods);

namespace {
// Copies the three descriptors, so it must stay below them: objects in one source file are
// initialised from top to bottom.
const ComponentInfo kTestTable[] = {kTestEncoder, kTestMuxer, kTestSink};
}  // namespace

uint32_t IdleWorker(QVAHandle thread, void* instance) {
  auto* self = static_cast<ComponentInstance*>(instance);
  // Registers the thread with the instance first; the loop then notices a stop within about 5 ms.
  CompBase_AttachThread(self, thread);
  while (CompBase_IsRunning(self)) QVASleep(5);
  return 0;
}

void TestLibrary::SetUp() {
  Hooks().Reset();
  // Drops the record an earlier test used, so that the next call starts from this table. The 3
  // must match the table's length.
  CompBase_LibRelease();
  CompBase_LibInit(kTestTable, 3);
}

void TestLibrary::TearDown() {
  // Starts at a value no test expects, so a count that is never written fails the check against 0.
  uint32_t live = 99;
  EXPECT_EQ(CompBase_LibIsInit(&live), 1u);
  EXPECT_EQ(live, 0u) << "an instance was left alive";
  Hooks().Reset();
}

ComponentInstance* TestLibrary::Create(const ComponentInfo& descriptor, uint32_t privateSize) {
  ComponentInstance* instance = nullptr;
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed creation is recorded
  // and the test carries on.
  EXPECT_EQ(CompBase_Create(descriptor.compId, privateSize, &instance), QVA_SUCCESS);
  return instance;
}

int SettledThreadCount(int expected) {
  PollUntil([expected] { return ThreadCount() == expected; }, kPatience,
            std::chrono::milliseconds(5));
  // Counted again whether or not the wait succeeded, so a failing test shows the real number.
  return ThreadCount();
}

namespace {
std::mutex g_eventsMutex;
std::condition_variable g_eventRecorded;

void RecordStateEvent(ComponentInstance*, uint32_t eventId, void* record, uint32_t size, void* user) {
  if (eventId != PROGRESS_STATE) return;
  EXPECT_EQ(size, sizeof(ProgressStateRecord));
  auto* r = static_cast<ProgressStateRecord*>(record);
  EXPECT_EQ(r->size, sizeof(ProgressStateRecord));
  auto* events = static_cast<StateEvents*>(user);
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  // State changes carry no flags; the start and end notices carry theirs.
  if (r->flags == 0) events->changes.emplace_back(r->oldState, r->newState);
  // Kept for notices too, so this list can be longer than `changes`: a start notice, one change
  // and an end notice give three flags and one change.
  events->flags.push_back(r->flags);
  g_eventRecorded.notify_all();
}
}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> StateEvents::Changes() const {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  return changes;
}

std::vector<uint32_t> StateEvents::Flags() const {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  return flags;
}

bool StateEvents::WaitForLastChange(std::pair<uint32_t, uint32_t> last) const {
  std::unique_lock<std::mutex> lock(g_eventsMutex);
  // Returns at once if the change is already there. Only the newest entry is compared, so a state
  // that is quickly followed by another can be missed.
  return g_eventRecorded.wait_for(lock, kPatience, [&] { return !changes.empty() && changes.back() == last; });
}

void StateEvents::Attach(ComponentInstance* instance) {
  // The framework is given this object's address, so the recorder must not move or go away while
  // the callback is set.
  CompBase_SetEventCallback(instance, RecordStateEvent, PROGRESS_STATE, this);
}

}  // namespace orx::test
