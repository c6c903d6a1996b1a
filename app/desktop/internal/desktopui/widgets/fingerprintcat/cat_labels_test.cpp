#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_labels.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::fingerprintcat {
namespace {

using identity::CatFeatures;

TEST(CatLabelsTest, SummaryAndAccessibilityLabelFollowTheLanguage) {
  ViewState v;
  v.language = "zh-CN";
  EXPECT_EQ(CatFeatureSummary(v, CatFeatures{}), "尖耳 · 睁眼 · 微笑 · 竖尾 · 无配饰 · 纯黑");
  v.language = "en";
  const std::string en =
      "Pointed ears · Open eyes · Smile · Raised tail · No accessory · Solid black";
  EXPECT_EQ(CatFeatureSummary(v, CatFeatures{}), en);
  EXPECT_EQ(CatAccessibilityLabel(v, CatFeatures{}), "Pairing cat：" + en);
}

TEST(CatLabelsTest, ValuesAreReducedToTheirTable) {
  EXPECT_EQ(CatEarLabel(7), "缺口耳");
  EXPECT_EQ(CatAccessoryLabel(5), "铃铛");
  EXPECT_EQ(CatCoatLabel(15), "重点色");
  EXPECT_EQ(CatCoatLabel(8), "纯黑");
}

TEST(CatLabelsTest, LocalCatComesFromTheDeviceIDThenTheFingerprint) {
  const std::string fp = "0123 4567 89ab cdef 0123 4567 89ab cdef";
  EXPECT_FALSE(LocalAvatarCatFeatures("", "   ").has_value());
  EXPECT_FALSE(LocalAvatarCatFeatures(" ", "not hex").has_value());
  auto from_fp = LocalAvatarCatFeatures("", fp);
  ASSERT_TRUE(from_fp.has_value());
  EXPECT_EQ(*from_fp, *identity::CatFeaturesFromFingerprint(fp));
  auto from_id = LocalAvatarCatFeatures("device-1", fp);
  ASSERT_TRUE(from_id.has_value());
  EXPECT_EQ(*from_id, *identity::LocalAvatarCatFeatures("device-1"));
}

}  // namespace
}  // namespace zuvi::desktopui::fingerprintcat
