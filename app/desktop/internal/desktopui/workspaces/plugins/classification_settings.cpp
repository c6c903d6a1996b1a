#include "app/desktop/internal/desktopui/workspaces/plugins/classification_settings.h"

#include <algorithm>
#include <memory>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/text.h"
#include "internal/localconfig/plugin_tables.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr std::string_view kInvalidToast = "classify-invalid";
// clang-format off
constexpr std::string_view kInvalidText = "请填写有效的正则表达式（最多 1024 字节）与目标标签（最多 64 字节）。";
constexpr std::string_view kLuaNote = "Lua 规则使用本地插件。脚本通过 ctx:add_tag 添加标签。";
// clang-format on

struct Selectable {
  std::string_view tag, example;
  bool on_by_default;
};

constexpr Selectable kSelectable[] = {
    {"builtin:email", "someone@example.com", true}, {"builtin:json", R"({"ok":true})", false},
    {"builtin:table_text", "A,B\n1,2", false},      {"builtin:ipv6", "2001:db8::1", false},
    {"builtin:date", "2028-02-29", false},
};

constexpr std::string_view kDefaultRules[] = {"builtin:color", "builtin:version", "builtin:uuid",
                                              "builtin:ipv4", "builtin:path"};

bool Listed(const std::vector<std::string>& list, std::string_view tag) {
  return std::find(list.begin(), list.end(), tag) != list.end();
}

bool IconButton(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view key,
                std::string_view icon, const std::string& tip, bool disabled) {
  gui::El el = ui.Button(gui::Key(key));
  kit.DressQuietButton(ui, el, {},
                       desktopkit::QuietButton{.Size = desktopkit::SizeSmall,
                                               .Icon = std::string(icon),
                                               .Label = tip,
                                               .Tooltip = tip,
                                               .Disabled = disabled});
  return el.Clicked() && !disabled;
}

}  // namespace

void ClassificationDraft::Reset(const std::vector<config::ClassifyRule>& rules) {
  saved = rules;
  draft = {};
  open = false;
  index = 0;
  invalid = false;
  pending = false;
}

std::vector<std::string> SwitchedTags(std::vector<std::string> list, std::string_view tag, bool on,
                                      bool on_by_default) {
  if (on == on_by_default) {
    std::erase(list, std::string(tag));
  } else {
    list.emplace_back(tag);
  }
  return list;
}

