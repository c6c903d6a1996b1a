// Spreadsheet previews: Office Open XML workbooks (.xlsx, .xlsm) and OpenDocument spreadsheets
// (.ods). Both are ZIP archives of XML parts: the needed parts are taken out through libarchive
// with a cap on the bytes each may expand to, and parsed with expat, which is told to refuse any
// document type declaration (so no entity is ever expanded). Only the first rows and columns of
// one sheet are kept; shared strings are kept only where the kept cells use them.

#include <archive.h>
#include <archive_entry.h>
#include <expat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinpreview/parsers.h"

namespace zuvi::builtinpreview {
namespace {

constexpr int64_t kMaxRepeat = int64_t{1} << 20;  // ODS rows and cells may repeat this often
constexpr size_t kMaxSheetNameBytes = 256;

struct Entry {
  std::string data;
  int64_t size = 0;  // declared uncompressed size; 0 when unknown
  bool cut = false;  // data is a leading part only
};

// Takes the entries `want` accepts out of the ZIP in bytes. Nothing when bytes is no ZIP, an
// entry cannot be read, the entry count or the deadline is exceeded.
std::optional<std::map<std::string, Entry>> ReadZip(
    std::string_view bytes, const std::function<bool(std::string_view)>& want,
    const SpreadsheetLimits& limits, Deadline deadline) {
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::nullopt;
  }
  std::map<std::string, Entry> out;
  size_t total = 0;
  archive_entry* e = nullptr;
  for (int64_t n = 0;; ++n) {
    if (n >= limits.max_entries || std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      // A file shorter than its archive still gives the entries before the cut.
      if (out.empty()) return std::nullopt;
      break;
    }
    const char* name = archive_entry_pathname(e);
    if (name == nullptr || !want(name) || out.contains(name)) continue;
    Entry ent;
    ent.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    const size_t cap = std::min(limits.max_part_bytes, limits.max_total_bytes - total);
    char buf[64 * 1024];
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      la_ssize_t got = archive_read_data(a.get(), buf, sizeof buf);
      if (got == 0) break;
      if (got < 0) {
        ent.cut = true;  // damaged or cut short: keep what came out
        break;
      }
      const size_t take = std::min(static_cast<size_t>(got), cap - ent.data.size());
      ent.data.append(buf, take);
      if (ent.data.size() >= cap) {
        ent.cut = true;
        break;
      }
    }
    total += ent.data.size();
    out.emplace(name, std::move(ent));
    if (total >= limits.max_total_bytes) break;
  }
  return out;
}

std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The value of the attribute whose local name is `local`, or nullptr.
const XML_Char* Attr(const XML_Char** attrs, std::string_view local) {
  for (size_t i = 0; attrs[i] != nullptr; i += 2) {
    if (LocalName(attrs[i]) == local) return attrs[i + 1];
  }
  return nullptr;
}

// A decimal count, saturating at kMaxRepeat; -1 when v is absent or not a number.
int64_t Number(const XML_Char* v) {
  if (v == nullptr || *v == '\0') return -1;
  int64_t n = 0;
  for (const char* p = v; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = std::min<int64_t>(n * 10 + (*p - '0'), kMaxRepeat);
  }
  return n;
}

// A repetition count: at least 1.
int64_t Repeat(const XML_Char* v) { return std::max<int64_t>(Number(v), 1); }

// Keeps the leading max bytes of s, cut back to a UTF-8 boundary.
void Cap(std::string& s, size_t max) {
  if (s.size() <= max) return;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
}

// An expat parse with element and text handlers. A document type declaration, a parse error
// before the end of a cut entry or the deadline ends it as failed.
class XmlParse {
 public:
  using Start = std::function<void(std::string_view, const XML_Char**)>;
  using End = std::function<void(std::string_view)>;
  using Text = std::function<void(std::string_view)>;

  XmlParse(Start start, End end, Text text, Deadline deadline)
      : start_(std::move(start)), end_(std::move(end)), text_(std::move(text)),
        deadline_(deadline) {}

