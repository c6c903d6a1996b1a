// The command-line tools group: status, install and removal of the per-user launchers.
#include "app/desktop/internal/desktopui/workspaces/settings/cli.h"

#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/host_call.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

namespace zuvi::desktopui::settings {
namespace {

// Texts longer than a line, kept whole so that each stays one catalogue key.
// clang-format off
constexpr std::string_view kFooter = "将在该目录创建 zuvi 与 zarnpad 启动脚本，并在 shell 配置文件中写入 PATH 段落（新终端生效）；移动或卸载 Zuvi 前请先移除。";
constexpr std::string_view kMacOSNote = "当前正在临时磁盘映像或系统隔离位置运行 Zuvi。请先将 Zuvi 移动到“应用程序”文件夹后再安装命令行工具。";
constexpr std::string_view kNpmPackageText = "当前通过 %s 运行，沙箱或只读包环境无法自动写入用户命令行目录。你仍可通过 npm 全局安装：";
constexpr std::string_view kNpmBundleText = "当前构建未包含随附的 zuvi / zarnpad 可执行文件。可通过 npm 全局安装：";
constexpr std::string_view kNpmWriteText = "无法写入用户命令行目录或 PATH，请检查目录权限后重试，或改用 npm 全局安装：";
// clang-format on

using Apply = std::function<void(ViewState&, CliState&, cliinstall::Outcome)>;

// Runs the host's action on a thread of its own and brings its outcome back to the UI thread,
// unless the window has closed or the state was bound anew meanwhile.
void RunOffThread(ViewState& v, const CliActions::Action& action,
                  const std::shared_ptr<CliState>& state, int64_t timeout_ms, Apply apply) {
  std::shared_ptr<LiveCore> core = v.live->core;
  uint64_t generation = state->generation;
  std::weak_ptr<CliState> weak = state;
  core->tasks.Spawn([core, action, timeout_ms, generation, weak, apply = std::move(apply)] {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, timeout_ms);
    cliinstall::Outcome out = action(ctx);
    if (base::Status st = ctx.Err(); !st) out.error = st.error();
    cancel();
    core->Post(core->ctx, [weak, generation, apply, out](ViewState& view) {
      std::shared_ptr<CliState> s = weak.lock();
      if (!s || s->generation != generation) return;
      apply(view, *s, out);
    });
  });
}

struct Indicators {
  bool first_read, manual, installing, removing;
};

Indicators BusyOf(gui::Ui& ui, const CliState& s, int64_t now) {
  return {DelayedActionBusy(ui, now, s.first_read_at, s.loading && !s.loaded),
          DelayedActionBusy(ui, now, s.manual_read_at, s.loading),
          DelayedActionBusy(ui, now, s.mutating_at, s.mutating && s.mutating_kind == "install"),
          DelayedActionBusy(ui, now, s.mutating_at, s.mutating && s.mutating_kind == "remove")};
}

void NpmCard(PageFrame& f, const CliActions& actions, CliState& s, CliProblem problem) {
  ViewState& v = f.v;
  std::string text = problem == CliProblem::kPackage
                         ? Fill(Tr(v, kNpmPackageText), {CliProblemDetail(s.err)})
                     : problem == CliProblem::kBundleMissing ? Tr(v, kNpmBundleText)
                                                             : Tr(v, kNpmWriteText);
  std::string command = "npm install -g " + actions.npm_package;
  f.ui.Column("npm-fallback")
      .Padding(10, 16)
      .Gap(8)
      .Background(f.kit.SubtleCardSurface())
      .Children([&] {
        f.ui.Row("text").Gap(8).Children([&] {
          f.kit.Icon(f.ui, "info", 14, "icon").TextColor(f.kit.Color("text-secondary")).Shrink(0);
          f.ui.Text(text, "note").FontSize(12).TextColor(f.kit.Color("text-secondary")).Grow(1);
        });
        f.ui.Row("command")
            .Padding(8, 10)
            .Gap(8)
            .Radius(8)
            .AlignItems(gui::Align::kCenter)
            .Background(f.kit.CardSurface())
            .Border(1, f.kit.Color("border-button-default"))
            .Children([&] {
              gui::El code = f.ui.Text(command, "code");
              vadorir::DressType(code, "caption-1-regular");
              code.FontFamily("monospace").Grow(1);
              f.ui.NextKey("copy-command");
              gui::El copy = f.kit.Button(f.ui, Tr(v, s.copied_fallback ? "已复制" : "复制命令"),
                                          {.Variant = desktopkit::ButtonQuiet,
                                           .Size = desktopkit::SizeSmall,
                                           .Icon = "copy"});
              if (copy.Clicked()) {
                CopyAboutText(v, f.ui, command);
                s.copied_fallback = true;
              }
            });
      });
}

}  // namespace

