#include "internal/plugins/builtinpreview/parsers.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/plugins/builtinpreview/test_archives.h"
#include "internal/plugins/builtinpreview/test_images.h"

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
