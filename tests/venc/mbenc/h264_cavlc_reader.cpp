/*
 * Decodes one CAVLC residual block of H.264 back to its coefficient levels, with code tables read
 * from CSV files. The constructor loads the tables into maps keyed by the code word as a string of
 * 0 and 1 characters. Read then takes the parts in stream order: the coefficient token, the signs
 * and levels, the total of zeros and the runs. Match looks up the table codes, while ReadLevel
 * computes levels arithmetically. Each step depends on values from the one before, so Read stops
 * at the first mismatch.
 */
#include "tests/venc/mbenc/h264_cavlc_reader.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/test_paths.h"

namespace orx::venc::test {

// Answers no rows when the file cannot be read. Cells are matched to the header by position; a row
// shorter than the header simply lacks the later columns.
std::vector<CsvCode> ReadH264CodeCsv(const std::string& name) {
  std::ifstream in(orx::test::SourceDir() + "/tests/data/h264/" + name);
  std::vector<CsvCode> rows;
  std::string line;
  std::vector<std::string> header;
  auto split = [](const std::string& text) {
    std::vector<std::string> cells;
    std::stringstream s(text);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    return cells;
  };
  if (!std::getline(in, line)) return rows;
  header = split(line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string> cells = split(line);
    CsvCode row;
    for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row.columns[header[i]] = cells[i];
    row.bits = row.columns["code_bin"];
    rows.push_back(row);
  }
  return rows;
}

CavlcBlockReader::CavlcBlockReader() {
  for (const CsvCode& r : ReadH264CodeCsv("coeff-token.csv")) {
    const int cls = std::stoi(r.columns.at("nc_class"));
    // Read takes classes 0 to 4 only, 4 being chroma DC.
    if (cls > 4) continue;
    coeffToken_[cls][r.bits] = {std::stoi(r.columns.at("total_coeff")),
                                std::stoi(r.columns.at("trailing_ones"))};
  }
  for (const CsvCode& r : ReadH264CodeCsv("total-zeros-4x4.csv")) {
    totalZeros_[std::stoi(r.columns.at("total_coeff"))][r.bits] = std::stoi(r.columns.at("total_zeros"));
  }
  for (const CsvCode& r : ReadH264CodeCsv("total-zeros-chroma-dc-420.csv")) {
    totalZerosChromaDc_[std::stoi(r.columns.at("total_coeff"))][r.bits] =
        std::stoi(r.columns.at("total_zeros"));
  }
  for (const CsvCode& r : ReadH264CodeCsv("run-before.csv")) {
    runBefore_[std::stoi(r.columns.at("zeros_left_class"))][r.bits] = std::stoi(r.columns.at("run_before"));
  }
}

// Grows the word bit by bit until it is a code. The first hit is the right one because no code is
// the prefix of another, and exactly its bits are consumed. On failure the bits read stay consumed
// and out is unchanged.
template <class Key>
bool CavlcBlockReader::Match(BitReader& bits, const std::map<std::string, Key>& codes, Key* out) {
  std::string word;
  while (word.size() < 32 && !bits.Overrun()) {
    word.push_back(bits.Bit() ? '1' : '0');
    const auto it = codes.find(word);
    if (it != codes.end()) {
      *out = it->second;
      return true;
    }
  }
  return false;
}

int CavlcBlockReader::ReadLevel(BitReader& bits, int suffixLength, bool firstAfterFewTrailingOnes) {
  int levelPrefix = 0;
  while (bits.Bit() == 0 && !bits.Overrun()) ++levelPrefix;
  int levelSuffixSize = suffixLength;
  // A prefix of 14 without a suffix length carries a 4-bit suffix; from 15 on the suffix has
  // prefix - 3 bits, so 12 for 15.
  if (levelPrefix == 14 && suffixLength == 0) levelSuffixSize = 4;
  if (levelPrefix >= 15) levelSuffixSize = levelPrefix - 3;
  const int levelSuffix = levelSuffixSize > 0 ? static_cast<int>(bits.Bits(levelSuffixSize)) : 0;
  int levelCode = (std::min(15, levelPrefix) << suffixLength) + levelSuffix;
  // Keeps the code ranges adjacent: prefix 14 covers 14 to 29, so prefix 15 must start at 15 + 15
  // = 30.
  if (levelPrefix >= 15 && suffixLength == 0) levelCode += 15;
  // Prefix 15 has 4096 suffix values, so prefix 16 starts 8192 - 4096 = 4096 higher.
  if (levelPrefix >= 16) levelCode += (1 << (levelPrefix - 3)) - 4096;
  // With fewer than three trailing ones, the next level cannot be 1 or -1, so the codes for those
  // are left out.
  if (firstAfterFewTrailingOnes) levelCode += 2;
  // Even codes are positive, odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
  return levelCode % 2 == 0 ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
}

// Levels are stored in scan order, with zeros in between. A block without coefficients is just its
// token.
CavlcBlockRead CavlcBlockReader::Read(BitReader& bits, int ncClass, int maxNumCoeff) const {
  CavlcBlockRead r;
  r.levels.assign(static_cast<size_t>(maxNumCoeff), 0);
  std::pair<int, int> token;
  if (!Match(bits, coeffToken_[ncClass], &token)) {
    r.error = "no coeff_token matches";
    return r;
  }
  r.totalCoeff = token.first;
  r.trailingOnes = token.second;
  if (r.totalCoeff > maxNumCoeff) {
    r.error = "TotalCoeff above maxNumCoeff";
    return r;
  }
  std::vector<int> level(static_cast<size_t>(r.totalCoeff));
  if (r.totalCoeff > 0) {
    int suffixLength = r.totalCoeff > 10 && r.trailingOnes < 3 ? 1 : 0;
    for (int i = 0; i < r.totalCoeff; ++i) {
      if (i < r.trailingOnes) {
        level[static_cast<size_t>(i)] = bits.Bit() ? -1 : 1;
        continue;
      }
      r.largestSuffixLength = std::max(r.largestSuffixLength, suffixLength);
      // Looks ahead at the prefix only to count escapes, then rewinds so that ReadLevel reads it
      // again.
      int prefixZeros = 0;
      const size_t levelStart = bits.Position();
      while (bits.Bit() == 0 && !bits.Overrun()) ++prefixZeros;
      bits.Rewind(levelStart);
      if (prefixZeros >= 15) ++r.escapes;
      const int value = ReadLevel(bits, suffixLength, i == r.trailingOnes && r.trailingOnes < 3);
      level[static_cast<size_t>(i)] = value;
      // Done before the threshold test, so a first level above 3 in size moves the length from 0
      // straight to 2. The thresholds are 3, 6, 12, 24 and 48.
      if (suffixLength == 0) suffixLength = 1;
      if (std::abs(value) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }
    int zerosLeft = 0;
    // A full block has no room for zeros, so no total is coded.
    if (r.totalCoeff < maxNumCoeff) {
      const bool found = ncClass == 4
          ? Match(bits, totalZerosChromaDc_[r.totalCoeff], &zerosLeft)
          : Match(bits, totalZeros_[r.totalCoeff], &zerosLeft);
      if (!found) {
        r.error = "no total_zeros matches";
        return r;
      }
    }
    std::vector<int> run(static_cast<size_t>(r.totalCoeff), 0);
    for (int i = 0; i < r.totalCoeff - 1; ++i) {
      if (zerosLeft > 0) {
        int runBefore = 0;
        // All counts above 6 share one table.
        if (!Match(bits, runBefore_[std::min(zerosLeft, 7)], &runBefore)) {
          r.error = "no run_before matches";
          return r;
        }
        run[static_cast<size_t>(i)] = runBefore;
      }
      zerosLeft -= run[static_cast<size_t>(i)];
      if (zerosLeft < 0) {
        r.error = "run_before beyond total_zeros";
        return r;
      }
    }
    // The lowest-frequency coefficient has no run code: it takes the zeros left over.
    run[static_cast<size_t>(r.totalCoeff - 1)] = zerosLeft;
    // Levels were read from the highest frequency down, so they are placed from the last one back.
    // Two levels with runs 1 and 1 land at positions 3 and 1.
    int coeffNum = -1;
    for (int i = r.totalCoeff - 1; i >= 0; --i) {
      coeffNum += run[static_cast<size_t>(i)] + 1;
      if (coeffNum >= maxNumCoeff) {
        r.error = "coefficient beyond the block";
        return r;
      }
      r.levels[static_cast<size_t>(coeffNum)] = level[static_cast<size_t>(i)];
    }
  }
  // Signs and levels are read without a check of their own, so running out of data is caught here.
  if (bits.Overrun()) {
    r.error = "read past the end";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace orx::venc::test
