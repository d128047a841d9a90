/*
 * Parses a tab-separated table into maps keyed by the names in its first non-empty line. An
 * unreadable file is recorded as a test failure, but the test goes on with no rows.
 */
#include "manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Test_manifest {

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      cells.push_back(cell);
      cell.clear();
    } else if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      // An escaped t or n becomes the control character and any other escaped character stands for
      // itself, so a cell can hold a tab without being split.
      cell += e == 't' ? '\t' : e == 'n' ? '\n' : e;
    } else {
      cell += c;
    }
  }
  cells.push_back(cell);
  return cells;
}

}  // namespace

std::vector<row> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::string line;
  std::vector<std::string> columns;
  std::vector<row> rows;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (columns.empty()) {
      columns = split_tabs(line);
      continue;
    }
    std::vector<std::string> cells = split_tabs(line);
    row r;
    // A short row simply lacks its last columns, which `field` reads as empty; surplus cells are
    // ignored.
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) r[columns[i]] = cells[i];
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string field(const row& r, const std::string& column) {
  auto it = r.find(column);
  return it == r.end() ? std::string() : it->second;
}

}  // namespace Test_manifest
