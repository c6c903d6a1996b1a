#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_labels.h"

#include "app/desktop/internal/desktopui/i18n.h"
#include "base/text.h"

namespace zuvi::desktopui::fingerprintcat {
namespace {

constexpr std::string_view kEarLabels[4] = {"尖耳", "圆耳", "折耳", "缺口耳"};
constexpr std::string_view kEyeLabels[4] = {"睁眼", "眯眼", "闭眼", "眨眼"};
constexpr std::string_view kMouthLabels[4] = {"微笑", "张嘴", "吐舌", "直线嘴"};
constexpr std::string_view kTailLabels[4] = {"竖尾", "平尾", "卷尾", "短尾"};
constexpr std::string_view kAccessoryLabels[4] = {"无配饰", "铃铛", "围巾", "领结"};
constexpr std::string_view kCoatLabels[8] = {"纯黑",   "橘虎斑", "黑白", "三花",
                                             "银虎斑", "奶油白", "玳瑁", "重点色"};

}  // namespace

std::string_view CatEarLabel(uint8_t v) { return kEarLabels[v & 3]; }
std::string_view CatEyeLabel(uint8_t v) { return kEyeLabels[v & 3]; }
std::string_view CatMouthLabel(uint8_t v) { return kMouthLabels[v & 3]; }
std::string_view CatTailLabel(uint8_t v) { return kTailLabels[v & 3]; }
std::string_view CatAccessoryLabel(uint8_t v) { return kAccessoryLabels[v & 3]; }
std::string_view CatCoatLabel(uint8_t v) { return kCoatLabels[v & 7]; }

std::string CatFeatureSummary(const ViewState& v, const identity::CatFeatures& f) {
  std::string out;
  for (std::string_view key :
       {CatEarLabel(f.ears), CatEyeLabel(f.eyes), CatMouthLabel(f.mouth), CatTailLabel(f.tail),
        CatAccessoryLabel(f.accessory), CatCoatLabel(f.coat)}) {
    if (!out.empty()) out += " · ";
    out += Tr(v, key);
  }
  return out;
}

std::string CatAccessibilityLabel(const ViewState& v, const identity::CatFeatures& f) {
  return Tr(v, "配对小猫") + "：" + CatFeatureSummary(v, f);
}

std::optional<identity::CatFeatures> LocalAvatarCatFeatures(std::string_view device_id,
                                                            std::string_view fingerprint) {
  if (auto f = identity::LocalAvatarCatFeatures(device_id)) return f;
  std::string_view fp = base::TrimSpace(fingerprint);
  if (fp.empty()) return std::nullopt;
  base::Result<identity::CatFeatures> f = identity::CatFeaturesFromFingerprint(fp);
  if (!f.has_value()) return std::nullopt;
  return *f;
}

}  // namespace zuvi::desktopui::fingerprintcat
