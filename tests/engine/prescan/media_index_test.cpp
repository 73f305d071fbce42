// The seek index block: its lookups, the index file's name, and the file's save and load with
// the refusal of files that are no whole index.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/seekindex/media_index.h"
#include "platform/file.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

namespace {

// Only the fields that the lookups and layout checks vary; MakeIndex gives every entry the same
// length and stream bits.
struct EntrySpec {
  uint16_t flags;
  uint64_t position;
  uint64_t time;
};

// A block with the entries given (the last is the end entry) and times.
uint8_t* MakeIndex(const std::vector<EntrySpec>& entries, uint32_t flags = kMediaIndexHasTimes) {
  uint8_t* index = MediaIndex_Allocate(static_cast<uint32_t>(entries.size()));
  // The header is read, changed and written back because MediaIndex_Allocate has already filled
  // the size word, entry count, entry size and first entry offset. Writing a fresh header would
  // wipe them, and LayoutIsTheFileFormat checks them although nothing here sets them.
  MediaIndexHeader h = MediaIndexHeader_Read(index);
  h.flags = flags;
  h.version = kMediaIndexVersion;
  h.kind = 2;
  h.one20 = 1;
  h.typicalEntryLength = 1000;
  h.largestEntryLength = 5000;
  h.smallestStep = 40;
  h.largestStep = 480;
  h.meanStep = 250;
  h.mark44 = 0x81;
  // Needs more than 32 bits, so a length narrowed on its way through the header would not survive
  // the save and load comparison.
  h.mediaLength = 123456789012ull;
  h.duration = 10000;
  h.startTime = 500;
  h.endTime = 10500;
  MediaIndexHeader_Write(index, h);
  for (size_t i = 0; i < entries.size(); ++i) {
    MediaIndexEntry e{};
    e.flags = entries[i].flags;
    e.streams = e.streamsRepeat = 1;
    e.length = 100;
    e.position = entries[i].position;
    e.time = entries[i].time;
    MediaIndexEntry_Write(MediaIndex_Entry(index, static_cast<uint32_t>(i)), e);
  }
  return index;
}

constexpr uint16_t kKey = kIndexEntryKey | kIndexEntryTimed;

}  // namespace

TEST(MediaIndex, LayoutIsTheFileFormat) {
  // Every byte of the position and the time differs, so one byte at a known offset shows both the
  // field's place and its byte order. The position fills entry bytes 18 to 25, low byte first:
  // 0x08 at 18 and 0x01 at 25. The time starts right after it, at 26.
  uint8_t* index = MakeIndex({{kKey, 0x0102030405060708ull, 0x1112131415161718ull}, {kIndexEntryLast, 9, 10}});
  EXPECT_EQ(index[0], 122 + 2 * 34);
  EXPECT_EQ(index[44], 0x81);
  EXPECT_EQ(index[46], 2);  // entry count at its unaligned offset
  EXPECT_EQ(index[50], 34);
  EXPECT_EQ(index[54], 122);
  EXPECT_EQ(index[58], 0x14);  // 123456789012 = 0x1CBE991A14
  const uint8_t* e = index + 122;
  EXPECT_EQ(e[0], kKey);
  EXPECT_EQ(e[18], 0x08);
  EXPECT_EQ(e[25], 0x01);
  EXPECT_EQ(e[26], 0x18);
  Prescan_FreeIndex(index);
}

