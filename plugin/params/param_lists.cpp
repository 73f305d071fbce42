/*
 * Fills the lists of the export dialog from fixed tables, narrowed by the file type and by values
 * already in the host's store. The order of calls matters, because lists lean on other parameters:
 * dimensions on the TV standard, frame rates on standard, width and height, aspects on width and
 * height, audio rates on the audio codec. Only the dimension builder also picks a new chosen
 * value; after the others the caller must see to it that the value is still listed. Tests such as
 * ChannelCountOffered share their rule or table with the builder, so a value is judged as it is
 * listed.
 */
#include "plugin/params/param_lists.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_sdk/identifiers.h"
#include "plugin/params/export_choices.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/param_access.h"
#include "plugin/params/param_ids.h"
#include "plugin/settings/plugin_settings.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

struct IntEntry {
  int32_t value;
  const char* name;
};

// Appends only; the caller clears the list first, or old entries stay in front.
void AddInts(const ParamAccess& params, const char* id, std::initializer_list<IntEntry> entries) {
  for (const IntEntry& e : entries) params.AddIntEntry(id, e.value, e.name);
}

struct ContainerEntry {
  ContainerChoice choice;
  const char* name;
};

void AddContainers(const ParamAccess& params, std::initializer_list<ContainerEntry> entries) {
  for (const ContainerEntry& e : entries) {
    params.AddIntEntry(ORXMultiplexerContainer, ChoiceValue(e.choice), e.name);
  }
}

void AddAudioCodec(const ParamAccess& params, AudioCodecChoice choice, const char* name) {
  params.AddIntEntry(ADBEAudioCodec, ChoiceValue(choice), name);
}

// Both ends are included, and the number serves as value and as name.
void AddCountingList(const ParamAccess& params, const char* id, int32_t first, int32_t last) {
  params.ClearList(id);
  for (int32_t v = first; v <= last; ++v) params.AddIntEntry(id, v, std::to_string(v).c_str());
}

// Width and height share one integer, so a size fits an int parameter and is compared in one step.
struct Dimension {
  int32_t packed;
  const char* name;
};
// A row must mean the same choice in both tables: a change of standard keeps the row and swaps the
// table, so 720x480 turns into 720x576.
constexpr Dimension kNtscDimensions[4] = {{PackDimension(720, 480), "720x480"},
                                          {PackDimension(1280, 720), "1280x720"},
                                          {PackDimension(1440, 1080), "1440x1080"},
                                          {PackDimension(1920, 1080), "1920x1080"}};
constexpr Dimension kPalDimensions[4] = {{PackDimension(720, 576), "720x576"},
                                         {PackDimension(1280, 720), "1280x720"},
                                         {PackDimension(1440, 1080), "1440x1080"},
                                         {PackDimension(1920, 1080), "1920x1080"}};

// Frames per second as a fraction, which keeps 29.97 exact as 30000/1001.
struct FrameRateRow {
  int64_t numerator;
  int64_t denominator;
  const char* name;
};
// FrameRateRows picks these rows by position, so a row inserted or moved here changes what the
// file types offer.
constexpr FrameRateRow kFrameRates[12] = {
    {10, 1, "10"},         {12, 1, "12"},         {25, 2, "12.5"},     {15, 1, "15"},
    {24000, 1001, "23.976"}, {24, 1, "24"},       {25, 1, "25"},       {30000, 1001, "29.97"},
    {30, 1, "30"},         {50, 1, "50"},         {60000, 1001, "59.94"}, {60, 1, "60"}};

struct AudioRate {
  double hz;
  const char* name;
};
constexpr AudioRate kRate11025{11025, "11.025 kHz"};
constexpr AudioRate kRate22050{22050, "22.05 kHz"};
constexpr AudioRate kRate32000{32000, "32 kHz"};
constexpr AudioRate kRate44100{44100, "44.1 kHz"};
constexpr AudioRate kRate48000{48000, "48 kHz"};
constexpr AudioRate kF4vAudioRates[] = {kRate11025, kRate22050, kRate44100};

// In bits per second. The list, the test for an offered rate and the coded rate all follow this
// table.
constexpr double kAudioBitRates[] = {96000.0, 128000.0, 192000.0};
constexpr uint32_t kUnlistedAudioBitRateCodedAs = 128000;
constexpr int32_t kKeyframeSpacingFirst = 1;
constexpr int32_t kKeyframeSpacingLast = 15;

