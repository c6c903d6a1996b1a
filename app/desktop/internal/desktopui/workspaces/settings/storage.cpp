#include "app/desktop/internal/desktopui/workspaces/settings/storage.h"

#include <algorithm>
#include <filesystem>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "platform/paths.h"

namespace zuvi::desktopui::settings {
namespace {

constexpr int64_t kDefaultStorage = config::kDefaultStorageBytes;
constexpr std::string_view kUsageFailed = "无法刷新缓存用量。请重试。";
constexpr std::string_view kOpenFailed = "无法打开数据目录。请重试。";
// clang-format off
constexpr std::string_view kInboxNote = "接收文件归用户管理，不占用应用存储额度，也不会自动清理。";
constexpr std::string_view kMigrationHint = "迁移前会停止当前同步和剪贴板捕获，旧数据会保留。";
// clang-format on

std::string InboxFolder(const ViewState& v, const config::Config& cfg) {
  if (!cfg.storage.inbox.empty()) return cfg.storage.inbox;
  const config::State& st = v.live->config;
  bool restart =
      std::ranges::find(st.restart_required, "storage.inbox") != st.restart_required.end();
  if (!restart && !st.resolved_inbox.empty()) return st.resolved_inbox;
  // The user's download folder does not move while the window runs: found once.
  static const std::string fallback =
      (std::filesystem::path(platform::UserDownloadDir().value_or("Downloads")) / "Zuvi").string();
  return fallback;
}

void UsageFailed(ViewState& v, StorageState& s, bool after_read) {
  s.message = std::string(kUsageFailed);
  std::string text = Tr(v, kUsageFailed);
  if (after_read && s.loaded) text += " " + Tr(v, "下方显示上次成功读取的用量。");
  v.toasts.Warning(text, {.ID = "storage-usage"});
}

void OpenFailed(ViewState& v, StorageState& s) {
  s.open_message = std::string(kOpenFailed);
  v.toasts.Error(Tr(v, kOpenFailed), {.ID = "storage-open"});
}

void Tile(PageFrame& f, std::string_view key, std::string_view label, const std::string& value) {
  f.ui.Column(key)
      .MinWidth(gui::Length::Px(120))
      .Basis(gui::Length::Px(140))
      .Grow(1)
      .Padding(10, 12)
      .Gap(4)
      .Radius(8)
      .Background(f.kit.SubtleCardSurface())
      .Border(1, f.kit.Color("border-button-default"))
      .Children([&] {
        f.kit.Text(f.ui, Tr(f.v, label),
                   {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        f.ui.Text(value, "value")
            .FontSize(14)
            .FontWeight(600)
            .SingleLine()
            .TabularFigures()
            .TextColor(f.kit.Color("text-primary"));
      });
}

}  // namespace

std::vector<desktopkit::SelectItem> StorageLimitItems(const ViewState& v, int64_t current) {
  std::vector<desktopkit::SelectItem> items;
  for (int64_t gib : {1, 2, 4, 8}) {
    std::string label = gib == 4 ? Tr(v, "4 GiB（默认）") : std::to_string(gib) + " GiB";
    items.push_back({std::to_string(gib * config::kGiB), label});
  }
  if (current == 0) current = kDefaultStorage;
  std::string value = std::to_string(current);
  bool listed = std::ranges::any_of(items, [&](const auto& it) { return it.Value == value; });
  if (!listed) items.push_back({value, value + " B"});
  return items;
}

void RefreshStorageUsage(ViewState& v, const std::shared_ptr<StorageState>& state) {
  StorageState& s = *state;
  if (!v.live || s.loading) return;
  s.requested = true;
  s.loading = true;
  s.seen_clears = v.live->history_cleared;
  std::shared_ptr<LiveCore> core = v.live->core;
  std::weak_ptr<StorageState> weak = state;
  bool queued = EnqueueWithin(
      *v.live,
      [core, weak](const base::Context& ctx) -> Apply {
        api::Reply<api::FileCacheState> r = core->client->FileCache(ctx);
        return [weak, r](ViewState& view) {
          std::shared_ptr<StorageState> st = weak.lock();
          if (!st) return;
          st->loading = false;
          if (!r.ok()) return UsageFailed(view, *st, true);
          st->stored_bytes = r->stored_bytes;
          st->reserved_bytes = r->reserved_bytes;
          st->file_count = static_cast<int>(r->files.size());
          st->held_count = static_cast<int>(
              std::ranges::count_if(r->files, [](const api::CacheFileState& f) { return f.held; }));
          st->loaded = true;
          st->message.clear();
        };
      },
      kStorageUsageTimeoutMs);
  if (queued) return;
  s.loading = false;
  UsageFailed(v, s, false);
}

void OpenStorageDirectory(ViewState& v, const OpenDirectory& open,
                          const std::shared_ptr<StorageState>& state) {
  StorageState& s = *state;
  if (!v.live || !open || s.opening) return;
  s.opening = true;
  s.open_message.clear();
  std::weak_ptr<StorageState> weak = state;
  bool queued = EnqueueWithin(
      *v.live,
      [open, weak](const base::Context& ctx) -> Apply {
        base::Status st = open(ctx);
        return [weak, st](ViewState& view) {
          std::shared_ptr<StorageState> s = weak.lock();
          if (!s) return;
          s->opening = false;
          if (!st) OpenFailed(view, *s);
        };
      },
      kStorageOpenTimeoutMs);
  if (queued) return;
  s.opening = false;
  OpenFailed(v, s);
}

void StorageBudgetGroup(PageFrame& f) {
  ViewState& v = f.v;
  KeyedGroup(f.kit, f.ui, "app-storage", Tr(v, "应用存储"), nullptr, "", [&] {
    KeyedRow(f.kit, f.ui, "storage-limit", Tr(v, "应用存储上限"),
             Tr(v, "限制历史记录、图片和应用管理的缓存总量。"), false, nullptr, [&] {
               int64_t shown =
                   f.cfg.storage.max_bytes == 0 ? kDefaultStorage : f.cfg.storage.max_bytes.bytes;
               if (NumberSelect(f, Tr(v, "应用存储上限"), &shown, StorageLimitItems(v, shown),
                                LooksBusy(v))) {
                 f.cfg.storage.max_bytes = shown;
               }
             });
    KeyedRow(f.kit, f.ui, "inbox", Tr(v, "接收文件保存目录"),
             InboxFolder(v, f.cfg) + "\n" + Tr(v, kInboxNote), false, nullptr, nullptr);
  });
}

void StorageLocalDataGroup(PageFrame& f, const OpenDirectory& open,
                           const std::shared_ptr<StorageState>& state) {
  ViewState& v = f.v;
  KeyedGroup(f.kit, f.ui, "local-data", Tr(v, "本机数据与迁移"), nullptr, "", [&] {
    KeyedRow(f.kit, f.ui, "data-folder", Tr(v, "数据目录"),
             Tr(v, "在系统文件管理器中查看当前配置的数据目录。"), false, nullptr, [&] {
               f.ui.NextKey("open-data");
               gui::El b = f.kit.Button(f.ui, Tr(v, "打开数据目录"),
                                        {.Size = desktopkit::SizeSmall,
                                         .Icon = "folder",
                                         .Disabled = !open || state->opening});
               if (b.Clicked()) OpenStorageDirectory(v, open, state);
             });
    if (!v.live->open_migration) return;
    KeyedRow(f.kit, f.ui, "migrate", Tr(v, "从 v1 迁移"), Tr(v, kMigrationHint), false, nullptr,
             [&] {
               f.ui.NextKey("open-migration");
               gui::El b = f.kit.Button(f.ui, Tr(v, "从 v1 迁移"),
                                        {.Size = desktopkit::SizeSmall, .Disabled = LooksBusy(v)});
               if (b.Clicked() && EditsAccepted(v)) v.live->open_migration();
             });
  });
}

void StorageCacheGroup(PageFrame& f, const std::shared_ptr<StorageState>& state) {
  ViewState& v = f.v;
  StorageState& s = *state;
  // The first look reads the usage, and so does a clear that removed files.
  if (!s.requested || (s.loaded && s.seen_clears != v.live->history_cleared)) {
    RefreshStorageUsage(v, state);
  }
  KeyedGroup(
      f.kit, f.ui, "file-cache", Tr(v, "接收文件缓存"),
      [&] {
        f.ui.NextKey("refresh-usage");
        gui::El b = f.kit.Button(f.ui, Tr(v, "刷新缓存用量"),
                                 {.Variant = desktopkit::ButtonQuiet,
                                  .Size = desktopkit::SizeSmall,
                                  .Icon = "retry",
                                  .Disabled = s.loading,
                                  .Busy = s.loading});
        if (b.Clicked()) RefreshStorageUsage(v, state);
      },
      Tr(v, "仅显示应用管理的接收文件缓存。"),
      [&] {
        if (s.loaded) {
          f.ui.Row("usage").Wrap().Gap(8).Padding(12, 16).Children([&] {
            Tile(f, "stored", "已存储文件", LocalNumber(v, HumanBytes(s.stored_bytes)));
            Tile(f, "reserved", "传输预留空间", LocalNumber(v, HumanBytes(s.reserved_bytes)));
            Tile(f, "files", "缓存文件数", std::to_string(s.file_count));
            Tile(f, "held", "使用中文件数", std::to_string(s.held_count));
          });
        } else if (s.loading) {
          f.ui.Row("usage-loading").Padding(12, 16).Children([&] {
            f.kit.Text(f.ui, Tr(v, "正在读取缓存用量…"),
                       {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
          });
        }
      });
}

void InstallStorageGroups(SettingsHooks& hooks) {
  auto state = std::make_shared<StorageState>();
  if (!hooks.storage_budget.draw) {
    hooks.storage_budget.draw = [](PageFrame& f) { StorageBudgetGroup(f); };
  }
  if (hooks.storage_data.draw) return;
  OpenDirectory open = hooks.open_data_directory;
  hooks.storage_data = {
      .draw =
          [state, open](PageFrame& f) {
            StorageLocalDataGroup(f, open, state);
            StorageCacheGroup(f, state);
          },
      .indicator = [state](const ViewState&) -> std::optional<desktopkit::StatusTone> {
        if (state->message.empty()) return std::nullopt;
        return desktopkit::ToneWarning;
      },
  };
}

}  // namespace zuvi::desktopui::settings
