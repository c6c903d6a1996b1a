#include "app/desktop/internal/desktopui/widgets/previews/file_texts.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::previews {
namespace {

namespace bp = builtinpreview;

TEST(VideoTexts, Table) {
  ViewState v;
  v.language = "en";
  Entry e;
  e.title = "Clip";
  struct Case {
    const char* name;
    bp::VideoPreview p;
    const char *excerpt, *spec, *dims, *copy;
  } cases[] = {
      {"container only", {.Container = "MP4"}, "MP4", "", "—", "Clip (MP4)"},
      {"full",
       {.Filename = "clip.mp4",
        .Container = "MP4",
        .DurationMS = 65'000,
        .Width = 1920,
        .Height = 1080,
        .FPS = 30,
        .VideoCodec = "h264",
        .AudioCodec = "aac",
        .BitrateBPS = 4'200'000},
       "MP4 · 01:05 · 1080p · 30fps · h264 · aac",
       "1080p · 30fps · h264 · aac",
       "1920 × 1080 · 30 fps",
       "clip.mp4 (MP4 · 01:05 · 1920x1080 · 30fps · h264 · aac · 4.2 Mbps)"},
      {"no audio track wins over the codec",
       {.Container = "MKV", .AudioCodec = "opus", .HasAudio = false},
       "MKV · No audio",
       "No audio",
       "—",
       "Clip (MKV · No audio)"},
      {"portrait",
       {.Container = "MOV", .Width = 1080, .Height = 1920, .FPS = 60},
       "MOV · 1080p · 60fps",
       "1080p · 60fps",
       "1080 × 1920 · 60 fps",
       "Clip (MOV · 1080x1920 · 60fps)"},
      {"frame rate without a size",
       {.Container = "AVI", .FPS = 25},
       "AVI · 25fps",
       "25fps",
       "25 fps",
       "Clip (AVI · 25fps)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(VideoPreviewExcerpt(v, k.p), k.excerpt);
    EXPECT_EQ(VideoPreviewSpecLine(v, k.p), k.spec);
    EXPECT_EQ(VideoDimensionsText(k.p), k.dims);
    EXPECT_EQ(VideoPreviewCopySummary(v, e, k.p), k.copy);
  }
  EXPECT_TRUE(VideoPortrait({.Width = 1080, .Height = 1920}));
  EXPECT_FALSE(VideoPortrait({.Width = 0, .Height = 1920}));
  EXPECT_EQ(NonEmptyTrimmedLines(" a.mp4 \n\n  \nb.txt\n"),
            (std::vector<std::string>{"a.mp4", "b.txt"}));
}

TEST(ArchiveTexts, Table) {
  ViewState v;
  v.language = "en";
  bp::ArchivePreview a{.Format = "ZIP", .TotalFiles = 1, .TotalDirs = 3, .UncompressedBytes = 0};
  EXPECT_EQ(ArchivePreviewExcerpt(v, a), "ZIP · 1 file · 3 folders");
  EXPECT_EQ(ArchivePreviewSummary(v, a), "1 file · 3 folders");
  EXPECT_EQ(ArchivePreviewSummary(v, {.TotalFiles = 2, .TotalDirs = 1, .UncompressedBytes = 1536}),
            "2 files · 1 folder · Uncompressed 1.5 KiB");
  v.language = "de";
  EXPECT_EQ(ArchivePreviewSummary(v, {.TotalFiles = 1, .TotalDirs = 2, .UncompressedBytes = 1536}),
            "1 Datei · 2 Ordner · Entpackt 1,5 KiB");
  v.language = "en";
  EXPECT_EQ(ArchivePreviewExcerpt(v, {.Format = "TAR"}), "TAR");
  EXPECT_EQ(ArchivePreviewSummary(v, {.Format = "TAR"}), "");

  EXPECT_EQ(ArchiveEntryMeta(v, {.Name = "docs", .IsDir = true, .ChildCount = 3}), "3 items");
  EXPECT_NE(ArchiveEntryMeta(v, {.Name = "docs", .IsDir = true, .Size = 4096}), "");
  EXPECT_EQ(ArchiveEntryMeta(v, {.Name = "docs", .IsDir = true}), "");

  struct Case {
    size_t entries;
    bool truncated;
    const char* footer;
  } cases[] = {{20, false, "Showing first 12 top-level items"},
               {5, true, "Showing first 5 top-level items"},
               {0, false, "0 top-level items"},
               {12, false, "12 top-level items"}};
  for (const Case& k : cases) {
    bp::ArchivePreview p{.Format = "ZIP", .Truncated = k.truncated};
    p.Entries.resize(k.entries);
    EXPECT_EQ(ArchiveFooterText(v, p, 12), k.footer) << k.entries;
  }
}

TEST(TableTexts, Table) {
  ViewState v;
  v.language = "en";
  struct Case {
    const char* name;
    bp::TablePreview t;
    size_t columns;
    const char *excerpt, *subtitle, *footer, *format;
  } cases[] = {
      {"wide csv",
       {.Format = "CSV",
        .Delimiter = ",",
        .TotalRows = 1200,
        .EstimatedRows = true,
        .TotalCols = 7},
       4,
       "CSV · 7 cols · ~1200 rows",
       "~1200 rows × 7 cols",
       "Showing first 0 rows · Showing 4/7 cols",
       "CSV · ,"},
      {"workbook of nine sheets",
       {.Format = "XLSX",
        .Sheets = {"a", "b", "c", "d", "e", "f", "g", "h", "i"},
        .ActiveSheet = "a"},
       0,
       "XLSX",
       "a · 9 sheets",
       "9 sheets",
       "XLSX"},
      {"one sheet",
       {.Format = "XLSX", .Sheets = {"only"}, .ActiveSheet = "only"},
       0,
       "XLSX",
       "only",
       "1 sheets",
       "XLSX"},
      {"no rows yet",
       {.Format = "TSV", .TotalCols = 5},
       0,
       "TSV · 5 cols",
       "0 rows × 5 cols",
       "Showing first 0 rows · Showing 0/5 cols",
       "TSV"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(TablePreviewExcerpt(v, k.t), k.excerpt);
    EXPECT_EQ(TablePreviewSubtitle(v, k.t), k.subtitle);
    EXPECT_EQ(TableFooterInfo(v, k.t, k.columns), k.footer);
    EXPECT_EQ(TableFooterFormat(k.t), k.format);
  }
}

}  // namespace
}  // namespace zuvi::desktopui::previews
