#include "app/desktop/internal/desktopui/windows/main/exportaction/filters.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::exportaction {
namespace {

struct FilterCase {
  std::string mime;
  std::string name;
  std::string want_name;  // empty: no filter at all
  std::vector<std::string> want_ext;
};

TEST(ExportDialogFilters, OneFilterPerTypeOrExtension) {
  const FilterCase cases[] = {
      {" Image/PNG ", "shot", "PNG", {"png"}},
      {"image/jpeg", "a.bin", "JPEG", {"jpg", "jpeg"}},
      {"image/jpg", "", "JPEG", {"jpg", "jpeg"}},
      {"image/x-ms-bmp", "", "BMP", {"bmp"}},
      {"image/tiff", "", "TIFF", {"tiff", "tif"}},
      {"image/webp", "x.png", "WebP", {"webp"}},
      {"image/svg+xml", "", "SVG", {"svg"}},
      {"application/pdf", "report.PDF", "PDF", {"pdf"}},
      {"application/pdf", "report", "", {}},
      {"", "notes.tar.gz", "GZ", {"gz"}},
      {"text/plain", ".bashrc", "BASHRC", {"bashrc"}},
      {"text/plain", "name.", "", {}},
      {"text/plain", "dir.d/file", "", {}},
      {"text/plain", "dir.d\\file", "", {}},
      {"image/x-unknown", "pic.Raw", "RAW", {"raw"}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.mime + " / " + c.name);
    std::vector<platform::FileFilter> got = ExportDialogFilters(c.mime, c.name);
    if (c.want_name.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, c.want_name);
    EXPECT_EQ(got[0].extensions, c.want_ext);
  }
}

}  // namespace
}  // namespace zuvi::desktopui::exportaction