  // Whether the entry parsed; for a cut entry, whether everything before the cut did.
  bool Run(const Entry& e) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> p(
        XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!p) return false;
    parser_ = p.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlParse::OnStart, &XmlParse::OnEnd);
    XML_SetCharacterDataHandler(parser_, &XmlParse::OnText);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlParse::OnDoctype);
    const bool final = !e.cut;
    XML_Status st =
        XML_Parse(parser_, e.data.data(), static_cast<int>(e.data.size()), final ? 1 : 0);
    return !failed_ && (st == XML_STATUS_OK || (e.cut && !stopped_));
  }

 private:
  bool Tick() {
    if ((++ticks_ & 1023) == 0 && std::chrono::steady_clock::now() > deadline_) Stop();
    return !stopped_;
  }
  void Stop() {
    failed_ = stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  static void OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* x = static_cast<XmlParse*>(self);
    if (x->Tick()) x->start_(LocalName(name), attrs);
  }
  static void OnEnd(void* self, const XML_Char* name) {
    auto* x = static_cast<XmlParse*>(self);
    if (x->Tick()) x->end_(LocalName(name));
  }
  static void OnText(void* self, const XML_Char* s, int len) {
    auto* x = static_cast<XmlParse*>(self);
    if (x->Tick()) x->text_(std::string_view(s, static_cast<size_t>(len)));
  }
  static void OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<XmlParse*>(self)->Stop();
  }

  Start start_;
  End end_;
  Text text_;
  Deadline deadline_;
  XML_Parser parser_ = nullptr;
  uint64_t ticks_ = 0;
  bool failed_ = false;
  bool stopped_ = false;
};

// Collects the rows with content of one sheet: the first becomes the headers, the next
// max_rows the preview rows; the rest are only counted.
class RowSink {
 public:
  explicit RowSink(const TableLimits& limits) : limits_(limits) {}

  // One row of `repeat` identical rows; cells by column. Rows without content are skipped.
  void Add(std::map<int64_t, std::string> cells, int64_t repeat) {
    std::erase_if(cells, [](const auto& c) { return c.second.empty(); });
    if (cells.empty()) return;
    const int64_t width = cells.rbegin()->first + 1;
    total_cols_ = std::max(total_cols_, width);
    if (width > static_cast<int64_t>(limits_.max_cols)) truncated_ = true;
    std::vector<std::string> row(static_cast<size_t>(
        std::min<int64_t>(width, static_cast<int64_t>(limits_.max_cols))));
    for (auto& [col, text] : cells) {
      if (col >= static_cast<int64_t>(row.size())) break;
      Cap(text, limits_.max_cell_bytes);
      row[static_cast<size_t>(col)] = std::move(text);
    }
    for (int64_t i = 0; i < repeat; ++i) {
      if (!have_header_) {
        headers_ = row;
        have_header_ = true;
        continue;
      }
      ++data_rows_;
      if (rows_.size() < limits_.max_rows) {
        rows_.push_back(row);
      } else {
        truncated_ = true;
        data_rows_ += repeat - i - 1;
        break;
      }
    }
  }

  bool empty() const { return !have_header_; }
  std::vector<std::string>& headers() { return headers_; }
  std::vector<std::vector<std::string>>& rows() { return rows_; }
  void Fill(TablePreview& t) {
    t.Headers = std::move(headers_);
    t.Rows = std::move(rows_);
    t.TotalRows = data_rows_;
    t.TotalCols = total_cols_;
    t.Truncated = t.Truncated || truncated_;
  }

 private:
  const TableLimits& limits_;
  bool have_header_ = false;
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
  int64_t data_rows_ = 0;
  int64_t total_cols_ = 0;
  bool truncated_ = false;
};

// For a cut sheet part, the row count scaled by how much of the part was read.
void Estimate(TablePreview& t, const Entry& sheet) {
  if (!sheet.cut) return;
  t.Truncated = true;
  if (sheet.size > static_cast<int64_t>(sheet.data.size()) && !sheet.data.empty()) {
    const double scale =
        static_cast<double>(sheet.size) / static_cast<double>(sheet.data.size());
    t.TotalRows = static_cast<int64_t>(static_cast<double>(t.TotalRows) * scale);
    t.EstimatedRows = true;
  }
}

