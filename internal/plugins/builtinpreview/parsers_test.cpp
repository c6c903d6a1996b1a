#include "internal/plugins/builtinpreview/parsers.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/plugins/builtinpreview/models.h"
#include "internal/plugins/builtinpreview/test_archives.h"
#include "internal/plugins/builtinpreview/test_images.h"
#include "platform/imagelibs/zbar.h"
#include "platform/shared_library.h"

namespace zuvi::builtinpreview {
namespace {

Deadline Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

std::optional<ArchivePreview> ReadArchiveBytes(const std::string& bytes, const std::string& name,
                                               const ArchiveLimits& limits = {}) {
  base::BytesReader r(bytes);
  return ReadArchivePreview(r, name, Soon(), limits);
}

TEST(ArchiveReaderTest, ListsZipAndTarGz) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"docs/", ""}, {"docs/a.txt", "hello"}, {"docs/b.txt", "world!"}, {"top.bin", "xyz"}};
  auto zip = ReadArchiveBytes(testing::MakeArchive("zip", files), "pack.zip");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->Format, "ZIP");
  EXPECT_EQ(zip->TotalFiles, 3);
  EXPECT_EQ(zip->TotalDirs, 1);
  EXPECT_EQ(zip->UncompressedBytes, 14);
  ASSERT_EQ(zip->Entries.size(), 4u);
  EXPECT_EQ(zip->Entries[0], (ArchiveEntry{"docs", true, 0, 2}));
  EXPECT_EQ(zip->Entries[1], (ArchiveEntry{"docs/a.txt", false, 5, 0}));
  EXPECT_FALSE(zip->Truncated);
  EXPECT_GT(zip->CompressedBytes, 0);

  auto tgz = ReadArchiveBytes(testing::MakeArchive("tar.gz", files), "pack.tgz");
  ASSERT_TRUE(tgz);
  EXPECT_EQ(tgz->Format, "TAR.GZ");
  EXPECT_EQ(tgz->TotalFiles, 3);
}

TEST(ArchiveReaderTest, LimitsAndGarbage) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; ++i) files.push_back({"f" + std::to_string(i), "x"});
  std::string zip = testing::MakeArchive("zip", files);
  auto listed = ReadArchiveBytes(zip, "a.zip", {.max_listed = 10});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->Entries.size(), 10u);
  EXPECT_EQ(listed->TotalFiles, 30);
  EXPECT_TRUE(listed->Truncated);
  auto capped = ReadArchiveBytes(zip, "a.zip", {.max_entries = 5});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->TotalFiles, 5);
  EXPECT_TRUE(capped->Truncated);
  EXPECT_FALSE(ReadArchiveBytes("definitely not an archive", "x.zip"));
  EXPECT_FALSE(ReadArchiveBytes(zip.substr(0, 10), "x.zip"));
  EXPECT_EQ(ArchiveFormatFromName("A.TAR.GZ"), "TAR.GZ");
  EXPECT_EQ(ArchiveFormatFromName("notes.txt"), "");
  // A read deadline in the past stops at once.
  base::BytesReader r(zip);
  EXPECT_FALSE(
      ReadArchivePreview(r, "a.zip", std::chrono::steady_clock::now() - std::chrono::seconds(1)));
}

TEST(TableReaderTest, ReadsCSVAndTSV) {
  std::string text = "\xEF\xBB\xBFname,age\nann,3\nbob,4\n";
  auto csv = ReadTablePreview(text, "people.csv", static_cast<int64_t>(text.size()));
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->Format, "CSV");
  EXPECT_EQ(csv->Delimiter, ",");
  EXPECT_EQ(csv->Headers, (std::vector<std::string>{"name", "age"}));
  EXPECT_EQ(csv->Rows.size(), 2u);
  EXPECT_EQ(csv->TotalRows, 2);
  EXPECT_EQ(csv->TotalCols, 2);
  EXPECT_FALSE(csv->Truncated);
  EXPECT_FALSE(csv->EstimatedRows);
  auto tsv = ReadTablePreview("a\tb\n1\t2", "t.TSV", 7);
  ASSERT_TRUE(tsv);
  EXPECT_EQ(tsv->Format, "TSV");
  EXPECT_EQ(tsv->Rows[0], (std::vector<std::string>{"1", "2"}));
}

