#include "app/desktop/internal/desktopui/workspaces/history/folder_preview.h"

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/shared.h"

namespace zuvi::desktopui::history {

int64_t FolderBytes(const Entry& e, const FolderInfo& f) {
  return f.reference ? e.total_bytes + f.bytes : f.bytes;
}

std::string FolderSummary(const ViewState& v, const Entry& e, const FolderInfo& f) {
  return TrCount(v, "%d 个文件", f.files + f.stored_files) + " · " +
         TrCount(v, "%d 个文件夹", f.dirs) + " · " + LocalNumber(v, HumanBytes(FolderBytes(e, f)));
}

void FolderPreview(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                   const desktopkit::TextStyle& secondary) {
  static const FolderInfo kNone;
  const FolderInfo& f = e.folder ? *e.folder : kNone;
  const desktopkit::TextStyle primary{};
  ui.Column("folder").Width(gui::Pct(100)).Padding(20).Gap(14).Children([&] {
    for (size_t i = 0; i < f.names.size(); ++i) {
      std::string n = std::to_string(i);
      ui.Row(gui::Key("head" + n)).Gap(14).AlignItems(gui::Align::kCenter).Children([&] {
        std::string badge = "badge" + n;
        ui.NextKey(gui::Key(badge));
        if (NamesFile(f, i)) {
          desktopkit::KindBadge(kit, ui, desktopkit::KindFile, Tr(v, "文件"), 0);
        } else {
          desktopkit::KindBadge(kit, ui, desktopkit::KindFolder, Tr(v, "文件夹"), 0);
        }
        ui.Column(gui::Key("title" + n)).Gap(2).MinWidth(gui::Length::Px(0)).Children([&] {
          kit.Text(ui, f.names[i], primary);
        });
      });
    }
    if (f.list_error) {
      kit.Text(ui, Tr(v, "无法读取文件夹，可能已移动或删除。"), secondary);
      return;
    }
    kit.Text(ui, FolderSummary(v, e, f), secondary);
    for (size_t i = 0; i < f.rows.size(); ++i) {
      const FolderRow& r = f.rows[i];
      ui.Row(gui::Key("row" + std::to_string(i)))
          .Gap(8)
          .AlignItems(gui::Align::kCenter)
          .Padding(gui::Insets{.left = 16.0f * static_cast<float>(r.depth)})
          .Children([&] {
            kit.Icon(ui, r.dir ? "folder" : "file", 14).TextColor(kit.Color("text-secondary"));
            kit.Text(ui, r.name, primary).MinWidth(gui::Length::Px(0)).Shrink(1);
            if (!r.dir) kit.Text(ui, LocalNumber(v, HumanBytes(r.size)), secondary).Shrink(0);
          });
    }
    if (f.truncated) kit.Text(ui, Tr(v, "仅显示前 200 项"), secondary);
  });
}

}  // namespace zuvi::desktopui::history