std::string SheetName(const XML_Char* v) {
  std::string s = v == nullptr ? "" : v;
  Cap(s, kMaxSheetNameBytes);
  return s;
}

// ---- Office Open XML ----

// The column of a cell reference such as "BC12": 0 for "A"; -1 when there is none.
int64_t ColumnOf(const XML_Char* ref) {
  if (ref == nullptr) return -1;
  int64_t col = 0;
  int letters = 0;
  for (const char* p = ref; *p >= 'A' && *p <= 'Z'; ++p) {
    if (++letters > 3) return -1;
    col = col * 26 + (*p - 'A' + 1);
  }
  return letters == 0 ? -1 : col - 1;
}

// The zip name of a relationship target of the workbook part.
std::string WorkbookTarget(std::string_view target) {
  if (target.starts_with("/")) return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

struct XlsxCell {
  int64_t col = 0;
  std::string type;  // the "t" attribute
  std::string text;  // the value, or the shared string's index for "s"
};

std::optional<TablePreview> ReadXlsx(std::string_view bytes, TablePreview t,
                                     const SpreadsheetLimits& limits, Deadline deadline) {
  auto meta = ReadZip(
      bytes,
      [](std::string_view n) {
        return n == "xl/workbook.xml" || n == "xl/_rels/workbook.xml.rels";
      },
      limits, deadline);
  if (!meta || !meta->contains("xl/workbook.xml")) return std::nullopt;

  // Sheet names in order, their relationship IDs and the active tab.
  std::vector<std::string> rel_ids;
  int64_t active = 0;
  XmlParse workbook(
      [&](std::string_view name, const XML_Char** attrs) {
        if (name == "sheet" && t.Sheets.size() < limits.max_sheets) {
          t.Sheets.push_back(SheetName(Attr(attrs, "name")));
          const XML_Char* id = Attr(attrs, "id");
          rel_ids.emplace_back(id == nullptr ? "" : id);
        } else if (name == "workbookView") {
          active = std::max<int64_t>(Number(Attr(attrs, "activeTab")), 0);
        }
      },
      [](std::string_view) {}, [](std::string_view) {}, deadline);
  if (!workbook.Run(meta->at("xl/workbook.xml")) || t.Sheets.empty()) return std::nullopt;
  if (active < 0 || active >= static_cast<int64_t>(t.Sheets.size())) active = 0;
  t.ActiveSheet = t.Sheets[static_cast<size_t>(active)];

  std::map<std::string, std::string> targets;
  if (auto it = meta->find("xl/_rels/workbook.xml.rels"); it != meta->end()) {
    XmlParse rels(
        [&](std::string_view name, const XML_Char** attrs) {
          const XML_Char* id = Attr(attrs, "Id");
          const XML_Char* target = Attr(attrs, "Target");
          if (name == "Relationship" && id && target) targets.emplace(id, WorkbookTarget(target));
        },
        [](std::string_view) {}, [](std::string_view) {}, deadline);
    (void)rels.Run(it->second);
  }
  std::string sheet_part = "xl/worksheets/sheet" + std::to_string(active + 1) + ".xml";
  if (auto it = targets.find(rel_ids[static_cast<size_t>(active)]); it != targets.end()) {
    sheet_part = it->second;
  }

  auto parts = ReadZip(
      bytes, [&](std::string_view n) { return n == sheet_part || n == "xl/sharedStrings.xml"; },
      limits, deadline);
  if (!parts || !parts->contains(sheet_part)) return std::nullopt;
  const Entry& sheet = parts->at(sheet_part);

  // The sheet's cells, with shared strings by index for now.
  RowSink sink(limits.table);
  std::vector<XlsxCell> row_cells;
  std::optional<XlsxCell> cell;
  bool in_value = false;
  int64_t next_col = 0;
  std::vector<std::vector<XlsxCell>> kept;  // rows as read, header first, until the sink is full
  XmlParse sheet_xml(
      [&](std::string_view name, const XML_Char** attrs) {
        if (name == "row") {
          row_cells.clear();
          next_col = 0;
        } else if (name == "c") {
          XlsxCell c;
          c.col = ColumnOf(Attr(attrs, "r"));
          if (c.col < 0) c.col = next_col;
          next_col = c.col + 1;
          if (const XML_Char* type = Attr(attrs, "t")) c.type = type;
          cell = std::move(c);
        } else if (cell && (name == "v" || name == "t")) {
          in_value = true;
        }
      },
      [&](std::string_view name) {
        if (name == "v" || name == "t") {
          in_value = false;
        } else if (name == "c" && cell) {
          if (cell->type == "b") cell->text = cell->text == "1" ? "TRUE" : "FALSE";
          if (!cell->text.empty()) row_cells.push_back(std::move(*cell));
          cell.reset();
        } else if (name == "row") {
          std::map<int64_t, std::string> cells;
          for (const XlsxCell& c : row_cells) cells[c.col] = c.type == "s" ? "\x01" : c.text;
          const size_t before = sink.rows().size() + (sink.empty() ? 0 : 1);
          sink.Add(cells, 1);
          const size_t after = sink.rows().size() + (sink.empty() ? 0 : 1);
          if (after > before) kept.push_back(row_cells);
        }
      },
      [&](std::string_view s) {
        // Values are kept a little past the cell limit; Cap trims them.
        if (in_value && cell && cell->text.size() < limits.table.max_cell_bytes + 4) {
          cell->text.append(s.substr(0, limits.table.max_cell_bytes + 4 - cell->text.size()));
        }
      },
      deadline);
  if (!sheet_xml.Run(sheet) || sink.empty()) return std::nullopt;

  // Shared strings used by the kept cells.
  std::map<int64_t, std::string> strings;
  for (const auto& r : kept) {
    for (const XlsxCell& c : r) {
      if (c.type == "s") strings.emplace(Number(c.text.c_str()), "");
    }
  }
  if (!strings.empty()) {
    if (auto it = parts->find("xl/sharedStrings.xml"); it != parts->end()) {
      int64_t index = -1;
      bool in_text = false;
      std::string* current = nullptr;
      XmlParse sst(
          [&](std::string_view name, const XML_Char**) {
            if (name == "si") {
              ++index;
              auto found = strings.find(index);
              current = found == strings.end() ? nullptr : &found->second;
            } else if (name == "t") {
              in_text = true;
            }
          },
          [&](std::string_view name) {
            if (name == "t") in_text = false;
            if (name == "si") current = nullptr;
          },
          [&](std::string_view s) {
            if (in_text && current && current->size() < limits.table.max_cell_bytes + 4) {
              current->append(s.substr(0, limits.table.max_cell_bytes + 4 - current->size()));
            }
          },
          deadline);
      if (!sst.Run(it->second)) return std::nullopt;
    }
  }
  // Put the shared strings in place of their markers.
  auto resolve = [&](std::vector<std::string>& out, const std::vector<XlsxCell>& cells) {
    for (const XlsxCell& c : cells) {
      if (c.type != "s" || c.col >= static_cast<int64_t>(out.size())) continue;
      std::string text = strings[Number(c.text.c_str())];
      Cap(text, limits.table.max_cell_bytes);
      out[static_cast<size_t>(c.col)] = std::move(text);
    }
  };
  if (!kept.empty()) resolve(sink.headers(), kept[0]);
  for (size_t i = 1; i < kept.size() && i - 1 < sink.rows().size(); ++i) {
    resolve(sink.rows()[i - 1], kept[i]);
  }
  sink.Fill(t);
  Estimate(t, sheet);
  return t;
}

// ---- OpenDocument ----

std::optional<TablePreview> ReadOds(std::string_view bytes, TablePreview t,
                                    const SpreadsheetLimits& limits, Deadline deadline) {
  auto parts = ReadZip(
      bytes, [](std::string_view n) { return n == "content.xml" || n == "mimetype"; }, limits,
      deadline);
  if (!parts || !parts->contains("content.xml")) return std::nullopt;
  if (auto it = parts->find("mimetype");
      it != parts->end() &&
      base::TrimSpace(it->second.data) != "application/vnd.oasis.opendocument.spreadsheet") {
    return std::nullopt;
  }
  const Entry& content = parts->at("content.xml");

  RowSink sink(limits.table);
  int tables = 0;      // tables begun so far
  int depth = 0;       // open table elements
  bool first = false;  // inside the first table, not nested
  std::map<int64_t, std::string> row;
  int64_t row_repeat = 1, col = 0, cell_repeat = 1;
  bool in_cell = false;
  int in_p = 0;  // open paragraphs of the cell
  int paragraphs = 0;
  std::string text;
  auto append = [&](std::string_view s) {
    if (text.size() < limits.table.max_cell_bytes + 4) {
      text.append(s.substr(0, limits.table.max_cell_bytes + 4 - text.size()));
    }
  };
  XmlParse xml(
      [&](std::string_view name, const XML_Char** attrs) {
        if (name == "table") {
          ++depth;
          if (depth == 1) {
            first = tables++ == 0;
            if (t.Sheets.size() < limits.max_sheets) t.Sheets.push_back(SheetName(Attr(attrs, "name")));
          }
          return;
        }
        if (!first || depth != 1) return;
        if (name == "table-row") {
          row.clear();
          col = 0;
          row_repeat = Repeat(Attr(attrs, "number-rows-repeated"));
        } else if (name == "table-cell" || name == "covered-table-cell") {
          in_cell = true;
          paragraphs = 0;
          text.clear();
          cell_repeat = Repeat(Attr(attrs, "number-columns-repeated"));
        } else if (in_cell && name == "p") {
          ++in_p;
          if (paragraphs++ > 0) append("\n");
        } else if (in_cell && name == "s") {
          append(std::string(static_cast<size_t>(std::min<int64_t>(
                                 Repeat(Attr(attrs, "c")),
                                 static_cast<int64_t>(limits.table.max_cell_bytes))),
                             ' '));
        } else if (in_cell && name == "tab") {
          append("\t");
        } else if (in_cell && name == "line-break") {
          append("\n");
        }
      },
      [&](std::string_view name) {
        if (name == "table") {
          if (depth == 1) first = false;
          --depth;
          return;
        }
        if (!first || depth != 1) return;
        if (name == "p" && in_p > 0) {
          --in_p;
        } else if (name == "table-cell" || name == "covered-table-cell") {
          in_cell = false;
          in_p = 0;
          if (!text.empty()) {
            const int64_t last = std::min<int64_t>(col + cell_repeat, col + 1 +
                                                   static_cast<int64_t>(limits.table.max_cols));
            for (int64_t c = col; c < last; ++c) row[c] = text;
            // A repeated non-empty cell beyond the kept columns still counts for the width.
            if (col + cell_repeat > last) row[col + cell_repeat - 1] = text;
          }
          col += cell_repeat;
        } else if (name == "table-row") {
          sink.Add(std::move(row), row_repeat);
          row.clear();
        }
      },
      [&](std::string_view s) {
        if (in_cell && in_p > 0 && first) append(s);
      },
      deadline);
  if (!xml.Run(content) || sink.empty()) return std::nullopt;
  if (!t.Sheets.empty()) t.ActiveSheet = t.Sheets[0];
  sink.Fill(t);
  Estimate(t, content);
  return t;
}

}  // namespace

std::string SpreadsheetFormatFromName(std::string_view name) {
  std::string lower = base::AsciiLower(base::TrimSpace(name));
  for (std::string_view ext : {".xlsx", ".xlsm"}) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) return "XLSX";
  }
  if (lower.size() > 4 && lower.ends_with(".ods")) return "ODS";
  return "";
}

std::optional<TablePreview> ReadSpreadsheetPreview(std::string_view bytes,
                                                   std::string_view filename, Deadline deadline,
                                                   const SpreadsheetLimits& limits) {
  TablePreview t;
  t.Format = SpreadsheetFormatFromName(filename);
  if (t.Format.empty() || bytes.size() > limits.max_input_bytes) return std::nullopt;
  t.Filename = std::string(filename);
  t.FileCount = 1;
  if (t.Format == "ODS") return ReadOds(bytes, std::move(t), limits, deadline);
  return ReadXlsx(bytes, std::move(t), limits, deadline);
}

}  // namespace zuvi::builtinpreview
