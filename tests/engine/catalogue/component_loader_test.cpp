// The catalogue and the loader with fixture component libraries in a temporary search folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalogue/component_catalogue.h"
#include "engine/catalogue/component_loader.h"
#include "engine/text/engine_trace.h"
#include "framework/qva_component.h"
#include "tests/engine/catalogue/fixture_component.h"
#include "tests/engine/catalogue/loader_test_support.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

// Asks the instance's own library through its method table, so the numbers describe that library's
// copy of the framework and not the test's. The instance must still be live. If the call fails,
// the expectation reports it and the caller gets the zeroed report.
FixtureReport Report(ComponentInstance* instance) {
  FixtureReport report{};
  EXPECT_EQ(instance->methods.QVAComp_GetParam(instance, kFixtureReportParam, &report, sizeof report), 0u);
  return report;
}

// Runs the action and returns what it wrote to stdout, which is where the trace arrives. gtest
// allows one stdout capture at a time, so the action must not start another.
std::string CapturedTrace(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

using ComponentLoader = LoaderTest;

// The file has the lib prefix, which a name outside the catalogue is not tried with, so a
// successful creation shows that the catalogue row supplied the file name.
TEST_F(ComponentLoader, CatalogueRowFindsQvavencAsLibqvavencSo) {
  const std::string path = Install(kFixtureLibrary, "libqvavenc.so");
  ComponentInstance* encoder = CompCreateByName("qvavenc", 0, 0);
  ASSERT_NE(encoder, nullptr);
  EXPECT_STREQ(encoder->shortName, "FIXT");
  // Created in lower case and looked up in upper case: names match whatever their case. The
  // entry's registration name is the file that was opened, not the component's name.
  const std::optional<ActiveCompInfo> entry = CompFindLoaded("QVAVENC", 0);
  ASSERT_TRUE(entry);
  EXPECT_STREQ(entry->registration.name, "libqvavenc.so");
  EXPECT_TRUE(IsLibraryMapped(path));
  EXPECT_EQ(CompUnload(encoder), 0u);
  EXPECT_FALSE(IsLibraryMapped(path));
}

TEST_F(ComponentLoader, NameOutsideTheCatalogueTriesSoThenDll) {
  struct Case {
    std::vector<std::string> files;
    std::string opened;
  };
  const Case cases[] = {
      {{"qvacmux.so"}, "qvacmux.so"},
      {{"qvacmux.dll"}, "qvacmux.dll"},
      {{"qvacmux.dll", "qvacmux.so"}, "qvacmux.so"},
  };
  // The three cases are the .so alone, the .dll alone and both together. With both present the .so
  // wins, although the .dll was installed first.
  for (const Case& c : cases) {
    // Empties the folder first, or a qvacmux.so left by an earlier case would answer for the .dll
    // case.
    for (const auto& file : std::filesystem::directory_iterator(folder_)) std::filesystem::remove(file.path());
    for (const std::string& file : c.files) Install(kFixtureLibrary, file);
    ComponentInstance* mux = CompCreateByName("qvacmux", 0, 0);
    ASSERT_NE(mux, nullptr) << c.opened;
    EXPECT_EQ(CompFindLoaded("qvacmux", 0)->registration.name, c.opened);
    EXPECT_TRUE(IsLibraryMapped(folder_ + "/" + c.opened));
    EXPECT_EQ(CompUnload(mux), 0u);
  }
}

// A name outside the catalogue is tried as name.so and name.dll however long it is: the list of
// the two was cut to the 95 characters of a row's field, so a long name lost its .dll file, and
// a longer one both.
TEST_F(ComponentLoader, ALongNameOutsideTheCatalogueTriesBothFilesWhole) {
  // With 60 letters the two names and their comma take 63 + 1 + 64 = 128 characters, so a cut at
  // 95 keeps the .so name and loses the .dll. With 100 letters the .so name alone is 103
  // characters, so a cut spoils both.
  const struct {
    size_t length;
    const char* ending;
  } rows[] = {{60, ".dll"}, {100, ".so"}, {100, ".dll"}};
  for (const auto& row : rows) {
    const std::string name(row.length, 'n');
    SCOPED_TRACE(std::to_string(row.length) + row.ending);
    for (const auto& file : std::filesystem::directory_iterator(folder_)) std::filesystem::remove(file.path());
    // The first attempt runs on an empty folder, so the failure text must show both names at full
    // length. The same name is then created once its file is there.
    EXPECT_EQ(CompCreateByName(name.c_str(), 0, 0), nullptr);
    EXPECT_EQ(CompLastCreateFailure(), "none of " + name + ".so," + name + ".dll is in " + folder_);
    const std::string path = Install(kFixtureLibrary, name + row.ending);
    ComponentInstance* instance = CompCreateByName(name.c_str(), 0, 0);
    ASSERT_NE(instance, nullptr) << CompLastCreateFailure();
    EXPECT_TRUE(IsLibraryMapped(path));
    EXPECT_EQ(CompFindCreated(name.c_str(), 0), instance);
    EXPECT_EQ(CompUnload(instance), 0u);
  }
}

TEST_F(ComponentLoader, ListCreatesFromTheFirstNameThatLoads) {
  Install(kFixtureLibrary, "good.so");
  // Spaces around a name are dropped and the names are tried from left to right. A name that fails
  // leaves no entry behind, and a semicolon separates names just as a comma does.
  ComponentInstance* instance = CompCreateByName(" bad , good", 0, 0);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(CompFindCreated("good", 0), instance);
  EXPECT_FALSE(CompFindLoaded("bad", 0));
  EXPECT_EQ(CompCreateByName("bad;worse", 0, 0), nullptr);
  EXPECT_EQ(CompUnload(instance), 0u);
}

TEST_F(ComponentLoader, SecondCreationReusesTheEntryAndTheLastReleaseUnloads) {
  const std::string path = Install(kFixtureLibrary, "libqvavenc.so");
  ComponentInstance* first = CompCreateByName("qvavenc", 0, 0);
  ComponentInstance* second = CompCreateByName("qvavenc", 0, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two creations give two separate instances but share one entry: the entry counts 2 references,
  // while the active count, which counts entries, stays at 1. The library's own live count agrees
  // with the references.
  EXPECT_NE(first, second);
  const std::optional<ActiveCompInfo> entry = CompFindLoaded("qvavenc", 0);
  EXPECT_EQ(entry->refCount, 2u);
  EXPECT_EQ(entry->created[0], first);
  EXPECT_EQ(entry->created[1], second);
  EXPECT_EQ(CompGetActiveCount(), 1u);
  EXPECT_EQ(Report(first).liveCount, 2u);

  // The first release must leave the library mapped, because the second instance still runs code
  // from it. The next line calls into that code to prove it.
  EXPECT_EQ(CompUnload(first), 0u);
  EXPECT_TRUE(IsLibraryMapped(path));
  EXPECT_EQ(Report(second).liveCount, 1u);
  EXPECT_EQ(CompUnload(second), 0u);
  EXPECT_FALSE(IsLibraryMapped(path));
  EXPECT_EQ(CompGetActiveCount(), 0u);
}

TEST_F(ComponentLoader, ReleasedHandlesAreForgotten) {
  Install(kFixtureLibrary, "libqvavenc.so");
  ComponentInstance* first = CompCreateByName("qvavenc", 0, 0);
  ComponentInstance* second = CompCreateByName("qvavenc", 0, 0);
  ASSERT_EQ(CompUnload(first), 0u);
  // Once the first handle is gone, the lookup moves on to the oldest instance that is left.
  EXPECT_EQ(CompFindCreated("qvavenc", 0), second);
  EXPECT_EQ(CompUnload(first), 7u);  // released before: no entry remembers it
  EXPECT_EQ(CompFindLoaded("qvavenc", 0)->refCount, 1u);
  ASSERT_EQ(CompUnload(second), 0u);
  EXPECT_EQ(CompFindCreated("qvavenc", 0), nullptr);
  EXPECT_EQ(CompUnload(second), 7u);
  // A null handle gets the same answer, 7, as a handle that no entry remembers.
  EXPECT_EQ(CompUnload(nullptr), 7u);
}

// What a lookup answers stays what it was when another thread releases the instance: the
// answer pointed into the table, whose entry the release clears (freeing its name and instance
// list) and the next load takes again.
TEST_F(ComponentLoader, ALookupOutlivesAnotherThreadsRelease) {
  const std::string name = "qvavenc_of_a_long_name";  // held outside the string itself
  const std::string path = Install(kFixtureLibrary, name + ".so");
  ComponentInstance* instance = CompCreateByName(name.c_str(), 0, 0);
  ASSERT_NE(instance, nullptr);
  const auto entry = CompFindLoaded(name.c_str(), 0);
  // The join comes before the checks, so the release has finished and the library is unmapped when
  // the copied answer is read.
  std::thread([instance] { EXPECT_EQ(CompUnload(instance), 0u); }).join();
  EXPECT_FALSE(IsLibraryMapped(path));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, name);
  EXPECT_EQ(entry->refCount, 1u);
  // The pointer is compared by value only. The instance has been released by now and must not be
  // dereferenced.
  EXPECT_EQ(entry->created, std::vector<ComponentInstance*>{instance});
  EXPECT_STREQ(entry->registration.name, (name + ".so").c_str());
}

TEST_F(ComponentLoader, TwelveInstancesReleasedLeaveTheLibraryUnmapped) {
  const std::string path = Install(kFixtureLibrary, "libqvavenc.so");
  std::vector<ComponentInstance*> instances;
  for (int i = 0; i < 12; ++i) {
    instances.push_back(CompCreateByName("qvavenc", 0, 0));
    ASSERT_NE(instances.back(), nullptr);
  }
  // The twelve handles share one entry. They are released in creation order, so each release takes
  // away the oldest remaining instance, and the library goes with the twelfth.
  EXPECT_EQ(CompFindLoaded("qvavenc", 0)->refCount, 12u);
  for (ComponentInstance* instance : instances) EXPECT_EQ(CompUnload(instance), 0u);
  EXPECT_FALSE(IsLibraryMapped(path));
  EXPECT_EQ(CompGetActiveCount(), 0u);
}

TEST_F(ComponentLoader, SearchFolderWithOrWithoutTrailingSeparator) {
  const std::string path = Install(kFixtureLibrary, "qvacmux.so");
  // Both spellings must lead to the same file, so the separator is supplied when the folder lacks
  // one and does no harm when it is there.
  for (const std::string& folder : {folder_, folder_ + "/"}) {
    CompSetLibPath(folder.c_str(), kLibPathNarrow);
    ComponentInstance* mux = CompCreateByName("qvacmux", 0, 0);
    ASSERT_NE(mux, nullptr) << folder;
    EXPECT_TRUE(IsLibraryMapped(path));
    EXPECT_EQ(CompUnload(mux), 0u);
  }
  char stored[512];
  // The folder set last ended in a separator and reads back with it. The wide folder test reads
  // one back without, so the text is kept as it was given and the joining happens when a file is
  // looked for.
  EXPECT_EQ(CompGetLibPath(stored, sizeof stored), 0u);
  EXPECT_EQ(std::string(stored), folder_ + "/");
}

TEST_F(ComponentLoader, WideSearchFoldersBecomeUtf8) {
  // The bytes C3 A8 are the UTF-8 form of one letter, U+00E8. It is a single unit in UTF-16 and in
  // UTF-32, so the conversion has to turn one unit into two bytes to find this folder.
  const std::filesystem::path wideFolder = std::filesystem::path(folder_) / "biblioth\xC3\xA8que";
  std::filesystem::create_directory(wideFolder);
  std::filesystem::copy_file(std::filesystem::path(TestLibraryDir()) / kFixtureLibrary, wideFolder / "qvacmux.so");
  const std::u16string utf16 = wideFolder.u16string();
  const std::u32string utf32 = wideFolder.u32string();
  // Texts and kinds pair up by index. The array holds bare pointers, so the two strings above must
  // live until the loop ends.
  const void* texts[] = {utf16.c_str(), utf32.c_str()};
  const uint32_t kinds[] = {kLibPathUtf16, kLibPathUtf32};
  for (int i = 0; i < 2; ++i) {
    CompSetLibPath(texts[i], kinds[i]);
    char stored[512];
    CompGetLibPath(stored, sizeof stored);
    EXPECT_EQ(std::string(stored), wideFolder.string());
    ComponentInstance* mux = CompCreateByName("qvacmux", 0, 0);
    ASSERT_NE(mux, nullptr) << "kind " << kinds[i];
    EXPECT_EQ(CompUnload(mux), 0u);
  }
}

// The search folder is one folder: a name holding the list separators was cut into two folders
// that did not exist, and no library of such an installation loaded.
TEST_F(ComponentLoader, ASearchFolderWhoseNameHoldsListSeparatorsIsOneFolder) {
  // The comma, the semicolon and the space have a meaning in a list of component names, but none
  // in the search folder.
  for (const char* name : {"orx,install", "orx;install", "orx install, 2"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder = std::filesystem::path(folder_) / name;
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(std::filesystem::path(TestLibraryDir()) / kFixtureLibrary, folder / "qvacmux.so");
    CompSetLibPath(folder.c_str(), kLibPathNarrow);
    ComponentInstance* mux = CompCreateByName("qvacmux", 0, 0);
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(CompUnload(mux), 0u);
  }
}

// What a creation that found no component tells its caller, for a line that names the library.
TEST_F(ComponentLoader, ACreationThatFailsSaysWhy) {
  Install(kFixtureNoLibInitLibrary, "nolib.so");
  // The temporary stream creates the file and closes it at the end of the statement, leaving zero
  // bytes. The dynamic linker rejects such a file, and its own words end the expected failure
  // text.
  std::ofstream(folder_ + "/empty.so");
  const struct {
    const char* names;
    std::string failure;
  } rows[] = {
      {.names = "missing", .failure = "none of missing.so,missing.dll is in " + folder_},
      {.names = "nolib", .failure = folder_ + "/nolib.so has no QVACompLibInit"},
      {.names = "empty", .failure = folder_ + "/empty.so: file too short"},
      {.names = "missing;nolib",
       .failure = "none of missing.so,missing.dll is in " + folder_ + "; " + folder_ + "/nolib.so has no QVACompLibInit"},
  };
  // A list in which no name loads reports one reason for each name, in list order, joined by a
  // semicolon and a space.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.names);
    EXPECT_EQ(CompCreateByName(row.names, 0, 0), nullptr);
    EXPECT_EQ(CompLastCreateFailure(), row.failure);
  }
  Install(kFixtureLibrary, "yes.so");
  // A name that fails before one that loads leaves no failure text: success clears it.
  ComponentInstance* instance = CompCreateByName("missing,yes", 0, 0);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(CompLastCreateFailure(), "");
  EXPECT_EQ(CompUnload(instance), 0u);
}

// A library that opens but gives no instance (its create entry refuses, or it has none) is let go
// again: nothing stays mapped and no place of the loader's table stays taken.
TEST_F(ComponentLoader, ALibraryThatGivesNoInstanceIsLetGo) {
  const struct {
    const char* fixture;
    const char* failure;
  } rows[] = {
      {.fixture = kFixtureRefusingCreateLibrary, .failure = "refuser: its create entry answered 22"},
      {.fixture = kFixtureWithoutCreateLibrary, .failure = "refuser.so has no QVACompCreate"},
  };
  // The 22 in the first text is the value the refusing fixture's create entry returns, passed on
  // unchanged. The second fixture is built without that entry, so the loader names the symbol it
  // lacks.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string path = Install(row.fixture, "refuser.so");
    // More attempts than the table has places: each must leave its place free.
    for (uint32_t i = 0; i <= kActiveCompEntries; ++i) {
      ASSERT_EQ(CompCreateByName("refuser", 0, 0), nullptr) << i;
      EXPECT_EQ(CompLastCreateFailure(), row.failure);
      EXPECT_EQ(CompGetActiveCount(), 0u);
      EXPECT_FALSE(CompFindLoaded("refuser", 0));
      EXPECT_FALSE(IsLibraryMapped(path));
    }
    // After one attempt more than the table has places, a good library must still find a free one.
    Install(kFixtureLibrary, "yes.so");
    ComponentInstance* instance = CompCreateByName("yes", 0, 0);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(CompUnload(instance), 0u);
    std::filesystem::remove(path);
  }
}

