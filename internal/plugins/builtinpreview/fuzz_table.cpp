// libFuzzer entry for the delimited table reader: any bytes, read as a whole file or as the first
// part of a larger one, must give a table within its limits or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/plugins/builtinpreview/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zuvi::builtinpreview::TableLimits limits;
  for (const char* name : {"fuzz.csv", "fuzz.tsv"}) {
    for (int64_t file_size : {static_cast<int64_t>(size), static_cast<int64_t>(size) * 4 + 1}) {
      auto t = zuvi::builtinpreview::ReadTablePreview(bytes, name, file_size, limits);
      if (!t) continue;
      if (t->Rows.size() > limits.max_rows || t->Headers.size() > limits.max_cols) std::abort();
      for (const auto& row : t->Rows) {
        if (row.size() > limits.max_cols) std::abort();
        for (const auto& cell : row) {
          if (cell.size() > limits.max_cell_bytes) std::abort();
        }
      }
    }
  }
  return 0;
}
