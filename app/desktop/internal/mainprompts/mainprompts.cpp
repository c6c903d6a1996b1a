#include "app/desktop/internal/mainprompts/mainprompts.h"

#include <utility>

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "internal/localapi/wire.h"

namespace zuvi::mainprompts {

namespace {

constexpr std::string_view kHistoryText = "删除历史记录及应用管理的内容。此操作无法撤销。";
constexpr std::string_view kDeviceText =
    "将撤销此设备的信任并移除全部同步路径。对方需要重新配对并批准。已同步到对方的内容无法撤回。";

// clang-format off
constexpr std::string_view kLightweightText = "关闭窗口后仅保留后台同步服务，如需重新打开请点击应用图标。彻底停止服务可在设置中退出或运行 zuvi daemon stop。";
// clang-format on

std::string Revision(std::optional<uint64_t> r) { return std::to_string(r.value_or(0)); }

}  // namespace

void RequestDelete(Confirmation& c, std::span<const std::string> ids, const Translate& tr) {
  if (ids.empty()) return;
  std::string title = tr("删除 %d 条历史？");
  if (size_t at = title.find("%d"); at != std::string::npos) {
    title.replace(at, 2, std::to_string(ids.size()));
  }
  c = Confirmation{.Title = std::move(title), .Entries = {ids.begin(), ids.end()}};
}

Removal PlanRemoval(const Confirmation& c, const Revisions& revisions) {
  std::string_view id = c.ID;
  if (id == "history:clear-all") return Removal{.kind = Removal::Kind::kClearHistory};
  if (id.starts_with("device:")) {
    std::string_view device = id.substr(7);
    std::optional<uint64_t> rev = revisions.Device(device);
    std::string path = "/v1/peers/" + api::EscapePath(device);
    // Below revision 1 the service takes the removal without one.
    if (rev.value_or(0) >= 1) path += "?revision=" + std::to_string(*rev);
    return Removal{.kind = Removal::Kind::kRequest,
                   .method = "DELETE",
                   .path = std::move(path),
                   .notice = "设备已移除"};
  }
  if (id.starts_with("binding:")) {
    std::string_view rest = id.substr(8);
    const size_t colon = rest.find(':');
    std::string_view device = rest.substr(0, colon);
    std::string_view binding =
        colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    return Removal{.kind = Removal::Kind::kRequest,
                   .method = "DELETE",
                   .path = "/v1/bindings/" + api::EscapePath(binding) +
                           "?revision=" + Revision(revisions.Binding(device, binding)),
                   .notice = "同步路径已移除"};
  }
  if (id.starts_with("channel:")) {
    std::string_view channel = id.substr(8);
    return Removal{.kind = Removal::Kind::kRequest,
                   .method = "DELETE",
                   .path = "/v1/channels/" + api::EscapePath(channel) +
                           "?revision=" + Revision(revisions.Channel(channel)),
                   .notice = "外部渠道已移除"};
  }
  return Removal{.kind = Removal::Kind::kDeleteEntries, .entries = c.Entries};
}

void ConfirmDialog(gui::Ui& ui, bool dark, Confirmation& c, const Revisions& revisions,
                   const Translate& tr, const std::function<void(const Removal&)>& apply) {
  if (!c.Pending()) return;
  const desktopkit::Kit kit = desktopkit::For(dark);
  std::string desc = c.Description;
  if (desc.empty()) desc = tr(c.ID.starts_with("device:") ? kDeviceText : kHistoryText);
  bool open = true;
  ui.NextKey("confirm-dialog");
  desktopkit::AlertResult r = desktopkit::AlertDialog(
      kit, ui, nullptr,
      desktopkit::AlertDialogProps{.Open = &open,
                                   .Title = c.Title,
                                   .Description = desc,
                                   .ConfirmLabel = c.Label.empty() ? tr("移除") : c.Label,
                                   .CancelLabel = tr("取消"),
                                   .Destructive = true});
  if (r.Confirmed && apply) apply(PlanRemoval(c, revisions));
  if (r.Confirmed || r.Cancelled || !open) c = Confirmation{};
}

bool RequestLightweightClose(LightweightClose& lc, const std::function<void()>& wake) {
  if (lc.dismissed || !lc.onConfirm) return true;
  lc.open = true;
  if (wake) wake();
  return false;
}

void LightweightCloseDialog(gui::Ui& ui, bool dark, LightweightClose& lc, const Translate& tr,
                            const std::function<void()>& back_to_normal) {
  if (!lc.open) return;
  const desktopkit::Kit kit = desktopkit::For(dark);
  desktopkit::AlertSuppression box{.Label = tr("不再提示"), .Checked = &lc.dontAskAgain};
  ui.NextKey("lightweight-close");
  desktopkit::AlertResult r =
      desktopkit::AlertDialog(kit, ui, nullptr,
                              desktopkit::AlertDialogProps{.Open = &lc.open,
                                                           .Title = tr("轻量模式已开启"),
                                                           .Description = tr(kLightweightText),
                                                           .ConfirmLabel = tr("知道了"),
                                                           .CancelLabel = tr("回到正常模式"),
                                                           .Suppression = &box});
  if (r.Confirmed) {
    const bool ticked = std::exchange(lc.dontAskAgain, false);
    if (ticked) lc.dismissed = true;
    lc.open = false;
    if (lc.onConfirm) lc.onConfirm(ticked);
  } else if (r.Cancelled) {
    lc.dontAskAgain = false;
    lc.open = false;
    if (back_to_normal) back_to_normal();
  } else if (!lc.open) {
    lc.dontAskAgain = false;
  }
}

void LanguageRow(gui::Ui& ui, bool dark, std::string_view current, bool saved, bool busy,
                 const Translate& tr, const std::function<void(const std::string& code)>& pick) {
  const desktopkit::Kit kit = desktopkit::For(dark);
  std::vector<desktopkit::SelectItem> items;
  const std::string shown = current.empty() ? std::string("zh-CN") : std::string(current);
  std::string shown_label = shown;
  for (const i18n::SupportedLanguage& l : i18n::SupportedLanguages()) {
    items.push_back({std::string(l.Code), std::string(l.Label)});
    if (l.Code == shown) shown_label = l.Label;
  }
  // The selection follows the loaded configuration, not the pick. A language only in use is shown
  // and marked in the list without being selected, so that choosing it is a change and saves it.
  std::string value = saved ? shown : std::string();
  ui.NextKey("language-choice");
  desktopkit::SettingsRow(
      kit, ui, tr("界面语言"), tr("立即生效，并保存到本机。"), false, nullptr, [&] {
        auto [el, changed] =
            desktopkit::Select(kit, ui,
                               desktopkit::SelectProps{.Items = items,
                                                       .Value = &value,
                                                       .Label = tr("界面语言"),
                                                       .Placeholder = saved ? "" : shown_label,
                                                       .Current = shown,
                                                       .Disabled = busy});
        if (changed && pick) pick(value);
      });
}

}  // namespace zuvi::mainprompts
