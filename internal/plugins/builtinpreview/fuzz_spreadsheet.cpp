// libFuzzer entry for the spreadsheet reader: any bytes, read as a workbook and as an OpenDocument
// spreadsheet, must give a table within its limits or nothing, never a crash or a read outside
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/plugins/builtinpreview/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zuvi::builtinpreview::SpreadsheetLimits limits;
  limits.max_entries = 200;
  limits.max_part_bytes = 1 << 20;
  limits.max_total_bytes = 2 << 20;
  for (const char* name : {"fuzz.xlsx", "fuzz.ods"}) {
    auto t = zuvi::builtinpreview::ReadSpreadsheetPreview(
        bytes, name, std::chrono::steady_clock::now() + std::chrono::seconds(2), limits);
    if (!t) continue;
    if (t->Sheets.size() > limits.max_sheets || t->Rows.size() > limits.table.max_rows ||
        t->Headers.size() > limits.table.max_cols || t->Format.empty()) {
      std::abort();
    }
    for (const auto& row : t->Rows) {
      if (row.size() > limits.table.max_cols) std::abort();
      for (const auto& cell : row) {
        if (cell.size() > limits.table.max_cell_bytes) std::abort();
      }
    }
  }
  return 0;
}