// Gives positions in kFrameRates. The Blu-ray types depend on the stored standard and frame size,
// so those must be up to date before the call; an unknown type gets no rows.
std::vector<int> FrameRateRows(const ParamAccess& params, uint32_t fileType) {
  switch (fileType) {
    case kFileTypeF4v: return {0, 1, 2, 3, 5, 6, 7, 8};
    case kFileTypeMpg2: return {4, 5, 6, 7, 8, 9, 10, 11};
    case kFileTypeH264: return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    default: break;
  }
  if (!IsBluRayFileType(fileType)) return {};
  // Under NTSC a width of 720 allows 29.97 alone, 1280 allows 23.976, 24 and 59.94, and other
  // widths 23.976, 24 and 29.97.
  if (params.GetInt(ORXTVStandard) == 0) {
    int32_t width = params.GetInt(ADBEVideoWidth);
    if (width == 720) return {7};
    if (width == 1280) return {4, 5, 10};
    return {4, 5, 7};
  }
  // Under PAL the height decides: 50 for 720 lines, otherwise 25.
  return params.GetInt(ADBEVideoHeight) == 720 ? std::vector<int>{9} : std::vector<int>{6};
}

// The stored value is the display ratio; the pixel aspect appears in the name alone. 16:9 on
// 1920x1080 reads "Widescreen 16:9 (1.000)".
void AddAspect(const ParamAccess& params, int32_t num, int32_t den, const char* base,
               float pixelAspect) {
  char name[96];
  std::snprintf(name, sizeof(name), "%s (%.3f)", base, static_cast<double>(pixelAspect));
  params.AddRatioEntry(ORXVideoAspect, num, den, name);
}

}  // namespace

void SetParamVisibility(const ParamAccess& params, const char* id, bool hidden, bool disabled) {
  // The host takes a whole record, so it is read first and the value goes back along with the new
  // flags.
  ParamRecord record = params.Get(id);
  record.hidden = hidden ? 1 : 0;
  record.disabled = disabled ? 1 : 0;
  params.Change(id, record);
}

void BuildContainerList(const ParamAccess& params, uint32_t fileType) {
  using enum ContainerChoice;
  // Clearing comes before the switch, so an unknown file type ends with an empty list rather than
  // that of the type before.
  params.ClearList(ORXMultiplexerContainer);
  switch (fileType) {
    case kFileTypeMpg2:
      AddContainers(params, {{kElementary, "None (Elementary)"}, {kMpeg2Program, "Mpeg2 (Program)"}});
      break;
    case kFileTypeMp2b:
      AddContainers(params, {{kEncoreCompatible, "None (Encore Compatible)"},
                             {kElementary, "None (Elementary)"},
                             {kMpeg2Program, "Mpeg2 (Program)"}});
      break;
    case kFileTypeH264:
      AddContainers(params, {{kElementary, "None (Elementary)"},
                             {kMp4, "MPEG-4 (.mp4)"},
                             {kQuickTime, "Quicktime (.mov)"}});
      break;
    case kFileType264b:
      AddContainers(params, {{kEncoreCompatible, "None (Encore Compatible)"}, {kElementary, "None (Elementary)"}});
      break;
    case kFileTypeF4v:
      AddContainers(params, {{kElementary, "None (Elementary)"}, {kF4v, "F4V"}});
      break;
    default:
      break;
  }
}

void BuildVideoCodecList(const ParamAccess& params, uint32_t fileType) {
  params.ClearList(ORXVideoCodec);
  if (IsMpeg2FileType(fileType)) {
    params.AddIntEntry(ORXVideoCodec, ChoiceValue(VideoCodecChoice::kMpeg2), "ORX Accelerated MPEG-2");
  } else if (IsH264FileType(fileType) || fileType == kFileTypeF4v) {
    params.AddIntEntry(ORXVideoCodec, ChoiceValue(VideoCodecChoice::kH264), "ORX Accelerated H.264");
  }
}

void BuildTvStandardList(const ParamAccess& params, uint32_t fileType) {
  params.ClearList(ORXTVStandard);
  bool f4v = fileType == kFileTypeF4v;
  if (!f4v) AddInts(params, ORXTVStandard, {{0, "NTSC"}, {1, "PAL"}});
  ParamRecord record = params.Get(ORXTVStandard);
  // The flag is written in both directions, so the parameter comes back when the type changes from
  // 'F4V_' to another.
  record.hidden = f4v ? 1 : 0;
  params.Change(ORXTVStandard, record);
}