void ClassificationRules(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                         config::Config& cfg) {
  const std::string id(kClassifyPluginID);
  config::Instance inst;
  if (auto it = cfg.plugins.instances.find(id); it != cfg.plugins.instances.end()) {
    inst = it->second;
  }
  if (!page.classification) {
    page.classification = std::make_shared<ClassificationDraft>();
    page.classification->saved = inst.rules;
  }
  std::shared_ptr<ClassificationDraft> state = page.classification;
  ClassificationDraft& d = *state;
  const bool live_busy = v.live && v.live->busy;
  // A save of the editor that ended without its success step was refused: the editor stays.
  if (d.pending && !live_busy) d.pending = false;
  if (!d.pending && d.saved != inst.rules) d.Reset(inst.rules);

  bool busy = v.live && ShowBusy(*v.live);
  auto save = [&](std::function<void(ViewState&)> then = nullptr) {
    cfg.plugins.instances[id] = inst;
    SaveLiveConfigThen(v, cfg, std::move(then));
    busy = v.live && ShowBusy(*v.live);
  };

  ui.Column("optional-classification-rules").Children([&] {
    desktopkit::SettingsGroup(
        kit, ui, Tr(v, "自动标签"), nullptr, Tr(v, "重启服务后为匹配的新记录添加标签。"), [&] {
          for (const Selectable& s : kSelectable) {
            const std::vector<std::string>& list =
                s.on_by_default ? inst.disabled_default_tags : inst.enabled_optional_tags;
            const bool was = s.on_by_default ? !Listed(list, s.tag) : Listed(list, s.tag);
            ui.Column(gui::Key(s.tag)).Children([&] {
              std::string label = TagLabel(v, s.tag);
              desktopkit::SettingsRow(
                  kit, ui, label, TrFormat(v, "示例：%s", s.example), false, nullptr, [&] {
                    bool on = was;
                    kit.Base().Switch(ui, &on,
                                      {.Label = label, .LabelHidden = true, .Disabled = busy});
                    if (on == was || live_busy) return;
                    (s.on_by_default ? inst.disabled_default_tags : inst.enabled_optional_tags) =
                        SwitchedTags(list, s.tag, on, s.on_by_default);
                    save();
                  });
            });
          }
        });
  });

  ui.Column("default-classification-rules").Children([&] {
    desktopkit::SettingsGroup(
        kit, ui, Tr(v, "默认正则规则"), nullptr, Tr(v, "匹配整段文本。重启服务后生效。"), [&] {
          for (std::string_view tag : kDefaultRules) {
            const bool was = !Listed(inst.disabled_default_tags, tag);
            ui.Column(gui::Key(tag)).Children([&] {
              std::string label = TagLabel(v, tag);
              desktopkit::SettingsRow(kit, ui, label, "", false, nullptr, [&] {
                bool on = was;
                kit.Base().Switch(ui, &on, {.Label = label, .LabelHidden = true, .Disabled = busy});
                if (on == was || live_busy) return;
                inst.disabled_default_tags =
                    SwitchedTags(inst.disabled_default_tags, tag, on, true);
                save();
              });
            });
          }
        });
  });

  std::optional<std::vector<config::ClassifyRule>> new_rules;
  ui.Column("classification-rules").Children([&] {
    desktopkit::SettingsGroup(
        kit, ui, Tr(v, "正则规则"), nullptr,
        Tr(v, "每条匹配的规则都会给新文本添加标签。重启服务后生效。"), [&] {
          for (size_t i = 0; i < inst.rules.size(); ++i) {
            const config::ClassifyRule& rule = inst.rules[i];
            ui.Column(gui::Key::Index(int64_t(i))).Children([&] {
              std::string label = TagLabel(v, rule.tag);
              desktopkit::SettingsRow(kit, ui, label, rule.pattern, false, nullptr, [&] {
                ui.Row("actions").Gap(6).Children([&] {
                  const bool inert = busy || d.open;
                  if (IconButton(ui, kit, "edit", "edit", TrFormat(v, "编辑规则 %s", label),
                                 inert) &&
                      !live_busy) {
                    d.open = true;
                    d.index = i;
                    d.draft = rule;
                  }
                  if (IconButton(ui, kit, "delete", "delete", TrFormat(v, "删除规则 %s", label),
                                 inert) &&
                      !live_busy && !new_rules) {
                    std::vector<config::ClassifyRule> rest = inst.rules;
                    rest.erase(rest.begin() + std::ptrdiff_t(i));
                    new_rules = std::move(rest);
                  }
                });
              });
            });
          }
          if (d.open) {
            ui.Column("editor").Gap(10).Padding(12, 16).Children([&] {
              ui.Box("pattern").Children([&] {
                desktopkit::TextField(kit, ui, Tr(v, "正则表达式"), &d.draft.pattern,
                                      R"(\bQOV-[0-9]+\b)", 0, false, false, busy, "");
              });
              ui.Box("tag").Children([&] {
                desktopkit::TextField(kit, ui, Tr(v, "目标标签"), &d.draft.tag, "", 0, false, false,
                                      busy, "");
              });
              ui.Row("actions").Gap(8).Children([&] {
                ui.NextKey("cancel");
                bool cancel = kit.Button(ui, Tr(v, "取消"),
                                         {.Variant = desktopkit::ButtonQuiet, .Disabled = busy})
                                  .Clicked();
                ui.NextKey("save");
                bool submit = kit.Button(ui, Tr(v, "保存规则"),
                                         {.Variant = desktopkit::ButtonPrimary, .Disabled = busy})
                                  .Clicked();
                if (cancel && !busy) d.Reset(inst.rules);
                if (!submit || busy || live_busy || new_rules) return;
                config::ClassifyRule rule{d.draft.pattern,
                                          std::string(base::TrimSpace(d.draft.tag))};
                std::vector<config::ClassifyRule> candidate = inst.rules;
                if (d.index >= candidate.size()) {
                  candidate.push_back(rule);
                } else {
                  candidate[d.index] = rule;
                }
                if (!config::CheckClassifier(candidate, inst.disabled_default_tags,
                                             inst.enabled_optional_tags)
                         .has_value()) {
                  d.invalid = true;
                  ToastError(v, Tr(v, kInvalidText), {.ID = std::string(kInvalidToast)});
                  return;
                }
                d.invalid = false;
                ToastDismiss(v, kInvalidToast);
                new_rules = std::move(candidate);
                d.pending = true;
              });
            });
          } else {
            ui.Row("add-row").Children([&] {
              ui.NextKey("add");
              bool add = kit.Button(ui, Tr(v, "添加规则"),
                                    {.Variant = desktopkit::ButtonQuiet,
                                     .Icon = "add",
                                     .Disabled = busy || inst.rules.size() >= kMaxClassifyRules})
                             .Clicked();
              if (add && !busy && !live_busy && inst.rules.size() < kMaxClassifyRules) {
                d.open = true;
                d.index = inst.rules.size();
              }
            });
          }
        });
  });
  ui.Box("lua-note").Children([&] {
    kit.Text(
        ui, Tr(v, kLuaNote),
        desktopkit::TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
  });
  if (!new_rules) return;
  inst.rules = *new_rules;
  std::weak_ptr<ClassificationDraft> weak = state;
  std::vector<config::ClassifyRule> saved_rules = *new_rules;
  // The editor closes once the service took the list; a refused list leaves it open.
  save([weak, saved_rules](ViewState&) {
    if (auto s = weak.lock()) s->Reset(saved_rules);
  });
  if (!d.pending) d.saved = inst.rules;  // a delete: the list shown is the list saved
}

}  // namespace zuvi::desktopui::plugins
