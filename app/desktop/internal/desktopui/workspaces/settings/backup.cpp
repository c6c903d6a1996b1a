#include "app/desktop/internal/desktopui/workspaces/settings/backup.h"

#include <map>

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/tray_picker.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "base/json.h"

namespace zuvi::desktopui::settings {
namespace {

// clang-format off
constexpr std::string_view kExportHint = "生成可跨设备迁移的 JSON 偏好文件（绝不覆盖已有目标文件）。";
constexpr std::string_view kImportHint = "读取后严格校验并展示逐项对比预览，二次确认后按原修订版本写入。";
constexpr std::string_view kIncludedText = "界面语言、颜色模式、托盘图标、更新渠道、系统边框、运行模式、后台启动、日志等级、遥测开关、同步开关、历史保留与缓存配额、单文件/总大小上限。";
constexpr std::string_view kExcludedText = "设备名称与身份密钥、配对凭据、插件配置与私有目录、数据/接收路径、系统登录注册、全局快捷键绑定、更新器独立偏好。";
constexpr std::string_view kPreviewNote = "预览阶段尚未写入任何配置。确认后仅替换上方列出的可移动设置。";
constexpr std::string_view kRejected = "无法导入此配置备份。请检查格式、版本和设置值。";
// clang-format on

constexpr int kPortableCount = 25;

const std::map<std::string_view, std::string_view>& KeyLabels() {
  static const std::map<std::string_view, std::string_view> labels = {
      {"desktop.language", "界面语言"},
      {"desktop.color_mode", "颜色模式"},
      {"desktop.tray_icon", "托盘图标"},
      {"desktop.update_channel", "更新渠道"},
      {"desktop.system_window_frame", "使用系统原生边框"},
      {"desktop.mode", "运行模式"},
      {"desktop.start_in_background", "后台启动"},
      {"logging.level", "本机日志等级"},
      {"telemetry.enabled", "发送使用数据与诊断"},
      {"telemetry.logs.enabled", "上传诊断日志"},
      {"telemetry.logs.level", "上传日志等级"},
      {"telemetry.metrics.enabled", "上传性能指标"},
      {"telemetry.traces.enabled", "上传采样追踪"},
      {"telemetry.analytics.enabled", "上传匿名使用事件"},
      {"sync.enabled", "启用同步"},
      {"sync.automatic", "自动同步"},
      {"sync.on_restore", "使用历史时同步"},
      {"sync.files", "同步文件"},
      {"sync.directories.automatic", "自动同步目录"},
      {"sync.cross_network_file_max_bytes", "跨网文件同步上限"},
      {"sync.lan_direct.enabled", "局域网大文件直传"},
      {"history.auto_cleanup", "自动清理历史"},
      {"history.retention_days", "历史保留时间"},
      {"history.max_items", "最大历史条目数"},
      {"storage.max_bytes", "应用存储上限"},
  };
  return labels;
}

const std::map<std::string_view, std::string_view>& StringLabels() {
  static const std::map<std::string_view, std::string_view> labels = {
      {"system", "跟随系统"}, {"light", "浅色"},           {"dark", "深色"},
      {"normal", "常规模式"}, {"lightweight", "轻量模式"}, {"stable", "稳定版"},
      {"alpha", "内测版"},
  };
  return labels;
}

void Feedback(ViewState& v, int tone, std::string_view title, std::string description = {}) {
  vadorir::ToastOptions o{.ID = std::string(kBackupToastID), .Description = std::move(description)};
  std::string text = Tr(v, title);
  switch (tone) {
    case 1:
      v.toasts.Success(text, std::move(o));
      break;
    case 2:
      v.toasts.Info(text, std::move(o));
      break;
    case 3:
      v.toasts.Warning(text, std::move(o));
      break;
    default:
      v.toasts.Error(text, std::move(o));
  }
}

bool PageDisabled(const ViewState& v, const BackupState& s) {
  return s.busy || LooksBusy(v) || !v.live || !v.live->loaded || !v.live->config.error.empty();
}

// What a worker brings back: an export's path, or an import's bytes.
struct FileOutcome {
  std::optional<base::Error> error;
  std::string path;
  std::optional<std::string> bytes;
};

void ApplyOutcome(ViewState& v, BackupState& s, bool export_file, const FileOutcome& out,
                  const config::State& compared) {
  s.busy = false;
  if (out.error) return Feedback(v, 4, "配置文件操作失败。请重试。");
  if (export_file) {
    if (out.path.empty()) return Feedback(v, 2, "已取消导出。");
    return Feedback(v, 1, "配置已导出", out.path);
  }
  if (!out.bytes) return Feedback(v, 2, "已取消导入。");
  PrepareBackupImport(v, s, *out.bytes, compared);
}

void ScopeToggle(PageFrame& f, BackupState& s) {
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  std::string label = Tr(f.v, "查看备份包含与排除范围");
  gui::El bar = ui.Button("backup-scope");
  bar.Width(gui::Pct(100)).Padding(9, 16).Background(kit.SubtleCardSurface());
  bar.AlignItems(gui::Align::kCenter).Justify(gui::Justify::kSpaceBetween);
  bar.AccessibleName(label).Expanded(s.scope_open);
  if (bar.Clicked()) s.scope_open = !s.scope_open;
  bar.Children([&] {
    kit.Text(ui, label, {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
    kit.Icon(ui, s.scope_open ? "chevronDown" : "chevronRight", 14, "chevron")
        .TextColor(kit.Color("text-secondary"));
  });
  if (!s.scope_open) return;
  ui.Row("backup-scope-detail")
      .Wrap()
      .Gap(14)
      .Padding(gui::Insets{.top = 12, .right = 16, .bottom = 14, .left = 16})
      .Background(kit.SubtleCardSurface())
      .Children([&] {
        auto column = [&](std::string_view key, const std::string& heading, gui::Color color,
                          std::string_view text) {
          ui.Column(key)
              .Basis(gui::Length::Px(240))
              .Grow(1)
              .Shrink(1)
              .MinWidth(gui::Length::Px(0))
              .Gap(5)
              .Children([&] {
                ui.Text(heading, "heading").FontSize(12).FontWeight(600).TextColor(color);
                kit.Text(ui, Tr(f.v, text),
                         {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
              });
        };
        column("included",
               TrFormat(f.v, "✓ 包含（%d 项可移动偏好）", std::to_string(kPortableCount)),
               kit.Color("status-lime-text"), kIncludedText);
        column("excluded", Tr(f.v, "✕ 明确排除（保留本机原值）"), kit.Color("text-secondary"),
               kExcludedText);
      });
}

void ChangeRow(PageFrame& f, const BackupChange& c) {
  ViewState& v = f.v;
  auto label = KeyLabels().find(c.key);
  std::string title = label == KeyLabels().end() ? c.key : Tr(v, label->second);
  KeyedRow(f.kit, f.ui, c.key, title, "", false,
           c.key == "desktop.system_window_frame" ? std::function<void()>([&] {
             SettingsPill(f.ui, f.kit, Tr(v, "需重启"), 3, false);
           })
                                                  : nullptr,
           [&] {
             f.ui.Row("values").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
               f.kit.Text(f.ui, BackupDisplayValue(v, c.key, c.before),
                          {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
               f.kit.Text(f.ui, "→",
                          {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextTertiary});
               f.ui.Text(BackupDisplayValue(v, c.key, c.after), "after")
                   .FontSize(12.5f)
                   .FontWeight(600)
                   .TextColor(f.kit.Color(f.dark ? "accent-400" : "accent-600"));
             });
           });
}

void PreviewCard(PageFrame& f, const std::shared_ptr<BackupState>& state) {
  BackupState& s = *state;
  ViewState& v = f.v;
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  const BackupPreview& p = *s.preview;
  gui::Color border = kit.Color("accent-500");
  border.a = static_cast<uint8_t>((border.a * 42 + 50) / 100);
  ui.Column("backup-preview")
      .Radius(12)
      .Clip()
      .Background(kit.CardSurface())
      .Border(1.5f, border)
      .Children([&] {
        int dividers = 0;
        auto divider = [&] {
          ui.Box(gui::Key::Index(dividers++))
              .Height(gui::Length::Px(1))
              .Shrink(0)
              .Background(kit.Color("separator-border"));
        };
        ui.Row("header")
            .Padding(11, 16)
            .Gap(8)
            .AlignItems(gui::Align::kCenter)
            .Background(kit.Color("accent-50"))
            .Children([&] {
              kit.Text(ui, Tr(v, "导入预览"), {.Kind = desktopkit::TextBody, .Strong = true});
              SettingsPill(ui, kit, TrFormat(v, "%d 项变更", std::to_string(p.changes.size())), 2,
                           false);
            });
        for (const BackupChange& c : p.changes) {
          divider();
          ChangeRow(f, c);
        }
        divider();
        bool disabled = PageDisabled(v, s);
        SettingsFooterBar(ui, kit, Tr(v, kPreviewNote), false, [&] {
          ui.NextKey("cancel-import");
          gui::El cancel =
              kit.Button(ui, Tr(v, "取消导入"),
                         {.Size = desktopkit::SizeSmall, .Disabled = s.busy || LooksBusy(v)});
          if (cancel.Clicked() && EditsAccepted(v)) {
            s.preview.reset();
            s.confirm_open = false;
            return;
          }
          ui.NextKey("apply-import");
          gui::El apply = kit.Button(ui, Tr(v, "应用导入"),
                                     {.Variant = desktopkit::ButtonPrimary,
                                      .Size = desktopkit::SizeSmall,
                                      .Disabled = disabled || p.changes.empty()});
          if (apply.Clicked() && EditsAccepted(v) && !p.changes.empty()) s.confirm_open = true;
        });
      });
}

}  // namespace

void RunBackupAction(ViewState& v, const BackupActions& actions,
                     const std::shared_ptr<BackupState>& state, bool export_file) {
  BackupState& s = *state;
  if (!v.live || !v.live->loaded || v.live->busy || s.busy) return;
  if (export_file ? !actions.export_file : !actions.read_file) return;
  config::State current = v.live->config;
  if (!current.error.empty()) return Feedback(v, 3, "当前配置无效。请先修复配置。");
  base::Result<std::string> encoded = EncodePortableSettings(current.config);
  if (!encoded) return Feedback(v, 4, "无法导出当前设置。");
  s.busy = true;
  s.preview.reset();
  s.confirm_open = false;
  std::shared_ptr<LiveCore> core = v.live->core;
  std::weak_ptr<BackupState> weak = state;
  std::string title = Tr(v, export_file ? "导出配置" : "导入配置");
  core->tasks.Spawn(
      [core, actions, export_file, title, bytes = std::move(*encoded), current, weak] {
        auto [ctx, cancel] = base::WithTimeout(core->ctx, kBackupActionTimeoutMs);
        FileOutcome out;
        if (export_file) {
          base::Result<std::string> path = actions.export_file(ctx, title, bytes);
          if (path) {
            out.path = *path;
          } else {
            out.error = path.error();
          }
        } else {
          base::Result<std::optional<std::string>> read = actions.read_file(ctx, title);
          if (read) {
            out.bytes = *read;
          } else {
            out.error = read.error();
          }
        }
        // A limit reached (or the window closing) while the dialog was open is the outcome.
        if (base::Status st = ctx.Err(); !st) out.error = st.error();
        cancel();
        core->Post(core->ctx, [weak, export_file, out, current](ViewState& view) {
          if (std::shared_ptr<BackupState> st = weak.lock()) {
            ApplyOutcome(view, *st, export_file, out, current);
          }
        });
      });
}

void PrepareBackupImport(ViewState& v, BackupState& s, std::string_view bytes,
                         const config::State& current) {
  s.preview.reset();
  s.confirm_open = false;
  base::Result<BackupPreview> preview = PreviewPortableSettings(bytes, current);
  if (!preview) return Feedback(v, 4, kRejected);
  s.preview = std::move(*preview);
  if (s.preview->changes.empty()) Feedback(v, 2, "备份与当前可移动设置相同。");
}

void ConfirmBackupImport(ViewState& v, BackupState& s) {
  if (!v.live || v.live->busy || s.busy || !s.preview) return;
  if (v.live->config.revision != s.preview->revision) {
    s.confirm_open = false;
    return Feedback(v, 3, "设置已更改。请重新选择备份并检查预览。");
  }
  if (s.preview->changes.empty()) {
    s.preview.reset();
    s.confirm_open = false;
    return;
  }
  if (!s.preview->config.Validate()) return Feedback(v, 4, kRejected);
  config::Config cfg = std::move(s.preview->config);
  s.preview.reset();
  s.confirm_open = false;
  SaveLiveConfigThen(
      v, cfg, [](ViewState& view) { Feedback(view, 1, "配置已导入。请检查需要重启的设置。"); });
}

std::string BackupDisplayValue(const ViewState& v, std::string_view key, std::string_view json) {
  if (json == "true") return TrIn(v, "state", "开启");
  if (json == "false") return TrIn(v, "state", "关闭");
  if (key == "history.max_items") {
    return json == "0" ? Tr(v, "无限制") : std::string(json) + " " + Tr(v, "条");
  }
  if (key == "history.retention_days") {
    return json == "0" ? Tr(v, "无限制") : std::string(json) + " " + Tr(v, "天");
  }
  bool sized = key == "sync.cross_network_file_max_bytes" || key == "storage.max_bytes";
  if (key == "sync.cross_network_file_max_bytes" && json == "0") return Tr(v, "禁用（0）");
  if (key == "storage.max_bytes" && json == "0") return Tr(v, "4 GiB（默认）");
  if (sized) {
    if (std::optional<int64_t> n = ParseDecimal(json)) return HumanBytes(*n);
  }
  if (json.size() < 2 || json.front() != '"') return std::string(json);
  base::Result<base::json::Value> parsed = base::json::Parse(json);
  if (!parsed || parsed->kind() != base::json::Value::Kind::kString) return std::string(json);
  const std::string& text = parsed->string_value();
  if (auto label = StringLabels().find(text); label != StringLabels().end()) {
    return Tr(v, label->second);
  }
  // The tray icon's styles carry the picker's own labels.
  std::string_view tray = TrayStyleLabel(text);
  return tray.empty() ? text : Tr(v, tray);
}

void BackupGroup(PageFrame& f, const BackupActions& actions,
                 const std::shared_ptr<BackupState>& state) {
  ViewState& v = f.v;
  BackupState& s = *state;
  bool disabled = PageDisabled(v, s);
  KeyedGroup(
      f.kit, f.ui, "backup", Tr(v, "配置备份"),
      [&] {
        SettingsPill(f.ui, f.kit,
                     TrFormat(v, "仅含 %d 项可移动偏好", std::to_string(kPortableCount)), 0, false);
      },
      "",
      [&] {
        KeyedRow(f.kit, f.ui, "backup-export", Tr(v, "导出配置"), Tr(v, kExportHint), false,
                 nullptr, [&] {
                   f.ui.NextKey("export");
                   gui::El b = f.kit.Button(f.ui, Tr(v, "导出配置"),
                                            {.Size = desktopkit::SizeSmall,
                                             .Icon = "download",
                                             .Disabled = disabled || !actions.export_file});
                   if (b.Clicked()) RunBackupAction(v, actions, state, true);
                 });
        KeyedRow(f.kit, f.ui, "backup-import", Tr(v, "导入配置"), Tr(v, kImportHint), false,
                 nullptr, [&] {
                   f.ui.NextKey("import");
                   gui::El b = f.kit.Button(f.ui, Tr(v, "导入配置"),
                                            {.Size = desktopkit::SizeSmall,
                                             .Icon = "update",
                                             .Disabled = disabled || !actions.read_file});
                   if (b.Clicked()) RunBackupAction(v, actions, state, false);
                 });
        ScopeToggle(f, s);
      });
  if (s.preview) PreviewCard(f, state);
  if (!s.confirm_open) return;
  desktopkit::AlertResult r =
      desktopkit::AlertDialog(f.kit, f.ui, nullptr,
                              {.Open = &s.confirm_open,
                               .Title = Tr(v, "导入配置？"),
                               .Description = Tr(v, "导入将替换预览中的设置。部分设置需要重启。"),
                               .ConfirmLabel = Tr(v, "确认导入"),
                               .CancelLabel = Tr(v, "取消"),
                               .Destructive = true,
                               .ConfirmDisabled = disabled});
  if (r.Confirmed) ConfirmBackupImport(v, s);
}

}  // namespace zuvi::desktopui::settings