void BuildAudioCodecList(const ParamAccess& params, uint32_t fileType, ContainerChoice container,
                         uint32_t showOnGui) {
  using enum AudioCodecChoice;
  params.ClearList(ADBEAudioCodec);
  if (IsMpeg2FileType(fileType)) {
    // PCM needs both the option bit and a program stream. With both, the list is PCM and Layer 2;
    // an elementary stream gets Layer 2 and Layer 3 whatever the bit says.
    if ((showOnGui & kOfferPcmAudio) && container == ContainerChoice::kMpeg2Program) {
      AddAudioCodec(params, kPcm, "PCM");
    }
    AddAudioCodec(params, kMpegLayer2, "MPEG-1 Layer 2 (mpa)");
    if (container == ContainerChoice::kElementary) AddAudioCodec(params, kMpegLayer3, "MPEG-1 Layer 3 (mp3)");
  } else if (fileType == kFileType264b) {
    AddAudioCodec(params, kMpegLayer2, "MPEG-1 Layer 2 (mpa)");
  } else if (fileType == kFileTypeH264 || fileType == kFileTypeF4v) {
    AddAudioCodec(params, kAac, "AAC");
  }
}

// Stereo goes with every file type, mono with all but the two Blu-ray ones.
bool ChannelCountOffered(uint32_t fileType, int32_t channels) {
  return channels == 2 || (channels == 1 && !IsBluRayFileType(fileType));
}

void BuildChannelList(const ParamAccess& params, uint32_t fileType) {
  params.ClearList(ADBEAudioNumChannels);
  for (const IntEntry& e : {IntEntry{1, "Mono"}, IntEntry{2, "Stereo"}}) {
    if (ChannelCountOffered(fileType, e.value)) {
      params.AddIntEntry(ADBEAudioNumChannels, e.value, e.name);
    }
  }
}

bool AudioBitRateOffered(double bitsPerSecond) {
  for (double rate : kAudioBitRates) {
    // Comparing doubles for equality works here because the listed rates are whole numbers, which
    // a double holds exactly.
    if (rate == bitsPerSecond) return true;
  }
  return false;
}

// A listed rate such as 96000 stays as it is; 100000, or 0 from a failed read, becomes 128000.
uint32_t CodedAudioBitRate(uint32_t bitsPerSecond) {
  return AudioBitRateOffered(bitsPerSecond) ? bitsPerSecond : kUnlistedAudioBitRateCodedAs;
}

void BuildAudioBitRateList(const ParamAccess& params) {
  params.ClearList(ORXAudioBitRate);
  for (double rate : kAudioBitRates) {
    // The value stays in bits per second while the name shows thousands: 96000 is listed as "96".
    params.AddFloatEntry(ORXAudioBitRate, rate,
                         std::to_string(static_cast<int>(rate / 1000)).c_str());
  }
}

bool KeyframeSpacingOffered(int32_t n) {
  return n >= kKeyframeSpacingFirst && n <= kKeyframeSpacingLast;
}

void BuildKeyframeList(const ParamAccess& params) {
  AddCountingList(params, ORXKeyframeSpacing, kKeyframeSpacingFirst, kKeyframeSpacingLast);
}

namespace {

// 1 ("None") always; 2 for an even N above 2; 3 for a multiple of 3 above 3.
bool SubkeySpacingOffered(int32_t n, int32_t m) {
  // M must divide N and be smaller than it, apart from 1: N = 6 offers 1, 2 and 3, N = 4 offers 1
  // and 2, N = 9 offers 1 and 3, and N = 2 or 3 only 1.
  return m == 1 || (m == 2 && n % 2 == 0 && n > 2) || (m == 3 && n % 3 == 0 && n > 3);
}

}  // namespace

// Returns the largest spacing listed, which is 3 for N = 6, 2 for N = 4 and 1 for N = 5.
int32_t BuildSubkeyList(const ParamAccess& params, int32_t n) {
  params.ClearList(ORXSubKeySpacing);
  int32_t last = 1;
  for (const auto& [m, name] : {std::pair{1, "None"}, std::pair{2, "2"}, std::pair{3, "3"}}) {
    if (!SubkeySpacingOffered(n, m)) continue;
    params.AddIntEntry(ORXSubKeySpacing, m, name);
    last = m;
  }
  return last;
}

