#include "app/desktop/internal/setupui/bodies.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/setupui/text_format.h"
#include "gui/painter.h"

namespace zuvi::setupui {

using gui::Align;
using gui::Color;
using gui::Pct;

namespace {

// clang-format off
constexpr std::string_view kConflictHint = "离线迁移需要独占目标目录锁。请先手动停止正在运行的独立 zuvi 服务，然后重试。应用不会自动终止独立服务。";
// clang-format on

// The panel the conflict, credentials, password and progress bodies sit in.
gui::El Panel(gui::Ui& ui, const Look& l, gui::Key key, float gap) {
  gui::El panel = ui.Column(key);
  panel.Width(Pct(100)).Padding(18).Radius(12).Gap(gap);
  panel.Background(l.pal.card).Border(1, l.pal.cardBorder);
  return panel;
}

gui::El Heading(gui::Ui& ui, const Look& l, std::string_view text, float size, gui::Key key = {}) {
  return Label(ui, l, text, {.kind = desktopkit::TextHeadline, .medium = true, .size = size}, key);
}

void ScopeGrid(gui::Ui& ui, const Look& l, const TranslateFn& tr,
               const std::vector<std::string_view>& items, bool included, gui::Key key) {
  gui::El grid = ui.Column(key);
  grid.Width(Pct(100)).Gap(7);
  grid.Children([&] {
    for (size_t i = 0; i < items.size(); i += 2) {
      gui::El row = ui.Row(gui::Key::Index(int64_t(i)));
      row.Width(Pct(100)).Gap(10);
      row.Children([&] {
        for (size_t j = i; j < std::min(items.size(), i + 2); ++j) {
          gui::El cell = ui.Row(gui::Key(items[j]));
          cell.Grow(1).Basis(0).MinWidth(0).Gap(6).AlignItems(Align::kCenter);
          cell.Children([&] {
            gui::El mark = ui.Box();
            mark.Size(15, 15).Radius(7.5f).Shrink(0).Center().AccessibilityHidden();
            mark.Background(included ? l.pal.okBg : l.pal.inset);
            mark.Children([&] {
              CaptionMedium(ui, l, included ? "✓" : "–", 9.5f,
                            included ? l.pal.okFg : l.pal.textMuted);
            });
            Caption(ui, l, tr(items[j]), 12.2f, included ? l.Token("text-primary") : l.pal.textSub)
                .SingleLine();
          });
        }
      });
    }
  });
}

void ScopeFootnote(gui::Ui& ui, const Look& l, std::string_view icon, std::string_view text) {
  gui::El row = ui.Row();
  row.Gap(6).AlignItems(Align::kCenter);
  row.Children([&] {
    l.kit.Icon(ui, icon, 13).TextColor(l.pal.textMuted);
    Caption(ui, l, text, 11.2f, l.pal.textMuted).Grow(1).MinWidth(0);
  });
}

void ScopeHead(gui::Ui& ui, const Look& l, std::string_view title, gui::Key pill_key, int tone,
               std::string_view pill, bool dot) {
  gui::El row = ui.Row();
  row.Width(Pct(100)).AlignItems(Align::kCenter);
  row.Children([&] {
    CaptionMedium(ui, l, title, 12.5f, l.pal.textSub);
    Spacer(ui);
    StatusPill(ui, l, tone, pill, dot, pill_key);
  });
}

void Spinner(gui::Ui& ui, const Look& l) { l.kit.Spinner(ui, 16, l.Token("accent-500")); }

// A 7-high bar in fill over the tertiary background; fraction -1 sweeps (indeterminate).
void Bar(gui::Ui& ui, const Look& l, std::string_view label, float fraction, Color fill) {
  gui::El bar = ui.Box("progress");
  bar.Role(gui::Role::kProgressBar).AccessibleName(label);
  bar.Width(Pct(100)).Height(7).Radius(3.5f).Clip();
  bar.Background(l.Token("background-tertiary-default"));
  if (fraction >= 0) {
    bar.AccessibleValue(fraction, 0, 1);
    bar.Children([&] {
      if (fraction > 0) {
        ui.Box("fill").Width(Pct(fraction * 100)).Height(7).Radius(3.5f).Background(fill);
      }
    });
    return;
  }
  const bool still = ui.ReducedMotion();
  const float t = still ? 0.35f : float(ui.FrameTime() % 1400) / 1400.0f;
  if (!still) ui.RequestFrameAfter(16);
  bar.Paint([t, fill](gui::Painter& p, gui::Size s) {
    const float w = s.w / 3, x = -w + t * (s.w + w);
    p.AddRoundedRect(gui::Rect{x, 0, w, s.h}, gui::Corners::All(3.5f)).Fill(fill);
  });
}

void SafetyTile(gui::Ui& ui, const Look& l, gui::Key key, std::string_view label,
                std::string_view value, bool mono) {
  gui::El tile = ui.Column(key);
  tile.Grow(1).Basis(0).MinWidth(0).Padding(9, 11).Radius(9).Gap(2);
  tile.Background(l.pal.cardSubtle).Border(1, l.pal.sep);
  tile.Children([&] {
    Caption(ui, l, label, 11, l.pal.textMuted).SingleLine();
    Label(ui, l, value,
          {.medium = true,
           .mono = mono,
           .size = 12.5f,
           .color = l.Token("text-primary"),
           .single = true});
  });
}

}  // namespace

ProgressFigures ProgressFiguresFor(const Model& m) {
  ProgressFigures f;
  f.stopping = IsStage(m, kStageStopping);
  f.verifying = IsStage(m, kStageVerify) || (f.stopping && m.Progress.stage == kStageVerify);
  const int64_t total = m.Progress.total;
  f.committed = m.Progress.processed;
  if (total > 0) {
    f.fraction = std::clamp(float(double(m.Progress.processed) / double(total)), 0.f, 1.f);
    f.percent = int(f.fraction * 100 + 0.5f);
    if (f.verifying) f.committed = total;
  }
  return f;
}

std::vector<IssueItem> CountCardsFor(const Model& m) {
  const v1migration::Report& r = m.Report;
  const bool complete = IsStage(m, kStageComplete);
  return {{"本次新导入", r.imported, complete && r.imported > 0},
          {"此前已导入", r.skipped, false},
          {"已校验", r.verified, complete && r.imported == 0 && r.verified > 0}};
}

std::vector<IssueItem> IssuesFor(const v1migration::Report& r) {
  const std::vector<IssueItem> all{{"失败记录", r.failed, true},
                                   {"缺失内容", r.missing_parts, false},
                                   {"校验失败", r.verification_failed, true},
                                   {"颜色导入失败", r.color_failures, true},
                                   {"待补回颜色", r.colors_missing, false},
                                   {"偏好设置导入失败", r.preference_failures, true}};
  std::vector<IssueItem> out;
  for (const IssueItem& i : all) {
    if (i.count > 0) out.push_back(i);
  }
  return out;
}

namespace {

std::string RetentionNote(const TranslateFn& tr, int64_t older, int64_t days, bool lifted) {
  if (older <= 0) return {};
  if (lifted) {
    return FormatCounts(tr("有 %d 条导入的记录早于 %d 天的历史保留期。"), {older, days}) +
           tr("导入已把保留期设为不限，它们都会保留；可在设置中重新设定保留期。");
  }
  return FormatCounts(tr("有 %d 条导入的记录早于配置中设定的 %d 天历史保留期。"), {older, days}) +
         tr("服务下次启动时会删除它们（带排除标签的除外）；如需保留，请先把保留期设为不限。");
}

}  // namespace

std::string RetentionNoteFor(const TranslateFn& tr, const v1migration::Report& r) {
  return RetentionNote(tr, r.older_than_retention, r.retention_days, r.retention_lifted);
}

std::string RetentionNoteFor(const TranslateFn& tr, const v1migration::Progress& p) {
  return RetentionNote(tr, p.older_than_retention, p.retention_days, p.retention_lifted);
}

void RenderConfirmBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m,
                       const StageActions& a) {
  const SetupColors& p = l.pal;
  const bool invalid = IsStage(m, kStageInvalid);
  gui::El source = ui.Column("source");
  source.Width(Pct(100)).Radius(12).Clip().Background(p.card);
  source.Border(1, invalid ? p.errEdge : p.cardBorder);
  source.Children([&] {
    gui::El row = ui.Row("source-row");
    row.Width(Pct(100)).Padding(12, 14).Gap(12).AlignItems(Align::kCenter);
    row.Children([&] {
      IconTile(ui, l, "folder", 34, 8, 16, invalid ? p.errBg : p.inset,
               invalid ? p.errFg : p.textSub, "folder-ic");
      gui::El col = ui.Column();
      col.Grow(1).MinWidth(0).Gap(3);
      col.Children([&] {
        gui::El head = ui.Row();
        head.Gap(7).AlignItems(Align::kCenter);
        head.Children([&] {
          CaptionMedium(ui, l, tr("v1 数据目录"), 13, {}, "source-label");
          if (invalid) {
            StatusPill(ui, l, 4, tr("不受支持"), true, "src-bad");
          } else {
            StatusPill(ui, l, 1, tr("结构有效"), true, "src-ok");
          }
        });
        Label(ui, l, m.Source, {.mono = true, .size = 11.8f, .color = p.textSub, .single = true},
              "path")
            .Width(Pct(100));
      });
      CompactSecondaryButton(ui, l, "pick", tr("选择其他目录"), m.Entering, a.OnPick);
    });
    if (!m.Error.empty()) {
      gui::El err = ui.Row("invalid");
      err.Width(Pct(100)).Padding(9, 14).Gap(7).AlignItems(Align::kCenter);
      err.Background(p.errBg).Border(1, p.errEdge);
      err.Children([&] {
        l.kit.Icon(ui, "info", 14).TextColor(p.errFg);
        Caption(ui, l, tr(m.Error), 11.8f, p.errFg).Grow(1).MinWidth(0);
      });
    }
  });
  gui::El scope = ui.Row("scope");
  scope.Width(Pct(100)).AlignItems(Align::kStretch).Radius(12).Clip();
  scope.Background(p.card).Border(1, p.cardBorder);
  scope.Children([&] {
    gui::El inc = ui.Column("included");
    inc.Grow(1).Basis(0).MinWidth(0).Padding(13, 15).Gap(10);
    inc.Children([&] {
      ScopeHead(ui, l, tr("将会导入"), "inc-pill", 1, tr("历史与偏好"), true);
      ScopeGrid(ui, l, tr, {"文本与 HTML", "图片", "文件", "标签及关联", "收藏", "兼容的设置"},
                true, "inc-grid");
      Line(ui, l, true);
      ScopeFootnote(ui, l, "shield", tr("只读 v1 数据，不修改也不删除旧文件"));
    });
    Line(ui, l, false);
    gui::El exc = ui.Column("excluded");
    exc.Grow(1).Basis(0).MinWidth(0).Padding(13, 15).Gap(10).Background(p.cardSubtle);
    exc.Children([&] {
      ScopeHead(ui, l, tr("不会导入"), "exc-pill", 0, tr("需重新建立"), false);
      ScopeGrid(ui, l, tr, {"设备身份", "设备信任", "不兼容设置", "旧版同步配置"}, false,
                "exc-grid");
      Spacer(ui);
      Line(ui, l, true);
      ScopeFootnote(ui, l, "devices", tr("其他设备需升级到 v2 后重新配对"));
    });
  });
  NoteCard(ui, l, 1, "info", tr("开始前，请先退出 Zuvi v1。"),
           tr("应用不会自动退出旧版进程；若 v1 仍在运行并回收文件，可能导致个别附件缺失。"),
           "quit-v1");
}

void RenderConflictBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m) {
  gui::El panel = Panel(ui, l, "conflict", 14);
  panel.Children([&] {
    gui::El row = ui.Row();
    row.Width(Pct(100)).Gap(12).AlignItems(Align::kStart);
    row.Children([&] {
      IconTile(ui, l, "lock", 40, 10, 18, l.pal.errBg, l.pal.errFg);
      gui::El col = ui.Column();
      col.Grow(1).MinWidth(0).Gap(4);
      col.Children([&] {
        Heading(ui, l, tr("另一个 zuvi 服务正在使用目标数据目录"), 14.5f);
        Caption(ui, l, tr(kConflictHint), 12.2f, l.Token("text-secondary"));
      });
    });
    // Only a conflict found before the source was opened can promise that no credential was
    // read.
    if (m.ConflictBeforeSource) {
      NoteCard(ui, l, 0, "shield", tr("安全边界"),
               tr("本次预检在读取系统凭据前已中止，没有读取凭据，也没有导入任何记录。"),
               "no-credential");
    }
  });
}

void RenderCredentialsBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m) {
  gui::El panel = Panel(ui, l, "progress-panel", 14);
  panel.Children([&] {
    gui::El row = ui.Row();
    row.Width(Pct(100)).Gap(12).AlignItems(Align::kStart);
    row.Children([&] {
      gui::El box = ui.Box();
      box.Size(40, 40).Radius(10).Center().Shrink(0);
      box.Background(l.pal.accentSoft).Border(1, l.pal.accentEdge);
      box.Children([&] { Spinner(ui, l); });
      gui::El col = ui.Column();
      col.Grow(1).MinWidth(0).Gap(4);
      col.Children([&] {
        Heading(ui, l, tr("正在读取系统凭据"), 14.5f, "credentials");
        Caption(ui, l, tr("系统可能请求访问 Zuvi 凭据。请在系统窗口中允许访问。"), 12.2f,
                l.Token("text-secondary"), "credential-hint");
      });
    });
    if (!m.Source.empty()) {
      gui::El tile = ui.Column("src-tile");
      tile.Width(Pct(100)).Padding(10, 12).Radius(9).Gap(2);
      tile.Background(l.pal.cardSubtle).Border(1, l.pal.sep);
      tile.Children([&] {
        Caption(ui, l, tr("正在解锁源目录"), 11, l.Token("text-tertiary"));
        Label(ui, l, m.Source, {.mono = true, .size = 11.8f, .single = true}).Width(Pct(100));
      });
    }
  });
}

void RenderPasswordBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, Fields* fields,
                        const Model& m, const StageActions& a) {
  gui::El panel = Panel(ui, l, "progress-panel", 14);
  panel.Children([&] {
    gui::El row = ui.Row();
    row.Width(Pct(100)).Gap(12).AlignItems(Align::kStart);
    row.Children([&] {
      IconTile(ui, l, "lock", 40, 10, 18, l.pal.warnPillBg, l.pal.warnFg);
      gui::El col = ui.Column();
      col.Grow(1).MinWidth(0).Gap(3);
      col.Children([&] {
        gui::El head = ui.Row();
        head.Width(Pct(100)).AlignItems(Align::kCenter).Gap(8);
        head.Children([&] {
          Heading(ui, l, tr("输入 v1 口令以继续"), 14.5f, "password-heading");
          Spacer(ui);
          ActionButton(ui, l, "retry-cred", tr("重试系统凭据"),
                       {.variant = 4, .size = 1, .disabled = m.Entering}, a.OnStart);
        });
        Caption(ui, l,
                tr("系统凭据无法解锁 v1 数据。请输入旧版口令。口令只用于本次解锁，不会保存。"), 12,
                l.Token("text-secondary"), "password-hint");
      });
    });
    ui.NextKey("passphrase");
    desktopkit::FieldResult field = desktopkit::FormField(
        l.kit, ui,
        desktopkit::FormFieldProps{
            .Label = tr("v1 口令"),
            .Value = &fields->Passphrase,
            .Secret = true,
            .RevealLabel = tr("显示口令"),
            .HideLabel = tr("隐藏口令"),
            .Hint = tr("口令仅在内存中用于本次解密，绝不进入命令参数、环境变量、磁盘或日志。"),
            .Error = m.Error.empty() ? std::string() : tr(m.Error),
            .Disabled = m.Entering});
    if (field.Submitted && !fields->Passphrase.empty() && a.OnStartWithPassphrase) {
      a.OnStartWithPassphrase();
    }
  });
}

void RenderProgressBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m) {
  const ProgressFigures f = ProgressFiguresFor(m);
  std::string title, description;
  if (f.stopping) {
    title = tr("正在安全停止");
    description = tr("正在等待当前记录落盘并释放存储锁。所有已提交的记录都会完整保留。");
  } else if (IsStage(m, kStageVerify)) {
    title = tr("正在校验导入的内容");
    description = tr("关闭并重新打开目标库，通过公开接口逐条比对内容摘要、标签、收藏与兼容设置。");
  } else {
    title = tr("正在导入记录");
    description = tr("按条写入本地历史库，不估算剩余时间；导入 100% 后将自动进入校验阶段。");
  }
  const SetupColors& p = l.pal;
  gui::El panel = Panel(ui, l, "progress-panel", 13);
  panel.Children([&] {
    gui::El track = ui.Row("phase-track");
    track.Width(Pct(100)).Padding(8, 12).Radius(9).Gap(8).AlignItems(Align::kCenter);
    track.Background(p.cardSubtle).Border(1, p.sep);
    track.Children([&] {
      Label(ui, l, std::string(f.verifying ? "✓" : "1.") + " " + tr("导入记录"),
            {.medium = !f.verifying,
             .size = 11.8f,
             .color = f.verifying ? p.okFg : l.Token("text-primary")});
      Caption(ui, l, "→", 11, l.Token("text-tertiary"));
      const bool second = f.verifying && !f.stopping;
      Label(ui, l, "2. " + tr("重开校验"),
            {.medium = second,
             .size = 11.8f,
             .color = second ? l.Token("text-primary") : l.Token("text-tertiary")});
    });
    gui::El row = ui.Row();
    row.Width(Pct(100)).Gap(12).AlignItems(Align::kStart);
    row.Children([&] {
      if (f.stopping) {
        IconTile(ui, l, "remove", 40, 10, 18, l.Token("background-tertiary-default"),
                 l.Token("text-secondary"));
      } else if (f.verifying) {
        IconTile(ui, l, "shield", 40, 10, 18, p.okBg, p.okFg);
      } else {
        IconTile(ui, l, "download", 40, 10, 18, p.accentSoft, p.accentInk);
      }
      gui::El col = ui.Column();
      col.Grow(1).MinWidth(0).Gap(3);
      col.Children([&] {
        gui::El head = ui.Row();
        head.Gap(7).AlignItems(Align::kCenter);
        head.Children([&] {
          Spinner(ui, l);
          Heading(ui, l, title, 14.5f, "phase");
        });
        Caption(ui, l, description, 12, l.Token("text-secondary"), "phase-hint");
      });
    });
    gui::El wrap = ui.Column("bar-wrap");
    wrap.Width(Pct(100)).Gap(7);
    wrap.Children([&] {
      const Color fill = f.stopping    ? l.Token("text-tertiary")
                         : f.verifying ? p.okDot
                                       : l.Token("accent-500");
      Bar(ui, l, title, f.fraction, fill);
      gui::El counts = ui.Row();
      counts.Width(Pct(100)).AlignItems(Align::kCenter);
      counts.Children([&] {
        Label(ui, l,
              FormatCounts(tr(f.verifying ? "已校验 %d / %d 条" : "已处理 %d / %d 条"),
                           {m.Progress.processed, m.Progress.total}),
              {.mono = true, .size = 12, .color = l.Token("text-secondary")}, "count");
        Spacer(ui);
        if (f.percent) {
          Label(ui, l, FormatCounts("%d%%", {*f.percent}),
                {.medium = true, .mono = true, .size = 12, .color = l.Token("text-secondary")},
                "pct");
        }
      });
    });
    gui::El tiles = ui.Row("safety-tiles");
    tiles.Width(Pct(100)).Gap(10);
    tiles.Children([&] {
      SafetyTile(ui, l, "tile-commit", tr("已安全提交（中断不丢失）"),
                 FormatCounts(tr("%d 条"), {f.committed}), true);
      SafetyTile(ui, l, "tile-bound", tr("运行边界"), tr("离线独占 · 不写剪贴板"), false);
    });
    // Told while the import runs, not only on the result: old entries that the retention deletes
    // at the service's next start are a warning, old entries the import keeps a note.
    if (const std::string note = RetentionNoteFor(tr, m.Progress); !note.empty()) {
      NoteCard(ui, l, m.Progress.retention_lifted ? 0 : 1, "info", "", note, "retention-note");
    }
  });
}

void RenderResultBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m) {
  const SetupColors& p = l.pal;
  const v1migration::Report& r = m.Report;
  std::string_view icon = "dismiss", title = "迁移未完成",
                   lead = "已提交的记录不会回滚，仍可在历史中使用。重试会跳过它们。";
  Color tile_bg = p.errBg, tile_fg = p.errFg, card = gui::MixOklab(p.errBg, p.card, 0.45f),
        edge = p.errEdge;
  if (IsStage(m, kStageComplete)) {
    icon = "shield", title = "迁移完成";
    lead = (r.imported == 0 && r.skipped > 0)
               ? "没有新的记录需要导入。此前导入的记录均安然保留在历史中。"
               : "所有支持的历史记录、标签、收藏与兼容设置都已导入并通过校验。";
    tile_bg = p.okBg, tile_fg = p.okFg, card = gui::MixOklab(p.okBg, p.card, 0.68f),
    edge = p.okEdge;
  } else if (IsStage(m, kStagePartial)) {
    icon = "info", title = "部分数据未能导入";
    lead = "已导入的记录可以正常使用。问题记录可在重试时再次处理。";
    tile_bg = p.warnPillBg, tile_fg = p.warnFg, card = gui::MixOklab(p.warnBg, p.card, 0.35f),
    edge = p.warnEdge;
  } else if (IsStage(m, kStageCancelled)) {
    icon = "remove", title = "迁移已停止";
    lead = "已提交的记录已保留并可在历史中使用。继续迁移时会自动跳过它们。";
    tile_bg = l.Token("background-tertiary-default"), tile_fg = l.Token("text-secondary"),
    card = p.card, edge = p.cardBorder;
  }
  gui::El result = ui.Row("result");
  result.Width(Pct(100)).Padding(15, 16).Radius(12).Gap(13).AlignItems(Align::kStart);
  result.Background(card).Border(1, edge);
  result.Children([&] {
    IconTile(ui, l, icon, 42, 11, 20, tile_bg, tile_fg);
    gui::El col = ui.Column();
    col.Grow(1).MinWidth(0).Gap(3);
    col.Children([&] {
      Heading(ui, l, tr(title), 16, "title");
      Caption(ui, l, tr(lead), 12.2f, l.Token("text-secondary"), "lead");
      if (IsStage(m, kStageFailed) && !m.FailureCause.empty()) {
        Label(ui, l, m.FailureCause, {.mono = true, .size = 11.8f, .color = p.errFg}, "cause")
            .Width(Pct(100));
      }
    });
  });
  if (r.shortcuts_imported > 0 || r.shortcuts_skipped > 0) {
    Label(ui, l,
          FormatCounts(tr("已导入 %d 个快捷键，跳过 %d 个不支持的绑定。"),
                       {r.shortcuts_imported, r.shortcuts_skipped}),
          {.size = 0, .color = l.Token("text-secondary")}, "shortcut-migration");
  }
  if (const std::string note = RetentionNoteFor(tr, r); !note.empty()) {
    NoteCard(ui, l, 0, "info", "", note, "retention-note");
  }
  gui::El stats = ui.Row("primary-stats");
  stats.Width(Pct(100)).Gap(10);
  stats.Children([&] {
    for (const IssueItem& c : CountCardsFor(m)) {
      gui::El cell = ui.Column(gui::Key(c.label));
      cell.Grow(1).Basis(0).MinWidth(0).Padding(12, 14).Radius(10).Gap(3);
      cell.Background(p.card).Border(1, c.critical ? p.okEdge : p.cardBorder);
      cell.Children([&] {
        Label(ui, l, std::to_string(c.count),
              {.kind = desktopkit::TextTitle,
               .mono = true,
               .size = 21,
               .color = c.critical ? p.okFg : l.Token("text-primary")});
        Caption(ui, l, tr(c.label), 11.5f, l.Token("text-secondary")).SingleLine();
      });
    }
  });
  const std::vector<IssueItem> issues = IssuesFor(r);
  if (!issues.empty()) {
    gui::El strip = ui.Row("issue-strip");
    strip.Width(Pct(100)).Wrap().Gap(8);
    strip.Children([&] {
      for (const IssueItem& i : issues) {
        const Color bg = i.critical ? p.errBg : p.warnBg;
        const Color bd = i.critical ? p.errEdge : p.warnEdge;
        const Color ink = i.critical ? p.errFg : p.warnFg;
        gui::El chip = ui.Row(gui::Key(i.label));
        chip.Padding(6, 11).Radius(9).Gap(6).AlignItems(Align::kCenter);
        chip.Background(bg).Border(1, bd);
        chip.Children([&] {
          Label(ui, l, std::to_string(i.count),
                {.medium = true, .mono = true, .size = 13, .color = ink});
          CaptionMedium(ui, l, tr(i.label), 11.8f, ink);
        });
      }
    });
  }
  if (r.missing_parts > 0) {
    NoteCard(ui, l, 0, "info", "",
             tr("缺失内容是记录中丢失的图片或文件附件。它与失败记录分开计数。"), "missing-note");
  }
}

}  // namespace zuvi::setupui
