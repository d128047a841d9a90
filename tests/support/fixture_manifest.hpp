// The reference values of the real audio fixtures in tests/data/manifest.tsv (one row per file,
// columns named in the first line), as measured by independent readers. Header only: it reads
// the file from VESK_TEST_DATA of the including test.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Fixture_manifest {

using row = std::map<std::string, std::string>;

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The row of a file name such as "opus_cover.opus"; throws when it is missing.
inline const row& lookup(const std::string& file) {
  static const std::map<std::string, row> rows = [] {
    std::ifstream in(VESK_TEST_DATA "/manifest.tsv");
    if (!in) throw std::runtime_error("cannot open manifest.tsv");
    std::string line;
    std::getline(in, line);
    const auto names = split_tabs(line);
    std::map<std::string, row> all;
    while (std::getline(in, line)) {
      const auto fields = split_tabs(line);
      row r;
      for (std::size_t i = 0; i < names.size(); ++i) r[names[i]] = i < fields.size() ? fields[i] : "";
      all[r["file"]] = r;
    }
    return all;
  }();
  const auto it = rows.find(file);
  if (it == rows.end()) throw std::runtime_error("no manifest row for " + file);
  return it->second;
}

// A column as a number (0 when empty).
inline double number(const row& r, const std::string& column) {
  const auto it = r.find(column);
  if (it == r.end()) throw std::runtime_error("no manifest column " + column);
  return it->second.empty() ? 0.0 : std::stod(it->second);
}

}  // namespace Fixture_manifest
