/*
 * Turns a raw elementary stream into a list of timed units and runs that list through one buffer
 * model. ReplayElementaryStream picks a parser by codec; the MPEG-1/2, MPEG-4 and H.264 parsers
 * walk the start-code units, read rate, size and timing from the headers, cut the bytes into one
 * span per picture and hand them to ReplayUnits. That function reads the rate, size and mode from
 * the shared BufferReplay, so the parsers fill these in first. Checks of stated delays that need
 * the replay's clock come after it. The VC-1 parser stops at describing its header and leaves
 * `stated` false.
 */
#include "tests/plugin/export/es_buffer_replay.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tests/support/h264_parameter_sets.h"
#include "tests/venc/mbenc/h264_level_limits.h"

namespace orx::plugin::test {
namespace {

// ---- reading ----

using orx::test::RbspBitReader;
using orx::test::StartCodeUnit;

using orx::test::RemoveEmulationPrevention;
using orx::test::SplitStartCodeUnits;

// Keeps the first message and drops later ones; the counters still record those. Problems a parser
// adds before ReplayUnits therefore take precedence over what the model finds.
void AddProblem(BufferReplay& r, const std::string& text) {
  if (r.firstProblem.empty()) r.firstProblem = text;
}

// Rounding of stated delays to 90 kHz periods and of the decoding clock.
constexpr double kDelayTolerance = 3.0 / 90000;

// ---- MPEG-1/2 video ----

BufferReplay ReplayMpegVideo(const std::vector<uint8_t>& s) {
  BufferReplay r;
  struct Picture {
    size_t startCodeEnd;  // bytes up to the end of its picture start code
    size_t dataEnd;       // bytes up to the next picture's headers (its stuffing included)
    int type;
    int vbvDelay;
    double duration;  // frame periods shown
  };
  std::vector<Picture> pictures;
  // Both values are assembled from two headers: the sequence header holds the low 18 and 10 bits,
  // the MPEG-2 sequence extension the high 12 and 8. Each write masks out just its own part, so a
  // repeated sequence header doesn't wipe the extension's bits.
  int64_t rateValue = 0, sizeValue = 0;
  double frameRate = 0;
  bool progressiveSequence = true;
  bool mpeg2 = false;
  // Indexed by the 4-bit frame rate code. Code 0 and codes above 8 give a rate of 0, which makes
  // the parser give up further down.
  static const double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  const std::vector<StartCodeUnit> units = SplitStartCodeUnits(s);
  for (const StartCodeUnit& u : units) {
    const uint8_t code = s[u.begin];
    RbspBitReader b(s.data() + u.begin + 1, u.end - u.begin - 1);
    if (code == 0xB3) {
      b.Bits(24);
      b.Bits(4);
      const int rateCode = static_cast<int>(b.Bits(4));
      frameRate = rateCode >= 1 && rateCode <= 8 ? kRates[rateCode] : 0;
      rateValue = (rateValue & ~int64_t{0x3FFFF}) | static_cast<int64_t>(b.Bits(18));
      b.Bits(1);
      sizeValue = (sizeValue & ~int64_t{0x3FF}) | static_cast<int64_t>(b.Bits(10));
    } else if (code == 0xB5) {
      const int id = static_cast<int>(b.Bits(4));
      if (id == 1) {
        mpeg2 = true;
        b.Bits(8);
        progressiveSequence = b.Bits(1) != 0;
        b.Bits(2 + 2 + 2);
        rateValue = (rateValue & 0x3FFFF) | (static_cast<int64_t>(b.Bits(12)) << 18);
        b.Bits(1);
        sizeValue = (sizeValue & 0x3FF) | (static_cast<int64_t>(b.Bits(8)) << 10);
      } else if (id == 8 && !pictures.empty()) {
        // Skips the motion vector ranges and the DC precision to reach the picture structure.
        b.Bits(16 + 2);
        const int structure = static_cast<int>(b.Bits(2));
        const bool topFirst = b.Bits(1) != 0;
        b.Bits(5);
        const bool repeat = b.Bits(1) != 0;
        double d = 1;
        // Structure 3 is a whole frame; anything else is a single field and lasts half a frame
        // period. In a progressive sequence a repeat shows whole frames (2, or 3 with top field
        // first); otherwise it adds one field, hence 1.5.
        if (structure != 3) {
          d = 0.5;
        } else if (progressiveSequence) {
          d = repeat ? (topFirst ? 3 : 2) : 1;
        } else if (repeat) {
          d = 1.5;
        }
        pictures.back().duration = d;
      }
    }
    // A sequence, GOP or picture header ends the picture before it (its stuffing included).
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && !pictures.empty() && pictures.back().dataEnd == s.size()) {
      // A `dataEnd` equal to the stream size means "still open", so the first header after a
      // picture closes it and later ones leave it alone. With sequence, GOP and picture headers in
      // a row, the cut falls before the sequence header and all three count towards the next
      // picture.
      pictures.back().dataEnd = u.prefix;
    }
    if (code == 0x00) {
      b.Bits(10);
      const int type = static_cast<int>(b.Bits(3));
      const int vbvDelay = static_cast<int>(b.Bits(16));
      // The duration of 1 stands unless a picture coding extension replaces it, so MPEG-1 pictures
      // keep it.
      pictures.push_back({u.begin + 1, s.size(), type, vbvDelay, 1});
    }
  }
  // `stated` is still false on this return, and `model` carries the reason.
  if (pictures.empty() || rateValue == 0 || frameRate == 0) {
    r.model = "no picture, bit rate or frame rate";
    return r;
  }
  r.stated = true;
  // The rate is coded in units of 400 bit/s and the size in units of 16384 bits: 5000 gives 2
  // Mbit/s, 112 gives 1835008 bits.
  r.bitRate = static_cast<double>(rateValue) * 400;
  r.size = static_cast<double>(sizeValue) * 16384;
  // A vbv_delay of 0xFFFF on the first picture marks a variable rate; in MPEG-1 a rate field of
  // all ones does so too.
  r.constantRate = pictures.front().vbvDelay != 0xFFFF && !(!mpeg2 && rateValue == 0x3FFFF);
  std::ostringstream m;
  m << (mpeg2 ? "MPEG-2" : "MPEG-1") << " vbv_buffer_size " << r.size << " bits at " << r.bitRate << " bit/s, "
    << (r.constantRate ? "vbv_delay per picture" : "vbv_delay 0xFFFF");
  r.model = m.str();

