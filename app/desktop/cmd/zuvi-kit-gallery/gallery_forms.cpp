// The gallery's form, overlay and search pages: selects, inputs, text, form and code fields,
// sliders; menus, tooltips, announcements and an open confirmation dialog; search fields, tokens,
// a suggestion list and an open combo field.
#include <string>
#include <vector>

#include "app/desktop/cmd/zuvi-kit-gallery/gallery_pages.h"
#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopkit/slider.h"

namespace zuvi::gallery {
namespace {

using namespace desktopkit;

template <typename Fn>
void Panel(const Kit& kit, gui::Ui& ui, std::string_view key, std::string_view title, Fn&& fn) {
  gui::El card = ui.Column(gui::Key(key));
  card.Padding(16).Gap(12).Radius(16).Background(kit.WorkspaceCanvas())
      .Border(1, kit.DividerColor());
  kit.Shadowed(card, "xs");
  card.Children([&] {
    kit.Text(ui, title, TextStyle{.Kind = TextHeadline, .Strong = true});
    fn();
  });
}

template <typename Fn>
void Side(gui::Ui& ui, std::string_view key, Fn&& fn) {
  ui.Column(gui::Key(key)).Gap(18).Grow(1).Basis(0).MinWidth(0).Children(fn);
}

template <typename Fn>
void Pair(gui::Ui& ui, Fn&& fn) {
  ui.Row().Gap(14).AlignItems(gui::Align::kStart).Children(fn);
}

template <typename Fn>
void Cell(gui::Ui& ui, Fn&& fn) {
  ui.Column().Gap(8).Grow(1).Basis(0).MinWidth(0).Children(fn);
}

const std::vector<vadorir::SelectItem> kRetention = {
    {"7", "7 天", false}, {"30", "30 天", false}, {"365", "一年", false}, {"0", "永久", true}};

void Selects(const Kit& kit, gui::Ui& ui, GalleryState& s) {
  vadorir::Kit base = kit.Base();
  Pair(ui, [&] {
    Cell(ui, [&] {
      base.Select(ui, vadorir::SelectSpec{.Value = &s.retention, .Items = kRetention,
                                          .Label = "历史保留",
                                          .Description = "超过期限的条目会被清理"});
    });
    Cell(ui, [&] {
      base.Select(ui, vadorir::SelectSpec{.Value = &s.retention_bad, .Items = kRetention,
                                          .Label = "历史保留", .Error = "请选择一个期限",
                                          .Placeholder = "选择期限"});
    });
  });
  Pair(ui, [&] {
    Cell(ui, [&] {
      base.Select(ui, vadorir::SelectSpec{.Value = &s.retention, .Items = kRetention,
                                          .Label = "已停用", .Disabled = true});
    });
    Cell(ui, [&] {
      std::vector<SelectItem> langs = {{"zh-CN", "简体中文"}, {"en", "English"}, {"de", "Deutsch"}};
      Select(kit, ui, SelectProps{.Items = langs, .Value = &s.language_choice, .Label = "语言"});
      Select(kit, ui, SelectProps{.Items = langs, .Label = "语言", .Placeholder = "选择语言",
                                  .Small = true});
    });
  });
}

void Inputs(const Kit& kit, gui::Ui& ui, GalleryState& s) {
  vadorir::Kit base = kit.Base();
  Pair(ui, [&] {
    Cell(ui, [&] {
      vadorir::InputSpec spec{.Label = "设备名称", .Description = "其他设备上显示的名称",
                              .Placeholder = "我的电脑"};
      spec.Required = true;
      base.Input(ui, &s.device_name, spec);
    });
    Cell(ui, [&] {
      base.Input(ui, &s.bad_port, vadorir::InputSpec{.Label = "端口", .Error = "端口必须在 1 到 65535 之间"});
    });
  });
  Pair(ui, [&] {
    Cell(ui, [&] {
      vadorir::InputSpec spec{.Label = "已停用", .Placeholder = "不可编辑", .Size = "small"};
      spec.Disabled = true;
      base.Input(ui, &s.empty_text, spec);
    });
    Cell(ui, [&] {
      ui.NextKey("text-field");
      TextField(kit, ui, "搜索", &s.field_text, "输入关键词", 0, false, false, false, "");
    });
  });
}

void Fields(const Kit& kit, gui::Ui& ui, GalleryState& s) {
  Pair(ui, [&] {
    Cell(ui, [&] {
      FormField(kit, ui, FormFieldProps{.Label = "密码短语", .Value = &s.passphrase, .Secret = true,
                                        .RevealLabel = "显示", .HideLabel = "隐藏",
                                        .Hint = "至少 8 个字符"});
    });
    Cell(ui, [&] {
      FormField(kit, ui, FormFieldProps{.Label = "密码短语", .Value = &s.short_pass, .Secret = true,
                                        .RevealLabel = "显示", .HideLabel = "隐藏",
                                        .Error = "太短了"});
    });
  });
  FormField(kit, ui, FormFieldProps{.Label = "中继地址", .Value = &s.relay,
                                    .Placeholder = "https://", .Hint = "留空则只在局域网内同步"});
  kit.Text(ui, "配对码", TextStyle{.Kind = TextCaption, .Tone = TextSecondary});
  CodeField(kit, ui, CodeFieldProps{.Label = "配对码", .Length = 6, .Value = &s.code});
  CodeField(kit, ui, CodeFieldProps{.Label = "配对码", .Length = 5, .Value = &s.bad_code,
                                    .Invalid = true});
}

void Sliders(const Kit& kit, gui::Ui& ui, GalleryState& s) {
  vadorir::Kit base = kit.Base();
  ui.Row().Gap(28).AlignItems(gui::Align::kEnd).Wrap().Children([&] {
    base.Slider(ui, &s.volume, vadorir::SliderSpec{.Label = "提示音量", .Min = 0, .Max = 1,
                                                   .Step = 0.05});
    base.Slider(ui, &s.limit, vadorir::SliderSpec{.Label = "条目上限", .Min = 0, .Max = 2e6,
                                                  .Step = 1000});
    base.Slider(ui, &s.volume, vadorir::SliderSpec{.Label = "已停用", .Min = 0, .Max = 1,
                                                   .Step = 0.05, .Disabled = true});
    Slider(kit, ui, &s.card_size, SliderProps{.Label = "卡片大小", .Min = 0, .Max = 1,
                                              .Step = 0.05, .ValueHidden = true});
    Slider(kit, ui, &s.card_size, SliderProps{.Label = "卡片大小", .Min = 0, .Max = 1,
                                              .Step = 0.05, .Compact = true});
  });
}

std::vector<MenuEntry> ItemMenu() {
  MenuEntry tag{.ID = "tag", .Label = "添加标签", .Icon = "tag"};
  tag.Children = {{.ID = "tag:work", .Label = "工作", .Swatch = "blue"},
                  {.ID = "tag:home", .Label = "家庭", .Swatch = "lime"}};
  return {{.ID = "copy", .Label = "复制", .Icon = "copy", .Shortcut = "Ctrl+C"},
          {.ID = "pin", .Label = "固定", .Subtitle = "保持在列表顶部", .Icon = "pin"},
          tag,
          {.ID = "send", .Label = "发送到设备", .Icon = "send", .Count = "3"},
          MenuSeparator(),
          {.ID = "delete", .Label = "删除", .Icon = "delete", .Destructive = true},
          {.ID = "merge", .Label = "合并", .Icon = "merge", .Disabled = true}};
}

void Tokens(const Kit& kit, gui::Ui& ui) {
  struct Sample {
    const char* field;
    const char* value;
    SearchTokenKind kind;
    const char* remove;
  } samples[] = {{"", "会议纪要", TokenText, "移除"},     {"标签", "工作", TokenTag, "移除"},
                 {"来源", "书房电脑", TokenSource, "移除"}, {"", "本周", TokenTime, "移除"},
                 {"类型", "图片", TokenType, ""},         {"", "已固定", TokenFlag, ""}};
  ui.Row("tokens").Gap(8).Wrap().Children([&] {
    for (const Sample& t : samples) {
      ui.Box(gui::Key(t.value)).Children([&] { SearchToken(kit, ui, t.field, t.value, t.kind, t.remove); });
    }
  });
  ui.Row("cut").Width(150).Children([&] {
    SearchToken(kit, ui, "标签", "一个很长很长的标签名字 with more", TokenTag, "移除");
  });
}

void Suggestions(const Kit& kit, gui::Ui& ui, GalleryState& s) {
  std::vector<SearchSuggestion> rows = {
      {.ID = "work", .Label = "工作", .Group = "标签", .Detail = "128", .Kind = TokenTag,
       .Selected = true},
      {.ID = "trip", .Label = "旅行", .Detail = "12", .Kind = TokenTag},
      {.ID = "desk", .Label = "书房电脑", .Group = "来源", .Kind = TokenSource},
      {.ID = "old", .Label = "旧手机", .Kind = TokenSource, .Muted = true},
      {.ID = "png", .Label = "图片", .Group = "类型", .Kind = TokenType}};
  gui::El popup = ui.Column("suggest-popup");
  FldPopup(kit, popup, 260, FldPal(kit));
  popup.AlignSelf(gui::Align::kStart);
  popup.Children([&] {
    FldSuggestions(kit, ui, rows, SuggestOptions{.label = "建议", .footer = "↑↓ 选择 · ↩ 应用",
                                                 .feedback = "3 个来源匹配",
                                                 .highlighted = &s.suggest_highlighted});
  });
}

void Combo(const Kit& kit, gui::Ui& ui, GalleryState& s) {
  ComboFieldProps p;
  p.Label = "添加标签";
  p.Prefix = "#";
  p.Placeholder = "标签名";
  p.Value = &s.combo_text;
  p.Highlighted = &s.combo_highlighted;
  p.Suggestions = {{.Swatch = "purple", .Label = "旅行计划", .Detail = "3"},
                   {.Swatch = "green", .Label = "旅行", .Selected = true}};
  if (!s.combo_text.empty()) {
    p.Suggestions.push_back({.Label = "新建 #" + s.combo_text, .Create = true});
  }
  p.CreateColor = &s.combo_colors;
  p.Footer = "↑↓ 选择 · ↩ 添加 · ⇥ 颜色 · esc 关闭";
  p.AutoFocus = true;
  ui.Row("combo-room").Width(240).Children([&] {
    ComboFieldResult r = ComboField(kit, ui, p);
    if (r.Changed) s.combo_highlighted = 0;
  });
  ui.Box("combo-space").Height(230);
}

}  // namespace

void SearchPage(gui::Ui& ui, GalleryState& s, const Kit& kit) {
  gui::El cols = ui.Row("search-cols");
  cols.Gap(18).AlignItems(gui::Align::kStart);
  cols.Children([&] {
    Side(ui, "left", [&] {
      Panel(kit, ui, "fields", "搜索框", [&] {
        SearchField(kit, ui, "搜索", &s.plain_query, "搜索插件", "Ctrl K", false);
        SearchField(kit, ui, "搜索", &s.search_typed, "搜索插件", "Ctrl K", false);
        SearchField(kit, ui, "搜索", &s.empty_text, "搜索插件", "", true);
      });
      Panel(kit, ui, "tokens", "筛选标记", [&] { Tokens(kit, ui); });
      Panel(kit, ui, "suggestions", "建议列表", [&] { Suggestions(kit, ui, s); });
    });
    Side(ui, "right", [&] {
      Panel(kit, ui, "combo", "组合框", [&] { Combo(kit, ui, s); });
    });
  });
}

void FormsPage(gui::Ui& ui, GalleryState& s, const Kit& kit) {
  gui::El cols = ui.Row("forms-cols");
  cols.Gap(18).AlignItems(gui::Align::kStart);
  cols.Children([&] {
    Side(ui, "left", [&] {
      Panel(kit, ui, "selects", "选择器", [&] { Selects(kit, ui, s); });
      Panel(kit, ui, "inputs", "输入框", [&] { Inputs(kit, ui, s); });
    });
    Side(ui, "right", [&] {
      Panel(kit, ui, "fields", "表单字段", [&] { Fields(kit, ui, s); });
      Panel(kit, ui, "sliders", "滑块", [&] { Sliders(kit, ui, s); });
    });
  });
}

void OverlaysPage(gui::Ui& ui, GalleryState& s, const Kit& kit) {
  gui::El cols = ui.Row("overlay-cols");
  cols.Gap(18).AlignItems(gui::Align::kStart);
  cols.Children([&] {
    Side(ui, "left", [&] {
      Panel(kit, ui, "menus", "菜单", [&] {
        ui.Row().Gap(12).AlignItems(gui::Align::kCenter).Children([&] {
          Menu(kit, ui, MenuProps{.Entries = ItemMenu(), .Label = "更多操作", .Open = &s.menu_open});
          Menu(kit, ui, MenuProps{.Entries = {{.ID = "list", .Label = "列表", .Checked = true},
                                              {.ID = "grid", .Label = "网格"}},
                                  .Label = "布局", .Icon = "list", .IconOnly = false,
                                  .Variant = ButtonSecondary});
        });
        ui.Box("menu-room").Height(300);
      });
      Panel(kit, ui, "tooltips", "提示", [&] {
        ui.Row().Gap(12).Children([&] {
          gui::El plain = ui.Box("tip-plain");
          plain.AlignSelf(gui::Align::kStart);
          TooltipSurface(kit, plain).Children([&] { ui.Text("复制到剪贴板", "t").FontSize(13); });
          gui::El rich = ui.Column("tip-rich");
          rich.Padding(9, 12).Radius(8).MaxWidth(400).Background(kit.Color("background-popover"))
              .Border(1, kit.Color("separator-border")).Gap(4);
          kit.Shadowed(rich, "dropdown");
          rich.Children([&] {
            kit.Text(ui, "会议纪要.txt", TextStyle{.Strong = true});
            kit.Text(ui, "来自 书房电脑 · 3 分钟前", TextStyle{.Kind = TextCaption, .Tone = TextSecondary});
          });
        });
      });
    });
    Side(ui, "right", [&] {
      Panel(kit, ui, "announcements", "公告", [&] {
        Announcement(kit, ui, AnnouncementProps{.Title = "新版本可用",
                                                .Description = "重新启动以完成更新。",
                                                .Icon = "update", .Action = "立即重启",
                                                .Dismissible = true, .DismissLabel = "关闭"});
        kit.Base().Announcement(ui, vadorir::AnnouncementSpec{.Title = "中继服务已更新",
                                                              .Description = "端到端加密不受影响。"});
      });
      Panel(kit, ui, "dialog-room", "对话框", [&] {
        AlertDialogProps props{.Open = &s.alert_open, .Title = "删除全部历史？",
                               .Description = "此操作无法撤销，已固定的条目也会被删除。",
                               .ConfirmLabel = "删除", .CancelLabel = "取消", .Destructive = true,
                               .Suppression = &s.suppression, .Field = &s.alert_field,
                               .Error = "有 2 个条目正在同步"};
        AlertDialog(kit, ui, {}, props);
        kit.Button(ui, "删除全部历史", ButtonProps{.Variant = ButtonDanger});
      });
    });
  });
}

}  // namespace zuvi::gallery
