#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form_view.h"

#include <string>
#include <utility>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/presentation.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields_settle.h"
#include "gui/virtual_list.h"

namespace zuvi::desktopui::plugins {
namespace {

namespace ps = plugin::settings;
using base::json::Value;
using Values = std::map<std::string, Value>;
using desktopkit::QuietButton;
using desktopkit::TextStyle;

// A row's height before it was first measured (a one-line row is 54 to 60), and how far beyond
// the view rows are drawn.
constexpr float kEstimatedRowHeight = 60;
constexpr float kRowOverscan = 240;

struct FormFrame {
  gui::Ui& ui;
  ViewState& v;
  const desktopkit::Kit& kit;
  PluginSettingsForm& form;
  bool busy;
};

struct FieldControl {
  Value value;
  bool changed = false;
  bool valid = true;
};

bool FieldValid(const ps::Schema& node, const Value& value) {
  return FieldError(node, value).key.empty();
}

std::string FieldErrorShown(const FormFrame& f, const ps::Schema& node, const Value& value) {
  return FieldMessageText(f.v, FieldError(node, value));
}

bool FormIconButton(const FormFrame& f, std::string_view key, std::string_view icon,
                    const std::string& label, bool disabled) {
  gui::El el = f.ui.Button(gui::Key(key));
  f.kit.DressQuietButton(f.ui, el, {},
                         QuietButton{.Size = desktopkit::SizeSmall,
                                     .Icon = std::string(icon),
                                     .Label = label,
                                     .Tooltip = label,
                                     .Disabled = disabled});
  return el.Clicked() && !disabled;
}

bool FormRemoveButton(const FormFrame& f) {
  return FormIconButton(f, "unset-btn", "dismiss", Tr(f.v, "移除"), f.busy);
}

void FormCaption(const FormFrame& f, std::string_view key, std::string_view text,
                 desktopkit::TextTone tone, bool strong = false) {
  f.ui.Box(gui::Key(key)).Children([&] {
    f.kit.Text(f.ui, text,
               TextStyle{.Kind = desktopkit::TextCaption, .Tone = tone, .Strong = strong});
  });
}

// The enum's select: entries by their JSON texts, the current value chosen by its encoding.
FieldControl FormEnumSelect(const FormFrame& f, const ps::Schema& node, const Value& value,
                            const std::string& label,
                            const std::vector<std::string>* option_labels) {
  std::vector<desktopkit::SelectItem> items;
  const std::vector<Value>& entries = *node.enum_values;
  bool labelled = option_labels && option_labels->size() == entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string text = entries[i].ToJson();
    std::string shown = labelled ? (*option_labels)[i]
                        : node.type == "string" && entries[i].kind() == Value::Kind::kString
                            ? entries[i].string_value()
                            : text;
    items.push_back({std::move(text), std::move(shown)});
  }
  std::string selected = value.ToJson();
  FieldControl out{value};
  f.ui.Box("enum").Children([&] {
    auto [el, changed] = desktopkit::Select(
        f.kit, f.ui,
        {.Items = std::move(items), .Value = &selected, .Label = label, .Disabled = f.busy});
    (void)el;
    out.changed = changed;
  });
  if (out.changed) {
    if (base::Result<Value> read = base::json::Parse(selected, base::json::kStrict))
      out.value = *read;
  }
  out.valid = FieldValid(node, out.value);
  return out;
}

// The number field with its steppers; returns the text.
std::string FormNumberControl(const FormFrame& f, const ps::Schema& node, std::string text,
                              const std::string& label) {
  NumberStepper s = StepNumber(node, text);
  std::string error = FieldErrorShown(f, node, Value::Number(text));
  f.ui.Row("num-row").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
    f.ui.Box("num-box").Width(132).Children([&] {
      f.ui.Box("number").Children([&] {
        desktopkit::TextField(f.kit, f.ui, label, &text, "", 0, false, false, f.busy, error);
      });
    });
    if (FormIconButton(f, "dec", "remove", Tr(f.v, "减少") + label, f.busy || !s.can_decrease)) {
      text = s.decreased;
    }
    if (FormIconButton(f, "inc", "add", Tr(f.v, "增加") + label, f.busy || !s.can_increase)) {
      text = s.increased;
    }
  });
  return text;
}