TEST(TableReaderTest, LimitsAndEstimates) {
  std::string text = "h1,h2\n";
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + ",v\n";
  auto t = ReadTablePreview(text, "x.csv", static_cast<int64_t>(text.size()));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Rows.size(), 20u);
  EXPECT_EQ(t->TotalRows, 100);
  EXPECT_TRUE(t->Truncated);
  // Only the first part of a larger file: the cut line is dropped and the count estimated.
  auto part = ReadTablePreview(text.substr(0, text.size() / 2 + 1), "x.csv",
                               static_cast<int64_t>(text.size()));
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->EstimatedRows);
  EXPECT_GT(part->TotalRows, 80);
  std::string wide = std::string(40 * 2, ',') + "\n";
  auto w = ReadTablePreview("a" + wide, "w.csv", 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Headers.size(), 32u);
  EXPECT_EQ(w->TotalCols, 81);
  EXPECT_FALSE(ReadTablePreview("a,\"b\n", "bad.csv", 5));
  EXPECT_FALSE(ReadTablePreview("a,b\n", "x.txt", 4));
  EXPECT_FALSE(ReadTablePreview(std::string("a\0b", 3), "x.csv", 3));
}

// A cell of a workbook sheet: <c r="ref" [t="type"]><v>value</v></c>.
std::string XCell(const std::string& ref, const std::string& value, const std::string& type = "") {
  std::string t = type.empty() ? "" : " t=\"" + type + "\"";
  if (type == "inlineStr") return "<c r=\"" + ref + "\"" + t + "><is><t>" + value + "</t></is></c>";
  return "<c r=\"" + ref + "\"" + t + "><v>" + value + "</v></c>";
}

TEST(SpreadsheetReaderTest, ReadsTheActiveSheetOfAWorkbook) {
  const std::string people = "<row r=\"1\">" + XCell("A1", "0", "s") + XCell("B1", "1", "s") +
                             XCell("C1", "Note", "inlineStr") + "</row>" +
                             "<row r=\"2\"><c r=\"A2\" s=\"3\"/></row>" +  // styled, no content
                             "<row r=\"3\">" + XCell("A3", "2", "s") + XCell("C3", "1", "b") +
                             "</row><row r=\"4\">" + XCell("A4", "3.5") + XCell("B4", "x", "str") +
                             XCell("C4", "0", "b") + "</row>";
  const std::string xlsx =
      testing::MakeXlsx({{"Other", "<row>" + XCell("A1", "z", "str") + "</row>"},
                         {"People", people}},
                        {"Name", "Age", "Ann &amp; Bob"}, 1);
  auto t = ReadSpreadsheetPreview(xlsx, "book.XLSX", Soon());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Format, "XLSX");
  EXPECT_EQ(t->Filename, "book.XLSX");
  EXPECT_EQ(t->Sheets, (std::vector<std::string>{"Other", "People"}));
  EXPECT_EQ(t->ActiveSheet, "People");
  EXPECT_EQ(t->Headers, (std::vector<std::string>{"Name", "Age", "Note"}));
  EXPECT_EQ(t->Rows, (std::vector<std::vector<std::string>>{{"Ann & Bob", "", "TRUE"},
                                                            {"3.5", "x", "FALSE"}}));
  EXPECT_EQ(t->TotalRows, 2);
  EXPECT_EQ(t->TotalCols, 3);
  EXPECT_FALSE(t->Truncated);
  EXPECT_FALSE(t->EstimatedRows);
  EXPECT_EQ(t->FileCount, 1);
  // Round trip through the payload model, as the views read it.
  auto json = base::json::Marshal(*t);
  ASSERT_TRUE(json);
  auto back = ParseTablePreview(*json);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equal(*t));
}

