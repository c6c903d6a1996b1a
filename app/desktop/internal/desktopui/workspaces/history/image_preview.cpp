#include "app/desktop/internal/desktopui/workspaces/history/image_preview.h"

#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"

namespace zuvi::desktopui::history {
namespace {

using gui::Length;

// The stage's pictures: the one made for the shown entry, dropped when another replaces it.
struct StagePictures {
  PictureImages made;
  const HistoryImage* last = nullptr;
};

bool FullImageSlow(const ViewState& v, const Entry& e) {
  if (!ReducedPreview(e) || !v.live) return false;
  int64_t since = v.live->detail_loading_since;
  return since != 0 && v.live->Now() - since > kBusyThresholdMs;
}

void FullImageBadge(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v) {
  gui::Color white = gui::Color::Rgb(0xffffff);
  ui.Row("hd-badge")
      .Absolute(Length::Auto(), Length::Auto(), Length::Px(10), Length::Px(10))
      .Padding(4, 9)
      .Radius(999)
      .Gap(5)
      .AlignItems(gui::Align::kCenter)
      .Background(gui::Color::Rgba(0x111114a3))
      .ZIndex(2)
      .Children([&] {
        kit.Spinner(ui, 11, white, "spin").Shrink(0).AccessibilityHidden(true);
        ui.Text(Tr(v, "正在加载原图…"), "lbl").FontSize(11).TextColor(white).SingleLine();
      });
}

}  // namespace

DetailImageFade::Step DetailImageFade::Note(const std::string& id, bool has_image) {
  if (!initialized || last_id != id) {
    initialized = true;
    last_id = id;
    had_image = has_image;
    return Step::kReset;
  }
  if (!had_image && has_image) {
    had_image = true;
    return Step::kFadeIn;
  }
  return Step::kKeep;
}

void DetailImagePreview(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                        float height) {
  gui::El stage = ui.Box("img-stage");
  stage.Width(gui::Pct(100))
      .Height(Length::Px(height))
      .Clip()
      .AlignItems(gui::Align::kCenter)
      .Justify(gui::Justify::kCenter);
  StagePictures& pictures = stage.State<StagePictures>("pictures");
  if (pictures.last != e.picture.get()) {
    pictures.made.Keep({});
    pictures.last = e.picture.get();
  }
  desktopkit::ImageSource image = pictures.made.Of(e);
  bool reduced = ReducedPreview(e);
  float blur_target = reduced ? 1.0f : 0.0f;

  DetailImageFade& fade = stage.State<DetailImageFade>("detail-img-fade");
  switch (fade.Note(e.id, image != nullptr)) {
    case DetailImageFade::Step::kReset:
      ui.Animate(stage, "img-a", 1, gui::Motion::Tween(0));
      ui.Animate(stage, "img-blur", blur_target, gui::Motion::Tween(0));
      break;
    case DetailImageFade::Step::kFadeIn:
      ui.Animate(stage, "img-a", 0, gui::Motion::Tween(0));
      break;
    case DetailImageFade::Step::kKeep:
      break;
  }
  // Both are fades, so they play under reduced motion too.
  float a = ui.Animate(stage, "img-a", 1, gui::Motion::Tween(kImageFadeMs).NonMotion());
  float blur =
      ui.Animate(stage, "img-blur", blur_target, gui::Motion::Tween(kImageUnblurMs).NonMotion());

  stage.Children([&] {
    if (!image) {
      desktopkit::ShimmerBox(kit, ui, 8, "img-skel").Width(gui::Pct(100)).Height(gui::Pct(100));
      return;
    }
    gui::El pic = ui.Image(image, "img");
    pic.Width(gui::Pct(100)).Height(Length::Px(height)).ImageFit(gui::ImageFit::kContain);
    if (a < 0.999f) pic.Opacity(a);
    if (blur > 0.01f) {
      pic.Blur(6 * blur);
      // The enlargement hides the blurred edges; it is movement, so reduced motion skips it.
      if (!ui.ReducedMotion()) pic.Scale(1 + 0.03f * blur, 1 + 0.03f * blur);
    }
    if (FullImageSlow(v, e)) FullImageBadge(kit, ui, v);
  });
}

}  // namespace zuvi::desktopui::history