FieldControl FormNumberValue(const FormFrame& f, const ps::Schema& node, const Value& value,
                             const std::string& label) {
  std::string before = PrintedValue(value);
  std::string text = FormNumberControl(f, node, before, label);
  FieldControl out{Value::Number(text), text != before};
  if (!out.changed) out.value = value;
  out.valid = FieldValid(node, Value::Number(text));
  return out;
}

FieldControl FormBooleanSwitch(const FormFrame& f, const Value& value, const std::string& label) {
  bool before = value.kind() == Value::Kind::kBool && value.bool_value();
  bool on = before;
  f.ui.Box("boolean").Children([&] {
    f.kit.Base().Switch(f.ui, &on, {.Label = label, .LabelHidden = true, .Disabled = f.busy});
  });
  if (on == before) return {value};
  return {Value::Bool(on), true, true};
}

FieldControl FormTextValue(const FormFrame& f, const ps::Schema& node, const Value& value,
                           const std::string& label, bool show_error) {
  std::string text = PrintedValue(value);
  Value typed = Value::String(text);
  FieldControl out{value};
  f.ui.Box("input").Children([&] {
    desktopkit::FieldResult r =
        desktopkit::TextField(f.kit, f.ui, label, &text, "", 0, false, false, f.busy,
                              show_error ? FieldErrorShown(f, node, Value::String(text)) : "");
    out.changed = r.Changed;
  });
  if (out.changed) out.value = Value::String(text);
  out.valid = FieldValid(node, out.changed ? out.value : typed);
  return out;
}

FieldControl FormInlineControl(const FormFrame& f, const ps::Schema& node, const Value& value,
                               const std::string& label,
                               const std::vector<std::string>& option_labels, bool show_error) {
  if (node.HasEnum()) {
    FieldControl c;
    f.ui.Box("enum-box").Width(240).Children([&] {
      c = FormEnumSelect(f, node, value, label, &option_labels);
    });
    return c;
  }
  if (node.type == "number" || node.type == "integer")
    return FormNumberValue(f, node, value, label);
  if (node.type == "boolean") return FormBooleanSwitch(f, value, label);
  FieldControl c;
  f.ui.Box("input-box").Width(220).Children([&] {
    c = FormTextValue(f, node, value, label, show_error);
  });
  return c;
}

FieldControl FormItemControl(const FormFrame& f, const ps::Schema& node, const Value& value,
                             const std::string& label) {
  if (node.HasEnum()) return FormEnumSelect(f, node, value, label, nullptr);
  if (node.type == "number" || node.type == "integer")
    return FormNumberValue(f, node, value, label);
  if (node.type == "boolean") return FormBooleanSwitch(f, value, label);
  return FormTextValue(f, node, value, label, true);
}

// The header of a block field: label, description and the trailing actions.
void FormBlockHeader(const FormFrame& f, const std::string& label, const std::string& description,
                     const std::string& count, const std::function<void()>& actions) {
  f.ui.Row("head")
      .Justify(gui::Justify::kSpaceBetween)
      .AlignItems(gui::Align::kCenter)
      .Gap(12)
      .Children([&] {
        f.ui.Column("text").Gap(2).Grow(1).Children([&] {
          f.ui.Row("label").Wrap().Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
            f.ui.Box("l").Children([&] {
              f.kit.Text(f.ui, label, TextStyle{.Kind = desktopkit::TextBody, .Strong = true});
            });
            if (!count.empty()) {
              f.ui.Box("count").Children([&] {
                f.kit.Text(
                    f.ui, count,
                    TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
              });
            }
          });
          if (!description.empty()) FormCaption(f, "d", description, desktopkit::TextSecondary);
        });
        f.ui.Row("actions").Gap(6).AlignItems(gui::Align::kCenter).Children(actions);
      });
}

bool FormObject(const FormFrame& f, const ps::Schema& object, Values& values,
                const std::string& prefix);