TEST_F(ComponentLoader, FailuresAreTracedAtLevelOne) {
  // SetUp turns the trace off, so the error flag has to be set before the creation or nothing is
  // captured.
  QVAengine_SetGlobalTraceMask(ENGINEDEBUG_FLAG_ERROR);
  Install(kFixtureNoLibInitLibrary, "nolib.so");
  Install(kFixtureLibrary, "yes.so");
  ComponentInstance* instance = nullptr;
  // The capture surrounds the creation alone. The list meets two kinds of failure, a file that
  // cannot be opened and a library without its init entry, before the third name loads.
  const std::string trace = CapturedTrace([&] { instance = CompCreateByName("missing,nolib,yes", 0, 0); });
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(CompFindCreated("yes", 0), instance);
  // The message lists both file names but carries the linker's error for the last one tried, the
  // .dll.
  EXPECT_NE(trace.find("ERROR - Failed to open Component library: missing.so,missing.dll (" + folder_ +
                       "/missing.dll: cannot open shared object file"),
            std::string::npos)
      << trace;
  // The text after hLib= is not checked, so the line is matched in two pieces around it.
  EXPECT_NE(trace.find("CompLoad(nolib) LibInit(hLib="), std::string::npos) << trace;
  EXPECT_NE(trace.find(folder_ + "/nolib.so) failed\n"), std::string::npos) << trace;
  EXPECT_EQ(CompUnload(instance), 0u);
}