TEST(SpreadsheetReaderTest, ReadsAnOpenDocumentSpreadsheet) {
  const std::string ods = testing::MakeOds(
      R"(<table:table table:name="Stock"><table:table-column table:number-columns-repeated="3"/>)"
      R"(<table:table-row><table:table-cell><text:p>item</text:p></table:table-cell>)"
      R"(<table:table-cell table:number-columns-repeated="2"><text:p>qty</text:p></table:table-cell>)"
      R"(</table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="3"><table:table-cell/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="float">)"
      R"(<text:p>a<text:s text:c="2"/>b</text:p><text:p>c</text:p></table:table-cell>)"
      R"(<table:covered-table-cell/><table:table-cell><text:p>7</text:p></table:table-cell>)"
      R"(<table:table-cell table:number-columns-repeated="16000"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell )"
      R"(table:number-columns-repeated="1024"/></table:table-row></table:table>)"
      R"(<table:table table:name="Second"><table:table-row><table:table-cell><text:p>no</text:p>)"
      R"(</table:table-cell></table:table-row></table:table>)");
  auto t = ReadSpreadsheetPreview(ods, "stock.ods", Soon());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Format, "ODS");
  EXPECT_EQ(t->Sheets, (std::vector<std::string>{"Stock", "Second"}));
  EXPECT_EQ(t->ActiveSheet, "Stock");
  EXPECT_EQ(t->Headers, (std::vector<std::string>{"item", "qty", "qty"}));
  // Rows without content are skipped; repeated rows are repeated.
  EXPECT_EQ(t->Rows, (std::vector<std::vector<std::string>>{{"a  b\nc", "", "7"},
                                                            {"a  b\nc", "", "7"}}));
  EXPECT_EQ(t->TotalRows, 2);
  EXPECT_EQ(t->TotalCols, 3);
  EXPECT_FALSE(t->Truncated);
}

TEST(SpreadsheetReaderTest, LimitsOfRowsColumnsAndCells) {
  std::string rows;
  for (int r = 1; r <= 100; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\">" + XCell("A" + n, n) + "</row>";
  }
  auto tall = ReadSpreadsheetPreview(testing::MakeXlsx({{"S", rows}}, {}), "t.xlsx", Soon());
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->Headers, std::vector<std::string>{"1"});
  ASSERT_EQ(tall->Rows.size(), 20u);
  EXPECT_EQ(tall->Rows.back(), std::vector<std::string>{"21"});
  EXPECT_EQ(tall->TotalRows, 99);
  EXPECT_TRUE(tall->Truncated);

  // A far column counts for the width but is not kept; a long cell is cut at a UTF-8 boundary.
  const std::string wide_row = "<row>" + XCell("A1", std::string(255, 'x') + "\xC3\xA9", "str") +
                               XCell("ZZ1", "far", "str") + "</row>";
  auto wide = ReadSpreadsheetPreview(testing::MakeXlsx({{"S", wide_row}}, {}), "w.xlsm", Soon());
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->Headers.size(), 32u);
  EXPECT_EQ(wide->Headers[0], std::string(255, 'x'));
  EXPECT_EQ(wide->TotalCols, 26 * 27);
  EXPECT_TRUE(wide->Truncated);

  // A sheet part larger than the part limit is read in part and its row count estimated.
  SpreadsheetLimits small;
  small.max_part_bytes = 2000;
  auto cut = ReadSpreadsheetPreview(testing::MakeXlsx({{"S", rows}}, {}), "t.xlsx", Soon(), small);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->Truncated);
  EXPECT_TRUE(cut->EstimatedRows);
  EXPECT_GT(cut->TotalRows, 60);
  EXPECT_LT(cut->TotalRows, 140);
}