bool FormListEditor(const FormFrame& f, const ps::Schema& node, Values& values,
                    const std::string& name, const std::string& label,
                    const std::string& description, bool required) {
  std::vector<Value> items = ListItems(values, name);
  bool removed = false, added = false;
  std::string count = items.empty() ? "" : TrCount(f.v, "%d 项", int64_t(items.size()));
  FormBlockHeader(f, label, description, count, [&] {
    bool full = node.max_items && static_cast<int64_t>(items.size()) >= *node.max_items;
    gui::El add = f.ui.Button(gui::Key("add"));
    f.kit.DressButton(f.ui, add, Tr(f.v, "添加"),
                      {.Variant = desktopkit::ButtonSecondary,
                       .Size = desktopkit::SizeSmall,
                       .Icon = "add",
                       .Disabled = f.busy || full});
    added = add.Clicked() && !f.busy && !full;
    if (!required) removed = FormRemoveButton(f);
  });
  if (removed) {
    values.erase(name);
    return true;
  }
  if (added && node.items) items.push_back(InitialFieldValue(*node.items));
  bool valid = true;
  if (items.empty()) {
    FormCaption(f, "empty", Tr(f.v, "暂无配置项"), desktopkit::TextSecondary);
  } else {
    f.ui.Column("items").Gap(6).Children([&] {
      for (size_t i = 0; i < items.size(); ++i) {
        bool drop = false;
        f.ui.Row(gui::Key(std::to_string(i)))
            .Gap(8)
            .AlignItems(gui::Align::kCenter)
            .Width(gui::Pct(100))
            .Children([&] {
              f.ui.Box("ctrl").Grow(1).Children([&] {
                f.ui.Box("value").Children([&] {
                  if (!node.items) return;
                  FieldControl c =
                      FormItemControl(f, *node.items, items[i], label + " " + std::to_string(i));
                  items[i] = std::move(c.value);
                  valid = valid && c.valid;
                });
              });
              drop = FormIconButton(f, "remove", "delete", Tr(f.v, "删除"), f.busy);
            });
        if (drop) {
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
    });
  }
  Value list = Value::Array(std::move(items));
  std::string error = FieldErrorShown(f, node, list);
  if (!error.empty()) FormCaption(f, "err", error, desktopkit::TextDanger);
  values[name] = std::move(list);
  return valid && error.empty();
}

bool FormObjectField(const FormFrame& f, const ps::Schema& node, Values& values,
                     const std::string& name, const std::string& path, const std::string& label,
                     const std::string& description, bool required) {
  bool removed = false;
  FormBlockHeader(f, label, description, "", [&] {
    if (!required) removed = FormRemoveButton(f);
  });
  if (removed) {
    values.erase(name);
    return true;
  }
  Values inner;
  if (auto it = values.find(name); it != values.end()) inner = ObjectMembers(it->second);
  bool valid = true;
  f.ui.Column("nested-card")
      .Radius(8)
      .Background(InsetBg(f.kit, false))
      .Border(1, CardBorder(f.kit))
      .Clip()
      .Children([&] { valid = FormObject(f, node, inner, path); });
  values[name] = ObjectValue(std::move(inner));
  return valid;
}

// A long text, edited in a full-width text area whose line breaks are part of the value.
bool FormLongText(const FormFrame& f, const ps::Schema& node, Values& values,
                  const std::string& name, const std::string& label, const std::string& description,
                  bool required) {
  bool removed = false;
  FormBlockHeader(f, label, description, "", [&] {
    if (!required) removed = FormRemoveButton(f);
  });
  if (removed) {
    values.erase(name);
    return true;
  }
  std::string text = LongTextValue(values, name).string_value();
  f.ui.Box("textarea").Width(gui::Pct(100)).Children([&] {
    vadorir::InputSpec in{.Label = label, .Disabled = f.busy, .LabelHidden = true};
    f.kit.Base().TextArea(f.ui, &text, vadorir::TextAreaSpec{.Input = in});
  });
  Value value = Value::String(text);
  std::string error = FieldErrorShown(f, node, value);
  if (!error.empty()) FormCaption(f, "err", error, desktopkit::TextDanger);
  values[name] = std::move(value);
  return error.empty();
}

bool FormSecretField(const FormFrame& f, const ps::Schema& node, Values& values,
                     const std::string& name, const std::string& path, const std::string& label,
                     bool required) {
  auto secret = f.form.state.secrets.find(path);
  bool stored = secret != f.form.state.secrets.end() && secret->second;
  auto it = values.find(name);
  bool present = it != values.end();
  bool null = present && it->second.is_null();
  std::string text =
      present && it->second.kind() == Value::Kind::kString ? it->second.string_value() : "";
  std::string placeholder = Tr(f.v, stored && !present ? "已加密保存" : "未设置");
  std::string error = present && !null ? FieldErrorShown(f, node, it->second) : "";
  bool cleared = false;
  f.ui.Row("secret-row").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
    f.ui.Box("pw-box").Width(220).Children([&] {
      f.ui.Box("password").Children([&] {
        desktopkit::FieldResult r = desktopkit::TextField(f.kit, f.ui, label, &text, placeholder, 0,
                                                          true, false, f.busy, error);
        if (r.Changed) values[name] = Value::String(text);
      });
    });
    bool offer = !required && ((stored && !null) || !text.empty());
    if (offer) cleared = FormIconButton(f, "clear", "dismiss", Tr(f.v, "清除"), f.busy);
  });
  if (cleared) values[name] = Value();
  return SecretValid(node, values, name, stored, required);
}