  // The decoding schedule: the first picture's own vbv_delay (at a variable rate, when the
  // buffer first fills), then each picture after the one before: a B picture's own display
  // time, an anchor's the previous anchor's.
  const double period = 1.0 / frameRate;
  std::vector<double> schedule(pictures.size(), 0);
  double previousAnchor = -1;
  for (size_t n = 1; n < pictures.size(); ++n) {
    const Picture& before = pictures[n - 1];
    double step = before.duration;
    // Type 3 is a B picture. An anchor is shown later than it is decoded, so its own duration is
    // held back until the next anchor. For I, P, B, P with durations 1, 1.5, 1, 1 at 25 frames/s
    // the schedule is 0, 40, 80 and 120 ms; the 1.5 applies to the step after the second P.
    if (before.type != 3) {
      step = previousAnchor < 0 ? before.duration : previousAnchor;
      previousAnchor = before.duration;
    }
    schedule[n] = schedule[n - 1] + step * period;
  }
  double start = 0;
  if (r.constantRate) {
    // vbv_delay counts from the arrival of the picture start code, so that arrival time is added
    // to get a time from the stream's first bit. At 1 Mbit/s, a start code ending at byte 125
    // arrives at 1 ms; a delay of 18000 is 200 ms, so decoding starts at 201 ms.
    start = static_cast<double>(pictures.front().startCodeEnd) * 8 / r.bitRate + pictures.front().vbvDelay / 90000.0;
  } else {
    // A stream shorter than the buffer can never fill it, so the wait is capped at the time the
    // whole stream takes to arrive.
    start = std::min(r.size, static_cast<double>(s.size()) * 8) / r.bitRate;
  }
  std::vector<TimedUnit> timed;
  size_t previousEnd = 0;
  for (size_t n = 0; n < pictures.size(); ++n) {
    // Spans run from one picture's end to the next, starting at byte 0, so the leading headers are
    // charged to the first picture.
    timed.push_back({static_cast<int64_t>(pictures[n].dataEnd - previousEnd) * 8, start + schedule[n]});
    previousEnd = pictures[n].dataEnd;
  }
  ReplayUnits(timed, r);