CliProblem CliProblemOf(const std::optional<base::Error>& err) {
  if (!err) return CliProblem::kNone;
  if (err->Is(cliinstall::kErrExistingCommand)) return CliProblem::kConflict;
  if (err->Is(cliinstall::kErrBundleUnavailable)) return CliProblem::kBundleMissing;
  if (err->Is(cliinstall::kErrPackagePrivate)) return CliProblem::kPackage;
  return CliProblem::kNone;
}

std::string CliProblemDetail(const std::optional<base::Error>& err) {
  if (!err) return "";
  const cliinstall::Problem* p = cliinstall::ProblemOf(*err);
  return p ? p->Detail : "";
}

std::string CliDirectory(const CliState& s) {
  return s.status.Bin.empty() ? std::string(kCliFallbackBin) : s.status.Bin;
}

CliView CliViewOf(const CliState& s) {
  constexpr std::string_view kLinkHint = "将 zuvi 与 zarnpad 链接到 %s。";
  if (!s.loaded) return {"状态未知", desktopkit::ToneNeutral, std::string(kLinkHint), true};
  switch (CliProblemOf(s.err)) {
    case CliProblem::kPackage:
      if (CliProblemDetail(s.err) == "macOS") {
        return {"需移至应用程序", desktopkit::ToneWarning, std::string(kLinkHint), false};
      }
      return {"不支持自动安装", desktopkit::ToneWarning, std::string(kLinkHint), false};
    case CliProblem::kConflict:
      return {"检测到命令冲突", desktopkit::ToneWarning, std::string(kLinkHint), true};
    case CliProblem::kBundleMissing:
      return {"未随附命令行", desktopkit::ToneNeutral, std::string(kLinkHint), true};
    case CliProblem::kNone:
      break;
  }
  if (s.status.Complete) {
    return {"已安装", desktopkit::ToneSuccess, "已将 zuvi 与 zarnpad 链接到 %s。", true};
  }
  if (s.status.Installed) {
    return {"部分安装", desktopkit::ToneWarning, "%s 中的部分命令行条目缺失，可重新安装或移除。",
            true};
  }
  return {"未安装", desktopkit::ToneNeutral, std::string(kLinkHint), true};
}

void RefreshCliInstall(ViewState& v, const CliActions& actions,
                       const std::shared_ptr<CliState>& state, int64_t now, int64_t manual_at) {
  CliState& s = *state;
  if (!LiveOpen(v) || !actions.read || s.mutating) return;
  if (manual_at != 0 && v.live->busy) return;
  if (s.loading) {
    if (manual_at != 0 && s.manual_read_at == 0) s.manual_read_at = manual_at;
    return;
  }
  s.loading = true;
  if (!s.loaded && s.first_read_at == 0) s.first_read_at = now;
  s.manual_read_at = manual_at;
  RunOffThread(v, actions.read, state, kCliReadTimeoutMs,
               [](ViewState& view, CliState& st, cliinstall::Outcome out) {
                 st.loading = false;
                 st.manual_read_at = 0;
                 st.copied_fallback = false;
                 if (!out.error || CliProblemOf(out.error) != CliProblem::kNone) {
                   st.loaded = true;
                   st.status = out.status;
                   st.err = out.error;
                   st.write_failed = false;
                   return;
                 }
                 if (!st.loaded) {
                   st.loaded = true;
                   st.err = out.error;
                 }
                 view.toasts.Warning(Tr(view, "命令行状态读取失败，请重试。"),
                                     {.ID = "cli-install"});
               });
}

void MutateCliInstall(ViewState& v, const CliActions& actions,
                      const std::shared_ptr<CliState>& state, int64_t now, bool remove) {
  CliState& s = *state;
  const CliActions::Action& action = remove ? actions.remove : actions.install;
  if (!LiveOpen(v) || v.live->busy || !s.loaded || s.loading || s.mutating || !action) return;
  s.mutating = true;
  s.mutating_kind = remove ? "remove" : "install";
  s.mutating_at = now;
  RunOffThread(v, action, state, kCliChangeTimeoutMs,
               [remove](ViewState& view, CliState& st, cliinstall::Outcome out) {
                 st.mutating = false;
                 st.mutating_kind.clear();
                 st.mutating_at = 0;
                 st.copied_fallback = false;
                 // A failure that cannot name the directory keeps what was known.
                 if (!out.status.Bin.empty() || !out.error) st.status = out.status;
                 st.err = out.error;
                 bool problem = CliProblemOf(out.error) != CliProblem::kNone;
                 st.write_failed = out.error && !problem;
                 if (!out.error) {
                   view.toasts.Success(
                       Tr(view, remove ? "已移除 zuvi 与 zarnpad。" : "已安装 zuvi 与 zarnpad。"),
                       {.ID = "cli-install"});
                 } else if (st.write_failed) {
                   view.toasts.Error(Tr(view, "命令行操作失败，请检查目标目录权限后重试。"),
                                     {.ID = "cli-install"});
                 }
               });
}