bool FormProperty(const FormFrame& f, const ps::Schema& parent, Values& values,
                  const std::string& name, const ps::Text& text, const std::string& prefix) {
  const ps::Schema& node = parent.properties.at(name);
  bool required = IsRequiredProperty(parent, name);
  bool present = values.contains(name);
  std::string label = text.title.empty() ? name : text.title;
  std::string path = ps::Pointer(prefix, name);
  bool valid = true;
  f.ui.Column(gui::Key(path)).Children([&] {
    auto row = [&](const std::function<void()>& control) {
      desktopkit::SettingsRow(f.kit, f.ui, label, text.description, false, nullptr, control);
    };
    switch (DecideFieldShape(node, required, present)) {
      case FieldShape::kSecret:
        row([&] { valid = FormSecretField(f, node, values, name, path, label, required); });
        break;
      case FieldShape::kUnsetText:
        row([&] {
          f.ui.Box("str-box").Width(220).Children([&] {
            f.ui.Box("str").Children([&] {
              std::string typed;
              desktopkit::FieldResult r = desktopkit::TextField(
                  f.kit, f.ui, label, &typed, Tr(f.v, "未设置"), 0, false, false, f.busy, "");
              if (r.Changed) values[name] = Value::String(typed);
            });
          });
        });
        break;
      case FieldShape::kUnset:
        row([&] {
          f.ui.Row("unset-row").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            FormCaption(f, "unset", Tr(f.v, "未设置"), desktopkit::TextSecondary);
            gui::El set = f.ui.Button(gui::Key("set"));
            f.kit.DressQuietButton(f.ui, set, Tr(f.v, "设置"),
                                   QuietButton{.Size = desktopkit::SizeSmall, .Disabled = f.busy});
            if (set.Clicked() && !f.busy) values[name] = InitialFieldValue(node);
          });
        });
        break;
      case FieldShape::kBlock:
        f.ui.Column("block").Padding(12, 16).Gap(8).Children([&] {
          if (node.type == "array") {
            valid = FormListEditor(f, node, values, name, label, text.description, required);
          } else if (node.type == "object") {
            valid = FormObjectField(f, node, values, name, path, label, text.description, required);
          } else {
            valid = FormLongText(f, node, values, name, label, text.description, required);
          }
        });
        break;
      case FieldShape::kInline:
        row([&] {
          f.ui.Row("inline").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
            Value start = present ? values.at(name) : InitialFieldValue(node);
            bool show_error = present || f.form.touched.contains(path);
            FieldControl c =
                FormInlineControl(f, node, start, label, text.option_labels, show_error);
            valid = c.valid;
            if (c.changed) {
              f.form.touched.insert(path);
              values[name] = std::move(c.value);
            } else if (present) {
              values[name] = std::move(c.value);
            }
            if (!required && FormRemoveButton(f)) {
              values.erase(name);
              f.form.touched.erase(path);
              valid = true;
            }
          });
        });
        break;
    }
  });
  return valid;
}