TEST(SpreadsheetReaderTest, RefusesWhatIsNoReadableSpreadsheet) {
  const std::string sheet = "<row>" + XCell("A1", "1") + "</row>";
  const std::string good = testing::MakeXlsx({{"S", sheet}}, {});
  // Entity expansion is never done: a document type declaration ends the parse.
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
      R"(<sst><si><t>&b;</t></si></sst>)";
  std::string with_doctype = testing::MakeArchive(
      "zip", {{"xl/workbook.xml", R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY x "y">]>)"
                                  R"(<workbook><sheets><sheet name="&x;" r:id="rId1"/></sheets></workbook>)"},
              {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet + "</sheetData></worksheet>"}});
  std::string laughing_strings = testing::MakeArchive(
      "zip", {{"xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)"},
              {"xl/sharedStrings.xml", laughs},
              {"xl/worksheets/sheet1.xml",
               "<worksheet><sheetData><row>" + XCell("A1", "0", "s") + "</row></sheetData></worksheet>"}});
  struct Case {
    std::string name, bytes, filename;
  };
  const std::vector<Case> cases = {
      {"garbage", "not a zip at all", "a.xlsx"},
      {"a workbook named as something else", good, "a.xls"},
      {"a workbook named as ODS", good, "a.ods"},
      {"no workbook part", testing::MakeArchive("zip", {{"a.txt", "x"}}), "a.xlsx"},
      {"no sheet", testing::MakeXlsx({}, {}), "a.xlsx"},
      {"a sheet without content", testing::MakeXlsx({{"S", "<row/>"}}, {}), "a.xlsx"},
      {"malformed sheet XML", testing::MakeXlsx({{"S", "<row><c><v>1</row>"}}, {}), "a.xlsx"},
      {"a document type in the workbook", with_doctype, "a.xlsx"},
      {"an OpenDocument text", testing::MakeOds("<table:table/>",
                                                "application/vnd.oasis.opendocument.text"),
       "a.ods"},
      {"an empty table", testing::MakeOds("<table:table table:name=\"E\"/>"), "a.ods"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadSpreadsheetPreview(c.bytes, c.filename, Soon()));
  }
  // Shared strings with a document type refuse the whole file.
  EXPECT_FALSE(ReadSpreadsheetPreview(laughing_strings, "a.xlsx", Soon()));
  EXPECT_FALSE(ReadSpreadsheetPreview(good, "a.xlsx",
                                      std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  SpreadsheetLimits few;
  few.max_entries = 1;
  EXPECT_FALSE(ReadSpreadsheetPreview(good, "a.xlsx", Soon(), few));
  few = {};
  few.max_input_bytes = good.size() - 1;
  EXPECT_FALSE(ReadSpreadsheetPreview(good, "a.xlsx", Soon(), few));
  EXPECT_TRUE(ReadSpreadsheetPreview(good, "a.xlsx", Soon()));
}

TEST(QRReaderTest, DecodesQRCodes) {
  auto text = DecodeQRFromPNG(testing::QRPNG("WIFI:S:home;T:WPA;P:pass;;"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "WIFI:S:home;T:WPA;P:pass;;");
  std::vector<uint8_t> blank(64 * 64, 255);
  EXPECT_FALSE(DecodeQRFromPNG(testing::GreyPNG(64, 64, blank)));
  EXPECT_FALSE(DecodeQRFromPNG("not a png"));
  std::string png = testing::QRPNG("x");
  EXPECT_FALSE(DecodeQRFromPNG(png.substr(0, png.size() / 2)));
}

// zbar is opened at the first image read: without it no code is read and nothing fails; once it
// can be opened, codes are read again.
TEST(QRReaderTest, WithoutZbarNoCodeIsRead) {
  const std::string png = testing::QRPNG("hello");
  {
    platform::testing::ScopedMissingLibrary missing(platform::imagelibs::ZbarLibraryName());
    EXPECT_FALSE(DecodeQRFromPNG(png));
  }
  EXPECT_EQ(DecodeQRFromPNG(png), "hello");
}

TEST(VideoReaderTest, ReadsContainerFacts) {
  std::string mkv = testing::MakeMKV();
  auto v = ReadVideoPreview(mkv, "clip.mkv", static_cast<int64_t>(mkv.size()), Soon());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Container, "MKV");
  EXPECT_EQ(v->Width, 640);
  EXPECT_EQ(v->Height, 360);
  EXPECT_EQ(v->FPS, 25);
  EXPECT_EQ(v->VideoCodec, "mpeg4");
  EXPECT_EQ(v->HasAudio, std::optional<bool>(false));
  EXPECT_NEAR(static_cast<double>(v->DurationMS), 2000, 100);
  EXPECT_TRUE(v->Valid());
  EXPECT_EQ(v->ResolutionTier(), "360p");
}

TEST(VideoReaderTest, RefusesGarbage) {
  EXPECT_FALSE(ReadVideoPreview("", "a.mp4", 0, Soon()));
  EXPECT_FALSE(ReadVideoPreview(std::string(4096, 'x'), "a.mp4", 4096, Soon()));
}

}  // namespace
}  // namespace zuvi::builtinpreview