TEST_F(ComponentLoader, InterfaceVersionMismatchIsWarnedAndKept) {
  QVAengine_SetGlobalTraceMask(ENGINEDEBUG_FLAG_ERROR);
  Install(kFixtureOldVersionLibrary, "oldcomp.so");
  ComponentInstance* instance = nullptr;
  const std::string trace = CapturedTrace([&] { instance = CompCreateByName("oldcomp", 0, 0); });
  ASSERT_NE(instance, nullptr);
  // The whole output is compared, so this warning must be the one line printed. The creation still
  // succeeds and the instance is released as usual.
  EXPECT_EQ(trace, "Warning: Component (FIXT) version mismatch: Engine=0x00040001 Comp=0x00030001\n");
  EXPECT_EQ(CompUnload(instance), 0u);
}

TEST_F(ComponentLoader, TwoLibrariesKeepTheirFrameworkCountersApart) {
  // The same fixture is copied to two files. The dynamic linker treats them as two libraries, so
  // each has its own globals, counters and live count.
  Install(kFixtureLibrary, "libqvavenc.so");
  Install(kFixtureLibrary, "qvacmux.so");
  const QVAMemCounters ownBefore = QVAGetMemCounters();
  ComponentInstance* encoderA = CompCreateByName("qvavenc", 0, 0);
  ComponentInstance* encoderB = CompCreateByName("qvavenc", 0, 0);
  ComponentInstance* mux = CompCreateByName("qvacmux", 0, 0);
  ASSERT_TRUE(encoderA && encoderB && mux);
  const FixtureReport encoders = Report(encoderA);
  const FixtureReport muxes = Report(mux);
  EXPECT_EQ(encoders.liveCount, 2u);
  EXPECT_EQ(muxes.liveCount, 1u);
  // The encoder library made two instances and the other made one, so the first must count more
  // allocations. Equal numbers would point to shared counters.
  EXPECT_GT(encoders.allocations, muxes.allocations);
  EXPECT_EQ(QVAGetMemCounters().allocations, ownBefore.allocations);  // the test's own copy is untouched
  EXPECT_EQ(CompUnload(encoderA), 0u);
  EXPECT_EQ(CompUnload(encoderB), 0u);
  // Releasing both encoders must not touch the other library's count.
  EXPECT_EQ(Report(mux).liveCount, 1u);
  EXPECT_EQ(CompUnload(mux), 0u);
}

