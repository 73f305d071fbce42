// The type registries and the objects made from them, with test types of our own.
#include <gtest/gtest.h>

#include <string>

#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl::test {
namespace {

constexpr int32_t kTestKern = 0x7001;
constexpr int32_t kTestBuf = 0x7002;

// These two count how often the library reached the type's own operations, which is how a case
// proves that a refusal came before the call. The address of the first also serves as a non-null
// pPrivate value.
int g_kernCreates = 0;
int g_kernDestroys = 0;
// A negative value makes KernCreate fail with exactly that value; SetUp puts it back to 0.
int32_t g_createAnswer = 0;

// The call is counted before the failure check, so a refused creation counts too, while pPrivate
// is set only on success.
int32_t KernCreate(HblKernType* type) {
  ++g_kernCreates;
  if (g_createAnswer < 0) return g_createAnswer;
  type->pPrivate = &g_kernCreates;
  return 0;
}
// Behaves differently from KernCreate only in leaving no trace; what matters is its address, which
// shows whose record the registry kept.
int32_t KernCreateOther(HblKernType*) { return 0; }
// Hands the stage back as the result, so a caller of HblJobRun can see that its argument came
// through unchanged.
int32_t KernRun(HblKernType*, HblJob*, void*, int32_t stage) { return stage; }
int32_t KernDestroy(HblKernType* type) {
  ++g_kernDestroys;
  type->pPrivate = nullptr;
  return 0;
}
int32_t KernInfo(HblKernType*, void*, int32_t) { return 0; }
int32_t NoDevice(const GcxDeviceAttribs*) { return 0; }

// Fills just the three operations that registration insists on. The support test and the
// information operation stay null, and cases set them when they need a record that differs.
HblKernType TestKernType() {
  HblKernType t{};
  t.iType = kTestKern;
  t.pfnKernCreate = KernCreate;
  t.pfnKernRun = KernRun;
  t.pfnKernDestroy = KernDestroy;
  return t;
}

// A buffer type of one plane with neither bytes-per-component nor component-count operation.
int g_planeValue = 7;
// One function stands in for six integer operations of the buffer type. It answers 7 for plane 0
// once BufCreate has set pPrivate, and -1 for another plane or before creation.
int32_t PlaneInt(HblBufType* type, int32_t plane) { return plane == 0 && type->pPrivate ? g_planeValue : -1; }
void* PlaneAddr(HblBufType*, int32_t) { return nullptr; }
int32_t SetStamp(HblBufType*, int32_t, int32_t) { return 0; }
// The create operation itself must state the number of planes; HblBufCreate refuses an object
// whose count is still 0 afterwards.
int32_t BufCreate(HblBufType* type) {
  type->pPrivate = &g_planeValue;
  type->iNumPlanes = 1;
  return 0;
}
// Reports success but leaves iNumPlanes at the 0 it got from value-initialisation, so only the
// plane count can make the creation fail.
int32_t BufCreateNoPlanes(HblBufType*) { return 0; }
int32_t BufDestroy(HblBufType* type) {
  type->pPrivate = nullptr;
  return 0;
}

HblBufType TestBufType() {
  HblBufType t{};
  t.iType = kTestBuf;
  t.pfnGetWidth = PlaneInt;
  t.pfnGetHeight = PlaneInt;
  t.pfnGetPitch = PlaneInt;
  t.pfnGetCpuAddr = PlaneAddr;
  t.pfnNewStamp = PlaneInt;
  t.pfnGetStamp = PlaneInt;
  t.pfnSetStamp = SetStamp;
  t.pfnBufferCreate = BufCreate;
  t.pfnBufferDestroy = BufDestroy;
  t.pfnGetMem = PlaneInt;
  return t;
}

class HblRegistry : public ::testing::Test {
 protected:
  void SetUp() override { g_kernCreates = g_kernDestroys = 0, g_createAnswer = 0; }
  void TearDown() override {
    // Leaves the registries as it found them whatever a case registered.
    HblKernType k = HblKernFindType(kTestKern) != nullptr ? *HblKernFindType(kTestKern) : TestKernType();
    // Unregistering needs a record that matches the stored one, so the stored copy is used when
    // there is one. Otherwise the call fails with a "not registered" message, which StderrOf keeps
    // out of the test output.
    StderrOf([&] { HblKernUnregister(&k); });
    HblBufType b = HblBufFindType(kTestBuf) != nullptr ? *HblBufFindType(kTestBuf) : TestBufType();
    StderrOf([&] { HblBufUnregister(&b); });
  }
};

// Each of the three required operations is removed in turn from an otherwise valid record. After
// every refusal the type must also be absent, so a failed registration leaves nothing behind.
TEST_F(HblRegistry, KernelRecordsMissingARequiredOperationAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(HblKernType&);
  };
  const Case cases[] = {
      {"create", [](HblKernType& t) { t.pfnKernCreate = nullptr; }},
      {"run", [](HblKernType& t) { t.pfnKernRun = nullptr; }},
      {"destroy", [](HblKernType& t) { t.pfnKernDestroy = nullptr; }},
  };
  for (const Case& c : cases) {
    HblKernType t = TestKernType();
    c.spoil(t);
    int32_t result = 0;
    EXPECT_EQ(StderrOf([&] { result = HblKernRegister(&t); }),
              "ERROR: HblKernRegister: 'iType = 0x00007001' inconsistent parameters\n")
        << c.what;
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(HblKernFindType(kTestKern), nullptr) << c.what;
  }
}