void CliGroup(PageFrame& f, const CliActions& actions, const std::shared_ptr<CliState>& state) {
  ViewState& v = f.v;
  CliState& s = *state;
  int64_t now = f.ui.FrameTime();
  if (!s.loading && !s.loaded) RefreshCliInstall(v, actions, state, now, 0);
  Indicators busy = BusyOf(f.ui, s, now);
  bool live_busy = LooksBusy(v);
  CliView view = CliViewOf(s);
  std::string dir = CliDirectory(s);
  CliProblem problem = s.loaded ? CliProblemOf(s.err) : CliProblem::kNone;
  bool blocked = problem == CliProblem::kBundleMissing || problem == CliProblem::kPackage;
  KeyedGroup(
      f.kit, f.ui, "cli", Tr(v, "命令行工具"),
      [&] {
        if (s.loaded || busy.first_read) {
          f.ui.NextKey("cli-pill");
          SettingsPill(f.ui, f.kit, Tr(v, view.pill), view.tone, true);
        }
        f.ui.NextKey("cli-refresh");
        gui::El refresh = f.kit.Button(f.ui, Tr(v, "刷新"),
                                       {.Variant = desktopkit::ButtonQuiet,
                                        .Size = desktopkit::SizeSmall,
                                        .Icon = "retry",
                                        .Tooltip = Tr(v, "刷新命令行状态"),
                                        .Disabled = live_busy,
                                        .Busy = busy.manual});
        refresh.AccessibleName(Tr(v, "刷新命令行状态"));
        if (refresh.Clicked()) RefreshCliInstall(v, actions, state, now, now);
      },
      view.footer ? Tr(v, kFooter) : "",
      [&] {
        KeyedRow(f.kit, f.ui, "cli-install", Tr(v, "安装 zuvi 到本机 bin 目录"),
                 Fill(Tr(v, view.hint), {dir}), blocked && !s.status.Installed, nullptr, [&] {
                   bool any = s.status.Installed || s.status.Complete;
                   if (s.loaded && problem != CliProblem::kPackage && any) {
                     f.ui.NextKey("cli-remove");
                     gui::El b =
                         f.kit.Button(f.ui, Tr(v, "移除"),
                                      {.Size = desktopkit::SizeSmall,
                                       .Disabled = !actions.remove || busy.first_read || live_busy,
                                       .Busy = busy.removing});
                     if (b.Clicked()) MutateCliInstall(v, actions, state, now, true);
                   }
                   if (!(s.loaded && s.status.Complete && !blocked)) {
                     f.ui.NextKey("cli-install-button");
                     gui::El b = f.kit.Button(
                         f.ui, Tr(v, "安装"),
                         {.Variant = desktopkit::ButtonPrimary,
                          .Size = desktopkit::SizeSmall,
                          .Tooltip = Tr(v, "安装 zuvi 到本机 bin 目录"),
                          .Disabled = blocked || !actions.install || busy.first_read || live_busy,
                          .Busy = busy.installing});
                     b.AccessibleName(Tr(v, "安装 zuvi 到本机 bin 目录"));
                     if (b.Clicked()) MutateCliInstall(v, actions, state, now, false);
                   }
                 });
        if (!s.loaded) return;
        if (problem == CliProblem::kConflict) {
          std::string detail = CliProblemDetail(s.err);
          f.ui.NextKey("cli-conflict");
          SettingsFooterBar(f.ui, f.kit,
                            Fill(Tr(v, "已保留现有命令：%s。解决冲突后，可刷新状态并重新安装。"),
                                 {detail.empty() ? dir : detail}),
                            true, nullptr);
        } else if (problem == CliProblem::kPackage && CliProblemDetail(s.err) == "macOS") {
          f.ui.NextKey("cli-macos");
          SettingsNoteRow(f.ui, f.kit, Tr(v, kMacOSNote));
        } else if ((blocked || s.write_failed) && !actions.npm_package.empty()) {
          NpmCard(f, actions, s, problem);
        }
      });
}

}  // namespace zuvi::desktopui::settings
