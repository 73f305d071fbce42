#pragma once
// What the code-table tests share: the rows of a code-table CSV file of tests/data (column ->
// value) and the structural check of a set of code words.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace orx::venc::test {

// Rows of tests/data/<folder>/<name> as column -> value maps (the first line names the columns).
inline std::vector<std::map<std::string, std::string>> CodeTableCsv(const std::string& folder,
                                                                    const std::string& name) {
  std::ifstream in(orx::test::SourceDir() + "/tests/data/" + folder + "/" + name);
  EXPECT_TRUE(in) << name;
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  std::stringstream hs(line);
  for (std::string f; std::getline(hs, f, ',');) header.push_back(f);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::map<std::string, std::string> row;
    std::stringstream ls(line);
    std::string f;
    for (size_t i = 0; i < header.size(); ++i) {
      if (!std::getline(ls, f, ',')) f.clear();
      row[header[i]] = f;
    }
    rows.push_back(row);
  }
  return rows;
}

// Rows of tests/data/<folder>/<name> after its header line, each as its comma-separated
// integers (a blank line is passed over).
inline std::vector<std::vector<int>> CodeTableIntegerRows(const std::string& folder, const std::string& name) {
  std::ifstream in(orx::test::SourceDir() + "/tests/data/" + folder + "/" + name);
  std::vector<std::vector<int>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<int> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(std::stoi(cell));
    rows.push_back(cells);
  }
  return rows;
}

// Fails with the offending pair when one code is a prefix of another; answers the Kraft sum.
inline double CheckPrefixCode(const std::vector<std::string>& codes, const std::string& table) {
  double kraft = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    kraft += 1.0 / static_cast<double>(1ull << codes[i].size());
    for (size_t j = 0; j < codes.size(); ++j) {
      if (i != j && codes[j].rfind(codes[i], 0) == 0) {
        ADD_FAILURE() << table << ": " << codes[i] << " is a prefix of " << codes[j];
      }
    }
  }
  return kraft;
}

}  // namespace orx::venc::test