// The second record differs in its create operation, so finding KernCreate afterwards proves that
// the refused call did not overwrite the entry. The pPrivate check shows that a caller's value is
// not carried into the registry.
TEST_F(HblRegistry, RegisteringTwiceKeepsTheFirstRecord) {
  HblKernType first = TestKernType();
  first.pPrivate = &g_kernCreates;  // stored as 0
  ASSERT_EQ(HblKernRegister(&first), 0);
  HblKernType second = TestKernType();
  second.pfnKernCreate = KernCreateOther;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblKernRegister(&second); }),
            "ERROR: HblKernRegister: 'iType = 0x00007001' already registered\n");
  EXPECT_EQ(result, -1);
  ASSERT_NE(HblKernFindType(kTestKern), nullptr);
  EXPECT_EQ(HblKernFindType(kTestKern)->pfnKernCreate, &KernCreate);
  EXPECT_EQ(HblKernFindType(kTestKern)->pPrivate, nullptr);
}

// A matching type code is not enough to unregister: one differing operation pointer is refused and
// the entry stays. The exact record then succeeds once, and a repeat gets the other message, "not
// registered".
TEST_F(HblRegistry, UnregisteringWithADifferentRecordKeepsTheType) {
  HblKernType t = TestKernType();
  ASSERT_EQ(HblKernRegister(&t), 0);
  HblKernType other = t;
  other.pfnIsSupported = NoDevice;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblKernUnregister(&other); }),
            "ERROR: HblKernUnregister: 'iType = 0x00007001' has inconsistent parameters\n");
  EXPECT_EQ(result, -1);
  EXPECT_NE(HblKernFindType(kTestKern), nullptr);
  EXPECT_EQ(HblKernUnregister(&t), 0);
  EXPECT_EQ(HblKernFindType(kTestKern), nullptr);
  EXPECT_EQ(StderrOf([&] { result = HblKernUnregister(&t); }),
            "ERROR: HblKernUnregister: 'iType = 0x00007001' not registered\n");
  EXPECT_EQ(result, -1);
}

