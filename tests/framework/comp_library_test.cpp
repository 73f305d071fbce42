/*
 * Checks component creation, lookup and release inside the test process, then the symbols and
 * record layout that built test libraries expose, and finally two such libraries loaded side by
 * side. The in-process tests share the TestLibrary fixture, whose hooks and live instances carry
 * state, so they release what they create before counting again. One of them passes control
 * between the test thread and a worker through a global watch object. The loaded-library tests
 * reach each component through its library's entry points and the method table inside the
 * instance.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/shipped_descriptors.h"
#include "platform/heap.h"
#include "tests/framework/isolation_component.h"
#include "tests/framework/python_check.h"
#include "tests/framework/test_component.h"
#include "tests/support/component_library.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace orx::test {
namespace {

using CompLibrary = TestLibrary;

// A descriptor of a type no shipped component has, version 1 build 1.
ComponentInfo OtherDescriptor(uint32_t typeFlags, const char* shortName, uint32_t in, uint32_t out) {
  // Zero-initialising leaves the id, the long name and the instance limit at zero, and the table
  // below relies on that for its synthetic rows.
  ComponentInfo d{};
  d.interfaceVersion = 0x40001;
  d.typesVersion = 0x10001;
  d.typeFlags = typeFlags;
  d.compVersion = 1;
  d.compBuild = 1;
  std::snprintf(d.shortName, sizeof d.shortName, "%s", shortName);
  d.inputPins = in;
  d.outputPins = out;
  return d;
}

// Each row is checked twice: first the descriptor's own fields, then an instance made from it,
// which shows the worker priority and progress kind derived at creation. Type flags 0x100010, for
// example, must give priority 14 and progress kind 0x100, while 0x800080 must give 0 for both.
TEST_F(CompLibrary, ShippedDescriptorsAndTheirDefaultPriorities) {
  struct Row {
    const ComponentInfo* descriptor = nullptr;
    ComponentInfo synthetic = {};  // used when descriptor is null
    const char* shortName;
    const char* longName;
    uint8_t idLast[2] = {};  // the last two bytes of the component id
    uint32_t typeFlags, version, build, in, out, maxInstances;
    int32_t priority;
    uint32_t progressKind;
  };
  const Row rows[] = {
      {.descriptor = &kShippedVENC, .shortName = "VENC", .longName = "Video Encoder", .idLast = {0x00, 0x22},
       .typeFlags = 0x200010, .version = 2, .build = 1, .in = 1, .out = 1, .maxInstances = 0, .priority = 14,
       .progressKind = 1},
      {.descriptor = &kShippedCMUX, .shortName = "CMUX", .longName = "Pelkor Mux Writer", .idLast = {0x00, 0x07},
       .typeFlags = 0x800080, .version = 1, .build = 1, .in = 2, .out = 1, .maxInstances = 16, .priority = 0,
       .progressKind = 0},
      {.descriptor = &kShippedAENC, .shortName = "AENC", .longName = "Pelkor Audio Encoder", .idLast = {0x00, 0x23},
       .typeFlags = 0x100010, .version = 1, .build = 1, .in = 1, .out = 1, .maxInstances = 0, .priority = 14,
       .progressKind = 0x100},
      {.descriptor = &kShippedVSCALER, .shortName = "VSCALER", .longName = "Video Scaler", .idLast = {0x02, 0x01},
       .typeFlags = 0x200020, .version = 1, .build = 1, .in = 1, .out = 1, .maxInstances = 0, .priority = 14,
       .progressKind = 1},
      {.descriptor = &kShippedMULTIVENC, .shortName = "MULTIVENC", .longName = "Multi Video Encoder",
       .idLast = {0x00, 0x72}, .typeFlags = 0x200010, .version = 1, .build = 1, .in = 1, .out = 1,
       .maxInstances = 0, .priority = 14, .progressKind = 1},
      // Descriptors of types no shipped component has: a reader and a demultiplexer.
      {.synthetic = OtherDescriptor(0x200001, "READER", 0, 1),
       .shortName = "READER", .longName = "", .typeFlags = 0x200001, .version = 1, .build = 1, .in = 0, .out = 1,
       .maxInstances = 0, .priority = 14, .progressKind = 0},
      {.synthetic = OtherDescriptor(0x100084, "DEMUX", 1, 2),
       .shortName = "DEMUX", .longName = "", .typeFlags = 0x100084, .version = 1, .build = 1, .in = 1, .out = 2,
       .maxInstances = 0, .priority = 14, .progressKind = 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shortName);
    // Both branches are const lvalues of the same type, so this binds to the chosen descriptor
    // itself and copies nothing.
    const ComponentInfo& d = row.descriptor ? *row.descriptor : row.synthetic;
    EXPECT_EQ(d.interfaceVersion, 0x40001u);
    EXPECT_EQ(d.typesVersion, 0x10001u);
    EXPECT_STREQ(d.shortName, row.shortName);
    EXPECT_STREQ(d.longName, row.longName);
    if (row.descriptor) {
      // Shipped ids differ only in their last two bytes, so {0x00, 0x22} expands to 00 10 EF 00 00
      // 00 00 22. Synthetic rows have no id to compare.
      const uint8_t id[8] = {0x00, 0x10, 0xEF, 0x00, 0x00, 0x00, row.idLast[0], row.idLast[1]};
      EXPECT_EQ(std::memcmp(d.compId, id, 8), 0);
    }
    EXPECT_EQ(d.typeFlags, row.typeFlags);
    EXPECT_EQ(d.compVersion, row.version);
    EXPECT_EQ(d.compBuild, row.build);
    EXPECT_EQ(d.inputPins, row.in);
    EXPECT_EQ(d.outputPins, row.out);
    EXPECT_EQ(d.maxInstances, row.maxInstances);
    ComponentInstance* instance = nullptr;
    ASSERT_EQ(CompBase_CreateInstance(&d, 0, &instance), QVA_SUCCESS);
    EXPECT_EQ(instance->workerPriority, row.priority);
    EXPECT_EQ(instance->progressKind.load(), row.progressKind);
    // The descriptor part of the instance must match its source byte for byte, but only up to the
    // method table, which is left out of the comparison.
    EXPECT_EQ(std::memcmp(static_cast<ComponentInfo*>(instance), &d, offsetof(ComponentInfo, methods)), 0);
    EXPECT_EQ(CompBase_Release(instance), QVA_SUCCESS);
  }
}

// Allocation hook that fails requests below 256 bytes: 255 yields null, 256 goes through to
// malloc. A large block can therefore still be obtained while a small one that belongs to it is
// refused.
void* RefuseSmall(size_t size) { return size < 256 ? nullptr : std::malloc(size); }

// The steps run in sequence on one fixture. Each group releases its instances, because the live
// count, the instance limit and the remembered indices all depend on what is still alive.
TEST_F(CompLibrary, InstancesAsATable) {
  uint32_t live = 0;
  // Unknown id: 7, nothing made.
  const uint8_t unknown[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ComponentInstance* instance = nullptr;
  EXPECT_EQ(CompBase_Create(unknown, 0, &instance), QVA_ERR_NOTFOUND);
  CompBase_LibIsInit(&live);
  EXPECT_EQ(live, 0u);

  // No id: the first descriptor, with a zeroed private area and the defaults.
  ASSERT_EQ(CompBase_Create(nullptr, 40, &instance), QVA_SUCCESS);
  EXPECT_STREQ(instance->shortName, "TENC");
  EXPECT_STREQ(CompBase_GetLibraryName(), "TENC");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(instance->privateArea) % 16, 0u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<uint8_t*>(instance->privateArea)[i], 0);
  EXPECT_EQ(instance->state.load(), QVA_STATE_NONE);
  EXPECT_EQ(instance->progressInterval.load(), 250u);
  EXPECT_EQ(instance->inputMode.load(), 1u);
  EXPECT_EQ(instance->inputPin[0].bufferSize, 8192u);
  EXPECT_EQ(instance->inputPin[0].bufferCount, 2u);
  EXPECT_EQ(instance->outputPin[3].bufferCount, 64u);
  EXPECT_EQ(instance->statistics.stateBits, QVA_STATS_RESET);
  EXPECT_EQ(instance->statistics.blockMarker, 129);
  EXPECT_EQ(instance->methods.QVAComp_PushInput, kCompLibDefaultMethods.QVAComp_PushInput);
  EXPECT_EQ(CompBase_Release(instance), QVA_SUCCESS);
  // A double release is answered without touching the freed block.
  EXPECT_EQ(CompBase_Release(instance), QVA_ERR_BADHANDLE);

  // The instance limit.
  std::vector<ComponentInstance*> muxers;
  // Sixteen muxers fill the limit, so the next creation must report busy. The library name has
  // moved from TENC to TMUX, following the component type created since.
  for (int i = 0; i < 16; ++i) muxers.push_back(Create(kTestMuxer));
  EXPECT_EQ(CompBase_Create(kTestMuxer.compId, 0, &instance), QVA_ERR_BUSY);
  EXPECT_STREQ(CompBase_GetLibraryName(), "TMUX");
  for (ComponentInstance* m : muxers) CompBase_Release(m);

  // Remembered instances: a released one is never handed out.
  ComponentInstance* a = Create(kTestEncoder);
  ComponentInstance* b = Create(kTestEncoder);
  EXPECT_EQ(CompBase_GetInstance(0), a);
  EXPECT_EQ(CompBase_GetInstance(1), b);
  CompBase_Release(a);
  // With a gone, only b is live, and c is expected at index 1, where b was remembered. So b drops
  // out of the lookup although it is still alive, and index 0 stays empty instead of being reused.
  ComponentInstance* c = Create(kTestEncoder);
  EXPECT_EQ(CompBase_GetIndex(c), 1u);
  EXPECT_EQ(CompBase_GetInstance(0), nullptr);
  EXPECT_EQ(CompBase_GetInstance(1), c);
  CompBase_Release(b);
  CompBase_Release(c);
  std::vector<ComponentInstance*> many;
  // The lookup covers indices 0 to 31. The 33rd instance is created normally but cannot be found
  // by index, so it has to be released through its own pointer.
  for (int i = 0; i < 33; ++i) many.push_back(Create(kTestEncoder));
  EXPECT_EQ(CompBase_GetInstance(31), many[31]);
  EXPECT_EQ(CompBase_GetInstance(32), nullptr);
  for (ComponentInstance* m : many) CompBase_Release(m);

  // A refused lock fails the creation as a whole.
  auto previous = platform::SetHeapAllocateHook(RefuseSmall);
  EXPECT_EQ(CompBase_Create(nullptr, 0, &instance), QVA_ERR_NOMEMORY);
  platform::SetHeapAllocateHook(previous);
  CompBase_LibIsInit(&live);
  EXPECT_EQ(live, 0u);

  // Descriptor queries.
  EXPECT_EQ(CompBase_LibGetCount(), 3u);
  // With three descriptors the valid indices are 0 to 2, and index 3 is rejected. The short name
  // is read at byte 28 of the 112-byte record, the same offset the Python test uses.
  uint8_t record[112];
  EXPECT_EQ(CompBase_GetInfo(2, record), QVA_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 28), "TSINK");
  EXPECT_EQ(CompBase_GetInfo(3, record), QVA_ERR_BADARG);
  EXPECT_EQ(CompBase_GetInfo(0, nullptr), QVA_ERR_BADARG);
}

// A process hook that outlasts the release of its instance: it holds its round until the
// instance's private part is freed, or for a while when that does not come.
struct PrivatePartWatch {
  // Guards privateFreed and roundsThatSawItFreed, which the worker and the releasing thread both
  // use. The event below is raised without holding it.
  std::mutex mutex;
  std::condition_variable freed;
  bool privateFreed = false;
  // Goes up only when a round finds the private part already freed while it is still running, so a
  // correct release leaves it at zero.
  int roundsThatSawItFreed = 0;
  CountingEvent processing;
};
// The hooks receive no pointer to the watch, so they find it here. It must be set before the
// worker can run a round and must point to a live object for as long as either hook can be called.
PrivatePartWatch* g_watch = nullptr;

// Called during the release of the instance. Setting the flag under the mutex and then notifying
// wakes a round that is still waiting, which is how a premature free gets noticed.
void FreePrivatePart(ComponentInstance*) {
  std::lock_guard<std::mutex> lock(g_watch->mutex);
  g_watch->privateFreed = true;
  g_watch->freed.notify_all();
}

// Null and format buffers return at once, so the event marks only a round with real data. The wait
// gives up the mutex, letting FreePrivatePart in. If release waits for the worker, the 300 ms run
// out with the flag still false and nothing is counted; if the part is freed first, the round
// wakes early and counts one.
QVAStatus RoundThatUsesThePrivatePart(ComponentInstance*, ComponentBuffer* buffer) {
  if (buffer == nullptr || (buffer->flags & QVA_BUFFLAG_FORMAT)) return QVA_SUCCESS;
  g_watch->processing.Raise();
  std::unique_lock<std::mutex> lock(g_watch->mutex);
  g_watch->freed.wait_for(lock, std::chrono::milliseconds(300), [] { return g_watch->privateFreed; });
  if (g_watch->privateFreed) g_watch->roundsThatSawItFreed++;
  return QVA_SUCCESS;
}

// QVACompRelease of an instance whose worker still runs (no QVAComp_End came first) stops the
// worker before the component frees its private part: a round in progress still uses it.
TEST_F(CompLibrary, AReleaseWithoutAnEndFreesThePrivatePartOnlyAfterTheWorker) {
  PrivatePartWatch watch;
  g_watch = &watch;
  // FreePrivatePart takes the last place in the definition, and the same definition is passed to
  // both creation and release, so the release reaches it.
  const CompLibraryDefinition library = {nullptr, 0, 64, 4096, 2, 4096, 8, nullptr, nullptr, nullptr, FreePrivatePart};
  Hooks().process = RoundThatUsesThePrivatePart;
  ComponentInstance* instance = nullptr;
  ASSERT_EQ(CompLib_Create(&library, kTestEncoder.compId, &instance), QVA_SUCCESS);
  ASSERT_EQ(CompLib_Start(instance), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SendCommand(instance, CMD_PLAY, 1, 0, 0, 0, 0), QVA_SUCCESS);
  // The buffer refers to this stack array as external data, so the array has to stay in scope
  // until the release has stopped the worker.
  uint8_t data[16] = {};
  ComponentBuffer buffer{};
  buffer.flags = QVA_BUFFLAG_EXTERNAL;
  buffer.frameworkMark = 1;
  buffer.data = data;
  buffer.length = buffer.capacity = sizeof data;
  ASSERT_EQ(CompBase_PushInput(instance, 0, &buffer, QVA_INFINITE, nullptr), QVA_SUCCESS);
  // Waits until the worker is inside the round. Without this the release could come before any
  // processing, and the test would pass without exercising the overlap.
  ASSERT_TRUE(watch.processing.WaitFor());
  EXPECT_EQ(CompLib_ReleaseInstance(&library, instance), QVA_SUCCESS);
  EXPECT_TRUE(watch.privateFreed);
  EXPECT_EQ(watch.roundsThatSawItFreed, 0) << "the private part was freed under a running round";
  g_watch = nullptr;
}

// Compares the whole set of names, so an additional exported symbol fails the test just as a
// missing one does.
TEST(CompExports, EachTestLibraryExportsExactlyTheSixEntryPoints) {
  for (const char* file : {"libframework_iso_a.so", "libframework_iso_b.so"}) {
    const std::string path = TestLibraryDir() + "/" + file;
    ProcessResult nm = RunProcess({RequireProgram("nm"), "-D", "--defined-only", path});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
      // Absolute symbols are skipped, because nm lists symbol version names as kind A. A version
      // suffix is cut at the '@'; a name without one is kept whole, since find then returns npos.
      if (kind != "A") names.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(names, (std::set<std::string>{"QVACompCreate", "QVACompGetInfo", "QVACompLibGetCount",
                                            "QVACompLibInit", "QVACompLibRelease", "QVACompRelease"}))
        << file;
  }
}

TEST(CompExports, PythonReadsTheInformationRecord) {
  // A sanitized library cannot be loaded into an uninstrumented interpreter.
  ORX_RELEASE_ONLY();
  // Reads the record by raw offsets, as a foreign caller would: five little-endian 32-bit values
  // from byte 0, the name in bytes 28 to 43, and three more values from byte 76. The library has
  // one descriptor, so index 0 returns 0 and index 1 returns the error code 3.
  const std::string out = RunPython(
      "import ctypes,struct,sys\n"
      "lib=ctypes.CDLL(sys.argv[1])\n"
      "print(lib.QVACompLibGetCount())\n"
      "record=ctypes.create_string_buffer(112)\n"
      "print(lib.QVACompGetInfo(0, record))\n"
      "iv,tv,flags,ver,build=struct.unpack_from('<5I', record.raw)\n"
      "name=record.raw[28:44].split(b'\\0')[0].decode()\n"
      "pins=struct.unpack_from('<3I', record.raw, 76)\n"
      "print(hex(iv), hex(tv), hex(flags), ver, build, name, pins)\n"
      "print(lib.QVACompGetInfo(1, record))\n",
      {TestLibraryDir() + "/libframework_iso_a.so"});
  EXPECT_EQ(out, "1\n0\n0x40001 0x10001 0x200020 3 7 ISOA (1, 1, 0)\n3\n");
}

// Goes through the instance's own method table, so the answer comes from the library that made it.
// The check is an EXPECT because ASSERT cannot be used in a function that returns a value; on
// failure the report may stay zeroed.
IsolationReport Report(ComponentInstance* instance) {
  IsolationReport report{};
  EXPECT_EQ(instance->methods.QVAComp_GetParam(instance, kIsolationReportParam, &report, sizeof report), QVA_SUCCESS);
  return report;
}

TEST(CompIsolation, TwoLibrariesKeepTheirOwnRecordsCountersAndHooks) {
  // A globally loaded library offers its symbols to those loaded after it, so the second could
  // bind to the first one's code or data. Running both orders puts each library in each role.
  for (bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "A loaded first, globally" : "B loaded first, globally");
    ComponentLibrary first(aFirst ? "libframework_iso_a.so" : "libframework_iso_b.so",
                           {.folder = LibraryFolder::kTestLibraries, .global = true});
    ComponentLibrary second(aFirst ? "libframework_iso_b.so" : "libframework_iso_a.so",
                            {.folder = LibraryFolder::kTestLibraries});
    ASSERT_TRUE(first.Loaded() && second.Loaded());
    ComponentLibrary* a = aFirst ? &first : &second;
    ComponentLibrary* b = aFirst ? &second : &first;
    ComponentInstance *a1, *a2, *b1;
    // Two instances in a and one in b make the expected live counts differ: 2 and 1. A shared
    // counter would show 3 in both.
    ASSERT_EQ(a->create(nullptr, &a1), QVA_SUCCESS);
    ASSERT_EQ(a->create(nullptr, &a2), QVA_SUCCESS);
    ASSERT_EQ(b->create(nullptr, &b1), QVA_SUCCESS);
    // The value travels in the pointer argument itself, hence the size of 0. Only a's tracing is
    // switched on, so a current manager appearing in b's report would mean shared state.
    a1->methods.QVAComp_SetParam(a1, kIsolationTraceParam, reinterpret_cast<void*>(1), 0);
    ASSERT_EQ(a1->methods.QVAComp_Start(a1), QVA_SUCCESS);
    ASSERT_EQ(b1->methods.QVAComp_Start(b1), QVA_SUCCESS);
    // Each worker runs its own library's process hook.
    for (ComponentInstance* c : {a1, b1}) {
      uint8_t data[16] = {};
      ComponentBuffer buffer{};
      buffer.flags = QVA_BUFFLAG_EXTERNAL;
      buffer.data = data;
      buffer.length = buffer.capacity = sizeof data;
      ASSERT_EQ(c->methods.QVAComp_SendCommand(c, CMD_PLAY, 1, 0, 0, 0, 0), QVA_SUCCESS);
      ASSERT_EQ(c->methods.QVAComp_PushInput(c, 0, &buffer, QVA_INFINITE, nullptr), QVA_SUCCESS);
      // The report is the loaded library's; it says when its worker has run the hook.
      EXPECT_TRUE(PollUntil([c] { return Report(c).processCalls != 0; }));
    }
    // Ending both workers before the reports lets the destroy hooks run, so their counts can be
    // compared. The instances themselves stay live and still count.
    ASSERT_EQ(a1->methods.QVAComp_End(a1), QVA_SUCCESS);
    ASSERT_EQ(b1->methods.QVAComp_End(b1), QVA_SUCCESS);

    const IsolationReport ra = Report(a1);
    const IsolationReport rb = Report(b1);
    EXPECT_EQ(ra.liveCount, 2u);
    EXPECT_EQ(rb.liveCount, 1u);
    EXPECT_STREQ(ra.compName, "ISOA");
    EXPECT_STREQ(rb.compName, "ISOB");
    EXPECT_NE(ra.currentManager, nullptr);
    EXPECT_EQ(rb.currentManager, nullptr);
    // One create call is expected in a despite its two instances, because a2 was never started.
    EXPECT_EQ(ra.createCalls, 1u);
    EXPECT_EQ(rb.createCalls, 1u);
    EXPECT_EQ(ra.destroyCalls, 1u);
    EXPECT_EQ(rb.destroyCalls, 1u);
    EXPECT_EQ(ra.processCalls, 1u);
    EXPECT_EQ(rb.processCalls, 1u);
    EXPECT_EQ(ra.foreignProcessCalls + rb.foreignProcessCalls, 0u);
    EXPECT_GT(ra.memory.allocations, rb.memory.allocations);
    EXPECT_NE(ra.memory.liveBytes, rb.memory.liveBytes);
    // Each library recognises only its own instances.
    EXPECT_EQ(b->release(a1), QVA_ERR_BADHANDLE);
    a1->methods.QVAComp_SetParam(a1, kIsolationTraceParam, nullptr, 0);
    EXPECT_EQ(a->release(a1), QVA_SUCCESS);
    EXPECT_EQ(a->release(a2), QVA_SUCCESS);
    EXPECT_EQ(b->release(b1), QVA_SUCCESS);
    EXPECT_EQ(a->release(a1), QVA_ERR_BADHANDLE);
  }
}

}  // namespace
}  // namespace orx::test