// Two owners that find no entry of the other load the same library file twice (one mapping): the
// first owner's last release must not reset the library under the second owner's instances, or
// the next creation forgets them and their release is refused.
TEST_F(ComponentLoader, TwoOwnersOfOneLibraryKeepEachOthersInstancesLive) {
  const std::string path = Install(kFixtureLibrary, "libqvavenc.so");
  constexpr uintptr_t kFirstOwner = 1, kSecondOwner = 2;
  ComponentInstance* first = CompCreateByName("qvavenc", kFirstOwner, 0);
  // The second argument is the owner, and entries are looked up per owner. The second owner
  // therefore gets an entry of its own, which makes the active count 2 for one library file.
  ComponentInstance* second = CompCreateByName("qvavenc", kSecondOwner, 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(CompGetActiveCount(), 2u);
  EXPECT_EQ(CompUnload(first), 0u);
  // The first owner's entry is gone, but the library's release entry was not called, because the
  // other entry still uses the same mapping. The count is read from the library's own global.
  EXPECT_EQ(Report(second).libReleaseCalls, 0u);
  ComponentInstance* third = CompCreateByName("qvavenc", kSecondOwner, 0);
  ASSERT_NE(third, nullptr);
  // The live count of 2 is the second and third instances. If the library had been reset, it would
  // know the third one alone.
  EXPECT_EQ(Report(third).liveCount, 2u);
  EXPECT_EQ(CompUnload(second), 0u);
  EXPECT_EQ(Report(third).liveCount, 1u);  // the second instance was released, not refused
  EXPECT_EQ(CompUnload(third), 0u);
  EXPECT_EQ(CompGetActiveCount(), 0u);
  EXPECT_FALSE(IsLibraryMapped(path));
}

// A built-in component made by the test program.
std::vector<ComponentInstance*> g_staticCreated;
// Keeps its value from test to test, so a test that checks it sets it to 0 first.
uint32_t g_staticLibReleases = 0;
// Fills in the engine's own interface version, so the creation raises no version warning. The
// short name STATIC lets a test tell this instance from the fixture's FIXT. The instance comes
// from new and StaticRelease deletes it.
QVAStatus StaticCreate(const uint8_t*, ComponentInstance** out) {
  *out = new ComponentInstance();
  (*out)->interfaceVersion = QVA_INTERFACE_VERSION;
  std::strcpy((*out)->shortName, "STATIC");
  g_staticCreated.push_back(*out);
  return QVA_SUCCESS;
}
QVAStatus StaticRelease(ComponentInstance* instance) {
  delete instance;
  return QVA_SUCCESS;
}
QVAStatus StaticLibRelease() {
  ++g_staticLibReleases;
  return QVA_SUCCESS;
}

StaticCompRecord StaticRecord(const char* name) {
  StaticCompRecord record{};
  // The record starts zeroed and the copy stops one byte short of the field, so a name that is too
  // long is cut but still ends in a zero.
  std::strncpy(record.name, name, sizeof record.name - 1);
  record.libRelease = StaticLibRelease;
  record.create = StaticCreate;
  record.release = StaticRelease;
  return record;
}

// A file that would also satisfy the name is installed, yet it must stay unmapped: the registered
// entry is found first.
TEST_F(ComponentLoader, RegisteredComponentIsFoundBeforeAnyFile) {
  const std::string path = Install(kFixtureLibrary, "libqvavenc.so");
  g_staticLibReleases = 0;
  const StaticCompRecord record = StaticRecord("qvavenc");
  EXPECT_EQ(CompRegisterStatic(&record, 0), 0u);
  EXPECT_EQ(CompRegisterStatic(&record, 0), 1u);  // already registered by this owner
  ComponentInstance* instance = CompCreateByName("qvavenc", 0, 0);
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->shortName, "STATIC");
  EXPECT_FALSE(IsLibraryMapped(path));
  EXPECT_EQ(CompUnload(instance), 0u);
  // The last release runs the record's libRelease once and drops the entry, so the registration
  // does not outlive its instances.
  EXPECT_EQ(g_staticLibReleases, 1u);
  EXPECT_EQ(CompGetActiveCount(), 0u);

  // A record without functions is answered with 0 but gets no entry, so a 0 alone does not prove
  // that a component was registered.
  StaticCompRecord empty{};
  std::strcpy(empty.name, "nothing");
  EXPECT_EQ(CompRegisterStatic(&empty, 0), 0u);
  EXPECT_FALSE(CompFindLoaded("nothing", 0));
}