  if (r.constantRate) {
    for (size_t n = 0; n < pictures.size(); ++n) {
      const Picture& p = pictures[n];
      if (p.vbvDelay == 0xFFFF) {
        // There is no delay to compare here, so this counts as a mismatch without touching
        // `worstDelayError`.
        ++r.delayMismatches;
        AddProblem(r, "picture " + std::to_string(n) + " without vbv_delay in a constant-rate stream");
        continue;
      }
      // The same sum as for the start time, now per picture. The first picture agrees by
      // construction, because the replay's clock was set from it; a positive error means the
      // header asks for a later removal than the schedule gives.
      const double stated = static_cast<double>(p.startCodeEnd) * 8 / r.bitRate + p.vbvDelay / 90000.0;
      const double error = stated - timed[n].removal;
      r.worstDelayError = std::max(r.worstDelayError, std::abs(error));
      if (std::abs(error) > kDelayTolerance) {
        ++r.delayMismatches;
        std::ostringstream t;
        t << "picture " << n << "'s vbv_delay " << p.vbvDelay << " is " << error * 90000
          << " periods of 90 kHz off the replay's decoding time";
        AddProblem(r, t.str());
      }
    }
  }
  return r;
}

// ---- MPEG-4 Part 2 ----

int BitsFor(int64_t values) {
  // The smallest width that can hold 0 to values - 1, and at least one bit: 1 gives 1, 25 gives 5,
  // 30000 gives 15.
  int n = 1;
  while ((int64_t{1} << n) < values) ++n;
  return n;
}

// Collects VOP spans and reads the first VOL header, whose vbv_parameters supply rate, size and
// starting occupancy. Nothing is replayed unless those and a fixed VOP rate are present, because
// VOP times are computed from the rate rather than read from each VOP.
BufferReplay ReplayMpeg4(const std::vector<uint8_t>& s) {
  BufferReplay r;
  struct Vop {
    size_t prefix;
    size_t end;
  };
  std::vector<Vop> vops;
  // Stays negative when the VOL carries no vbv_parameters, which is how the check after the loop
  // notices.
  double occupancy = -1;  // bits before the first VOP is removed
  double frameRate = 0;
  bool haveVol = false;
  const std::vector<StartCodeUnit> units = SplitStartCodeUnits(s);
  for (const StartCodeUnit& u : units) {
    const uint8_t code = s[u.begin];
    if (code == 0xB6) {
      vops.push_back({u.prefix, u.end});
      continue;
    }
    // Units other than VOPs reach this line. The minimum keeps the end at the earliest header
    // after the VOP, leaving that header's bytes to the next one.
    if (!vops.empty()) vops.back().end = std::min(vops.back().end, u.prefix);
    if (code < 0x20 || code > 0x2F || haveVol) continue;
    haveVol = true;
    RbspBitReader b(s.data() + u.begin + 1, u.end - u.begin - 1);
    b.Bits(1);
    b.Bits(8);
    // The optional fields from here on must be consumed exactly as their flags say, or every later
    // field is read from the wrong bit.
    if (b.Bits(1) != 0) b.Bits(4 + 3);
    if (b.Bits(4) == 15) b.Bits(16);
    if (b.Bits(1) != 0) {
      b.Bits(2 + 1);
      if (b.Bits(1) != 0) {
        // The values are split into halves with single marker bits between them; the one-bit reads
        // step over those markers.
        const int64_t rateHigh = static_cast<int64_t>(b.Bits(15));
        b.Bits(1);
        const int64_t rateLow = static_cast<int64_t>(b.Bits(15));
        b.Bits(1);
        const int64_t sizeHigh = static_cast<int64_t>(b.Bits(15));
        b.Bits(1);
        const int64_t sizeLow = static_cast<int64_t>(b.Bits(3));
        const int64_t occHigh = static_cast<int64_t>(b.Bits(11));
        b.Bits(1);
        const int64_t occLow = static_cast<int64_t>(b.Bits(15));
        b.Bits(1);
        r.bitRate = static_cast<double>((rateHigh << 15) | rateLow) * 400;
        r.size = static_cast<double>((sizeHigh << 3) | sizeLow) * 16384;
        // Occupancy is coded in units of 64 bits.
        occupancy = static_cast<double>((occHigh << 15) | occLow) * 64;
      }
    }
    b.Bits(2);  // shape: rectangular
    b.Bits(1);
    const int64_t resolution = static_cast<int64_t>(b.Bits(16));
    b.Bits(1);
    if (b.Bits(1) != 0 && resolution > 0) {
      // The increment's width depends on the resolution read just before. A resolution of 30000
      // means a 15-bit field, and an increment of 1001 then gives 29.97 VOPs per second.
      const int64_t increment = static_cast<int64_t>(b.Bits(BitsFor(resolution)));
      if (increment > 0) frameRate = static_cast<double>(resolution) / static_cast<double>(increment);
    }
  }
  if (r.bitRate <= 0 || occupancy < 0) {
    r.model = "no VOL vbv_parameters";
    return r;
  }
  if (vops.empty() || frameRate <= 0) {
    r.model = "no VOP or no fixed VOP rate";
    return r;
  }
  r.stated = true;
  // The bits enter while the buffer has room: a constant-rate stream's stuffing is only
  // counted, never written, so a stream of simple pictures falls below its rate (as designed)
  // and a decoder reading at the stated rate pauses when its buffer is full.
  r.constantRate = false;
  std::ostringstream m;
  m << "VOL vbv_buffer_size " << r.size << " bits at " << r.bitRate << " bit/s, vbv_occupancy " << occupancy
    << " bits, input paused when full";
  r.model = m.str();
  // The first VOP leaves when the buffer holds the stated occupancy; each later one a VOP
  // period after the one before. Each VOP takes the headers before it.
  const double start = occupancy / r.bitRate;
  std::vector<TimedUnit> timed;
  size_t previousEnd = 0;
  for (size_t n = 0; n < vops.size(); ++n) {
    // With an occupancy of 327680 bits at 1 Mbit/s the first VOP leaves at 327.68 ms; at 25 VOPs
    // per second the fourth leaves 120 ms later.
    timed.push_back({static_cast<int64_t>(vops[n].end - previousEnd) * 8, start + static_cast<double>(n) / frameRate});
    previousEnd = vops[n].end;
  }
  ReplayUnits(timed, r);
  return r;
}

// ---- H.264 ----

using orx::test::H264Sps;

// Byte span of one coded picture with the headers in front of it, `end` exclusive. The two delays
// mean something only when the flag before them is set; otherwise they stay 0.
struct AccessUnit {
  size_t begin = 0, end = 0;
  bool bufferingPeriod = false;
  int64_t initialDelay = 0;  // 90 kHz
  bool timing = false;
  int64_t removalDelay = 0;  // ticks
};

// The first buffering period and picture timing message of the unit's SEI, read with the
// sequence's NAL HRD field lengths.
void ReadSei(const std::vector<uint8_t>& rbsp, const H264Sps& sps, AccessUnit& au) {
  if (!sps.vui.nalHrd.present) return;
  const orx::test::H264TimingSei sei = orx::test::ReadH264TimingSei(rbsp, sps);
  // The flags are set here and not cleared, so the two messages may come in separate SEI units of
  // the same access unit.
  if (sei.bufferingPeriod) {
    au.bufferingPeriod = true;
    au.initialDelay = sei.initialRemovalDelay;
  }
  if (sei.pictureTiming) {
    au.timing = true;
    au.removalDelay = sei.removalDelay;
  }
}

// One pass cuts the stream into access units and attaches SEI timing to them. Removal times then
// come from the NAL HRD's messages or, without an HRD, from the level's limits and an even frame
// spacing.
BufferReplay ReplayH264(const std::vector<uint8_t>& s) {
  BufferReplay r;
  H264Sps sps;
  bool haveSps = false;
  std::vector<AccessUnit> aus;
  bool vclSeen = false;  // the current access unit has a slice
  const std::vector<StartCodeUnit> units = SplitStartCodeUnits(s);
  for (const StartCodeUnit& u : units) {
    const int type = s[u.begin] & 0x1F;
    // A zero_byte before the start code opens this unit, not the one before.
    const size_t begin = (u.prefix > 0 && s[u.prefix - 1] == 0) ? u.prefix - 1 : u.prefix;
    // The first unit opens an access unit whatever its type, so `aus.back()` is valid in the rest
    // of the loop.
    bool opens = aus.empty();
    if (type == 9) opens = true;
    // SEI, SPS and PPS belong to the picture that follows, so one after a slice starts a new
    // access unit. Several in a row stay together, because opening a unit clears `vclSeen`.
    if ((type == 6 || type == 7 || type == 8) && vclSeen) opens = true;
    if ((type == 1 || type == 5) && vclSeen) {
      // The slice header begins with first_mb_in_slice; 0 means a new picture, while a further
      // slice of the same picture has a larger value. Zero is coded as a single 1 bit, so the raw
      // bytes suffice for this test.
      RbspBitReader b(s.data() + u.begin + 1, std::min<size_t>(8, u.end - u.begin - 1));
      if (b.Ue() == 0) opens = true;
    }
    if (opens) {
      if (!aus.empty()) aus.back().end = begin;
      aus.push_back({aus.empty() ? 0 : begin, s.size()});
      vclSeen = false;
    }
    // Emulation prevention bytes are removed just for parsing. Access unit sizes use the raw
    // offsets, because those bytes pass through the buffer as well.
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(s.data() + u.begin + 1, u.end - u.begin - 1);
    // The first readable SPS governs the whole replay; after a failed read the next one is tried.
    // SEI units ahead of it are ignored, as their field lengths aren't known yet.
    if (type == 7 && !haveSps) {
      RbspBitReader b(rbsp);
      haveSps = orx::test::ReadH264Sps(b, sps);
    }
    if (type == 6 && haveSps) ReadSei(rbsp, sps, aus.back());
    if (type == 1 || type == 5) vclSeen = true;
  }
  const orx::test::H264Hrd& hrd = sps.vui.nalHrd;
  // num_units_in_tick / time_scale
  const double tick = sps.vui.timingInfo && sps.vui.timeScale > 0
                          ? static_cast<double>(sps.vui.numUnitsInTick) / sps.vui.timeScale
                          : 0;
  if (!haveSps || aus.empty() || tick <= 0) {
    r.model = "no readable SPS with its timing";
    return r;
  }
  r.stated = true;
  std::vector<TimedUnit> timed;
  if (hrd.present) {
    r.bitRate = hrd.BitRate();
    r.size = hrd.CpbSize();
    r.constantRate = !hrd.schedules.empty() && hrd.schedules[0].cbr;
    std::ostringstream m;
    m << "NAL HRD cpb_size " << r.size << " bits at " << r.bitRate << " bit/s, " << (r.constantRate ? "CBR" : "VBR");
    r.model = m.str();
    // Removal time of the latest unit that opened a buffering period; picture timing delays count
    // from it.
    double periodRemoval = 0;
    for (size_t n = 0; n < aus.size(); ++n) {
      const AccessUnit& a = aus[n];
      double removal = 0;
      if (n == 0) {
        // A missing message is counted and the replay goes on with a delay of 0.
        if (!a.bufferingPeriod) {
          AddProblem(r, "the first access unit opens no buffering period");
          ++r.delayMismatches;
        }
        removal = static_cast<double>(a.initialDelay) / 90000;
      } else {
        if (!a.timing) {
          AddProblem(r, "access unit " + std::to_string(n) + " carries no picture timing");
          ++r.delayMismatches;
        }
        removal = periodRemoval + tick * static_cast<double>(a.removalDelay);
      }
      // Updated after the unit's own removal is computed, because a unit that opens a period is
      // still timed from the previous one. With a tick of 1/50 s and a first removal at 0.5 s, a
      // delay of 24 puts the next period's opening unit at 0.98 s, and a delay of 2 after it means
      // 1.02 s.
      if (a.bufferingPeriod) periodRemoval = removal;
      timed.push_back({static_cast<int64_t>(a.end - a.begin) * 8, removal});
    }
  } else {
    const venc::test::H264LevelRow* level = venc::test::FindH264Level(sps.levelIdc);
    if (level == nullptr) {
      // Takes back the `true` set above, since without a level row there is no rate or size to
      // replay.
      r.stated = false;
      r.model = "no HRD and an unknown level_idc " + std::to_string(sps.levelIdc);
      return r;
    }
    // The level table's kbit figures are scaled by the NAL factor, which is larger from High
    // profile up: 10000 becomes 12 Mbit/s for profile_idc 77 and 15 Mbit/s for 100.
    const double factor = sps.profileIdc >= 100 ? 1500 : 1200;
    r.bitRate = factor * static_cast<double>(level->maxBrKbit);
    r.size = factor * static_cast<double>(level->maxCpbKbit);
    r.constantRate = false;
    std::ostringstream m;
    m << "no HRD: level_idc " << sps.levelIdc << "'s cpb " << r.size << " bits at " << r.bitRate << " bit/s";
    r.model = m.str();
    const double start = std::min(r.size, static_cast<double>(s.size()) * 8) / r.bitRate;
    for (size_t n = 0; n < aus.size(); ++n) {
      // A tick is a field period, so frames are two ticks apart: 1001/60000 s per tick gives 33.37
      // ms.
      timed.push_back({static_cast<int64_t>(aus[n].end - aus[n].begin) * 8,
                       start + 2 * tick * static_cast<double>(n)});
    }
  }
  ReplayUnits(timed, r);
  // At a constant rate each later buffering period states how long its first bit waits in the
  // buffer: the replay's arrival of that bit to its removal.
  if (hrd.present && r.constantRate) {
    double before = 0;
    for (size_t n = 0; n < aus.size(); ++n) {
      if (n > 0 && aus[n].bufferingPeriod) {
        const double stated = static_cast<double>(aus[n].initialDelay) / 90000;
        // `before / bitRate` is when this unit's first bit arrives. With 1000000 bits ahead of it
        // at 2 Mbit/s that is 0.5 s; a removal at 0.98 s leaves a wait of 0.48 s, which a stated
        // delay of 43200 matches exactly.
        const double replayed = timed[n].removal - before / r.bitRate;
        const double error = stated - replayed;
        r.worstDelayError = std::max(r.worstDelayError, std::abs(error));
        if (std::abs(error) > kDelayTolerance) {
          ++r.delayMismatches;
          std::ostringstream t;
          t << "access unit " << n << "'s initial_cpb_removal_delay is " << error * 90000
            << " periods of 90 kHz off the replay";
          AddProblem(r, t.str());
        }
      }
      // Runs for units without a buffering period too, since the sum must cover all the bits sent
      // earlier.
      before += static_cast<double>(timed[n].bits);
    }
  }
  return r;
}

// ---- VC-1 advanced profile ----

BufferReplay ReplayVc1(const std::vector<uint8_t>& s) {
  BufferReplay r;
  for (const StartCodeUnit& u : SplitStartCodeUnits(s)) {
    if (s[u.begin] != 0x0F) continue;
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(s.data() + u.begin + 1, u.end - u.begin - 1);
    RbspBitReader b(rbsp.data(), rbsp.size());
    // Steps over the 46 bits of fixed fields before the display extension flag.
    b.Bits(2 + 3 + 2 + 3 + 5 + 1 + 12 + 12 + 1 + 1 + 1 + 1 + 1 + 1);
    if (b.Bits(1) != 0) {
      b.Bits(14 + 14);
      if (b.Bits(1) != 0 && b.Bits(4) == 15) b.Bits(16);
      // The inner flag selects between an explicit 16-bit frame rate and a 12-bit coded pair.
      // These optional fields are read only to land on the HRD flag that follows.
      if (b.Bits(1) != 0) b.Bits(b.Bits(1) != 0 ? 16 : 12);
      if (b.Bits(1) != 0) b.Bits(24);
    }
    if (b.Bits(1) == 0) {
      r.model = "VC-1 sequence header without HRD parameters";
      return r;
    }
    const int buckets = static_cast<int>(b.Bits(5));
    const int rateExponent = static_cast<int>(b.Bits(4));
    const int sizeExponent = static_cast<int>(b.Bits(4));
    // The mantissa is stored minus one and scaled by a shared exponent: 31249 with exponent 0
    // gives 31250 * 64 = 2 Mbit/s. Only the first bucket is read.
    r.bitRate = static_cast<double>(b.Bits(16) + 1) * std::pow(2.0, rateExponent + 6);
    r.size = static_cast<double>(b.Bits(16) + 1) * std::pow(2.0, sizeExponent + 4);
    std::ostringstream m;
    m << "VC-1 HRD (" << buckets << " buckets), the first " << r.size << " bits at " << r.bitRate
      << " bit/s: its fullness is not replayed";
    r.model = m.str();
    return r;
  }
  r.model = "no VC-1 sequence header";
  return r;
}

}  // namespace

