// The reference values of the audio fixtures in tests/data/manifest.tsv: one row per file,
// keyed by column name, with the \t, \n and \\ escapes undone.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Test_manifest {

using row = std::map<std::string, std::string>;

// Every row of the manifest in VESK_TEST_DATA; fails the calling test when it cannot be read.
std::vector<row> load(const std::string& path);

// The column's text, empty when the row has no such column.
std::string field(const row& r, const std::string& column);

}  // namespace Test_manifest