// Names longer than a catalogue row's name field (15 characters) find their own entry: a
// registered component is created, a second registration is seen, a library is reused and
// found, and a name that only starts alike is another component.
TEST_F(ComponentLoader, NamesLongerThanARowFindTheirEntries) {
  const StaticCompRecord record = StaticRecord("registered_long_component");
  EXPECT_EQ(CompRegisterStatic(&record, 0), 0u);
  EXPECT_EQ(CompRegisterStatic(&record, 0), 1u);
  // The name has 25 characters and comes back in upper case. The count of 1 below shows that the
  // creation used the registered entry and did not add another.
  ComponentInstance* registered = CompCreateByName("REGISTERED_LONG_COMPONENT", 0, 0);
  ASSERT_NE(registered, nullptr);
  EXPECT_STREQ(registered->shortName, "STATIC");
  EXPECT_EQ(CompGetActiveCount(), 1u);

  const std::string path = Install(kFixtureLibrary, "library_long_component.so");
  ComponentInstance* first = CompCreateByName("library_long_component", 0, 0);
  ComponentInstance* second = CompCreateByName("library_long_component", 0, 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(CompGetActiveCount(), 2u);  // the second creation reused the library's entry
  EXPECT_EQ(CompFindCreated("library_long_component", 0), first);
  // Cut to 15 characters, this name would equal the loaded one. The next lookup uses a
  // 14-character prefix. Neither may match, so whole names are compared.
  EXPECT_EQ(CompFindCreated("library_long_componentX", 0), nullptr);
  EXPECT_EQ(CompFindCreated("library_long_c", 0), nullptr);
  // Unloading by name releases one instance, the first. The second handle is still accepted
  // afterwards, and its release unmaps the library.
  EXPECT_EQ(CompUnloadByName("library_long_component", 0), 0u);
  EXPECT_EQ(CompUnload(second), 0u);
  EXPECT_FALSE(IsLibraryMapped(path));
  EXPECT_EQ(CompUnload(registered), 0u);
  EXPECT_EQ(CompGetActiveCount(), 0u);
}

TEST_F(ComponentLoader, SixteenEntriesInUseRefuseCreation) {
  Install(kFixtureLibrary, "libqvavenc.so");
  // A registration occupies an entry even before it has any instance, so sixteen of them fill the
  // table.
  for (int i = 0; i < 16; ++i) {
    const StaticCompRecord record = StaticRecord(("comp" + std::to_string(i)).c_str());
    ASSERT_EQ(CompRegisterStatic(&record, 0), 0u);
  }
  EXPECT_EQ(CompGetActiveCount(), 16u);
  EXPECT_EQ(CompCreateByName("qvavenc", 0, 0), nullptr);
  const StaticCompRecord more = StaticRecord("comp16");
  // With the table full the answer is still 0, and the lookup below is what shows that nothing was
  // stored.
  EXPECT_EQ(CompRegisterStatic(&more, 0), 0u);
  EXPECT_FALSE(CompFindLoaded("comp16", 0));
}

TEST_F(ComponentLoader, CatalogueReplacesAppendsAndRefusesWhenFull) {
  CatalogueEntry row{};
  row.id = 7;
  std::strcpy(row.name, "QVAVENC");
  std::strcpy(row.libraries, "other.so");
  // The name matches the built-in row in another case, so that row is replaced, id included, and
  // takes no new place.
  EXPECT_EQ(CatalogueAddEntry(&row), 0u);
  EXPECT_STREQ(CatalogueFindByName("qvavenc")->libraries, "other.so");
  EXPECT_EQ(CatalogueFindById(7), CatalogueFindByName("qvavenc"));
  EXPECT_EQ(CatalogueFindByName("freader")->id, 0xFFFFu);
  EXPECT_STREQ(CatalogueFind("mp3dec")->libraries,
               "libqvampadec.so,libqvamp3fhgdec.so,qvampadec.dll,qvamp3fhgdec.dll");
  // Four new names fit behind the built-in rows; the fifth is refused with 54.
  for (int i = 0; i < 4; ++i) {
    row.id = 100 + i;
    const std::string name = "added" + std::to_string(i);
    std::strcpy(row.name, name.c_str());
    EXPECT_EQ(CatalogueAddEntry(&row), 0u) << i;
  }
  EXPECT_EQ(CatalogueFindById(103)->name, std::string("added3"));
  // The row still carries id 103 from the loop, which the table already holds. It is refused all
  // the same, so a row is replaced by name, not by id.
  std::strcpy(row.name, "onetoomany");
  EXPECT_EQ(CatalogueAddEntry(&row), 54u);
  EXPECT_EQ(CatalogueFindByName("onetoomany"), nullptr);
  std::strcpy(row.name, "ADDED0");
  std::strcpy(row.libraries, "replaced.so");
  EXPECT_EQ(CatalogueAddEntry(&row), 0u);  // replacing still works when full
  EXPECT_STREQ(CatalogueFindByName("added0")->libraries, "replaced.so");
}

TEST_F(ComponentLoader, UnreferencedLoaderFunctions) {
  const std::string path = Install(kFixtureLibrary, "byid.so");
  CatalogueEntry row{};
  row.id = 77;
  std::strcpy(row.name, "byid");
  std::strcpy(row.libraries, "byid.so");
  ASSERT_EQ(CatalogueAddEntry(&row), 0u);
  ComponentInstance* first = CompLoadById(77, 0, 0);
  ASSERT_NE(first, nullptr);
  // This reuse hands back the same instance without another reference: two unloads further down
  // are enough to end both entries, and a third is answered with 7.
  EXPECT_EQ(CompLoadById(77, 0, 0), first);  // the loaded entry's first instance
  ComponentInstance* second = CompLoadById(77, 0, 1);  // no reuse: loaded again
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(CompGetActiveCount(), 2u);
  EXPECT_EQ(CompLoadById(78, 0, 0), nullptr);

  EXPECT_EQ(CompUnloadById(77, 0), 0u);
  EXPECT_EQ(CompUnloadByName("BYID", 0), 0u);
  EXPECT_EQ(CompUnloadByName("byid", 0), 7u);
  EXPECT_FALSE(IsLibraryMapped(path));

  // Entries anywhere in the table go, their instances first.
  Install(kFixtureLibrary, "libqvavenc.so");
  Install(kFixtureLibrary, "qvacmux.so");
  ASSERT_NE(CompCreateByName("qvavenc", 0, 0), nullptr);
  ComponentInstance* mux = CompCreateByName("qvacmux", 0, 0);
  // The last argument, 1, forces a new entry, so the table holds qvavenc, qvacmux and qvavenc in
  // its first three places.
  ASSERT_NE(CompCreateByName("qvavenc", 0, 1), nullptr);
  ASSERT_EQ(CompUnload(mux), 0u);  // leaves a gap at the second place
  EXPECT_EQ(CompGetActiveCount(), 2u);
  // A walk that stopped at the gap would miss the third entry and leave its library mapped.
  CompUnloadAll();
  EXPECT_EQ(CompGetActiveCount(), 0u);
  EXPECT_FALSE(IsLibraryMapped(folder_ + "/libqvavenc.so"));

  const StaticCompRecord record = StaticRecord("forgotten");
  ASSERT_EQ(CompRegisterStatic(&record, 0), 0u);
  ActiveCompClearAll();
  EXPECT_EQ(CompGetActiveCount(), 0u);
  EXPECT_FALSE(CompFindLoaded("forgotten", 0));
}

using LoaderThreads = LoaderTest;

TEST_F(LoaderThreads, TwoThreadsCreateAndReleaseAtOnce) {
  const std::string path = Install(kFixtureLibrary, "libqvavenc.so");
  Install(kFixtureLibrary, "qvacmux.so");
  // Both threads create and release qvavenc, so its entry may be shared at one moment and unloaded
  // and loaded again at the next. In the first thread both names are the same, so one handle keeps
  // the entry alive while the other comes and goes.
  auto work = [](const char* name) {
    for (int i = 0; i < 20; ++i) {
      ComponentInstance* a = CompCreateByName(name, 0, 0);
      ComponentInstance* b = CompCreateByName("qvavenc", 0, 0);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(CompUnload(b), 0u);
      EXPECT_EQ(CompUnload(a), 0u);
    }
  };
  std::thread first(work, "qvavenc");
  std::thread second(work, "qvacmux");
  first.join();
  second.join();
  EXPECT_EQ(CompGetActiveCount(), 0u);
  EXPECT_FALSE(IsLibraryMapped(path));
}

// Lookups on one thread while another creates and releases the entry's instances: each lookup
// is whole (its name and instance list are read under the lock, never while a release frees
// them). The sanitizer builds see a lookup read outside the lock.
TEST_F(LoaderThreads, LookupsWhileAnotherThreadCreatesAndReleases) {
  Install(kFixtureLibrary, "libqvavenc.so");
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int i = 0; i < 200; ++i) {
      ComponentInstance* instance = CompCreateByName("qvavenc", 0, 0);
      // Leaves the loop instead of returning, so that done is still set. Otherwise the lookup loop
      // on the main thread would never end.
      if (instance == nullptr) {
        ADD_FAILURE() << "creation " << i << ": " << CompLastCreateFailure();
        break;
      }
      EXPECT_EQ(CompUnload(instance), 0u);
    }
    done = true;
  });
  while (!done) {
    // An empty answer is normal here, as it falls between a release and the next creation. An
    // answer that is there must show exactly one instance, never an entry half filled or half
    // cleared.
    if (const auto entry = CompFindLoaded("qvavenc", 0)) {
      EXPECT_EQ(entry->name, "qvavenc");
      EXPECT_EQ(entry->refCount, 1u);
      EXPECT_EQ(entry->created.size(), 1u);
    }
  }
  churn.join();
  EXPECT_FALSE(CompFindLoaded("qvavenc", 0));
}

}  // namespace
}  // namespace orx::test