// Keeps m when the list for n holds it, otherwise takes the largest one that BuildSubkeyList would
// return: n = 4 with m = 3 gives 2. It needs no list to be built.
int32_t ListedSubkeySpacing(int32_t n, int32_t m) {
  if (SubkeySpacingOffered(n, m)) return m;
  int32_t last = 1;
  for (int32_t offered : {2, 3}) {
    if (SubkeySpacingOffered(n, offered)) last = offered;
  }
  return last;
}

// Must change together with the two entries that BuildScalerList adds.
bool ScalerOffered(int32_t scaler) { return scaler == 0 || scaler == 1; }

void BuildScalerList(const ParamAccess& params) {
  params.ClearList(ORXScaler);
  AddInts(params, ORXScaler, {{0, "Adobe Default"}, {1, "ORX's Near-Neighbor"}});
}

void BuildSampleSizeList(const ParamAccess& params) {
  params.ClearList(ORXAudioSampleSize);
  params.AddIntEntry(ORXAudioSampleSize, 16, "16 bit");
}

void BuildEncoderCountList(const ParamAccess& params) { AddCountingList(params, ORXNumEncoders, 1, 7); }

void BuildGpuCountList(const ParamAccess& params, uint32_t processorCount) {
  // The limit is applied while the count is still unsigned, so a huge count cannot turn negative.
  // Two processors give 0 to 2, eight give 0 to 4.
  AddCountingList(params, ORXNumGPUs, 0, static_cast<int32_t>(processorCount > 4 ? 4 : processorCount));
}

namespace {

// The row of the dimension table that holds a packed size in either column; 0 when none does.
int DimensionRow(int32_t packed) {
  for (int row = 0; row < 4; ++row) {
    // Both columns are searched because the stored size may still belong to the standard used
    // before the change.
    if (kNtscDimensions[row].packed == packed || kPalDimensions[row].packed == packed) return row;
  }
  return 0;
}

// The row of the table the dimension list is built at: that of the size the list shows as
// chosen, or of the width when there is no list yet.
int ChosenDimensionRow(const ParamAccess& params) {
  int32_t current = params.GetInt(ORXVideoDimension);
  int32_t count = params.ListCount(ORXVideoDimension);
  if (count > 0) {
    // The lists built here hold the table's rows in order, so that is the entry's position; a
    // preset's list may hold more entries or another order, whose position would name no row,
    // or another size, of the table.
    for (int32_t i = 0; i < count; ++i) {
      if (params.ListEntry(ORXVideoDimension, i).intValue == current) return DimensionRow(current);
    }
    // A chosen value that the list does not hold falls back to the first row.
    return 0;
  }
  int32_t width = params.GetInt(ADBEVideoWidth);
  // The width is enough to name the row, as both tables have the same widths in the same order;
  // other widths take the 720 row.
  return width == 1280 ? 1 : width == 1440 ? 2 : width == 1920 ? 3 : 0;
}

const Dimension* DimensionColumn(int32_t tvStandard) {
  return tvStandard == 0 ? kNtscDimensions : kPalDimensions;
}

}  // namespace

// Tells which size the chosen row has under a given standard and changes nothing: with 720x480
// chosen, standard 1 gives 720x576.
int32_t DimensionUnderStandard(const ParamAccess& params, int32_t tvStandard) {
  return DimensionColumn(tvStandard)[ChosenDimensionRow(params)].packed;
}

int BuildDimensionList(const ParamAccess& params) {
  // The row must be found before the list is cleared, since it is looked up in the list itself.
  const int index = ChosenDimensionRow(params);
  const Dimension* column = DimensionColumn(params.GetInt(ORXTVStandard));
  params.ClearList(ORXVideoDimension);
  for (int i = 0; i < 4; ++i) params.AddIntEntry(ORXVideoDimension, column[i].packed, column[i].name);
  ParamRecord record = params.Get(ORXVideoDimension);
  // The choice moves to the same row of the new column, so the stored size is one that the list
  // now holds.
  record.value.intValue = column[index].packed;
  params.Change(ORXVideoDimension, record);
  return 0;
}

int BuildFrameRateList(const ParamAccess& params, const ExporterInstance& instance,
                       uint32_t fileType) {
  params.ClearList(ADBEVideoFPS);
  int64_t ticksPerSecond = 0;
  if (instance.timeSuite) instance.timeSuite->GetTicksPerSecond(&ticksPerSecond);
  for (int row : FrameRateRows(params, fileType)) {
    const FrameRateRow& r = kFrameRates[row];
    // Ticks per frame, divided before multiplying so that the product stays small; a remainder of
    // the division is lost. At 90000 ticks per second, 29.97 would give 90000 / 30000 * 1001 =
    // 3003. Without a time suite each entry's value is 0.
    params.AddTimeEntry(ADBEVideoFPS, ticksPerSecond / r.numerator * r.denominator, r.name);
  }
  return 0;
}

