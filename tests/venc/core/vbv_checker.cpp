/*
 * Checks coded streams against decoder buffer models by arithmetic on stream positions, without
 * reading any stream data. Both VBV checks turn a decode time into a count of bits arrived,
 * compare it with the picture's end for underflow and, less what earlier pictures took, with the
 * buffer size for overflow. One takes the decode time from every picture's own vbv_delay, the
 * other from the first picture's alone. The HRD check turns delays into removal and output times
 * and compares their spacing. Entries must come in stream order, since each is measured against
 * the one before.
 */
#include "tests/venc/core/vbv_checker.h"

#include <algorithm>
#include <cmath>

namespace orx::venc::test {

VbvReport CheckVbvAnnexC(const std::vector<VbvPicture>& pictures, double bitRate,
                         int64_t vbvSizeBits, double toleranceBits) {
  VbvReport report;
  int64_t removedBits = 0;  // everything up to the end of the previous picture's data
  for (size_t n = 0; n < pictures.size(); ++n) {
    const VbvPicture& p = pictures[n];
    // At 9000000 bit/s one 90 kHz period is 100 bits, so a picture whose start code ends at bit
    // 100 with a vbv_delay of 9000 is decoded when 900100 bits have arrived.
    const double decodeTime = p.startCodeEndBits / bitRate + p.vbvDelay / 90000.0;
    const double arrivedBits = decodeTime * bitRate;
    if (p.dataEndBits > arrivedBits + toleranceBits) {
      ++report.underflows;
      if (report.firstProblem.empty()) {
        report.firstProblem = "underflow at picture " + std::to_string(n) + ": " +
                              std::to_string(p.dataEndBits - arrivedBits) + " bits late";
      }
    }
    // Fullness just before this picture leaves, when it peaks; removedBits must therefore still
    // end at the previous picture.
    const double occupancy = arrivedBits - removedBits;
    if (occupancy > vbvSizeBits + toleranceBits) {
      ++report.overflows;
      if (report.firstProblem.empty()) {
        report.firstProblem = "overflow at picture " + std::to_string(n) + ": " +
                              std::to_string(occupancy) + " bits held";
      }
    }
    removedBits = p.dataEndBits;
  }
  return report;
}

VbvReport CheckVbvSchedule(const std::vector<VbvPicture>& pictures, double bitRate,
                           int64_t vbvSizeBits, double picturePeriod, double toleranceBits) {
  VbvReport report;
  // The lines below read pictures[0] and pictures.back(), which need at least one picture.
  if (pictures.empty()) return report;
  const double firstDecodeTime = pictures[0].startCodeEndBits / bitRate + pictures[0].vbvDelay / 90000.0;
  int64_t removedBits = 0;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const VbvPicture& p = pictures[n];
    // The stream's last bits have entered by then at the latest.
    const double arrivedBits = std::min((firstDecodeTime + static_cast<double>(n) * picturePeriod) * bitRate,
                                        static_cast<double>(pictures.back().dataEndBits));
    if (p.dataEndBits > arrivedBits + toleranceBits) {
      ++report.underflows;
      if (report.firstProblem.empty()) {
        report.firstProblem = "underflow at picture " + std::to_string(n) + ": " +
                              std::to_string(p.dataEndBits - arrivedBits) + " bits late";
      }
    }
    const double occupancy = arrivedBits - static_cast<double>(removedBits);
    if (occupancy > static_cast<double>(vbvSizeBits) + toleranceBits) {
      ++report.overflows;
      if (report.firstProblem.empty()) {
        report.firstProblem = "overflow at picture " + std::to_string(n) + ": " +
                              std::to_string(occupancy) + " bits held";
      }
    }
    removedBits = p.dataEndBits;
  }
  return report;
}

HrdReport CheckHrdTiming(const std::vector<HrdAccessUnit>& units, double tick, int frameTicks) {
  HrdReport report;
  auto problem = [&report](const std::string& text) {
    if (report.problems++ == 0) report.firstProblem = text;
  };
  const double frame = tick * frameTicks;
  double bufferingPeriodRemoval = 0;
  for (size_t n = 0; n < units.size(); ++n) {
    const HrdAccessUnit& u = units[n];
    double removal;
    if (n == 0) {
      if (!u.bufferingPeriod) problem("the first access unit has no buffering period");
      if (u.initialCpbRemovalDelay < 1) problem("initial_cpb_removal_delay below 1");
      removal = u.initialCpbRemovalDelay / 90000.0;
    } else {
      // A unit that opens a buffering period is itself timed from the previous one, so the anchor
      // moves only after this. With a tick of 0.02 s, an anchor of 0.5 s and a delay of 4, the
      // unit leaves at 0.58 s.
      removal = bufferingPeriodRemoval + tick * static_cast<double>(u.cpbRemovalDelay);
      // back() is still the previous unit, because this unit's time is pushed only after the test.
      if (std::abs(removal - report.removalTimes.back() - frame) > 1e-9) {
        problem("access unit " + std::to_string(n) + " is removed " +
                std::to_string((removal - report.removalTimes.back()) / tick) +
                " ticks after the one before");
      }
    }
    if (u.bufferingPeriod) bufferingPeriodRemoval = removal;
    const double output = removal + tick * static_cast<double>(u.dpbOutputDelay);
    report.removalTimes.push_back(removal);
    report.outputTimes.push_back(output);
  }
  // Output order and spacing.
  std::vector<size_t> byDisplay(units.size());
  for (size_t n = 0; n < units.size(); ++n) byDisplay[n] = n;
  // Sorting indices leaves the report's times in stream order. Neighbours are then compared by
  // rank, so gaps in displayIndex do not matter, and the messages give ranks too.
  std::sort(byDisplay.begin(), byDisplay.end(),
            [&units](size_t a, size_t b) { return units[a].displayIndex < units[b].displayIndex; });
  for (size_t k = 1; k < byDisplay.size(); ++k) {
    const double gap = report.outputTimes[byDisplay[k]] - report.outputTimes[byDisplay[k - 1]];
    if (std::abs(gap - frame) > 1e-9) {
      problem("display pictures " + std::to_string(k - 1) + " and " + std::to_string(k) +
              " are output " + std::to_string(gap / tick) + " ticks apart");
    }
  }
  return report;
}

}  // namespace orx::venc::test