// Times are stored in seconds and scaled here, lateness to milliseconds and delay errors to 90 kHz
// periods. For a stream that couldn't be replayed, `model` holds the reason.
std::string BufferReplay::Summary() const {
  std::ostringstream t;
  t << model << ": " << units << " pictures, " << underflows << " late (worst " << worstLateSeconds * 1000
    << " ms), " << overflows << " over the size (peak " << peakFullness << " bits), " << delayMismatches
    << " stated delays off (worst " << worstDelayError * 90000 << " periods)";
  if (!firstProblem.empty()) t << "; first: " << firstProblem;
  return t.str();
}

// Expects units in decoding order and a positive `bitRate`, with `size` and `constantRate` already
// set. It adds to the counters in `r` rather than resetting them, so a fresh BufferReplay is
// needed for each run.
void ReplayUnits(const std::vector<TimedUnit>& units, BufferReplay& r) {
  // In bits: what arrives in three 90 kHz periods, but at least 64. At 2 Mbit/s that is about 67
  // bits.
  const double tolerance = std::max(64.0, r.bitRate * kDelayTolerance);
  double total = 0;
  for (const TimedUnit& u : units) total += static_cast<double>(u.bits);
  double removed = 0;   // bits of the units before this one
  double entered = 0;   // variable rate: bits in so far
  double clock = 0;     // variable rate: the time `entered` stands at
  for (size_t n = 0; n < units.size(); ++n) {
    const TimedUnit& u = units[n];
    const double needed = removed + static_cast<double>(u.bits);
    double late = 0;
    double held = 0;
    if (r.constantRate) {
      // Arrival of the unit's last bit minus its removal time, negative when it is early. At 1000
      // bit/s, units of 1000 and 2500 bits are complete at 3.5 s, so a second removal at 2 s is
      // 1.5 s late.
      late = needed / r.bitRate - u.removal;
      // Capped at `total`, because nothing arrives after the stream's last bit.
      held = std::min(u.removal * r.bitRate, total) - removed;
    } else {
      // Bits flow in at the peak rate while the buffer has room, up to the removal.
      const double room = r.size - (entered - removed);
      const double flow = std::max(0.0, u.removal - clock) * r.bitRate;
      // The least of time, room and remaining stream limits the intake. In a 2000-bit buffer at
      // 1000 bit/s, units of 1000, 10 and 2500 bits removed at 1, 2 and 3 s have brought in 3000
      // bits by the third removal; 3510 are needed, so it is 0.51 s late.
      entered = std::min({entered + std::max(0.0, std::min(flow, room)), total});
      // The clock never runs backwards, so a removal earlier than the one before it brings in no
      // bits and no time is counted twice.
      clock = std::max(clock, u.removal);
      if (entered < needed) late = (needed - entered) / r.bitRate;
      held = entered - removed;
    }
    r.peakFullness = std::max(r.peakFullness, held);
    if (late * r.bitRate > tolerance) {
      ++r.underflows;
      r.worstLateSeconds = std::max(r.worstLateSeconds, late);
      std::ostringstream t;
      t << "picture " << n << " (" << u.bits << " bits) is whole " << late * 1000 << " ms after its decoding at "
        << u.removal << " s";
      AddProblem(r, t.str());
    }
    // At a variable rate the input pauses when the buffer is full, so only constant-rate input can
    // exceed the size.
    if (r.constantRate && held > r.size + tolerance) {
      ++r.overflows;
      std::ostringstream t;
      t << "before picture " << n << " leaves the buffer holds " << held << " bits of " << r.size;
      AddProblem(r, t.str());
    }
    // A late unit is still removed whole at its stated time. Its delay doesn't shift later units,
    // which are judged against their own times.
    removed = needed;
  }
  r.units = static_cast<int>(units.size());
}

BufferReplay ReplayElementaryStream(const std::vector<uint8_t>& stream, EsCodec codec) {
  switch (codec) {
    case EsCodec::kMpegVideo: return ReplayMpegVideo(stream);
    case EsCodec::kMpeg4Part2: return ReplayMpeg4(stream);
    case EsCodec::kH264: return ReplayH264(stream);
    case EsCodec::kVc1Advanced: return ReplayVc1(stream);
  }
  // Reached for a value outside the enum; the default result has `stated` false and an empty
  // `model`.
  return {};
}

}  // namespace orx::plugin::test