int BuildAudioRateList(const ParamAccess& params, uint32_t fileType) {
  // The codec decides the rates for 'MPG2' and 'H264', so it must be settled before this list is
  // built.
  const auto codec = ChoiceOf<AudioCodecChoice>(params.GetInt(ADBEAudioCodec));
  params.ClearList(ADBEAudioRatePerSecond);
  std::vector<AudioRate> rates;
  if (fileType == kFileTypeF4v) {
    rates.assign(std::begin(kF4vAudioRates), std::end(kF4vAudioRates));
  } else if (IsBluRayFileType(fileType)) {
    rates = {kRate48000};
  } else if (fileType == kFileTypeMpg2 || fileType == kFileTypeH264) {
    // PCM is offered without 32 kHz.
    if (codec == AudioCodecChoice::kPcm) rates = {kRate44100, kRate48000};
    else rates = {kRate32000, kRate44100, kRate48000};
  }
  for (const AudioRate& r : rates) params.AddFloatEntry(ADBEAudioRatePerSecond, r.hz, r.name);
  return 0;
}

bool IsF4vAudioRate(double hz) {
  for (const AudioRate& r : kF4vAudioRates) {
    if (r.hz == hz) return true;
  }
  return false;
}

// Wider than the list outside 'F4V_': the codec is not asked, and 32000 passes for a Blu-ray type
// although its list shows 48 kHz alone.
bool AudioRateTaken(uint32_t fileType, double hz) {
  if (fileType == kFileTypeF4v) return IsF4vAudioRate(hz);
  return hz == kRate32000.hz || hz == kRate44100.hz || hz == kRate48000.hz;
}

int BuildAspectList(const ParamAccess& params, uint32_t fileType) {
  // Returns before the clear, so the aspect list keeps what it held.
  if (fileType == kFileTypeF4v) return 0;
  int32_t width = params.GetInt(ADBEVideoWidth);
  int32_t height = params.GetInt(ADBEVideoHeight);
  params.ClearList(ORXVideoAspect);
  // Pixel aspects in single precision; a 720-pixel frame has 704 pixels of picture.
  float h = static_cast<float>(height);
  float w = static_cast<float>(width);
  // For 720x480 at 4:3 this makes (480 / 704) * 4 / 3 = 0.909, where the full width would make
  // 0.889.
  float pictureWidth = width == 720 ? 704.0f : w;
  if (!IsBluRayFileType(fileType)) {
    AddAspect(params, 1, 1, "Square Pixels", 1.0f);
    AddAspect(params, 4, 3, "Standard 4:3", (h / pictureWidth) * (4.0f / 3.0f));
    AddAspect(params, 16, 9, "Widescreen 16:9", (h / pictureWidth) * (16.0f / 9.0f));
    AddAspect(params, 221, 100, "Widescreen 2.21:1", (h / w) * (221.0f / 100.0f));
  } else {
    // Among the Blu-ray sizes 4:3 is offered at a width of 720 only.
    if (width == 720) AddAspect(params, 4, 3, "Standard 4:3", (h / 704.0f) * (4.0f / 3.0f));
    AddAspect(params, 16, 9, "Widescreen 16:9", (h / w) * (16.0f / 9.0f));
  }
  return 0;
}

// Puts the topic into the button's private data, lowest byte first, the order in which
// Exporter_ParamButton reads it: topic 3 is stored as 3, 0, 0, 0. Data already there keeps its
// size up to 4096 bytes, but what follows the topic is zeroed.
void StoreHelpTopic(const ParamAccess& params, const char* button, int32_t topic) {
  int32_t size = params.ArbDataSize(button);
  if (size <= 0) size = 4;
  if (size > 4096) size = 4096;  // a private data room no topic needs
  // At least four bytes, so the loop below stays inside the buffer even when the host states a
  // smaller size; only that size is handed over.
  std::vector<uint8_t> data(static_cast<size_t>(size < 4 ? 4 : size), 0);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(static_cast<uint32_t>(topic) >> (8 * i));
  params.SetArbData(button, data.data(), size);
}

}  // namespace orx::plugin