TEST(MediaIndex, Lookups) {
  // Entries 0, 2 and 4 are keys. Positions go up by 1000 and times by 500, so entry n lies at n *
  // 1000 and n * 500. The last entry has no key flag and only marks the end.
  uint8_t* index = MakeIndex({{kKey | kIndexEntryFirst, 0, 0},
                              {kIndexEntryTimed, 1000, 500},
                              {kKey, 2000, 1000},
                              {kIndexEntryTimed, 3000, 1500},
                              {kKey, 4000, 2000},
                              {kIndexEntryLast | kIndexEntryTimed, 5000, 2500}});
  struct Row {
    const char* name;
    uint8_t* (*lookup)(uint8_t*, uint64_t, uint32_t, uint32_t*);
    // A byte position or a time, depending on the lookup in the row.
    uint64_t value;
    // Flags an entry must carry to be answered; 0 accepts any entry. MediaIndex_FindByTime does
    // not filter by it: at 1400 with the key mask it answers entry 3, which is no key, being 100
    // away where key entry 2 is 400 away.
    uint32_t mask;
    bool found;
    uint32_t number;
  };
  const Row rows[] = {
      {"position at an entry", MediaIndex_FindByPosition, 2000, 0, true, 2},
      {"position between entries, keys only", MediaIndex_FindByPosition, 2500, kIndexEntryKey, true, 4},
      {"position after every entry but the end: none", MediaIndex_FindByPosition, 4500, 0, false, 0},
      {"no key at or after the position: none", MediaIndex_FindByPosition, 4001, kIndexEntryKey, false, 0},
      {"key nearest in time", MediaIndex_FindKeyByTime, 1400, kIndexEntryKey, true, 2},
      {"equal distance: the earlier", MediaIndex_FindKeyByTime, 1500, kIndexEntryKey, true, 2},
      {"nearest in time, any entry", MediaIndex_FindByTime, 1400, kIndexEntryKey, true, 3},
      {"time past the end: the last searched", MediaIndex_FindByTime, 99999, 0, true, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No entry has this number, so a row that finds nothing passes only if the lookup itself
    // writes 0.
    uint32_t number = 77;
    const uint8_t* entry = row.lookup(index, row.value, row.mask, &number);
    EXPECT_EQ(entry != nullptr, row.found);
    EXPECT_EQ(number, row.number);
    if (entry != nullptr) {
      EXPECT_EQ(entry, MediaIndex_Entry(index, row.number));
    }
  }
  // Comes from the end entry's time, 2500, and not from the header's endTime, which MakeIndex sets
  // to 10500.
  EXPECT_EQ(MediaIndex_GetEndTime(index), 2500u);
  uint32_t number = 0;
  // The fraction counts in ten-thousandths of the last entry number, and 20000 is held to the
  // whole. Without a mask the end entry itself may be answered here, unlike in the position
  // lookup.
  EXPECT_EQ(MediaIndex_FindByFraction(index, 20000, 0, &number), MediaIndex_Entry(index, 5));
  EXPECT_EQ(number, 5u);  // entry count - 1
  EXPECT_EQ(MediaIndex_FindByFraction(index, 20000, kIndexEntryKey, &number), nullptr)
      << "the end entry is never searched";
  // 6000/10000 of 5 is entry 3, which is no key: the search moves on to entry 4.
  EXPECT_EQ(MediaIndex_FindByFraction(index, 6000, kIndexEntryKey, &number), MediaIndex_Entry(index, 4));
  EXPECT_EQ(number, 4u);
  // 5000/10000 of 5 rounds down to entry 2, a key.
  EXPECT_EQ(MediaIndex_FindByFraction(index, 5000, kIndexEntryKey, &number), MediaIndex_Entry(index, 2));
  // Entry 6 is one past the last, so there is nothing to answer. Entry 1 in the next check exists
  // but is no key, so the search moves forward to entry 2.
  EXPECT_EQ(MediaIndex_GetEntry(index, 6, 0, &number), nullptr);
  EXPECT_EQ(MediaIndex_GetEntry(index, 1, kIndexEntryKey, &number), MediaIndex_Entry(index, 2));
  Prescan_FreeIndex(index);

  SCOPED_TRACE("an index of its end entry only");
  uint8_t* single = MakeIndex({{kIndexEntryLast | kIndexEntryTimed, 100, 900}});
  EXPECT_EQ(MediaIndex_FindByPosition(single, 0, 0, &number), nullptr);
  // Set to a wrong value first, so the 0 checked below must have been written by the lookup.
  number = 5;
  // With no entry before the end entry, the plain time lookup falls back to entry 0, while the
  // position and key lookups answer null.
  EXPECT_EQ(MediaIndex_FindByTime(single, 10, 0, &number), MediaIndex_Entry(single, 0));
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(MediaIndex_FindKeyByTime(single, 10, 0, &number), nullptr);
  Prescan_FreeIndex(single);

  // Without kMediaIndexHasTimes the times in the entries are not believed: the end entry says 40,
  // yet the end time is 0 and the key search by time finds nothing.
  uint8_t* untimed = MakeIndex({{kKey, 0, 0}, {kIndexEntryLast, 10, 40}}, 0);
  EXPECT_EQ(MediaIndex_GetEndTime(untimed), 0u);
  EXPECT_EQ(MediaIndex_FindKeyByTime(untimed, 0, 0, &number), nullptr);
  Prescan_FreeIndex(untimed);
}

// The key search by time over an AVI-like block, audio chunks (key-flagged, as in idx1) between
// the key pictures and no end entry: it answered the audio chunk nearest in time and could
// never reach the last key picture.
TEST(MediaIndex, KeyByTimeAmongAudio) {
  struct Spec {
    uint16_t streams;
    uint64_t time;
  };
  auto make = [](const std::vector<Spec>& specs) {
    uint8_t* index = MediaIndex_Allocate(static_cast<uint32_t>(specs.size()));
    MediaIndexHeader h = MediaIndexHeader_Read(index);
    h.flags = kMediaIndexHasTimes;
    MediaIndexHeader_Write(index, h);
    for (size_t i = 0; i < specs.size(); ++i) {
      MediaIndexEntry e{};
      // The last entry is a real chunk here, carrying the key flag beside kIndexEntryLast, so the
      // search has to include it. In Lookups the last entry has no key flag and is passed over.
      e.flags = kKey | (i + 1 == specs.size() ? kIndexEntryLast : 0);
      e.streams = e.streamsRepeat = specs[i].streams;
      e.position = 100 * i;
      e.time = specs[i].time;
      MediaIndexEntry_Write(MediaIndex_Entry(index, static_cast<uint32_t>(i)), e);
    }
    return index;
  };
  // Stream value 1 marks a picture and 0x100 an audio chunk. At 1030 the audio at 1032 is 2 away
  // and the picture at 1000 is 30 away, yet entry 2 must win. At 1990 the picture at 2000 must
  // likewise win over the audio at 1992.
  uint8_t* mixed = make({{1, 0}, {0x100, 24}, {1, 1000}, {0x100, 1032}, {0x100, 1992}, {1, 2000}});
  // With no picture to prefer, the nearest chunk is answered: 30 is 6 from entry 1 and 18 from
  // entry 2.
  uint8_t* audioOnly = make({{0x100, 0}, {0x100, 24}, {0x100, 48}});
  struct Row {
    const char* name;
    uint8_t* index;
    uint64_t time;
    uint32_t number;
  };
  const Row rows[] = {
      {"an audio chunk nearer than the key picture", mixed, 1030, 2},
      {"the last key picture", mixed, 1990, 5},
      {"past the end: the last key picture", mixed, 99999, 5},
      {"the first", mixed, 20, 0},
      {"an index of audio alone: its chunks", audioOnly, 30, 1},
      {"an index of audio alone: its last chunk", audioOnly, 50, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t number = 77;
    EXPECT_EQ(MediaIndex_FindKeyByTime(row.index, row.time, kIndexEntryKey, &number),
              MediaIndex_Entry(row.index, row.number));
    EXPECT_EQ(number, row.number);
  }
  Prescan_FreeIndex(mixed);
  Prescan_FreeIndex(audioOnly);
}

TEST(MediaIndex, IndexFileNames) {
  // Only the last extension is replaced, so clip.2.vob keeps its ".2". A lone final dot and "._x"
  // do not count as extensions, and the new one is added after them.
  const std::pair<const char*, const char*> rows[] = {
      {"movie.mpg", "movie.idx"},
      {"movie", "movie.idx"},
      {"movie._x", "movie._x.idx"},
      {"dir/clip.2.vob", "dir/clip.2.idx"},
      {"old.disk/movie", "old.disk/movie.idx"},   // a dot in a folder's name starts no extension
      {"old.disk\\movie", "old.disk\\movie.idx"},
      {"a.b\\c.m2v", "a.b\\c.idx"},
      {"trailing.", "trailing..idx"},
  };
  for (const auto& [name, expected] : rows) {
    char out[512];
    // The return value is the length of the name given, not of the result: "movie" answers 5
    // though nine characters are written.
    EXPECT_EQ(PathReplaceExtension(out, name, ".idx"), std::strlen(name));
    EXPECT_STREQ(out, expected) << name;
  }
  // Longer than the buffer, so the result must stop at 511 characters and leave room for the
  // terminator.
  const std::string longName(600, 'a');
  char out[512];
  PathReplaceExtension(out, longName.c_str(), ".idx");
  EXPECT_EQ(std::strlen(out), 511u);
  char copy[16];
  // The count leaves out the terminator.
  EXPECT_EQ(StrCopyCount("index", copy), 5u);
  EXPECT_STREQ(copy, "index");
}

namespace {
// Replaces the whole file, so a shorter block leaves no tail of the one before it, and binary mode
// keeps the bytes as they are. The stream closes on return, so a load that follows sees all of it.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

// An index whose close reports a lost write (a network folder, a full quota) is not saved: the
// save answered success, and the next open found the index cut.
TEST(MediaIndex, ASaveWhoseCloseFailsIsAFailedSave) {
  const std::string folder = orx::test::MakeTempDir("media-index-close");
  uint8_t* index = MakeIndex({{kKey, 0, 0}, {kIndexEntryLast | kIndexEntryTimed, 4096, 480}}, kMediaIndexHasTimes);
  // Closes the descriptor for real so that none leaks, then reports failure as a late write error
  // would. It captures nothing, which lets it convert to the plain function pointer the hook
  // takes.
  const auto failingClose = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  const orx::platform::CloseFileFn previous = orx::platform::SetCloseFileHook(failingClose);
  const QVAStatus saved = MediaIndex_Save((folder + "/movie.mpg").c_str(), index);
  // The hook is shared by the whole process, so the former one goes back before anything is
  // checked; otherwise the second save below, and later tests, would fail as well.
  orx::platform::SetCloseFileHook(previous);
  EXPECT_EQ(saved, QVA_ERR_WRITE);
  // The same path saves normally afterwards, so the failed attempt leaves nothing behind that
  // blocks another.
  EXPECT_EQ(MediaIndex_Save((folder + "/movie.mpg").c_str(), index), 0u);
  Prescan_FreeIndex(index);
}

TEST(MediaIndex, SaveAndLoad) {
  const std::string folder = orx::test::MakeTempDir("media-index");
  const std::string media = folder + "/movie.mpg";
  uint8_t* index = MakeIndex({{kKey, 0, 0}, {kKey, 4096, 480}, {kIndexEntryLast | kIndexEntryTimed, 8192, 960}},
                             kMediaIndexHasTimes | kMediaIndexBuiltByEngine | 0x08);
  const MediaIndexHeader before = MediaIndexHeader_Read(index);
  ASSERT_EQ(MediaIndex_Save(media.c_str(), index), 0u);
  uint8_t* loaded = nullptr;
  ASSERT_EQ(MediaIndex_Load(media.c_str(), &loaded, true), 0u);
  const MediaIndexHeader after = MediaIndexHeader_Read(loaded);
  // Loading keeps only bits 8 to 23 of the saved flags and sets bit 1, so the 0x08 given above is
  // gone.
  EXPECT_EQ(after.flags, (before.flags & 0x00FFFF00u) | 2u);
  MediaIndexHeader expected = before;
  // The flags were checked on their own and differ by rule; taking them over lets the comparison
  // cover the rest of the header.
  expected.flags = after.flags;
  EXPECT_EQ(std::memcmp(&expected, &after, sizeof expected), 0);
  EXPECT_EQ(std::memcmp(index + 122, loaded + 122, 3 * 34), 0);
  // A loaded block is released with MediaIndex_Free, while one from MediaIndex_Allocate goes to
  // Prescan_FreeIndex.
  MediaIndex_Free(loaded);

  struct Hostile {
    const char* name;
    // Damages a copy of a good index in one way before it is written out; a row that does nothing
    // shows that the copy itself loads.
    void (*spoil)(std::vector<uint8_t>&);
    bool checkVersion;
    uint32_t status;
  };
  const Hostile rows[] = {
      {"a whole index", [](std::vector<uint8_t>&) {}, true, 0},
      {"version 0x40001 with the check", [](std::vector<uint8_t>& b) { b[10] = 4; }, true, QVA_ERR_BADINDEX},
      {"version 0x40001 without it", [](std::vector<uint8_t>& b) { b[10] = 4; }, false, 0},
      {"a size word below the header", [](std::vector<uint8_t>& b) { b[0] = 10; }, false, QVA_ERR_BADINDEX},
      {"a size the entries do not fill", [](std::vector<uint8_t>& b) { b[0] += 34; }, false, QVA_ERR_BADINDEX},
      {"an entry count beyond the size", [](std::vector<uint8_t>& b) { b[49] = 0x40; }, false, QVA_ERR_BADINDEX},
      {"another entry size", [](std::vector<uint8_t>& b) { b[50] = 40; }, false, QVA_ERR_BADINDEX},
      {"another first entry", [](std::vector<uint8_t>& b) { b[54] = 124; }, false, QVA_ERR_BADINDEX},
      {"a file cut inside its entries", [](std::vector<uint8_t>& b) { b.resize(b.size() - 5); }, false,
       QVA_ERR_BADINDEX},
      {"a file shorter than a header", [](std::vector<uint8_t>& b) { b.resize(100); }, false, QVA_ERR_BADINDEX},
      {"an empty file", [](std::vector<uint8_t>& b) { b.clear(); }, false, QVA_ERR_BADINDEX},
  };
  // The block in memory has the same bytes as the file: a 122-byte header and three 34-byte
  // entries, 224 in all.
  std::vector<uint8_t> good(index, index + 122 + 3 * 34);
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> bytes = good;
    row.spoil(bytes);
    WriteBytes(folder + "/movie.idx", bytes);
    // Not null and never read through, so the null expected after a refused load must have been
    // stored by MediaIndex_Load.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(MediaIndex_Load(media.c_str(), &out, row.checkVersion), row.status);
    if (row.status == 0) {
      ASSERT_NE(out, nullptr);
      MediaIndex_Free(out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  uint8_t* none = nullptr;
  EXPECT_EQ(MediaIndex_Load((folder + "/other.mpg").c_str(), &none, true), QVA_ERR_NOTFOUND);
  EXPECT_EQ(MediaIndex_Load("", &none, true), QVA_ERR_BADARG);
  EXPECT_EQ(MediaIndex_Save(media.c_str(), nullptr), QVA_ERR_BADARG);
  // Saving does not create missing folders; it reports a failed write.
  EXPECT_EQ(MediaIndex_Save((folder + "/no/such/folder/m.mpg").c_str(), index), QVA_ERR_WRITE);
  EXPECT_EQ(MediaIndex_Free(nullptr), QVA_ERR_BADARG);
  EXPECT_EQ(Prescan_FreeIndex(nullptr), QVA_ERR_BADARG);

  // Names with no index file of their own: the index is neither written over the media file
  // (named ".idx") nor over the file whose name a long name's index name would be cut to.
  // A path of 511 characters before ".mpg", in folders short enough for the file system.
  std::string deep = folder;
  while (507 - deep.size() - 1 > 200) deep += "/" + std::string(200, 'd');
  // Folders of 200 characters are added until at most 200 remain for the file name. From a
  // 60-character folder the path grows to 261 and then 462, leaving 44. The subtraction is
  // unsigned, so the temporary folder's path must be shorter than 507 characters.
  std::filesystem::create_directories(deep);
  // The stem is always 507 characters. With "nnnn.idx" the index name would need 515, and cut to
  // 511 it would be exactly the stem and "nnnn", which is the victim file below.
  const std::string stem = deep + "/" + std::string(511 - 4 - deep.size() - 1, 'n');
  struct NoIndexName {
    const char* why;
    std::string media;
    std::string victim;  // a file that must stay as it is
  };
  const NoIndexName names[] = {
      {.why = "a media file named .idx", .media = folder + "/clip.idx", .victim = folder + "/clip.idx"},
      {.why = "a name whose index name would be cut", .media = stem + "nnnn.mpg", .victim = stem + "nnnn"},
  };
  for (const NoIndexName& row : names) {
    SCOPED_TRACE(row.why);
    // Hides the outer path of the same name; inside this loop media means the file's bytes.
    const std::vector<uint8_t> media(1000, 0x47);
    WriteBytes(row.victim, media);
    EXPECT_EQ(MediaIndex_Save(row.media.c_str(), index), QVA_ERR_BADARG);
    std::ifstream kept(row.victim, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::vector<uint8_t> after((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == media) << "the file was written over";
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    // The name itself is refused, before the content matters: the victim's bytes are no index
    // either, but that would answer QVA_ERR_BADINDEX.
    EXPECT_EQ(MediaIndex_Load(row.media.c_str(), &out, false), QVA_ERR_BADARG);
    EXPECT_EQ(out, nullptr);
  }
  Prescan_FreeIndex(index);
}