TEST_F(HblRegistry, BufferRecordsOwnedOrIncompleteAreRefused) {
  HblBuf someone{};
  struct Case {
    const char* what;
    // A std::function rather than a plain function pointer, because the owner case captures a
    // local object.
    std::function<void(HblBufType&)> spoil;
  };
  const Case cases[] = {
      {"owner", [&](HblBufType& t) { t.pOwner = &someone; }},
      {"width", [](HblBufType& t) { t.pfnGetWidth = nullptr; }},
      {"cpu address", [](HblBufType& t) { t.pfnGetCpuAddr = nullptr; }},
      {"set stamp", [](HblBufType& t) { t.pfnSetStamp = nullptr; }},
      {"destroy", [](HblBufType& t) { t.pfnBufferDestroy = nullptr; }},
      {"memory", [](HblBufType& t) { t.pfnGetMem = nullptr; }},
  };
  for (const Case& c : cases) {
    HblBufType t = TestBufType();
    c.spoil(t);
    int32_t result = 0;
    EXPECT_EQ(StderrOf([&] { result = HblBufRegister(&t); }),
              "ERROR: HblBufRegister: 'iType = 0x00007002' has inconsistent parameters\n")
        << c.what;
    EXPECT_EQ(result, -1) << c.what;
  }
  int32_t result = 0;
  // A null record has no code to print, so the message shows -1 as 0xffffffff.
  EXPECT_EQ(StderrOf([&] { result = HblBufRegister(nullptr); }),
            "ERROR: HblBufRegister: 'iType = 0xffffffff' has inconsistent parameters\n");
  EXPECT_EQ(HblBufFindType(kTestBuf), nullptr);
}

TEST_F(HblRegistry, ABufferTypeWithoutComponentOperationsAnswersMinusOneForThem) {
  HblBufType t = TestBufType();
  ASSERT_EQ(HblBufRegister(&t), 0);
  HblBuf buf{};
  buf.iType = kTestBuf;
  // Creation gives the object its own copy of the type and fills in its operation pointers, which
  // the calls below go through.
  ASSERT_EQ(HblBufCreate(&buf), 0);
  EXPECT_EQ(buf.GetPlanes(&buf), 1);
  EXPECT_EQ(buf.GetWidth(&buf, 0), 7);
  // This -1 comes from PlaneInt, which knows only plane 0; the next ones come from the library,
  // since the type has no such operations.
  EXPECT_EQ(buf.GetWidth(&buf, 1), -1);
  EXPECT_EQ(buf.GetBytesPerComp(&buf, 0), -1);
  EXPECT_EQ(buf.GetNumComps(&buf, 0), -1);
  int32_t info = 0;
  EXPECT_EQ(buf.GetInfo(&buf, &info, 0), -1);
  // A copy whose code the user changed answers nothing.
  buf.pType->iType = kTestBuf + 1;
  // PlaneInt ignores the type code and would still answer 7, so the -1 shows that the code is
  // checked before the type's operation is called.
  EXPECT_EQ(buf.GetWidth(&buf, 0), -1);
  EXPECT_EQ(buf.GetCpuAddr(&buf, 0), nullptr);
  int32_t result = 0;
  // The message prints the object's own code 0x7002, not the 0x7003 now in its copy. The object
  // stays intact, so restoring the copy lets the next destroy succeed.
  EXPECT_EQ(StderrOf([&] { result = HblBufDestroy(&buf); }),
            "ERROR: HblBufDestroy: 'iType = 0x00007002' has inconsistent parameters\n");
  EXPECT_EQ(result, -1);
  buf.pType->iType = kTestBuf;
  EXPECT_EQ(HblBufDestroy(&buf), 0);
  EXPECT_EQ(buf.pType, nullptr);
  EXPECT_EQ(buf.GetWidth, nullptr);
}

TEST_F(HblRegistry, ABufferTypeAnsweringNoPlanesLeavesTheObjectUncreated) {
  HblBufType t = TestBufType();
  t.pfnBufferCreate = BufCreateNoPlanes;
  ASSERT_EQ(HblBufRegister(&t), 0);
  HblBuf buf{};
  buf.iType = kTestBuf;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblBufCreate(&buf); }),
            "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00007002') returned 0 planes\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(buf.pType, nullptr);
}

