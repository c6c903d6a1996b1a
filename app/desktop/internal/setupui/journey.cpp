#include "app/desktop/internal/setupui/journey.h"

#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/setupui/bodies.h"
#include "app/desktop/internal/setupui/text_format.h"

namespace zuvi::setupui {

using gui::Align;
using gui::Color;
using gui::Pct;

namespace {

constexpr float kBandBase = 74;

}  // namespace

std::vector<JourneyStep> JourneyStepsFor(const TranslateFn& tr, const Model& m) {
  const int64_t total = m.Progress.total;
  const int64_t processed = m.Progress.processed;
  std::vector<JourneyStep> s{
      {tr("确认目录与范围"), tr("等待确认"), kStepPending},
      {tr("解锁旧数据"), tr("系统凭据或口令"), kStepPending},
      {tr("导入历史"), total < 1 ? tr("逐条写入历史") : FormatCounts(tr("共 %d 条"), {total}),
       kStepPending},
      {tr("重开校验"), tr("重开库校验"), kStepPending},
  };
  auto set = [&](int i, StepState st, std::string meta) {
    s[i].state = st;
    s[i].meta = std::move(meta);
  };
  auto confirmed = [&] { set(0, kStepDone, tr("已确认")); };
  auto unlocked = [&] {
    confirmed();
    set(1, kStepDone, tr("已解锁"));
  };
  const int64_t kept = m.Report.imported + m.Report.skipped;
  auto counted = [&](std::string_view idle) {
    return total < 1 ? tr(idle) : FormatCounts(tr("%d / %d 条"), {processed, total});
  };
  if (IsStage(m, kStageConfirm)) {
    set(0, kStepActive, tr("已就绪"));
  } else if (IsStage(m, kStageInvalid)) {
    set(0, kStepError, tr("目录不受支持"));
  } else if (IsStage(m, kStageConflict)) {
    set(0, kStepError, tr("目标目录被占用"));
  } else if (IsStage(m, kStageCredentials)) {
    confirmed();
    set(1, kStepActive, tr("等待系统授权…"));
  } else if (IsStage(m, kStagePassword)) {
    confirmed();
    set(1, kStepWarning, tr("等待输入 v1 口令"));
  } else if (IsStage(m, kStageImport)) {
    unlocked();
    set(2, kStepActive, counted("正在导入…"));
  } else if (IsStage(m, kStageVerify)) {
    unlocked();
    set(2, kStepDone, tr("已全部处理"));
    set(3, kStepActive, counted("正在校验…"));
  } else if (IsStage(m, kStageStopping)) {
    unlocked();
    if (m.Progress.stage == kStageVerify) {
      set(2, kStepDone, tr("已处理"));
      set(3, kStepWarning, tr("正在安全停止…"));
    } else {
      set(2, kStepWarning, tr("正在安全停止…"));
    }
  } else if (IsStage(m, kStageComplete)) {
    unlocked();
    set(2, kStepDone, FormatCounts(tr("已保留 %d 条"), {kept}));
    set(3, kStepDone, tr("校验通过"));
  } else if (IsStage(m, kStagePartial)) {
    unlocked();
    set(2, kStepWarning, tr("部分记录失败"));
    set(3, kStepWarning, tr("存在异常项"));
  } else if (IsStage(m, kStageFailed)) {
    unlocked();
    set(2, kStepError, tr("读取异常中断"));
    set(3, kStepPending, tr("未完成"));
  } else if (IsStage(m, kStageCancelled)) {
    unlocked();
    set(2, kStepWarning, FormatCounts(tr("已停止 · 留存 %d 条"), {kept}));
    set(3, kStepPending, tr("尚未校验"));
  }
  return s;
}

WorkspaceHeader WorkspaceHeaderFor(const TranslateFn& tr, const Model& m) {
  const std::string migrating = tr("正在迁移 v1 历史");
  const std::string phases = tr("导入与校验分阶段进行，完成后才会呈现结果。");
  const std::string unlock = tr("解锁 v1 加密数据");
  const std::string result = tr("迁移结果");
  if (IsStage(m, kStageImport)) return {migrating, phases, tr("导入阶段"), 2};
  if (IsStage(m, kStageVerify)) return {migrating, phases, tr("校验阶段"), 1};
  if (IsStage(m, kStageConfirm) || IsStage(m, kStageInvalid)) {
    return {tr("确认导入范围与目录"),
            m.MigrationOnly ? tr("桌面托管的后台服务已安全暂停，确认源目录即可独占导入。")
                            : tr("导入完成后即可在 v2 历史中直接使用旧记录。"),
            "", 0};
  }
  if (IsStage(m, kStageCredentials)) {
    return {unlock, tr("只读获取解密密钥，不会修改系统凭据。"), tr("等待授权"), 2};
  }
  if (IsStage(m, kStagePassword))
    return {unlock, tr("在当前流程内完成口令兜底解锁。"), tr("需口令"), 3};
  if (IsStage(m, kStageStopping)) {
    return {tr("正在安全停止迁移"), tr("等待当前操作落盘并释放存储锁。"), tr("正在停止"), 0};
  }
  if (IsStage(m, kStageConflict)) {
    return {tr("无法获取目录独占权"), tr("需要释放目标数据目录后才能继续。"), tr("目录被占用"), 4};
  }
  if (IsStage(m, kStageComplete)) {
    const bool rerun = m.Report.imported == 0 && m.Report.skipped > 0;
    return {result,
            rerun ? tr("重复迁移复用持久映射，不会产生重复记录。")
                  : tr("导入与校验均已结束，你可以进入应用开始使用。"),
            tr("已校验完成"), 1};
  }
  if (IsStage(m, kStagePartial)) {
    return {result, tr("部分记录或附件未能完整恢复，已导入部分不受影响。"), tr("部分完成"), 3};
  }
  if (IsStage(m, kStageCancelled))
    return {result, tr("迁移已安全停止并释放存储锁。"), tr("已停止"), 0};
  return {result, tr("导入过程因源数据异常中止，已提交记录未回滚。"), tr("未完成"), 4};
}

std::vector<FooterControl> FooterFor(const TranslateFn& tr, const Model& m, const Fields& f) {
  const bool entering = m.Entering;
  using A = FooterAction;
  auto button = [](std::string key, std::string label, bool right, int variant, bool disabled,
                   bool busy, A action) {
    return FooterControl{std::move(key), std::move(label), right, false,
                         variant,        disabled,         busy,  action};
  };
  auto text = [](std::string key, std::string label) {
    return FooterControl{.key = std::move(key), .label = std::move(label), .text = true};
  };
  const FooterControl skip = button("skip", tr("暂不迁移"), false, 0, entering, false, A::kEnter);
  const std::string leave = tr("不再迁移，进入应用");
  if (IsStage(m, kStageConfirm) || IsStage(m, kStageInvalid)) {
    return {skip, button("start", tr("开始迁移"), true, 1,
                         IsStage(m, kStageInvalid) || m.Detecting || entering, false, A::kStart)};
  }
  if (IsStage(m, kStageConflict)) {
    return {skip, button("retry", tr("重试"), true, 1, entering, false, A::kStart)};
  }
  if (IsStage(m, kStagePassword)) {
    return {skip, button("unlock", tr("解锁并继续"), true, 1, f.Passphrase.empty() || entering,
                         false, A::kStartWithPassphrase)};
  }
  if (IsStage(m, kStageCredentials) || IsStage(m, kStageImport) || IsStage(m, kStageVerify) ||
      IsStage(m, kStageStopping)) {
    const bool stopping = IsStage(m, kStageStopping);
    return {text("offline", tr("迁移期间不会捕获剪贴板，也不会同步")),
            button("stop", stopping ? tr("正在停止…") : tr("停止迁移"), true, 0,
                   stopping || entering, stopping, A::kStop)};
  }
  if (IsStage(m, kStageComplete)) {
    return {text("no-clip", tr("不会自动应用导入内容到系统剪贴板")),
            button("enter", tr("开始使用"), true, 1, entering, entering, A::kEnter)};
  }
  if (IsStage(m, kStagePartial)) {
    return {button("retry", tr("重试迁移"), false, 0, entering, false, A::kStart),
            button("enter", leave, true, 1, entering, entering, A::kEnter)};
  }
  if (IsStage(m, kStageFailed)) {
    return {button("pick", tr("选择其他目录"), false, 0, entering, false, A::kPick),
            button("enter", leave, false, 0, entering, entering, A::kEnter),
            button("retry", tr("重试"), true, 1, entering, false, A::kStart)};
  }
  if (IsStage(m, kStageCancelled)) {
    return {button("enter", leave, false, 0, entering, entering, A::kEnter),
            button("retry", tr("继续迁移"), true, 1, entering, false, A::kStart)};
  }
  return {};
}

namespace {

void StepBadge(gui::Ui& ui, const Look& l, int number, StepState state, float size) {
  const SetupColors& p = l.pal;
  Color bg, ink;
  switch (state) {
    case kStepActive:
      bg = l.Token("accent-500"), ink = l.Token("text-white");
      break;
    case kStepDone:
      bg = p.okBg, ink = p.okFg;
      break;
    case kStepWarning:
      bg = p.warnPillBg, ink = p.warnFg;
      break;
    case kStepError:
      bg = p.errBg, ink = p.errFg;
      break;
    default:
      bg = l.kit.Dark ? Color{255, 255, 255, 26} : l.Token("background-tertiary-default");
      ink = p.textMuted;
  }
  gui::El badge = ui.Box("num");
  badge.Size(size, size).Radius(size / 2).Center().Shrink(0).Background(bg);
  badge.Children(
      [&] { CaptionMedium(ui, l, state == kStepDone ? "✓" : std::to_string(number), 10.5f, ink); });
}

void TrustRow(gui::Ui& ui, const Look& l, gui::Key key, std::string_view icon,
              std::string_view text) {
  gui::El row = ui.Row(key);
  row.Width(Pct(100)).Gap(7).AlignItems(Align::kStart);
  row.Children([&] {
    l.kit.Icon(ui, icon, 13).TextColor(l.pal.textMuted).Margin(gui::Insets{1, 0, 0, 0});
    Caption(ui, l, text, 11, l.pal.textMuted).Grow(1).MinWidth(0);
  });
}

void JourneyRail(gui::Ui& ui, const Look& l, const TranslateFn& tr,
                 const std::vector<JourneyStep>& steps, float band, float drag, const Model& m) {
  gui::El rail = ui.Column("j-rail");
  rail.Width(220).Height(Pct(100)).Shrink(0).Background(l.pal.sidebar);
  rail.Children([&] {
    gui::El top = ui.Column("j-top");
    top.Width(Pct(100)).Height(band).Shrink(0).Padding(gui::Insets{0, 14, 0, 14});
    top.Children([&] {
      if (drag > 0) ui.Row("j-caption").Width(Pct(100)).Height(drag).Shrink(0).DragRegion();
      gui::El head = ui.Row("j-head");
      head.Width(Pct(100)).Grow(1).Gap(9).AlignItems(Align::kCenter);
      head.Padding(gui::Insets{0, 4, 2, 4}).DragRegion(drag > 0);
      head.Children([&] {
        BrandLogo(ui, l, 28, 7, false, "j-logo");
        gui::El col = ui.Column();
        col.Grow(1).MinWidth(0).Gap(1);
        col.Children([&] {
          Label(ui, l, tr("从 v1 迁移历史"),
                {.kind = desktopkit::TextBody2, .medium = true, .size = 13, .single = true});
          Caption(ui, l, m.MigrationOnly ? tr("设置 › 存储补迁移") : tr("首次安装引导"), 11,
                  l.pal.textMuted)
              .SingleLine();
        });
      });
    });
    Line(ui, l, true);
    gui::El body = ui.Column("j-body");
    body.Grow(1).Width(Pct(100)).MinHeight(0).Padding(gui::Insets{12, 14, 14, 14}).Gap(10);
    body.Children([&] {
      gui::El list = ui.Column("j-steps");
      list.Grow(1).Width(Pct(100)).Gap(4);
      list.Children([&] {
        for (size_t i = 0; i < steps.size(); ++i) {
          const JourneyStep& s = steps[i];
          const bool active = s.state == kStepActive;
          gui::El row = ui.Row(gui::Key::Index(int64_t(i)));
          row.Width(Pct(100)).Padding(8, 9).Radius(9).Gap(9).AlignItems(Align::kStart);
          if (active) row.Background(l.pal.activeStepBg).Border(1, l.pal.activeStepBorder);
          row.Children([&] {
            StepBadge(ui, l, int(i) + 1, s.state, 20);
            gui::El col = ui.Column();
            col.Grow(1).MinWidth(0).Gap(2);
            col.Children([&] {
              const bool strong = active || s.state == kStepDone;
              Label(ui, l, s.name,
                    {.medium = active,
                     .size = 12.5f,
                     .color = strong ? l.Token("text-primary") : l.pal.textSub,
                     .single = true});
              Caption(ui, l, s.meta, 11, active ? l.pal.textSub : l.pal.textMuted).SingleLine();
            });
          });
        }
      });
      Line(ui, l, true);
      gui::El trust = ui.Column("j-trust");
      trust.Width(Pct(100)).Gap(7).Padding(gui::Insets{2, 2, 0, 2});
      trust.Children([&] {
        TrustRow(ui, l, "t-ro", "shield", tr("只读 v1 源目录，不修改也不删除旧数据。"));
        TrustRow(ui, l, "t-off", "lock", tr("迁移期间离线独占，不捕获剪贴板与同步。"));
        TrustRow(ui, l, "t-later", "info", tr("跳过后随时可在设置 › 存储中再次迁移。"));
      });
    });
  });
}

void CompactRail(gui::Ui& ui, const Look& l, const std::vector<JourneyStep>& steps, float drag) {
  gui::El wrap = ui.Column("j-rail-compact-wrap");
  wrap.Width(Pct(100)).Background(l.pal.sidebar);
  wrap.Children([&] {
    if (drag > 0) ui.Row("j-caption-compact").Width(Pct(100)).Height(drag).Shrink(0).DragRegion();
    gui::El row = ui.Row("j-rail-compact");
    row.Width(Pct(100)).Padding(10, 18).Gap(8).AlignItems(Align::kCenter);
    row.Children([&] {
      for (size_t i = 0; i < steps.size(); ++i) {
        const JourneyStep& s = steps[i];
        const bool active = s.state == kStepActive;
        gui::El cell = ui.Row(gui::Key::Index(int64_t(i)));
        cell.Grow(1).Basis(0).MinWidth(0).Padding(5, 7).Radius(7).Gap(6).AlignItems(Align::kCenter);
        if (active) cell.Background(l.pal.activeStepBg).Border(1, l.pal.activeStepBorder);
        cell.Children([&] {
          StepBadge(ui, l, int(i) + 1, s.state, 18);
          Label(
              ui, l, s.name,
              {.medium = active,
               .size = 11.5f,
               .color = (active || s.state == kStepDone) ? l.Token("text-primary") : l.pal.textSub,
               .single = true});
        });
      }
    });
  });
}

std::function<void()> Bound(const StageActions& a, FooterAction action) {
  switch (action) {
    case FooterAction::kPick:
      return a.OnPick;
    case FooterAction::kStart:
      return a.OnStart;
    case FooterAction::kStartWithPassphrase:
      return a.OnStartWithPassphrase;
    case FooterAction::kStop:
      return a.OnStop;
    case FooterAction::kEnter:
      return a.OnEnter;
    default:
      return nullptr;
  }
}

void Footer(gui::Ui& ui, const Look& l, const TranslateFn& tr, bool compact, const Fields& f,
            const Model& m, const StageActions& a) {
  gui::El wrap = ui.Column("m-foot-wrap");
  wrap.Width(Pct(100)).Background(gui::MixOklab(l.pal.sidebar, l.pal.workspace, 0.55f));
  wrap.Children([&] {
    const std::vector<FooterControl> controls = FooterFor(tr, m, f);
    gui::El row = ui.Row("actions");
    row.Width(Pct(100)).Padding(13, 26).Gap(8).AlignItems(Align::kCenter);
    row.Children([&] {
      bool spaced = false;
      for (const FooterControl& c : controls) {
        if (c.right && !spaced) {
          Spacer(ui);
          spaced = true;
        }
        if (c.text) {
          const bool offline = c.key == "offline";
          Caption(ui, l, c.label, offline ? 11.8f : 11.5f,
                  offline ? l.pal.textSub : l.pal.textMuted, gui::Key(c.key))
              .SingleLine();
          continue;
        }
        ActionButton(ui, l, gui::Key(c.key), c.label,
                     {.variant = c.variant, .size = 0, .disabled = c.disabled, .busy = c.busy},
                     Bound(a, c.action));
      }
    });
    if (compact &&
        (IsStage(m, kStageConfirm) || IsStage(m, kStageInvalid) || IsStage(m, kStagePassword))) {
      Caption(ui, l, tr("之后可在设置 › 存储 › 从 v1 迁移中导入"), 11.2f, l.pal.textMuted, "later")
          .Padding(gui::Insets{0, 22, 10, 22});
    }
  });
}

void StageBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, Fields* fields, const Model& m,
               const StageActions& a) {
  if (IsStage(m, kStageConfirm) || IsStage(m, kStageInvalid)) {
    RenderConfirmBody(ui, l, tr, m, a);
  } else if (IsStage(m, kStageConflict)) {
    RenderConflictBody(ui, l, tr, m);
  } else if (IsStage(m, kStageCredentials)) {
    RenderCredentialsBody(ui, l, tr, m);
  } else if (IsStage(m, kStagePassword)) {
    RenderPasswordBody(ui, l, tr, fields, m, a);
  } else if (IsStage(m, kStageImport) || IsStage(m, kStageVerify) || IsStage(m, kStageStopping)) {
    RenderProgressBody(ui, l, tr, m);
  } else if (IsStage(m, kStageComplete) || IsStage(m, kStagePartial) || IsStage(m, kStageFailed) ||
             IsStage(m, kStageCancelled)) {
    RenderResultBody(ui, l, tr, m);
  }
}

void Workspace(gui::Ui& ui, const Look& l, const TranslateFn& tr, Fields* fields, bool compact,
               float band, float inset, const Model& m, const StageActions& a) {
  const float h = compact ? 20 : 26;
  gui::El pane = ui.Column("m-pane");
  pane.Grow(1).MinWidth(0).MinHeight(0).Background(l.pal.workspace);
  if (compact) {
    pane.Width(Pct(100));
  } else {
    pane.Height(Pct(100));
  }
  pane.Children([&] {
    const WorkspaceHeader head = WorkspaceHeaderFor(tr, m);
    gui::El row = ui.Row("m-head");
    row.Width(Pct(100)).Shrink(0).Gap(12).AlignItems(Align::kCenter);
    if (compact) {
      row.Padding(gui::Insets{14, h, 12, h});
    } else {
      row.Height(band).Padding(gui::Insets{inset, h, 0, h}).DragRegion(inset > 0);
    }
    row.Children([&] {
      gui::El col = ui.Column();
      col.Grow(1).MinWidth(0).Gap(3);
      col.Children([&] {
        Label(ui, l, head.title, {.kind = desktopkit::TextHeadline, .medium = true, .size = 17},
              "head-title")
            .LetterSpacing(-0.2f)
            .HeadingLevel(1);
        Caption(ui, l, head.subtitle, 12.5f, l.pal.textSub, "head-sub");
      });
      if (!head.pill.empty()) StatusPill(ui, l, head.tone, head.pill, true, "head-pill");
    });
    Line(ui, l, true);
    gui::El scroll = desktopkit::Scroll(l.kit, ui, "body-scroll");
    scroll.Grow(1).MinHeight(0).Width(Pct(100));
    scroll.Children([&] {
      gui::El body = ui.Column("body");
      body.Width(Pct(100)).Padding(gui::Insets{16, h, 18, h}).Gap(14);
      body.Children([&] {
        StageBody(ui, l, tr, fields, m, a);
        if (m.Entering) NoteCard(ui, l, 0, "info", tr("正在启动应用…"), "", "starting");
      });
    });
    Line(ui, l, true);
    Footer(ui, l, tr, compact, *fields, m, a);
  });
}

}  // namespace

void RenderMigration(gui::Ui& ui, const StageFrame& f, Fields* fields, const Model& m,
                     const StageActions& a) {
  const Look l = LookFor(f.dark, f.colors);
  const std::vector<JourneyStep> steps = JourneyStepsFor(f.tr, m);
  if (f.compact) {
    gui::El root = ui.Column("mig-compact");
    root.Width(Pct(100)).Height(Pct(100)).Background(l.pal.workspace);
    root.Children([&] {
      CompactRail(ui, l, steps, f.top_inset);
      Line(ui, l, true);
      Workspace(ui, l, f.tr, fields, true, 0, 0, m, a);
    });
    return;
  }
  const float band = kBandBase + f.top_inset;
  gui::El root = ui.Row("mig-split");
  root.Width(Pct(100)).Height(Pct(100)).AlignItems(Align::kStretch).Background(l.pal.workspace);
  root.Children([&] {
    JourneyRail(ui, l, f.tr, steps, band, f.top_inset, m);
    Line(ui, l, false);
    Workspace(ui, l, f.tr, fields, false, band, f.top_inset, m, a);
  });
}

}  // namespace zuvi::setupui
