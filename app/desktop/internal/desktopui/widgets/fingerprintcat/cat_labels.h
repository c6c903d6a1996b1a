// Names of a cat's features (translation keys), the translated summary and accessibility label of
// a cat picture, and which cat stands for this device.
//
// Thread safety: the tables are constants; the ViewState functions run on the UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/identity/identity.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::fingerprintcat {

// Translation keys of a value; out-of-range values are reduced to their table (two bits, three for
// the coat).
std::string_view CatEarLabel(uint8_t v);
std::string_view CatEyeLabel(uint8_t v);
std::string_view CatMouthLabel(uint8_t v);
std::string_view CatTailLabel(uint8_t v);
std::string_view CatAccessoryLabel(uint8_t v);
std::string_view CatCoatLabel(uint8_t v);

// The six labels, ears to coat, translated and joined by " · ".
std::string CatFeatureSummary(const ViewState& v, const identity::CatFeatures& f);
// "配对小猫" translated, a full-width colon, then the summary.
std::string CatAccessibilityLabel(const ViewState& v, const identity::CatFeatures& f);

// The cat of this device: from its device ID, else from its fingerprint; none when neither gives
// one.
std::optional<identity::CatFeatures> LocalAvatarCatFeatures(std::string_view device_id,
                                                            std::string_view fingerprint);

}  // namespace zuvi::desktopui::fingerprintcat