TEST_F(HblRegistry, KernelObjectsFromCreateToDestroy) {
  HblKern kern{};
  kern.iType = kTestKern;
  int32_t result = 0;
  // A code never registered is "not supported", not "not registered".
  EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&kern); }),
            "ERROR: HblKernCreate: 'iType = 0x00007001' not supported on requested hardware\n");
  EXPECT_EQ(result, -1);
  HblKernType t = TestKernType();
  ASSERT_EQ(HblKernRegister(&t), 0);
  // The type's -5 appears in the message as its 32-bit pattern 0xfffffffb, while the caller gets a
  // plain -1.
  g_createAnswer = -5;
  EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&kern); }),
            "ERROR: HblKernCreate: pfnKernCreate('iType = 0x00007001') => 0xfffffffb\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(kern.pType, nullptr);
  g_createAnswer = 0;
  ASSERT_EQ(HblKernCreate(&kern), 0);
  EXPECT_EQ(kern.pType->pOwner, &kern);
  EXPECT_EQ(kern.pType->pPrivate, &g_kernCreates);
  EXPECT_EQ(kern.GetInfo(&kern, &result, 0), -1);  // the type has no information
  // A run reaches the type's run operation through the job.
  HblJob job{};
  // A record on the stack is enough here, as KernRun never looks at the job.
  HblJobRecord record{};
  job.pRecord = &record;
  EXPECT_EQ(HblJobRun(&job, &kern, nullptr, 42), 42);
  // A copy changed by its user is not destroyed.
  kern.pType->pfnGetInfo = KernInfo;
  EXPECT_EQ(StderrOf([&] { result = HblKernDestroy(&kern); }),
            "ERROR: HblKernDestroy: 'iType = 0x00007001' has inconsistent parameters\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(g_kernDestroys, 0);
  // Undoing the change makes the copy match the registered record again, which destroying
  // requires.
  kern.pType->pfnGetInfo = nullptr;
  EXPECT_EQ(HblKernDestroy(&kern), 0);
  EXPECT_EQ(g_kernDestroys, 1);
  EXPECT_EQ(kern.iType, 0);
  // Destroying cleared the code, so it is set again to show that a second destroy is refused even
  // with a registered code, and that the type's operation is not called twice.
  kern.iType = kTestKern;
  EXPECT_EQ(StderrOf([&] { result = HblKernDestroy(&kern); }),
            "ERROR: HblKernDestroy: 'iType = 0x00007001' has inconsistent parameters\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(g_kernDestroys, 1);
}

// A type's own test decides where it is supported, an unknown code counts as unsupported, and a
// type without a test is supported even for device -3. An unsupported type is refused before its
// create operation runs.
TEST_F(HblRegistry, SupportFollowsTheTypesOwnTest) {
  HblKernType t = TestKernType();
  t.pfnIsSupported = NoDevice;
  ASSERT_EQ(HblKernRegister(&t), 0);
  EXPECT_EQ(HblKernIsSupported(0, kTestKern), 0);
  EXPECT_EQ(HblKernIsSupported(0, kTestKern + 5), 0);
  HblBufType b = TestBufType();
  ASSERT_EQ(HblBufRegister(&b), 0);
  EXPECT_EQ(HblBufIsSupported(-3, kTestBuf), 1);  // no test of its own: every device
  HblKern kern{};
  kern.iType = kTestKern;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&kern); }),
            "ERROR: HblKernCreate: 'iType = 0x00007001' not supported on requested hardware\n");
  EXPECT_EQ(g_kernCreates, 0);
  ASSERT_EQ(HblKernUnregister(&t), 0);
}

}  // namespace
}  // namespace orx::hbl::test
