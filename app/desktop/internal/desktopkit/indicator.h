// Small display components of the desktop kit: tag and content-kind colours, the kind badge, the
// thin progress bar, tag chips, the disclosure section, fact tiles and the empty-state page.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

enum ContentKind : int { KindText = 0, KindCode = 1, KindImage = 2, KindFile = 3, KindFolder = 4 };

using TagColor = std::string;

struct GridTag {
  std::string Label;
  TagColor Color;
};

struct Fact {
  std::string ID;
  std::string Label;
  std::string Value;
  bool Monospace = false;
};

struct TagOptions {
  TagColor Color;
  std::string Detail;
  bool Dashed = false;
  std::string RemoveLabel;
  std::string ClickLabel;
};

struct TagResult {
  gui::El Element;
  bool Removed = false;
  bool Clicked = false;
};

// The default label and icon of a kind ("Text" and text for unknown values).
std::string_view KindLabel(ContentKind kind);
std::string_view KindIcon(ContentKind kind);

std::pair<gui::Color, gui::Color> TagTint(const Kit& kit, std::string_view color);
gui::Color SwatchColor(const Kit& kit, std::string_view color);
std::pair<gui::Color, gui::Color> KindColors(const Kit& kit, ContentKind kind);

// Style 1: the labelled pill; any other style: the 40 x 32 tile (the image only for KindImage).
gui::El KindBadge(const Kit& kit, gui::Ui& ui, ContentKind kind, std::string_view label, int style,
                  std::shared_ptr<const gui::Image> image = nullptr);
// A 6-high bar; a percentage is clamped into 0..100; none: indeterminate.
gui::El ProgressBar(const Kit& kit, gui::Ui& ui, std::string_view label,
                    std::optional<double> percent);
TagResult Tag(const Kit& kit, gui::Ui& ui, std::string_view label, const TagOptions& options);
gui::El Disclosure(const Kit& kit, gui::Ui& ui, std::string_view title, bool* open,
                   const std::function<void()>& content);
gui::El FactList(const Kit& kit, gui::Ui& ui, std::string_view label, const std::vector<Fact>& facts);
gui::El ContentUnavailable(const Kit& kit, gui::Ui& ui, IconName icon, std::string_view title,
                           std::string_view description,
                           const std::function<void()>& actions = nullptr);

// The leading part of text of at most max_bytes bytes that ends on a whole UTF-8 character.
std::string_view CutUtf8(std::string_view text, size_t max_bytes);
// A short badge text (file extensions, video badges): trimmed, ASCII upper-cased, cut to 4 bytes
// at the last whole character.
std::string BadgeText(std::string_view text);

}  // namespace zuvi::desktopkit