bool FormObject(const FormFrame& f, const ps::Schema& object, Values& values,
                const std::string& prefix) {
  SchemaGroups groups = OrderedSchemaGroups(object, CurrentLanguage(f.v));
  bool valid = true;
  bool first = true;
  for (const SchemaGroups::Group& g : groups.groups) {
    if (!g.name.empty()) {
      f.ui.Box(gui::Key("ng-" + g.name)).Padding(8, 14).Children([&] {
        f.kit.Text(f.ui, g.name,
                   TextStyle{.Kind = desktopkit::TextCaption,
                             .Tone = desktopkit::TextSecondary,
                             .Strong = true});
      });
      first = false;
    }
    for (const std::string& name : g.members) {
      if (!first) f.ui.Box(gui::Key("div-" + name)).Height(1).Background(f.kit.DividerColor());
      first = false;
      valid = FormProperty(f, object, values, name, groups.texts.at(name), prefix) && valid;
    }
  }
  return valid;
}

// The rows of one top-level group. Only the rows in view are drawn (gui::VirtualList, kept on the
// group's element); the others are settled without drawing, so the form's values and validity do
// not depend on the scroll position.
bool FormGroupRows(const FormFrame& f, gui::El& group, const std::vector<std::string>& members,
                   const std::map<std::string, ps::Text>& texts) {
  gui::VirtualList& list = group.State<gui::VirtualList>(
      "rows",
      gui::VirtualListOptions{.estimated_height = kEstimatedRowHeight, .overscan = kRowOverscan});
  std::vector<std::string> paths;
  paths.reserve(members.size());
  for (const std::string& name : members) paths.push_back(ps::Pointer("", name));
  // Another schema may hold as many fields under other names: their places are found again.
  SettleMemo& memo = group.State<SettleMemo>("settled");
  if (memo.Use(f.form.state.schema.text, f.form.state.secrets)) list.Invalidate();
  std::vector<bool> drawn(members.size(), false);
  bool valid = true;
  list.BuildInScroll(
      f.ui, "rows", members.size(), [&](size_t i) -> std::string_view { return paths[i]; },
      [&](size_t i) {
        // The card's colour between the rows is their divider.
        if (i > 0) f.ui.Box("gap").Height(1).Shrink(0);
        drawn[i] = true;
        valid =
            FormProperty(f, f.form.schema, f.form.values, members[i], texts.at(members[i]), "") &&
            valid;
      });
  for (size_t i = 0; i < members.size(); ++i) {
    if (drawn[i]) continue;
    valid = memo.Settle(f.form.schema, f.form.values, members[i], f.form.state.secrets) && valid;
  }
  return valid;
}

}  // namespace

std::string FieldMessageText(const ViewState& v, const FieldMessage& message) {
  if (message.key.empty()) return {};
  std::string text = Tr(v, message.key);
  size_t from = 0;
  for (const std::string& arg : message.args) {
    size_t d = text.find("%d", from), g = text.find("%g", from);
    size_t at = std::min(d, g);
    if (at == std::string::npos) break;
    text.replace(at, 2, arg);
    from = at + arg.size();
  }
  return text;
}

bool PluginFormTopLevel(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                        PluginSettingsForm& form) {
  FormFrame f{ui, v, kit, form, v.live && ShowBusy(*v.live)};
  SchemaGroups groups = OrderedSchemaGroups(form.schema, CurrentLanguage(v));
  bool valid = true;
  for (size_t i = 0; i < groups.groups.size(); ++i) {
    const SchemaGroups::Group& g = groups.groups[i];
    std::string title = g.name.empty() ? Tr(v, GroupTitleKey(groups, i)) : g.name;
    gui::El column = ui.Column(gui::Key("schema-group-" + std::to_string(i)));
    column.Children([&] {
      desktopkit::SettingsGroup(kit, ui, title, nullptr, "", [&] {
        valid = FormGroupRows(f, column, g.members, groups.texts) && valid;
      });
    });
  }
  return valid;
}

}  // namespace zuvi::desktopui::plugins
